#include "ui/widgets/message_host.h"

#include "ui/ui_scale.h"
#include "ui/widgets/window_scrim.h"

#include <QDialog>
#include <QEvent>

#include <cmath>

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
    view->setParent(overlay ? window : area_);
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
    // Placed again once shown: a view takes its styles from the window when it is shown.
    place();
    view->raise();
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
            place();
            current_->show();
            current_->raise();
        }
    }
    return QObject::eventFilter(watched, event);
}
