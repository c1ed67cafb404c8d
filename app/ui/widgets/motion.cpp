#include "ui/widgets/motion.h"

#include <QEvent>
#include <QWindow>

namespace {

std::function<bool()>& reduceMotionSlot()
{
    static std::function<bool()> port;
    return port;
}

TimerFactory& timersSlot()
{
    static TimerFactory timers;
    return timers;
}

}  // namespace

bool reduceMotion()
{
    return reduceMotionSlot() ? reduceMotionSlot()() : false;
}

void setReduceMotionPort(std::function<bool()> port)
{
    reduceMotionSlot() = std::move(port);
}

TimerFactory motionTimers()
{
    return timersSlot() ? timersSlot() : defaultTimerFactory();
}

void setMotionTimers(TimerFactory timers)
{
    timersSlot() = std::move(timers);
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
