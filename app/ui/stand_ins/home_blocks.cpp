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

ErrorTile::ErrorTile(AppController& controller, double width, QWidget* parent)
    : HomeStandInBlock(QStringLiteral("home_error_tile"), controller.connectFailureText(), 140, parent), width_(width)
{
}

GateBlock::GateBlock(const PlanBlockModel& model, const Strings&, std::function<void(PlanAction)>, QWidget* parent)
    : HomeStandInBlock(QStringLiteral("home_gate"), model.title, 185, parent)
{
}

PromoCard::PromoCard(AppController&, bool hasRoom, QWidget* parent)
    : HomeStandInBlock(QStringLiteral("home_promo"), QString(), 0, parent)
{
    // No server content yet: the card never shows.
    Q_UNUSED(hasRoom);
    hide();
}

PlanBar::PlanBar(const PlanBlockModel& model, const Strings&, std::function<void(PlanAction)>, bool,
                 std::optional<QDateTime>, bool, QWidget* parent)
    : HomeStandInBlock(QStringLiteral("home_plan_bar"), model.title, 72, parent)
{
}

ServiceIconsStrip::ServiceIconsStrip(bool, const QString& text, const QString&, QWidget* parent)
    : HomeStandInBlock(QStringLiteral("home_services_strip"), text, 106, parent)
{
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

// ---- the action slot's view and the top notices -------------------------------------

ActionSlot::ActionSlot(AppController& controller, HomeHooks, QWidget* parent)
    : QWidget(parent), kind_(kindOf(controller))
{
    setObjectName(QStringLiteral("home_action_slot"));
}

QWidget* ActionSlot::noticeOf(AppController&, ActionKind kind, QWidget* parent)
{
    if (!isNotice(kind) && kind != ActionKind::broadcast)
        return nullptr;
    return new HomeStandInBlock(QStringLiteral("home_notice_") + noticeWire(kind), noticeWire(kind), 40, parent);
}
