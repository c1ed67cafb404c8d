#include "ui/widgets/motion.h"

#include <QEvent>
#include <QWindow>

namespace {

const MotionHost* motionHostOf(const QWidget* context)
{
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (auto host = dynamic_cast<const MotionHost*>(w))
            return host;
    }
    return nullptr;
}

}  // namespace

bool reduceMotion(const QWidget* context)
{
    const MotionHost* host = motionHostOf(context);
    return host && host->reduceMotion();
}

TimerFactory motionTimers(const QWidget* context)
{
    // Asked when a timer starts, not now: a widget is often made before it
    // is placed in its window.
    return [context = QPointer<const QWidget>(context)](Millis delay, std::function<void()> callback) {
        const MotionHost* host = motionHostOf(context.data());
        const TimerFactory timers = host ? host->motionTimers() : defaultTimerFactory();
        return timers(delay, std::move(callback));
    };
}

std::optional<Millis> motionTime(const QWidget* context)
{
    const MotionHost* host = motionHostOf(context);
    if (!host)
        return std::nullopt;
    return host->motionClock()();
}

AnimationsLive::AnimationsLive(QWidget* watched) : QObject(watched), watched_(watched)
{
    watched->installEventFilter(this);
    live_ = false;
}

bool onScreen(const QWidget* widget)
{
    if (!widget || !widget->isVisible())
        return false;
    // A window not yet known to the system counts as shown, as a missing answer does.
    const QWindow* window = widget->window()->windowHandle();
    return !window || window->visibility() != QWindow::Minimized;
}

void AnimationsLive::reevaluate()
{
    const bool live = onScreen(watched_);
    if (live == live_)
        return;
    live_ = live;
    emit changed(live);
}

bool AnimationsLive::eventFilter(QObject* object, QEvent* event)
{
    if (object == watched_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide ||
                               event->type() == QEvent::WindowStateChange)) {
        // Qt settles the visible flag before it sends the event.
        reevaluate();
    }
    return QObject::eventFilter(object, event);
}
