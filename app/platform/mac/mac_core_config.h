// Adapts the generated core configuration to the macOS core: the TUN inbound
// gets no fixed interface name and an IPv6 address, IPv6 traffic other than
// DNS is rejected, and the torrent rules match macOS application paths.
#pragma once

#include <QString>

inline constexpr const char* kMacTunIpv6Address = "fd70:7278:6c61::1/126";

// The rewritten text (compact JSON), or the input unchanged when it is not a
// JSON object.
QString macCoreConfig(const QString& text);
