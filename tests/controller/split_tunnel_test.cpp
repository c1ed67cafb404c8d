// Split tunnel in the controller: the stored rules, the "bypass_state"
// report, and restarting a connected core for a newer server list.
#include "core/builtin_ru_ranges.h"
#include "support/controller_harness.h"
#include "ui/state/bypass_list_store.h"
#include "ui/state/ip_ranges_store.h"

#include <QHostAddress>

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

int countLogged(const ControllerHarness& h, const QString& prefix)
{
    int n = 0;
    for (const QString& text : h.logTexts())
        n += text.startsWith(prefix) ? 1 : 0;
    return n;
}

// Planned restarts start an attempt of source "auto".
int restarts(const ControllerHarness& h)
{
    return static_cast<int>(h.logTexts().filter(QRegularExpression("^connect_trace .* event=start source=auto ")).size());
}

// Serves a bypass list of `version` and lets the service take it.
void deliverList(ControllerHarness& h, const QString& version)
{
    const QString body = QStringLiteral(R"({"listVersion":"%1","ttlSeconds":3600})").arg(version);
    h.api["/app/v1/bypass"] = [body] {
        return AppControllerPorts::answer(HttpResult{200, body, {{"content-type", "application/json"}}});
    };
    h.run(h->bypass().refresh(QStringLiteral("test")));
    h.drain();
}

}  // namespace

TEST(ControllerSplitTunnel, RestoreLogsDefaultsOrWhatWasStored)
{
    {
        ControllerHarness h;
        h.run(h.restoreSplitTunnel());
        EXPECT_TRUE(h.logged("split tunnel: no saved rules — defaults (enabled=true, serverEnabled=true)"));
        EXPECT_TRUE(h->splitTunnel().enabled);
        EXPECT_TRUE(h->splitTunnel().serverEnabled);
    }
    {
        ControllerHarness h;
        h.storage->items["splitTunnel"] = R"({"enabled":false,"apps":["/Applications/Safari.app"],"sites":["a.ru"]})";
        h.run(h.restoreSplitTunnel());
        EXPECT_TRUE(h.logged("split tunnel restored: 1 apps, 1 sites, enabled=false, serverEnabled=true (migrated: no key)"));
    }
    {
        ControllerHarness h;
        h.storage->items["splitTunnel"] = "[1,2]";
        h.run(h.restoreSplitTunnel());
        EXPECT_EQ(countLogged(h, "split tunnel"), 0);
    }
}

TEST(ControllerSplitTunnel, OnlyASwitchOrCategoryChangeReportsTheListState)
{
    ControllerHarness h;
    SplitTunnelRules rules = h->splitTunnel();
    rules.apps = QStringList{"/Applications/Safari.app"};
    rules.sites = QStringList{"bank.ru"};
    h.run(h->setSplitTunnel(rules));
    EXPECT_TRUE(h.events(TelemetryEventType::bypassState).isEmpty());
    EXPECT_TRUE(h.logged("split tunnel: 1 apps, 1 sites, enabled=true, serverEnabled=true"));
    EXPECT_TRUE(h.storage->items.contains("splitTunnel"));

    rules.serverEnabled = false;
    h.run(h->setSplitTunnel(rules));
    const auto reports = h.events(TelemetryEventType::bypassState);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].data->at("server_on"), false);
    EXPECT_TRUE(h.logged("bypass_state trigger=toggle list_version=none entries=0 user_sites=1 user_apps=1 "
                         "server_on=false own_on=true server_apps=0 keep=0 apps_rejected=0"));
    // The built-in ranges stand in while the service has none.
    EXPECT_EQ(h->effectiveSplitTunnel().serverIpRanges, builtinRuIpv4Ranges());
}

TEST(ControllerSplitTunnel, TheBuiltInListIsThousandsOfAscendingDisjointBlocks)
{
    const QStringList& ranges = builtinRuIpv4Ranges();
    ASSERT_GE(ranges.size(), 5'000);
    EXPECT_TRUE(ranges.first().startsWith("2.")) << ranges.first().toStdString();
    // Every row a canonical block (no "#" header line, no host bits set), each
    // starting past the end of the one before.
    quint64 nextFree = 0;
    for (const QString& text : ranges) {
        const auto [network, prefix] = QHostAddress::parseSubnet(text);
        ASSERT_EQ(network.protocol(), QAbstractSocket::IPv4Protocol) << text.toStdString();
        ASSERT_EQ(network.toString() + "/" + QString::number(prefix), text);
        const quint64 first = network.toIPv4Address();
        const quint64 size = quint64{1} << (32 - prefix);
        ASSERT_EQ(first % size, 0u) << text.toStdString();
        ASSERT_GE(first, nextFree) << text.toStdString();
        nextFree = first + size;
    }
    EXPECT_EQ(kBuiltinRuRangesVersion, "geo-whois-asn-country-2.3.2026061719");
}

TEST(ControllerSplitTunnel, WithoutAServiceListTheBuiltInRangesGoDirectInTheCoreConfiguration)
{
    ControllerHarness h;
    h.subscribe({QStringLiteral("vless://11111111-2222-3333-4444-555555555555@a.example.com:443?security=tls#A")});
    ASSERT_EQ(h->splitTunnelTopic().ruRangesVersion(), kBuiltinRuRangesVersion);   // no service list
    h.beginConnect();
    ASSERT_EQ(h.core->configs.size(), 1);
    const Json doc = Json::parse(h.core->configs[0].toStdString());
    Json expected = Json::array();
    for (const QString& range : builtinRuIpv4Ranges())
        expected.push_back(range.toStdString());
    int directRangeRules = 0;
    for (const Json& rule : doc["route"]["rules"])
        if (rule.contains("ip_cidr") && rule["outbound"] == "direct") {
            ++directRangeRules;
            EXPECT_EQ(rule["ip_cidr"], expected);
        }
    EXPECT_EQ(directRangeRules, 1);
}

// Each core start tells the lists its configuration carries: their state is
// reported when they differ from the last start's, and only then.
TEST(ControllerSplitTunnel, ACoreStartReportsTheListStateWhenItsListsMoved)
{
    ControllerHarness h;
    h.connectVerified();
    EXPECT_EQ(countLogged(h, "bypass_state trigger=core_start list_version=none "), 1);
    // The same lists in the next start: nothing to report.
    h.run(h->reconnectToApplyRules());
    h.clock.advanceStepwise(10s);
    h.drain();
    EXPECT_EQ(h.logTexts().filter(QRegularExpression("^connect_trace .* event=start source=manual ")).size(), 2);
    EXPECT_EQ(countLogged(h, "bypass_state trigger=core_start"), 1);

    // A newer list restarts the core, whose start reports it.
    deliverList(h, "v1");
    h.clock.advanceStepwise(10s);
    h.drain();
    EXPECT_EQ(restarts(h), 1);
    EXPECT_EQ(countLogged(h, "bypass_state trigger=core_start list_version=v1 "), 1);
    EXPECT_EQ(h.events(TelemetryEventType::bypassState).size(), 2);
}

TEST(ControllerSplitTunnel, ANewerListRestartsAConnectedCoreAtMostOncePerTenMinutes)
{
    ControllerHarness h;
    // The running core was configured with the list "v0".
    deliverList(h, "v0");
    h.connectVerified();
    // No core answers here: the health probes would reconnect on their own.
    h.tunnelWatch().stopHealthChecks();
    deliverList(h, "v1");
    EXPECT_TRUE(h.logged("bypass list changed while connected (v0 → v1) — applying"));
    EXPECT_TRUE(h->splitTunnelReconnectRequired());
    h.clock.advanceStepwise(4'999ms);
    EXPECT_EQ(restarts(h), 0);
    h.clock.advanceStepwise(1ms);
    EXPECT_EQ(restarts(h), 1);
    EXPECT_TRUE(h.logged("bypass apply: core restart (v0 → v1)"));
    h.markConnected();   // the restarted core is up again
    h.tunnelWatch().stopHealthChecks();

    h.clock.advanceStepwise(120s);   // 125 s
    deliverList(h, "v2");
    h.clock.advanceStepwise(5s);     // 130 s: inside the floor
    EXPECT_TRUE(h.logged("bypass apply deferred — floor, next in 475s"));
    h.clock.advanceStepwise(474'999ms);
    EXPECT_EQ(restarts(h), 1);
    h.clock.advanceStepwise(1ms);    // 600 s after the first restart
    EXPECT_EQ(restarts(h), 2);
}

TEST(ControllerSplitTunnel, APendingHealthReconnectDefersWithOneLine)
{
    ControllerHarness h;
    // The running core was configured with the list "v0".
    deliverList(h, "v0");
    h.connectVerified();
    h.tunnelWatch().stopHealthChecks();
    // The fourth network change in a row waits a minute before its reconnect.
    for (int change = 0; change < 3; ++change) {
        h.scheduleHealthReconnect(QStringLiteral("network change"), false, true);
        ASSERT_TRUE(h.tunnelWatch().callOffNetworkReconnect());
    }
    h.scheduleHealthReconnect(QStringLiteral("network change"), false, true);
    ASSERT_TRUE(h.logged("connection unhealthy (network change) — reconnecting in 60s"));
    deliverList(h, "v1");
    h.clock.advanceStepwise(50s);
    EXPECT_EQ(countLogged(h, "bypass apply deferred — health_reconnect, retry in 30s"), 1);
    EXPECT_EQ(restarts(h), 0);
    ASSERT_TRUE(h.tunnelWatch().callOffNetworkReconnect());
    h.clock.advanceStepwise(30s);
    EXPECT_EQ(restarts(h), 1);
}

TEST(ControllerSplitTunnel, AListWhileDisconnectedWaitsForTheNextConnect)
{
    ControllerHarness h;
    deliverList(h, "v1");
    h.clock.advanceStepwise(10s);
    EXPECT_EQ(countLogged(h, "bypass list changed while connected"), 0);
    EXPECT_EQ(restarts(h), 0);
    EXPECT_FALSE(h->splitTunnelReconnectRequired());
}

// What the tab and the connect road follow of split tunnelling is told once
// per change: the user's rules, the server lists and the need of a reconnect.
TEST(SplitTunnelSignals, EachFactIsToldOncePerChange)
{
    ControllerHarness h;
    SplitTunnelTopic& topic = h->splitTunnelTopic();
    int rules = 0;
    int lists = 0;
    QList<bool> reconnect;
    QObject::connect(&topic, &SplitTunnelTopic::rulesChanged, [&rules] { ++rules; });
    QObject::connect(&topic, &SplitTunnelTopic::serverListsChanged, [&lists] { ++lists; });
    QObject::connect(&topic, &SplitTunnelTopic::reconnectRequiredChanged,
                     [&reconnect](bool required) { reconnect << required; });

    SplitTunnelRules changed = h->splitTunnel();
    changed.sites = QStringList{"bank.ru"};
    h.run(h->setSplitTunnel(changed));
    h.run(h->setSplitTunnel(changed));
    EXPECT_EQ(rules, 1);
    EXPECT_TRUE(reconnect.isEmpty());   // not connected: nothing waits

    deliverList(h, "v0");
    EXPECT_EQ(lists, 1);

    // A change while connected waits for a reconnect, which ends the wait.
    h.connectVerified();
    h.run(h->setSplitTunnel(changed));
    h.run(h->setSplitTunnel(changed));
    EXPECT_EQ(reconnect, QList<bool>{true});
    h.run(h->reconnectToApplyRules());
    EXPECT_EQ(reconnect, (QList<bool>{true, false}));
    EXPECT_EQ(rules, 1);
}
