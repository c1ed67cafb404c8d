#include "ui/widgets/veil_fade.h"

#include <QChildEvent>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>

VeilFade::VeilFade(QWidget* block, std::function<QColor()> ground)
    : QWidget(block), block_(block), ground_(std::move(ground))
{
    setObjectName(QStringLiteral("veil_fade"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(block->rect());
    block->installEventFilter(this);
    setVisible(false);
}

VeilFade* VeilFade::of(const QWidget* block)
{
    return block ? block->findChild<VeilFade*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void VeilFade::setOpacity(double opacity)
{
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == opacity_ && isHidden() == (opacity >= 1.0))
        return;
    opacity_ = opacity;
    if (opacity_ < 1.0) {
        raise();
        show();
    } else {
        hide();
    }
    // A veil painted over the last frame's veil would thicken: the block
    // under it is painted again with it (the veil lets its ground through).
    update();
}

bool VeilFade::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == block_) {
        if (event->type() == QEvent::Resize) {
            setGeometry(block_->rect());
        } else if (event->type() == QEvent::ChildAdded) {
            // A part added to the block goes on top; the veil goes back over it.
            if (static_cast<QChildEvent*>(event)->child() != this)
                QTimer::singleShot(0, this, [this] { raise(); });
        }
    }
    return false;
}

void VeilFade::paintEvent(QPaintEvent* event)
{
    if (opacity_ >= 1.0 || !ground_)
        return;
    QColor veil = ground_();
    veil.setAlphaF(veil.alphaF() * (1.0 - opacity_));
    if (veil.alpha() == 0)
        return;
    QPainter p(this);
    p.fillRect(event->rect(), veil);
}
