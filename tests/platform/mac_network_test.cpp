#include "platform/mac/mac_network.h"

#include "support/fake_native_side.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace {

TEST(MacNetworkState, ReadsTheReplyOverTheMacChannel)
{
    FakeNativeSide native("tarnwick/mac");
    native.answer("networkState",
                  QVariantMap{{"ok", true},
                              {"ipv4", QVariantMap{{"PrimaryInterface", "en0"}, {"Router", "192.168.1.1"},
                                                   {"PrimaryService", "ABC"}}},
                              {"ipv6", "not a map"},
                              {"primaryIPv4", QVariantMap{{"Addresses", QVariantList{"192.168.1.20", 7, "10.0.0.2"}}}},
                              {"dns", QVariantMap{{"ServerAddresses", QVariantList{"192.168.1.1"}}}},
                              {"primaryServiceInterface", QVariantMap{{"Hardware", ""}, {"Type", "Ethernet"}}}});
    const std::optional<MacNetworkState> state = runTask(readMacNetworkState());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->ipv4Interface, "en0");
    EXPECT_EQ(state->ipv4Router, "192.168.1.1");
    EXPECT_EQ(state->ipv6Interface, std::nullopt);
    EXPECT_EQ(state->ipv6Router, std::nullopt);
    EXPECT_EQ(state->ipv4Addresses, (QStringList{"192.168.1.20", "10.0.0.2"}));
    EXPECT_TRUE(state->ipv6Addresses.isEmpty());
    EXPECT_EQ(state->dnsServers, QStringList{"192.168.1.1"});
    EXPECT_EQ(state->hardware, "Ethernet");
    ASSERT_EQ(native.count("networkState"), 1);
    EXPECT_FALSE(native.argumentsOf("networkState").first().isValid());
}

TEST(MacNetworkState, AnythingButOkTrueIsUnknown)
{
    FakeNativeSide native("tarnwick/mac");
    const QVariant replies[] = {QVariantMap{{"ok", false}}, QVariantMap{}, QVariant("ok"), QVariantMap{{"ok", "true"}}};
    for (const QVariant& reply : replies) {
        native.answer("networkState", reply);
        EXPECT_EQ(runTask(readMacNetworkState()), std::nullopt) << reply.toString().toStdString();
    }
    native.fail("networkState", "store_unavailable", "dynamic store");
    EXPECT_EQ(runTask(readMacNetworkState()), std::nullopt);
}

TEST(MacNetworkState, NoNativeSideIsUnknown)
{
    EXPECT_EQ(runTask(readMacNetworkState()), std::nullopt);
}

}  // namespace
