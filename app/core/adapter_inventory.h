// The client's own TUN interface names and the tunnel's own address.
#pragma once

#include <QString>

#include <optional>

inline constexpr const char* kTarnwickTunName = "tarnwick-tun";
// The tunnel interface's address inside its /30.
inline constexpr const char* kTarnwickTunAddress = "172.26.214.1";

// "tarnwick-tun", or "tarnwick-tun N" with N from 2 to 32 written without
// leading zeros.
bool isSelectableTarnwickInterfaceName(const QString& name);

// The name of slot 1..32 ("tarnwick-tun", "tarnwick-tun 2", ...); any other
// slot is an InvalidArgument.
QString tarnwickInterfaceNameForSlot(int slot);

// An address of the tunnel's network 172.26.214.0/30.
bool isTarnwickTunAddress(const QString& address);

// Braces and dashes removed, trimmed, lower-case: one spelling per adapter id.
QString normalizeAdapterId(const QString& id);
// The adapter id the system gives a slot's interface. This system names
// tunnel interfaces itself and keeps no such ids, so there is none.
std::optional<QString> expectedTarnwickAdapterId(const QString& name);
