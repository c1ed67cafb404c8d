// Hand-driven time for tests: one-shot timers, the uptime stopwatch and the
// wall clock all move only when the test calls advance(). Timers fire in due
// order (creation order breaks ties); a cancelled timer never fires; a timer
// started by a firing callback fires in the same advance if it falls due.
#pragma once

#include "core/timers.h"

#include <QDateTime>
#include <QTimeZone>

#include <cstdint>
#include <map>
#include <memory>

class FakeClock {
public:
    explicit FakeClock(QDateTime wallStart = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
    ~FakeClock();

    TimerFactory timerFactory();
    UptimeClock uptime();
    WallClock wall();

    // Moves time forward, firing every timer that falls due on the way.
    void advance(Millis by);
    // The same, timer by timer, running queued events (coroutine resumptions,
    // queued signals) before and after each firing, so code woken by one
    // timer can start the next before time moves past it.
    void advanceStepwise(Millis by);
    // Moves only the wall clock (the user changed the clock); uptime and timers stay.
    void setWall(QDateTime t);

    Millis now() const;
    int pendingTimers() const;
    // Time until the next timer fires, or nothing when none is pending.
    std::optional<Millis> nextDue() const;

    struct Shared;   // shared with the timers it made

private:
    std::shared_ptr<Shared> shared_;
};
