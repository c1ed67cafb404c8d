#include "platform/mac/mac_network.h"

#include "support/fake_native_side.h"
#include "support/fake_process_runner.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

MacNetworkState state(std::optional<QString> if4, std::optional<QString> gw4 = std::nullopt,
                      QStringList addresses4 = {})
{
    MacNetworkState s;
    s.ipv4Interface = std::move(if4);
    s.ipv4Router = std::move(gw4);
    s.ipv4Addresses = std::move(addresses4);
    return s;
}

TEST(MacNetworkView, SignatureListsRoutesSortedAddressesAndDistinctPrefixes)
{
    MacNetworkState s = state("en0", "192.168.1.1", {"192.168.1.20", "10.0.0.2"});
    s.ipv6Addresses = {"2001:db8:0:1::5", "fe80::1%en0", "2001:db8:0:1:aaaa::9", "not an address"};
    EXPECT_EQ(s.signature(), "if4=en0\ngw4=192.168.1.1\nif6=-\ngw6=-\n"
                             "a4=10.0.0.2\na4=192.168.1.20\n"
                             "p6=2001:db8:0:1\np6=fe80:0:0:0");
    EXPECT_EQ(MacNetworkState().signature(), "if4=-\ngw4=-\nif6=-\ngw6=-");
}

TEST(MacNetworkView, Ipv6PrefixOfTheFirstEightBytes)
{
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"2001:db8:0:1::5", QString("2001:db8:0:1")},
        {"2001:0DB8:0000:0001:ffff:ffff:ffff:ffff", QString("2001:db8:0:1")},
        {"fe80::1%en0", QString("fe80:0:0:0")},
        {"::1", QString("0:0:0:0")},
        {"10.0.0.1", std::nullopt},
        {"zz::1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [address, prefix] : cases)
        EXPECT_EQ(ipv6Prefix64(address), prefix) << address;
}

TEST(MacNetworkView, UplinkTypeWordTakesTheFirstMatchingRule)
{
    struct Case {
        std::optional<QString> interface;
        std::optional<QString> hardware;
        const char* word;
    };
    const Case cases[] = {
        {"utun3", "AirPort", "tunnel"}, {"ipsec0", std::nullopt, "tunnel"}, {"ppp0", "Ethernet", "ppp"},
        {"en0", "AirPort", "wifi"},     {"en0", "IEEE80211", "wifi"},       {"en1", "Ethernet", "eth"},
        {"en2", "Modem", "wwan"},       {"pdp_ip0", "WWAN", "wwan"},        {"en3", "Bridge", "other"},
        {std::nullopt, std::nullopt, "other"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(uplinkTypeWordMac(c.interface, c.hardware), c.word) << c.interface.value_or("-").toStdString();
}

TEST(MacNetworkView, UplinkLineAndRouteWord)
{
    MacNetworkState wifi = state("en0", "192.168.1.1", {"192.168.1.20", "10.0.0.2"});
    wifi.hardware = "AirPort";
    EXPECT_EQ(wifi.uplinkLine(), "uplink n=1 types=wifi first=wifi mtu=0 gw4=1 gw6=0 v4=2");
    EXPECT_EQ(wifi.routeWord(), "wifi");

    MacNetworkState v6only;
    v6only.ipv6Interface = "en1";
    v6only.ipv6Router = "fe80::1";
    v6only.hardware = "Ethernet";
    EXPECT_EQ(v6only.uplinkLine(), "uplink n=1 types=eth first=eth mtu=0 gw4=0 gw6=1 v4=0");

    // An interface without a router is no uplink.
    const MacNetworkState noRouter = state("en0", std::nullopt, {"169.254.3.4"});
    EXPECT_EQ(noRouter.uplinkLine(), "uplink n=0");
    EXPECT_EQ(noRouter.routeWord(), "none");
}

TEST(MacNetworkView, FakeIpDnsIsTheRange198_18Slash15)
{
    for (const char* fake : {"198.18.0.2", "198.19.255.1"})
        EXPECT_TRUE(isFakeIpAddress(fake)) << fake;
    for (const char* real : {"198.20.0.1", "198.17.0.1", "8.8.8.8", "198.18.0", "2001:db8::1", ""})
        EXPECT_FALSE(isFakeIpAddress(real)) << real;
    MacNetworkState s;
    s.dnsServers = {"192.168.1.1", "198.18.0.2"};
    EXPECT_TRUE(s.fakeIpDns());
    s.dnsServers = {"198.20.0.1"};
    EXPECT_FALSE(s.fakeIpDns());
}

TEST(MacNetworkView, DescribeUplinkReadsTheStateOverTheChannel)
{
    FakeNativeSide native("tarnwick/mac");
    native.answer("networkState", QVariantMap{{"ok", true},
                                              {"ipv4", QVariantMap{{"PrimaryInterface", "en0"}, {"Router", "10.0.0.1"}}},
                                              {"primaryServiceInterface", QVariantMap{{"Hardware", "Ethernet"}}}});
    EXPECT_EQ(runTask(describeUplink()), QString("uplink n=1 types=eth first=eth mtu=0 gw4=1 gw6=0 v4=0"));
    native.answer("networkState", QVariantMap{{"ok", false}});
    EXPECT_EQ(runTask(describeUplink()), std::nullopt);
}

// --- VPN services ----------------------------------------------------------

const char* const kScutilList =
    "Available network connection services in the current set (*=enabled):\n"
    "* (Disconnected)   2D8E1A52-7C1B-4E0F-9B6A-1F2E3D4C5B6A PPP --> L2TP       \"Home L2TP\"        [PPP/L2TP]\n"
    "* (Connected)      9A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D IPSec              \"Corp\"             [IPSec]\r\n"
    "  (Connecting)     0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0 VPN (com.example.vpn) \"Example VPN\"   [VPN/com.example.vpn]\n"
    "* (Connected)      11111111-2222-3333-4444-555555555555 IPSec              \"No Tail\"\n"
    "* (Connected)      1111-2222 IPSec              \"Short Id\"           [IPSec]\n"
    "\n";

TEST(MacVpnServices, ParsesServiceLinesAndSkipsTheRest)
{
    const QList<MacVpnService> expected = {
        {"Disconnected", "Home L2TP"}, {"Connected", "Corp"}, {"Connecting", "Example VPN"}};
    EXPECT_EQ(parseScutilNcList(kScutilList), expected);
    EXPECT_TRUE(parseScutilNcList("").isEmpty());
}

TEST(MacVpnServices, RunsScutilWithinItsTimeout)
{
    auto runner = std::make_shared<FakeProcessRunner>();
    ProcessOutcome listed = FakeProcessRunner::exited(0);
    listed.output = kScutilList;
    runner->defaultOutcome = listed;
    const auto services = runTask(readMacVpnServices(runner));
    ASSERT_TRUE(services);
    EXPECT_EQ(services->size(), 3);
    ASSERT_EQ(runner->runs.size(), 1);
    EXPECT_EQ(runner->runs[0].program, "/usr/sbin/scutil");
    EXPECT_EQ(runner->runs[0].args, (QStringList{"--nc", "list"}));
    EXPECT_EQ(runner->runs[0].limit, 3000ms);
}

TEST(MacVpnServices, AFailedRunGivesNoList)
{
    ProcessOutcome failedWithOutput = FakeProcessRunner::exited(1);
    failedWithOutput.output = kScutilList;
    ProcessOutcome lateWithOutput = FakeProcessRunner::timedOut();
    lateWithOutput.output = kScutilList;
    for (const ProcessOutcome& outcome : {failedWithOutput, lateWithOutput, FakeProcessRunner::notStarted()}) {
        auto runner = std::make_shared<FakeProcessRunner>();
        runner->defaultOutcome = outcome;
        EXPECT_EQ(runTask(readMacVpnServices(runner)), std::nullopt);
    }
    // This system has no scutil: the real runner refuses it.
    EXPECT_EQ(runTask(readMacVpnServices()), std::nullopt);
}

struct ForeignVpnCase {
    const char* what;
    MacNetworkState state;
    std::optional<QList<MacVpnService>> services;
    std::optional<QStringList> conflicting;
    std::optional<MacForeignVpn> foreign;
};

TEST(MacVpnServices, ForeignVpnTable)
{
    MacNetworkState corpTunnel = state("utun3", "10.8.0.1", {"10.8.0.6"});
    corpTunnel.dnsServers = {"198.18.0.2"};
    MacNetworkState ownTunnel = state("utun5", "172.26.214.2", {"172.26.214.1"});
    MacNetworkState v6Tunnel;
    v6Tunnel.ipv6Interface = "utun4";
    MacNetworkState unnamedTunnel;
    unnamedTunnel.ipv6Interface = "ipsec0";
    MacNetworkState tunnelBehindV4 = state("en0", "192.168.1.1");
    tunnelBehindV4.ipv6Interface = "utun2";
    const QList<MacVpnService> corpConnected = {{"Disconnected", "Home"}, {"Connected", "Corp"}};
    const QList<MacVpnService> noneConnected = {{"Disconnected", "Home"}};
    const QList<MacVpnService> connecting = {{"Connecting", "Road"}, {"Connected", "Corp"}};

    const ForeignVpnCase cases[] = {
        {"connected service on a tunnel", corpTunnel, corpConnected, QStringList{"Corp"}, MacForeignVpn{"Corp", true}},
        {"tunnel without a service", corpTunnel, noneConnected, QStringList{"utun3"}, MacForeignVpn{std::nullopt, true}},
        {"tunnel, services unknown", corpTunnel, std::nullopt, QStringList{"utun3"}, MacForeignVpn{std::nullopt, true}},
        {"our own tunnel", ownTunnel, noneConnected, QStringList{}, std::nullopt},
        {"connecting counts, in order", state("en0", "192.168.1.1"), connecting, QStringList{"Road", "Corp"},
         std::nullopt},
        {"plain network", state("en0", "192.168.1.1"), noneConnected, QStringList{}, std::nullopt},
        {"IPv6 tunnel without IPv4", v6Tunnel, std::nullopt, QStringList{"utun4"}, MacForeignVpn{std::nullopt, false}},
        {"IPv4 interface decides", tunnelBehindV4, std::nullopt, QStringList{}, std::nullopt},
    };
    for (const ForeignVpnCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(macConflictingVpns(c.state, c.services), c.conflicting);
        EXPECT_EQ(foreignVpnHoldingDefaultRoute(c.state, c.services), c.foreign);
    }
    EXPECT_EQ(macConflictingVpns(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(macConflictingVpns(std::nullopt, corpConnected), QStringList{"Corp"});
    EXPECT_TRUE(unnamedTunnel.foreignTunnelIsPrimary());
}

}  // namespace
