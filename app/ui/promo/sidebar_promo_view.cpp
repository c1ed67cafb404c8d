#include "ui/promo/sidebar_promo_view.h"

#include "core/shared_task.h"
#include "core/time_limit.h"
#include "platform/url_opener_io.h"
#include "ui/promo/promo_center_access.h"
#include "ui/promo/promo_host.h"
#include "ui/state/app_controller.h"
#include "ui/strings.h"
#include "ui/theme.h"
#include "ui/widgets/motion.h"
#include "ui/widgets/paint_colors.h"
#include "ui/widgets/tabular_figures.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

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

void openPromoScreen(AppController& controller, PromoScreen screen, const std::function<void()>& openOffer)
{
    switch (screen) {
    case PromoScreen::referral:
        controller.requestQuestTab();
        return;
    case PromoScreen::devices:
        controller.requestAddDeviceTab();
        return;
    case PromoScreen::plans:
        controller.requestPlansTab();
        return;
    case PromoScreen::offer:
        if (openOffer)
            openOffer();
        else
            controller.requestPlansTab();
        return;
    case PromoScreen::support:
        controller.requestSupportTab();
        return;
    case PromoScreen::tg:
        controller.requestTgTab();
        return;
    }
}

// ---- the slot's pieces ---------------------------------------------------------------------

namespace {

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
                    const QDateTime& now, const QString& label, bool compact, QWidget* parent)
        : QAbstractButton(parent), slide_(slide), compact_(compact)
    {
        setObjectName(QStringLiteral("promo_tile_") + slide.id);
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(compact ? kCompactTileHeight : kTileHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        title_ = slide.title.value_or(QString());
        if (!compact)
            subline_ = promoSubline(slide, strings, now);
        if (image) {
            QImage decoded;
            if (decoded.loadFromData(*image))
                art_ = decoded;
            hasArt_ = true;
        } else if (slide.emoji && promoEmojiSupported(*slide.emoji)) {
            glyph_ = *slide.emoji;
            hasArt_ = true;
        } else if (slide.icon) {
            glyph_ = iconGlyph(*slide.icon);
            hasArt_ = true;
        }
        if (slide.badge)
            badge_ = new PromoBadge(*slide.badge, this);
    }

    // Whether the title takes two lines at the tile's width less 30.
    bool titleWraps() const { return titleLines(width() - 30 - 24) > 1; }
    const std::optional<QString>& subline() const { return subline_; }

protected:
    static QString iconGlyph(PromoIcon icon)
    {
        static const ushort codes[] = {0xE3A2, 0xE0E8, 0xE0E1, 0xE479, 0xE242, 0xE1B4,
                                       0xE1FF, 0xE116, 0xE195, 0xE163, 0xE53E};
        return QString(QChar(codes[static_cast<int>(icon)]));
    }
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
            if (art_ || glyph_.isEmpty()) {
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
                QFont f;
                f.setPixelSize(int(size / 2));
                p.setFont(f);
                p.setPen(gift ? QColor(Qt::white) : theme.scheme.primary);
                p.drawText(QRectF(-size / 2, -size / 2, size, size), Qt::AlignCenter, glyph_);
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
    QString glyph_;
    bool hasArt_ = false;
    PromoBadge* badge_ = nullptr;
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
        const int h = compact_ ? 26 : 30;
        pill_->setGeometry(12, height() - h - 10, width() - 24, h);
    }
    void paintEvent(QPaintEvent*) override
    {
        const AppThemeData& theme = AppTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(promoTintedTile(theme));
        p.drawRoundedRect(QRectF(rect()), 16, 16);
        QFont f;
        f.setPixelSize(14);
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(theme.scheme.onSurface);
        p.drawText(QRectF(12, 8, width() - 24, pill_->y() - 12), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                   text_);
        const QRectF pill = pill_->geometry();
        p.setBrush(theme.scheme.primaryContainer.value_or(theme.scheme.secondaryContainer));
        p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        f.setPixelSize(12);
        p.setFont(f);
        p.setPen(theme.scheme.onPrimaryContainer);
        p.drawText(pill.adjusted(10, 0, -24, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetricsF(f).elidedText(action_, Qt::ElideRight, pill.width() - 34));
        p.drawText(pill.adjusted(0, 0, -10, 0), Qt::AlignVCenter | Qt::AlignRight, QString(QChar(0xE06F)));
    }

private:
    QString text_;
    QString action_;
    bool compact_;
    QWidget* pill_;
};

// A page dot: a wide bar when active.
class PromoDot : public QAbstractButton {
public:
    PromoDot(int index, bool active, const QString& tooltip, QWidget* parent)
        : QAbstractButton(parent), active_(active)
    {
        setObjectName(QStringLiteral("promo_dot_") + QString::number(index));
        setToolTip(tooltip);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(24, 20);
    }
    bool active() const { return active_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppThemeData& theme = AppTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(active_ ? theme.scheme.primary : withAlpha(mutedOf(theme), 0.28));
        const double w = active_ ? 16 : 6;
        p.drawRoundedRect(QRectF((width() - w) / 2, 7, w, 6), 3, 3);
    }

private:
    bool active_;
};

}  // namespace

SidebarPromoSlot::UrlOpener& SidebarPromoSlot::openExternal()
{
    static UrlOpener opener = [](QString url) { return openUrl(std::move(url)); };
    return opener;
}

SidebarPromoSlot::OfferOpener& SidebarPromoSlot::offerOpener()
{
    static OfferOpener opener = [](AppController&, std::function<void()> orElse) {
        if (orElse)
            orElse();
    };
    return opener;
}

bool SidebarPromoSlot::compactFor(const QWidget* context)
{
    const QWidget* window = context ? context->window() : nullptr;
    if (!window || window->height() <= 0)
        return false;
    return window->height() < 800;
}

SidebarPromoSlot::SidebarPromoSlot(AppController& controller, const std::optional<PlanBlockModel>& planBlock,
                                   SidebarPromoPlace place, QWidget* parent)
    : QWidget(parent), controller_(controller), planBlock_(planBlock), place_(place),
      center_(promoCenterInstance()), host_(PromoHost::of(controller)), layout_(new QVBoxLayout(this)),
      menu_(new QMenu(this))
{
    setObjectName(QStringLiteral("nav_promo_slot"));
    layout_->setContentsMargins(12, 8, 12, 8);
    layout_->setSpacing(0);
    auto* once = menu_->addAction(Strings(controller.language()).get(QStringLiteral("promo_hide_once")));
    once->setObjectName(QStringLiteral("promo_hide_once"));
    auto* forGood = menu_->addAction(Strings(controller.language()).get(QStringLiteral("promo_hide_forever")));
    forGood->setObjectName(QStringLiteral("promo_hide_forever"));
    connect(once, &QAction::triggered, this, [this] { hide(false); });
    connect(forGood, &QAction::triggered, this, [this] { hide(true); });
    // The guards keep signals sent while the slot's children are torn down
    // (a menu closing, focus leaving) away from the half-destroyed slot.
    std::shared_ptr<bool> alive = alive_;
    connect(menu_, &QMenu::aboutToShow, this, [this, alive] {
        if (*alive)
            set([this] { menuOpen_ = true; });
    });
    connect(menu_, &QMenu::aboutToHide, this, [this, alive] {
        if (*alive)
            set([this] { menuOpen_ = false; });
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
            QWidget* now = QApplication::focusWidget();
            const bool inside = now && isAncestorOf(now);
            if (inside != focused_)
                set([this, inside] { focused_ = inside; });
        },
        Qt::QueuedConnection);
    connectPromoCenter(center_, this, [this] {
        rebuild();
        schedule();
    });
    connect(&controller.windowFocusSignal(), &ValueNotifier::changed, this, [this] {
        if (pinned_)
            set([this] { pinned_ = false; });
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

void SidebarPromoSlot::setDialogOpen(bool open)
{
    set([this, open] { dialogOpen_ = open; });
}

void SidebarPromoSlot::enterEvent(QEnterEvent*)
{
    set([this] { hovered_ = true; });
}

void SidebarPromoSlot::leaveEvent(QEvent*)
{
    set([this] { hovered_ = false; });
}

void SidebarPromoSlot::rebuild()
{
    if (content_) {
        // Out of the tree at once, so a lookup finds only the new content.
        content_->hide();
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    content_ = nullptr;
    const Strings strings(controller_.language());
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
                compact, tileBox);
            connect(tile, &QAbstractButton::clicked, this, [this, slide] { tap(slide); });
            auto* hideButton = new QToolButton(tileBox);
            hideButton->setObjectName(QStringLiteral("promo_hide_x"));
            hideButton->setText(QString(QChar(0xE1B2)));
            hideButton->setToolTip(strings.get(QStringLiteral("promo_hide")));
            hideButton->setFixedSize(22, 22);
            connect(hideButton, &QToolButton::clicked, this, [this, hideButton] {
                if (menu_->isVisible())
                    menu_->hide();
                else
                    menu_->popup(hideButton->mapToGlobal(QPoint(0, hideButton->height() + 4)));
            });
            auto* tileLayout = new QVBoxLayout(tileBox);
            tileLayout->setContentsMargins(0, 0, 0, 0);
            tileLayout->addWidget(tile);
            hideButton->raise();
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
                                             dots);
                    connect(dot, &QAbstractButton::clicked, this, [this, i] {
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
            tileBox->corner = hideButton;
            content = box;
        }
    }
    if (content) {
        layout_->addWidget(content);
        content->show();
        setVisible(true);
        layout_->setContentsMargins(12, 8, 12, 8);
    } else {
        // No content takes no space at all.
        layout_->setContentsMargins(0, 0, 0, 0);
    }
    content_ = content;
    setMinimumHeight(0);
    updateGeometry();
}

void SidebarPromoSlot::schedule()
{
    const std::optional<SidebarPromoSlide> slide = currentSlide();
    armShown(slide);
    const int count = mode() == SidebarSlotMode::slides ? int(visible().size()) : 0;
    const int autoplayS = promoCenterAutoplayS(center_);
    const bool autoplay = !hovered_ && !focused_ && !menuOpen_ && !dialogOpen_ && !pinned_ && appActive_ &&
                          tickerOn_ && !reduceMotion() && count >= 2 && autoplayS > 0;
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
    autoTimer_ = motionTimers()(Millis(autoplayS * 1'000), [this, alive] {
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
    shownTimer_ = motionTimers()(kShownDelay, [this, alive, remembered, pos, autoShown] {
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
        QCoro::Task<std::optional<bool>> asking = controller_.isWindowVisible();
        visible = co_await withTimeLimit(std::move(asking), kWindowQueryLimit, motionTimers());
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
    // The dialog that a slide opens shows through the shell's overlay; until
    // it is built here the slot only holds still while it would be open.
}

void SidebarPromoSlot::go(const PromoLink& link)
{
    if (link.screen) {
        AppController* controller = &controller_;
        openPromoScreen(controller_, *link.screen, [controller] {
            SidebarPromoSlot::offerOpener()(*controller, [controller] { controller->requestPlansTab(); });
        });
        return;
    }
    if (!link.url)
        return;
    controller_.logUi(QStringLiteral("promo: открываю ссылку ") + link.host().value_or(QStringLiteral("?")));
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
    AppController* controller = &controller_;
    offerOpener()(controller_, [self, controller, tile] {
        if (self)
            self->systemGo(tile);
        else if (tile == SidebarSystemTile::trialEnded)
            controller->requestCheckoutSheet();
        else
            controller->requestPlansTab(std::nullopt, tile != SidebarSystemTile::trialLastDay);
    });
}

void SidebarPromoSlot::systemGo(SidebarSystemTile tile)
{
    switch (tile) {
    case SidebarSystemTile::trialEnded:
        controller_.requestCheckoutSheet();
        return;
    case SidebarSystemTile::trialLastDay:
        controller_.requestPlansTab();
        return;
    case SidebarSystemTile::paidEnded:
    case SidebarSystemTile::paidLastDay:
        controller_.requestPlansTab(std::nullopt, true);
        return;
    }
}
