// The time-boxed diagnostic read on fake timers: in time, late, shared,
// refused while a late read runs, and fresh once it has ended.
#include "core/bounded_diagnostic_read.h"
#include "core/one_shot_signal.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;

inline namespace core_bounded_diagnostic_read_test {

// A read the test finishes by hand.
struct Gate {
    OneShotSignal open;
    QString value;
    bool fail = false;
};

QCoro::Task<QString> gatedRead(std::shared_ptr<Gate> gate)
{
    co_await gate->open.wait();
    if (gate->fail)
        throw std::runtime_error("disk gone");
    QString value = gate->value;
    co_return value;
}

struct BoundedRead : ::testing::Test {
    FakeClock clock;
    int reads = 0;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    BoundedDiagnosticRead<QString> reader{[this]() {
                                              ++reads;
                                              return gatedRead(gate);
                                          },
                                          clock.timerFactory()};

    void newGate() { gate = std::make_shared<Gate>(); }
};

}  // namespace core_bounded_diagnostic_read_test

TEST_F(BoundedRead, AReadInTimeGivesItsValueAndCallersMeanwhileShareIt)
{
    auto first = watchTask(reader.read(750ms));
    auto second = watchTask(reader.read(5ms));
    clock.advance(749ms);
    gate->value = "tail";
    gate->open.fire();
    drainPostedEvents();
    ASSERT_TRUE(first->has_value() && second->has_value());
    EXPECT_EQ(**first, std::optional<QString>("tail"));
    EXPECT_EQ(**second, std::optional<QString>("tail"));
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(BoundedRead, ALateReadGivesNothingAndBlocksUntilItEnds)
{
    auto late = watchTask(reader.read(750ms));
    clock.advance(749ms);
    EXPECT_FALSE(late->has_value());
    clock.advance(1ms);
    drainPostedEvents();
    ASSERT_TRUE(late->has_value());
    EXPECT_EQ(**late, std::nullopt);

    // The old read still runs: the next caller gets nothing at once.
    auto meanwhile = watchTask(reader.read(750ms));
    drainPostedEvents();
    ASSERT_TRUE(meanwhile->has_value());
    EXPECT_EQ(**meanwhile, std::nullopt);
    EXPECT_EQ(reads, 1);

    // Its value arrives late and is dropped; the next call reads afresh.
    gate->value = "stale";
    gate->open.fire();
    drainPostedEvents();
    newGate();
    auto fresh = watchTask(reader.read(750ms));
    gate->value = "fresh";
    gate->open.fire();
    drainPostedEvents();
    ASSERT_TRUE(fresh->has_value());
    EXPECT_EQ(**fresh, std::optional<QString>("fresh"));
    EXPECT_EQ(reads, 2);
}

TEST_F(BoundedRead, FailuresNoBudgetAndDisposeGiveNothing)
{
    gate->fail = true;
    auto failed = watchTask(reader.read(750ms));
    gate->open.fire();
    drainPostedEvents();
    ASSERT_TRUE(failed->has_value());
    EXPECT_EQ(**failed, std::nullopt);

    EXPECT_EQ(runTask(reader.read(0ms)), std::nullopt);
    EXPECT_EQ(reads, 1);

    newGate();
    auto pending = watchTask(reader.read(750ms));
    reader.dispose();
    drainPostedEvents();
    ASSERT_TRUE(pending->has_value());
    EXPECT_EQ(**pending, std::nullopt);
    EXPECT_EQ(runTask(reader.read(750ms)), std::nullopt);
    EXPECT_EQ(reads, 2);
}

TEST(BoundedReadImmediate, AReadThatCompletesAtOnceNeedsNoTimer)
{
    FakeClock clock;
    BoundedDiagnosticRead<int> reader{[]() -> QCoro::Task<int> { co_return 7; }, clock.timerFactory()};
    EXPECT_EQ(runTask(reader.read()), std::optional<int>(7));
    EXPECT_EQ(runTask(reader.read()), std::optional<int>(7));
    EXPECT_EQ(clock.pendingTimers(), 0);
}
