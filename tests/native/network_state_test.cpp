#include "platform/mac/mac_network.h"
#include "platform/mac/mac_power.h"
#include "support/run_task.h"
#include "system_facts_fixture.h"
#include "tarnwick_macos/network_state.h"
#include "tarnwick_macos/power_state.h"
#include "tarnwick_macos/tunnel_activity.h"

#include <gtest/gtest.h>

using namespace tarnwick_macos;
using native_test::FileTree;
using native_test::FixtureRoot;

namespace {

const QByteArray kRouteHeader = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
// The kernel's "unreachable" entry that every ipv6_route lists on lo.
const QByteArray kLoReject =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";

QCoro::Task<QVariant> invokeMacOnSharedBus(QString method, QVariant arguments)
{
    MethodChannel mac(QStringLiteral("tarnwick/mac"), ChannelSide::app);
    co_return co_await mac.invokeMethod(std::move(method), std::move(arguments));
}

QVariantMap call(const char* method, QVariant arguments = {})
{
    return runTask(invokeMacOnSharedBus(QString::fromLatin1(method), std::move(arguments))).toMap();
}

struct NetworkCase {
    const char* name;
    FileTree tree;
    std::vector<InterfaceAddress> addresses;
    QVariantMap reply;
};

const std::vector<InterfaceAddress> kWifiAddresses = {
    {"lo", "127.0.0.1", false},          {"wlan0", "192.168.1.23", false}, {"wlan0", "2001:db8:1:2::23", true},
    {"wlan0", "fe80::23", true},         {"eth0", "10.0.0.5", false},
};

const NetworkCase kNetworkCases[] = {
    {"wifi with both families",
     {{"proc/net/route", kRouteHeader + "eth0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                                          "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                                          "wlan0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"},
      {"proc/net/ipv6_route",
       "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fe800000000000000000000000000001 00000400 00000001 00000000 00000003    wlan0\n"
           + kLoReject},
      {"run/systemd/resolve/resolv.conf", "# upstream\nnameserver 192.168.1.1\nnameserver 2001:db8:1::1\nsearch lan\n"},
      {"etc/resolv.conf", "nameserver 127.0.0.53\n"},
      {"sys/class/net/wlan0/uevent", "DEVTYPE=wlan\nINTERFACE=wlan0\n"},
      {"sys/class/net/wlan0/type", "1\n"}},
     kWifiAddresses,
     {{"ok", true},
      {"ipv4", QVariantMap{{"PrimaryInterface", "wlan0"}, {"PrimaryService", "wlan0"}, {"Router", "192.168.1.1"}}},
      {"ipv6", QVariantMap{{"PrimaryInterface", "wlan0"}, {"PrimaryService", "wlan0"}, {"Router", "fe80::1"}}},
      {"dns", QVariantMap{{"ServerAddresses", QVariantList{"192.168.1.1", "2001:db8:1::1"}}}},
      {"primaryIPv4", QVariantMap{{"Addresses", QVariantList{"192.168.1.23"}}}},
      {"primaryIPv6", QVariantMap{{"Addresses", QVariantList{"2001:db8:1:2::23", "fe80::23"}}}},
      {"primaryServiceInterface", QVariantMap{{"DeviceName", "wlan0"}, {"Hardware", "AirPort"}, {"Type", "Ethernet"}}}}},
    {"no default route and no DNS",
     {{"proc/net/route", kRouteHeader + "eth0\t0000000A\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n"},
      {"proc/net/ipv6_route", kLoReject}},
     kWifiAddresses,
     {{"ok", true}}},
    {"no default route with DNS",
     {{"proc/net/route", kRouteHeader}, {"etc/resolv.conf", "nameserver 9.9.9.9\n"}},
     {},
     {{"ok", true}, {"dns", QVariantMap{{"ServerAddresses", QVariantList{"9.9.9.9"}}}}}},
    {"IPv6 only",
     {{"proc/net/route", kRouteHeader},
      {"proc/net/ipv6_route",
       "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fe80000000000000021122fffe334455 00000064 00000001 00000000 00000003     eth0\n"},
      {"sys/class/net/eth0/type", "1\n"}},
     {{"eth0", "2001:db8::5", true}, {"eth0", "10.0.0.5", false}},
     {{"ok", true},
      {"ipv6", QVariantMap{{"PrimaryInterface", "eth0"}, {"PrimaryService", "eth0"}, {"Router", "fe80::211:22ff:fe33:4455"}}},
      {"primaryIPv6", QVariantMap{{"Addresses", QVariantList{"2001:db8::5"}}}},
      {"primaryServiceInterface", QVariantMap{{"DeviceName", "eth0"}, {"Hardware", "Ethernet"}, {"Type", "Ethernet"}}}}},
    {"ppp link without a gateway",
     {{"proc/net/route", kRouteHeader + "ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"},
      {"sys/class/net/ppp0/type", "512\n"}},
     {{"ppp0", "100.64.1.2", false}},
     {{"ok", true},
      {"ipv4", QVariantMap{{"PrimaryInterface", "ppp0"}, {"PrimaryService", "ppp0"}}},
      {"primaryIPv4", QVariantMap{{"Addresses", QVariantList{"100.64.1.2"}}}},
      {"primaryServiceInterface", QVariantMap{{"DeviceName", "ppp0"}, {"Type", "PPP"}}}}},
    {"no route table", {{"etc/resolv.conf", "nameserver 9.9.9.9\n"}}, kWifiAddresses, {{"ok", false}}},
};

class NetworkSnapshot : public ::testing::TestWithParam<NetworkCase>, public native_test::SharedBusPlugin {};

struct NetworkFactsTest : ::testing::Test, native_test::SharedBusPlugin {};

// A store that answers from a table of keys.
class TableStore final : public NetworkStore {
public:
    explicit TableStore(std::map<QString, QVariant> values) : values_(std::move(values)) {}
    QVariant value(const QString& key) const override
    {
        const auto it = values_.find(key);
        return it == values_.end() ? QVariant() : it->second;
    }

private:
    std::map<QString, QVariant> values_;
};

NetworkStoreOpener tableStore(std::map<QString, QVariant> values)
{
    return [values]() -> std::unique_ptr<NetworkStore> { return std::make_unique<TableStore>(values); };
}

}  // namespace

TEST_P(NetworkSnapshot, AnswersTheDictionariesThatExist)
{
    const NetworkCase& c = GetParam();
    FixtureRoot root(c.tree);
    const std::vector<InterfaceAddress> addresses = c.addresses;
    start(SystemFactSources{root.path(), [addresses] { return addresses; }, {}});
    EXPECT_EQ(call("networkState"), c.reply);
}

INSTANTIATE_TEST_SUITE_P(Trees, NetworkSnapshot, ::testing::ValuesIn(kNetworkCases),
                         [](const auto& info) { return QString::fromLatin1(info.param.name).replace(' ', '_').toStdString(); });

TEST_F(NetworkFactsTest, AppReadsTheSnapshotAsItsNetworkState)
{
    FixtureRoot wifi(kNetworkCases[0].tree);
    start(SystemFactSources{wifi.path(), [] { return kWifiAddresses; }, {}});
    const std::optional<MacNetworkState> state = runTask(readMacNetworkState(invokeMacOnSharedBus));
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->uplinkInterface(), "wlan0");
    EXPECT_EQ(state->ipv4Router, "192.168.1.1");
    EXPECT_EQ(state->ipv4Addresses, QStringList{"192.168.1.23"});
    EXPECT_EQ(state->dnsServers, (QStringList{"192.168.1.1", "2001:db8:1::1"}));
    EXPECT_EQ(state->routeWord(), "wifi");
    EXPECT_EQ(state->uplinkLine(), "uplink n=1 types=wifi first=wifi mtu=0 gw4=1 gw6=1 v4=1");

    FixtureRoot ipv6Only(kNetworkCases[3].tree);
    bindSystemFactRows(*TarnwickMacosPlugin::shared(), SystemFactSources{ipv6Only.path(), [] { return kNetworkCases[3].addresses; }, {}});
    const std::optional<MacNetworkState> v6 = runTask(readMacNetworkState(invokeMacOnSharedBus));
    ASSERT_TRUE(v6.has_value());
    EXPECT_EQ(v6->ipv4Interface, std::nullopt);
    EXPECT_EQ(v6->uplinkInterface(), "eth0");
    EXPECT_EQ(v6->routeWord(), "eth");

    FixtureRoot offline(kNetworkCases[1].tree);
    bindSystemFactRows(*TarnwickMacosPlugin::shared(), SystemFactSources{offline.path(), [] { return kWifiAddresses; }, {}});
    const std::optional<MacNetworkState> none = runTask(readMacNetworkState(invokeMacOnSharedBus));
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->hasUplink());
    EXPECT_EQ(none->routeWord(), "none");

    FixtureRoot broken(kNetworkCases[5].tree);
    bindSystemFactRows(*TarnwickMacosPlugin::shared(), SystemFactSources{broken.path(), [] { return kWifiAddresses; }, {}});
    EXPECT_EQ(runTask(readMacNetworkState(invokeMacOnSharedBus)), std::nullopt);
}

TEST(NetworkState, PlainKeepsTextsNumbersAndAllTextListsOnly)
{
    const QVariantMap given{
        {"text", "en0"},
        {"number", qint64(1500)},
        {"fraction", 0.5},
        {"flag", true},
        {"texts", QVariantList{"10.0.0.1", "10.0.0.2"}},
        {"empty list", QVariantList{}},
        {"mixed list", QVariantList{"10.0.0.1", qint64(4)}},
        {"nested", QVariantMap{{"a", "b"}}},
        {"data", QByteArray("\x01\x02")},
        {"date", QDateTime::currentDateTimeUtc()},
    };
    EXPECT_EQ(NetworkState::plain(given), (QVariantMap{{"text", "en0"},
                                                       {"number", qint64(1500)},
                                                       {"fraction", 0.5},
                                                       {"flag", true},
                                                       {"texts", QStringList{"10.0.0.1", "10.0.0.2"}},
                                                       {"empty list", QStringList{}}}));
}

TEST_F(NetworkFactsTest, EveryDictionaryPassesPlainAndTheServiceComesFromIPv4First)
{
    start(SystemFactSources{QStringLiteral("/nonexistent"), {},
                            tableStore({{"State:/Network/Global/IPv4",
                                         QVariantMap{{"PrimaryInterface", "en0"}, {"Router", "10.0.0.1"}, {"PrimaryService", "S4"},
                                                     {"Nested", QVariantMap{{"x", 1}}}}},
                                        {"State:/Network/Global/DNS",
                                         QVariantMap{{"ServerAddresses", QVariantList{"1.1.1.1", qint64(8)}}, {"SearchDomains", QVariantList{}}}},
                                        {"State:/Network/Interface/en0/IPv4", QVariantMap{{"Addresses", QVariantList{"10.0.0.7"}}}},
                                        {"Setup:/Network/Service/S4/Interface", QVariantMap{{"Hardware", "Ethernet"}, {"BSD", QByteArray("en0")}}}})});
    EXPECT_EQ(call("networkState"),
              (QVariantMap{{"ok", true},
                           {"ipv4", QVariantMap{{"PrimaryInterface", "en0"}, {"Router", "10.0.0.1"}, {"PrimaryService", "S4"}}},
                           {"dns", QVariantMap{{"SearchDomains", QVariantList{}}}},
                           {"primaryIPv4", QVariantMap{{"Addresses", QVariantList{"10.0.0.7"}}}},
                           {"primaryServiceInterface", QVariantMap{{"Hardware", "Ethernet"}}}}));
    const std::optional<MacNetworkState> state = runTask(readMacNetworkState(invokeMacOnSharedBus));
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(state->dnsServers.isEmpty());   // the mixed list was dropped whole
    EXPECT_EQ(state->hardware, "Ethernet");

    // A service id that is not text ends the search: IPv6's id is not used.
    bindSystemFactRows(*TarnwickMacosPlugin::shared(),
                       SystemFactSources{QStringLiteral("/nonexistent"), {},
                                         tableStore({{"State:/Network/Global/IPv4", QVariantMap{{"PrimaryService", qint64(4)}}},
                                                     {"State:/Network/Global/IPv6", QVariantMap{{"PrimaryInterface", "en0"}, {"PrimaryService", "S6"}}},
                                                     {"State:/Network/Global/DNS", QString("not a dictionary")},
                                                     {"Setup:/Network/Service/S6/Interface", QVariantMap{{"Type", "PPP"}}}})});
    const QVariantMap reply = call("networkState");
    EXPECT_FALSE(reply.contains("primaryServiceInterface"));
    EXPECT_FALSE(reply.contains("dns"));
    EXPECT_EQ(reply.value("ipv4"), QVariant(QVariantMap{{"PrimaryService", qint64(4)}}));

    // Without IPv4 the service comes from IPv6.
    bindSystemFactRows(*TarnwickMacosPlugin::shared(),
                       SystemFactSources{QStringLiteral("/nonexistent"), {},
                                         tableStore({{"State:/Network/Global/IPv4", QVariantMap{}},
                                                     {"State:/Network/Global/IPv6", QVariantMap{{"PrimaryService", "S6"}}},
                                                     {"Setup:/Network/Service/S6/Interface", QVariantMap{{"Type", "PPP"}}}})});
    EXPECT_EQ(call("networkState").value("primaryServiceInterface"), QVariant(QVariantMap{{"Type", "PPP"}}));
}

TEST(NetworkState, DefaultRoutesTakeTheLowestMetricAndSkipRejectRoutes)
{
    const auto v4 = defaultIPv4Route(kRouteHeader + "eth0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                                                    "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                                                    "tun0\t00000000\t00000000\t0000\t0\t0\t0\t00000000\t0\t0\t0\n"
                                                    "bad\tzz\n");
    ASSERT_TRUE(v4.has_value());
    EXPECT_EQ(v4->interface, "wlan0");
    EXPECT_EQ(v4->router, "192.168.1.1");
    EXPECT_EQ(defaultIPv4Route(kRouteHeader), std::nullopt);
    EXPECT_EQ(defaultIPv6Route(kLoReject), std::nullopt);
    EXPECT_EQ(nameServers("nameserver 1.1.1.1\n#nameserver 2.2.2.2\n  nameserver   fe80::1%eth0  \nnameserver\n"),
              (QStringList{"1.1.1.1", "fe80::1%eth0"}));
}

TEST_F(NetworkFactsTest, TunnelActivityIsHeldFromTheFirstTrueToTheFirstFalse)
{
    start(SystemFactSources{QStringLiteral("/nonexistent"), {}, {}});
    const auto activity = [](QVariant arguments) { return runTask(invokeMacOnSharedBus(QStringLiteral("tunnelActivity"), arguments)); };
    EXPECT_EQ(activity(QVariantMap{{"active", true}}), QVariant(true));
    EXPECT_EQ(activity(QVariantMap{{"active", true}}), QVariant(true));
    EXPECT_EQ(activity(QVariantMap{{"active", false}}), QVariant(false));
    EXPECT_EQ(activity(QVariant()), QVariant(false));
    EXPECT_EQ(activity(QVariantMap{{"active", "yes"}}), QVariant(false));
    EXPECT_EQ(activity(QVariantMap{{"active", true}}), QVariant(true));
    EXPECT_EQ(activity(QVariantMap{{"active", "true"}}), QVariant(false));   // a text means false: the held activity ends

    TunnelActivity held;
    EXPECT_TRUE(held.set(true));
    EXPECT_TRUE(held.set(true));
    EXPECT_FALSE(held.set(false));
    EXPECT_FALSE(held.set(false));
    EXPECT_TRUE(held.set(true));
}

namespace {

struct PowerCase {
    const char* name;
    FileTree tree;
    QVariantMap reply;
    std::optional<WakeKind> wake;
};

const QByteArray kUp = "0x1003\n";
const QByteArray kDown = "0x1002\n";
const QByteArray kLoopbackUp = "0x9\n";

const PowerCase kPowerCases[] = {
    {"no sys class", {{"proc/", ""}}, {{"ok", false}}, std::nullopt},
    {"no display and no network", {{"sys/class/", ""}}, {{"ok", true}, {"caps", qint64(3)}}, WakeKind::full},
    {"display on and network up",
     {{"sys/class/drm/card0-HDMI-A-1/status", "connected\n"},
      {"sys/class/drm/card0-HDMI-A-1/dpms", "On\n"},
      {"sys/class/drm/card0/dev", "226:0\n"},
      {"sys/class/net/lo/flags", kLoopbackUp},
      {"sys/class/net/eth0/flags", kUp}},
     {{"ok", true}, {"caps", qint64(11)}},
     WakeKind::full},
    {"display off",
     {{"sys/class/drm/card0-eDP-1/status", "connected\n"},
      {"sys/class/drm/card0-eDP-1/dpms", "Off\n"},
      {"sys/class/net/lo/flags", kLoopbackUp},
      {"sys/class/net/eth0/flags", kDown}},
     {{"ok", true}, {"caps", qint64(1)}},
     WakeKind::dark},
    {"only a disconnected connector",
     {{"sys/class/drm/card0-HDMI-A-1/status", "disconnected\n"}, {"sys/class/drm/card0-HDMI-A-1/dpms", "On\n"},
      {"sys/class/net/wlan0/flags", kUp}},
     {{"ok", true}, {"caps", qint64(9)}},
     WakeKind::dark},
    {"one of two connectors lit",
     {{"sys/class/drm/card0-HDMI-A-1/status", "disconnected\n"},
      {"sys/class/drm/card0-HDMI-A-1/dpms", "Off\n"},
      {"sys/class/drm/card1-DP-2/status", "connected\n"},
      {"sys/class/drm/card1-DP-2/dpms", "On\n"}},
     {{"ok", true}, {"caps", qint64(3)}},
     WakeKind::full},
};

class PowerSnapshot : public ::testing::TestWithParam<PowerCase>, public native_test::SharedBusPlugin {};

}  // namespace

TEST_P(PowerSnapshot, CapsTellAFullWakeFromADarkOne)
{
    const PowerCase& c = GetParam();
    FixtureRoot root(c.tree);
    start(SystemFactSources{root.path(), {}, {}});
    EXPECT_EQ(call("powerState"), c.reply);
    EXPECT_EQ(runTask(readMacWakeKind(invokeMacOnSharedBus)), c.wake);
}

INSTANTIATE_TEST_SUITE_P(Trees, PowerSnapshot, ::testing::ValuesIn(kPowerCases),
                         [](const auto& info) { return QString::fromLatin1(info.param.name).replace(' ', '_').toStdString(); });
