// The adapter lifetime owner's generation bookkeeping, release and sweeps, on
// fake time.
#include "core/wintun_lifetime_owner.h"

#include "core/one_shot_signal.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using O = WintunLifetimeOutcome;

namespace {

// A back end whose release and sweep wait until the test lets them end.
class HeldBackend : public WintunLifetimeNativeBackend {
public:
    QCoro::Task<WintunReleaseAnswer> releaseHeldAdapter() override
    {
        // A release left behind by its owner may end after the back end is
        // gone: touch nothing of it past the wait.
        const auto gate = releaseGate;
        const WintunReleaseAnswer answer = releaseAnswer;
        co_await gate->wait();
        co_return answer;
    }
    QCoro::Task<WintunSweepOutcome> sweepOnce(WintunSweepReason) override
    {
        ++sweeps;
        const auto gate = sweepGate;
        co_await gate->wait();
        co_return WintunSweepOutcome::queued;
    }

    std::shared_ptr<OneShotSignal> releaseGate = std::make_shared<OneShotSignal>();
    std::shared_ptr<OneShotSignal> sweepGate = std::make_shared<OneShotSignal>();
    WintunReleaseAnswer releaseAnswer;
    int sweeps = 0;
};

class LifetimeOwnerTest : public ::testing::Test {
protected:
    void SetUp() override { owner = make(); }

    std::shared_ptr<WintunLifetimeOwner> make(std::shared_ptr<WintunLifetimeNativeBackend> backend = nullptr)
    {
        WintunTraceHook hook = [this](const QString& event, const Json& fields) {
            traces.append(event + QLatin1Char(' ') + QString::fromStdString(fields.dump()));
        };
        if (!backend)
            return runTask(createWintunLifetimeOwner(std::move(hook), clock.uptime(), clock.timerFactory()));
        return std::make_shared<WintunLifetimeOwner>(std::move(backend), std::move(hook), clock.uptime(),
                                                     clock.timerFactory());
    }
    O prepare(int generation) { return runTask(owner->prepareForCore(generation)).outcome; }
    O stop(int generation, std::optional<WintunSweepReason> sweep = std::nullopt)
    {
        return runTask(owner->afterCoreStop(generation, sweep)).outcome;
    }
    O release() { return runTask(owner->release()).outcome; }
    WintunSweepOutcome sweep(WintunSweepReason reason) { return runTask(owner->requestSweep(reason)); }

    FakeClock clock;
    QStringList traces;
    std::shared_ptr<WintunLifetimeOwner> owner;
};

TEST_F(LifetimeOwnerTest, PreparingAndStartingFollowTheNewestGeneration)
{
    EXPECT_EQ(prepare(0), O::lifecycleViolation);
    EXPECT_EQ(prepare(-1), O::lifecycleViolation);
    EXPECT_EQ(owner->highestGeneration(), 0);

    EXPECT_EQ(prepare(3), O::ready);
    EXPECT_EQ(owner->preparedGeneration(), 3);
    EXPECT_TRUE(owner->markCoreStarted(3));
    EXPECT_FALSE(owner->markCoreStarted(3));   // already running
    EXPECT_EQ(owner->runningGeneration(), 3);
    EXPECT_EQ(owner->preparedGeneration(), std::nullopt);

    EXPECT_EQ(prepare(2), O::superseded);
    EXPECT_EQ(prepare(4), O::coreMayBeRunning);   // 3 was never stopped
    EXPECT_EQ(owner->highestGeneration(), 4);
    EXPECT_FALSE(owner->markCoreStarted(4));       // 4 is not the prepared one

    EXPECT_EQ(traces, QStringList({
                          R"(lifetime_prepare {"outcome":"lifecycleViolation","generation":0,"slot":1,"duration_ms":0})",
                          R"(lifetime_prepare {"outcome":"lifecycleViolation","generation":-1,"slot":1,"duration_ms":0})",
                          R"(lifetime_prepare {"outcome":"ready","generation":3,"slot":1,"duration_ms":0})",
                          R"(core_started {"generation":3,"slot":1})",
                          R"(lifetime_prepare {"outcome":"superseded","generation":2,"slot":1,"duration_ms":0})",
                          R"(lifetime_prepare {"outcome":"coreMayBeRunning","generation":4,"slot":1,"duration_ms":0})",
                      }));
}

TEST_F(LifetimeOwnerTest, AStopEndsItsGenerationSoTheNextCanStart)
{
    EXPECT_EQ(prepare(1), O::ready);
    EXPECT_TRUE(owner->markCoreStarted(1));
    EXPECT_EQ(stop(1), O::stopped);
    EXPECT_EQ(owner->runningGeneration(), std::nullopt);
    EXPECT_EQ(stop(1), O::lifecycleViolation);   // nothing of 1 is left, and 1 is the newest

    EXPECT_EQ(prepare(2), O::ready);
    EXPECT_EQ(stop(2), O::stopped);              // prepared, never started
    EXPECT_EQ(owner->preparedGeneration(), std::nullopt);
    EXPECT_EQ(stop(1), O::superseded);
    EXPECT_EQ(stop(7), O::lifecycleViolation);
    EXPECT_EQ(prepare(3), O::ready);
    EXPECT_TRUE(owner->markCoreStarted(3));
    EXPECT_TRUE(traces.contains(R"(lifetime_afterCoreStop {"outcome":"stopped","generation":2,"slot":1,"duration_ms":0})"));
}

TEST_F(LifetimeOwnerTest, ReleaseWaitsForNoGenerationAndEndsTheLifecycle)
{
    EXPECT_EQ(prepare(1), O::ready);
    EXPECT_TRUE(owner->markCoreStarted(1));
    EXPECT_EQ(release(), O::coreMayBeRunning);
    EXPECT_EQ(stop(1), O::stopped);
    EXPECT_EQ(release(), O::released);
    EXPECT_EQ(traces.last(), R"(lifetime_release {"outcome":"released","generation":1,"slot":1,"duration_ms":0})");

    EXPECT_EQ(release(), O::alreadyReleased);
    EXPECT_EQ(prepare(2), O::alreadyReleased);
    EXPECT_FALSE(owner->markCoreStarted(2));
    EXPECT_EQ(stop(1), O::alreadyReleased);
    EXPECT_EQ(sweep(WintunSweepReason::ghostTarget), WintunSweepOutcome::notApplicable);
    EXPECT_FALSE(traces.last().startsWith("tun_sweep"));
}

TEST_F(LifetimeOwnerTest, AReleaseIsOneAtATimeAndLimitedToThreeSeconds)
{
    auto backend = std::make_shared<HeldBackend>();
    owner = make(backend);
    QCoro::Task<WintunLifetimeReport> first = owner->release();
    QCoro::Task<WintunLifetimeReport> second = owner->release();
    clock.advance(3s - 1ms);
    EXPECT_FALSE(first.isReady());
    clock.advance(1ms);
    EXPECT_EQ(runTask(std::move(first)).outcome, O::released);
    EXPECT_EQ(runTask(std::move(second)).outcome, O::released);
    EXPECT_EQ(traces.filter("lifetime_release").size(), 1);
    EXPECT_TRUE(traces.contains(R"(release_timeout {"cap":"owner"})"));
    backend->releaseGate->fire();

    // The back end's own time-out is its error, traced with its cap.
    auto worker = std::make_shared<HeldBackend>();
    worker->releaseAnswer = WintunReleaseAnswer{WintunLifetimeOwner::kWorkerTimeoutError};
    worker->releaseGate->fire();
    owner = make(worker);
    EXPECT_EQ(release(), O::released);
    EXPECT_TRUE(traces.contains(R"(release_timeout {"cap":"worker"})"));
    EXPECT_EQ(traces.last(), R"(lifetime_release {"outcome":"released","generation":0,"duration_ms":0,"error":90007})");
}

TEST_F(LifetimeOwnerTest, SweepsAreThrottledForAMinuteExceptForAGhostTarget)
{
    EXPECT_EQ(owner->msSinceLastSweep(), std::nullopt);
    EXPECT_EQ(sweep(WintunSweepReason::adapterDeath), WintunSweepOutcome::notApplicable);
    clock.advance(59'999ms);
    EXPECT_EQ(sweep(WintunSweepReason::killedWhileCreating), WintunSweepOutcome::throttled);
    EXPECT_EQ(sweep(WintunSweepReason::ghostTarget), WintunSweepOutcome::notApplicable);
    clock.advance(59'999ms);
    EXPECT_EQ(sweep(WintunSweepReason::adapterDeath), WintunSweepOutcome::throttled);
    clock.advance(1ms);
    EXPECT_EQ(sweep(WintunSweepReason::adapterDeath), WintunSweepOutcome::notApplicable);
    // Nothing was ever queued here, and no sweep runs.
    EXPECT_EQ(owner->msSinceLastSweep(), std::nullopt);
    EXPECT_EQ(runTask(owner->msSinceSweepSettled()), std::nullopt);

    EXPECT_EQ(traces, QStringList({
                          R"(tun_sweep {"reason":"adapterDeath","outcome":"not_applicable","ms":0})",
                          R"(tun_sweep {"reason":"killedWhileCreating","outcome":"throttled","since_sweep_ms":59999,"ms":0})",
                          R"(tun_sweep {"reason":"ghostTarget","outcome":"not_applicable","ms":0})",
                          R"(tun_sweep {"reason":"adapterDeath","outcome":"throttled","since_sweep_ms":59999,"ms":0})",
                          R"(tun_sweep {"reason":"adapterDeath","outcome":"not_applicable","ms":0})",
                      }));
}

TEST_F(LifetimeOwnerTest, AStopWithAReasonAsksForASweep)
{
    prepare(1);
    stop(1, WintunSweepReason::adapterDeath);
    EXPECT_EQ(traces.last(), R"(tun_sweep {"reason":"adapterDeath","outcome":"not_applicable","ms":0})");
    // A stop that ends nothing asks for none.
    stop(1, WintunSweepReason::ghostTarget);
    EXPECT_EQ(traces.filter("tun_sweep").size(), 1);
}

TEST_F(LifetimeOwnerTest, ARunningSweepIsSharedAndWaitedForUpToThreeSeconds)
{
    auto backend = std::make_shared<HeldBackend>();
    owner = make(backend);
    QCoro::Task<WintunSweepOutcome> first = owner->requestSweep(WintunSweepReason::ghostTarget);
    QCoro::Task<WintunSweepOutcome> second = owner->requestSweep(WintunSweepReason::ghostTarget);
    EXPECT_EQ(backend->sweeps, 1);
    clock.advance(1s);
    EXPECT_EQ(owner->msSinceLastSweep(), 1000);

    QCoro::Task<std::optional<qint64>> settled = owner->msSinceSweepSettled();
    clock.advance(2s);   // 3 s after the sweep's start, still running
    EXPECT_EQ(runTask(std::move(settled)), 0);

    backend->sweepGate->fire();
    EXPECT_EQ(runTask(std::move(first)), WintunSweepOutcome::queued);
    EXPECT_EQ(runTask(std::move(second)), WintunSweepOutcome::queued);
    clock.advance(500ms);
    // Settled: the time since the queued sweep.
    EXPECT_EQ(runTask(owner->msSinceSweepSettled()), 3500);
}

TEST_F(LifetimeOwnerTest, AThrowingTraceHookChangesNothing)
{
    owner = runTask(createWintunLifetimeOwner([](const QString&, const Json&) { throw std::runtime_error("hook"); }));
    EXPECT_EQ(prepare(1), O::ready);
    EXPECT_TRUE(owner->markCoreStarted(1));
    owner->abandonLifecycle(1);
    EXPECT_EQ(prepare(2), O::alreadyReleased);
}

TEST_F(LifetimeOwnerTest, AbandoningForgetsTheGeneration)
{
    prepare(1);
    owner->abandonLifecycle(1);
    EXPECT_EQ(owner->preparedGeneration(), std::nullopt);
    EXPECT_EQ(traces.last(), R"(lifecycle_abandoned {"generation":1})");
    EXPECT_EQ(runTask(readAdapterDeathMachineSignals()), AdapterDeathMachineSignals{});
}

}  // namespace
