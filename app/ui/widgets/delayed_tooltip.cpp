#include "ui/widgets/delayed_tooltip.h"

#include <QApplication>
#include <QEvent>
#include <QToolTip>
#include <QWindow>

namespace {

// Qt's tip window, when one is shown.
QWidget* shownTipWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("QTipLabel"))
            return w;
    return nullptr;
}

void passClicks(QWidget* tip)
{
    if (QWindow* window = tip->windowHandle(); window && !(window->flags() & Qt::WindowTransparentForInput))
        window->setFlag(Qt::WindowTransparentForInput, true);
}

class TipsPassClicks : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType() && watched->inherits("QTipLabel"))
            passClicks(static_cast<QWidget*>(watched));
        return false;
    }
};

}  // namespace

void letClicksThroughTooltips()
{
    static QPointer<TipsPassClicks> filter;
    if (filter || !qApp)
        return;
    filter = new TipsPassClicks(qApp);
    qApp->installEventFilter(filter);
}

DelayedTooltip::DelayedTooltip(QWidget* target, Millis delay, TimerFactory timers)
    : QObject(target), target_(target), delay_(delay), timers_(std::move(timers))
{
    letClicksThroughTooltips();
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
    if (QWidget* tip = shownTipWindow())
        passClicks(tip);
}

void DelayedTooltip::hide()
{
    if (timer_)
        timer_->cancel();
    timer_.reset();
    if (showing_) {
        QToolTip::hideText();
        // Qt lets a tip linger a moment after it was asked to go; this one
        // goes with the pointer, off the control it stands over.
        if (QWidget* tip = shownTipWindow())
            tip->hide();
    }
    showing_ = false;
}
