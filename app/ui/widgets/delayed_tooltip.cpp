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

void showToolTipBelow(QWidget* target, const QString& text)
{
    if (!target)
        return;
    const QPoint below = target->mapToGlobal(QPoint(target->width() / 2, target->height()));
    QToolTip::showText(below, text, target);
    // The platform puts the tip's corner at the point; the tip is centred on it instead.
    if (QWidget* window = shownTipWindow()) {
        passClicks(window);
        const QSize size = window->frameGeometry().size();
        QPoint at(below.x() - size.width() / 2, below.y() + qRound(UiScaleBox::px(target, 8)));
        if (const QScreen* screen = target->screen()) {
            const QRect room = screen->availableGeometry();
            at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - size.width())));
            if (at.y() + size.height() > room.bottom())
                at.setY(target->mapToGlobal(QPoint(0, 0)).y() - size.height() - qRound(UiScaleBox::px(target, 8)));
        }
        window->move(at);
    }
}
