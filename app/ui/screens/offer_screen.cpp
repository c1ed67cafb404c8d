#include "ui/screens/offer_screen.h"

#include "core/time_limit.h"
#include "ui/design_variants.h"
#include "ui/design_variants_plans.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/format.h"
#include "ui/screens/payment_email_screen.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/offers_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/settings_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/state/offer_store.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/column_stack.h"
#include "ui/widgets/payment_legal_line.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/text_label.h"

#include <QCoreApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

QString publicOfferCtaKey(const AppController& controller)
{
    return facadeOf<AccountFacade>(controller).clientToken() ? QStringLiteral("offer_claim_cta")
                                                             : QStringLiteral("offer_public_cta");
}

QString publicOfferNoteKey(const AppController& controller)
{
    return facadeOf<AccountFacade>(controller).clientToken() ? QStringLiteral("offer_claim_note")
                                                             : QStringLiteral("offer_public_note");
}

QCoro::Task<PublicOfferClaim> claimPublicOfferInteractive(QWidget* context, AppController& controller,
                                                          PromoOffer offer)
{
    if (!offer.claimToken())
        co_return PublicOfferClaim{};
    QPointer<QWidget> caller(context);
    AccountFacade* account = &facadeOf<AccountFacade>(controller);
    OffersFacade* offers = &facadeOf<OffersFacade>(controller);
    ScreenFacade* screen = &facadeOf<ScreenFacade>(controller);
    if (!account->clientToken()) {
        // Signing in (or a new account) comes first: the claim belongs to an account.
        QCoro::Task<std::optional<PaymentEmailResult>> page = pushPaymentEmailScreen(context, controller, false);
        const std::optional<PaymentEmailResult> signedIn = co_await std::move(page);
        if (!caller || !signedIn)
            co_return PublicOfferClaim{};
    }
    if (!account->clientToken())
        co_return PublicOfferClaim{std::nullopt, QStringLiteral("offer_claim_failed"), false, false};
    const QString shown = offer.campaignId();
    const QString claimToken = *offer.claimToken();
    QCoro::Task<OfferClaimOutcome> claiming = offers->claimPublicOffer(claimToken);
    const OfferClaimOutcome outcome = co_await std::move(claiming);
    screen->logUi(QStringLiteral("offer claim: показывали %1 → %2").arg(shown, offerClaimOutcomeName(outcome)));
    if (outcome == OfferClaimOutcome::ok) {
        const std::optional<PromoOffer>& now = offers->offer();
        if (!now)
            co_return PublicOfferClaim{std::nullopt, QStringLiteral("offer_refresh_failed"), true, false};
        if (now->campaignId() == shown && !now->offerToken())
            co_return PublicOfferClaim{std::nullopt, QStringLiteral("offer_claim_failed"), true, false};
        if (now->campaignId() == shown)
            co_return PublicOfferClaim{now, QStringLiteral("offer_claim_saved"), true, false};
        screen->logUi(QStringLiteral("offer claim: /offer вернул другую кампанию %1 — результатом claim не показываем")
                   .arg(now->campaignId()));
        co_return PublicOfferClaim{std::nullopt, QStringLiteral("offer_updated_recheck"), true, false};
    }
    QString key;
    switch (outcome) {
    case OfferClaimOutcome::claimInvalid:
        key = QStringLiteral("offer_claim_link_stale");
        break;
    case OfferClaimOutcome::claimExpired:
        key = QStringLiteral("offer_claim_gone");
        break;
    case OfferClaimOutcome::claimNotEligible:
        key = QStringLiteral("offer_claim_not_eligible");
        break;
    default:
        key = QStringLiteral("offer_claim_failed");
        break;
    }
    co_return PublicOfferClaim{std::nullopt, key, false, outcome != OfferClaimOutcome::networkError};
}

// ---- the screen's pure rules -------------------------------------------------------------------

std::optional<OfferPeriod> defaultOfferPeriod(const OfferPlanGroup& group)
{
    std::optional<OfferPeriod> best;
    for (const OfferPeriod& p : group.periods) {
        // a/m < b/n exactly as a·n < b·m; only a strictly lower price moves the choice.
        if (!best || qint64(p.offerRub) * std::max(1, best->months) < qint64(best->offerRub) * std::max(1, p.months))
            best = p;
    }
    return best;
}

bool offerTitleShowsPercent(const QString& title, int percent)
{
    const QString number = QString::number(percent);
    for (qsizetype at = title.indexOf(number); at >= 0; at = title.indexOf(number, at + 1)) {
        if (at > 0 && title.at(at - 1).isDigit())
            continue;
        qsizetype next = at + number.size();
        if (next < title.size() && title.at(next).isSpace())
            ++next;
        if (next < title.size() && title.at(next) == QLatin1Char('%'))
            return true;
    }
    return false;
}

namespace {

// The saved card a payment would use: the default one among the cards with a
// known last four, else the first of them.
std::optional<BillingCard> savedCardOf(const QList<BillingCard>& methods)
{
    std::optional<BillingCard> first;
    for (const BillingCard& m : methods) {
        if (m.kind != QLatin1String("card") || !m.last4 || m.last4->isEmpty())
            continue;
        if (m.isDefault)
            return m;
        if (!first)
            first = m;
    }
    return first;
}

// What a term card shows: the full price alone once the discount is refused,
// the offer price alone when it is no discount, else both.
ShownPrice termPrice(const OfferPeriod& p, bool refused)
{
    const int months = std::max(1, p.months);
    if (refused)
        return ShownPrice{p.fullRub, months, std::nullopt};
    if (p.offerRub >= p.fullRub)
        return ShownPrice{p.offerRub, months, std::nullopt};
    return ShownPrice{p.offerRub, months, p.fullRub};
}

}  // namespace

// ---- the screen --------------------------------------------------------------------------------

OfferScreen::OfferScreen(AppController& controller, const PromoOffer& offer, TimerFactory timers, WallClock now,
                         QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      offers_(facadeOf<OffersFacade>(controller)),
      account_(facadeOf<AccountFacade>(controller)),
      screen_(facadeOf<ScreenFacade>(controller)),
      settings_(facadeOf<SettingsFacade>(controller)),
      signals_(facadeOf<SignalsFacade>(controller)),
      timers_(std::move(timers)),
      now_(std::move(now)),
      offer_(offer),
      plans_(offer.displayPlans())
{
    setObjectName(QStringLiteral("OfferScreen"));
    if (const std::optional<OfferPlanGroup> group = defaultGroup()) {
        planKey_ = group->family;
        if (const std::optional<OfferPeriod> period = defaultOfferPeriod(*group))
            selectedCode_ = period->periodCode;
    }

    const Strings s = screen_.strings();
    column_ = new QWidget;
    column_->setObjectName(QStringLiteral("g1_offer"));
    columnLayout_ = new QVBoxLayout(column_);
    columnLayout_->setContentsMargins(0, 0, 0, 0);
    columnLayout_->setSpacing(0);
    G1Page::Options options;
    options.maxWidth = 760;
    options.top = false;
    // The pill only closes the page: leaving this way is no refusal of the offer.
    options.onBack = [this] { closeRoute(); };
    options.backLabel = s.get(QStringLiteral("back"));
    options.backKey = QStringLiteral("offer_back");
    page_ = new G1Page(column_, options, this);
    column_->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page_);

    refresh_ = new RefreshCoalescer([this] { rebuild(); }, this);
    connectChanged(controller_, this, [this] { refresh_->request(); });
    rebuild();

    // Every open counts as one show of the campaign.
    offers_.noteOfferShown(offer_.campaignId());
    startDetached(offers_.offerStore().markShown(offer_.campaignId()), screen_.logSink(),
                  QStringLiteral("offer shown mark"));
    // The network work starts once the page is on its route.
    QMetaObject::invokeMethod(this, [this] { startInit(); }, Qt::QueuedConnection);
}

OfferScreen::~OfferScreen() = default;

void OfferScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), AppTheme::of(this).pageBackground);
}

void OfferScreen::startInit()
{
    const LogSink log = screen_.logSink();
    if (hasOfferToken() && !offers_.offer())
        startDetached(refreshOffer(), log, QStringLiteral("offer screen refresh"));
    startDetached(loadCard(), log, QStringLiteral("offer screen card"));
    startDetached(askPlanChange(planKey_), log, QStringLiteral("offer screen plan change"));
}

bool OfferScreen::refused() const
{
    return (rejectedCampaign_ && *rejectedCampaign_ == offer_.campaignId()) ||
           offers_.offerRefused(offer_.campaignId());
}

std::optional<OfferPlanGroup> OfferScreen::defaultGroup() const
{
    if (plans_.isEmpty())
        return std::nullopt;
    const QString target = offerPlanFamily(offer_.planCode());
    for (const OfferPlanGroup& g : plans_) {
        if (g.family == target)
            return g;
    }
    return plans_.first();
}

std::optional<OfferPlanGroup> OfferScreen::selectedGroup() const
{
    for (const OfferPlanGroup& g : plans_) {
        if (g.family == planKey_)
            return g;
    }
    return defaultGroup();
}

std::optional<OfferPeriod> OfferScreen::selectedPeriod() const
{
    const std::optional<OfferPlanGroup> group = selectedGroup();
    if (!group)
        return std::nullopt;
    if (std::optional<OfferPeriod> p = group->periodByCode(selectedCode_))
        return p;
    return defaultOfferPeriod(*group);
}

void OfferScreen::adoptOffer(const PromoOffer& offer)
{
    offer_ = offer;
    plans_ = offer_.displayPlans();
    // The family the customer looked at stays chosen when the new terms still have it.
    std::optional<OfferPlanGroup> kept;
    for (const OfferPlanGroup& g : plans_) {
        if (g.family == planKey_) {
            kept = g;
            break;
        }
    }
    if (!kept)
        kept = defaultGroup();
    if (!kept) {
        planKey_.clear();
        selectedCode_.clear();
        return;
    }
    planKey_ = kept->family;
    if (!kept->periodByCode(selectedCode_)) {
        const std::optional<OfferPeriod> p = defaultOfferPeriod(*kept);
        selectedCode_ = p ? p->periodCode : QString();
    }
}

bool OfferScreen::paidActive() const
{
    const std::optional<AccountInfo>& account = account_.account();
    return account && account->status == AccountStatus::active && (!account->expiry || *account->expiry > now_());
}

std::shared_ptr<BillingApiClient> OfferScreen::billing()
{
    if (!billing_)
        billing_ = account_.billingClient();
    return billing_;
}

// ---- server reads ------------------------------------------------------------------------------

QCoro::Task<> OfferScreen::refreshOffer()
{
    QPointer<OfferScreen> self(this);
    OffersFacade* offers = &offers_;
    std::optional<PromoOffer> fresh;
    try {
        QCoro::Task<std::optional<PromoOffer>> reading = offers->refreshOffer();
        fresh = co_await std::move(reading);
    } catch (...) {
        // A failed read keeps the offer on screen.
        co_return;
    }
    if (!self)
        co_return;
    if (fresh && fresh->discountActiveAt(now_())) {
        adoptOffer(*fresh);
        rebuild();
        askPlanChangeLater(planKey_);
        co_return;
    }
    // The server answered in this run and has no usable offer: nothing is left to show.
    if (offers->offerLoaded())
        closeRoute();
}

QCoro::Task<> OfferScreen::loadCard()
{
    const std::optional<QString> token = account_.clientToken();
    if (!hasOfferToken() || !token)
        co_return;
    QPointer<OfferScreen> self(this);
    std::shared_ptr<BillingApiClient> client = billing();
    try {
        QCoro::Task<BillingInfo> reading = client->billing(*token);
        const BillingInfo info = co_await std::move(reading);
        if (!self)
            co_return;
        card_ = savedCardOf(info.methods);
        rebuild();
    } catch (...) {
        // Without the lookup the button offers the plain sum and the trust line stays.
    }
}

QCoro::Task<std::optional<PlanChange>> OfferScreen::askPlanChange(QString family)
{
    if (const auto it = planChanges_.constFind(family); it != planChanges_.constEnd())
        co_return *it;
    const std::optional<QString> token = account_.clientToken();
    if (!hasOfferToken() || !token || !paidActive())
        co_return std::nullopt;
    std::shared_ptr<SharedTask<std::optional<PlanChange>>> pending = planChangeRequests_.value(family);
    if (!pending) {
        pending = std::make_shared<SharedTask<std::optional<PlanChange>>>();
        planChangeRequests_.insert(family, pending);
    }
    // Joins the request in flight; a family is asked once per screen.
    SharedTask<std::optional<PlanChange>>::Starter start = [this, family, tokenText = *token] {
        return planChangeQuery(family, tokenText);
    };
    QCoro::Task<std::optional<PlanChange>> waiting = pending->run(std::move(start));
    std::optional<PlanChange> answer = co_await std::move(waiting);
    co_return answer;
}

QCoro::Task<std::optional<PlanChange>> OfferScreen::planChangeQuery(QString family, QString token)
{
    QPointer<OfferScreen> self(this);
    std::shared_ptr<BillingApiClient> client = billing();
    std::optional<PlanChange> answer;
    try {
        QCoro::Task<std::optional<PlanChange>> asking = client->planChange(std::move(token), family);
        answer = co_await std::move(asking);
    } catch (...) {
        answer.reset();
    }
    if (self) {
        planChanges_.insert(family, answer);
        rebuild();
    }
    co_return answer;
}

void OfferScreen::askPlanChangeLater(const QString& family)
{
    startDetached(askPlanChange(family), screen_.logSink(), QStringLiteral("offer screen plan change"));
}

std::optional<PlanChangePreview> OfferScreen::serverPreview(const QString& family) const
{
    const DowngradeTest noGuess = [](const QString&, const QString&) { return false; };
    return planChangePreview(std::nullopt, noGuess, false, planChanges_.value(family), family);
}

std::optional<QString> OfferScreen::planLineFor(const QString& family) const
{
    if (!planChanges_.contains(family))
        return std::nullopt;
    const std::optional<PlanChangePreview> preview = serverPreview(family);
    if (!preview || preview->kind == PlanChangeKind::downgrade)
        return std::nullopt;
    QString fromTitle;
    if (const std::optional<AccountInfo>& account = account_.account();
        account && account->planCode && offerPlanFamily(*account->planCode) == preview->fromPlan)
        fromTitle = account->planTitle.value_or(QString());
    QString toTitle;
    for (const OfferPlanGroup& g : plans_) {
        if (g.family == family) {
            toTitle = g.title;
            break;
        }
    }
    const Strings s = screen_.strings();
    return s.planChangeLine(*preview, s.planName(preview->fromPlan, fromTitle), s.planName(family, toTitle));
}

bool OfferScreen::planAnswerPending(const QString& family) const
{
    return hasOfferToken() && paidActive() && account_.clientToken() && !planChanges_.contains(family);
}

QCoro::Task<bool> OfferScreen::planLineFirst(QString family, std::optional<QString> shownLine)
{
    QPointer<OfferScreen> self(this);
    ScreenFacade* screen = &screen_;
    const Millis limit = billing()->limits().planChangeTimeout;
    try {
        QCoro::Task<std::optional<PlanChange>> asking = askPlanChange(family);
        QCoro::Task<std::optional<PlanChange>> limited = withTimeLimit(std::move(asking), limit, timers_);
        co_await std::move(limited);
    } catch (...) {
        // No answer in time: the payment goes on without the line.
        co_return !self;
    }
    if (!self)
        co_return true;
    const std::optional<PlanChangePreview> preview = serverPreview(family);
    const std::optional<QString> line = planLineFor(family);
    if (preview && preview->kind == PlanChangeKind::upgrade && line && line != shownLine) {
        // The customer sees what the upgrade does to his plan before paying for it.
        screen->logUi(QStringLiteral("plan_change_line_first kind=upgrade"));
        co_return true;
    }
    co_return false;
}

// ---- actions -----------------------------------------------------------------------------------

void OfferScreen::startPay()
{
    startDetached(pay(), screen_.logSink(), QStringLiteral("offer pay"));
}

QCoro::Task<> OfferScreen::pay()
{
    if (busy_ || refused())
        co_return;
    const QString shown = offer_.campaignId();
    const std::optional<OfferPlanGroup> group = selectedGroup();
    const std::optional<OfferPeriod> period = selectedPeriod();
    if (!group || !period)
        co_return;
    const std::optional<BillingCard> card = card_;
    const QString family = group->family;
    const std::optional<QString> shownLine = planLineFor(family);
    busy_ = true;
    message_.reset();
    rebuild();

    QPointer<OfferScreen> self(this);
    AccountFacade* account = &account_;
    OffersFacade* offers = &offers_;
    ScreenFacade* screen = &screen_;
    SignalsFacade* navigation = &signals_;
    try {
        if (!hasOfferToken()) {
            QCoro::Task<> claiming = claimPublic();
            co_await std::move(claiming);
            if (self) {
                busy_ = false;
                rebuild();
            }
            co_return;
        }
        if (planAnswerPending(family)) {
            QCoro::Task<bool> first = planLineFirst(family, shownLine);
            const bool stop = co_await std::move(first);
            if (!self)
                co_return;
            if (stop) {
                busy_ = false;
                rebuild();
                co_return;
            }
        }
        account->notePayClicked(QStringLiteral("offer"));
        std::optional<PromoOffer> fresh = offers->offer();
        if (!fresh) {
            QCoro::Task<std::optional<PromoOffer>> reading = offers->refreshOffer();
            fresh = co_await std::move(reading);
            if (!self)
                co_return;
        }
        const Strings s = screen->strings();
        if (!fresh || !fresh->discountActiveAt(now_())) {
            message_ = s.get(QStringLiteral("offer_refresh_failed"));
            messageIsError_ = true;
        } else if (!fresh->offerToken()) {
            adoptOffer(*fresh);
            message_ = s.get(QStringLiteral("offer_updated_recheck"));
            messageIsError_ = true;
        } else {
            const std::optional<OfferPeriod> r = fresh->periodIn(family, period->periodCode);
            const bool matches = fresh->campaignId() == shown && r && r->months == period->months &&
                                 r->offerRub == period->offerRub && r->planCode == period->planCode;
            if (!matches) {
                // New terms are shown first; the customer taps again to accept them.
                adoptOffer(*fresh);
                message_ = s.get(QStringLiteral("offer_updated_recheck"));
                messageIsError_ = true;
            } else {
                offers->noteOfferAccepted(shown);
                OfferCheckout checkout;
                checkout.campaignId = shown;
                checkout.offerToken = *fresh->offerToken();
                checkout.plan = r->planCode ? *r->planCode : offerPayPlanCode(fresh->planCode(), r->periodCode);
                for (const QString& title : {group->title, fresh->planTitle(), fresh->title()}) {
                    if (!title.isEmpty()) {
                        checkout.planTitle = title;
                        break;
                    }
                }
                checkout.months = r->months;
                checkout.offerRub = r->offerRub;
                checkout.fullRub = r->fullRub;
                checkout.saved = card.has_value();
                if (card)
                    checkout.savedCardLast4 = card->last4;
                closeRoute();
                navigation->requestOfferCheckout(checkout);
            }
        }
        if (self) {
            busy_ = false;
            rebuild();
        }
    } catch (...) {
        if (self) {
            busy_ = false;
            rebuild();
        }
        throw;
    }
}

QCoro::Task<> OfferScreen::claimPublic()
{
    QPointer<OfferScreen> self(this);
    const QString shown = offer_.campaignId();
    QCoro::Task<PublicOfferClaim> claiming = claimPublicOfferInteractive(this, controller_, offer_);
    const PublicOfferClaim result = co_await std::move(claiming);
    if (!self)
        co_return;
    if (result.refused)
        rejectedCampaign_ = shown;
    if (result.offer)
        adoptOffer(*result.offer);
    // Accepted without terms to show: the discount waits on the Plans tab.
    const std::optional<QString> key =
        result.claimed && !result.offer ? std::optional<QString>(QStringLiteral("offer_claim_saved_no_price"))
                                        : result.messageKey;
    if (key)
        message_ = screen_.strings().get(*key);
    else
        message_.reset();
    messageIsError_ = !result.claimed;
    rebuild();
    if (result.offer) {
        QCoro::Task<> loading = loadCard();
        co_await std::move(loading);
    }
}

void OfferScreen::dismiss()
{
    offers_.noteOfferDismissed(offer_.campaignId());
    closeRoute();
}

void OfferScreen::closeRoute()
{
    RouteStack* stack = RouteStack::around(this);
    if (!stack || stack->indexOf(this) <= 0) {
        // Outside a route stack the page is a window of its own.
        if (isWindow())
            close();
        return;
    }
    // Pages pushed over this one (the e-mail page) go with it.
    while (stack->depth() > 1 && stack->indexOf(this) >= 0)
        stack->pop();
}

void OfferScreen::pickPlan(const QString& family)
{
    if (busy_)
        return;
    planKey_ = family;
    if (const std::optional<OfferPlanGroup> group = selectedGroup(); group && !group->periodByCode(selectedCode_)) {
        const std::optional<OfferPeriod> p = defaultOfferPeriod(*group);
        selectedCode_ = p ? p->periodCode : QString();
    }
    rebuild();
    askPlanChangeLater(family);
}

void OfferScreen::pickPeriod(const QString& periodCode)
{
    if (busy_)
        return;
    selectedCode_ = periodCode;
    rebuild();
}

// ---- the page ----------------------------------------------------------------------------------

QString OfferScreen::shownSignature() const
{
    // Everything the column draws; actions read the state when they run.
    QStringList parts;
    const std::optional<OfferPeriod> period = selectedPeriod();
    parts << offer_.toString() << offer_.title() << offer_.text() << offer_.campaignId()
          << QString::number(offer_.discountPercent().value_or(-1))
          << (offer_.validUntil() ? offer_.validUntil()->toString(Qt::ISODate) : QString())
          << QString::number(hasOfferToken()) << planKey_ << (period ? period->periodCode : QString())
          << (card_ ? card_->last4.value_or(QString()) : QStringLiteral("-")) << QString::number(busy_)
          << message_.value_or(QStringLiteral("\x1f")) << QString::number(messageIsError_)
          << QString::number(refused()) << planLineFor(planKey_).value_or(QStringLiteral("\x1f"))
          << publicOfferCtaKey(controller_) << publicOfferNoteKey(controller_)
          << QString::number(int(settings_.language()));
    for (const OfferPlanGroup& g : plans_) {
        parts << g.family << g.title;
        for (const OfferPeriod& p : g.periods)
            parts << p.periodCode << QString::number(p.months) << QString::number(p.offerRub)
                  << QString::number(p.fullRub);
    }
    return parts.join(QLatin1Char('\x1e'));
}

void OfferScreen::rebuild()
{
    const QString now = shownSignature();
    if (now == shown_ && body_)
        return;
    shown_ = now;
    if (body_) {
        columnLayout_->removeWidget(body_);
        body_->hide();
        body_->deleteLater();
    }
    body_ = buildBody();
    columnLayout_->addWidget(body_);
    // Shown now, not on the next turn: a hidden column measures empty.
    body_->show();
    placeColumn();
}

void OfferScreen::placeColumn()
{
    // The page places its column on resize only; a new or re-laid column may be taller.
    QResizeEvent resized(page_->size(), page_->size());
    QCoreApplication::sendEvent(page_, &resized);
}

bool OfferScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == column_ && event->type() == QEvent::LayoutRequest)
        placeColumn();
    return QWidget::eventFilter(watched, event);
}

QWidget* OfferScreen::buildBody()
{
    auto* body = new QWidget(column_);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const auto gap = [&](double logical) { column->addSpacing(ipx(body, logical)); };
    const AppThemeData& theme = AppTheme::of(this);
    const Strings s = screen_.strings();
    const bool english = settings_.language() == AppLanguage::en;
    const bool token = hasOfferToken();
    const bool isRefused = refused();
    const std::optional<OfferPlanGroup> group = selectedGroup();
    const std::optional<OfferPeriod> period = selectedPeriod();
    const std::optional<BillingCard> card = token ? card_ : std::nullopt;

    // 1. The heading, with the discount above it unless the title states it already.
    G1Heading::Options heading;
    heading.titleKey = QStringLiteral("offer_title");
    const std::optional<int>& percent = offer_.discountPercent();
    if (percent && !isRefused && !offerTitleShowsPercent(offer_.title(), *percent)) {
        auto* pill = new G1Pill(QString(QChar(0x2212)) + QString::number(*percent) + QLatin1Char('%'),
                                G1Tone::success, true);
        pill->setObjectName(QStringLiteral("offer_discount_pill"));
        heading.top = pill;
    }
    if (!offer_.text().isEmpty())
        heading.lines << offer_.text();
    if (offer_.validUntil() && !isRefused)
        heading.lines << g1s(s, QStringLiteral("g1_offer_until"),
                             {{QStringLiteral("date"), formatShortDate(*offer_.validUntil(), english, now_())}});
    column->addWidget(new G1Heading(offer_.title(), heading, body));
    gap(32);

    // 2. The families.
    if (plans_.size() == 1) {
        QString name = plans_.first().title.trimmed();
        if (name.isEmpty())
            name = offer_.planTitle().trimmed();
        if (!name.isEmpty()) {
            TextStyle style = theme.text.titleMedium;
            style.weight = 600;
            auto* label = new TextLabel(name, style);
            label->setObjectName(QStringLiteral("offer_family_name"));
            label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            column->addWidget(label);
            gap(16);
        }
    } else if (plans_.size() > 1) {
        QList<PvFamily> families;
        for (const OfferPlanGroup& g : plans_)
            families << PvFamily{g.family, g.title};
        auto* toggle = new PvFamilyToggle(
            families, group ? group->family : QString(), [this](const QString& family) { pickPlan(family); },
            QStringLiteral("offer"));
        column->addWidget(toggle, 0, Qt::AlignHCenter);
        gap(24);
    }

    // 3. The terms of the selected family.
    if (group && !group->periods.isEmpty()) {
        QList<PvTerm> terms;
        for (const OfferPeriod& p : group->periods) {
            PvTerm term;
            term.key = QStringLiteral("offer_%1_%2").arg(group->family, p.periodCode);
            term.months = std::max(1, p.months);
            if (!busy_) {
                const QString code = p.periodCode;
                term.onTap = [this, code] { pickPeriod(code); };
            }
            term.price = termPrice(p, isRefused);
            term.selected = period && p.periodCode == period->periodCode;
            terms << term;
        }
        column->addWidget(new PvTermCards(terms, s, QStringLiteral("offer"), body));
    }

    // 4. What the purchase does to a running paid plan.
    if (token && !isRefused && group) {
        if (const std::optional<QString> line = planLineFor(group->family)) {
            gap(12);
            TextStyle style = theme.text.bodySmall;
            style.color = DesignVariants::muted(theme);
            style.height = 1.4;
            auto* note = new TextLabel(*line, style);
            note->setObjectName(QStringLiteral("offer_change_note"));
            note->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            column->addWidget(note);
        }
    }
    gap(28);

    // 5. The pay button.
    QString label;
    const QString price = formatRub(period ? period->offerRub : 0);
    if (!token)
        label = s.get(publicOfferCtaKey(controller_));
    else if (card)
        label = g1s(s, QStringLiteral("g1_pay_card"), {{QStringLiteral("p"), price}, {QStringLiteral("n"), *card->last4}});
    else
        label = g1s(s, QStringLiteral("g1_pay_sum"), {{QStringLiteral("p"), price}});
    std::function<void()> onPay;
    if (!busy_ && !isRefused && period)
        onPay = [this] { startPay(); };
    auto* payButton = new PvPayButton(QStringLiteral("offer_pay"), label, busy_ && token,
                                      s.get(QStringLiteral("pay_creating")), onPay, 344, body);
    // Centred and as wide as the column lets it be, up to its cap.
    column->addWidget(centredRow(payButton));

    TextStyle small = theme.text.bodySmall;
    if (!token && !isRefused) {
        gap(8);
        auto* note = new TextLabel(s.get(publicOfferNoteKey(controller_)), small);
        note->setObjectName(QStringLiteral("offer_public_note"));
        note->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        column->addWidget(note);
    }
    if (message_) {
        gap(8);
        TextStyle style = small;
        if (messageIsError_)
            style.color = theme.scheme.error;
        auto* note = new TextLabel(*message_, style);
        note->setObjectName(QStringLiteral("offer_message"));
        note->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        column->addWidget(note);
    }
    gap(4);
    auto* later = new G1QuietButton(s.get(QStringLiteral("offer_not_now")), [this] { dismiss(); }, body);
    later->setObjectName(QStringLiteral("offer_not_now"));
    column->addWidget(later, 0, Qt::AlignHCenter);

    if (token) {
        gap(8);
        QPointer<OfferScreen> self(this);
        auto* legal = new PaymentLegalLine(s, [self](LegalKind kind) {
            if (self)
                openPaymentLegal(self, self->controller_, kind);
        });
        column->addWidget(new PvFinePrint(s, legal, std::nullopt, !card.has_value(), body));
    }
    return body;
}
