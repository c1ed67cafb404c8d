#include "tarnwick_macos/interface_addresses.h"

#include <QHostAddress>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tarnwick_macos {

InterfaceAddressReader systemInterfaceAddresses()
{
    return [] {
        std::vector<InterfaceAddress> out;
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0)
            return out;
        for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
            if (!entry->ifa_addr || !entry->ifa_name)
                continue;
            const int family = entry->ifa_addr->sa_family;
            if (family != AF_INET && family != AF_INET6)
                continue;
            QHostAddress address(entry->ifa_addr);
            address.setScopeId(QString());
            out.push_back({QString::fromLocal8Bit(entry->ifa_name), address.toString(), family == AF_INET6});
        }
        ::freeifaddrs(list);
        return out;
    };
}

}  // namespace tarnwick_macos
