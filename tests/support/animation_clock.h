// Hand-driven time for the animations of the test's thread. While a clock
// lives it is Qt's animation driver, so every QVariantAnimation the product
// runs (each AnimationValue run among them) moves only when the clock moves
// it, and a test can still set a value by hand with
// AnimationValue::setValue(). One clock at a time; make it before the
// widgets whose runs it moves, so it outlives them.
#pragma once

#include "core/timers.h"

#include <QMetaObject>

#include <memory>

class AnimationClock {
public:
    // held: runs move only through advance() and endRuns(). ended: as well,
    // whenever the event loop turns, every run started before the last turn
    // that ends has ended, as a user who waits sees it.
    enum class Runs { held, ended };

    explicit AnimationClock(Runs runs = Runs::held);
    ~AnimationClock();
    AnimationClock(const AnimationClock&) = delete;
    AnimationClock& operator=(const AnimationClock&) = delete;

    void setRuns(Runs runs) { runs_ = runs; }

    // Moves every running animation on by `by`; runs started since the last
    // move (Qt lets them join on the next event-loop turn) join first.
    void advance(Millis by);
    // Every run that ends has ended now, and so has every run its end
    // started; a run that repeats went on by whole loops or more.
    void endRuns();

    struct Driver;

private:
    void endJoinedRuns();

    Runs runs_;
    std::unique_ptr<Driver> driver_;
    QMetaObject::Connection turns_;
    bool ending_ = false;
};
