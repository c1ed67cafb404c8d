// Promo offers on the controller: reading the personal or public offer,
// claiming a public offer once the device has a session, which offer may be
// shown now, the offer-id of the pulse, the offer toast's gate and the one
// start-up decision of the launch, which ends by letting the trial-ended
// handling and broadcast modals run.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/account_topic.h"

#include "core/error_text.h"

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

// ---- the store and the client ------------------------------------------------------------

OfferStore& AppController::offerStore()
{
    if (!offers_.store)
        offers_.store = std::make_unique<OfferStore>(storage_, logSink(), wallClock());
    return *offers_.store;
}

std::shared_ptr<OfferApiClient> AppController::offerApi()
{
    if (!offers_.api)
        offers_.api = std::make_shared<OfferApiClient>(services_.apiHttp, apiBase(), ports_.timerFactoryPort,
                                                       OfferApiClient::kTimeLimit);
    return offers_.api;
}

// ---- reading the offer -----------------------------------------------------------------------

QCoro::Task<std::optional<PromoOffer>> AppController::refreshOffer()
{
    if (!account_.clientToken) {
        QCoro::Task<std::optional<PromoOffer>> reading = refreshPublicOffer();
        co_return co_await std::move(reading);
    }
    QPointer<AppController> self(this);
    const int epoch = account_.sessionEpoch;
    const std::optional<QString> token = account_.clientToken;
    const QDateTime startedAt = nowUtc();
    std::shared_ptr<OfferApiClient> api = offerApi();
    std::exception_ptr failure;
    std::optional<PromoOffer> result;
    try {
        QCoro::Task<OfferResponse> fetching = api->fetch(*token);
        OfferResponse answer = co_await std::move(fetching);
        // An answer for another session is not this account's offer.
        if (!self || !sessionOperationIsCurrent(epoch, token))
            co_return std::nullopt;
        offers_.offerAnswers += 1;
        offers_.offer = answer.offer;
        offers_.offerLoaded = true;
        offers_.offerReadAt = startedAt;
        offers_.policy = answer.policy;
        QCoro::Task<> savingPolicy = offerStore().savePolicy(answer.policy);
        co_await std::move(savingPolicy);
        if (!self)
            co_return std::nullopt;
        if (!answer.offer) {
            QCoro::Task<> erasing = offerStore().eraseCache();
            co_await std::move(erasing);
        } else {
            const QString campaign = answer.offer->campaignId();
            QCoro::Task<> saving = offerStore().saveCache(answer.body, nowUtc());
            co_await std::move(saving);
            if (!self)
                co_return std::nullopt;
            QCoro::Task<bool> checking = offerStore().isPaid(campaign);
            const bool paid = co_await std::move(checking);
            if (!self)
                co_return std::nullopt;
            if (paid)
                broadcastRun_.paidCampaigns.insert(campaign);
        }
        if (!self || !sessionOperationIsCurrent(epoch, token))
            co_return std::nullopt;
        judgeOfferBroadcasts(QStringLiteral("/offer"));
        notifyListeners();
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

QCoro::Task<std::optional<PromoOffer>> AppController::refreshPublicOffer()
{
    QPointer<AppController> self(this);
    const int epoch = account_.sessionEpoch;
    std::exception_ptr failure;
    std::optional<PromoOffer> result;
    try {
        QCoro::Task<std::optional<QString>> identifying = ensureDeviceId();
        const std::optional<QString> deviceId = co_await std::move(identifying);
        if (!self || !deviceId || deviceId->isEmpty())
            co_return std::nullopt;
        if (account_.sessionEpoch != epoch || account_.clientToken)
            co_return std::nullopt;
        std::shared_ptr<OfferApiClient> api = offerApi();
        QCoro::Task<OfferResponse> fetching =
            api->fetchPublic(offers_.publicOfferEtag, *deviceId, accountTopic_->payInstallId());
        OfferResponse answer = co_await std::move(fetching);
        // A session that began (or a sign-out) meanwhile makes the answer another device state's.
        if (!self || account_.sessionEpoch != epoch || account_.clientToken)
            co_return std::nullopt;
        if (answer.notModified) {
            offers_.offerAnswers += 1;
            // A copy: the coroutine's return may move from what it is given.
            std::optional<PromoOffer> current = offers_.offer;
            co_return current;
        }
        if (answer.offer && answer.offer->claimToken() && !answer.offer->claimToken()->isEmpty()) {
            QCoro::Task<> saving = offerStore().saveClaim(answer.offer->campaignId(), *answer.offer->claimToken(),
                                                          answer.offer->validUntil());
            co_await std::move(saving);
            if (!self || account_.sessionEpoch != epoch || account_.clientToken)
                co_return std::nullopt;
        }
        offers_.offerAnswers += 1;
        offers_.publicOfferEtag = answer.etag;
        offers_.offer = answer.offer;
        offers_.offerLoaded = true;
        offers_.policy = answer.policy;
        QCoro::Task<> savingPolicy = offerStore().savePolicy(answer.policy);
        co_await std::move(savingPolicy);
        if (!self)
            co_return std::nullopt;
        if (answer.offer) {
            QCoro::Task<bool> checking = offerStore().isPaid(answer.offer->campaignId());
            const bool paid = co_await std::move(checking);
            if (!self)
                co_return std::nullopt;
            if (paid)
                broadcastRun_.paidCampaigns.insert(answer.offer->campaignId());
        }
        notifyListeners();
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

QCoro::Task<OfferClaimOutcome> AppController::claimPublicOffer(QString claimToken)
{
    if (!account_.clientToken)
        co_return OfferClaimOutcome::networkError;
    QPointer<AppController> self(this);
    const int epoch = account_.sessionEpoch;
    const std::optional<QString> token = account_.clientToken;
    std::shared_ptr<OfferApiClient> api = offerApi();
    QCoro::Task<OfferClaimOutcome> claiming = api->claimOffer(claimToken, *token);
    const OfferClaimOutcome outcome = co_await std::move(claiming);
    if (!self)
        co_return outcome;
    if (sessionOperationIsCurrent(epoch, token)) {
        switch (outcome) {
        case OfferClaimOutcome::ok: {
            QCoro::Task<> erasing = offerStore().eraseClaim();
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
            QCoro::Task<> erasing = offerStore().eraseClaim();
            co_await std::move(erasing);
            if (!self)
                co_return outcome;
            break;
        }
        case OfferClaimOutcome::claimNotEligible:
            if (account_.account && !account_.account->accountId.isEmpty()) {
                QCoro::Task<> marking = offerStore().markClaimDenied(account_.account->accountId);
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

QCoro::Task<> AppController::claimSavedPublicOffer()
{
    if (!account_.clientToken)
        co_return;
    QPointer<AppController> self(this);
    std::exception_ptr failure;
    try {
        std::optional<QString> accountId;
        if (account_.account && !account_.account->accountId.isEmpty())
            accountId = account_.account->accountId;
        QCoro::Task<std::optional<OfferClaimTicket>> loading = offerStore().loadClaim(accountId);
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

void AppController::clearOfferState()
{
    signals_.offerCheckout.reset();
    signals_.startupOffer.reset();
    offers_.offer.reset();
    offers_.offerLoaded = false;
    offers_.refusedCampaigns.clear();
    offers_.offerReadAt.reset();
    broadcastRun_.paidCampaigns.clear();
    broadcastRun_.campaignsChecked.clear();
    offers_.policy = kDefaultOfferPolicy;
    offers_.publicOfferEtag.reset();
    startDetachedTask(offerStore().eraseCache(), QStringLiteral("offer cache erase"));
    startDetachedTask(offerStore().erasePolicy(), QStringLiteral("offer policy erase"));
}

// ---- which offer may be shown ------------------------------------------------------------------

void AppController::noteOfferRefused(const QString& campaign)
{
    if (campaign.isEmpty() || offers_.refusedCampaigns.contains(campaign))
        return;
    offers_.refusedCampaigns.insert(campaign);
    log(QStringLiteral("offer: сервер отказал в цене кампании ") + campaign + QStringLiteral(" — больше её не предлагаю"));
    notifyListeners();
}

QCoro::Task<std::optional<PromoOffer>> AppController::offerForDisplay()
{
    QPointer<AppController> self(this);
    std::optional<PromoOffer> candidate = offers_.offer;
    if (!candidate && !offers_.offerLoaded) {
        QCoro::Task<std::optional<CachedOffer>> loading = offerStore().loadCache(offers_.policy.refresh.cacheMaxAge);
        std::optional<CachedOffer> cached = co_await std::move(loading);
        if (!self)
            co_return std::nullopt;
        if (cached)
            candidate = cached->offer;
    }
    if (!candidate || offerRefused(candidate->campaignId()))
        co_return std::nullopt;
    const QDateTime at = nowUtc();
    if (candidate->expiredAt(at) || (candidate->usesLeft() && *candidate->usesLeft() <= 0))
        co_return std::nullopt;
    QCoro::Task<bool> checking = offerStore().isPaid(candidate->campaignId());
    const bool paid = co_await std::move(checking);
    if (!self || paid)
        co_return std::nullopt;
    co_return candidate;
}

std::optional<PromoOffer> AppController::liveOfferForDisplayAt(const QDateTime& at) const
{
    if (!offers_.offer || !offers_.offer->discountActiveAt(at) ||
        broadcastRun_.paidCampaigns.contains(offers_.offer->campaignId()) || offerRefused(offers_.offer->campaignId()))
        return std::nullopt;
    return offers_.offer;
}

std::optional<PromoOffer> AppController::showcaseOffer() const
{
    if (!offers_.policy.prices.applyToShowcase)
        return std::nullopt;
    return liveOfferForDisplayAt(nowUtc());
}

QCoro::Task<> AppController::openOfferFromToast()
{
    QPointer<AppController> self(this);
    const int epoch = account_.sessionEpoch;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::optional<PromoOffer>> first = offerForDisplay();
        std::optional<PromoOffer> offer = co_await std::move(first);
        if (!self)
            co_return;
        if (!offer) {
            QCoro::Task<std::optional<PromoOffer>> reading = refreshOffer();
            co_await std::move(reading);
            if (!self || account_.sessionEpoch != epoch)
                co_return;
            QCoro::Task<std::optional<PromoOffer>> again = offerForDisplay();
            offer = co_await std::move(again);
            if (!self)
                co_return;
        }
        if (account_.sessionEpoch == epoch && offer)
            promptOffer(*offer);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        log(QStringLiteral("offer toast open failed: ") + errorTypeName(failure));
}

// ---- campaign notes ----------------------------------------------------------------------------

void AppController::noteOfferShown(const QString& campaign)
{
    broadcastRun_.offerScreenCampaigns.insert(campaign);
    noteFunnel(AttributionFunnelKind::offerShown, campaign);
    accountTopic_->logFunnelOnce(QStringLiteral("offer"));
}

void AppController::noteOfferAccepted(const QString& campaign)
{
    noteFunnel(AttributionFunnelKind::offerAccepted, campaign);
}

void AppController::noteOfferDismissed(const QString& campaign)
{
    noteFunnel(AttributionFunnelKind::offerDismissed, campaign);
}

void AppController::markOfferCampaignPaid(const QString& campaign)
{
    broadcastRun_.paidCampaigns.insert(campaign);
    startDetachedTask(offerStore().markPaid(campaign), QStringLiteral("offer paid mark"));
    judgeOfferBroadcasts(QStringLiteral("оплачено"));
    notifyListeners();
}

// ---- the pulse's offer id ----------------------------------------------------------------------

void AppController::onOfferIdChanged(const QString& id, const QString& source)
{
    if (offers_.offerIdSeen && account_.offerId == id)
        return;
    // The first id of the run only tells what the server holds now.
    const bool changed = offers_.offerIdSeen;
    account_.offerId = id;
    offers_.offerIdSeen = true;
    if (!changed)
        return;
    log(QStringLiteral("offer: offerId сменился (") + source + QStringLiteral(") — перечитываю /offer и рекламу"));
    signals_.offerChangedSignal.bump();
    startDetachedTask(dropValue(refreshOffer()), QStringLiteral("offer refresh"));
}

// ---- the offer toast's gate --------------------------------------------------------------------

QCoro::Task<bool> AppController::offerToastStillWanted(std::optional<QString> campaign)
{
    if (!campaign || campaign->isEmpty())
        co_return true;
    QPointer<AppController> self(this);
    QCoro::Task<bool> checking = offerStore().isPaid(*campaign);
    const bool paid = co_await std::move(checking);
    if (!self || paid)
        co_return false;
    if (offers_.offer && offers_.offer->campaignId() == *campaign && offers_.offer->usesLeft() &&
        *offers_.offer->usesLeft() <= 0)
        co_return false;
    const OfferToastPolicy toast = offers_.policy.toast;
    if (toast.mode == OfferToastMode::off)
        co_return false;
    QCoro::Task<std::optional<QDateTime>> reading = offerStore().toastShownAt(*campaign);
    const std::optional<QDateTime> toastAt = co_await std::move(reading);
    if (!self)
        co_return false;
    if (toast.mode == OfferToastMode::oncePerCampaign) {
        if (toastAt)
            co_return false;
        QCoro::Task<std::optional<QDateTime>> shown = offerStore().lastShownAt(*campaign);
        const std::optional<QDateTime> screenAt = co_await std::move(shown);
        co_return self && !screenAt;
    }
    if (!toastAt)
        co_return true;
    const QDateTime at = nowUtc();
    if (*toastAt > at)
        co_return false;
    co_return toastAt->secsTo(at) >= toast.cooldown.count();
}

// ---- the start-up offer ------------------------------------------------------------------------

void AppController::settleStartup()
{
    if (broadcastRun_.startupSettled)
        return;
    broadcastRun_.startupSettled = true;
    tickTrialNotices();
    maybePromptBroadcast();
}

QCoro::Task<> AppController::maybeShowStartupOffer()
{
    QPointer<AppController> self(this);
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

QCoro::Task<> AppController::runStartupOfferDecision()
{
    QPointer<AppController> self(this);
    const int epoch = account_.sessionEpoch;
    if (!offers_.offerLoaded) {
        QCoro::Task<OfferPolicy> loadingPolicy = offerStore().loadPolicy();
        OfferPolicy stored = co_await std::move(loadingPolicy);
        if (!self)
            co_return;
        // An /offer answer that came in meanwhile carries the newer policy.
        if (!offers_.offerLoaded)
            offers_.policy = stored;
    }
    QCoro::Task<bool> viewing = attribution_->plansViewedEver();
    const bool plansViewed = co_await std::move(viewing);
    if (!self)
        co_return;
    QCoro::Task<std::optional<CachedOffer>> loading = offerStore().loadCache(offers_.policy.refresh.cacheMaxAge);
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
    if (account_.sessionEpoch != epoch || !offer)
        co_return;

    const QString campaign = offer->campaignId();
    QCoro::Task<bool> checking = offerStore().isPaid(campaign);
    const bool paid = co_await std::move(checking);
    if (!self)
        co_return;
    QCoro::Task<OfferShowMark> marking = offerStore().showMark(campaign);
    const OfferShowMark mark = co_await std::move(marking);
    if (!self)
        co_return;
    const bool expired = !account_.clientToken || connectNeedsRenewal();
    const OfferPolicy policy = offers_.policy;
    const QDateTime at = nowUtc();
    const QString about = QStringLiteral("(кампания ") + campaign + QStringLiteral(", режим ") +
                          wireWord(policy.screen.mode);
    if (const std::optional<int> rule =
            startupOfferRefusal(paid, mark.lastShownAt, at, *offer, plansViewed, policy, mark.count, expired)) {
        log(QStringLiteral("offer: промо при запуске не показываю — ") + refusalText(*rule, mark, policy, at) +
            QLatin1Char(' ') + about + QStringLiteral(", показов ") + QString::number(mark.count) + QLatin1Char(')'));
        co_return;
    }

    QCoro::Task<> restored = ensureSettingsRestored();
    co_await std::move(restored);
    if (!self || account_.sessionEpoch != epoch)
        co_return;
    if (broadcastOfferCampaignsHeld().contains(campaign)) {
        log(QStringLiteral("offer: промо при запуске не показываю — окно рассылки с той же кампанией (") + campaign +
            QStringLiteral(") в этом запуске"));
        co_return;
    }
    offers_.startupOfferShown = true;
    promptOffer(*offer);
    log(QStringLiteral("offer: показываю промо при запуске ") + about + QStringLiteral(", показов до этого ") +
        QString::number(mark.count) + QLatin1Char(')'));
}

// ---- the support chat's offer check ------------------------------------------------------------

QCoro::Task<ChatOfferCheck> AppController::chatOfferCheck()
{
    QPointer<AppController> self(this);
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
