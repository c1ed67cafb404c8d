#include "ui/widgets/message_host.h"

#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/window_scrim.h"

#include <QDialog>
#include <QEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// A message standing over an overlay, in the unscaled window above it: drawn
// at the scale of the area that hosts it, the size it has on the page.
class OverlayLift : public UiScaleBox {
public:
    OverlayLift(double scale, QWidget* view, QWidget* window) : UiScaleBox(scale, view, window) {}
};

// Room between a message and a part it stands above (logical px).
constexpr double kKeptGap = 8;

}  // namespace

MessageHost::MessageHost(QWidget* area, TimerFactory timers) : QObject(area), area_(area), timers_(std::move(timers))
{
    setObjectName(QStringLiteral("message_host"));
    area_->installEventFilter(this);
}

MessageHost* MessageHost::install(QWidget* area, TimerFactory timers)
{
    if (auto* existing = area->findChild<MessageHost*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new MessageHost(area, std::move(timers));
}

MessageHost* MessageHost::of(const QWidget* context)
{
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* host = w->findChild<MessageHost*>(QString(), Qt::FindDirectChildrenOnly))
            return host;
    }
    return nullptr;
}

void MessageHost::show(FloatingMessage message)
{
    hideCurrent();
    if (!message.build)
        return;
    QWidget* view = message.build();
    // Over an open overlay (a saved picture confirmed over the viewer, say)
    // the message stands in the window above it, where it can be seen.
    QWidget* window = area_->window();
    QDialog* overlay = window != area_ ? WindowScrim::topOverlay(window) : nullptr;
    if (overlay)
        lift_ = new OverlayLift(UiScaleBox::scaleOf(area_), view, window);
    else
        view->setParent(area_);
    if (overlay_)
        overlay_->removeEventFilter(this);
    // When that overlay closes the message goes back over the routes, to
    // its place there, rather than standing over the side column.
    overlay_ = overlay;
    if (overlay)
        overlay->installEventFilter(this);
    if (!message.key.isEmpty())
        view->setObjectName(message.key);
    margin_ = message.margin;
    marginOf_ = std::move(message.marginOf);
    current_ = view;
    place();
    view->show();
    if (lift_)
        lift_->show();
    // Placed again once shown: a view takes its styles from the window when it is shown.
    place();
    view->raise();
    if (lift_)
        lift_->raise();
    if (!message.persistent) {
        QPointer<MessageHost> self(this);
        QPointer<QWidget> shown(view);
        timer_ = timers_(message.duration, [self, shown] {
            if (self && shown && self->current_ == shown)
                self->hideCurrent();
        });
    }
}

void MessageHost::hideCurrent()
{
    timer_.reset();
    if (current_) {
        current_->hide();
        current_->deleteLater();
    }
    current_ = nullptr;
    dropLift();
}

void MessageHost::dropLift()
{
    if (lift_) {
        lift_->hide();
        lift_->deleteLater();
    }
    lift_ = nullptr;
}

void MessageHost::place()
{
    if (!current_)
        return;
    const QMarginsF margin = marginOf_ ? marginOf_() : margin_;
    const double left = UiScaleBox::px(area_, margin.left());
    const double right = UiScaleBox::px(area_, margin.right());
    const double bottom = UiScaleBox::px(area_, margin.bottom());
    const int w = std::max(1, int(std::round(area_->width() - left - right)));
    const int h = current_->hasHeightForWidth() ? current_->heightForWidth(w) : current_->sizeHint().height();
    QPoint at(int(std::round(left)), int(std::round(area_->height() - bottom - h)));
    if (lift_ && current_->parentWidget() == lift_) {
        lift_->setGeometry(QRect(area_->mapTo(lift_->parentWidget(), at), QSize(w, h)));
        return;
    }
    at = clearOfKeptParts(QRect(at, QSize(w, h))).topLeft();
    if (QWidget* shownIn = current_->parentWidget(); shownIn && shownIn != area_)
        at = area_->mapTo(shownIn, at);
    current_->setGeometry(QRect(at, QSize(w, h)));
}

void MessageHost::keepClear(QWidget* part)
{
    if (!part || !area_->isAncestorOf(part))
        return;
    for (const QPointer<QWidget>& kept : kept_)
        if (kept == part)
            return;
    kept_.erase(std::remove_if(kept_.begin(), kept_.end(), [](const QPointer<QWidget>& p) { return p.isNull(); }),
                kept_.end());
    kept_.append(part);
    // The part moves when it is laid out, and with the pages around it when they scroll.
    for (QWidget* w = part; w && w != area_; w = w->parentWidget())
        w->installEventFilter(this);
    connect(part, &QObject::destroyed, this, [this] { place(); }, Qt::QueuedConnection);
    place();
}

QRect MessageHost::clearOfKeptParts(QRect at) const
{
    const QRect start = at;
    const int gap = int(std::round(UiScaleBox::px(area_, kKeptGap)));
    // Each step stands the message above one part it covered; it may then
    // cover a part higher up, so the walk goes on until nothing is covered.
    for (int step = 0; step <= kept_.size(); ++step) {
        std::optional<int> top;
        for (const QPointer<QWidget>& part : kept_) {
            if (!part || !part->isVisible() || !area_->isAncestorOf(part))
                continue;
            // What of the part is on screen: cut by every box around it (a scroll view's viewport).
            QRect shown(part->mapTo(area_, QPoint()), part->size());
            for (const QWidget* w = part->parentWidget(); w && w != area_; w = w->parentWidget())
                shown &= QRect(w->mapTo(area_, QPoint()), w->size());
            shown &= area_->rect();
            if (shown.isEmpty() || !shown.intersects(at))
                continue;
            top = std::min(top.value_or(shown.top()), shown.top());
        }
        if (!top)
            return at;
        at.moveBottom(*top - gap - 1);
        // No room above: the message keeps its own place.
        if (at.top() < gap)
            return start;
    }
    return start;
}

bool MessageHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == area_ && event->type() == QEvent::Resize)
        place();
    // A kept part, or a box around it, moved or came on screen. (Its hiding
    // is left alone: a widget being deleted hides, and is no longer fit to be
    // asked where it stands.)
    if (watched != area_ && watched != overlay_ && current_ && !lift_ &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show))
        place();
    if (watched == overlay_ && event->type() == QEvent::Hide && current_) {
        overlay_->removeEventFilter(this);
        overlay_ = nullptr;
        QWidget* window = area_->window();
        if (!WindowScrim::topOverlay(window)) {
            current_->setParent(area_);
            dropLift();
            place();
            current_->show();
            current_->raise();
        }
    }
    return QObject::eventFilter(watched, event);
}
