// Tells a wake from sleep apart from a mere stall of the process. A 1 s
// ticker compares the wall clock, the process stopwatch and the time the
// machine has spent asleep: when both clocks jumped 10 s or more between two
// ticks, the machine either slept (the asleep time grew as much) or only
// froze the process, as the system's app throttling does.
#pragma once

#include "core/timers.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Time spent asleep since boot, or nothing when the system cannot tell.
using SleepClock = std::function<std::optional<std::chrono::microseconds>()>;

class ResumeDetector {
public:
    using Callback = std::function<void(Millis)>;

    // `onResume` gets the time asleep (the jump when no sleep clock can be
    // read); `onStall` the jump of a stall without sleep. The program hands
    // in the system's clock of time asleep; empty reads as none.
    ResumeDetector(Callback onResume, Callback onStall, WallClock wall = defaultWallClock(),
                   UptimeClock stopwatch = defaultUptimeClock(), SleepClock asleep = {},
                   TimerFactory timers = defaultTimerFactory());
    ~ResumeDetector();

    // Notes the clocks and arms the ticker; a second call does nothing.
    void start();

private:
    static constexpr Millis kTick{1000};
    static constexpr Millis kGap{10'000};
    void tick();
    void arm();
    std::optional<std::chrono::microseconds> readAsleep() const;

    Callback onResume_;
    Callback onStall_;
    WallClock wall_;
    UptimeClock stopwatch_;
    SleepClock asleep_;
    TimerFactory timers_;
    std::unique_ptr<OneShotTimer> timer_;
    std::optional<QDateTime> lastWall_;
    std::optional<Millis> lastElapsed_;
    std::optional<std::chrono::microseconds> lastAsleep_;
};
