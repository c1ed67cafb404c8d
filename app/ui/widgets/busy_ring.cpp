#include "ui/widgets/busy_ring.h"

#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/motion.h"

#include <QEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

namespace {

constexpr double kShortestSweep = 24;
constexpr double kLongestSweep = 270;

double headAt(Millis elapsed)
{
    return std::fmod(double(elapsed.count()) / double(BusyRing::kTurn.count()), 1.0) * 360.0;
}

double sweepAt(Millis elapsed)
{
    const double cycle = std::fmod(double(elapsed.count()) / double(BusyRing::kCycle.count()), 1.0);
    return kShortestSweep + (kLongestSweep - kShortestSweep) * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * cycle));
}

}  // namespace

BusyRing::BusyRing(double size, double stroke, QWidget* parent)
    : QWidget(parent), size_(size), stroke_(stroke), animation_(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("busy_ring"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setDuration(int(kCycle.count()));
    animation_->setLoopCount(-1);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // It turns only while it can be seen: shown, and its window not minimised.
    auto* live = new AnimationsLive(this);
    connect(live, &AnimationsLive::changed, this, [this](bool on) {
        if (on) {
            liveSince_ = motionTime(this).value_or(Millis(0));
            animation_->start();
        } else {
            animation_->stop();
        }
    });
}

void BusyRing::setInk(std::function<QColor()> ink)
{
    ink_ = std::move(ink);
    update();
}

void BusyRing::centreInParent()
{
    if (centred_ || !parentWidget())
        return;
    centred_ = true;
    parentWidget()->installEventFilter(this);
    placeCentred();
}

void BusyRing::placeCentred()
{
    const QSize side = sizeHint();
    const QWidget* parent = parentWidget();
    setGeometry((parent->width() - side.width()) / 2, (parent->height() - side.height()) / 2, side.width(),
                side.height());
}

bool BusyRing::eventFilter(QObject* watched, QEvent* event)
{
    if (centred_ && watched == parentWidget() && event->type() == QEvent::Resize)
        placeCentred();
    return QWidget::eventFilter(watched, event);
}

Millis BusyRing::elapsed() const
{
    if (const std::optional<Millis> now = motionTime(this))
        return *now - liveSince_;
    return Millis(animation_->currentTime());
}

QSize BusyRing::sizeHint() const
{
    const int side = int(std::ceil(UiScaleBox::px(this, size_)));
    return {side, side};
}

void BusyRing::paintAt(QPainter& painter, const QRectF& box, double stroke, const QColor& ink, Millis elapsed)
{
    const QRectF ring = box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    if (ring.width() <= 0 || ring.height() <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ink, stroke, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // Qt's angles run counter-clockwise from three o'clock in 1/16 degrees.
    const double head = headAt(elapsed);
    const double sweep = sweepAt(elapsed);
    painter.drawArc(ring, int(std::lround((90 - head) * 16)), int(std::lround(sweep * 16)));
    painter.restore();
}

void BusyRing::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const double side = std::min(width(), height());
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    const QColor ink = ink_ ? ink_() : AppTheme::of(this).scheme.primary;
    paintAt(p, box, UiScaleBox::px(this, stroke_), ink, elapsed());
}
