// The client's own TUN interface names.
#pragma once

#include <QString>

inline constexpr const char* kTarnwickTunName = "tarnwick-tun";

// "tarnwick-tun", or "tarnwick-tun N" with N from 2 to 32 written without
// leading zeros.
bool isSelectableTarnwickInterfaceName(const QString& name);
