// The running core's record: what a restore of the settings document may
// change of a run already under way, and which adapter-creation window a
// waiting start still hears about.
#include "ui/state/app_controller/core_run.h"

#include <gtest/gtest.h>

namespace {

const QDateTime kStartedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

Json storedTunMemory(const char* interfaceName)
{
    return Json{{"tunInterface", interfaceName}, {"tunSlots", {{"slot", 2}, {"uptimeS", 40}, {"death", true}}}};
}

}  // namespace

TEST(CoreRun, ARestoreAfterASpawnKeepsTheRunsSlotMemoryAndTakesOnlyASelectableInterface)
{
    CoreRun fresh;
    fresh.restoreSettings(SettingsReader(storedTunMemory("tarnwick-tun 3"), {}, {}));
    EXPECT_EQ(fresh.start().tunInterface, QStringLiteral("tarnwick-tun 3"));
    ASSERT_TRUE(fresh.start().tunSlots);
    EXPECT_EQ(fresh.start().tunSlots->slot, 2);
    EXPECT_TRUE(fresh.start().tunSlots->death);

    // A core spawned before the restore ended: its own slot memory is the newer one.
    CoreRun running;
    running.spawnRun({}, 9000, kStartedAt);
    running.restoreSettings(SettingsReader(storedTunMemory("utun7"), {}, {}));
    EXPECT_FALSE(running.start().tunInterface.has_value());
    ASSERT_TRUE(running.start().tunSlots);
    EXPECT_EQ(*running.start().tunSlots, TunSlotMemory{});

    Json written = Json::object();
    running.setTunMtuSafe(true);
    running.writeSettings(written);
    EXPECT_EQ(written.dump(), R"({"tunSlots":{"slot":1,"death":false},"tunMtuSafe":true})");
}

TEST(CoreRun, ASupersededCreationWindowNoLongerAnswersItsWaiter)
{
    CoreRun run;
    const CoreRunId first = run.spawnRun({}, 9000, kStartedAt);
    run.openCreationWindow(first);
    const std::shared_ptr<OneShotSignal> firstClosed = run.openWindowClosed();
    ASSERT_TRUE(firstClosed);
    EXPECT_FALSE(run.closedReason(firstClosed).has_value());

    // Another run's close leaves the window open.
    const CoreRunId second = run.spawnRun({}, 9000, kStartedAt);
    run.closeCreationWindow(second, QStringLiteral("ready"));
    EXPECT_TRUE(run.creationWindowOpen(first));
    EXPECT_FALSE(run.creationWindowOpen(second));

    // The next run's window closes the first one, but its waiter hears of it as over, not as a reason.
    run.openCreationWindow(second);
    EXPECT_TRUE(firstClosed->isDone());
    EXPECT_FALSE(run.closedReason(firstClosed).has_value());
    EXPECT_TRUE(run.creationWindowOpen(second));

    const std::shared_ptr<OneShotSignal> secondClosed = run.openWindowClosed();
    run.closeCreationWindow(second, QStringLiteral("ready"));
    EXPECT_EQ(run.closedReason(secondClosed), QStringLiteral("ready"));
    EXPECT_FALSE(run.creationWindowOpen());
    EXPECT_FALSE(run.openWindowClosed());
}
