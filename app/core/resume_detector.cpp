#include "core/resume_detector.h"


namespace {

// A listener that throws must not stop the ticker: the tick runs on a timer.
void notify(const ResumeDetector::Callback& callback, Millis value)
{
    if (!callback)
        return;
    try {
        callback(value);
    } catch (...) {
    }
}

}  // namespace

ResumeDetector::ResumeDetector(Callback onResume, Callback onStall, WallClock wall, UptimeClock stopwatch,
                               SleepClock asleep, TimerFactory timers)
    : onResume_(std::move(onResume)),
      onStall_(std::move(onStall)),
      wall_(std::move(wall)),
      stopwatch_(std::move(stopwatch)),
      asleep_(std::move(asleep)),
      timers_(std::move(timers))
{
}

ResumeDetector::~ResumeDetector() = default;

void ResumeDetector::start()
{
    if (timer_)
        return;
    lastWall_ = wall_();
    lastElapsed_ = stopwatch_();
    lastAsleep_ = readAsleep();
    arm();
}

std::optional<std::chrono::microseconds> ResumeDetector::readAsleep() const
{
    if (!asleep_)
        return std::nullopt;
    try {
        return asleep_();
    } catch (...) {
        return std::nullopt;
    }
}

void ResumeDetector::arm()
{
    timer_ = timers_(kTick, [this]() { tick(); });
}

void ResumeDetector::tick()
{
    const std::optional<QDateTime> previousWall = lastWall_;
    const std::optional<Millis> previousElapsed = lastElapsed_;
    const std::optional<std::chrono::microseconds> previousAsleep = lastAsleep_;
    lastWall_ = wall_();
    lastElapsed_ = stopwatch_();
    lastAsleep_ = readAsleep();
    arm();

    if (!previousWall || !previousElapsed || !previousWall->isValid() || !lastWall_->isValid())
        return;
    if (previousWall->msecsTo(*lastWall_) < kGap.count())
        return;
    const Millis jump = *lastElapsed_ - *previousElapsed;
    if (jump < kGap)
        return;
    if (previousAsleep && lastAsleep_) {
        const auto slept = *lastAsleep_ - *previousAsleep;
        if (slept < kGap)
            notify(onStall_, jump);
        else
            notify(onResume_, std::chrono::duration_cast<Millis>(slept));
        return;
    }
    notify(onResume_, jump);
}
