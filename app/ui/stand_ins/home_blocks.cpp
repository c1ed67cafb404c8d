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

BellButton::BellButton(const QString& label, bool, std::function<void()> onPress, QWidget* parent)
    : HomeStandInBlock(QStringLiteral("home_bell"), QStringLiteral("🔔"), 40, parent), onPress_(std::move(onPress))
{
    setToolTip(label);
    setFixedSize(40, 40);
}

void BellButton::mouseReleaseEvent(QMouseEvent*)
{
    if (onPress_)
        onPress_();
}
