#include "core/timers.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

namespace {

class QtOneShotTimer final : public OneShotTimer {
public:
    QtOneShotTimer(Millis delay, std::function<void()> callback) : timer_(new QTimer)
    {
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_, &QTimer::timeout, timer_, [cb = std::move(callback)]() { cb(); });
        timer_->start(std::max<Millis>(delay, Millis(0)));
    }
    ~QtOneShotTimer() override
    {
        // The callback may be running right now (a timer destroyed from its own
        // callback): let the loop delete the QTimer.
        if (timer_) {
            timer_->stop();
            timer_->deleteLater();
        }
    }
    void cancel() override
    {
        if (timer_)
            timer_->stop();
    }
    bool isActive() const override { return timer_ && timer_->isActive(); }

private:
    QPointer<QTimer> timer_;
};

}  // namespace

TimerFactory defaultTimerFactory()
{
    return [](Millis delay, std::function<void()> callback) -> std::unique_ptr<OneShotTimer> {
        return std::make_unique<QtOneShotTimer>(delay, std::move(callback));
    };
}

UptimeClock defaultUptimeClock()
{
    return []() {
        static QElapsedTimer timer = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return Millis(timer.elapsed());
    };
}

WallClock defaultWallClock()
{
    return []() { return QDateTime::currentDateTimeUtc(); };
}

qint64 epochMs(const QDateTime& t)
{
    return t.toMSecsSinceEpoch();
}
