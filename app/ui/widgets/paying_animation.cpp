#include "ui/widgets/paying_animation.h"

#include "ui/ui_scale.h"
#include "ui/widgets/animation_value.h"

#include <QConicalGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

void paintPulseRing(QPainter& painter, const QSizeF& size, double t, double stroke)
{
    const double d = std::min(size.width(), size.height());
    const double radius = (d - 1.15 * stroke) / 2 * (0.94 + 0.06 * t);
    if (!(radius > 0))
        return;
    const QPointF centre(size.width() / 2, size.height() / 2);
    const double alpha = 0.5 + 0.5 * t;
    const auto tinted = [alpha](QRgb rgb) {
        QColor c = QColor::fromRgba(rgb);
        c.setAlphaF(alpha);
        return c;
    };
    // A sweep that starts at the top (Qt's conical gradient starts at 3 o'clock).
    QConicalGradient sweep(centre, 90);
    sweep.setColorAt(0, tinted(0xFF6366F1u));
    sweep.setColorAt(0.5, tinted(0xFF8B5CF6u));
    sweep.setColorAt(1, tinted(0xFF6366F1u));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QBrush(sweep), (0.85 + 0.3 * t) * stroke, Qt::SolidLine, Qt::RoundCap));
    painter.drawEllipse(centre, radius, radius);
    painter.restore();
}

PayingAnimation::PayingAnimation(double size, QWidget* parent) : QWidget(parent), size_(size)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    pulse_ = new AnimationValue(Millis(kHalfPeriodMs), QEasingCurve::InOutCubic, true, this);
    connect(pulse_, &AnimationValue::valueChanged, this, &PayingAnimation::take);
}

double PayingAnimation::stroke() const
{
    return std::max(0.1 * size_, 1.6);
}

QSize PayingAnimation::sizeHint() const
{
    const int s = int(std::round(UiScaleBox::px(this, size_)));
    return {s, s};
}

void PayingAnimation::take(double value)
{
    // An equal value draws the same ring: no repaint.
    if (value == t_)
        return;
    t_ = value;
    update();
}

void PayingAnimation::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const double u = UiScaleBox::scaleOf(this);
    paintPulseRing(p, QSizeF(size()), std::max(0.0, t_), stroke() * u);
}

void PayingAnimation::setActive(bool active)
{
    if (active == active_)
        return;
    active_ = active;
    if (!active_)
        pulse_->stop();
    else if (isVisible() && !pulse_->isRunning())
        pulse_->start();
}

void PayingAnimation::showEvent(QShowEvent*)
{
    if (active_ && !pulse_->isRunning())
        pulse_->start();
}

void PayingAnimation::hideEvent(QHideEvent*)
{
    pulse_->stop();
}
