// The machine's interface addresses (getifaddrs), behind a seam so tests can
// give their own.
#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace tarnwick_macos {

struct InterfaceAddress {
    QString interface;
    QString address;   // IPv6 without its zone
    bool ipv6 = false;
};

using InterfaceAddressReader = std::function<std::vector<InterfaceAddress>()>;

// The addresses of the running system; none when they cannot be listed.
InterfaceAddressReader systemInterfaceAddresses();

}  // namespace tarnwick_macos
