// The Plans tab's pages: which page the current state shows, and the simple
// pages of the pick stage that are not a plan list (the opening page of an
// order requested elsewhere, the block shown while no plan list is there).
#include "ui/icons.h"
#include "ui/screens/payment_screen.h"
#include "core/iso_time.h"

#include "core/shared_task.h"
#include "core/subscription.h"
#include "ui/design_variants.h"
#include "ui/design_variants_plans.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/format.h"
#include "ui/g1/g1_money_views.h"
#include "ui/widgets/busy_ring.h"
#include "ui/screens/offer_screen.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/connection_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/state/app_controller/subscription_facade.h"
#include "ui/state/my_plan.h"
#include "ui/state/plan_block.h"
#include "ui/strings.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/content_blocks.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/paying_animation.h"
#include "ui/widgets/payment_legal_line.h"
#include "ui/widgets/renew_sheet.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/kit_accessible.h"
#include "core/connection_state.h"

#include <QClipboard>
#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// Parts read the theme of their parent as they are built: the headings made
// by this screen's const builders are made inside it, then move to their page.
QWidget* themeParent(const QWidget* screen)
{
    return const_cast<QWidget*>(screen);
}

// A page holding `view` centred and as wide as the page lets it be (the view
// caps its own width), so a page of short texts keeps its buttons full-size.
QWidget* centredPage(QWidget* view, const QString& key, int margin)
{
    auto* page = new QWidget;
    page->setObjectName(key);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(margin, margin, margin, margin);
    row->setSpacing(0);
    row->addStretch(1);
    row->addWidget(view, 1000);
    row->addStretch(1);
    return page;
}

constexpr IconGlyph kPlansGlyph = Lucide::gem;
constexpr IconGlyph kCloudOffGlyph = Lucide::cloudOff;

// The round badge in a light tint of the primary colour.
class TintBadge : public QWidget {
public:
    TintBadge(QWidget* content, QColor tint, QWidget* parent = nullptr) : QWidget(parent), tint_(tint)
    {
        setFixedSize(64, 64);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content, 0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(tint_);
        p.drawEllipse(QRectF(rect()));
    }

private:
    QColor tint_;
};

QColor tintOf(QColor color, double alpha)
{
    color.setAlphaF(alpha);
    return color;
}

constexpr IconGlyph kTagGlyph = Lucide::tag;

// A heading part that may grow tall (server blocks, long lines) scrolls
// inside a box of at most its cap (the maximum height) instead of pushing the
// plans away. Below the cap the box is exactly as tall as its content at its
// width, so a short heading leaves no empty band under it.
class HeadingScroll : public QScrollArea {
public:
    explicit HeadingScroll(QWidget* child)
    {
        leaveTabsToContent(this);
        setObjectName(QStringLiteral("plans_heading_scroll"));
        setWidget(child);
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    }
    QSize sizeHint() const override
    {
        const QWidget* child = widget();
        if (!child)
            return QScrollArea::sizeHint();
        return {child->sizeHint().width(), contentHeight(width() > 0 ? width() : child->sizeHint().width())};
    }
    // No scroll bar's worth of height forced on a one-line heading.
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        if (const int h = contentHeight(width()); std::exchange(lastHeight_, h) != h)
            updateGeometry();
    }

private:
    int contentHeight(int width) const
    {
        const QWidget* child = widget();
        if (!child)
            return 0;
        return child->hasHeightForWidth() ? child->heightForWidth(width) : child->sizeHint().height();
    }

    int lastHeight_ = -1;
};

QWidget* headingScroll(QWidget* child, double maxHeight)
{
    auto* box = new HeadingScroll(child);
    box->setMaximumHeight(int(maxHeight));
    return box;
}

// The running offer's pill: the primary colour at 12 %, a tag and the text.
class OfferChip : public QWidget {
public:
    explicit OfferChip(const QString& text, QWidget* parent = nullptr) : QWidget(parent)
    {
        const AppThemeData& theme = AppTheme::of(this);
        primary_ = theme.scheme.primary;
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 4, 12, 4);
        row->setSpacing(6);
        row->addWidget(new KitGlyph(kTagGlyph, 14, primary_));
        TextStyle style = theme.text.labelMedium;
        style.weight = 600;
        style.color = primary_;
        label_ = new TextLabel(text, style);
        row->addWidget(label_);
    }
    QString text() const { return label_->text(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(tintOf(primary_, 0.12));
        const QRectF box(rect());
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    }

private:
    QColor primary_;
    TextLabel* label_;
};

constexpr IconGlyph kAlertGlyph = Lucide::circleAlert;

// The pick pages leave room for a back pill above them: less space at the
// top, and the picker moves down under the pill.
constexpr double kPillTop = 12;
constexpr double kPlainTop = 24;
constexpr double kPillShift = 56;

ContentPane::Options unavailablePaneOptions(bool backPill)
{
    ContentPane::Options options;
    options.maxWidth = 1080;
    options.alignment = Qt::AlignTop | Qt::AlignLeft;
    options.top = backPill ? kPillTop : kPlainTop;
    return options;
}

// What a handed-over view shows, so that a refresh can tell it is unchanged.
const char* const kShowsProperty = "plansShows";

QWidget* marked(QWidget* view, const QString& shows)
{
    if (view)
        view->setProperty(kShowsProperty, shows);
    return view;
}

bool sameView(const QWidget* a, const QWidget* b)
{
    return a && b && a->property(kShowsProperty).isValid() &&
           a->property(kShowsProperty) == b->property(kShowsProperty);
}

// Keeps the previous view where the new one would show the same, so the
// kit refreshes its parts in place instead of building the picker anew.
void keepView(QWidget*& next, QWidget* previous)
{
    if (next == previous || !sameView(next, previous))
        return;
    delete next;
    next = previous;
}

void keepUnchangedViews(PvCheckout& next, const PvCheckout& previous)
{
    keepView(next.header.badge, previous.header.badge);
    keepView(next.header.extra, previous.header.extra);
    keepView(next.signInLink, previous.signInLink);
    QWidget* legal = next.legal;
    keepView(legal, previous.legal);
    next.legal = static_cast<PaymentLegalLine*>(legal);
    bool sameBanners = next.banners.size() == previous.banners.size();
    for (qsizetype i = 0; sameBanners && i < next.banners.size(); ++i)
        sameBanners = sameView(next.banners[i], previous.banners[i]);
    if (sameBanners && next.banners != previous.banners) {
        qDeleteAll(next.banners);
        next.banners = previous.banners;
    }
}

// The error-container pair of the theme (the tonal box an error note sits
// in, and the ink on it), by brightness.
QColor errorContainer(const AppThemeData& theme)
{
    return theme.brightness == Brightness::dark ? QColor(0xFF93000Au) : QColor(0xFFFFDAD6u);
}

QColor onErrorContainer(const AppThemeData& theme)
{
    return theme.brightness == Brightness::dark ? QColor(0xFFFFDAD6u) : QColor(0xFF410002u);
}

// This screen's own banner for errors and notes of the pay flows: a rounded
// box in the error container with its text, icon and action in the ink that
// goes on it.
class NoticeBanner : public QWidget {
public:
    NoticeBanner(const QString& text, const QString& actionLabel, std::function<void()> onAction,
                 QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("plans_flash"));
        const AppThemeData& theme = AppTheme::of(this);
        const QColor ink = onErrorContainer(theme);
        outer_ = new QVBoxLayout(this);
        auto* box = new QWidget;
        outer_->addWidget(box);
        row_ = new QHBoxLayout(box);
        glyph_ = new KitGlyph(kAlertGlyph, 18, ink);
        row_->addWidget(glyph_, 0, Qt::AlignTop);
        auto* row = row_;
        auto* column = new QVBoxLayout;
        TextStyle small = theme.text.bodySmall;
        small.color = ink;
        auto* label = new TextLabel(text, small);
        label->setObjectName(QStringLiteral("plans_flash_text"));
        column->addWidget(label);
        if (!actionLabel.isEmpty() && onAction) {
            auto* button = new KitButton(KitButtonKind::text, actionLabel, std::move(onAction));
            button->setObjectName(QStringLiteral("plans_flash_action"));
            ButtonStyle style;
            style.foreground = ink;
            button->setOwnStyle(style);
            // Compact: its label starts where the text above it starts.
            button->setPaddingH(0);
            button->setMinimumLogical({0, 32});
            column->addWidget(button, 0, Qt::AlignLeft);
        }
        row->addLayout(column, 1);
        fit();
    }

protected:
    bool event(QEvent* event) override
    {
        // Made before it joins the window: its logical sizes follow the scale it is shown at.
        if (event->type() == QEvent::Polish || event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
            fit();
        return QWidget::event(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(errorContainer(AppTheme::of(this)));
        const double r = UiScaleBox::px(this, 12);
        p.drawRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -ipx(this, 16)), r, r);
    }

private:
    static int ipx(const QWidget* w, double logical) { return int(std::round(UiScaleBox::px(w, logical))); }
    void fit()
    {
        outer_->setContentsMargins(0, 0, 0, ipx(this, 16));
        row_->setContentsMargins(ipx(this, 12), ipx(this, 10), ipx(this, 12), ipx(this, 10));
        row_->setSpacing(ipx(this, 10));
        glyph_->setFixedSize(ipx(this, 18), ipx(this, 18));
    }

    QVBoxLayout* outer_;
    QHBoxLayout* row_;
    KitGlyph* glyph_;
};

}  // namespace

// ---- the plans-unavailable block ----------------------------------------------------

PlansUnavailable::PlansUnavailable(const Strings& strings, bool retrying, bool loading, std::function<void()> onRetry,
                                   QWidget* parent)
    : QWidget(parent),
      loadingTitle_(strings.get(QStringLiteral("plans_loading"))),
      offlineTitle_(strings.get(QStringLiteral("plans_offline"))),
      needPlans_(strings.get(QStringLiteral("pay_need_plans"))),
      retryLabel_(strings.get(QStringLiteral("update_action_retry"))),
      retrying_(retrying),
      loading_(loading),
      onRetry_(std::move(onRetry))
{
    setObjectName(QStringLiteral("plans_unavailable"));
    setMaximumWidth(420);
    build();
}

void PlansUnavailable::setState(bool retrying, bool loading)
{
    retrying_ = retrying;
    loading_ = loading;
    refresh();
}

QString PlansUnavailable::title() const
{
    return loading_ ? loadingTitle_ : offlineTitle_;
}

void PlansUnavailable::build()
{
    const AppThemeData& theme = AppTheme::of(this);
    const QColor primary = theme.scheme.primary;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addStretch(1);

    auto* badgeContent = new QWidget;
    auto* badgeStack = new QVBoxLayout(badgeContent);
    badgeStack->setContentsMargins(0, 0, 0, 0);
    ring_ = new BusyRing(28, 2.8);
    ring_->setObjectName(QStringLiteral("plans_unavailable_ring"));
    icon_ = new KitGlyph(kCloudOffGlyph, 28, primary);
    badgeStack->addWidget(ring_, 0, Qt::AlignCenter);
    badgeStack->addWidget(icon_, 0, Qt::AlignCenter);
    column->addWidget(new TintBadge(badgeContent, tintOf(primary, 0.12)), 0, Qt::AlignHCenter);

    title_ = new TextLabel(title(), theme.text.titleMedium);
    title_->setObjectName(QStringLiteral("plans_unavailable_title"));
    title_->setAlignment(Qt::AlignHCenter);
    column->addWidget(title_);

    TextStyle muted = theme.text.bodyMedium;
    muted.color = DesignVariants::muted(theme);
    note_ = new TextLabel(needPlans_, muted);
    note_->setObjectName(QStringLiteral("plans_unavailable_note"));
    note_->setAlignment(Qt::AlignHCenter);
    column->addWidget(note_);

    // The button stays one widget across refreshes: a tap may be running
    // inside it when the load it starts refreshes the block.
    retry_ = new KitButton(KitButtonKind::filled, retryLabel_, [this] {
        if (!retrying_ && onRetry_)
            onRetry_();
    });
    retry_->setObjectName(QStringLiteral("plans_retry"));
    ButtonStyle tonal;
    tonal.background = tintOf(primary, 0.16);
    tonal.foreground = primary;
    retry_->setOwnStyle(tonal);
    column->addWidget(retry_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    refresh();
}

void PlansUnavailable::refresh()
{
    ring_->setVisible(loading_);
    icon_->setVisible(!loading_);
    title_->setText(title());
    note_->setVisible(!loading_);
    retry_->setVisible(!loading_);
    // A running load owns the button: a second tap must not start another.
    retry_->setEnabled(!retrying_);
    retry_->setBusy(retrying_);
    retry_->setLabel(retrying_ ? QString() : retryLabel_);
}

// ---- the page switch ----------------------------------------------------------------

PaymentScreen::PageKind PaymentScreen::pageKind() const
{
    if (state_->stage() == PayStage::waiting)
        return PageKind::waiting;
    if (state_->stage() == PayStage::success)
        return PageKind::success;
    if (state_->externalOrderOpening())
        return PageKind::opening;
    // The my-plan and top-up pages of an active account come with their own builders.
    if (state_->hasMyPlan() && (state_->pickView() == PickView::myPlan || state_->pickView() == PickView::topup))
        return PageKind::empty;
    if ((!state_->plansLive() && !state_->cachedAt()) || !state_->selected())
        return PageKind::unavailable;
    return PageKind::picker;
}

void PaymentScreen::build()
{
    const PageKind kind = pageKind();
    const Strings text = strings();
    if (!layout()) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        // The pick pages make room for the pill of the back scope around the tab.
        new ScopeWatch(this, [this] {
            if (!disposed_)
                refreshBackRoom();
        });
    }
    const bool step = state_->renewingCurrentPlan() || state_->upgradingFromMyPlan();
    // A page is made anew only when its kind, variant or language changes,
    // so a refresh keeps scroll positions and focus inside it.
    if (page_ && shownKind_ == kind && shownVariant_ == state_->pickView() && shownStep_ == step &&
        shownLanguage_ == settings_.language()) {
        if (kind == PageKind::unavailable && unavailable_)
            unavailable_->setState(state_->plansLoading(), !state_->plansLive() && !state_->cachedAt() && !state_->plansFailed());
        if (kind == PageKind::picker && pickerPane_) {
            PvCheckout next = pickerCheckout(text);
            keepUnchangedViews(next, pickerPane_->body()->checkout());
            pickerPane_->body()->setCheckout(std::move(next));
        }
        if (kind == PageKind::waiting && waitingView_)
            waitingView_->setInputs(waitingInputs(text));
        // The top-up page with packs follows its fields in place: a pack tap animates the cards.
        const bool topupInPlace = kind == PageKind::empty && state_->pickView() == PickView::topup && topupView_ &&
                                  page_ == topupView_ && !state_->topups().isEmpty();
        if (topupInPlace)
            topupView_->setInputs(topupInputs(text));
        // The my-plan page takes new inputs in place: its scroll position, a
        // press under way and the focus stay through controller changes.
        auto* myPlan = qobject_cast<G1MyPlanView*>(page_);
        const bool myPlanInPlace = kind == PageKind::empty && state_->pickView() == PickView::myPlan && myPlan;
        if (myPlanInPlace) {
            if (std::optional<G1MyPlanView::Inputs> in = myPlanInputs(text))
                myPlan->setInputs(std::move(*in));
        }
        // The success page and the top-up page without packs are small and
        // rarely change: they are made again only when what they show changed.
        const QString shown = kind == PageKind::success ? successSignature(text)
                              : kind == PageKind::empty ? emptySignature()
                                                        : QString();
        const bool redraw = (kind == PageKind::success || (kind == PageKind::empty && !topupInPlace && !myPlanInPlace)) &&
                            shown != shownSignature_;
        if (redraw) {
            shownSignature_ = shown;
            QWidget* next = kind == PageKind::success ? buildSuccess(text) : buildPage(text, kind);
            layout()->replaceWidget(page_, next);
            page_->hide();
            page_->deleteLater();
            page_ = next;
        }
        holdAnimations();
        update();
        return;
    }
    QWidget* next = buildPage(text, kind);
    if (page_) {
        layout()->removeWidget(page_);
        page_->hide();
        page_->deleteLater();
    }
    page_ = next;
    shownKind_ = kind;
    shownVariant_ = state_->pickView();
    shownStep_ = step;
    shownLanguage_ = settings_.language();
    shownSignature_ = kind == PageKind::success ? successSignature(text)
                      : kind == PageKind::empty ? emptySignature()
                                                : QString();
    layout()->addWidget(page_);
    backRoom_.reset();
    refreshBackRoom();
    holdAnimations();
    update();
}

std::optional<QDateTime> PaymentScreen::shownPaidUntil() const
{
    // A paid-until date that has already passed cannot be what the payment
    // bought: the page says nothing about the term rather than a wrong date.
    if (!state_->paidUntil() || !state_->paidUntil()->isValid() || *state_->paidUntil() <= dateTimeOf(screen_.now()))
        return std::nullopt;
    return state_->paidUntil();
}

QString PaymentScreen::successSignature(const Strings& strings) const
{
    const VpnConnectionState state = connection_.connectionState();
    const bool connectButton = state == VpnConnectionState::disconnected || state == VpnConnectionState::error;
    return QStringList{QString::number(static_cast<int>(strings.language)),
                       state_->payingPlan() ? state_->payingPlan()->code : QString(),
                       shownPaidUntil() ? shownPaidUntil()->toString(Qt::ISODate) : QString(),
                       connectButton ? QStringLiteral("connect") : QStringLiteral("done")}
        .join(QChar(0x1F));
}

QString PaymentScreen::emptySignature() const
{
    const std::optional<AccountInfo>& account = account_.account();
    return QStringList{QString::number(static_cast<int>(strings().language)),
                       QString::number(static_cast<int>(state_->pickView())),
                       account ? QString::number(static_cast<int>(account->status)) : QStringLiteral("-"),
                       QString::number(state_->topups().size()), state_->topupsLoading() ? QStringLiteral("loading") : QString(),
                       state_->flash().value_or(QString()), state_->flashAction() ? state_->flashAction()->label : QString()}
        .join(QChar(0x1F));
}

QWidget* PaymentScreen::buildPage(const Strings& strings, PageKind kind)
{
    switch (kind) {
    case PageKind::opening:
        return buildOpening(strings);
    case PageKind::unavailable:
        return buildUnavailable(strings);
    case PageKind::picker:
        return buildPicker(strings);
    case PageKind::waiting:
        return buildWaiting(strings);
    case PageKind::success:
        return buildSuccess(strings);
    case PageKind::empty:
        if (QWidget* page = buildMyPlan(strings))
            return page;
        break;
    }
    // The pages not drawn here keep the theme's empty page.
    auto* empty = new QWidget;
    empty->setObjectName(QStringLiteral("plans_empty_page"));
    return empty;
}

QWidget* PaymentScreen::buildOpening(const Strings& strings)
{
    G1PayWaitingView::Inputs inputs;
    inputs.title = strings.get(QStringLiteral("pay_presenting_title"));
    inputs.subtitle = strings.get(QStringLiteral("pay_presenting_sub"));
    // Views are made inside the screen so that their parts take the window's theme as they are built.
    auto* waiting = new G1PayWaitingView(std::move(inputs), state_->tabVisible(), this);
    openingView_ = waiting;
    return centredPage(waiting, QStringLiteral("pay_opening"), 0);
}

QWidget* PaymentScreen::buildUnavailable(const Strings& strings)
{
    auto* column = new QWidget;
    auto* rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(16);
    const ContentPane::Options options = unavailablePaneOptions(backPillShown());
    QWidget* heading = cappedHeading(showcaseHeading(strings), unavailablePaneHeight(options));
    unavailableHeading_ = qobject_cast<QScrollArea*>(heading);
    rows->addWidget(heading);
    const bool loading = !state_->plansLive() && !state_->cachedAt() && !state_->plansFailed();
    QPointer<PaymentScreen> self(this);
    auto* block = new PlansUnavailable(strings, state_->plansLoading(), loading, [self] {
        if (self && !self->state_->plansLoading())
            startDetached(self->state_->loadPlans(), self->screen_.logSink(), QStringLiteral("plans load"));
    }, this);
    unavailable_ = block;
    rows->addWidget(block, 1, Qt::AlignHCenter);

    auto* pane = new ContentPane(column, options);
    pane->setObjectName(QStringLiteral("plans_unavailable_page"));
    unavailablePane_ = pane;
    return stepPage(strings, pane);
}

// ---- headings -----------------------------------------------------------------------

QString PaymentScreen::headerTitle(const Strings& strings) const
{
    if (state_->renewingCurrentPlan()) {
        const std::optional<QString> current = state_->currentFamily();
        const QString name = current ? state_->familyTitle(*current) : QString();
        return name.isEmpty() ? strings.get(QStringLiteral("renew"))
                              : strings.fill(QStringLiteral("myplan_renew_title"), QStringLiteral("plan"), name);
    }
    if (state_->upgradingFromMyPlan()) {
        const std::optional<QString> target = upgradeFamilyFor(state_->plans(), state_->currentFamily());
        const QString name = target ? state_->familyTitle(*target) : QString();
        return name.isEmpty() ? strings.get(QStringLiteral("upgrade_title"))
                              : strings.fill(QStringLiteral("upgrade_family_title"), QStringLiteral("plan"), name);
    }
    return strings.get(QStringLiteral("nav_plans"));
}

QWidget* PaymentScreen::header(const Strings& strings) const
{
    const bool plain = !state_->renewingCurrentPlan() && !state_->upgradingFromMyPlan();
    auto* heading = new ScreenHeader(headerTitle(strings), plain ? std::optional<IconGlyph>(kPlansGlyph) : std::nullopt,
                                     themeParent(this));
    heading->setObjectName(QStringLiteral("plans_header"));
    return heading;
}

std::optional<QString> PaymentScreen::stampLine(const Strings& strings) const
{
    if (!state_->cachedAt())
        return std::nullopt;
    return strings.fill(QStringLiteral("plans_cached_at"), QStringLiteral("date"),
                        strings.plansStamp(state_->cachedAt()->toLocalTime(), screen_.nowUtc().toLocalTime()));
}

bool PaymentScreen::paywalled() const
{
    const auto& block = subscription_.subscriptionBlock();
    return block && block->kind() == SubscriptionBlockKind::trialDisabled;
}

PaymentScreen::ShowcaseTitles PaymentScreen::showcaseTitles(const Strings& strings) const
{
    ShowcaseTitles titles{{}, strings.get(QStringLiteral("nav_plans"))};
    const auto& account = account_.account();
    if (paywalled() || !account)
        return titles;
    const std::optional<PlanBlockModel> model = planBlockOf(controller_);
    if (!model)
        return titles;
    switch (model->kind) {
    case PlanBlockKind::t1:
    case PlanBlockKind::t2:
    case PlanBlockKind::t3:
        titles.lines = {strings.trialLeftLine(account->daysLeft)};
        break;
    case PlanBlockKind::e1:
    case PlanBlockKind::e2:
    case PlanBlockKind::e3:
    case PlanBlockKind::x2:
        if (model->status && !model->status->isEmpty())
            titles.lines = {*model->status};
        titles.title = model->title;
        break;
    default:
        titles.lines = {model->title};
        break;
    }
    return titles;
}

PvHeader PaymentScreen::kassaHeader(const Strings& strings, double windowHeight) const
{
    PvHeader header;
    header.badge = offerChip(strings);
    QStringList stamp;
    if (const std::optional<QString> line = stampLine(strings))
        stamp << *line;

    if (state_->renewingCurrentPlan() || state_->upgradingFromMyPlan()) {
        const std::optional<QString> current = state_->currentFamily();
        const std::optional<QString> target = state_->renewingCurrentPlan() ? current : upgradeFamilyFor(state_->plans(), current);
        const std::optional<QString> shown = state_->family() ? state_->family() : target;
        const QString name = shown ? state_->familyTitle(*shown) : QString();
        if (!shown || shown != current)
            header.title = name.isEmpty() ? strings.get(QStringLiteral("upgrade_title"))
                                          : strings.fill(QStringLiteral("upgrade_family_title"), QStringLiteral("plan"), name);
        else
            header.title = name.isEmpty() ? strings.get(QStringLiteral("renew"))
                                          : strings.fill(QStringLiteral("myplan_renew_title"), QStringLiteral("plan"), name);
        header.lines = stamp;
        return header;
    }

    if (paywalled() || !account_.account()) {
        QWidget* paywall = paywallHeader();
        header.title = strings.get(paywall ? QStringLiteral("checkout_title_paywall") : QStringLiteral("nav_plans"));
        QStringList blockIds;
        for (const ContentBlockPtr& block : paywallBlocksOf(controller_))
            blockIds << (block ? block->id : QString());
        // The cap follows the window in place (refreshHeadingCaps): the blocks and the
        // language (the fallback block's text) tell views apart.
        blockIds << strings.get(QStringLiteral("paywall_text"));
        header.extra = paywall ? marked(cappedPaywall(paywall, windowHeight), blockIds.join(QLatin1Char(','))) : nullptr;
        header.lines = stamp;
        return header;
    }

    const std::optional<PlanBlockModel> model = planBlockOf(controller_);
    const PlanBlockKind kind = model ? model->kind : PlanBlockKind::n0;
    switch (kind) {
    case PlanBlockKind::t1:
    case PlanBlockKind::t2:
    case PlanBlockKind::t3: {
        const int days = account_.account()->daysLeft;
        header.title = strings.get(QStringLiteral("pv_trial_head"));
        header.suffix = strings.pvTrialLeft(days);
        header.urgent = days < 4;
        header.lines = stamp;
        break;
    }
    case PlanBlockKind::e2:
    case PlanBlockKind::e1:
        header.title = strings.get(kind == PlanBlockKind::e2 ? QStringLiteral("pv_trial_ended") : QStringLiteral("pv_expired"));
        header.lines = QStringList{strings.get(QStringLiteral("pv_back_after_pay"))} + stamp;
        break;
    default: {
        ShowcaseTitles titles = showcaseTitles(strings);
        header.title = titles.title;
        header.lines = titles.lines + stamp;
        break;
    }
    }
    return header;
}

QWidget* PaymentScreen::paywallHeader() const
{
    if (!paywalled())
        return nullptr;
    const QList<ContentBlockPtr> blocks = paywallBlocksOf(controller_);
    auto* view = new ContentBlocksView(blocks, ContentCallbacks{}, false, false, QStringLiteral("plans_paywall_header"),
                                       themeParent(this));
    // Plain prose sits centred under the centred title; lists, steps and the like keep their own alignment.
    const bool prose = std::all_of(blocks.begin(), blocks.end(), [](const ContentBlockPtr& block) {
        return block && (block->kind() == ContentBlockKind::text || block->kind() == ContentBlockKind::lead ||
                         block->kind() == ContentBlockKind::title);
    });
    if (prose) {
        const auto centre = [](QWidget* label) {
            if (QLayout* layout = label->parentWidget() ? label->parentWidget()->layout() : nullptr)
                layout->setAlignment(label, Qt::AlignHCenter);
        };
        for (TextLabel* label : view->findChildren<TextLabel*>()) {
            label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            centre(label);
        }
        for (QLabel* label : view->findChildren<QLabel*>()) {
            label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            centre(label);
        }
    }
    return view;
}

QWidget* PaymentScreen::cappedPaywall(QWidget* view, double windowHeight) const
{
    return headingScroll(view, 0.3 * std::max(windowHeight - 48, 0.0) * UiScaleBox::scaleOf(this));
}

QWidget* PaymentScreen::cappedHeading(QWidget* heading, double maxHeight) const
{
    return headingScroll(heading, 0.4 * std::max(maxHeight, 0.0));
}

std::optional<QString> PaymentScreen::offerChipText(const Strings& strings) const
{
    const std::optional<PromoOffer> offer = state_->showcaseOffer();
    if (!offer)
        return std::nullopt;
    bool discounted = false;
    for (const Plan& plan : state_->subscriptionPlans())
        discounted = discounted || state_->priceOf(plan).fullRub.has_value();
    if (!discounted)
        return std::nullopt;
    QString text = strings.get(offer->offerToken() ? QStringLiteral("plans_offer_chip")
                                                   : QStringLiteral("plans_offer_chip_public"));
    if (offer->discountPercent())
        text += QStringLiteral(" \u2212") + QString::number(*offer->discountPercent()) + QStringLiteral("%");
    if (offer->validUntil())
        text += QStringLiteral(" · ") +
                strings.fill(QStringLiteral("plans_offer_until"), QStringLiteral("date"),
                             strings.plansStamp(offer->validUntil()->toLocalTime(), screen_.nowUtc().toLocalTime()));
    return text;
}

QWidget* PaymentScreen::offerChip(const Strings& strings) const
{
    const std::optional<QString> text = offerChipText(strings);
    if (!text)
        return nullptr;
    auto* chip = new OfferChip(*text, themeParent(this));
    chip->setObjectName(QStringLiteral("plans_offer_chip"));
    return marked(chip, *text);
}

QWidget* PaymentScreen::showcaseHeading(const Strings& strings) const
{
    const AppThemeData& theme = AppTheme::of(this);
    TextStyle small = theme.text.bodySmall;
    small.color = DesignVariants::muted(theme);
    const std::optional<QString> stamp = stampLine(strings);
    QWidget* chip = offerChip(strings);
    auto stampLabel = [&]() -> QWidget* {
        auto* label = new TextLabel(*stamp, small);
        label->setObjectName(QStringLiteral("plans_stamp"));
        return label;
    };

    if (state_->renewingCurrentPlan() || state_->upgradingFromMyPlan()) {
        QWidget* plain = header(strings);
        if (!chip && !stamp)
            return plain;
        auto* column = new QWidget;
        auto* rows = new QVBoxLayout(column);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->addWidget(plain);
        if (chip)
            rows->addWidget(chip, 0, Qt::AlignLeft);
        if (stamp)
            rows->addWidget(stampLabel());
        return column;
    }

    const ShowcaseTitles titles = showcaseTitles(strings);
    QWidget* paywall = paywallHeader();
    if (titles.lines.isEmpty() && !paywall && !stamp && !chip) {
        auto* plain = new ScreenHeader(titles.title, kPlansGlyph, themeParent(this));
        plain->setObjectName(QStringLiteral("plans_header"));
        return plain;
    }
    auto* heading = new QWidget;
    heading->setObjectName(QStringLiteral("plans_heading"));
    auto* grid = new QGridLayout(heading);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->addWidget(new HeaderBadge(kPlansGlyph, themeParent(this)), 0, 0, Qt::AlignVCenter);
    TextStyle headline = theme.text.headlineSmall;
    headline.weight = 600;
    auto* title = new TextLabel(titles.title, headline);
    title->setObjectName(QStringLiteral("plans_title"));
    grid->addWidget(title, 0, 1);
    int row = 1;
    TextStyle muted = theme.text.bodyMedium;
    muted.color = DesignVariants::muted(theme);
    for (const QString& line : titles.lines) {
        auto* label = new TextLabel(line, muted);
        label->setObjectName(QStringLiteral("plans_heading_line"));
        grid->addWidget(label, row++, 1);
    }
    if (paywall)
        grid->addWidget(paywall, row++, 1);
    if (stamp)
        grid->addWidget(stampLabel(), row++, 1);
    if (chip)
        grid->addWidget(chip, row++, 1, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);
    return heading;
}

// ---- waiting and success ----------------------------------------------------------------

namespace {

struct WaitingTexts {
    const char* title;
    const char* subtitle;
};

}  // namespace

G1PayWaitingView::Inputs PaymentScreen::waitingInputs(const Strings& strings)
{
    // The first true row wins: a running check says more than any page state.
    const WaitingTexts texts = state_->checking() && state_->checkingSlow() ? WaitingTexts{"pay_checking_slow_title", "pay_checking_slow_sub"}
                               : state_->checking()               ? WaitingTexts{"pay_checking_title", "pay_checking_sub"}
                               : state_->presenting()             ? WaitingTexts{"pay_presenting_title", "pay_presenting_sub"}
                               : state_->browserFailed()          ? WaitingTexts{"pay_browser_failed_title", "pay_browser_failed_sub"}
                               : state_->openUnseen()             ? WaitingTexts{"pay_not_seen_title", "pay_not_seen_sub"}
                               : state_->browserOpened()          ? WaitingTexts{"pay_waiting_title", "pay_waiting_sub"}
                                                         : WaitingTexts{"pay_waiting_title_app", "pay_waiting_sub_app"};
    G1PayWaitingView::Inputs inputs;
    inputs.title = strings.get(QString::fromLatin1(texts.title));
    inputs.subtitle = strings.get(QString::fromLatin1(texts.subtitle));
    inputs.orderLine = g1PayingLine(strings);
    inputs.notes = state_->orderNotes();
    if (state_->inAppClosed() && state_->browserOpened())
        inputs.extraNote = strings.get(QStringLiteral("pay_webview_unavailable"));

    QPointer<PaymentScreen> self(this);
    if (state_->presentUrl() && !state_->presenting()) {
        const QString pageUrl = *state_->presentUrl();
        const QString openUrl = state_->payLink().value_or(pageUrl);
        inputs.openAgainLabel = strings.get(QStringLiteral("pay_open_again"));
        inputs.onOpenAgain = [self, openUrl] {
            if (self)
                startDetached(self->state_->presentPayment(openUrl), self->screen_.logSink(), QStringLiteral("pay open again"));
        };
        inputs.copyLabel = strings.get(QStringLiteral("pay_copy_link"));
        inputs.onCopy = [self, pageUrl] {
            if (self)
                self->copyPaymentLink(pageUrl);
        };
    }
    inputs.cancelLabel = strings.get(QStringLiteral("cancel"));
    inputs.onCancel = [self] {
        if (self)
            self->state_->cancelWaiting();
    };
    return inputs;
}

QWidget* PaymentScreen::buildWaiting(const Strings& strings)
{
    auto* view = new G1PayWaitingView(waitingInputs(strings), state_->tabVisible(), this);
    waitingView_ = view;
    return centredPage(view, QStringLiteral("pay_waiting_page"), 16);
}

std::optional<QString> PaymentScreen::g1PayingLine(const Strings& strings) const
{
    if (!state_->payingPlan())
        return std::nullopt;
    if (state_->payingPlan()->isTopup() && !state_->payingPlan()->trafficGb)
        return std::nullopt;
    return g1OrderLine(strings, state_->payingPlan()->fullRub, purchaseLine(strings, *state_->payingPlan()),
                       state_->payingPlan()->isTopup());
}

QWidget* PaymentScreen::buildSuccess(const Strings& strings)
{
    G1PaySuccessView::Inputs inputs;
    const bool topup = state_->payingPlan() && state_->payingPlan()->isTopup();
    if (topup) {
        inputs.title = state_->payingPlan()->trafficGb
                           ? strings.fill(QStringLiteral("topup_done"), QStringLiteral("gb"), QString::number(*state_->payingPlan()->trafficGb))
                           : strings.get(QStringLiteral("pay_success"));
    } else {
        inputs.title = g1s(strings, QStringLiteral("g1_pay_done_title"));
        if (const std::optional<QDateTime> until = shownPaidUntil())
            inputs.lines << strings.fill(QStringLiteral("pay_success_until"), QStringLiteral("date"), strings.date(*until));
        if (state_->payingPlan())
            inputs.lines << strings.fillAll(QStringLiteral("pay_success_plan"),
                                            {{QStringLiteral("plan"), purchaseLine(strings, *state_->payingPlan())},
                                             {QStringLiteral("price"), formatRub(state_->payingPlan()->fullRub)}});
    }
    QPointer<PaymentScreen> self(this);
    const VpnConnectionState state = connection_.connectionState();
    if (state == VpnConnectionState::disconnected || state == VpnConnectionState::error) {
        inputs.buttonLabel = strings.get(QStringLiteral("pay_success_connect"));
        inputs.buttonKey = QStringLiteral("pay_success_connect");
        inputs.onButton = [self] {
            if (self)
                self->connectAfterSuccess();
        };
    } else {
        inputs.buttonLabel = strings.get(QStringLiteral("pay_done"));
        inputs.buttonKey = QStringLiteral("pay_success_done");
        inputs.onButton = [self] {
            if (self)
                self->finishSuccess();
        };
    }
    inputs.phoneLabel = strings.get(QStringLiteral("pay_success_phone"));
    inputs.onPhone = [self] {
        if (self)
            self->installOnPhoneAfterSuccess();
    };
    auto* view = new G1PaySuccessView(std::move(inputs), this);
    return centredPage(view, QStringLiteral("pay_success_page"), 16);
}

// ---- the plan picker ------------------------------------------------------------------------

QStringList PaymentScreen::pickerFamilies() const
{
    QStringList families;
    for (const Plan& plan : state_->subscriptionPlans()) {
        if (!families.contains(plan.family()))
            families << plan.family();
    }
    return families;
}

QList<int> PaymentScreen::termMonths() const
{
    QList<int> months;
    for (const Plan& plan : state_->subscriptionPlans()) {
        if (!months.contains(plan.months))
            months << plan.months;
    }
    std::sort(months.begin(), months.end());
    return months;
}

bool PaymentScreen::showFamilyTabs() const
{
    const QStringList families = pickerFamilies();
    if (families.size() < 2)
        return false;
    return std::all_of(families.begin(), families.end(), [this](const QString& f) { return !state_->familyTitle(f).isEmpty(); });
}

QStringList PaymentScreen::familyFactLines(const QString& family) const
{
    QString subtitle;
    for (const Plan& plan : state_->subscriptionPlans()) {
        if (plan.family() == family && subtitle.isEmpty())
            subtitle = plan.subtitle;
    }
    QStringList lines;
    for (const TariffFact& fact : tariffFacts(strings(), state_->deviceLimitFor(family), state_->trafficGbFor(family)))
        lines << fact.text;
    if (lines.isEmpty() && !subtitle.isEmpty())
        lines << subtitle;
    return lines;
}

std::optional<int> PaymentScreen::termSavingPercent(const QString& family, int months) const
{
    const QList<int> terms = termMonths();
    if (terms.isEmpty() || months == terms.first())
        return std::nullopt;
    const std::optional<Plan> base = state_->planOf(family, terms.first());
    const std::optional<Plan> term = state_->planOf(family, months);
    if (!base || !term)
        return std::nullopt;
    const qint64 b = state_->priceOf(*base).perMonthRub();
    if (b <= 0)
        return std::nullopt;
    const qint64 diff = (b - state_->priceOf(*term).perMonthRub()) * 100;
    // Halves away from zero, in whole numbers.
    const qint64 magnitude = ((diff < 0 ? -diff : diff) * 2 + b) / (2 * b);
    const qint64 percent = diff < 0 ? -magnitude : magnitude;
    if (percent < 5)
        return std::nullopt;
    return int(percent);
}

bool PaymentScreen::signInLinkShown() const
{
    const std::optional<QString>& email = account_.accountEmail();
    if (email && !email->isEmpty())
        return false;
    if (const auto& account = account_.account())
        return account->status != AccountStatus::trial;
    const bool trialOnOffer = !paywalled() && account_.trialOfferAvailable();
    return !trialOnOffer;
}

PvCheckout PaymentScreen::pickerCheckout(const Strings& strings)
{
    const Plan selected = *state_->selected();
    const QString family = state_->family().value_or(selected.family());
    const bool busy = state_->busy() || state_->showcaseBusy();
    const Plan target = state_->planOf(family, selected.months).value_or(selected);
    QPointer<PaymentScreen> self(this);

    PvCheckout checkout;
    checkout.strings = strings;
    checkout.source = QStringLiteral("plans");
    checkout.header = kassaHeader(strings, windowHeight());
    const QStringList families = pickerFamilies();
    if (showFamilyTabs()) {
        for (const QString& f : families)
            checkout.families << PvFamily{f, state_->familyTitle(f)};
    } else if (families.size() == 1 && !state_->familyTitle(families.first()).isEmpty()) {
        checkout.families << PvFamily{families.first(), state_->familyTitle(families.first())};
    }
    checkout.selectedFamily = family;
    checkout.onFamily = [self](const QString& f) {
        if (self)
            self->state_->selectFamily(f);
    };
    checkout.factLines = familyFactLines(family);
    for (int months : termMonths()) {
        const std::optional<Plan> plan = state_->planOf(family, months);
        if (!plan)
            continue;
        PvTerm term;
        term.key = QStringLiteral("plan_") + plan->code;
        term.months = months;
        term.onTap = [self, family, months] {
            if (self)
                self->state_->selectTerm(family, months);
        };
        term.price = state_->priceOf(*plan);
        term.saving = termSavingPercent(family, months);
        term.selected = months == selected.months;
        checkout.terms << term;
    }
    checkout.payKey = QStringLiteral("plans_pay");
    const bool claim = state_->needsClaim(target);
    if (claim)
        checkout.payLabel = strings.get(publicOfferCtaKey(controller_));
    else
        checkout.payLabel = strings.fill(QStringLiteral("pv_pay_sum"), QStringLiteral("p"), formatRub(state_->priceOf(target).totalRub));
    if (!busy)
        checkout.onPay = [self, target] {
            if (self)
                self->payCard(target);
        };
    checkout.busy = busy && !state_->emailOpen();
    checkout.busyLabel = strings.get(state_->claimSaving() ? QStringLiteral("offer_claim_saving") : QStringLiteral("pay_creating"));
    const std::optional<PromoOffer> offer = state_->showcaseOffer();
    if (state_->claimNote() && state_->claimNoteCampaign() && offer && offer->campaignId() == *state_->claimNoteCampaign() && state_->priceOf(target).fullRub)
        checkout.offerNote = *state_->claimNote();
    else if (claim)
        checkout.offerNote = strings.get(publicOfferNoteKey(controller_));
    if (state_->flash())
        checkout.banners << flashBanner(strings, selected, state_->showcaseSource());
    if (const std::optional<QString> line = state_->planChangeLine(state_->shownPlanChange(family))) {
        const AppThemeData& theme = AppTheme::of(this);
        TextStyle small = theme.text.bodySmall;
        small.color = DesignVariants::muted(theme);
        auto* note = new TextLabel(*line, small);
        note->setObjectName(QStringLiteral("plans_change_note"));
        note->setAlignment(Qt::AlignHCenter);
        checkout.banners << marked(note, *line);
    }
    // A public offer still to be claimed takes no money yet: no legal sentence under it.
    if (!claim) {
        // The sentence on screen is kept while its text stays: no new rich text per refresh.
        const QString sentence = strings.get(QStringLiteral("payment_legal"));
        PaymentLegalLine* shown = pickerPane_ ? pickerPane_->body()->checkout().legal : nullptr;
        if (shown && shown->property(kShowsProperty) == sentence) {
            checkout.legal = shown;
        } else {
            checkout.legal = legalLine(strings);
            checkout.legal->setProperty(kShowsProperty, sentence);
        }
    }
    checkout.receiptNote = receiptNote(strings);
    if (signInLinkShown()) {
        auto* link = new KitButton(KitButtonKind::text, strings.get(QStringLiteral("home_have_account")), [self] {
            if (!self)
                return;
            self->screen_.noteUiClick(QStringLiteral("sign_in"), QStringLiteral("plans"));
            self->openAuth();
        });
        link->setObjectName(QStringLiteral("plans_have_account"));
        // Drawn in the error colour of the theme it is painted in: the
        // link is kept across refreshes, a theme switch among them.
        link->setOwnErrorInk();
        checkout.signInLink = marked(link, strings.get(QStringLiteral("home_have_account")));
    }
    checkout.abandoned = state_->leftUnpaid();
    checkout.onSupport = [self] {
        if (self)
            self->signals_.requestSupportTab();
    };
    return checkout;
}

QWidget* PaymentScreen::buildPicker(const Strings& strings)
{
    // Made inside the screen so that its parts take the window's theme as they are built.
    auto* body = new PlansKassaBody(pickerCheckout(strings), false, this);
    auto* pane = new PvCenteredPane(body, 760, scroll_, kPlainTop);
    pane->setObjectName(QStringLiteral("plans_picker"));
    pickerPane_ = pane;
    // The shift under a back pill is a margin of this box (refreshBackRoom).
    auto* shift = new QWidget;
    shift->setObjectName(QStringLiteral("plans_picker_page"));
    auto* column = new QVBoxLayout(shift);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(pane);
    pickerShift_ = shift;
    return stepPage(strings, shift);
}

// ---- the pick pages' back step, fine print and window-driven parts ------------------------------

void PaymentScreen::stepBack()
{
    DetailBackScope* scope = DetailBackScope::maybeOf(this);
    if (state_->stepFromMyPlan() || !scope) {
        state_->backToMyPlan();
        return;
    }
    // Back to where the variant was opened from (the tab before this one).
    scope->back();
}

QWidget* PaymentScreen::stepPage(const Strings& strings, QWidget* child)
{
    if (!state_->renewingCurrentPlan() && !state_->upgradingFromMyPlan())
        return child;
    QPointer<PaymentScreen> self(this);
    return new SubPageBack(
        child,
        [self] {
            if (self)
                self->stepBack();
        },
        strings.get(QStringLiteral("back")), QStringLiteral("plans_variant_back"));
}

bool PaymentScreen::backPillShown() const
{
    return SubPageBack::shown(this, state_->renewingCurrentPlan() || state_->upgradingFromMyPlan());
}

PaymentLegalLine* PaymentScreen::legalLine(const Strings& strings)
{
    QPointer<PaymentScreen> self(this);
    return new PaymentLegalLine(
        strings,
        [self](LegalKind kind) {
            if (self)
                openPaymentLegal(self, self->controller_, kind);
        },
        QStringLiteral("payment_legal"), Qt::AlignHCenter);
}

std::optional<QString> PaymentScreen::receiptNote(const Strings& strings) const
{
    const std::optional<QString>& email = account_.accountEmail();
    if (!account_.clientToken() || !email || email->isEmpty())
        return std::nullopt;
    return strings.fill(QStringLiteral("pay_receipt_to"), QStringLiteral("email"), *email);
}

double PaymentScreen::windowHeight() const
{
    const QWidget* w = window();
    return (w ? w->height() : height()) / UiScaleBox::scaleOf(this);
}

void PaymentScreen::refreshHeadingCaps()
{
    if (pickerPane_) {
        if (auto* box = qobject_cast<QScrollArea*>(pickerPane_->body()->checkout().header.extra))
            box->setMaximumHeight(int(0.3 * std::max(windowHeight() - 48, 0.0) * UiScaleBox::scaleOf(this)));
    }
    if (unavailableHeading_) {
        const double paneHeight = unavailablePaneHeight(unavailablePaneOptions(backRoom_.value_or(false)));
        unavailableHeading_->setMaximumHeight(int(0.4 * std::max(paneHeight, 0.0)));
    }
}

double PaymentScreen::unavailablePaneHeight(const ContentPane::Options& options) const
{
    // The tab's height less the pane's own padding; before the first layout the window's stands in.
    const double tab = height() > 0 ? height() : window()->height();
    return tab - (options.top + options.bottom) * UiScaleBox::scaleOf(this);
}

void PaymentScreen::refreshBackRoom()
{
    const bool shown = backPillShown();
    if (backRoom_ == shown)
        return;
    backRoom_ = shown;
    if (pickerPane_)
        pickerPane_->setTop(shown ? kPillTop : kPlainTop);
    if (pickerShift_)
        pickerShift_->layout()->setContentsMargins(0, shown ? qRound(UiScaleBox::px(this, kPillShift)) : 0, 0, 0);
    if (unavailablePane_)
        unavailablePane_->setOptions(unavailablePaneOptions(shown));
    refreshHeadingCaps();
}

void PaymentScreen::holdAnimations()
{
    if (waitingView_)
        waitingView_->setAnimate(state_->tabVisible());
    if (openingView_)
        openingView_->setAnimate(state_->tabVisible());
    if (pickerPane_) {
        if (PvPayButton* pay = pickerPane_->body()->payButton())
            pay->animation()->setActive(state_->tabVisible());
    }
    if (topupView_ && topupView_->payButton())
        topupView_->payButton()->animation()->setActive(state_->tabVisible());
}

void PaymentScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    refreshHeadingCaps();
}

bool PaymentScreen::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
        // The paywall cap reads the window's height: follow the window this screen sits in.
        QWidget* w = window();
        if (w != watchedWindow_) {
            if (watchedWindow_)
                watchedWindow_->removeEventFilter(this);
            watchedWindow_ = w;
            if (w && w != this)
                w->installEventFilter(this);
        }
        refreshHeadingCaps();
    }
    return QWidget::event(event);
}

bool PaymentScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == watchedWindow_ && event->type() == QEvent::Resize)
        refreshHeadingCaps();
    return QWidget::eventFilter(watched, event);
}

QWidget* PaymentScreen::flashBanner(const Strings& strings, const std::optional<Plan>& plan,
                                    const std::optional<QString>& source)
{
    Q_UNUSED(strings);
    QString label;
    std::function<void()> action;
    QPointer<PaymentScreen> self(this);
    if (state_->flashAction()) {
        switch (state_->flashAction()->kind) {
        case FlashActionKind::auth:
            action = [self] {
                if (self)
                    self->openAuth();
            };
            break;
        case FlashActionKind::support:
            action = [self] {
                if (self)
                    self->openSupport();
            };
            break;
        case FlashActionKind::email:
            if (plan && source) {
                const Plan target = *plan;
                const QString retrySource = state_->retrySourceFor(target, *source);
                action = [self, target, retrySource] {
                    if (self)
                        startDetached(self->state_->retryWithEmail(target, retrySource), self->screen_.logSink(),
                                      QStringLiteral("pay email retry"));
                };
            }
            break;
        }
        if (action)
            label = state_->flashAction()->label;
    }
    // The banner's action reads the plan and source it was made with: they are part of what it shows.
    const QString shows = QStringLiteral("%1|%2|%3|%4")
                              .arg(state_->flash().value_or(QString()), label, plan ? plan->code : QString(), source.value_or(QString()));
    return marked(new NoticeBanner(state_->flash().value_or(QString()), label, std::move(action), this), shows);
}
