#include "ui/widgets/delayed_tooltip.h"

#include <QEvent>
#include <QToolTip>

DelayedTooltip::DelayedTooltip(QWidget* target, Millis delay, TimerFactory timers)
    : QObject(target), target_(target), delay_(delay), timers_(std::move(timers))
{
    target->installEventFilter(this);
}

DelayedTooltip::~DelayedTooltip()
{
    if (showing_)
        QToolTip::hideText();
}

DelayedTooltip* DelayedTooltip::of(const QWidget* widget)
{
    return widget ? widget->findChild<DelayedTooltip*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

bool DelayedTooltip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != target_)
        return false;
    switch (event->type()) {
    case QEvent::ToolTip:
        return true;
    case QEvent::Enter: {
        QPointer<DelayedTooltip> self(this);
        timer_ = timers_(delay_, [self] {
            if (self)
                self->show();
        });
        break;
    }
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::Hide:
        hide();
        break;
    default:
        break;
    }
    return false;
}

void DelayedTooltip::show()
{
    timer_.reset();
    if (!target_ || target_->toolTip().isEmpty())
        return;
    showing_ = true;
    QToolTip::showText(target_->mapToGlobal(QPoint(target_->width() / 2, target_->height())), target_->toolTip(),
                       target_);
}

void DelayedTooltip::hide()
{
    if (timer_)
        timer_->cancel();
    timer_.reset();
    if (showing_)
        QToolTip::hideText();
    showing_ = false;
}
