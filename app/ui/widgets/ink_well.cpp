#include "ui/widgets/ink_well.h"

#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/paint_colors.h"
#include "ui/widgets/kit_accessible.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr double kHoverAlpha = 0.08;
constexpr double kPressAlpha = 0.12;

}  // namespace

InkWell::InkWell(QWidget* child, double radius, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), radius_(radius), onTap_(std::move(onTap)),
      fade_(new AnimationValue(std::chrono::milliseconds(200), QEasingCurve::OutCubic, false, this))
{
    makeKitControl(this, {.press = [this] {
                              if (onTap_)
                                  onTap_();
                          },
                          .ringRadius = radius_});
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);
    connect(fade_, &AnimationValue::valueChanged, this, qOverload<>(&QWidget::update));
}

double InkWell::target() const
{
    return pressed_ ? kPressAlpha : hovered_ ? kHoverAlpha : 0.0;
}

double InkWell::highlight() const
{
    return from_ + (to_ - from_) * fade_->value();
}

void InkWell::retarget()
{
    from_ = highlight();
    to_ = target();
    fade_->start();
    update();
}

void InkWell::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    pressed_ = true;
    retarget();
}

void InkWell::mouseReleaseEvent(QMouseEvent* event)
{
    if (!pressed_)
        return QWidget::mouseReleaseEvent(event);
    pressed_ = false;
    retarget();
    if (rect().contains(event->position().toPoint()) && onTap_)
        onTap_();
}

void InkWell::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    retarget();
    QWidget::enterEvent(event);
}

void InkWell::leaveEvent(QEvent* event)
{
    hovered_ = false;
    retarget();
    QWidget::leaveEvent(event);
}

void InkWell::paintEvent(QPaintEvent*)
{
    const double alpha = highlight();
    if (alpha <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = UiScaleBox::px(this, radius_);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), r, r);
    p.fillPath(path, withAlpha(AppTheme::of(this).scheme.onSurface, alpha));
}
