// One connection end to end: the controller connects through the real helper
// and the core double and verifies the tunnel on the first node; the core is
// then killed while that node has started failing, and the controller heals
// itself onto the second node; a disconnect leaves nothing running.
#include "live_controller.h"

#include "platform/app_paths.h"
#include "core/connection_state.h"

#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <cerrno>

using namespace std::chrono_literals;

namespace {

// Whether a process with this id is still in the process table (the helper
// reaps the cores it ran).
bool processAlive(int pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// The control-API requests of the core's runs that asked for `target`, as
// the core double logs them into the core log the app keeps.
int coreRequests(const QString& target)
{
    const std::optional<QString> logs = AppPaths::logs();
    if (!logs)
        return -1;
    QFile file(*logs + QStringLiteral("/core.log"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return int(QString::fromUtf8(file.readAll()).count(QStringLiteral("clash api request: ") + target));
}

int runningPid(const nlohmann::json& status)
{
    if (!status.is_object() || status.value("running", false) != true || !status.contains("pid"))
        return -1;
    return status["pid"].get<int>();
}

class ConnectionEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LiveController::prepareProcess(); }

    std::string diagnostics() const
    {
        return (live.logTexts().join(QLatin1Char('\n')) + QStringLiteral("\n--- helper ---\n") + live.helperLog())
            .toStdString();
    }

    LiveController live;
};

TEST_F(ConnectionEndToEnd, ConnectsHealsOntoTheSecondNodeAfterACoreKillAndDisconnectsCleanly)
{
    ASSERT_TRUE(live.start()) << live.failure.toStdString();

    // Connect: verified on the first node.
    live.connect();
    ASSERT_TRUE(LiveController::waitUntil([this] { return live.connectedOn(LiveController::kFirstNode); }, 40s))
        << diagnostics();
    const int firstPid = runningPid(live.helperStatus());
    ASSERT_GT(firstPid, 0) << diagnostics();

    // The first node starts failing, and the core dies without a word.
    live.behave({{"outbounds", {{"proxy-1", {{"fail", true}}}}}});
    ASSERT_EQ(::kill(firstPid, SIGKILL), 0);

    // The watchdog restarts the core; the first node fails its check and the
    // connection is verified again on the second.
    ASSERT_TRUE(LiveController::waitUntil(
        [this] {
            return live.connectedOn(LiveController::kSecondNode) &&
                   !live.events(TelemetryEventType::selfHeal).isEmpty();
        },
        40s))
        << diagnostics();
    const QList<TelemetryEvent> heals = live.events(TelemetryEventType::selfHeal);
    ASSERT_EQ(heals.size(), 1);
    const Json data = heals[0].data.value_or(Json());
    EXPECT_EQ(data.value("outcome", ""), "switched_node") << data.dump();
    EXPECT_EQ(data.value("stage", ""), "core_exit") << data.dump();
    EXPECT_EQ(data.value("node", ""), LiveController::kFirstNode.toStdString()) << data.dump();
    const int secondPid = runningPid(live.helperStatus());
    EXPECT_GT(secondPid, 0);
    EXPECT_NE(secondPid, firstPid);

    // Disconnect: nothing left running, and the stop went through in time.
    ASSERT_TRUE(live.disconnect()) << diagnostics();
    EXPECT_EQ(live.controller().connectionState(), VpnConnectionState::disconnected);
    const nlohmann::json status = live.helperStatus();
    EXPECT_EQ(status.value("running", true), false) << status.dump();
    EXPECT_TRUE(LiveController::waitUntil([secondPid] { return !processAlive(secondPid); }, 5s));
    EXPECT_TRUE(live.logTexts().filter(QStringLiteral("cleanup_timeout")).isEmpty()) << diagnostics();
}

// Connected and left alone, as the app runs it: the real control-API client
// over the core, which sends a traffic line every 20 ms. An idle tunnel
// asks the core for nothing but its stream (its totals cannot move), and its
// unchanging figures reach no listener, let alone every screen.
TEST_F(ConnectionEndToEnd, AnIdleTunnelAsksForNoTotalsAndNotifiesNobody)
{
    ASSERT_TRUE(live.start()) << live.failure.toStdString();
    live.behave({{"trafficIntervalMs", 20}, {"logRequests", true}});
    live.connect();
    ASSERT_TRUE(LiveController::waitUntil([this] { return live.connectedOn(LiveController::kFirstNode); }, 40s))
        << diagnostics();
    // The verification's own probes leave the tunnel busy for a moment.
    ASSERT_TRUE(LiveController::waitUntil([] { return coreRequests(QStringLiteral("GET /connections")) > 0; }, 10s));
    LiveController::waitUntil([] { return false; }, 1s);

    int trafficChanges = 0;
    QObject::connect(&live.controller(), &AppController::trafficChanged, &live.controller(),
                     [&] { ++trafficChanges; });
    const int before = coreRequests(QStringLiteral("GET /connections"));
    const int streamed = coreRequests(QStringLiteral("GET /traffic"));
    // About a hundred traffic lines.
    LiveController::waitUntil([] { return false; }, 2s);
    EXPECT_EQ(coreRequests(QStringLiteral("GET /traffic")), streamed) << "the one stream stays open";
    // A health probe that falls into the window moves the figures for a line or two.
    EXPECT_LE(coreRequests(QStringLiteral("GET /connections")) - before, 4) << diagnostics();
    EXPECT_LE(trafficChanges, 8);
    EXPECT_EQ(live.controller().connectionState(), VpnConnectionState::connected);
    ASSERT_TRUE(live.disconnect()) << diagnostics();
}

}  // namespace
