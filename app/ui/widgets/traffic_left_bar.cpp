#include "ui/widgets/traffic_left_bar.h"

#include "ui/theme.h"
#include "ui/ui_scale.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kWarnAtOrBelow = 0.1;

QColor withOpacity(QColor color, double alpha)
{
    color.setAlphaF(alpha);
    return color;
}

}  // namespace

TrafficLeftBar::TrafficLeftBar(TrafficLeft left, double height, bool exhausted, QWidget* parent)
    : QWidget(parent), left_(left), height_(height), exhausted_(exhausted)
{
    setObjectName(QStringLiteral("traffic_left_bar"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    painter_ = painterOf();
    setFixedHeight(qMax(1, qRound(UiScaleBox::px(this, height_))));
}

TrafficLeftBar::TrafficBarPainter TrafficLeftBar::painterOf() const
{
    const AppThemeData& theme = AppTheme::of(this);
    const StatusColors& status = StatusColors::of(this);
    const double f = left_.fraction;
    TrafficBarPainter p;
    p.fraction = f;
    // A fraction that is not a number draws as plenty left rather than as a warning.
    p.fillColor = (std::isnan(f) || f > kWarnAtOrBelow) ? theme.scheme.primary : status.warn;
    p.trackColor = exhausted_ ? withOpacity(theme.scheme.error, 0.35)
                              : withOpacity(theme.scheme.onSurfaceVariant.value_or(theme.scheme.onSurface), 0.16);
    return p;
}

void TrafficLeftBar::refresh()
{
    const TrafficBarPainter next = painterOf();
    if (next == painter_)
        return;
    painter_ = next;
    update();
}

void TrafficLeftBar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The theme is found through the parents: a new parent may bring other colours.
    if (event->type() == QEvent::ParentChange)
        refresh();
}

QSize TrafficLeftBar::sizeHint() const
{
    return {100, qMax(1, qRound(UiScaleBox::px(this, height_)))};
}

void TrafficLeftBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    painter_.paint(p, QSizeF(size()));
}

void TrafficLeftBar::TrafficBarPainter::paint(QPainter& painter, const QSizeF& size) const
{
    const double w = size.width();
    const double h = size.height();
    const double r = h / 2;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(QRectF(0, 0, w, h), r, r);
    if (!(fraction > 0))
        return;
    // Even a tiny rest shows as a round dot.
    const double filled = std::min(w, std::max(w * std::min(fraction, 1.0), h));
    painter.setBrush(fillColor);
    painter.drawRoundedRect(QRectF(0, 0, filled, h), r, r);
}
