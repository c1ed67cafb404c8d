#include "platform/card_sources_io.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

TEST(CardSources, KeepsPhysicalIpv4AddressesInListingOrder)
{
    const QList<InterfaceAddress> listing = {
        {"en0", QHostAddress("192.168.1.20")},
        {"lo0", QHostAddress("127.0.0.1")},
        {" Tarnwick-TUN0 ", QHostAddress("172.19.0.1")},
        {"en0", QHostAddress("fe80::1")},
        {"en1", QHostAddress("169.254.3.4")},
        {"en0", QHostAddress("2001:db8::5")},
        {"utun3", QHostAddress("10.8.0.2")},
        // The app's own tunnel under the system's name for it, and its peer.
        {"utun7", QHostAddress("172.26.214.1")},
        {"utun7", QHostAddress("172.26.214.2")},
        {"en2", QHostAddress("172.26.214.5")},
    };
    EXPECT_EQ(physicalIpv4SourcesOf(listing),
              QList<QHostAddress>({QHostAddress("192.168.1.20"), QHostAddress("10.8.0.2"), QHostAddress("172.26.214.5")}));
    for (const QHostAddress& a : runTask(readCardIpv4Sources()))
        EXPECT_FALSE(a.isLoopback());
}
