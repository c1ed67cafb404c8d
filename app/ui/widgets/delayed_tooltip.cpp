#include "ui/widgets/delayed_tooltip.h"

#include "ui/ui_scale.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QToolTip>
#include <QWindow>

#include <algorithm>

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

DelayedTooltip::DelayedTooltip(QWidget* target, Millis delay, TimerFactory timers, TipPlacement placement)
    : QObject(target), target_(target), delay_(delay), timers_(std::move(timers)), placement_(placement)
{
    letClicksThroughTooltips();
    target->installEventFilter(this);
}

DelayedTooltip::~DelayedTooltip()
{
    if (showing_)
        QToolTip::hideText();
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
    if (placement_ == TipPlacement::above)
        showToolTipAbove(target_, target_->toolTip());
    else
        showToolTipBelow(target_, target_->toolTip());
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

namespace {

void showToolTipBeside(QWidget* target, const QString& text, TipPlacement placement)
{
    if (!target)
        return;
    const QPoint top = target->mapToGlobal(QPoint(target->width() / 2, 0));
    const QPoint bottom = target->mapToGlobal(QPoint(target->width() / 2, target->height()));
    QToolTip::showText(placement == TipPlacement::above ? top : bottom, text, target);
    // The platform puts the tip's corner at the point; the tip is centred on it instead.
    if (QWidget* window = shownTipWindow()) {
        passClicks(window);
        const QSize size = window->frameGeometry().size();
        const int gap = qRound(UiScaleBox::px(target, 8));
        const int belowY = bottom.y() + gap;
        const int aboveY = top.y() - size.height() - gap;
        QPoint at(bottom.x() - size.width() / 2, placement == TipPlacement::above ? aboveY : belowY);
        if (const QScreen* screen = target->screen()) {
            const QRect room = screen->availableGeometry();
            at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - size.width())));
            if (placement == TipPlacement::below && at.y() + size.height() > room.bottom())
                at.setY(aboveY);
            else if (placement == TipPlacement::above && at.y() < room.top())
                at.setY(belowY);
        }
        window->move(at);
    }
}

}  // namespace

void showToolTipBelow(QWidget* target, const QString& text)
{
    showToolTipBeside(target, text, TipPlacement::below);
}

void showToolTipAbove(QWidget* target, const QString& text)
{
    showToolTipBeside(target, text, TipPlacement::above);
}
