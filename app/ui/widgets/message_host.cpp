#include "ui/widgets/message_host.h"

#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/window_scrim.h"

#include <QDialog>
#include <QEvent>
#include <QPainter>
#include <QResizeEvent>

#include <cmath>

namespace {

// A message standing over an overlay, in the unscaled window above it: drawn
// at the scale of the area that hosts it (the size it has on the page), and
// ringed in the theme's outline, so a bar in the dark ink of the light theme
// stands out from a near-black backdrop such as the picture viewer's.
class OverlayLift : public UiScaleBox {
public:
    OverlayLift(double scale, QWidget* view, QWidget* window) : UiScaleBox(scale, view, window) {}

    // The ring's width on each side, in real pixels.
    static constexpr int kRing = 1;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (QWidget* view = child())
            view->setGeometry(rect().adjusted(kRing, kRing, -kRing, -kRing));
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const AppThemeData& theme = AppTheme::of(this);
        p.setBrush(theme.scheme.outlineVariant);
        const double radius = theme.snackRadius * scale() + kRing;
        p.drawRoundedRect(QRectF(rect()), radius, radius);
    }
};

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
        const int ring = OverlayLift::kRing;
        lift_->setGeometry(QRect(area_->mapTo(lift_->parentWidget(), at), QSize(w, h))
                               .adjusted(-ring, -ring, ring, ring));
        return;
    }
    if (QWidget* shownIn = current_->parentWidget(); shownIn && shownIn != area_)
        at = area_->mapTo(shownIn, at);
    current_->setGeometry(QRect(at, QSize(w, h)));
}

bool MessageHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == area_ && event->type() == QEvent::Resize)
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
