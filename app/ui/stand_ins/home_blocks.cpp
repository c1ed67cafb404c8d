#include "ui/stand_ins/home_blocks.h"

#include "ui/state/app_controller.h"
#include "ui/theme.h"

#include <QMouseEvent>
#include <QPainter>


HomeStandInBlock::HomeStandInBlock(const QString& key, QString text, double height, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), height_(height)
{
    setObjectName(key);
}

QSize HomeStandInBlock::sizeHint() const
{
    return {320, int(height_)};
}

void HomeStandInBlock::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppTheme::of(this);
    p.setPen(Qt::NoPen);
    p.setBrush(theme.card);
    p.drawRoundedRect(QRectF(rect()), 16, 16);
    p.setPen(theme.scheme.onSurface);
    p.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignCenter | Qt::TextWordWrap, text_);
}

ServiceIconsStrip::ServiceIconsStrip(bool, const QString& text, const QString&, QWidget* parent)
    : HomeStandInBlock(QStringLiteral("home_services_strip"), text, 106, parent)
{
}
