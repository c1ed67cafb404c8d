#include "tarnwick_macos/plugin_environment.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QThreadPool>
#include <QTimer>

namespace tarnwick_macos {

namespace {

// The timer is released with deleteLater: the owner may drop its delay from
// inside the callback, while the timer is still emitting.
class TimerDelay final : public PendingDelay {
public:
    TimerDelay(std::chrono::milliseconds delay, std::function<void()> callback) : timer_(new QTimer)
    {
        timer_->setSingleShot(true);
        QObject::connect(timer_, &QTimer::timeout, timer_, std::move(callback));
        timer_->start(delay);
    }
    ~TimerDelay() override
    {
        timer_->stop();
        timer_->deleteLater();
    }
    void cancel() override { timer_->stop(); }

private:
    QTimer* timer_;
};

}  // namespace

DelayFunction mainQueueDelay()
{
    return [](std::chrono::milliseconds delay, std::function<void()> callback) -> std::unique_ptr<PendingDelay> {
        return std::make_unique<TimerDelay>(delay, std::move(callback));
    };
}

BackgroundRunner userInitiatedQueue()
{
    return [](std::function<void()> work, std::function<void()> then) {
        QThreadPool::globalInstance()->start([work = std::move(work), then = std::move(then)]() mutable {
            work();
            // The hop back: queued to the application object, which lives on the main thread.
            if (auto* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, std::move(then), Qt::QueuedConnection);
        });
    };
}

void exitApplication()
{
    QCoreApplication::exit(0);
}

void postQuitRequest()
{
    if (auto* app = QCoreApplication::instance())
        QCoreApplication::postEvent(app, new QEvent(QEvent::Quit));
}

}  // namespace tarnwick_macos
