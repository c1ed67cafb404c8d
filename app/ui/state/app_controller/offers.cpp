// Promo offers on the controller: reading the personal or public offer,
// claiming a public offer once the device has a session, which offer may be
// shown now, the offer-id of the pulse, the offer toast's gate and the one
// start-up decision of the launch, which ends by letting the trial-ended
// handling and broadcast modals run.
#include "ui/state/app_controller/offers_topic.h"

#include "ui/state/app_controller/access_gate.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/settings_store.h"

#include "core/error_text.h"
#include "core/shared_task.h"

#include <QPointer>

namespace {

template <typename T>
QCoro::Task<> dropValue(QCoro::Task<T> task)
{
    co_await std::move(task);
}

// How long ago a showing was: minutes under an hour, whole hours from one, or ahead of now.
QString hoursAgo(const QDateTime& shownAt, const QDateTime& now)
{
    const qint64 seconds = shownAt.secsTo(now);
    if (seconds < 0)
        return QStringLiteral("в будущем");
    if (seconds < 3600)
        return QString::number(seconds / 60) + QStringLiteral(" мин");
    return QString::number(seconds / 3600) + QStringLiteral(" ч");
}

QString refusalText(int rule, const OfferShowMark& mark, const OfferPolicy& policy, const QDateTime& now)
{
    switch (rule) {
    case 1: return QStringLiteral("подписка действует");
    case 2: return QStringLiteral("«Тарифы» ни разу не открывали");
    case 3: return QStringLiteral("кампанию уже оплатили");
    case 4: return QStringLiteral("акция закончилась");
    case 5: return QStringLiteral("скидка израсходована");
    case 6:
        return QStringLiteral("показали ") + QString::number(mark.count) + QStringLiteral(" раз из ") +
               QString::number(policy.screen.maxShows);
    default: break;
    }
    if (!mark.lastShownAt)
        return QStringLiteral("правило показа не сошлось");
    return QStringLiteral("показывали ") + hoursAgo(*mark.lastShownAt, now) + QStringLiteral(" назад, ещё не остыло");
}

}  // namespace

OffersTopic::OffersTopic(Host host, AccountTopic& account, const AccessGate& access, SettingsStore& settings,
                         QObject* parent)
    : QObject(parent), host_(std::move(host)), account_(account), access_(access), settings_(settings)
{
    connect(&account_, &AccountTopic::endedSessionMarksDropped, this, &OffersTopic::clearOfferState);
}

OffersTopic::~OffersTopic() = default;

void OffersTopic::startDetachedTask(QCoro::Task<> task, const QString& what)
{
    startDetached(std::move(task), host_.logSink, what);
}

// ---- the store and the client ------------------------------------------------------------

OfferStore& OffersTopic::store()
{
    if (!offers_.store)
        offers_.store = std::make_unique<OfferStore>(host_.storage(), host_.logSink, host_.nowUtc);
    return *offers_.store;
}

std::shared_ptr<OfferApiClient> OffersTopic::offerApi()
{
    if (!offers_.api)
        offers_.api = std::make_shared<OfferApiClient>(host_.apiHttp, host_.apiBase(), host_.timerFactory,
                                                       OfferApiClient::kTimeLimit);
    return offers_.api;
}

// ---- reading the offer -----------------------------------------------------------------------

QCoro::Task<std::optional<PromoOffer>> OffersTopic::refreshOffer()
{
    if (!account_.session().clientToken) {
        QCoro::Task<std::optional<PromoOffer>> reading = refreshPublicOffer();
        co_return co_await std::move(reading);
    }
    QPointer<OffersTopic> self(this);
    const int epoch = account_.session().sessionEpoch;
    const std::optional<QString> token = account_.session().clientToken;
    const QDateTime startedAt = host_.nowUtc();
    std::shared_ptr<OfferApiClient> client = offerApi();
    std::exception_ptr failure;
    std::optional<PromoOffer> result;
    try {
        QCoro::Task<OfferResponse> fetching = client->fetch(*token);
        OfferResponse answer = co_await std::move(fetching);
        // An answer for another session is not this account's offer.
        if (!self || !account_.sessionOperationIsCurrent(epoch, token))
            co_return std::nullopt;
        offers_.offerAnswers += 1;
        offers_.offer = answer.offer;
        offers_.offerLoaded = true;
        offers_.offerReadAt = startedAt;
        offers_.policy = answer.policy;
        QCoro::Task<> savingPolicy = store().savePolicy(answer.policy);
        co_await std::move(savingPolicy);
        if (!self)
            co_return std::nullopt;
        if (!answer.offer) {
            QCoro::Task<> erasing = store().eraseCache();
            co_await std::move(erasing);
        } else {
            const QString campaign = answer.offer->campaignId();
            QCoro::Task<> saving = store().saveCache(answer.body, host_.nowUtc());
            co_await std::move(saving);
            if (!self)
                co_return std::nullopt;
            QCoro::Task<bool> checking = store().isPaid(campaign);
            const bool paid = co_await std::move(checking);
            if (!self)
                co_return std::nullopt;
            if (paid)
                offers_.paidCampaigns.insert(campaign);
        }
        if (!self || !account_.sessionOperationIsCurrent(epoch, token))
            co_return std::nullopt;
        emit campaignsJudged(QStringLiteral("/offer"));
        host_.changed();
        result = answer.offer;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self)
            log(QStringLiteral("offer refresh failed: ") + errorTypeName(failure));
        co_return std::nullopt;
    }
    co_return result;
}

QCoro::Task<std::optional<PromoOffer>> OffersTopic::refreshPublicOffer()
{
    QPointer<OffersTopic> self(this);
    const int epoch = account_.session().sessionEpoch;
    std::exception_ptr failure;
    std::optional<PromoOffer> result;
    try {
        QCoro::Task<std::optional<QString>> identifying = account_.ensureDeviceId();
        const std::optional<QString> deviceId = co_await std::move(identifying);
        if (!self || !deviceId || deviceId->isEmpty())
            co_return std::nullopt;
        if (account_.session().sessionEpoch != epoch || account_.session().clientToken)
            co_return std::nullopt;
        std::shared_ptr<OfferApiClient> client = offerApi();
        QCoro::Task<OfferResponse> fetching =
            client->fetchPublic(offers_.publicOfferEtag, *deviceId, account_.payInstallId());
        OfferResponse answer = co_await std::move(fetching);
        // A session that began (or a sign-out) meanwhile makes the answer another device state's.
        if (!self || account_.session().sessionEpoch != epoch || account_.session().clientToken)
            co_return std::nullopt;
        if (answer.notModified) {
            offers_.offerAnswers += 1;
            // A copy: the coroutine's return may move from what it is given.
            std::optional<PromoOffer> current = offers_.offer;
            co_return current;
        }
        if (answer.offer && answer.offer->claimToken() && !answer.offer->claimToken()->isEmpty()) {
            QCoro::Task<> saving = store().saveClaim(answer.offer->campaignId(), *answer.offer->claimToken(),
                                                          answer.offer->validUntil());
            co_await std::move(saving);
            if (!self || account_.session().sessionEpoch != epoch || account_.session().clientToken)
                co_return std::nullopt;
        }
        offers_.offerAnswers += 1;
        offers_.publicOfferEtag = answer.etag;
        offers_.offer = answer.offer;
        offers_.offerLoaded = true;
        offers_.policy = answer.policy;
        QCoro::Task<> savingPolicy = store().savePolicy(answer.policy);
        co_await std::move(savingPolicy);
        if (!self)
            co_return std::nullopt;
        if (answer.offer) {
            QCoro::Task<bool> checking = store().isPaid(answer.offer->campaignId());
            const bool paid = co_await std::move(checking);
            if (!self)
                co_return std::nullopt;
            if (paid)
                offers_.paidCampaigns.insert(answer.offer->campaignId());
        }
        host_.changed();
        result = answer.offer;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self)
            log(QStringLiteral("offer public refresh failed: ") + errorTypeName(failure));
        co_return std::nullopt;
    }
    co_return result;
}

// ---- claiming a public offer -------------------------------------------------------------------

QCoro::Task<OfferClaimOutcome> OffersTopic::claimPublicOffer(QString claimToken)
{
    if (!account_.session().clientToken)
        co_return OfferClaimOutcome::networkError;
    QPointer<OffersTopic> self(this);
    const int epoch = account_.session().sessionEpoch;
    const std::optional<QString> token = account_.session().clientToken;
    std::shared_ptr<OfferApiClient> client = offerApi();
    QCoro::Task<OfferClaimOutcome> claiming = client->claimOffer(claimToken, *token);
    const OfferClaimOutcome outcome = co_await std::move(claiming);
    if (!self)
        co_return outcome;
    if (account_.sessionOperationIsCurrent(epoch, token)) {
        switch (outcome) {
        case OfferClaimOutcome::ok: {
            QCoro::Task<> erasing = store().eraseClaim();
            co_await std::move(erasing);
            if (!self)
                co_return outcome;
            QCoro::Task<std::optional<PromoOffer>> reading = refreshOffer();
            co_await std::move(reading);
            if (!self)
                co_return outcome;
            break;
        }
        case OfferClaimOutcome::claimInvalid:
        case OfferClaimOutcome::claimExpired: {
            QCoro::Task<> erasing = store().eraseClaim();
            co_await std::move(erasing);
            if (!self)
                co_return outcome;
            break;
        }
        case OfferClaimOutcome::claimNotEligible:
            if (const std::optional<QString> accountId = account_.accountId()) {
                QCoro::Task<> marking = store().markClaimDenied(*accountId);
                co_await std::move(marking);
                if (!self)
                    co_return outcome;
            }
            break;
        case OfferClaimOutcome::networkError:
            // The ticket stays for a later try.
            break;
        }
    }
    log(QStringLiteral("offer claim: ") + offerClaimOutcomeName(outcome));
    co_return outcome;
}

QCoro::Task<> OffersTopic::claimSavedPublicOffer()
{
    if (!account_.session().clientToken)
        co_return;
    QPointer<OffersTopic> self(this);
    std::exception_ptr failure;
    try {
        const std::optional<QString> accountId = account_.accountId();
        QCoro::Task<std::optional<OfferClaimTicket>> loading = store().loadClaim(accountId);
        const std::optional<OfferClaimTicket> ticket = co_await std::move(loading);
        if (!self || !ticket)
            co_return;
        // The personal offer of that campaign is already this account's.
        if (offers_.offer && offers_.offer->campaignId() == ticket->campaignId && offers_.offer->offerToken())
            co_return;
        QCoro::Task<OfferClaimOutcome> claiming = claimPublicOffer(ticket->claimToken);
        co_await std::move(claiming);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        log(QStringLiteral("offer claim from disk failed: ") + errorTypeName(failure));
}

void OffersTopic::clearOfferState()
{
    host_.dropOfferRequests();
    offers_.offer.reset();
    offers_.offerLoaded = false;
    offers_.refusedCampaigns.clear();
    offers_.offerReadAt.reset();
    offers_.paidCampaigns.clear();
    offers_.campaignsChecked.clear();
    offers_.policy = kDefaultOfferPolicy;
    offers_.publicOfferEtag.reset();
    startDetachedTask(store().eraseCache(), QStringLiteral("offer cache erase"));
    startDetachedTask(store().erasePolicy(), QStringLiteral("offer policy erase"));
}

// ---- which offer may be shown ------------------------------------------------------------------

void OffersTopic::noteOfferRefused(const QString& campaign)
{
    if (campaign.isEmpty() || offers_.refusedCampaigns.contains(campaign))
        return;
    offers_.refusedCampaigns.insert(campaign);
    log(QStringLiteral("offer: сервер отказал в цене кампании ") + campaign + QStringLiteral(" — больше её не предлагаю"));
    host_.changed();
}

QCoro::Task<std::optional<PromoOffer>> OffersTopic::offerForDisplay()
{
    QPointer<OffersTopic> self(this);
    std::optional<PromoOffer> candidate = offers_.offer;
    if (!candidate && !offers_.offerLoaded) {
        QCoro::Task<std::optional<CachedOffer>> loading = store().loadCache(offers_.policy.refresh.cacheMaxAge);
        std::optional<CachedOffer> cached = co_await std::move(loading);
        if (!self)
            co_return std::nullopt;
        if (cached)
            candidate = cached->offer;
    }
    if (!candidate || offerRefused(candidate->campaignId()))
        co_return std::nullopt;
    const QDateTime at = host_.nowUtc();
    if (candidate->expiredAt(at) || (candidate->usesLeft() && *candidate->usesLeft() <= 0))
        co_return std::nullopt;
    QCoro::Task<bool> checking = store().isPaid(candidate->campaignId());
    const bool paid = co_await std::move(checking);
    if (!self || paid)
        co_return std::nullopt;
    co_return candidate;
}

std::optional<PromoOffer> OffersTopic::liveOfferForDisplayAt(const QDateTime& at) const
{
    if (!offers_.offer || !offers_.offer->discountActiveAt(at) ||
        offers_.paidCampaigns.contains(offers_.offer->campaignId()) || offerRefused(offers_.offer->campaignId()))
        return std::nullopt;
    return offers_.offer;
}

std::optional<PromoOffer> OffersTopic::showcaseOffer() const
{
    if (!offers_.policy.prices.applyToShowcase)
        return std::nullopt;
    return liveOfferForDisplayAt(host_.nowUtc());
}

QCoro::Task<> OffersTopic::openOfferFromToast()
{
    QPointer<OffersTopic> self(this);
    const int epoch = account_.session().sessionEpoch;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::optional<PromoOffer>> first = offerForDisplay();
        std::optional<PromoOffer> offer = co_await std::move(first);
        if (!self)
            co_return;
        if (!offer) {
            QCoro::Task<std::optional<PromoOffer>> reading = refreshOffer();
            co_await std::move(reading);
            if (!self || account_.session().sessionEpoch != epoch)
                co_return;
            QCoro::Task<std::optional<PromoOffer>> again = offerForDisplay();
            offer = co_await std::move(again);
            if (!self)
                co_return;
        }
        if (account_.session().sessionEpoch == epoch && offer)
            host_.promptOffer(*offer);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        log(QStringLiteral("offer toast open failed: ") + errorTypeName(failure));
}

// ---- campaign notes ----------------------------------------------------------------------------

void OffersTopic::noteOfferShown(const QString& campaign)
{
    offers_.offerScreenCampaigns.insert(campaign);
    account_.noteFunnel(AttributionFunnelKind::offerShown, campaign);
    account_.logFunnelOnce(QStringLiteral("offer"));
}

void OffersTopic::noteOfferAccepted(const QString& campaign)
{
    account_.noteFunnel(AttributionFunnelKind::offerAccepted, campaign);
}

void OffersTopic::noteOfferDismissed(const QString& campaign)
{
    account_.noteFunnel(AttributionFunnelKind::offerDismissed, campaign);
}

void OffersTopic::markOfferCampaignPaid(const QString& campaign)
{
    offers_.paidCampaigns.insert(campaign);
    startDetachedTask(store().markPaid(campaign), QStringLiteral("offer paid mark"));
    emit campaignsJudged(QStringLiteral("оплачено"));
    host_.changed();
}

QCoro::Task<> OffersTopic::lookUpPaidCampaigns(QStringList campaigns)
{
    QPointer<OffersTopic> self(this);
    for (const QString& campaign : campaigns) {
        if (offers_.paidCampaigns.contains(campaign) || offers_.campaignsChecked.contains(campaign))
            continue;
        offers_.campaignsChecked.insert(campaign);
        bool paid = false;
        try {
            QCoro::Task<bool> checking = store().isPaid(campaign);
            paid = co_await std::move(checking);
        } catch (...) {
            paid = false;
        }
        if (!self)
            co_return;
        if (paid)
            offers_.paidCampaigns.insert(campaign);
    }
}

// ---- the pulse's offer id ----------------------------------------------------------------------

void OffersTopic::onOfferIdChanged(const QString& id, const QString& source)
{
    if (offers_.offerIdSeen && offers_.offerId == id)
        return;
    // The first id of the run only tells what the server holds now.
    const bool changed = offers_.offerIdSeen;
    offers_.offerId = id;
    offers_.offerIdSeen = true;
    if (!changed)
        return;
    log(QStringLiteral("offer: offerId сменился (") + source + QStringLiteral(") — перечитываю /offer и рекламу"));
    emit offerIdChanged();
    startDetachedTask(dropValue(refreshOffer()), QStringLiteral("offer refresh"));
}

// ---- the offer toast's gate --------------------------------------------------------------------

QCoro::Task<bool> OffersTopic::offerToastStillWanted(std::optional<QString> campaign)
{
    if (!campaign || campaign->isEmpty())
        co_return true;
    QPointer<OffersTopic> self(this);
    QCoro::Task<bool> checking = store().isPaid(*campaign);
    const bool paid = co_await std::move(checking);
    if (!self || paid)
        co_return false;
    if (offers_.offer && offers_.offer->campaignId() == *campaign && offers_.offer->usesLeft() &&
        *offers_.offer->usesLeft() <= 0)
        co_return false;
    const OfferToastPolicy toast = offers_.policy.toast;
    if (toast.mode == OfferToastMode::off)
        co_return false;
    QCoro::Task<std::optional<QDateTime>> reading = store().toastShownAt(*campaign);
    const std::optional<QDateTime> toastAt = co_await std::move(reading);
    if (!self)
        co_return false;
    if (toast.mode == OfferToastMode::oncePerCampaign) {
        if (toastAt)
            co_return false;
        QCoro::Task<std::optional<QDateTime>> shown = store().lastShownAt(*campaign);
        const std::optional<QDateTime> screenAt = co_await std::move(shown);
        co_return self && !screenAt;
    }
    if (!toastAt)
        co_return true;
    const QDateTime at = host_.nowUtc();
    if (*toastAt > at)
        co_return false;
    co_return toastAt->secsTo(at) >= toast.cooldown.count();
}

// ---- the start-up offer ------------------------------------------------------------------------

void OffersTopic::settleStartup()
{
    if (offers_.startupSettled)
        return;
    offers_.startupSettled = true;
    emit startupOfferDecided();
}

QCoro::Task<> OffersTopic::maybeShowStartupOffer()
{
    QPointer<OffersTopic> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<> deciding = runStartupOfferDecision();
        co_await std::move(deciding);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        log(QStringLiteral("startup offer check failed: ") + errorTypeName(failure));
    // Every road ends here, errors too: the gate opens once per launch.
    settleStartup();
}

QCoro::Task<> OffersTopic::runStartupOfferDecision()
{
    QPointer<OffersTopic> self(this);
    const int epoch = account_.session().sessionEpoch;
    if (!offers_.offerLoaded) {
        QCoro::Task<OfferPolicy> loadingPolicy = store().loadPolicy();
        OfferPolicy stored = co_await std::move(loadingPolicy);
        if (!self)
            co_return;
        // An /offer answer that came in meanwhile carries the newer policy.
        if (!offers_.offerLoaded)
            offers_.policy = stored;
    }
    QCoro::Task<bool> viewing = host_.plansViewedEver();
    const bool plansViewed = co_await std::move(viewing);
    if (!self)
        co_return;
    QCoro::Task<std::optional<CachedOffer>> loading = store().loadCache(offers_.policy.refresh.cacheMaxAge);
    std::optional<CachedOffer> cached = co_await std::move(loading);
    if (!self)
        co_return;
    std::optional<PromoOffer> offer;
    if (!cached) {
        QCoro::Task<std::optional<PromoOffer>> reading = refreshOffer();
        offer = co_await std::move(reading);
        if (!self)
            co_return;
        log(offer ? QStringLiteral("offer: кэша нет, спросил сервер — кампания ") + offer->campaignId()
                  : QStringLiteral("offer: кэша нет, спросил сервер — акции нет"));
    } else {
        offer = cached->offer;
        log(QStringLiteral("offer: беру из кэша кампанию ") + offer->campaignId());
        startDetachedTask(dropValue(refreshOffer()), QStringLiteral("offer refresh"));
    }
    if (account_.session().sessionEpoch != epoch || !offer)
        co_return;

    const QString campaign = offer->campaignId();
    QCoro::Task<bool> checking = store().isPaid(campaign);
    const bool paid = co_await std::move(checking);
    if (!self)
        co_return;
    QCoro::Task<OfferShowMark> marking = store().showMark(campaign);
    const OfferShowMark mark = co_await std::move(marking);
    if (!self)
        co_return;
    const bool expired = !account_.session().clientToken || access_.connectNeedsRenewal();
    const OfferPolicy policy = offers_.policy;
    const QDateTime at = host_.nowUtc();
    const QString about = QStringLiteral("(кампания ") + campaign + QStringLiteral(", режим ") +
                          wireWord(policy.screen.mode);
    if (const std::optional<int> rule =
            startupOfferRefusal(paid, mark.lastShownAt, at, *offer, plansViewed, policy, mark.count, expired)) {
        log(QStringLiteral("offer: промо при запуске не показываю — ") + refusalText(*rule, mark, policy, at) +
            QLatin1Char(' ') + about + QStringLiteral(", показов ") + QString::number(mark.count) + QLatin1Char(')'));
        co_return;
    }

    QCoro::Task<> restored = settings_.ensureSettingsRestored();
    co_await std::move(restored);
    if (!self || account_.session().sessionEpoch != epoch)
        co_return;
    if (host_.broadcastOfferCampaignsHeld().contains(campaign)) {
        log(QStringLiteral("offer: промо при запуске не показываю — окно рассылки с той же кампанией (") + campaign +
            QStringLiteral(") в этом запуске"));
        co_return;
    }
    offers_.startupOfferShown = true;
    host_.promptOffer(*offer);
    log(QStringLiteral("offer: показываю промо при запуске ") + about + QStringLiteral(", показов до этого ") +
        QString::number(mark.count) + QLatin1Char(')'));
}

// ---- the support chat's offer check ------------------------------------------------------------

QCoro::Task<ChatOfferCheck> OffersTopic::chatOfferCheck()
{
    QPointer<OffersTopic> self(this);
    const int answersBefore = offers_.offerAnswers;
    QCoro::Task<std::optional<PromoOffer>> reading = refreshOffer();
    co_await std::move(reading);
    ChatOfferCheck check;
    if (!self)
        co_return check;
    check.answered = offers_.offerAnswers != answersBefore;
    if (!check.answered)
        co_return check;
    try {
        QCoro::Task<std::optional<PromoOffer>> showing = offerForDisplay();
        check.offer = co_await std::move(showing);
    } catch (...) {
        if (self)
            log(QStringLiteral("chat_action open_offer: ворота показа упали: ") +
                errorTypeName(std::current_exception()));
        check.offer.reset();
    }
    co_return check;
}
