// The watch's own steps that decide something: what a restart owed after a
// connect remembers, when a timer stall line is due, which uplink wait may
// clear the marks, and which health reconnect a verified connect calls off.
#include "support/controller_harness.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/tunnel_watch.h"

#include <gtest/gtest.h>

namespace {

const QString kWatchedLink = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@a.example.com:443?security=tls#A");

TEST(TunnelWatch, ARestartOwedAfterConnectIsTakenOnceWithItsOwnByHandMark)
{
    ControllerHarness h;
    TunnelWatch& watch = h.controller().connectionSession().tunnelWatch();
    EXPECT_FALSE(watch.takeRestartAfterConnect());
    watch.restartAfterConnect(true);
    EXPECT_EQ(watch.takeRestartAfterConnect(), true);
    EXPECT_FALSE(watch.takeRestartAfterConnect());
    // The by-hand mark of a restart already taken does not carry over.
    watch.restartAfterConnect(false);
    EXPECT_EQ(watch.takeRestartAfterConnect(), false);
    // A dropped one is not owed any more.
    watch.restartAfterConnect(true);
    watch.dropRestartAfterConnect();
    EXPECT_FALSE(watch.takeRestartAfterConnect());
}

TEST(TunnelWatch, StallsWithinTheLineSpacingAreSummedIntoTheNextLine)
{
    ControllerHarness h;
    const auto stallLines = [&h] { return h.logTexts().filter(QStringLiteral("timer stall")); };
    h.onTimerStall(Millis(3'000));
    EXPECT_EQ(stallLines(), QStringList{"timer stall (app nap, not sleep): count=1 max_s=3"});
    h.advance(Millis(10'000));
    h.onTimerStall(Millis(9'000));
    h.advance(Millis(3'589'000));   // 3 599 s after the first line
    h.onTimerStall(Millis(4'000));
    EXPECT_EQ(stallLines().size(), 1);
    h.advance(Millis(1'000));       // the hour is up
    h.onTimerStall(Millis(2'000));
    EXPECT_EQ(stallLines().value(1), "timer stall (app nap, not sleep): count=3 max_s=9");
    // The count and the longest start again after a line.
    h.advance(Millis(3'600'000));
    h.onTimerStall(Millis(1'000));
    EXPECT_EQ(stallLines().value(2), "timer stall (app nap, not sleep): count=1 max_s=1");
}

// The uplink wait as the core start runs it, for connect generation `generation`.
QCoro::Task<> waitForUplink(ControllerHarness& h, int generation, std::shared_ptr<std::optional<bool>> out)
{
    QCoro::Task<bool> waiting = h->machine().outsideConnectBudget(
        std::function([&h, generation] { return h.awaitUplinkBeforeReconnect(generation); }));
    *out = co_await std::move(waiting);
}

TEST(TunnelWatch, OnlyTheLatestUplinkWaitClearsTheMarks)
{
    ControllerHarness h;
    h.subscribe({kWatchedLink});
    h.clash->alive = false;
    h.beginConnect();
    h.uplink = false;
    const int first = h.session().connectGeneration();
    auto older = std::make_shared<std::optional<bool>>();
    startDetached(waitForUplink(h, first, older), {}, QStringLiteral("older uplink wait"));
    h.clock.advanceStepwise(Millis(500));
    // A newer connect generation waits on its own; the older wait gives up at its next look.
    h.setConnectGeneration(first + 1);
    auto newer = std::make_shared<std::optional<bool>>();
    startDetached(waitForUplink(h, first + 1, newer), {}, QStringLiteral("newer uplink wait"));
    h.clock.advanceStepwise(Millis(1'000));
    ASSERT_EQ(*older, std::optional<bool>(false)) << h.logTexts().join('\n').toStdString();
    EXPECT_FALSE(newer->has_value());
    EXPECT_TRUE(h.tunnelWatch().reconnect().uplinkWaitActive);
    EXPECT_TRUE(h.tunnelWatch().reconnect().uplinkWaitStartedAt);
    // The newer wait ends once the link holds: its marks go with it.
    h.uplink = true;
    h.clock.advanceStepwise(Millis(3'000));
    ASSERT_EQ(*newer, std::optional<bool>(true)) << h.logTexts().join('\n').toStdString();
    EXPECT_FALSE(h.tunnelWatch().reconnect().uplinkWaitActive);
    EXPECT_FALSE(h.tunnelWatch().reconnect().uplinkWaitStartedAt);
}

TEST(TunnelWatch, AVerifiedConnectCallsOffOnlyANetworkChangesReconnectThatWaits)
{
    struct Case {
        const char* name;
        bool networkChange;
        bool fired;
        bool calledOff;
    };
    const Case cases[] = {
        {"networkChangeWaiting", true, false, true},
        {"healthReconnect", false, false, false},
        {"alreadyFired", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        h.subscribe({kWatchedLink});
        h.markConnected();
        // No core answers here: the probes would schedule reconnects of their own.
        h.tunnelWatch().stopHealthChecks();
        h.scheduleHealthReconnect(QStringLiteral("network change"), false, c.networkChange);
        ASSERT_TRUE(h.tunnelWatch().health().healthReconnectPending);
        if (c.fired)
            h.clock.advanceStepwise(Millis(2'000));
        EXPECT_EQ(h.tunnelWatch().callOffNetworkReconnect(), c.calledOff);
        if (c.fired)
            continue;
        EXPECT_EQ(h.tunnelWatch().health().healthReconnectPending, !c.calledOff);
        EXPECT_EQ(static_cast<bool>(h.tunnelWatch().health().healthReconnectTimer), !c.calledOff);
    }
}

}  // namespace
