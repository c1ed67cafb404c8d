// The watch's own steps that decide something: what a restart owed after a
// connect remembers, when a timer stall line is due, which uplink wait may
// clear the marks, and which health reconnect a verified connect calls off.
#include "support/fake_clock.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/tunnel_watch.h"

#include <gtest/gtest.h>

namespace {

TEST(TunnelWatch, ARestartOwedAfterConnectIsTakenOnceWithItsOwnByHandMark)
{
    ConnectionSession session{ConnectionSessionHooks{}};
    TunnelWatch& watch = session.tunnelWatch();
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
    ConnectionSession session{ConnectionSessionHooks{}};
    TunnelWatch& watch = session.tunnelWatch();
    const QDateTime start(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    const std::optional<TimerStallLine> first = watch.countTimerStall(Millis(3'000), start, 60);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->count, 1);
    EXPECT_FALSE(watch.countTimerStall(Millis(9'000), start.addSecs(10), 60));
    EXPECT_FALSE(watch.countTimerStall(Millis(4'000), start.addSecs(59), 60));
    const std::optional<TimerStallLine> next = watch.countTimerStall(Millis(2'000), start.addSecs(60), 60);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->count, 3);
    EXPECT_EQ(next->longest, Millis(9'000));
    // The count starts again after a line.
    const std::optional<TimerStallLine> later = watch.countTimerStall(Millis(1'000), start.addSecs(200), 60);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->count, 1);
    EXPECT_EQ(later->longest, Millis(1'000));
}

TEST(TunnelWatch, OnlyTheLatestUplinkWaitClearsTheMarks)
{
    ConnectionSession session{ConnectionSessionHooks{}};
    TunnelWatch& watch = session.tunnelWatch();
    const int older = watch.beginUplinkWait(Millis(1'000));
    const int newer = watch.beginUplinkWait(Millis(5'000));
    watch.endUplinkWait(older);
    EXPECT_TRUE(watch.reconnect().uplinkWaitActive);
    EXPECT_EQ(watch.reconnect().uplinkWaitStartedAt, Millis(5'000));
    watch.endUplinkWait(newer);
    EXPECT_FALSE(watch.reconnect().uplinkWaitActive);
    EXPECT_FALSE(watch.reconnect().uplinkWaitStartedAt);
}

TEST(TunnelWatch, AVerifiedConnectCallsOffOnlyANetworkChangesReconnectThatWaits)
{
    struct Case {
        const char* name;
        bool cancellable;
        bool armed;
        bool fired;
        bool calledOff;
    };
    const Case cases[] = {
        {"networkChangeWaiting", true, true, false, true},
        {"healthReconnect", false, true, false, false},
        {"noTimer", true, false, false, false},
        {"alreadyFired", true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        ConnectionSession session{ConnectionSessionHooks{}};
        TunnelWatch& watch = session.tunnelWatch();
        watch.markHealthReconnectPending(c.cancellable);
        if (c.armed)
            watch.armHealthReconnectTimer(clock.timerFactory()(Millis(1'000), [] {}));
        if (c.fired)
            clock.advanceStepwise(Millis(1'000));
        EXPECT_EQ(watch.callOffNetworkReconnect(), c.calledOff);
        EXPECT_EQ(watch.health().healthReconnectPending, !c.calledOff);
        EXPECT_EQ(static_cast<bool>(watch.health().healthReconnectTimer), c.armed && !c.calledOff);
    }
}

}  // namespace
