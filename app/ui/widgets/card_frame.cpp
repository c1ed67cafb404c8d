#include "ui/widgets/card_frame.h"

#include "ui/theme.h"
#include "ui/ui_scale.h"

#include <QPainter>
#include <QPainterPath>

CardFrame::CardFrame(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void CardFrame::paintEvent(QPaintEvent*)
{
    const AppThemeData& theme = AppTheme::of(this);
    const double scale = UiScaleBox::scaleOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    const QRectF area(0.5, 0.5, width() / scale - 1, height() / scale - 1);
    QPainterPath path;
    path.addRoundedRect(area, theme.cardRadius, theme.cardRadius);
    p.fillPath(path, theme.card);
    p.setPen(QPen(theme.scheme.outlineVariant, 1));
    p.drawPath(path);
}
