#include "core/resume_detector.h"

#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <cctype>

using namespace std::chrono_literals;

namespace {

// The detector's three clocks read counters the test moves by hand, so that
// one tick of the fake timers can see any jump.
class Detector : public ::testing::Test {
protected:
    FakeClock timers;
    const QDateTime wallBase = QDateTime(QDate(2026, 9, 1), QTime(12, 0), Qt::UTC);
    Millis wall{0};
    Millis elapsed{0};
    std::optional<std::chrono::microseconds> asleep = 100s;
    std::vector<Millis> resumes;
    std::vector<Millis> stalls;
    ResumeDetector detector{[this](Millis slept) { resumes.push_back(slept); },
                            [this](Millis jump) { stalls.push_back(jump); },
                            [this]() { return wallBase.addMSecs(wall.count()); },
                            [this]() { return elapsed; },
                            [this]() { return asleep; },
                            timers.timerFactory()};

    void tickAfter(Millis wallBy, Millis elapsedBy, std::optional<std::chrono::microseconds> asleepBy)
    {
        wall += wallBy;
        elapsed += elapsedBy;
        if (asleep && asleepBy)
            *asleep += *asleepBy;
        else
            asleep.reset();
        timers.advance(Millis(1'000));   // one tick
    }
};

struct JumpCase {
    const char* what;
    Millis wall;
    Millis elapsed;
    std::optional<std::chrono::microseconds> asleep;   // nothing: no sleep clock
    std::vector<Millis> resumes;
    std::vector<Millis> stalls;
};

class DetectorJumps : public Detector, public ::testing::WithParamInterface<JumpCase> {};

TEST_P(DetectorJumps, TellsSleepFromAStall)
{
    const JumpCase& c = GetParam();
    detector.start();
    tickAfter(1s, 1s, 0us);
    ASSERT_TRUE(resumes.empty() && stalls.empty());
    tickAfter(c.wall, c.elapsed, c.asleep);
    EXPECT_EQ(resumes, c.resumes);
    EXPECT_EQ(stalls, c.stalls);
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, DetectorJumps,
    ::testing::Values(JumpCase{"slept", 12s, 12s, 11s, {11s}, {}},
                      JumpCase{"stalled", 12s, 12s, 500ms, {}, {12s}},
                      JumpCase{"slept exactly the gap", 12s, 12s, 10s, {10s}, {}},
                      JumpCase{"asleep just under the gap", 12s, 12s, 9999ms, {}, {12s}},
                      JumpCase{"clock set by hand", 15s, 1s, 11s, {}, {}},
                      JumpCase{"wall just under the gap", 9999ms, 12s, 11s, {}, {}},
                      JumpCase{"stopwatch just under the gap", 12s, 9999ms, 11s, {}, {}},
                      JumpCase{"no sleep clock", 12s, 12s, std::nullopt, {12s}, {}}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST_F(Detector, StartsOnceAndKeepsTicking)
{
    detector.start();
    detector.start();
    EXPECT_EQ(timers.pendingTimers(), 1);
    for (int i = 0; i < 3; ++i)
        tickAfter(1s, 1s, 0us);
    EXPECT_EQ(timers.pendingTimers(), 1);
    // The jump is measured from the previous tick, not from the start.
    tickAfter(12s, 12s, 11s);
    EXPECT_EQ(resumes, std::vector<Millis>{11s});
}

TEST_F(Detector, TheJumpCountsFromTheReadingsAtStart)
{
    detector.start();
    tickAfter(20s, 20s, 19s);
    EXPECT_EQ(resumes, std::vector<Millis>{19s});
}

TEST_F(Detector, AThrowingListenerDoesNotStopTheTicker)
{
    ResumeDetector throwing([](Millis) { throw std::runtime_error("listener failed"); }, {},
                            [this]() { return wallBase.addMSecs(wall.count()); }, [this]() { return elapsed; },
                            [this]() { return asleep; }, timers.timerFactory());
    throwing.start();
    tickAfter(12s, 12s, 11s);
    EXPECT_EQ(timers.pendingTimers(), 1);
}

}  // namespace
