// Time as the services see it: one-shot timers from a factory, elapsed
// process uptime from a stopwatch, and local wall-clock time from a clock.
// Services take all three in their constructors so tests can drive time.
#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

using Millis = std::chrono::milliseconds;

class OneShotTimer {
public:
    virtual ~OneShotTimer() = default;
    // After cancel the callback never runs. Destroying a timer cancels it.
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

// A function of a duration and a callback that starts a one-shot timer.
using TimerFactory = std::function<std::unique_ptr<OneShotTimer>(Millis, std::function<void()>)>;
// Elapsed process uptime; never jumps with the wall clock.
using UptimeClock = std::function<Millis()>;
// The current wall-clock time (UTC inside; turn to local for display only).
using WallClock = std::function<QDateTime()>;

TimerFactory defaultTimerFactory();   // QTimer underneath
UptimeClock defaultUptimeClock();     // one process-wide QElapsedTimer, started at first use
WallClock defaultWallClock();         // QDateTime::currentDateTimeUtc

// Milliseconds since the epoch, the stamp persisted documents carry.
qint64 epochMs(const QDateTime& t);
