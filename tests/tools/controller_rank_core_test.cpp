// The controller's node ranking and in-place switch against the core double:
// the readiness poll and the ranking run on the harness's fake clock, the
// delay tests and the selector switch go over real loopback sockets to the
// double's control API, whose outbounds answer as its behaviour file says.
#include "core_double_harness.h"

#include "support/controller_harness.h"
#include "support/test_links.h"

#include <gtest/gtest.h>

namespace {

}  // namespace

TEST(ControllerRankOverTheCore, TheFasterOutboundIsSelectedInPlace)
{
    const quint16 apiPort = freeLoopbackPort();
    ControllerHarness::Options options;
    // The client the program's own wiring uses.
    options.clashApi = EngineFactories().clashApi;
    options.ports = [apiPort](AppControllerPorts& ports) {
        ports.allocateClashEndpointPort = [apiPort] {
            return AppControllerPorts::answer(QStringLiteral("127.0.0.1:%1").arg(apiPort));
        };
        ports.tunnelProbePort = [](int) { return AppControllerPorts::answer(ProbeOutcome::success(40)); };
    };
    ControllerHarness h(options);
    h.subscribe({kLinkA, kLinkB});
    ASSERT_EQ(h->profiles().size(), 2);

    CoreDoubleRun core;
    core.start(clientStyleConfig(apiPort, freeLoopbackPort(), {"proxy-1", "proxy-2"}, h.clashApiSecret()),
               {{"logRequests", true},
                {"outbounds", {{"proxy-1", {{"delayMs", 400}}}, {"proxy-2", {{"delayMs", 50}}}}}});
    ASSERT_TRUE(core.waitStarted()) << core.errorOutput().toStdString();

    h.beginConnect();
    // The readiness poll waits on the fake clock between its tries; once the
    // core answered, the ranking waits only for the core's real answers.
    for (int i = 0; i < 50 && h->connectPhase() != ConnectPhase::verify; ++i) {
        h.clock.advanceStepwise(Millis(200));
        processEventsUntil([&h] { return h->connectPhase() == ConnectPhase::verify; }, std::chrono::milliseconds(300));
    }
    ASSERT_EQ(h->connectPhase(), ConnectPhase::verify) << h.logTexts().join('\n').toStdString();
    ASSERT_TRUE(processEventsUntil([&h] { return h->machine().state() == VpnConnectionState::connected; },
                                   std::chrono::seconds(10)))
        << h.logTexts().join('\n').toStdString();

    EXPECT_TRUE(core.waitForLine(QStringLiteral("clash api request: PUT /proxies/proxy")))
        << core.lines().join('\n').toStdString();
    EXPECT_TRUE(core.waitForLine(QStringLiteral("outbound/selector[proxy]: selected proxy-2")));
    EXPECT_EQ(httpCall(apiPort, "GET", "/proxies/proxy", h.clashApiSecret()).json()["now"], "proxy-2");
    EXPECT_EQ(h->subscriptionTopic().activeProfileIndex(), 1);
    EXPECT_EQ(h.logTexts().filter("node_switch from=a.example.com to=b.example.com why=rank ms=").size(), 1)
        << h.logTexts().join('\n').toStdString();
    const QStringList ranks = h.logTexts().filter("node_rank n=2 ok=2 ");
    ASSERT_EQ(ranks.size(), 1) << h.logTexts().join('\n').toStdString();
    EXPECT_TRUE(ranks[0].contains(" pick=b.example.com switch=1 ")) << ranks[0].toStdString();
    EXPECT_TRUE(ranks[0].endsWith(" why=current_slow")) << ranks[0].toStdString();
}
