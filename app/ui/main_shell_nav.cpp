// The navigation the shell's rules decide, drawn: the side column (a rail of
// icons below 720, labels from 720), the bottom bar with its more sheet
// below 600, and the same column beside pages pushed over the shell.
#include "ui/icons.h"
#include "ui/main_shell.h"

#include "core/update_notice.h"
#include "ui/promo/promo_center_access.h"
#include "ui/promo/promo_host.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/dialog_wait.h"
#include "ui/widgets/motion.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/focus_ring.h"
#include "ui/widgets/kit_accessible.h"
#include "ui/widgets/window_scrim.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>
#include <QShowEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr IconGlyph kUserGlyph = Lucide::circleUserRound;
constexpr IconGlyph kSignInGlyph = Lucide::logIn;
constexpr IconGlyph kUpdateGlyph = Lucide::download;
constexpr IconGlyph kMoreGlyph = Lucide::ellipsis;
const QString kRunningVersion = QStringLiteral("0.1.10");

// The more sheet: a rounded panel in the window over its scrim, never a
// window of its own (which a compositor would shadow and Wayland would
// place anywhere).
class MoreSheet : public QDialog {
public:
    static constexpr double kRadius = 20;
    static constexpr double kWidth = 360;

    explicit MoreSheet(QWidget* parent)
        : QDialog(parent ? parent->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint)
    {
        setWindowModality(Qt::WindowModal);
        QPointer<MoreSheet> self(this);
        WindowScrim::present(this, this, {kRadius, [self]() -> PanelShadow {
                                              if (!self)
                                                  return {};
                                              const bool dark = AppTheme::of(self).brightness == Brightness::dark;
                                              return {dark ? QColor::fromRgba(0x66000000u) : QColor::fromRgba(0x1F101828u),
                                                      8, 24};
                                          }});
    }

    // Its width, and the height of its rows within the window it opens in.
    void fit(QWidget* content)
    {
        const QWidget* host = parentWidget() ? parentWidget() : this;
        const int margin = int(UiScaleBox::px(this, 24));
        const int wanted = content->sizeHint().height() + int(UiScaleBox::px(this, 16));
        resize(int(UiScaleBox::px(this, kWidth)), std::min(wanted, std::max(margin, host->height() - 2 * margin)));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        WindowScrim::paintBackdrop(p, this);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::of(this).pageBackground);
        const double r = UiScaleBox::px(this, kRadius);
        p.drawRoundedRect(QRectF(rect()), r, r);
    }
};

// The pulsing part of an item: its opacity and scale follow the pulse while on.
// The shell's one pulse runs only while some box that follows it is on
// screen: a hidden or minimised window, or a column made again without the
// pulse, leaves it at rest.
class PulseBox : public QWidget {
public:
    PulseBox(AnimationValue* pulse, double depth, QWidget* parent) : QWidget(parent), pulse_(pulse), depth_(depth)
    {
        setObjectName(QStringLiteral("nav_pulse"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(pulse_, &AnimationValue::valueChanged, this, [this] { update(); });
        auto* live = new AnimationsLive(this);
        connect(live, &AnimationsLive::changed, this, [this](bool on) { setLive(on); });
    }
    ~PulseBox() override { setLive(false); }
    double opacity() const { return 1 - depth_ * pulse_->value(); }
    double scale() const { return depth_ < 0.5 ? 1 + 0.06 * pulse_->value() : 1.0; }

private:
    void setLive(bool on)
    {
        if (on == live_ || !pulse_)
            return;
        live_ = on;
        const int shown = pulse_->property(kLiveBoxes).toInt() + (on ? 1 : -1);
        pulse_->setProperty(kLiveBoxes, shown);
        if (shown > 0 && !pulse_->isRunning())
            pulse_->start();
        else if (shown == 0)
            pulse_->stop();
    }

    // How many boxes on screen follow the pulse (a property of the pulse).
    static constexpr char kLiveBoxes[] = "liveBoxes";
    QPointer<AnimationValue> pulse_;
    double depth_;
    bool live_ = false;
};

double pulseOpacityOf(const QWidget* w, double* scale)
{
    *scale = 1;
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        if (auto* box = dynamic_cast<const PulseBox*>(p)) {
            *scale = box->scale();
            return box->opacity();
        }
    }
    return 1;
}

// A small round dot in the primary colour.
class NavDot : public QWidget {
public:
    explicit NavDot(QWidget* parent, const QString& key = QStringLiteral("nav_item_dot")) : QWidget(parent)
    {
        setObjectName(key);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        double scale = 1;
        p.setOpacity(pulseOpacityOf(this, &scale));
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::of(this).scheme.primary);
        const double r = std::min(width(), height()) / 2.0 * scale;
        p.drawEllipse(QRectF(width() / 2.0 - r, height() / 2.0 - r, 2 * r, 2 * r));
    }
};

// A pill with one line of text: filled in the primary colour, or quiet in the container colours.
class NavChipView : public QWidget {
public:
    NavChipView(const QString& label, bool quiet, QWidget* parent) : QWidget(parent), label_(label), quiet_(quiet)
    {
        setObjectName(QStringLiteral("nav_chip_") + (quiet ? QStringLiteral("quiet") : QStringLiteral("filled")));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setProperty("label", label);
        QFont f = font();
        f.setPixelSize(int(UiScaleBox::px(parent, 11)));
        setFont(f);
        setFixedSize(QFontMetrics(f).horizontalAdvance(label) + int(UiScaleBox::px(parent, 14)),
                     int(UiScaleBox::px(parent, 18)));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        double scale = 1;
        p.setOpacity(pulseOpacityOf(this, &scale));
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme& scheme = AppTheme::of(this).scheme;
        p.setPen(Qt::NoPen);
        p.setBrush(quiet_ ? scheme.primaryContainer.value_or(scheme.primary) : scheme.primary);
        p.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
        p.setPen(quiet_ ? scheme.onPrimaryContainer : scheme.onPrimary);
        p.drawText(rect(), Qt::AlignCenter, label_);
    }

private:
    QString label_;
    bool quiet_;
};

// A tappable row of the column: glyph, optional label, marks.
class NavRow : public QWidget {
public:
    NavRow(const QString& key, char16_t glyph, const QString& label, bool expanded, bool selected,
           std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), glyph_(glyph), label_(label), expanded_(expanded), selected_(selected),
          onTap_(std::move(onTap))
    {
        setObjectName(key);
        setProperty("label", label);
        setProperty("selected", selected);
        setProperty("expanded", expanded);
        setMinimumHeight(int(UiScaleBox::px(parent, 44)));
        setCursor(Qt::PointingHandCursor);
        makeKitControl(this, {.role = QAccessible::PageTab,
                              .name = [this] { return label_; },
                              .state = [this] {
                                  QAccessible::State s;
                                  s.selectable = true;
                                  s.selected = selected_;
                                  return s;
                              },
                              .press = [this] { tap(); },
                              .ringRadius = 10,
                              .ringInset = QMarginsF(4, 2, 4, 2)});
        // A row beside the current one takes the ring only from Tab itself:
        // focus Qt hands on to it (a dialog closed by a key) would draw a
        // second highlight next to the current row's.
        if (FocusRing* ring = FocusRing::of(this))
            ring->setTraversalOnly([this] { return !selected_; });
        if (selected) {
            auto* mark = new QWidget(this);
            mark->setObjectName(QStringLiteral("nav_selected_mark"));
            mark->setAttribute(Qt::WA_TransparentForMouseEvents);
            mark_ = mark;
        }
    }
    void setLeading(std::function<void(QPainter&, const QRectF&)> paint) { leading_ = std::move(paint); }
    // In the side column every row has the one height, so a long or late
    // label never moves the rows below it.
    void holdHeight() { setFixedHeight(int(UiScaleBox::px(this, 44))); }
    // The part of the label that a cut must leave whole (the version of the update notice).
    void keepWhole(const QString& part) { kept_ = part; }
    // The label as drawn in a room of `room` pixels on one line: cut with an
    // ellipsis, first after the kept part and then before it.
    QString shownLabel(const QFontMetricsF& fm, double room) const
    {
        if (fm.horizontalAdvance(label_) <= room)
            return label_;
        const qsizetype at = kept_.isEmpty() ? -1 : label_.lastIndexOf(kept_);
        if (at < 0)
            return fm.elidedText(label_, Qt::ElideRight, room);
        const QString before = label_.left(at);
        const QString after = label_.mid(at + kept_.size());
        const double ellipsis = fm.horizontalAdvance(QStringLiteral("…"));
        if (const double rest = room - fm.horizontalAdvance(before + kept_); !after.isEmpty() && rest >= ellipsis)
            return before + kept_ + fm.elidedText(after, Qt::ElideRight, rest);
        const QString gap = before.endsWith(QLatin1Char(' ')) ? QStringLiteral(" ") : QString();
        if (const double rest = room - fm.horizontalAdvance(gap + kept_); !before.trimmed().isEmpty() && rest >= ellipsis)
            return fm.elidedText(before.trimmed(), Qt::ElideRight, rest) + gap + kept_;
        return kept_;
    }
    // Places a mark at the glyph's top-right corner (compact) or after the label (expanded).
    void addTrailing(QWidget* w) { trailing_.append(w); }
    void tap()
    {
        if (onTap_)
            onTap_();
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const double u = UiScaleBox::scaleOf(this);
        if (mark_)
            mark_->setGeometry(0, int(height() * 0.25), int(3 * u), int(height() * 0.5));
        int x = width() - int(8 * u);
        for (QWidget* w : trailing_) {
            if (expanded_) {
                x -= w->width();
                w->move(x, (height() - w->height()) / 2);
                x -= int(4 * u);
            } else {
                const QRectF glyph = glyphBox();
                w->move(int(glyph.right() - w->width() / 2.0), int(glyph.top() - w->height() / 2.0 + 2 * u));
            }
        }
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const AppThemeData& theme = AppTheme::of(this);
        if (selected_) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(theme.barIndicator);
            p.drawRoundedRect(QRectF(rect()).adjusted(4, 2, -4, -2), 10, 10);
            if (mark_)
                p.fillRect(mark_->geometry(), theme.scheme.primary);
        }
        const QColor ink = selected_ ? theme.scheme.onSurface : theme.scheme.onSurfaceVariant.value_or(theme.scheme.onSurface);
        if (leading_)
            leading_(p, glyphBox());
        else
            paintIcon(p, glyphBox(), glyph_, ink);
        if (expanded_) {
            QFont f = font();
            f.setPixelSize(int(UiScaleBox::px(this, 14)));
            f.setWeight(selected_ ? QFont::DemiBold : QFont::Medium);
            p.setFont(f);
            p.setPen(ink);
            const QRectF text = labelBox();
            // One line: a label the server names (a page title) never wraps
            // or grows its row. When it does not fit, it is cut with an
            // ellipsis that leaves a kept part (a version) whole.
            p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, shownLabel(QFontMetricsF(f), text.width()));
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            tap();
    }

private:
    // From after the glyph to the first mark at the end (or the row's end padding).
    QRectF labelBox() const
    {
        const double start = glyphBox().right() + UiScaleBox::px(this, 12);
        double end = width() - UiScaleBox::px(this, 12);
        for (QWidget* w : trailing_)
            end = std::min(end, w->x() - UiScaleBox::px(this, 8));
        return {start, 0, std::max(0.0, end - start), double(height())};
    }
    QRectF glyphBox() const
    {
        const double s = UiScaleBox::px(this, 22);
        const double x = expanded_ ? UiScaleBox::px(this, 16) : (width() - s) / 2;
        return {x, (height() - s) / 2, s, s};
    }

    char16_t glyph_;
    QString label_;
    bool expanded_;
    bool selected_;
    std::function<void()> onTap_;
    std::function<void(QPainter&, const QRectF&)> leading_;
    QWidget* mark_ = nullptr;
    QList<QWidget*> trailing_;
    QString kept_;
};

class DividerLine : public QWidget {
public:
    explicit DividerLine(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("nav_footer_divider"));
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), AppTheme::of(this).divider); }
};

class Brand : public QWidget {
public:
    Brand(bool expanded, QWidget* parent) : QWidget(parent), expanded_(expanded)
    {
        setObjectName(QStringLiteral("nav_brand"));
        setFixedHeight(int(UiScaleBox::px(parent, 56)));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double s = UiScaleBox::px(this, 32);
        const QRectF badge(expanded_ ? UiScaleBox::px(this, 16) : (width() - s) / 2, (height() - s) / 2, s, s);
        const AppThemeData& theme = AppTheme::of(this);
        p.setPen(Qt::NoPen);
        p.setBrush(theme.scheme.primary);
        p.drawRoundedRect(badge, s / 4, s / 4);
        // The lightning bolt, the brand's mark as on the sign-in page.
        const double glyph = s * 5 / 8;
        paintIcon(p, QRectF(badge.center() - QPointF(glyph / 2, glyph / 2), QSizeF(glyph, glyph)), Lucide::zap,
                  theme.scheme.onPrimary);
        if (expanded_) {
            QFont f = font();
            f.setPixelSize(int(UiScaleBox::px(this, 17)));
            f.setWeight(QFont::DemiBold);
            p.setFont(f);
            p.setPen(theme.scheme.onSurface);
            p.drawText(QRectF(badge.right() + UiScaleBox::px(this, 10), 0, width(), height()),
                       Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Tarnwick"));
        }
    }

private:
    bool expanded_;
};

// The side column; it repaints its pulse and holds its rows.
class SideColumn : public QWidget {
public:
    SideColumn(bool expanded, QWidget* parent) : QWidget(parent)
    {
        setObjectName(expanded ? QStringLiteral("nav_side_expanded") : QStringLiteral("nav_side_compact"));
        setProperty("expanded", expanded);
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 1, 0);
        scroll_ = new QScrollArea(this);
        leaveTabsToContent(scroll_);
        scroll_->setObjectName(QStringLiteral("nav_side_scroll"));
        scroll_->setWidgetResizable(true);
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        content_ = new QWidget;
        content_->setAutoFillBackground(false);
        column_ = new QVBoxLayout(content_);
        column_->setContentsMargins(0, 0, 0, 0);
        column_->setSpacing(int(UiScaleBox::px(parent, 2)));
        scroll_->setWidget(content_);
        outer->addWidget(scroll_);
    }
    QVBoxLayout* column() const { return column_; }
    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const AppThemeData& theme = AppTheme::of(this);
        p.fillRect(rect(), theme.card);
        p.fillRect(QRect(width() - 1, 0, 1, height()), theme.divider);   // the thin line beside the page
    }

private:
    QScrollArea* scroll_;
    QWidget* content_;
    QVBoxLayout* column_;
};

// The column beside a pushed page: made again when a change of the
// controller changes what it shows.
class RouteColumn : public QWidget {
public:
    RouteColumn(MainShell* shell, AppController& controller, QWidget* context, bool expanded,
                std::function<QWidget*(bool, QWidget*)> build, std::function<QString(bool, QWidget*)> shownKey)
        : shell_(shell), context_(context), expanded_(expanded), build_(std::move(build)),
          shownKey_(std::move(shownKey))
    {
        setObjectName(QStringLiteral("nav_route_column"));
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
        setFixedWidth(int(UiScaleBox::px(context, expanded ? 248 : 76)));
        auto* refresh = new RefreshCoalescer([this] { rebuild(); }, this);
        connect(&controller, &AppController::changed, refresh, &RefreshCoalescer::request);
        rebuild();
    }

private:
    void rebuild()
    {
        if (!shell_)
            return;
        QWidget* context = context_ ? context_.data() : this;
        QString key = shownKey_(expanded_, context);
        if (column_ && key == key_)
            return;
        key_ = std::move(key);
        if (column_)
            column_->deleteLater();
        column_ = build_(expanded_, context_ ? context_.data() : this);
        layout_->addWidget(column_);
    }

    QPointer<MainShell> shell_;
    QPointer<QWidget> context_;
    bool expanded_;
    std::function<QWidget*(bool, QWidget*)> build_;
    std::function<QString(bool, QWidget*)> shownKey_;
    QString key_;
    QVBoxLayout* layout_;
    QPointer<QWidget> column_;
};

// The avatar with the e-mail's monogram.
void paintAvatar(QPainter& p, const QRectF& box, const QString& monogram, const AppThemeData& theme, bool selected)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppNav::avatarFill(theme, selected));
    p.drawEllipse(box);
    QFont f = p.font();
    f.setPixelSize(int(box.height() * 0.5));
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(theme.scheme.onPrimaryContainer);
    p.drawText(box, Qt::AlignCenter, monogram);
    p.restore();
}

bool noticeNamesNewer(const std::optional<QString>& notice)
{
    return notice && UpdateNoticePolicy::isNewerSafe(kRunningVersion, notice);
}

}  // namespace

QColor AppNav::avatarFill(const AppThemeData& theme, bool selected)
{
    const QColor container = theme.scheme.primaryContainer.value_or(theme.scheme.primary);
    if (selected)
        return container;
    QColor soft = container;
    soft.setAlphaF(0.7f);
    return soft;
}

namespace {

// The first character of the trimmed e-mail in upper case; "?" when there is none.
QString accountMonogram(const std::optional<QString>& email)
{
    const QString trimmed = email ? email->trimmed() : QString();
    return trimmed.isEmpty() ? QStringLiteral("?") : trimmed.left(1).toUpper();
}

// What the promo slot draws for the plan card at `place`: the system tile
// with its action, or the slides with the texts that depend on the time.
void addPromoShown(QStringList& parts, AppController& controller, const std::optional<PlanBlockModel>& model,
                   SidebarPromoPlace place, const QWidget* context)
{
    const std::optional<SidebarSystemTile> tile = sidebarSystemTileOf(model);
    const SidebarSlotMode mode = sidebarSlotModeOf(tile, place);
    parts << QString::number(int(mode)) << QString::number(SidebarPromoSlot::compactFor(context));
    SidebarPromoCenter& center = promoCenterInstance(controller);
    const std::shared_ptr<PromoHost> host = PromoHost::of(controller);
    const QDateTime now = promoCenterNow(center);
    if (mode == SidebarSlotMode::system) {
        parts << QString::number(int(*tile));
        if (const auto offer = promoCenterSystemOffer(center, *host, now))
            parts << QString::number(int(offer->kind)) << QString::number(offer->discountPercent.value_or(-1));
        return;
    }
    if (mode != SidebarSlotMode::slides)
        return;
    const Strings strings(controller.language());
    for (const SidebarPromoSlide& slide : promoCenterSlides(center, *host, now))
        parts << promoCenterKeyOf(slide) << slide.title.value_or(QString())
              << promoSubline(slide, strings, now).value_or(QString());
}

}  // namespace

QString MainShell::navShownKey(NavLayout layout, QWidget* routeContext) const
{
    const QWidget* context = routeContext ? routeContext : this;
    QStringList parts;
    parts << QString::number(int(layout)) << QString::number(UiScaleBox::scaleOf(context))
          << QString::number(quintptr(&AppTheme::of(context))) << QString::number(int(controller_.language()))
          << QString::number(tab_) << QString::number(navHighlight());
    const QHash<int, NavChip> chips = this->chips();
    for (const NavEntry& entry : visibleEntries()) {
        parts << QString::number(entry.tab) << navLabel(entry);
        if (chips.contains(entry.tab))
            parts << chips.value(entry.tab).toString();
    }
    parts << QString::number(controller_.questBadge()) << QString::number(controller_.supportUnread())
          << QString::number(controller_.questTab()) << QString::number(serverTabGone(8))
          << QString::number(serverRowPending(7)) << QString::number(serverRowPending(8))
          << QString::number(controller_.hasUpdateNotice()) << QString::number(controller_.updateNotice().has_value())
          << controller_.updateNotice().value_or(QString());
    const std::optional<QString>& email = controller_.accountEmail();
    parts << accountModeName(accountMode()) << QString::number(facadeOf<AccountFacade>(controller_).storedSessionLocked()) << QString::number(email.has_value()) << email.value_or(QString());
    if (layout == NavLayout::column && !routeContext) {
        const int place = tab_ == 0 ? 0 : tab_ == 1 ? 1 : tab_ == 6 ? 2 : 3;
        addPromoShown(parts, controller_, planBlockOf(controller_), static_cast<SidebarPromoPlace>(place), this);
    }
    return parts.join(QChar(0x1f));
}

QWidget* MainShell::sideNav(bool expanded, QWidget* routeContext)
{
    const Strings strings = controller_.strings();
    auto* column = new SideColumn(expanded, routeContext ? routeContext : this);
    QVBoxLayout* rows = column->column();
    QWidget* parent = column->content();

    // Actions beside a pushed page close every page first.
    QPointer<MainShell> self(this);
    QPointer<QWidget> context(routeContext);
    const bool besidePage = routeContext != nullptr;
    const auto act = [self, besidePage](std::function<void(MainShell&)> action) {
        return [self, besidePage, action] {
            if (!self)
                return;
            if (besidePage) {
                if (RouteStack* stack = self->routes())
                    stack->popToFirst();
            }
            action(*self);
        };
    };

    const int place = tab_ == 0 ? 0 : tab_ == 1 ? 1 : tab_ == 6 ? 2 : 3;
    const SidebarPromoPlace promoPlace = static_cast<SidebarPromoPlace>(place);
    const auto model = planBlockOf(controller_);
    QHash<int, NavChip> chips = this->chips();
    const bool promoShown = expanded && !routeContext;
    if (promoShown && sidebarPromoShowsSystem(model, promoPlace))
        chips.remove(6);
    const int highlight = navHighlight();
    const bool questBadge = controller_.questBadge();
    const bool supportUnread = controller_.supportUnread();

    const auto item = [&](const NavEntry& entry) {
        const QString label = navLabel(entry);
        const auto chip = chips.value(entry.tab, NavChip{});
        const bool hasChip = chips.contains(entry.tab);
        const QString chipText = hasChip ? strings.get(chip.labelKey()) : QString();
        QString tooltip = label;
        if (hasChip && !chip.quiet)
            tooltip = strings.fillAll(QStringLiteral("nav_tooltip_chip"),
                                      {{QStringLiteral("label"), label}, {QStringLiteral("chip"), chipText}});
        else if (entry.tab == 7 && questBadge)
            tooltip = strings.fillAll(QStringLiteral("nav_tooltip_chip"),
                                      {{QStringLiteral("label"), label},
                                       {QStringLiteral("chip"), strings.get(QStringLiteral("nav_dot_news"))}});
        const bool selected = entry.tab == highlight;
        const bool dot = entry.tab == 7 && questBadge;
        const bool pulsing = entry.tab == 4 && supportUnread && !selected;
        const int tab = entry.tab;
        auto* row = new NavRow(QStringLiteral("nav_item_") + QString::number(tab), entry.glyph, label, expanded,
                               selected, act([tab](MainShell& s) { s.onNavSelected(tab); }), parent);
        row->setProperty("tooltipText", tooltip);
        row->holdHeight();
        const double u = UiScaleBox::scaleOf(parent);
        QWidget* host = row;
        if (pulsing) {
            auto* box = new PulseBox(pulse_, 0.45, row);
            host = box;
            row->addTrailing(box);
        }
        if (expanded) {
            if (hasChip) {
                auto* view = new NavChipView(chipText, chip.quiet, host);
                if (host != row)
                    host->setFixedSize(view->size());
                else
                    row->addTrailing(view);
            }
            if (dot) {
                auto* d = new NavDot(row);
                d->setFixedSize(int(8 * u), int(8 * u));
                d->setToolTip(tooltip);
                row->addTrailing(d);
            }
        } else {
            row->setToolTip(tooltip);
            if (dot || (hasChip && !chip.quiet)) {
                auto* d = new NavDot(host);
                d->setFixedSize(int(8 * u), int(8 * u));
                if (host != row)
                    host->setFixedSize(d->size());
                else
                    row->addTrailing(d);
            }
        }
        rows->addWidget(row);
    };

    // A row of a server tab whose offer is not known yet holds its place,
    // empty, so that nothing under the pointer moves when the offer comes:
    // the row then fills its place, or the place closes when it is not offered.
    const QList<NavEntry> visible = visibleEntries();
    const auto rowOrHeld = [&](const NavEntry& entry) {
        if (std::any_of(visible.begin(), visible.end(), [&](const NavEntry& e) { return e.tab == entry.tab; })) {
            item(entry);
        } else if (serverRowPending(entry.tab)) {
            auto* held = new QWidget(parent);
            held->setObjectName(QStringLiteral("nav_held_") + QString::number(entry.tab));
            held->setFixedHeight(int(UiScaleBox::px(parent, 44)));
            rows->addWidget(held);
        }
    };
    rows->addWidget(new Brand(expanded, parent));
    for (const NavEntry& entry : navEntries()) {
        if (!entry.footer && entry.tab != 3 && entry.tab != 9)
            rowOrHeld(entry);
    }
    rows->addStretch(1);
    if (promoShown) {
        auto* slot = new SidebarPromoSlot(controller_, model, promoPlace, parent);
        rows->addWidget(slot);
    }
    if (controller_.hasUpdateNotice() && controller_.updateNotice()) {
        const QString label = strings.fill(QStringLiteral("update_notice_badge"), QStringLiteral("v"),
                                           *controller_.updateNotice());
        const QString hint = strings.get(QStringLiteral("update_notice_hint"));
        auto* button = new NavRow(QStringLiteral("nav_update_notice"), kUpdateGlyph, label, expanded, false,
                                  act([](MainShell& s) { s.openUpdateNotice(); }), parent);
        button->keepWhole(*controller_.updateNotice());
        button->holdHeight();
        button->setToolTip(expanded ? hint : label + QStringLiteral(" — ") + hint);
        rows->addWidget(button);
    }
    for (const NavEntry& entry : navEntries()) {
        if (entry.tab == 7 || entry.tab == 10)
            rowOrHeld(entry);
    }
    rows->addWidget(new DividerLine(parent));
    for (const NavEntry& entry : visible) {
        if (entry.tab == 5)
            item(entry);
    }

    // The account row stands for the profile entry.
    const AccountMode mode = accountMode();
    const auto& email = controller_.accountEmail();
    QString label = strings.get(QStringLiteral("nav_profile"));
    const bool keyringLocked = facadeOf<AccountFacade>(controller_).storedSessionLocked();
    if (mode == AccountMode::guest)
        label = strings.get(keyringLocked ? QStringLiteral("nav_keyring_locked") : QStringLiteral("nav_sign_in"));
    else if (mode == AccountMode::email && email)
        label = *email;
    const bool accountSelected = highlight == 1;
    auto* account = new NavRow(QStringLiteral("nav_account_row"),
                               mode == AccountMode::guest ? kSignInGlyph : kUserGlyph, label, expanded,
                               accountSelected, act([](MainShell& s) { s.onAccountRow(); }), parent);
    account->setProperty("mode", accountModeName(mode));
    if (mode == AccountMode::guest && keyringLocked) {
        account->setProperty("keyringLocked", true);
        account->setToolTip(strings.get(QStringLiteral("keyring_session_locked")));
        account->setAccessibleDescription(strings.get(QStringLiteral("keyring_session_locked")));
    }
    account->holdHeight();
    if (mode == AccountMode::email) {
        const QString monogram = accountMonogram(email);
        account->setProperty("monogram", monogram);
        auto* avatar = new QWidget(account);
        avatar->setObjectName(QStringLiteral("nav_account_avatar"));
        avatar->setProperty("monogram", monogram);
        avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        avatar->resize(0, 0);
        QPointer<NavRow> row(account);
        account->setLeading([row, monogram, accountSelected](QPainter& p, const QRectF& box) {
            if (row)
                paintAvatar(p, box.adjusted(-2, -2, 2, 2), monogram, AppTheme::of(row), accountSelected);
        });
    }
    if (expanded) {
        auto* labelKey = new QWidget(account);
        labelKey->setObjectName(QStringLiteral("nav_account_label"));
        labelKey->setProperty("text", label);
        labelKey->resize(0, 0);
    } else {
        account->setToolTip(label);
    }
    rows->addWidget(account);
    return column;
}

QWidget* MainShell::bottomNav()
{
    const Strings strings = controller_.strings();
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("nav_bottom"));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const bool tg = !serverTabGone(8);
    QList<int> tabs{0};
    if (tg)
        tabs << 8;
    tabs << 6;
    if (!tg)
        tabs << 2;
    tabs << 4;
    const QHash<int, NavChip> chips = this->chips();
    const int highlight = navHighlight();
    const bool highlightInBar = tabs.contains(highlight);
    QPointer<MainShell> self(this);
    for (int tab : tabs) {
        const NavEntry* entry = entryOf(tab);
        const QString label = navLabel(*entry);
        const QString shortLabel =
            entry->shortLabelKey ? strings.get(QLatin1String(entry->shortLabelKey)) : label;
        const QString key = QStringLiteral("nav_bottom_") + QLatin1String(entry->labelKey);
        auto* button = new NavRow(key, entry->glyph, shortLabel, false, tab == highlight,
                                  [self, tab] {
                                      if (self)
                                          self->onNavSelected(tab);
                                  },
                                  bar);
        const double u = UiScaleBox::scaleOf(this);
        QWidget* host = button;
        if (tab == 4 && controller_.supportUnread()) {
            auto* box = new PulseBox(pulse_, 0.7, button);
            host = box;
            button->addTrailing(box);
        }
        if (chips.contains(tab) && !chips.value(tab).quiet) {
            auto* badge = new NavDot(host, QStringLiteral("nav_bottom_badge"));
            badge->setFixedSize(int(8 * u), int(8 * u));
            if (host != button)
                host->setFixedSize(badge->size());
            else
                button->addTrailing(badge);
        }
        layout->addWidget(button);
    }
    const bool moreBadge = noticeNamesNewer(controller_.updateNotice()) || (controller_.questTab() && controller_.questBadge());
    const bool barShowsMobile = !tg;
    auto* more = new NavRow(QStringLiteral("nav_bottom_more"), kMoreGlyph, strings.get(QStringLiteral("nav_more")),
                            false, !highlightInBar,
                            [self, barShowsMobile] {
                                if (self)
                                    self->openMoreSheet(barShowsMobile);
                            },
                            bar);
    if (moreBadge) {
        auto* badge = new NavDot(more, QStringLiteral("nav_bottom_badge"));
        const double u = UiScaleBox::scaleOf(this);
        badge->setFixedSize(int(8 * u), int(8 * u));
        more->addTrailing(badge);
    }
    layout->addWidget(more);
    return bar;
}

void MainShell::openMoreSheet(bool barShowsMobile)
{
    controller_.noteUiClick(QStringLiteral("nav_more"), tabSlug(tab_));
    const Strings strings = controller_.strings();
    auto* sheet = new MoreSheet(this);
    sheet->setObjectName(QStringLiteral("nav_more_sheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto* outer = new QVBoxLayout(sheet);
    outer->setContentsMargins(0, int(UiScaleBox::px(sheet, 16)), 0, 0);
    auto* scroll = new QScrollArea(sheet);
    leaveTabsToContent(scroll);
    scroll->setObjectName(QStringLiteral("nav_more_scroll"));
    scroll->setWidgetResizable(true);
    // The panel's own colour shows through, rounded corners and all.
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    QList<QWidget*> rowViews;
    auto chosen = std::make_shared<QString>();
    const auto row = [&](const QString& id, char16_t glyph, const QString& label, bool accent, bool dot) {
        QPointer<QDialog> owner(sheet);
        auto* r = new G3MoreRow(glyph, label,
                                [owner, chosen, id] {
                                    *chosen = id;
                                    if (owner)
                                        owner->accept();
                                },
                                accent, dot, sheet);
        r->setObjectName(QStringLiteral("nav_more_") + id);
        rowViews << r;
    };
    if (!barShowsMobile)
        row(QStringLiteral("mobile"), Lucide::monitorSmartphone, strings.get(QStringLiteral("nav_mobile")), false, false);
    const AccountMode mode = accountMode();
    const auto& email = controller_.accountEmail();
    row(QStringLiteral("account"), mode == AccountMode::guest ? kSignInGlyph : kUserGlyph,
        mode == AccountMode::guest ? strings.get(facadeOf<AccountFacade>(controller_).storedSessionLocked()
                                                     ? QStringLiteral("nav_keyring_locked")
                                                     : QStringLiteral("nav_sign_in"))
        : mode == AccountMode::email && email ? *email
                                              : strings.get(QStringLiteral("nav_profile")),
        false, false);
    row(QStringLiteral("settings"), Lucide::settings, strings.get(QStringLiteral("nav_settings")), false, false);
    if (controller_.questTab())
        row(QStringLiteral("quest"), Lucide::gift,
            controller_.questTabTitle().value_or(strings.get(QStringLiteral("nav_quest"))), false, controller_.questBadge());
    if (!serverTabGone(10))
        row(QStringLiteral("site"), Lucide::globe, navLabel(*entryOf(10)), false, false);
    if (noticeNamesNewer(controller_.updateNotice()))
        row(QStringLiteral("update"), kUpdateGlyph,
            strings.fill(QStringLiteral("update_notice_badge"), QStringLiteral("v"), *controller_.updateNotice()),
            true, false);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(g3MoreSheetFrame(rowViews));
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    sheet->fit(content);

    QPointer<MainShell> self(this);
    auto run = [](QPointer<MainShell> self, QPointer<QDialog> sheet, std::shared_ptr<QString> chosen) -> QCoro::Task<> {
        auto wait = openDialog(sheet);
        co_await std::move(wait);
        if (self && self->mounted_ && !chosen->isEmpty())
            self->runMoreChoice(*chosen);
    };
    startDetached(run(self, sheet, chosen), QStringLiteral("more sheet"));
}

void MainShell::runMoreChoice(const QString& id)
{
    if (id == QLatin1String("mobile"))
        onNavSelected(2);
    else if (id == QLatin1String("account"))
        onAccountRow();
    else if (id == QLatin1String("settings"))
        onNavSelected(5);
    else if (id == QLatin1String("quest"))
        onNavSelected(7);
    else if (id == QLatin1String("site"))
        onNavSelected(10);
    else if (id == QLatin1String("update"))
        openUpdateNotice();
}

QWidget* MainShell::routeSidebar(QWidget* context)
{
    if (!mounted_ || !context)
        return nullptr;
    const QWidget* window = context->window();
    const double width = window->width() / UiScaleBox::scaleOf(context);
    if (width < 600)
        return nullptr;
    QPointer<MainShell> self(this);
    return new RouteColumn(
        this, controller_, context, width >= 720,
        [self](bool expanded, QWidget* ctx) -> QWidget* { return self ? self->sideNav(expanded, ctx) : new QWidget; },
        [self](bool expanded, QWidget* ctx) {
            return self ? self->navShownKey(expanded ? NavLayout::column : NavLayout::rail, ctx) : QString();
        });
}

namespace {

// The side column beside a page pushed over the shell. The width that
// decides the column is the window's, known only once the row is in it, so
// the row settles again on every show and resize.
class ShellChromeRow : public QWidget {
public:
    explicit ShellChromeRow(QWidget* body)
    {
        setObjectName(QStringLiteral("shell_chrome_row"));
        layout_ = new QHBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
        layout_->addWidget(body, 1);
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        settle();
        QWidget::showEvent(event);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        settle();
        QWidget::resizeEvent(event);
    }
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::ParentChange)
            settle();
        return QWidget::event(event);
    }

private:
    // 0: no column, 1: compact, 2: expanded.
    int wantedMode() const
    {
        MainShell* shell = MainShell::registeredShell();
        if (!shell || ShellBodyScope::maybeOf(this) || window() == this)
            return 0;
        const double width = window()->width() / UiScaleBox::scaleOf(this);
        return width < 600 ? 0 : width < 720 ? 1 : 2;
    }

    void settle()
    {
        const int mode = wantedMode();
        if (mode == mode_)
            return;
        mode_ = mode;
        if (column_) {
            // Hidden at once, deleted later: a resize may arrive while a
            // click in the old column is still running.
            column_->hide();
            column_->deleteLater();
            column_ = nullptr;
        }
        if (mode == 0)
            return;
        column_ = MainShell::registeredShell()->routeSidebar(this);
        if (column_)
            layout_->insertWidget(0, column_);
    }

    QHBoxLayout* layout_;
    QPointer<QWidget> column_;
    int mode_ = 0;
};

}  // namespace

// The body alone inside the shell or without a shell; else a row that puts
// the shell's side column beside the body whenever the window the row is
// shown in is at least 600 wide (compact below 720), measured again on every
// show and resize. `context` is where the page will live (a pushed route, or
// a page made for one); a page that ends up inside the shell's body gets no
// second column.
QWidget* ShellChrome::wrap(QWidget* context, QWidget* body)
{
    if (ShellBodyScope::maybeOf(context) || !MainShell::registeredShell())
        return body;
    return new ShellChromeRow(body);
}
