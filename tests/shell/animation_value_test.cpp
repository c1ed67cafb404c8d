// The value the views draw from, on the road the product runs it: a Qt
// animation on the thread's animation driver, here the test's own clock.
#include "support/animation_clock.h"
#include "ui/widgets/animation_value.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

struct Seen {
    QList<double> values;
    int finished = 0;

    explicit Seen(AnimationValue& run)
    {
        QObject::connect(&run, &AnimationValue::valueChanged, [this](double v) { values << v; });
        QObject::connect(&run, &AnimationValue::finished, [this] { ++finished; });
    }
};

}  // namespace

// A single run follows its curve over its duration and ends once, at 1.
TEST(AnimationValue, ASingleRunFollowsItsCurveAndEndsOnceAtItsDuration)
{
    AnimationClock clock;
    const struct {
        QEasingCurve::Type curve;
        double atQuarter;
        double atHalf;
    } cases[] = {{QEasingCurve::Linear, 0.25, 0.5}, {QEasingCurve::OutCubic, 1 - 0.75 * 0.75 * 0.75, 0.875}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.curve);
        AnimationValue run(200ms, c.curve);
        Seen seen(run);
        run.start();
        EXPECT_TRUE(run.isRunning());
        EXPECT_EQ(run.value(), 0);
        clock.advance(50ms);
        EXPECT_NEAR(run.value(), c.atQuarter, 1e-9);
        clock.advance(50ms);
        EXPECT_NEAR(run.value(), c.atHalf, 1e-9);
        EXPECT_EQ(seen.finished, 0);
        clock.advance(100ms);
        EXPECT_EQ(run.value(), 1);
        EXPECT_FALSE(run.isRunning());
        EXPECT_EQ(seen.finished, 1);
        clock.advance(1'000ms);
        EXPECT_EQ(seen.finished, 1);
        EXPECT_EQ(seen.values.back(), 1);
    }
}

// A repeating run goes to 1 over its duration and back to 0 over the same,
// round and round, and never finishes.
TEST(AnimationValue, ARepeatingRunGoesForthAndBackWithoutEnd)
{
    AnimationClock clock;
    AnimationValue run(100ms, QEasingCurve::Linear, true);
    Seen seen(run);
    run.start();
    const double expected[] = {0.5, 1, 0.5, 0, 0.5, 1, 0.5, 0};
    for (double value : expected) {
        clock.advance(50ms);
        EXPECT_NEAR(run.value(), value, 1e-9);
    }
    EXPECT_TRUE(run.isRunning());
    EXPECT_EQ(seen.finished, 0);
}

// Stopped, the value stays where it was; started again, it runs from 0 over
// the whole duration; set by hand to 1, the run ends there.
TEST(AnimationValue, StopHoldsTheValueAndStartRunsAgainFromZero)
{
    AnimationClock clock;
    AnimationValue run(200ms);
    Seen seen(run);
    run.start();
    clock.advance(100ms);
    run.stop();
    EXPECT_FALSE(run.isRunning());
    clock.advance(500ms);
    EXPECT_NEAR(run.value(), 0.5, 1e-9);
    EXPECT_EQ(seen.finished, 0);

    run.start();
    EXPECT_EQ(run.value(), 0);
    clock.advance(100ms);
    EXPECT_NEAR(run.value(), 0.5, 1e-9);
    run.setValue(1);
    EXPECT_FALSE(run.isRunning());
    EXPECT_EQ(seen.finished, 1);
}

// With runs let end, a run that was started has ended by the next turn of
// the event loop but one, as the windows the tests show it in rely on.
TEST(AnimationValue, UnderEndedRunsARunHasEndedAfterTwoTurns)
{
    AnimationClock clock(AnimationClock::Runs::ended);
    AnimationValue run(200ms);
    Seen seen(run);
    run.start();
    for (int turn = 0; turn < 2; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(run.value(), 1);
    EXPECT_EQ(seen.finished, 1);
}
