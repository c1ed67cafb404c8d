#include "core/adapter_inventory.h"

#include "core/invalid_argument.h"

#include <gtest/gtest.h>

namespace {

TEST(TunSlots, NamesOfTheThirtyTwoSlots)
{
    EXPECT_EQ(tarnwickInterfaceNameForSlot(1), "tarnwick-tun");
    EXPECT_EQ(tarnwickInterfaceNameForSlot(2), "tarnwick-tun 2");
    EXPECT_EQ(tarnwickInterfaceNameForSlot(32), "tarnwick-tun 32");
    for (int slot = 1; slot <= 32; ++slot)
        EXPECT_TRUE(isSelectableTarnwickInterfaceName(tarnwickInterfaceNameForSlot(slot))) << slot;
    for (int slot : {0, 33, -1}) {
        try {
            tarnwickInterfaceNameForSlot(slot);
            ADD_FAILURE() << slot;
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), "InvalidArgument: slot: must lie in 1..32: " + QString::number(slot));
        }
    }
}

TEST(TunSlots, OwnTunnelNetworkIsTheSlash30)
{
    for (const char* inside : {"172.26.214.0", "172.26.214.1", "172.26.214.3"})
        EXPECT_TRUE(isTarnwickTunAddress(inside)) << inside;
    for (const char* outside : {"172.26.214.4", "172.26.215.1", "10.0.0.1", "::1", "", "tarnwick"})
        EXPECT_FALSE(isTarnwickTunAddress(outside)) << outside;
}

TEST(TunSlots, AdapterIds)
{
    EXPECT_EQ(normalizeAdapterId(" {AB12-CD34-ef56} "), "ab12cd34ef56");
    EXPECT_EQ(expectedTarnwickAdapterId("tarnwick-tun"), std::nullopt);
}

}  // namespace
