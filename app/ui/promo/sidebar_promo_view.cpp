#include "ui/promo/sidebar_promo_view.h"

#include "ui/ui_scale.h"

#include "core/image_sniff.h"
#include "core/shared_task.h"
#include "core/time_limit.h"
#include "platform/url_opener_io.h"
#include "ui/icon_font.h"
#include "ui/promo/promo_center_access.h"
#include "ui/promo/promo_host.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/lifecycle_facade.h"
#include "ui/state/app_controller/offers_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/strings.h"
#include "ui/theme.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/delayed_tooltip.h"
#include "ui/widgets/dialog_wait.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/motion.h"
#include "ui/widgets/paint_colors.h"
#include "ui/widgets/tabular_figures.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/kit_accessible.h"
#include "ui/widgets/focus_ring.h"
#include "ui/state/value_notifier.h"
#include "ui/widgets/retire_widget.h"
#include "core/offer_api.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

std::optional<SidebarSystemTile> sidebarSystemTileOf(const std::optional<PlanBlockModel>& model)
{
    if (!model)
        return std::nullopt;
    switch (model->kind) {
    case PlanBlockKind::e2:
    case PlanBlockKind::e4:
        return SidebarSystemTile::trialEnded;
    case PlanBlockKind::e1:
    case PlanBlockKind::e3:
        return SidebarSystemTile::paidEnded;
    case PlanBlockKind::t3:
        return SidebarSystemTile::trialLastDay;
    case PlanBlockKind::a3:
        // An unknown count of days is far from the end.
        if (model->daysLeft.value_or(9) <= 1)
            return SidebarSystemTile::paidLastDay;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

SidebarSlotMode sidebarSlotModeOf(std::optional<SidebarSystemTile> tile, SidebarPromoPlace place)
{
    if (!tile)
        return SidebarSlotMode::slides;
    if (*tile == SidebarSystemTile::trialEnded || *tile == SidebarSystemTile::paidEnded)
        return place == SidebarPromoPlace::other ? SidebarSlotMode::system : SidebarSlotMode::empty;
    return place == SidebarPromoPlace::home || place == SidebarPromoPlace::plans ? SidebarSlotMode::slides
                                                                                 : SidebarSlotMode::system;
}

bool sidebarPromoShowsSystem(const std::optional<PlanBlockModel>& model, SidebarPromoPlace place)
{
    return sidebarSlotModeOf(sidebarSystemTileOf(model), place) == SidebarSlotMode::system;
}

std::optional<QString> promoSubline(const SidebarPromoSlide& slide, const Strings& strings, const QDateTime& now)
{
    QStringList parts;
    if (slide.text)
        parts << *slide.text;
    if (slide.endsAt) {
        const qint64 remainingMs = now.toUTC().msecsTo(slide.endsAt->toUTC());
        if (remainingMs >= 0) {
            const qint64 hours = remainingMs / 3'600'000;
            const qint64 days = remainingMs / 86'400'000;
            if (hours < 24)
                parts << strings.get(QStringLiteral("promo_ends_today"));
            else if (days < 7)
                parts << strings.fill(QStringLiteral("promo_ends_days"), QStringLiteral("days"),
                                      strings.daysLabelIn(days));
        }
    }
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" · "));
}

bool isDiscountBadge(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*[\\x{2212}\\x{2013}-]\\s*\\d+\\s*%\\s*$"));
    return pattern.match(text).hasMatch();
}

QColor promoTintedTile(const AppThemeData& theme)
{
    const bool dark = theme.brightness == Brightness::dark;
    const QColor base = (theme.card.isValid() ? theme.card : theme.scheme.surface).toRgb();
    const QColor primary = theme.scheme.primary.toRgb();
    const double a = dark ? 0.16 : 0.07;
    return QColor::fromRgbF(float(base.redF() + (primary.redF() - base.redF()) * a),
                            float(base.greenF() + (primary.greenF() - base.greenF()) * a),
                            float(base.blueF() + (primary.blueF() - base.blueF()) * a), base.alphaF());
}

inline namespace promo_sidebar_promo_view {

// Shows the controller's offer on display, else runs the fallback (the
// plans tab when none is given).
void showOffer(AppController& controller, std::function<void()> orElse);

}  // namespace promo_sidebar_promo_view

void openPromoScreen(AppController& controller, PromoScreen screen, const std::function<void()>& openOffer)
{
    SignalsFacade& nav = facadeOf<SignalsFacade>(controller);
    switch (screen) {
    case PromoScreen::referral:
        nav.requestQuestTab();
        return;
    case PromoScreen::devices:
        nav.requestAddDeviceTab();
        return;
    case PromoScreen::plans:
        nav.requestPlansTab();
        return;
    case PromoScreen::offer:
        if (openOffer)
            openOffer();
        else
            showOffer(controller, nullptr);
        return;
    case PromoScreen::support:
        nav.requestSupportTab();
        return;
    case PromoScreen::tg:
        nav.requestTgTab();
        return;
    }
}

// ---- the slot's pieces ---------------------------------------------------------------------

inline namespace promo_sidebar_promo_view {

// The icon a slide names by word.
IconGlyph promoIconGlyph(PromoIcon icon)
{
    switch (icon) {
    case PromoIcon::devices: return Lucide::monitorSmartphone;
    case PromoIcon::web: return Lucide::globe;
    case PromoIcon::gift: return Lucide::gift;
    case PromoIcon::percent: return Lucide::badgePercent;
    case PromoIcon::star: return Lucide::gem;
    case PromoIcon::bolt: return Lucide::zap;
    case PromoIcon::shield: return Lucide::shieldCheck;
    case PromoIcon::chat: return Lucide::messageCircle;
    case PromoIcon::tv: return Lucide::tv;
    case PromoIcon::phone: return Lucide::smartphone;
    case PromoIcon::router: return Lucide::route;
    }
    return Lucide::gift;
}

// Slide art decodes as its first bytes name it; anything else stays undecoded.
std::optional<QImage> decodeArt(const QByteArray& bytes)
{
    const std::optional<SniffedImage> kind = sniffImage(bytes);
    if (!kind)
        return std::nullopt;
    const char* format = *kind == SniffedImage::png ? "PNG" : *kind == SniffedImage::jpeg ? "JPEG" : "WEBP";
    QImage decoded;
    if (!decoded.loadFromData(bytes, format))
        return std::nullopt;
    return decoded;
}

constexpr int kTileHeight = 104;
constexpr int kCompactTileHeight = 72;

QString systemTextKey(SidebarSystemTile tile)
{
    switch (tile) {
    case SidebarSystemTile::trialEnded:
        return QStringLiteral("promo_sys_trial_ended");
    case SidebarSystemTile::trialLastDay:
        return QStringLiteral("promo_sys_trial_last");
    case SidebarSystemTile::paidEnded:
        return QStringLiteral("promo_sys_paid_ended");
    case SidebarSystemTile::paidLastDay:
        break;
    }
    return QStringLiteral("promo_sys_paid_last");
}

QString promoSystemActionText(const PromoSystemOfferFacts& offer, const Strings& strings)
{
    switch (offer.kind) {
    case PromoSystemOfferKind::renew:
        return strings.fill(QStringLiteral("promo_sys_offer_renew"), QStringLiteral("p"),
                            offer.discountPercent.value_or(0));
    case PromoSystemOfferKind::discount:
        return strings.fill(QStringLiteral("promo_sys_offer_discount"), QStringLiteral("p"),
                            offer.discountPercent.value_or(0));
    case PromoSystemOfferKind::any:
        break;
    }
    return strings.get(QStringLiteral("promo_sys_offer_any"));
}

// The tile's box: the hide button sits over its top-right corner.
class TileBox : public QWidget {
public:
    using QWidget::QWidget;
    QWidget* corner = nullptr;

protected:
    void resizeEvent(QResizeEvent*) override
    {
        if (corner)
            corner->move(width() - corner->width() - 6, 6);
    }
};

// A one-line pill: a discount in the success tone, a word in the primary container colours.
class PromoBadge : public QWidget {
public:
    PromoBadge(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text))
    {
        setObjectName(isDiscountBadge(text_) ? QStringLiteral("promo_badge_discount")
                                             : QStringLiteral("promo_badge_word"));
        setFixedSize(qCeil(tabularWidth(badgeFont(), text_) + 16), 20);
    }

    static QFont badgeFont()
    {
        QFont f;
        f.setPixelSize(11);
        f.setWeight(QFont::DemiBold);
        return f;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppThemeData& theme = AppTheme::of(this);
        QColor fill;
        QColor ink;
        if (isDiscountBadge(text_)) {
            const StatusColors& tones = StatusColors::of(this);
            fill = tones.successBg;
            ink = tones.success;
        } else {
            fill = theme.scheme.primaryContainer.value_or(theme.scheme.secondaryContainer);
            ink = theme.scheme.onPrimaryContainer;
        }
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.setFont(badgeFont());
        p.setPen(ink);
        const QFontMetricsF m(badgeFont());
        const double w = tabularWidth(badgeFont(), text_);
        drawTabularText(p, QPointF((width() - w) / 2, (height() + m.ascent() - m.descent()) / 2), text_);
    }

private:
    QString text_;
};

// One slide as a button: title, subline, badge and corner art.
class PromoTileButton : public QAbstractButton {
public:
    PromoTileButton(const SidebarPromoSlide& slide, std::optional<QByteArray> image, const Strings& strings,
                    const QDateTime& now, const QString& label, bool hovered, bool compact, QWidget* parent)
        : QAbstractButton(parent), slide_(slide), compact_(compact), hovered_(hovered)
    {
        setObjectName(QStringLiteral("promo_tile_") + slide.id);
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        makeKitControl(this, {.ringRadius = 16});
        setFixedHeight(compact ? kCompactTileHeight : kTileHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        title_ = slide.title.value_or(QString());
        if (!compact)
            subline_ = promoSubline(slide, strings, now);
        if (image) {
            art_ = decodeArt(*image);
            hasArt_ = true;
        } else if (slide.emoji && promoEmojiSupported(*slide.emoji)) {
            glyph_ = *slide.emoji;
            hasArt_ = true;
        } else if (slide.icon) {
            icon_ = promoIconGlyph(*slide.icon);
            hasArt_ = true;
        }
        if (slide.badge)
            badge_ = new PromoBadge(*slide.badge, this);
    }

    // Whether the title takes two lines at the tile's width less 30.
    bool titleWraps() const { return titleLines(width() - 30 - 24) > 1; }
    // Raised by a shadow (the slot draws it around the tile) while hovered.
    bool raised() const { return hovered_; }
    void setRaised(bool raised) { hovered_ = raised; }
    const std::optional<QString>& subline() const { return subline_; }

protected:
    static QFont titleFont()
    {
        QFont f;
        f.setPixelSize(14);
        f.setWeight(QFont::DemiBold);
        return f;
    }
    int titleLines(int width) const
    {
        if (width <= 0 || title_.isEmpty())
            return 1;
        QTextLayout layout(title_, titleFont());
        layout.beginLayout();
        int lines = 0;
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            ++lines;
        }
        layout.endLayout();
        return std::min(lines, 2);
    }
    void resizeEvent(QResizeEvent*) override
    {
        if (!badge_)
            return;
        // Compact tiles drop the badge when the title needs both lines.
        badge_->setVisible(!(compact_ && titleWraps()));
        badge_->move(12, height() - badge_->height() - 10);
    }
    void paintEvent(QPaintEvent*) override
    {
        const AppThemeData& theme = AppTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(slide_.style == PromoTileStyle::gift ? promoTintedTile(theme) : theme.card);
        p.drawRoundedRect(QRectF(rect()), 16, 16);
        const int titleWidth = width() - 12 - 30;
        p.setFont(titleFont());
        p.setPen(theme.scheme.onSurface);
        const QFontMetricsF tm(titleFont());
        const int lines = titleLines(titleWidth);
        QRectF titleRect(12, 10, titleWidth, tm.lineSpacing() * lines);
        const QString shown = lines > 1 ? title_ : tm.elidedText(title_, Qt::ElideRight, titleWidth);
        p.drawText(titleRect, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, shown);
        if (subline_) {
            QFont f;
            f.setPixelSize(12);
            p.setFont(f);
            p.setPen(mutedOf(theme));
            const int right = lines > 1 && hasArt_ ? 60 : 12;
            const QFontMetricsF sm(f);
            const double w = width() - 12 - right;
            p.drawText(QPointF(12, titleRect.bottom() + sm.ascent() + 2), sm.elidedText(*subline_, Qt::ElideRight, w));
        }
        if (hasArt_) {
            const double size = compact_ ? 28 : 40;
            if (art_ || (glyph_.isEmpty() && !icon_)) {
                const double box = size + 8;
                const QRectF r(width() - 8 - box, height() - 8 - box, box, box);
                if (art_ && !art_->isNull()) {
                    const QSizeF fit = art_->size().scaled(r.size().toSize(), Qt::KeepAspectRatio);
                    p.drawImage(QRectF(r.center() - QPointF(fit.width() / 2, fit.height() / 2), fit), *art_);
                }
            } else {
                const double inset = compact_ ? 10 : 12;
                const QPointF c(width() - inset - size / 2, height() - inset - size / 2);
                const bool gift = slide_.style == PromoTileStyle::gift;
                p.save();
                p.translate(c);
                p.rotate(-0.14 * 180 / 3.14159265358979);
                p.setBrush(gift ? theme.scheme.primary
                                : theme.scheme.primaryContainer.value_or(theme.scheme.secondaryContainer));
                p.drawEllipse(QPointF(0, 0), size / 2, size / 2);
                const QColor ink = gift ? QColor(Qt::white) : theme.scheme.primary;
                if (icon_) {
                    paintIcon(p, QRectF(-size / 4, -size / 4, size / 2, size / 2), *icon_, ink);
                } else {
                    QFont f;
                    f.setPixelSize(int(size / 2));
                    p.setFont(f);
                    p.setPen(ink);
                    p.drawText(QRectF(-size / 2, -size / 2, size, size), Qt::AlignCenter, glyph_);
                }
                p.restore();
            }
        }
    }

private:
    SidebarPromoSlide slide_;
    bool compact_;
    QString title_;
    std::optional<QString> subline_;
    std::optional<QImage> art_;
    QString glyph_;   // the slide's emoji
    std::optional<IconGlyph> icon_;
    bool hasArt_ = false;
    PromoBadge* badge_ = nullptr;
    bool hovered_ = false;
};

// The system tile: what ended or ends today, and a pill with what to do.
class SystemTileButton : public QAbstractButton {
public:
    SystemTileButton(QString text, QString action, bool compact, QWidget* parent)
        : QAbstractButton(parent), text_(std::move(text)), action_(std::move(action)), compact_(compact)
    {
        setObjectName(QStringLiteral("promo_system_tile"));
        setAccessibleName(text_ + QStringLiteral(". ") + action_);
        setCursor(Qt::PointingHandCursor);
        makeKitControl(this, {.ringRadius = 16});
        setFixedHeight(compact ? kCompactTileHeight : kTileHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* pill = new QWidget(this);
        pill->setObjectName(QStringLiteral("promo_system_action"));
        pill->setAttribute(Qt::WA_TransparentForMouseEvents);
        pill_ = pill;
    }
    const QString& text() const { return text_; }
    const QString& action() const { return action_; }


protected:
    void resizeEvent(QResizeEvent*) override
    {
        // The tile's own height at the least; a title that wraps further than
        // that holds grows the tile by its lines instead of losing the last one.
        const double lines = QFontMetricsF(titleFont())
                                 .boundingRect(QRectF(0, 0, std::max(width() - 24, 1), 10000),
                                               Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text_)
                                 .height();
        const int wanted = std::max(compact_ ? kCompactTileHeight : kTileHeight,
                                    int(std::ceil(kTextTop + lines + kTextGap + pillHeight() + kPillBottom)));
        if (wanted != height())
            setFixedHeight(wanted);
        const int h = pillHeight();
        pill_->setGeometry(12, height() - h - kPillBottom, width() - 24, h);
    }
    void paintEvent(QPaintEvent*) override
    {
        const AppThemeData& theme = AppTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(promoTintedTile(theme));
        p.drawRoundedRect(QRectF(rect()), 16, 16);
        QFont f = titleFont();
        p.setFont(f);
        p.setPen(theme.scheme.onSurface);
        p.drawText(QRectF(12, kTextTop, width() - 24, pill_->y() - kTextGap - kTextTop),
                   Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text_);
        const QRectF pill = pill_->geometry();
        p.setBrush(theme.scheme.primaryContainer.value_or(theme.scheme.secondaryContainer));
        p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        f.setPixelSize(12);
        p.setFont(f);
        p.setPen(theme.scheme.onPrimaryContainer);
        p.drawText(pill.adjusted(10, 0, -24, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetricsF(f).elidedText(action_, Qt::ElideRight, pill.width() - 34));
        paintIcon(p, QRectF(pill.right() - 10 - 14, pill.center().y() - 7, 14, 14), Lucide::chevronRight,
                  theme.scheme.onPrimaryContainer);
    }

private:
    static constexpr int kTextTop = 8;
    static constexpr int kTextGap = 4;   // between the title's last line and the pill
    static constexpr int kPillBottom = 10;
    static QFont titleFont()
    {
        QFont f;
        f.setPixelSize(14);
        f.setWeight(QFont::DemiBold);
        return f;
    }
    int pillHeight() const { return compact_ ? 26 : 30; }

    QString text_;
    QString action_;
    bool compact_;
    QWidget* pill_;
};

// A page dot: a wide bar when active.
// A page dot: a bar 16 wide in the primary colour when active, 6 wide and
// faint otherwise; `level` (0 inactive .. 1 active) moves between the two.
class PromoDot : public QAbstractButton {
public:
    PromoDot(int index, bool active, const QString& tooltip, std::function<double()> level, QWidget* parent)
        : QAbstractButton(parent), active_(active), level_(std::move(level))
    {
        setObjectName(QStringLiteral("promo_dot_") + QString::number(index));
        setToolTip(tooltip);
        new DelayedTooltip(this, SidebarPromoSlot::kDotTipDelay, motionTimers(this));
        setCursor(Qt::PointingHandCursor);
        makeKitControl(this, {.ringRadius = FocusRing::kStadium});
        setFixedSize(24, 20);
    }
    bool active() const { return active_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppThemeData& theme = AppTheme::of(this);
        const double t = std::clamp(level_ ? level_() : (active_ ? 1.0 : 0.0), 0.0, 1.0);
        const QColor rest = withAlpha(mutedOf(theme), 0.28).toRgb();
        const QColor lit = theme.scheme.primary.toRgb();
        const auto mix = [t](double a, double b) { return float(a + (b - a) * t); };
        const QColor ink = QColor::fromRgbF(mix(rest.redF(), lit.redF()), mix(rest.greenF(), lit.greenF()),
                                            mix(rest.blueF(), lit.blueF()), mix(rest.alphaF(), lit.alphaF()));
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        const double w = 6 + 10 * t;
        p.drawRoundedRect(QRectF((width() - w) / 2, 7, w, 6), 3, 3);
    }

private:
    bool active_;
    std::function<double()> level_;
};

// The old tile laid over the new one, fading out: together a cross-fade.
class FadeOverlay : public QWidget {
public:
    FadeOverlay(QPixmap picture, QWidget* parent) : QWidget(parent), picture_(std::move(picture))
    {
        setObjectName(QStringLiteral("promo_crossfade"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    double opacity = 1;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setOpacity(opacity);
        p.drawPixmap(0, 0, picture_);
    }

private:
    QPixmap picture_;
};

}  // namespace promo_sidebar_promo_view

SidebarPromoSlot::UrlOpener& SidebarPromoSlot::openExternal()
{
    static UrlOpener opener = [](QString url) { return openUrl(std::move(url)); };
    return opener;
}

inline namespace promo_sidebar_promo_view {

// Shows the offer on display; without one, or when reading it fails, runs
// the fallback (the plans tab when none was given). Nothing is shown or
// logged on failure.
QCoro::Task<> openOffer(QPointer<QObject> controller, OffersFacade* offers, SignalsFacade* nav,
                        std::function<void()> orElse)
{
    std::optional<PromoOffer> offer;
    try {
        QCoro::Task<std::optional<PromoOffer>> reading = offers->offerForDisplay();
        offer = co_await std::move(reading);
    } catch (...) {
        offer.reset();
    }
    if (!controller)
        co_return;
    if (offer) {
        try {
            nav->promptOffer(*offer);
            co_return;
        } catch (...) {
        }
    }
    if (orElse)
        orElse();
    else
        nav->requestPlansTab();
}

// The round hide button: the cross alone, on a faint disc of the muted colour
// while the pointer is over it or it is pressed. No frame of the style's own.
class PromoHideButton : public QToolButton {
public:
    explicit PromoHideButton(QWidget* parent) : QToolButton(parent) { setAttribute(Qt::WA_Hover); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isDown() || underMouse()) {
            QColor disc = mutedOf(AppTheme::of(this));
            disc.setAlphaF(isDown() ? 0.24 : 0.14);
            p.setPen(Qt::NoPen);
            p.setBrush(disc);
            p.drawEllipse(QRectF(rect()));
        }
        const QSize glyph = iconSize();
        icon().paint(&p, QRect(QPoint((width() - glyph.width()) / 2, (height() - glyph.height()) / 2), glyph));
    }
};

void showOffer(AppController& controller, std::function<void()> orElse)
{
    startDetached(openOffer(QPointer<QObject>(controllerObject(controller)), &facadeOf<OffersFacade>(controller),
                            &facadeOf<SignalsFacade>(controller), std::move(orElse)),
                  [](const QString&) {}, QStringLiteral("promo offer"));
}

}  // namespace promo_sidebar_promo_view

bool SidebarPromoSlot::compactFor(const QWidget* context)
{
    const QWidget* window = context ? context->window() : nullptr;
    if (!window || window->height() <= 0)
        return false;
    // In the app's units: the routes are drawn at their scale, so a window
    // of 720 real pixels holds more than 800 of them.
    return window->height() / UiScaleBox::scaleOf(context) < 800;
}

SidebarPromoSlot::SidebarPromoSlot(AppController& controller, const std::optional<PlanBlockModel>& planBlock,
                                   SidebarPromoPlace place, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      lifecycle_(facadeOf<LifecycleFacade>(controller)),
      screen_(facadeOf<ScreenFacade>(controller)),
      settings_(facadeOf<SettingsFacade>(controller)),
      signals_(facadeOf<SignalsFacade>(controller)),
      planBlock_(planBlock),
      place_(place),
      center_(promoCenterInstance(controller)),
      owner_(controllerObject(controller)),
      host_(PromoHost::of(controller)),
      layout_(new QVBoxLayout(this)),
      hideMenu_(new QMenu(this))
{
    setObjectName(QStringLiteral("nav_promo_slot"));
    hideMenu_->setObjectName(QStringLiteral("promo_hide_menu"));
    fade_ = new AnimationValue(kCrossFade, QEasingCurve::Linear, false, this);
    fade_->setObjectName(QStringLiteral("promo_crossfade_value"));
    hideFade_ = new AnimationValue(kHideFade, QEasingCurve::Linear, false, this);
    hideFade_->setObjectName(QStringLiteral("promo_hide_fade_value"));
    hideFade_->setValue(1);
    dotFade_ = new AnimationValue(kDotChange, QEasingCurve::Linear, false, this);
    dotFade_->setObjectName(QStringLiteral("promo_dot_value"));
    connect(fade_, &AnimationValue::valueChanged, this, &SidebarPromoSlot::onFade);
    connect(hideFade_, &AnimationValue::valueChanged, this, &SidebarPromoSlot::onHideFade);
    connect(dotFade_, &AnimationValue::valueChanged, this, &SidebarPromoSlot::onDotFade);
    layout_->setContentsMargins(12, 8, 12, 8);
    layout_->setSpacing(0);
    auto* once = hideMenu_->addAction(Strings(settings_.language()).get(QStringLiteral("promo_hide_once")));
    once->setObjectName(QStringLiteral("promo_hide_once"));
    auto* forGood = hideMenu_->addAction(Strings(settings_.language()).get(QStringLiteral("promo_hide_forever")));
    forGood->setObjectName(QStringLiteral("promo_hide_forever"));
    connect(once, &QAction::triggered, this, [this] { hide(false); });
    connect(forGood, &QAction::triggered, this, [this] { hide(true); });
    // The guards keep signals sent while the slot's children are torn down
    // (a menu closing, focus leaving) away from the half-destroyed slot.
    std::shared_ptr<bool> alive = alive_;
    connect(hideMenu_, &QMenu::aboutToShow, this, [this, alive] {
        if (*alive)
            setLit([this] { menuOpen_ = true; });
    });
    connect(hideMenu_, &QMenu::aboutToHide, this, [this, alive] {
        if (*alive)
            setLit([this] { menuOpen_ = false; });
    });

    if (qGuiApp) {
        // An unknown state at start counts as resumed.
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            appActive_ = state == Qt::ApplicationActive;
            schedule();
        });
    }
    // Queued: focus moves while the slot rebuilds its own content.
    connect(
        qApp, &QApplication::focusChanged, this,
        [this, alive] {
            if (!*alive)
                return;
            // Keyboard focus only (the ring is up): a tile that took the focus
            // by a click, or got it back as its dialog closed, holds nothing.
            QWidget* now = QApplication::focusWidget();
            const FocusRing* ring = now ? FocusRing::of(now) : nullptr;
            const bool inside = now && isAncestorOf(now) && ring && ring->shown();
            if (inside != focused_)
                setLit([this, inside] { focused_ = inside; });
        },
        Qt::QueuedConnection);
    connectPromoCenter(center_, this, [this] {
        rebuild();
        schedule();
    });
    connect(&signals_.windowFocusSignal(), &ValueNotifier::changed, this, [this] {
        if (pinned_)
            setLit([this] { pinned_ = false; });
    });
    auto* live = new AnimationsLive(this);
    connect(live, &AnimationsLive::changed, this, [this, alive](bool on) {
        if (*alive && on != tickerOn_) {
            tickerOn_ = on;
            schedule();
        }
    });
    attachPromoCenter(center_, host_);
    rebuild();
    schedule();
}

SidebarPromoSlot::~SidebarPromoSlot()
{
    *alive_ = false;
    autoTimer_.reset();
    shownTimer_.reset();
    if (owner_)
        detachPromoCenter(center_, host_);
}

QDateTime SidebarPromoSlot::now() const
{
    return promoCenterNow(center_);
}

QList<SidebarPromoSlide> SidebarPromoSlot::visible() const
{
    return promoCenterSlides(center_, *host_, now());
}

SidebarSlotMode SidebarPromoSlot::mode() const
{
    return sidebarSlotModeOf(sidebarSystemTileOf(planBlock_), place_);
}

std::optional<SidebarPromoSlide> SidebarPromoSlot::currentSlide() const
{
    if (mode() != SidebarSlotMode::slides)
        return std::nullopt;
    const QList<SidebarPromoSlide> slides = visible();
    if (slides.isEmpty())
        return std::nullopt;
    return slides[std::clamp(slideIndex_, 0, int(slides.size()) - 1)];
}

bool SidebarPromoSlot::autoplayArmed() const
{
    return autoTimer_ && autoTimer_->isActive();
}

void SidebarPromoSlot::enterEvent(QEnterEvent*)
{
    setLit([this] { hovered_ = true; });
}

void SidebarPromoSlot::leaveEvent(QEvent*)
{
    setLit([this] { hovered_ = false; });
}

void SidebarPromoSlot::rebuild()
{
    // A change of slide cross-fades: the old tile's picture fades out over the new one.
    const std::optional<SidebarPromoSlide> next = currentSlide();
    if (next && drawnSlideId_ && *drawnSlideId_ != next->id && content_ && !reduceMotion(this)) {
        if (auto* box = content_->findChild<TileBox*>()) {
            fadePicture_ = box->grab();
            fade_->start();
        }
    }
    if (fadeOverlay_) {
        delete fadeOverlay_;
        fadeOverlay_ = nullptr;
    }
    // A rebuild in the middle of a fade (hover, focus) carries it on.
    const std::optional<QPixmap> fadeFrom =
        fade_->isRunning() && !fadePicture_.isNull() ? std::optional<QPixmap>(fadePicture_) : std::nullopt;
    std::optional<QString> newSlideId;
    fadeHideButton();
    raisedTile_ = nullptr;
    tile_ = nullptr;
    // The keyboard stays where it was across the rebuild (a dot just chosen,
    // the tile whose focus holds the autoplay).
    const FocusCarry focus(content_);
    retireWidget(content_);   // a lookup finds only the new content
    content_ = nullptr;
    const Strings strings(settings_.language());
    const bool compact = compactFor(this);
    const SidebarSlotMode m = mode();
    QWidget* content = nullptr;
    if (m == SidebarSlotMode::system) {
        const SidebarSystemTile tile = *sidebarSystemTileOf(planBlock_);
        const std::optional<PromoSystemOfferFacts> offer = promoCenterSystemOffer(center_, *host_, now());
        QString action;
        const bool trial = tile == SidebarSystemTile::trialEnded || tile == SidebarSystemTile::trialLastDay;
        if (!offer)
            action = strings.get(trial ? QStringLiteral("choose_plan") : QStringLiteral("renew"));
        else
            action = promoSystemActionText(*offer, strings);
        auto* button = new SystemTileButton(strings.get(systemTextKey(tile)), action, compact, this);
        const bool withOffer = offer.has_value();
        connect(button, &QAbstractButton::clicked, this, [this, tile, withOffer] { onSystemTap(tile, withOffer); });
        content = button;
    } else if (m == SidebarSlotMode::slides) {
        const QList<SidebarPromoSlide> slides = visible();
        if (!slides.isEmpty()) {
            const int index = std::clamp(slideIndex_, 0, int(slides.size()) - 1);
            const SidebarPromoSlide slide = slides[index];
            auto* box = new QWidget(this);
            auto* column = new QVBoxLayout(box);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            auto* tileBox = new TileBox(box);
            tileBox->setFixedHeight(compact ? kCompactTileHeight : kTileHeight);
            auto* tile = new PromoTileButton(
                slide, promoCenterImage(center_, slide), strings, now(),
                strings.fillAll(QStringLiteral("promo_slide_label"),
                                {{QStringLiteral("title"), slide.title.value_or(QString())},
                                 {QStringLiteral("n"), index + 1},
                                 {QStringLiteral("m"), int(slides.size())}}),
                hovered_ || menuOpen_, compact, tileBox);
            connect(tile, &QAbstractButton::clicked, this, [this, slide] { tap(slide); });
            tile_ = tile;
            raisedTile_ = hovered_ || menuOpen_ ? tile : nullptr;
            auto* hideFade = new QWidget(tileBox);
            hideFade->setObjectName(QStringLiteral("promo_hide_x_fade"));
            hideFade->setFixedSize(22, 22);
            auto* hideOpacity = new QGraphicsOpacityEffect(hideFade);
            hideOpacity->setOpacity(hideButtonOpacity());
            hideFade->setGraphicsEffect(hideOpacity);
            hideEffect_ = hideOpacity;
            auto* hideButton = new PromoHideButton(hideFade);
            hideButton->setObjectName(QStringLiteral("promo_hide_x"));
            hideButton->setIcon(glyphIcon(Lucide::x, [b = QPointer<QToolButton>(hideButton)] {
                return mutedOf(AppTheme::of(b.data()));
            }));
            hideButton->setIconSize(QSize(14, 14));
            hideButton->setToolTip(strings.get(QStringLiteral("promo_hide")));
            new DelayedTooltip(hideButton, kHideTipDelay, motionTimers(this));
            hideButton->setFixedSize(22, 22);
            // Only a cross shows: the reader says the tooltip's words, and the ring is round like the button.
            makeKitControl(hideButton, {.name = [b = QPointer<QToolButton>(hideButton)] {
                                            return b ? b->toolTip() : QString();
                                        },
                                        .ringRadius = FocusRing::kCircle});
            connect(hideButton, &QToolButton::clicked, this, [this, hideButton] {
                if (hideMenu_->isVisible())
                    hideMenu_->hide();
                else
                    hideMenu_->popup(hideButton->mapToGlobal(QPoint(0, hideButton->height() + 4)));
            });
            auto* tileLayout = new QVBoxLayout(tileBox);
            tileLayout->setContentsMargins(0, 0, 0, 0);
            tileLayout->addWidget(tile);
            hideFade->raise();
            if (fadeFrom && !fadeFrom->isNull()) {
                auto* overlay = new FadeOverlay(*fadeFrom, tileBox);
                overlay->setGeometry(0, 0, fadeFrom->width(), tileBox->height());
                overlay->opacity = 1 - fade_->value();
                overlay->raise();
                hideFade->raise();
                fadeOverlay_ = overlay;
            }
            newSlideId = slide.id;
            column->addWidget(tileBox);
            if (slides.size() >= 2) {
                auto* dots = new QWidget(box);
                dots->setFixedHeight(20);
                auto* row = new QHBoxLayout(dots);
                row->setContentsMargins(0, 0, 0, 0);
                row->setSpacing(0);
                row->addStretch(1);
                for (int i = 0; i < slides.size(); ++i) {
                    auto* dot = new PromoDot(i, i == index,
                                             strings.get(QStringLiteral("promo_slide_go"))
                                                 .replace(QStringLiteral("{n}"), QString::number(i + 1)),
                                             [this, i] { return dotLevel(i); }, dots);
                    // The arrows walk the dots; Tab goes on past them.
                    KitControl::of(dot)->setArrowGroup(dots);
                    connect(dot, &QAbstractButton::clicked, this, [this, i] {
                        // The dot of the slide on show only pins it: the tile stays.
                        if (i == slideIndex_) {
                            setLit([this] { pinned_ = true; });
                            return;
                        }
                        set([this, i] {
                            slideIndex_ = i;
                            pinned_ = true;
                        });
                    });
                    row->addWidget(dot);
                }
                row->addStretch(1);
                column->addWidget(dots);
            }
            tileBox->corner = hideFade;
            content = box;
            if (index != dotTo_) {
                dotFrom_ = reduceMotion(this) ? -1 : dotTo_;
                dotTo_ = index;
                if (dotFrom_ >= 0)
                    dotFade_->start();
            }
        }
    }
    if (content) {
        layout_->addWidget(content);
        content->show();
        setVisible(true);
        layout_->setContentsMargins(12, 8, 12, 8);
        focus.restore(content);
    } else {
        // No content takes no space at all.
        layout_->setContentsMargins(0, 0, 0, 0);
    }
    content_ = content;
    drawnSlideId_ = newSlideId;
    setMinimumHeight(0);
    updateGeometry();
}

void SidebarPromoSlot::fadeHideButton()
{
    const bool hideLit = hovered_ || focused_ || menuOpen_;
    if ((hideLit ? 1.0 : 0.5) != hideTo_) {
        hideFrom_ = hideButtonOpacity();
        hideTo_ = hideLit ? 1.0 : 0.5;
        hideFade_->start();
    }
}

void SidebarPromoSlot::relight()
{
    fadeHideButton();
    const bool raised = hovered_ || menuOpen_;
    if (auto* tile = static_cast<PromoTileButton*>(tile_.data())) {
        tile->setRaised(raised);
        raisedTile_ = raised ? tile_ : nullptr;
    }
    update();
}

void SidebarPromoSlot::paintEvent(QPaintEvent*)
{
    // The hovered tile is raised: a soft shadow, drawn here so it may reach
    // past the tile into the slot's padding.
    if (!raisedTile_ || !raisedTile_->isVisible())
        return;
    const QRectF box(raisedTile_->mapTo(this, QPoint(0, 0)), QSizeF(raisedTile_->size()));
    const bool dark = AppTheme::of(this).brightness == Brightness::dark;
    const QColor shade = QColor(0, 0, 0, dark ? 96 : 36);
    const double blur = 12;
    const int steps = 6;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = steps; i >= 1; --i) {
        const double grow = blur * i / steps / 2;
        p.setBrush(withAlpha(shade, shade.alphaF() / steps * 1.5));
        p.drawRoundedRect(box.translated(0, 3).adjusted(-grow, -grow, grow, grow), 16 + grow, 16 + grow);
    }
}

double SidebarPromoSlot::hideButtonOpacity() const
{
    return hideFrom_ + (hideTo_ - hideFrom_) * hideFade_->value();
}

double SidebarPromoSlot::dotLevel(int i) const
{
    const double v = dotFade_->value();
    if (dotFrom_ >= 0 && dotFade_->isRunning()) {
        if (i == dotTo_)
            return v;
        if (i == dotFrom_)
            return 1 - v;
    }
    return i == dotTo_ ? 1.0 : 0.0;
}

void SidebarPromoSlot::onFade(double value)
{
    if (auto* overlay = static_cast<FadeOverlay*>(fadeOverlay_.data())) {
        overlay->opacity = 1 - value;
        overlay->update();
        if (value >= 1) {
            delete overlay;
            fadeOverlay_ = nullptr;
        }
    }
    if (value >= 1)
        fadePicture_ = QPixmap();
}

void SidebarPromoSlot::onHideFade(double)
{
    if (hideEffect_)
        hideEffect_->setOpacity(hideButtonOpacity());
}

void SidebarPromoSlot::onDotFade(double)
{
    if (!content_)
        return;
    for (QWidget* dot : content_->findChildren<QAbstractButton*>(QRegularExpression(QStringLiteral("^promo_dot_"))))
        dot->update();
}

void SidebarPromoSlot::schedule()
{
    const std::optional<SidebarPromoSlide> slide = currentSlide();
    armShown(slide);
    const int count = mode() == SidebarSlotMode::slides ? int(visible().size()) : 0;
    const int autoplayS = promoCenterAutoplayS(center_);
    const bool autoplay = !hovered_ && !focused_ && !menuOpen_ && !dialogOpen_ && !pinned_ && appActive_ &&
                          tickerOn_ && !reduceMotion(this) && count >= 2 && autoplayS > 0;
    if (!autoplay) {
        autoTimer_.reset();
        autoKey_.reset();
        return;
    }
    const QString key = QStringLiteral("%1/%2/%3").arg(slideIndex_).arg(count).arg(autoplayS);
    // A rebuild does not restart the countdown.
    if (autoplayArmed() && autoKey_ == key)
        return;
    autoKey_ = key;
    std::shared_ptr<bool> alive = alive_;
    autoTimer_ = motionTimers(this)(Millis(autoplayS * 1'000), [this, alive] {
        if (*alive)
            onAutoStep();
    });
}

void SidebarPromoSlot::onAutoStep()
{
    autoKey_.reset();
    const int count = int(visible().size());
    slideIndex_ = (slideIndex_ + 1) % (count >= 2 ? count : 1);
    rebuild();
    schedule();
}

void SidebarPromoSlot::armShown(const std::optional<SidebarPromoSlide>& slide)
{
    std::optional<QString> key;
    if (slide && appActive_ && tickerOn_ && promoCenterEventsEnabled(center_))
        key = promoCenterKeyOf(*slide) + QLatin1Char('#') + QString::number(slideIndex_);
    if (key == shownKey_)
        return;
    shownTimer_.reset();
    shownKey_ = key;
    if (!key)
        return;
    const SidebarPromoSlide remembered = *slide;
    const int pos = slideIndex_;
    const bool autoShown = !pinned_;
    std::shared_ptr<bool> alive = alive_;
    shownTimer_ = motionTimers(this)(kShownDelay, [this, alive, remembered, pos, autoShown] {
        if (!*alive || !appActive_ || !tickerOn_)
            return;
        startDetached(reportShown(remembered, autoShown, pos), [](const QString&) {}, QStringLiteral("promo shown"));
    });
}

QCoro::Task<> SidebarPromoSlot::reportShown(SidebarPromoSlide slide, bool autoShown, int pos)
{
    std::shared_ptr<bool> alive = alive_;
    std::optional<bool> visible;
    try {
        QCoro::Task<std::optional<bool>> asking = lifecycle_.isWindowVisible();
        visible = co_await withTimeLimit(std::move(asking), kWindowQueryLimit, motionTimers(this));
    } catch (...) {
        visible.reset();
    }
    if (!*alive || visible == false)
        co_return;
    promoCenterNoteShown(center_, slide, autoShown, pos);
}

void SidebarPromoSlot::tap(const SidebarPromoSlide& slide)
{
    promoCenterNoteClick(center_, slide);
    if (const auto* go = std::get_if<PromoGo>(&slide.action)) {
        this->go(go->link);
        return;
    }
    const auto* open = std::get_if<PromoOpenModal>(&slide.action);
    if (!open || !open->modal)
        return;
    startDetached(runDialog(slide, *open->modal), [](const QString&) {}, QStringLiteral("promo dialog"));
}

QCoro::Task<> SidebarPromoSlot::runDialog(SidebarPromoSlide slide, PromoModal modal)
{
    // The whole time until the dialog has closed counts as open: no autoplay.
    std::shared_ptr<bool> alive = alive_;
    setLit([this] { dialogOpen_ = true; });
    QCoro::Task<> showing = showSidebarPromoDialog(this, controller_, std::move(slide), std::move(modal));
    co_await std::move(showing);
    if (*alive)
        setLit([this] { dialogOpen_ = false; });
}

void SidebarPromoSlot::go(const PromoLink& link)
{
    if (link.screen) {
        openPromoScreen(controller_, *link.screen);
        return;
    }
    if (!link.url)
        return;
    screen_.logUi(QStringLiteral("promo: открываю ссылку ") + link.host().value_or(QStringLiteral("?")));
    // The result is of no interest: a browser that does not open is the user's to see.
    startDetached(openExternal()(*link.url), [](const QString&) {}, QStringLiteral("promo link"));
}

void SidebarPromoSlot::hide(bool forGood)
{
    const std::optional<SidebarPromoSlide> slide = currentSlide();
    if (!slide)
        return;
    promoCenterHide(center_, *slide, forGood);
    set([this] { slideIndex_ = 0; });
}

void SidebarPromoSlot::onSystemTap(SidebarSystemTile tile, bool withOffer)
{
    if (!withOffer) {
        systemGo(tile);
        return;
    }
    QPointer<SidebarPromoSlot> self(this);
    SignalsFacade* nav = &signals_;
    showOffer(controller_, [self, nav, tile] {
        if (self)
            self->systemGo(tile);
        else if (tile == SidebarSystemTile::trialEnded)
            nav->requestCheckoutSheet();
        else
            nav->requestPlansTab(std::nullopt, tile != SidebarSystemTile::trialLastDay);
    });
}

void SidebarPromoSlot::systemGo(SidebarSystemTile tile)
{
    switch (tile) {
    case SidebarSystemTile::trialEnded:
        signals_.requestCheckoutSheet();
        return;
    case SidebarSystemTile::trialLastDay:
        signals_.requestPlansTab();
        return;
    case SidebarSystemTile::paidEnded:
    case SidebarSystemTile::paidLastDay:
        signals_.requestPlansTab(std::nullopt, true);
        return;
    }
}

// ---- the promo dialog and its rich text ----------------------------------------------------

inline namespace promo_sidebar_promo_view {

constexpr IconGlyph kExternalMark = Lucide::arrowUpRight;
constexpr IconGlyph kCloseCross = Lucide::x;
constexpr QChar kMarkSlot(kExternalMark);
constexpr QChar kHairSpace(0x200A);

QFont markFont()
{
    QFont f(QString::fromLatin1(Lucide::kFamily));
    f.setPixelSize(14);
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

// The three text styles of the blocks.
TextStyle baseStyle(const AppThemeData& theme)
{
    TextStyle s = theme.text.bodyMedium;
    s.color = theme.scheme.onSurface;
    s.height = 1.55;
    return s;
}

TextStyle mutedStyle(const AppThemeData& theme)
{
    TextStyle s = baseStyle(theme);
    s.color = mutedOf(theme);
    return s;
}

TextStyle headingStyle(const AppThemeData& theme)
{
    TextStyle s = theme.text.titleSmall;
    s.size = 14.5;
    s.height = 1.4;
    s.letterSpacing = 0;
    if (!s.color.isValid())
        s.color = theme.scheme.onSurface;
    return s;
}

struct CalloutColors {
    QColor box;
    QColor ink;
};

// The theme has no tertiary or error container pairs: warn falls to the
// secondary container pair, danger to the error pair.
CalloutColors calloutColors(const AppThemeData& theme, PromoCalloutTone tone)
{
    const ColorScheme& c = theme.scheme;
    switch (tone) {
    case PromoCalloutTone::info:
        if (c.primaryContainer)
            return {*c.primaryContainer, c.onPrimaryContainer};
        return {c.primary, c.onPrimary};
    case PromoCalloutTone::warn:
        return {c.secondaryContainer, c.onSecondaryContainer};
    case PromoCalloutTone::danger:
        break;
    }
    return {c.error, c.onError};
}

// A link block: the label, semibold, underlined while hovered, with the
// external-link mark; the whole row is one target.
class PromoLinkRowView : public QAbstractButton {
public:
    PromoLinkRowView(PromoRichText* owner, PromoLinkRow row, QColor color, QWidget* parent)
        : QAbstractButton(parent), owner_(owner), row_(std::move(row)), color_(color)
    {
        setObjectName(QStringLiteral("promo_link_row"));
        setText(row_.label);
        setCursor(Qt::PointingHandCursor);
        makeKitControl(this, {.role = QAccessible::Link, .ringRadius = 6});
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        connect(this, &QAbstractButton::clicked, this, [this] { owner_->follow(row_.link, row_.n); });
    }
    bool hovered() const { return owner_->hoveredView() == this; }

    QSize sizeHint() const override
    {
        // Measured in the font it is drawn in; one line of the blocks' text style tall.
        const QFontMetricsF m(labelFont());
        const double w = m.horizontalAdvance(row_.label) + (row_.link.url ? 2 + 14 : 0);
        const TextStyle style = baseStyle(AppTheme::of(this));
        return {int(std::ceil(w)) + 1, int(std::ceil(style.size * style.height.value_or(1.55)))};
    }

protected:
    QFont labelFont() const
    {
        QFont f = baseStyle(AppTheme::of(this)).font();
        f.setWeight(QFont::DemiBold);
        f.setUnderline(hovered());
        return f;
    }
    void enterEvent(QEnterEvent*) override { owner_->hover(this, -1, row_.link); }
    void leaveEvent(QEvent*) override
    {
        if (hovered())
            owner_->hover(nullptr, -1, std::nullopt);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QFont f = labelFont();
        p.setFont(f);
        p.setPen(color_);
        const QFontMetricsF m(f);
        const double markRoom = row_.link.url ? 16 : 0;
        const QString shown = m.elidedText(row_.label, Qt::ElideRight, width() - markRoom);
        const double baseline = (height() + m.ascent() - m.descent()) / 2;
        p.drawText(QPointF(0, baseline), shown);
        if (row_.link.url) {
            const double x = m.horizontalAdvance(shown) + 2;
            paintIcon(p, QRectF(x, (height() - 14) / 2.0, 14, 14), kExternalMark, color_);
        }
    }

private:
    PromoRichText* owner_;
    PromoLinkRow row_;
    QColor color_;
};

// The dot of a list without numbers: 5 across, 4 from the left and 9 from the top.
class ListDot : public QWidget {
public:
    explicit ListDot(QWidget* parent = nullptr) : QWidget(parent) { setFixedWidth(22); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::of(this).scheme.primary);
        p.drawEllipse(QRectF(4, 9, 5, 5));
    }
};

// A callout's box: the tone's container colour at 55 %.
class CalloutBox : public QWidget {
public:
    CalloutBox(QColor fill, QWidget* parent = nullptr) : QWidget(parent), fill_(fill) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(fill_, fill_.alphaF() * 0.55));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }

private:
    QColor fill_;
};

class DividerLine : public QWidget {
public:
    explicit DividerLine(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme& c = AppTheme::of(this).scheme;
        const QColor line = c.outlineVariant.isValid() ? c.outlineVariant : c.onSurface;
        QPainter p(this);
        p.fillRect(rect(), withAlpha(line, 0.6));
    }
};

// A small text link, underlined while the pointer is over it.
class QuietLink : public QAbstractButton {
public:
    QuietLink(QString label, std::function<void()> onTap, QWidget* parent = nullptr) : QAbstractButton(parent)
    {
        setText(std::move(label));
        setCursor(Qt::PointingHandCursor);
        makeKitControl(this, {.role = QAccessible::Link, .ringRadius = 6});
        setAttribute(Qt::WA_Hover);
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
            if (onTap)
                onTap();
        });
    }
    bool underlined() const { return over_; }

    QSize sizeHint() const override
    {
        const QFontMetricsF m(labelFont());
        return {int(std::ceil(m.horizontalAdvance(text()))) + 1, int(std::ceil(m.height())) + 8};
    }

protected:
    QFont labelFont() const
    {
        TextStyle style = AppTheme::of(this).text.bodySmall;
        style.size = 12.5;
        QFont f = style.font();
        f.setUnderline(over_);
        return f;
    }
    void enterEvent(QEnterEvent*) override
    {
        over_ = true;
        update();
    }
    void leaveEvent(QEvent*) override
    {
        over_ = false;
        update();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QFont f = labelFont();
        p.setFont(f);
        p.setPen(mutedOf(AppTheme::of(this)));
        const QFontMetricsF m(f);
        p.drawText(QPointF(0, 4 + m.ascent()), m.elidedText(text(), Qt::ElideRight, width()));
    }

private:
    bool over_ = false;
};

// A text button of the dialog: the label on one line and, for a web link,
// the external-link mark 4 after it.
class PromoTextButton : public QAbstractButton {
public:
    PromoTextButton(QString label, bool web, QWidget* parent = nullptr) : QAbstractButton(parent), web_(web)
    {
        setText(std::move(label));
        setCursor(Qt::PointingHandCursor);
        makeKitControl(this, {.ringRadius = 12});
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    std::function<void(bool)> onHover;

    QSize sizeHint() const override
    {
        const QFontMetricsF m(labelFont());
        const double w = 24 + m.horizontalAdvance(text()) + (web_ ? 4 + 14 : 0);
        return {int(std::ceil(w)), 44};
    }
    QSize minimumSizeHint() const override { return {48, 44}; }

protected:
    QFont labelFont() const
    {
        QFont f = AppTheme::of(this).text.labelLarge.font();
        f.setWeight(QFont::DemiBold);
        return f;
    }
    void enterEvent(QEnterEvent*) override
    {
        if (onHover)
            onHover(true);
        update();
    }
    void leaveEvent(QEvent*) override
    {
        if (onHover)
            onHover(false);
        update();
    }
    void paintEvent(QPaintEvent*) override
    {
        const AppThemeData& theme = AppTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || isDown()) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(theme.scheme.primary, isDown() ? 0.12 : 0.06));
            p.drawRoundedRect(QRectF(rect()), theme.buttonRadius, theme.buttonRadius);
        }
        const QFont f = labelFont();
        const QFontMetricsF m(f);
        const double markRoom = web_ ? 4 + 14 : 0;
        const QString shown = m.elidedText(text(), Qt::ElideRight, std::max(0.0, width() - 24 - markRoom));
        const double total = m.horizontalAdvance(shown) + markRoom;
        const double x = (width() - total) / 2;
        p.setFont(f);
        p.setPen(theme.scheme.primary);
        p.drawText(QPointF(x, (height() + m.ascent() - m.descent()) / 2), shown);
        if (web_)
            paintIcon(p, QRectF(x + total - 14, (height() - 14) / 2.0, 14, 14), kExternalMark, theme.scheme.primary);
    }

private:
    bool web_;
};

// The host line: right-aligned muted text at an opacity.
class HostLine : public QWidget {
public:
    explicit HostLine(QWidget* parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("promo_link_host"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The line is painted by hand: a screen reader reads it from the accessible name.
    void setText(QString line)
    {
        text_ = std::move(line);
        setAccessibleName(text_);
    }
    double opacity = 0;

    QSize sizeHint() const override { return {40, int(std::ceil(QFontMetricsF(lineFont()).height())) + 8}; }

protected:
    QFont lineFont() const
    {
        QFont f = AppTheme::of(this).text.bodySmall.font();
        f.setPointSizeF(12);
        return f;
    }
    void paintEvent(QPaintEvent*) override
    {
        if (opacity <= 0 || text_.isEmpty())
            return;
        QPainter p(this);
        p.setOpacity(opacity);
        const QFont f = lineFont();
        p.setFont(f);
        p.setPen(mutedOf(AppTheme::of(this)));
        const QFontMetricsF m(f);
        p.drawText(QRectF(rect()), Qt::AlignRight | Qt::AlignVCenter, m.elidedText(text_, Qt::ElideLeft, width()));
    }

private:
    QString text_;
};

// The header art: an image contained in 48 by 48, or the emoji or icon in a
// 44 circle (not turned).
class DialogArt : public QWidget {
public:
    DialogArt(const SidebarPromoSlide& slide, const std::optional<QByteArray>& image, QWidget* parent = nullptr)
        : QWidget(parent), gift_(slide.style == PromoTileStyle::gift)
    {
        setObjectName(QStringLiteral("promo_dialog_art"));
        if (image) {
            image_ = decodeArt(*image);
            kind_ = Kind::image;
            setFixedSize(48, 48);
        } else if (slide.emoji && promoEmojiSupported(*slide.emoji)) {
            kind_ = Kind::emoji;
            glyph_ = *slide.emoji;
            setFixedSize(44, 44);
        } else if (slide.icon) {
            kind_ = Kind::icon;
            icon_ = promoIconGlyph(*slide.icon);
            setFixedSize(44, 44);
        } else {
            // No art: an empty space 40 high keeps the header's height.
            setFixedSize(0, 40);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (kind_ == Kind::none)
            return;
        const AppThemeData& theme = AppTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (kind_ == Kind::image) {
            if (image_ && !image_->isNull()) {
                const QSizeF fit = image_->size().scaled(size(), Qt::KeepAspectRatio);
                p.drawImage(QRectF(QPointF((width() - fit.width()) / 2, (height() - fit.height()) / 2), fit), *image_);
            }
            return;
        }
        p.setPen(Qt::NoPen);
        p.setBrush(gift_ ? theme.scheme.primary
                         : theme.scheme.primaryContainer.value_or(theme.scheme.secondaryContainer));
        p.drawEllipse(QRectF(rect()));
        const QColor ink = gift_ ? QColor(Qt::white) : theme.scheme.primary;
        const QRectF centre(11, 11, 22, 22);
        if (kind_ == Kind::icon) {
            paintIcon(p, centre, icon_, ink);
        } else {
            QFont f;
            f.setPixelSize(22);
            p.setFont(f);
            p.setPen(ink);
            p.drawText(QRectF(rect()), Qt::AlignCenter, glyph_);
        }
    }

private:
    enum class Kind { none, image, emoji, icon };
    Kind kind_ = Kind::none;
    bool gift_;
    std::optional<QImage> image_;
    QString glyph_;
    IconGlyph icon_ = 0;
};

// The blocks' scrolling area: as high as the blocks want at its width, and
// squeezed by the dialog when the window is lower.
class BlocksScroll : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const QWidget* inner = widget();
        return inner ? inner->heightForWidth(width) : 0;
    }
    QSize sizeHint() const override
    {
        const QWidget* inner = widget();
        const int w = width() > 0 ? width() : SidebarPromoDialog::kMaxWidth - 48;
        return {w, inner ? inner->heightForWidth(w) : 0};
    }
    QSize minimumSizeHint() const override { return {0, 0}; }
};

}  // namespace promo_sidebar_promo_view

// ---- spans ----------------------------------------------------------------------------------

PromoSpanText::PromoSpanText(PromoRichText* owner, PromoSpans spans, TextStyle style, QColor linkColor,
                             QWidget* parent)
    : QWidget(parent), owner_(owner), spans_(std::move(spans)), style_(std::move(style)), linkColor_(linkColor)
{
    setObjectName(QStringLiteral("promo_spans"));
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    for (int i = 0; i < spans_.size(); ++i) {
        const PromoSpan& span = spans_.at(i);
        const bool live = span.link && owner_->live(*span.link);
        live_ << live;
        pieces_ << Piece{int(text_.size()), int(span.text.size()), i, false};
        text_ += span.text;
        if (live && span.link->url) {
            // The mark stands 1 apart from the link's text.
            text_ += kHairSpace;
            pieces_ << Piece{int(text_.size()), 1, i, true};
            text_ += kMarkSlot;
        }
    }
}

PromoSpanText::~PromoSpanText() = default;

bool PromoSpanText::isLink(int i) const
{
    return i >= 0 && i < live_.size() && live_.at(i);
}

bool PromoSpanText::isBold(int i) const
{
    // A linked span is always semibold; its own bold flag has no say.
    return isLink(i) || (i >= 0 && i < spans_.size() && spans_.at(i).bold);
}

QColor PromoSpanText::colorOf(int i) const
{
    return isLink(i) ? linkColor_ : style_.color;
}

bool PromoSpanText::isUnderlined(int i) const
{
    return isLink(i) && owner_->hoveredView() == this && owner_->hoveredSpan() == i;
}

QFont PromoSpanText::baseFont() const
{
    return style_.font();
}

void PromoSpanText::relayout(int width) const
{
    const int hovered = owner_->hoveredView() == this ? owner_->hoveredSpan() : -1;
    if (layout_ && layoutWidth_ == width && layoutHover_ == hovered)
        return;
    layoutHover_ = hovered;
    layoutWidth_ = width;
    layout_ = std::make_unique<QTextLayout>(text_, baseFont());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout_->setTextOption(option);
    QList<QTextLayout::FormatRange> formats;
    for (const Piece& piece : pieces_) {
        QTextLayout::FormatRange range;
        range.start = piece.start;
        range.length = piece.length;
        if (piece.mark) {
            range.format.setFont(markFont());
            range.format.setForeground(Qt::transparent);
        } else {
            range.format.setFontWeight(isBold(piece.span) ? QFont::DemiBold : style_.weight);
            range.format.setForeground(colorOf(piece.span));
            if (isUnderlined(piece.span)) {
                range.format.setFontUnderline(true);
                range.format.setUnderlineColor(linkColor_);
            }
        }
        formats << range;
    }
    layout_->setFormats(formats);
    const double lineBox = style_.size * style_.height.value_or(1.2);
    double y = 0;
    layout_->beginLayout();
    while (true) {
        QTextLine line = layout_->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(1, width));
        const double box = std::max(lineBox, line.height());
        line.setPosition(QPointF(0, y + (box - line.height()) / 2));
        y += box;
    }
    layout_->endLayout();
    layoutHeight_ = y;
}

int PromoSpanText::heightForWidth(int width) const
{
    relayout(width);
    return int(std::ceil(layoutHeight_));
}

QSize PromoSpanText::sizeHint() const
{
    const int w = width() > 0 ? width() : 400;
    return {w, heightForWidth(w)};
}

QSize PromoSpanText::minimumSizeHint() const
{
    return {40, 0};
}

void PromoSpanText::resizeEvent(QResizeEvent*)
{
    relayout(width());
}

void PromoSpanText::paintEvent(QPaintEvent*)
{
    relayout(width());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    layout_->draw(&p, QPointF(0, 0));
    for (const Piece& piece : pieces_) {
        if (!piece.mark)
            continue;
        const QTextLine line = layout_->lineForTextPosition(piece.start);
        if (!line.isValid())
            continue;
        const double x = line.cursorToX(piece.start);
        const double centre = line.y() + line.height() / 2;
        paintIcon(p, QRectF(x, centre - 7, 14, 14), kExternalMark, linkColor_);
    }
}

int PromoSpanText::spanAt(QPointF point) const
{
    relayout(width());
    for (int l = 0; l < layout_->lineCount(); ++l) {
        const QTextLine line = layout_->lineAt(l);
        const QRectF box = line.naturalTextRect();
        if (point.y() < box.top() || point.y() >= box.bottom() || point.x() < box.left() || point.x() >= box.right())
            continue;
        const int pos = line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
        for (const Piece& piece : pieces_) {
            if (pos >= piece.start && pos < piece.start + piece.length)
                return piece.span;
        }
        // The hair space between a link and its mark belongs to the link.
        for (const Piece& piece : pieces_) {
            if (piece.mark && pos == piece.start - 1)
                return piece.span;
        }
    }
    return -1;
}

void PromoSpanText::setHover(int span)
{
    const int now = owner_->hoveredView() == this ? owner_->hoveredSpan() : -1;
    if (span == now)
        return;
    if (span >= 0) {
        setCursor(Qt::PointingHandCursor);
        owner_->hover(this, span, spans_.at(span).link);
    } else {
        unsetCursor();
        owner_->hover(nullptr, -1, std::nullopt);
    }
}

void PromoSpanText::mouseMoveEvent(QMouseEvent* event)
{
    const int span = spanAt(event->position());
    setHover(isLink(span) ? span : -1);
}

void PromoSpanText::mousePressEvent(QMouseEvent* event)
{
    const int span = spanAt(event->position());
    pressed_ = isLink(span) && event->button() == Qt::LeftButton ? span : -1;
    event->setAccepted(pressed_ >= 0);
}

void PromoSpanText::mouseReleaseEvent(QMouseEvent* event)
{
    const int pressed = std::exchange(pressed_, -1);
    if (pressed < 0 || spanAt(event->position()) != pressed)
        return;
    const PromoSpan& span = spans_.at(pressed);
    owner_->follow(*span.link, span.n);
}

void PromoSpanText::leaveEvent(QEvent*)
{
    if (owner_->hoveredView() == this)
        setHover(-1);
}

// ---- blocks ---------------------------------------------------------------------------------

PromoRichText::PromoRichText(QList<PromoBlock> blocks, LinkHandler onLink, LiveCheck isLive, HoverHandler onHover,
                             QWidget* parent)
    : QWidget(parent), onLink_(std::move(onLink)), isLive_(std::move(isLive)), onHover_(std::move(onHover))
{
    setObjectName(QStringLiteral("promo_rich_text"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // A link row that is not live draws nothing, and takes no gap.
    bool first = true;
    for (const PromoBlock& block : blocks) {
        QWidget* view = buildBlock(block);
        if (!view)
            continue;
        if (!first)
            column->addSpacing(std::holds_alternative<PromoHeading>(block) ? kHeadingGap : kGap);
        first = false;
        if (std::holds_alternative<PromoLinkRow>(block))
            column->addWidget(view, 0, Qt::AlignLeft);
        else
            column->addWidget(view);
    }
    column->addStretch(1);
}

void PromoRichText::follow(const PromoLink& link, std::optional<int> n)
{
    if (onLink_)
        onLink_(link, n);
}

void PromoRichText::hover(const QWidget* view, int span, const std::optional<PromoLink>& link)
{
    const QWidget* before = hoveredView_;
    hoveredView_ = view;
    hoveredSpan_ = view ? span : -1;
    if (before)
        const_cast<QWidget*>(before)->update();
    if (view)
        const_cast<QWidget*>(view)->update();
    if (onHover_)
        onHover_(link);
}

QWidget* PromoRichText::buildBlock(const PromoBlock& block)
{
    const AppThemeData& theme = AppTheme::of(this);
    const QColor primary = theme.scheme.primary;
    if (const auto* heading = std::get_if<PromoHeading>(&block))
        return new TextLabel(heading->text, headingStyle(theme));
    if (const auto* paragraph = std::get_if<PromoParagraph>(&block)) {
        const bool quiet = paragraph->lead || paragraph->muted;
        return new PromoSpanText(this, paragraph->spans, quiet ? mutedStyle(theme) : baseStyle(theme), primary);
    }
    if (const auto* list = std::get_if<PromoList>(&block)) {
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("promo_list"));
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        if (list->title)
            column->addWidget(new TextLabel(*list->title, headingStyle(theme)));
        for (int i = 0; i < list->items.size(); ++i) {
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(0);
            if (list->numbered) {
                auto* number = new TextLabel(QString::number(i + 1) + QLatin1Char('.'), mutedStyle(theme));
                number->setObjectName(QStringLiteral("promo_list_marker"));
                number->setFixedWidth(22);
                line->addWidget(number, 0, Qt::AlignTop);
            } else {
                auto* dot = new ListDot;
                dot->setObjectName(QStringLiteral("promo_list_dot"));
                line->addWidget(dot);
            }
            line->addWidget(new PromoSpanText(this, list->items.at(i), baseStyle(theme), primary), 1);
            column->addWidget(row);
        }
        return box;
    }
    if (const auto* callout = std::get_if<PromoCallout>(&block)) {
        const CalloutColors colors = calloutColors(theme, callout->tone);
        auto* box = new CalloutBox(colors.box);
        box->setObjectName(QStringLiteral("promo_callout"));
        auto* inner = new QVBoxLayout(box);
        inner->setContentsMargins(12, 10, 12, 10);
        TextStyle ink = baseStyle(theme);
        ink.color = colors.ink;
        inner->addWidget(new PromoSpanText(this, callout->spans, ink, primary));
        return box;
    }
    if (std::holds_alternative<PromoDivider>(block))
        return new DividerLine;
    if (const auto* row = std::get_if<PromoLinkRow>(&block)) {
        if (!live(row->link))
            return nullptr;
        return new PromoLinkRowView(this, *row, primary, nullptr);
    }
    return nullptr;
}

// ---- the dialog -----------------------------------------------------------------------------

QList<PromoButton> SidebarPromoDialog::buttonsOf(const PromoModal& modal,
                                                 const std::function<bool(const PromoLink&)>& isLive)
{
    QList<PromoButton> kept;
    for (const PromoButton& button : modal.actionButtons()) {
        const auto* go = std::get_if<PromoGo>(&button.action);
        if (go && (!isLive || isLive(go->link)))
            kept << button;
    }
    const auto main = std::find_if(kept.begin(), kept.end(), [](const PromoButton& b) { return b.primary; });
    if (main != kept.end() && main != kept.begin()) {
        const PromoButton first = *main;
        kept.erase(main);
        kept.prepend(first);
    }
    return kept;
}

inline namespace promo_sidebar_promo_view {

G3Dialog::Options promoDialogFrame()
{
    G3Dialog::Options o;
    o.maxWidth = SidebarPromoDialog::kMaxWidth;
    o.outsideCloses = true;
    o.escapeCloses = true;
    return o;
}

}  // namespace promo_sidebar_promo_view

SidebarPromoDialog::SidebarPromoDialog(Options options, QWidget* parent)
    : G3Dialog(promoDialogFrame(), parent), options_(std::move(options))
{
    setObjectName(QStringLiteral("promo_dialog"));
    shown_ = buttonsOf(options_.modal, options_.isLive);
    hostFade_ = new AnimationValue(kHostFade, QEasingCurve::Linear, false, this);
    connect(hostFade_, &AnimationValue::valueChanged, this, [this](double) {
        if (auto* line = static_cast<HostLine*>(hostWidget_)) {
            line->opacity = hostOpacity();
            // Faded out: the line holds no text.
            if (hostTo_ <= 0 && line->opacity <= 0)
                line->setText({});
            line->update();
        }
    });
    // The frame's own title and spacing give way to the dialog's header row.
    auto* column = static_cast<QVBoxLayout*>(panel()->layout());
    titleLabel()->hide();
    column->setContentsMargins(24, 20, 24, 16);
    column->addWidget(buildContent(), 1);
}

QWidget* SidebarPromoDialog::buildContent()
{
    const AppThemeData& theme = AppTheme::of(this);
    const Strings strings(options_.language);
    const SidebarPromoSlide& slide = options_.slide;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: art, badge, and the close button at the far right.
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new DialogArt(slide, options_.imageBytes), 0, Qt::AlignVCenter);
    if (slide.badge) {
        row->addSpacing(12);
        row->addWidget(new PromoBadge(*slide.badge, header), 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    auto* close = new KitButton(KitButtonKind::text, QString(), [this] {
        if (options_.onClose)
            options_.onClose();
    });
    close->setObjectName(QStringLiteral("promo_dialog_x"));
    close->setGlyph(kCloseCross, 18);
    close->setMinimumLogical({36, 36});
    close->setPaddingH(0);
    close->setFixedSize(36, 36);
    close->setToolTip(strings.get(QStringLiteral("promo_close")));
    ButtonStyle closeStyle;
    closeStyle.foreground = mutedOf(theme);
    close->setFrameStyle(closeStyle);
    row->addWidget(close, 0, Qt::AlignTop);
    column->addWidget(header);

    // Title and subline.
    column->addSpacing(12);
    TextStyle titleStyle = theme.text.titleLarge;
    titleStyle.weight = 600;
    auto* title = new TextLabel(options_.modal.title.value_or(slide.title.value_or(QString())), titleStyle);
    title->setObjectName(QStringLiteral("promo_dialog_title"));
    column->addWidget(title);
    if (const std::optional<QString> subline = promoSubline(slide, strings, options_.now)) {
        column->addSpacing(4);
        TextStyle sublineStyle = theme.text.bodyMedium;
        sublineStyle.color = mutedOf(theme);
        auto* label = new TextLabel(*subline, sublineStyle);
        label->setObjectName(QStringLiteral("promo_dialog_subline"));
        column->addWidget(label);
    }

    // The blocks scroll; the rest of the dialog stays in view.
    if (!options_.modal.blocks.isEmpty()) {
        column->addSpacing(16);
        auto* rich = new PromoRichText(
            options_.modal.blocks,
            [this](const PromoLink& link, std::optional<int> n) {
                if (options_.onLink)
                    options_.onLink(link, n);
            },
            options_.isLive, [this](const std::optional<PromoLink>& link) { onHover(link); });
        auto* scroll = new BlocksScroll;
        leaveTabsToContent(scroll);
        scroll->setObjectName(QStringLiteral("promo_dialog_scroll"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        scroll->setWidget(rich);
        rich->setAutoFillBackground(false);
        column->addWidget(scroll, 1);
    } else {
        column->addStretch(1);
    }

    // Buttons: the main one first, then the others in their order.
    if (!shown_.isEmpty()) {
        QList<QWidget*> views;
        for (int i = 0; i < shown_.size(); ++i) {
            const PromoButton button = shown_.at(i);
            const PromoLink link = std::get<PromoGo>(button.action).link;
            const auto press = [this, button] {
                if (options_.onButton)
                    options_.onButton(button);
            };
            QWidget* view = nullptr;
            if (i == 0 && button.primary) {
                auto* main = new KitButton(KitButtonKind::filled, button.label, press);
                main->setMainFrameStyle();
                main->setMinimumLogical({64, 44});
                main->setPaddingH(16);
                main->setMaximumWidth(kMaxWidth - 48);
                view = main;
            } else {
                auto* text = new PromoTextButton(button.label, link.url.has_value());
                text->setMaximumWidth(kMaxWidth - 48);
                QObject::connect(text, &QAbstractButton::clicked, this, press);
                if (const std::optional<QString> host = link.host()) {
                    text->onHover = [this, link](bool entered) {
                        onHover(entered ? std::optional<PromoLink>(link) : std::nullopt);
                    };
                }
                view = text;
            }
            view->setObjectName(QStringLiteral("promo_button_") + QString::number(button.index));
            views << view;
        }
        column->addSpacing(16);
        auto* buttons = new CentredWrap(views, 4, 8);
        buttons->setObjectName(QStringLiteral("promo_dialog_buttons"));
        column->addWidget(buttons);
    }

    // Footer: never-show on the left, the host line on the right.
    column->addSpacing(12);
    auto* footer = new QWidget;
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(0, 0, 0, 0);
    footerRow->setSpacing(12);
    auto* never = new QuietLink(strings.get(QStringLiteral("promo_never_show")), [this] {
        if (options_.onNeverShow)
            options_.onNeverShow();
    });
    never->setObjectName(QStringLiteral("promo_never_show"));
    footerRow->addWidget(never, 0, Qt::AlignVCenter);
    auto* host = new HostLine;
    footerRow->addWidget(host, 1, Qt::AlignVCenter);
    hostWidget_ = host;
    column->addWidget(footer);
    return content;
}

void SidebarPromoDialog::onHover(const std::optional<PromoLink>& link)
{
    const std::optional<QString> host = link ? link->host() : std::nullopt;
    if (host == hoverHost_)
        return;
    hoverHost_ = host;
    auto* line = static_cast<HostLine*>(hostWidget_);
    if (host)
        line->setText(Strings(options_.language).fill(QStringLiteral("promo_link_opens"), QStringLiteral("host"), *host));
    hostFrom_ = line->opacity;
    hostTo_ = host ? 1 : 0;
    hostFade_->start();
    line->opacity = hostOpacity();
    if (hostTo_ <= 0 && line->opacity <= 0)
        line->setText({});
    line->update();
}

double SidebarPromoDialog::hostOpacity() const
{
    return hostFrom_ + (hostTo_ - hostFrom_) * hostFade_->value();
}

QCoro::Task<> showSidebarPromoDialog(QWidget* context, AppController& controller, SidebarPromoSlide slide,
                                     PromoModal modal)
{
    SidebarPromoCenter* center = &promoCenterInstance(controller);
    const std::shared_ptr<PromoHost> host = PromoHost::of(controller);
    // The controller, and the center it holds, are read only while `owner` says it lives.
    QPointer<QObject> owner(controllerObject(controller));
    AppController* shell = &controller;
    ScreenFacade* screen = &facadeOf<ScreenFacade>(controller);
    auto self = std::make_shared<QPointer<SidebarPromoDialog>>();

    // A web link is always live; a screen link when that screen is there now.
    const std::function live = [host](const PromoLink& link) {
        return !link.screen || promoCenterScreenAvailable(*host, *link.screen);
    };
    // A screen link closes the dialog first; a web link leaves it open.
    const std::function go = [owner, shell, screen, self](const PromoLink& link) {
        if (link.screen) {
            if (*self)
                (*self)->reject();
            if (owner)
                openPromoScreen(*shell, *link.screen);
            return;
        }
        if (!link.url || !owner)
            return;
        screen->logUi(QStringLiteral("promo: открываю ссылку ") + link.host().value_or(QStringLiteral("?")));
        startDetached(SidebarPromoSlot::openExternal()(*link.url), [](const QString&) {}, QStringLiteral("promo link"));
    };

    SidebarPromoDialog::Options o;
    o.slide = slide;
    o.modal = modal;
    o.imageBytes = promoCenterImage(*center, slide);
    o.language = facadeOf<SettingsFacade>(controller).language();
    o.now = promoCenterNow(*center);
    o.isLive = live;
    o.onLink = [owner, center, slide, go](const PromoLink& link, std::optional<int> n) {
        if (n && owner)
            promoCenterNoteLink(*center, slide, *n);
        go(link);
    };
    o.onButton = [owner, center, slide, go](const PromoButton& button) {
        if (owner)
            promoCenterNoteButton(*center, slide, button.index);
        if (const auto* to = std::get_if<PromoGo>(&button.action))
            go(to->link);
    };
    o.onNeverShow = [owner, center, slide, self] {
        if (owner)
            promoCenterHide(*center, slide, true);
        if (*self)
            (*self)->reject();
    };
    o.onClose = [self] {
        if (*self)
            (*self)->reject();
    };
    auto* dialog = new SidebarPromoDialog(std::move(o), context);
    *self = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QDialog> waited(dialog);
    co_await openDialog(waited);
}
