#include "ui/widgets/bell_button.h"

#include "ui/design_variants.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/delayed_tooltip.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/kit_accessible.h"
#include "ui/widgets/focus_ring.h"

#include <QPainter>

#include <cmath>

namespace {

constexpr IconGlyph kBellGlyph = Lucide::bell;
constexpr double kSide = 40;
constexpr double kDot = 8;
constexpr double kRing = 1.5;

// The unread mark: a dot in the error colour inside a ring of the card colour.
class UnreadDot : public QWidget {
public:
    explicit UnreadDot(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("bell_unread_dot"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        const int side = ipx(this, kDot + 2 * kRing);
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppThemeData& theme = AppTheme::of(this);
        p.setPen(Qt::NoPen);
        p.setBrush(DesignVariants::cardColor(theme));
        p.drawEllipse(QRectF(rect()));
        const double ring = UiScaleBox::px(this, kRing);
        p.setBrush(theme.scheme.error);
        p.drawEllipse(QRectF(rect()).adjusted(ring, ring, -ring, -ring));
    }
};

}  // namespace

BellButton::BellButton(QString tooltip, bool unread, std::function<void()> onTap, QWidget* parent,
                       TimerFactory timers)
    : QAbstractButton(parent), unread_(unread), onTap_(std::move(onTap))
{
    setObjectName(QStringLiteral("home_bell"));
    setTooltipText(tooltip);
    // The tip belongs to the button: it goes with it.
    new DelayedTooltip(this, kTooltipDelay, std::move(timers));
    setCursor(Qt::PointingHandCursor);
    makeKitControl(this, {.ringRadius = FocusRing::kCircle});
    setFixedSize(ipx(this, kSide), ipx(this, kSide));
    dot_ = new UnreadDot(this);
    placeDot();
    dot_->setVisible(unread_);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onTap_)
            onTap_();
    });
}

BellButton::~BellButton() = default;

void BellButton::setUnread(bool unread)
{
    if (unread == unread_)
        return;
    unread_ = unread;
    dot_->setVisible(unread_);
    update();
}

void BellButton::setTooltipText(const QString& tooltip)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
}

QSize BellButton::sizeHint() const
{
    return {ipx(this, kSide), ipx(this, kSide)};
}

void BellButton::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    placeDot();
}

void BellButton::placeDot()
{
    const int ring = ipx(this, kRing);
    // Upper right, a little inside the rounded corner.
    dot_->move(width() - dot_->width() - ipx(this, 8) + ring, ipx(this, 8) - ring);
}

void BellButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppThemeData& theme = AppTheme::of(this);
    p.setPen(Qt::NoPen);
    p.setBrush(DesignVariants::cardColor(theme));
    const double r = UiScaleBox::px(this, 12);
    p.drawRoundedRect(QRectF(rect()), r, r);
    const double s = UiScaleBox::px(this, 20);
    paintIcon(p, QRectF(QPointF(width() - s, height() - s) / 2, QSizeF(s, s)), kBellGlyph, theme.scheme.onSurface);
}
