#include "ui/widgets/focus_ring.h"

#include "ui/theme.h"
#include "ui/ui_scale.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace {

// How far the ring reaches beyond the control, in logical pixels.
constexpr double kReach = FocusRing::kGapPx + FocusRing::kWidthPx;

class RingOverlay : public QWidget {
public:
    RingOverlay(QWidget* host, QWidget* control, double radius)
        : QWidget(host), control_(control), radius_(radius)
    {
        setObjectName(QStringLiteral("kit_focus_ring"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }
    void setRadius(double radius)
    {
        radius_ = radius;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!control_)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double scale = UiScaleBox::scaleOf(control_);
        const double width = FocusRing::kWidthPx * scale;
        const double inset = width / 2;
        const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        QPainterPath path;
        if (radius_ < 0) {
            path.addEllipse(ring);
        } else {
            const double r = radius_ * scale + (kReach - FocusRing::kWidthPx / 2) * scale;
            path.addRoundedRect(ring, r, r);
        }
        p.strokePath(path, QPen(AppTheme::of(control_).focusRing, width));
    }

private:
    QPointer<QWidget> control_;
    double radius_;
};

bool isScrollViewport(const QWidget* w)
{
    return w->parentWidget() && qobject_cast<QAbstractScrollArea*>(w->parentWidget())
           && static_cast<QAbstractScrollArea*>(w->parentWidget())->viewport() == w;
}

// Whether the keyboard left `control` for a dialog laid over its window
// (the new focus widget is already set when the control hears it left).
bool intoOverlayDialog(const QWidget* control, const QWidget* now)
{
    for (const QWidget* w = now; w && w->window() == control->window(); w = w->parentWidget())
        if (qobject_cast<const QDialog*>(w) && !w->isWindow())
            return !w->isAncestorOf(control);
    return false;
}

// What the user last did, for the focus changes the program or Qt makes on
// its own with a keyboard reason: Qt hands the focus on with the Tab reason
// when the focused view is hidden (a page or the side column made again
// under a click), and a rebuilt view takes its focus back the same way.
// Those are keyboard focus only when the user's last input was a key.
class InputWatch : public QObject {
public:
    static InputWatch& instance()
    {
        static InputWatch* watch = [] {
            auto* w = new InputWatch(qApp);
            qApp->installEventFilter(w);
            return w;
        }();
        return *watch;
    }
    bool fromKeyboard(Qt::FocusReason reason) const { return isKeyboardFocusReason(reason) && keyboardLast_; }
    // The last key pressed moves the focus itself (Tab, Shift+Tab), or what
    // it did gives the focus back on purpose.
    bool lastKeyTraverses() const { return keyboardLast_ && (traversal_ || givingBack_); }
    // While set, a focus change is a deliberate return to where a key came from.
    void setGivingBack(bool on) { givingBack_ = on; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress: {
            keyboardLast_ = true;
            const int key = static_cast<QKeyEvent*>(event)->key();
            traversal_ = key == Qt::Key_Tab || key == Qt::Key_Backtab;
            break;
        }
        case QEvent::ShortcutOverride: {
            // A key a shortcut takes (Escape closing a dialog) reaches no
            // KeyPress, and neither does a Tab the reading order moves on
            // before this watch hears it.
            keyboardLast_ = true;
            const int key = static_cast<QKeyEvent*>(event)->key();
            traversal_ = key == Qt::Key_Tab || key == Qt::Key_Backtab;
            break;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            keyboardLast_ = false;
            traversal_ = false;
            break;
        case QEvent::Show:
            // A window just opened has had no input yet: its first focus
            // is the keyboard's (a tool tip or a menu is not such a window).
            if (watched->isWidgetType()) {
                const auto* w = static_cast<QWidget*>(watched);
                if (w->isWindow() && (w->windowType() == Qt::Window || w->windowType() == Qt::Dialog)) {
                    keyboardLast_ = true;
                    traversal_ = false;
                }
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    using QObject::QObject;
    bool keyboardLast_ = true;
    bool traversal_ = false;
    bool givingBack_ = false;
};

}  // namespace

void FocusRing::giveFocusBack(QWidget* target)
{
    InputWatch& watch = InputWatch::instance();
    watch.setGivingBack(true);
    target->setFocus(Qt::TabFocusReason);
    watch.setGivingBack(false);
}

bool isKeyboardFocusReason(Qt::FocusReason reason)
{
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

FocusRing::FocusRing(QWidget* control, double radius, QMarginsF inset)
    : QObject(control), control_(control), radius_(radius), inset_(inset)
{
    setObjectName(QStringLiteral("kit_focus_ring_owner"));
    InputWatch::instance();
    control->installEventFilter(this);
}

FocusRing* FocusRing::attach(QWidget* control, double radius, QMarginsF inset)
{
    if (FocusRing* ring = of(control)) {
        ring->inset_ = inset;
        ring->setRadius(radius);
        return ring;
    }
    return new FocusRing(control, radius, inset);
}

// The drawn shape of the control in `host`'s coordinates.
QRect FocusRing::shapeIn(QWidget* host) const
{
    const double scale = UiScaleBox::scaleOf(control_);
    const QMargins inset(qRound(inset_.left() * scale), qRound(inset_.top() * scale), qRound(inset_.right() * scale),
                         qRound(inset_.bottom() * scale));
    return QRect(control_->mapTo(host, QPoint(0, 0)), control_->size()).marginsRemoved(inset);
}

FocusRing* FocusRing::of(const QWidget* control)
{
    return control ? control->findChild<FocusRing*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

bool FocusRing::shown() const
{
    return overlay_ && overlay_->isVisible();
}

void FocusRing::setRadius(double radius)
{
    radius_ = radius;
    if (overlay_)
        static_cast<RingOverlay*>(overlay_.data())->setRadius(radius);
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::FocusIn:
        if (watched == control_) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // Back from a dialog or another window: the ring returns when the
            // control had it from the keyboard before. A dialog laid over the
            // window changes no window activation: leaving for it is marked
            // on the way out instead.
            const bool back = reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason ||
                              (inDialog_ && reason != Qt::MouseFocusReason);
            inDialog_ = false;
            bool keyed = InputWatch::instance().fromKeyboard(reason);
            if (keyed && traversalOnly_ && traversalOnly_())
                keyed = InputWatch::instance().lastKeyTraverses();
            if (keyed || (back && keyboard_)) {
                keyboard_ = true;
                show();
            } else {
                keyboard_ = false;
                hide();
            }
        }
        break;
    case QEvent::FocusOut:
        if (watched == control_) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            inDialog_ = intoOverlayDialog(control_, QApplication::focusWidget());
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && !inDialog_)
                keyboard_ = false;
            hide();
        }
        break;
    case QEvent::Hide:
        if (watched == control_)
            hide();
        break;
    case QEvent::Move:
    case QEvent::Resize:
        if (overlay_)
            place();
        break;
    default:
        break;
    }
    return false;
}

void FocusRing::show()
{
    const int reach = qCeil(kReach * UiScaleBox::scaleOf(control_));
    // The nearest ancestor with room for the ring: a scroll viewport or the
    // window stops the search, so the ring scrolls and clips with its control.
    QWidget* host = control_->parentWidget();
    while (host && !host->isWindow() && !isScrollViewport(host)) {
        if (host->rect().contains(shapeIn(host).adjusted(-reach, -reach, reach, reach)))
            break;
        host = host->parentWidget();
    }
    if (!host)
        return;
    if (overlay_ && overlay_->parentWidget() != host)
        delete overlay_.data();
    if (!overlay_)
        overlay_ = new RingOverlay(host, control_, radius_);
    watchAncestors(true);
    place();
    overlay_->raise();
    overlay_->show();
}

void FocusRing::hide()
{
    watchAncestors(false);
    if (overlay_)
        overlay_->hide();
}

void FocusRing::place()
{
    if (!overlay_ || !overlay_->parentWidget())
        return;
    const int reach = qCeil(kReach * UiScaleBox::scaleOf(control_));
    overlay_->setGeometry(shapeIn(overlay_->parentWidget()).adjusted(-reach, -reach, reach, reach));
}

// The control moves inside its host when anything between them moves
// (a scrolled page, a re-laid row): those ancestors are watched while the ring is up.
void FocusRing::watchAncestors(bool on)
{
    for (const QPointer<QWidget>& w : std::as_const(watched_))
        if (w)
            w->removeEventFilter(this);
    watched_.clear();
    if (!on || !overlay_)
        return;
    QWidget* host = overlay_->parentWidget();
    for (QWidget* w = control_->parentWidget(); w && w != host; w = w->parentWidget()) {
        w->installEventFilter(this);
        watched_.append(w);
    }
}
