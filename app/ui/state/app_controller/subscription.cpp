// The subscription: refreshing and applying the links, the activation window
// after a payment or trial, the access check and the blocks it leaves.
#include "ui/state/app_controller/subscription_topic.h"

#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/locations_topic.h"
#include "ui/state/app_controller/preferences.h"
#include "ui/state/app_controller/quests_topic.h"

#include "core/device_headers.h"
#include "core/error_text.h"
#include "core/singbox_config.h"
#include "core/trial_api.h"
#include "ui/state/payment_refresh_policy.h"

#include <algorithm>

inline namespace app_controller_subscription {

constexpr Millis kSubRevWait{10'000};
constexpr Millis kAccountTickEvery{300'000};
constexpr Millis kQuestRefreshEvery{21'600'000};
constexpr Millis kEndpointTickEvery{300'000};
constexpr qint64 kHealedFocusEveryS = 60;
constexpr qint64 kOtherFocusEveryS = 300;

QString isoText(const std::optional<QDateTime>& time)
{
    return time ? time->toUTC().toString(Qt::ISODateWithMs) : QStringLiteral("?");
}

bool isHealedKind(SubscriptionBlockKind kind)
{
    return SubscriptionTopic::serverHealsBlock(kind).value_or(false);
}

// Waits for `signal`, or until `limit` passed; the timer goes with the wait.
QCoro::Task<> waitAtMost(std::shared_ptr<OneShotSignal> signal, Millis limit, TimerFactory timers)
{
    std::unique_ptr<OneShotTimer> timer = timers(limit, [signal] { signal->fire(); });
    co_await signal->wait();
    timer->cancel();
}

}  // namespace app_controller_subscription

// ---- the profile model -------------------------------------------------------------

bool SubscriptionTopic::subscriptionServerOwned() const
{
    const std::optional<QString>& url = account_.session().subscriptionUrl;
    return (url && !url->isEmpty()) || profiles().isEmpty();
}

// ---- refresh and links -------------------------------------------------------------

QCoro::Task<> SubscriptionTopic::refreshSubscription()
{
    const std::optional<QString> url = account_.session().subscriptionUrl;
    if (!url)
        co_return;
    const std::optional<QString> location = host_.requestedLocation();
    std::shared_ptr<SharedTask<void>> flight = refreshFlightFor(*url, location);
    if (!flight) {
        emit refreshStarting();
        flight = startRefresh(*url, location);
    }
    QPointer<SubscriptionTopic> self(this);
    const QString forUrl = *url;
    std::exception_ptr failure;
    try {
        // Built outside the co_await: a temporary there can be destroyed twice.
        SharedTask<void>::Starter start = [this, forUrl] { return refreshSubscriptionWaitingForRev(forUrl); };
        QCoro::Task<> run = flight->run(std::move(start));
        co_await std::move(run);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        self->endRefresh(flight);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> SubscriptionTopic::refreshSubscriptionQuietly()
{
    try {
        co_await refreshSubscription();
    } catch (const SubscriptionException&) {
    }
}

QCoro::Task<> SubscriptionTopic::refreshSubscriptionWaitingForRev(QString url)
{
    QPointer<SubscriptionTopic> self(this);
    co_await awaitNonZeroSubRev();
    if (!self || self->account_.session().subscriptionUrl != url)
        co_return;
    co_await self->refreshSubscriptionOnce(url);
}

QCoro::Task<> SubscriptionTopic::awaitNonZeroSubRev()
{
    const std::function issued = [this] { return host_.subRev().value_or(0) != 0; };
    if (issued())
        co_return;
    QPointer<SubscriptionTopic> self(this);
    log(QStringLiteral("subscription: subRev=0 — подписка ещё не выпущена панелью, жду номер"));
    host_.startKeyPoll(QStringLiteral("subrev0"));
    const Millis startedAt = host_.uptime();
    while (!issued()) {
        const Millis left = kSubRevWait - (host_.uptime() - startedAt);
        if (left <= Millis(0)) {
            log(QStringLiteral("subscription: номер не дождались за 10000 мс — пробую как есть"));
            co_return;
        }
        co_await waitAtMost(subRevWaiter(), left, host_.timers);
        if (!self)
            co_return;
    }
}

QCoro::Task<FetchResult> SubscriptionTopic::subscriptionFetcher(QUrl url)
{
    QPointer<SubscriptionTopic> self(this);
    const std::optional<QString> hwid = co_await account_.ensureDeviceId();
    if (!self)
        throw SubscriptionSuperseded();
    const HttpHeaders headers = RequestHeaders::subscriptionFetch(
        host_.deviceHeaders(), host_.appTag(), hwid.value_or(QString()), host_.requestedLocation().value_or(QString()));
    co_return co_await host_.fetchSubscription(std::move(url), headers);
}

QCoro::Task<> SubscriptionTopic::refreshSubscriptionOnce(QString url)
{
    QPointer<SubscriptionTopic> self(this);
    SubscriptionResult result;
    try {
        result = co_await host_.service().refresh(QUrl(url));
    } catch (const SubscriptionSuperseded&) {
        co_return;
    } catch (const SubscriptionBlocked& blocked) {
        if (self)
            self->onSubscriptionBlocked(blocked);
        throw;
    } catch (const SubscriptionUnsupported& unsupported) {
        if (self)
            self->onSubscriptionUnsupported(unsupported);
        throw;
    } catch (const SubscriptionActivating& activating) {
        if (self)
            self->onSubscriptionFailed(activating.message(), activating);
        throw;
    } catch (const SubscriptionException& failure) {
        if (self)
            self->onSubscriptionFailed(failure.message(), std::nullopt);
        throw;
    }
    if (!self)
        co_return;

    SubscriptionTopic& s = *this;
    s.clearOutcome();
    s.noteActivationOutcome(false, std::nullopt, !result.links.isEmpty());
    s.forgetStubs();
    s.forgetFailureReports();
    log(QStringLiteral("subscription refreshed: ") + QString::number(result.links.size()) +
        QStringLiteral(" profile(s)"));
    s.noteStaleness(result);
    if (!result.links.isEmpty()) {
        noteKeySeen(url);
        host_.startDetachedTask(host_.cache().save(result.body, host_.nowUtc()),
                                QStringLiteral("subscription cache save"));
    }
    if (result.stale)
        reportStaleSubscription(result);
    emit servedLocationReported(result.servedLocation);
    const auto interval = std::chrono::duration_cast<std::chrono::seconds>(result.updateInterval);
    if (interval.count() > 0 && s.setRefreshInterval(interval)) {
        log(QStringLiteral("subscription refresh interval: ") + QString::number(interval.count() / 3600) +
            QStringLiteral("h"));
        startRefreshTimer();
    }
    if (result.changed) {
        co_await applyLinks(false, !host_.locations().switchRunning(), result.previous);
        if (!self)
            co_return;
    }
    if (!host_.locations().switchRunning())
        host_.startDetachedTask(host_.recheckNodeAddresses(QStringLiteral("refresh")),
                                QStringLiteral("node address recheck"));
    host_.changed();
}

QCoro::Task<> SubscriptionTopic::applyLinks(bool byHand, bool planned, QList<VlessLink> previous)
{
    const VpnConnectionState state = machine_.state();
    const bool live = state == VpnConnectionState::connected || state == VpnConnectionState::connecting;
    std::optional<VlessLink> inUse;
    if (planned && live) {
        const QList<VlessLink> before = SingboxConfigGenerator::selectSupported(previous).supported();
        if (!before.isEmpty())
            inUse = before.at(activeIndexIn(before.size()));
    }
    int index = -1;
    if (inUse) {
        const QList<VlessLink> current = profiles();
        for (int i = 0; i < current.size(); ++i) {
            if (current.at(i).sameConnectionAs(*inUse)) {
                index = i;
                break;
            }
        }
    }
    const bool gone = index < 0;
    setActiveProfileIndex(gone ? 0 : index);

    std::optional<QString> summary;
    if (planned && !previous.isEmpty())
        summary = LinkListDiff::of(previous, allProfiles()).summary();

    const bool switching = host_.locations().switchRunning();
    if (switching && state == VpnConnectionState::connecting) {
        host_.session().tunnelWatch().restartAfterConnect(host_.locations().switchByHand());
        log(QStringLiteral("profiles changed while connecting — restart after connect"));
    }
    if (state == VpnConnectionState::connected && gone) {
        if (planned)
            log(QStringLiteral("profiles updated — active node gone — restarting core") +
                (summary ? QStringLiteral(" (") + *summary + QLatin1Char(')') : QString()));
        else
            log(QStringLiteral("profiles changed — restarting core"));
        const bool restartByHand = byHand || (switching && host_.locations().switchByHand());
        QPointer<SubscriptionTopic> self(this);
        co_await host_.plannedCoreRestart(QStringLiteral("profiles changed"), restartByHand);
        if (!self)
            co_return;
    } else if (state == VpnConnectionState::connected) {
        log(QStringLiteral("profiles updated — active node kept, no restart (") + summary.value_or(QString()) +
            QLatin1Char(')'));
    } else if (summary) {
        log(QStringLiteral("profiles updated") + (gone ? QString() : QStringLiteral(" — active node kept")) +
            QStringLiteral(" (") + *summary + QLatin1Char(')'));
    }
    host_.changed();
}

void SubscriptionTopic::startRefreshTimer()
{
    SubscriptionTopic& s = *this;
    s.armTick(SubscriptionTick::refresh, std::chrono::duration_cast<Millis>(s.refreshInterval()),
              [this] { plannedSubscriptionRefresh(); });
    s.armTick(SubscriptionTick::account, kAccountTickEvery, [this] { account_.accountTick(); });
    s.armTick(SubscriptionTick::quest, kQuestRefreshEvery, [this] {
        host_.startDetachedTask(quests_.refreshQuest(QStringLiteral("timer")), QStringLiteral("quest refresh"));
    });
    s.armTick(SubscriptionTick::endpoint, kEndpointTickEvery, [this] { emit endpointTickDue(); });
}

void SubscriptionTopic::plannedSubscriptionRefresh()
{
    const SubscriptionStubBackoff& backoff = stubBackoff();
    if (backoff.plannedFetchDue(host_.nowUtc())) {
        host_.startDetachedTask(refreshSubscriptionQuietly(), QStringLiteral("subscription refresh"));
        return;
    }
    log(QStringLiteral("subscription: сервер уже ответил заглушкой (") +
        (backoff.streakKind() ? blockKindName(*backoff.streakKind()) : QStringLiteral("?")) +
        QStringLiteral("), плановый поход пропущен — следующий не раньше ") + isoText(backoff.plannedFetchAt()));
}

QCoro::Task<> SubscriptionTopic::seedSubscriptionFromCache()
{
    if (!account_.session().subscriptionUrl || !profiles().isEmpty())
        co_return;
    QPointer<SubscriptionTopic> self(this);
    std::optional<CachedSubscription> cached;
    try {
        cached = co_await host_.cache().load();
    } catch (...) {
        if (self)
            self->log(QStringLiteral("subscription cache: посев не удался: ") + errorText(std::current_exception()));
        co_return;
    }
    if (!self || !cached)
        co_return;
    host_.service().restoreFromCache(cached->links);
    retellActiveProfile();
    forgetDroppedReport();
    log(QStringLiteral("subscription: ") + QString::number(profiles().size()) +
        QStringLiteral(" profile(s) restored from cache (snapshot ") + isoText(cached->fetchedAt) +
        QStringLiteral(", age_s=") + QString::number(cached->fetchedAt.secsTo(host_.nowUtc())) +
        QStringLiteral(") — живого ответа ещё нет"));
    reportDroppedProfiles();
    host_.changed();
}

void SubscriptionTopic::reportDroppedProfiles()
{
    const SupportedLinkSet& set = supportedSet();
    if (!set.anyDropped())
        return;
    if (!droppedReportDue())
        return;
    const QString labels = set.droppedSummary();
    log(QStringLiteral("config: пропущены ссылки с транспортом, который эта сборка не поднимет (") + labels +
        QLatin1Char(')'));
    Json data = Json::object();
    data["transports"] = labels.toStdString();
    host_.event(TelemetryEventType::unsupportedTransport, TelemetryLevel::warning, data,
                QStringLiteral("config: ") + labels);
    if (set.supported().isEmpty()) {
        markNoSupportedLinks(
            SubscriptionUnsupported({}, set.dropped(), QStringLiteral("no supported transports: ") + labels));
        host_.changed();
    }
}

void SubscriptionTopic::onSubRevChanged(const HeartbeatSubRevChange& change)
{
    wakeSubRevWaiter();
    wakeSubscriptionActivation();
    if (!change.oldRev) {
        log(QStringLiteral("subscription: ") + change.toString() +
            QStringLiteral(" — первый номер за запуск, /me не трогаю"));
        return;
    }
    log(QStringLiteral("subscription: ") + change.toString() + QStringLiteral(" — перечитываю /me и ссылки"));
    forgetStubs();
    host_.startDetachedTask(
        [](QPointer<SubscriptionTopic> self) -> QCoro::Task<> {
            const int epoch = self->account_.session().sessionEpoch;
            co_await self->account_.refreshAccount();
            if (self && self->account_.session().sessionEpoch == epoch && self->account_.session().subscriptionUrl)
                co_await self->refreshSubscriptionQuietly();
        }(QPointer<SubscriptionTopic>(this)),
        QStringLiteral("subscription revision"));
}

// ---- notice texts -------------------------------------------------------------------

std::optional<QString> SubscriptionTopic::subscriptionNotice() const
{
    const Strings texts = Strings(prefs_.language());
    if (transportUnsupported())
        return texts.get(QStringLiteral("sub_unsupported_transport"));
    if (const auto& block = this->block()) {
        if (block->announce() && !block->announce()->isEmpty())
            return *block->announce();
        return texts.get(blockNoticeKey(block->kind()));
    }
    if (subscriptionRefreshFailed())
        return texts.get(QStringLiteral("sub_refresh_failed"));
    return std::nullopt;
}

bool SubscriptionTopic::subscriptionRefreshFailed() const
{
    return !transportUnsupported() && !block() && error().has_value() &&
           profiles().isEmpty() && !activating();
}

QString SubscriptionTopic::blockNoticeKey(SubscriptionBlockKind kind)
{
    switch (kind) {
    case SubscriptionBlockKind::deviceLimit: return QStringLiteral("sub_block_devices");
    case SubscriptionBlockKind::expired: return QStringLiteral("sub_block_expired");
    case SubscriptionBlockKind::trialEnded: return QStringLiteral("sub_block_trial_ended");
    case SubscriptionBlockKind::trialDisabled: return QStringLiteral("paywall_text");
    case SubscriptionBlockKind::suspended: return QStringLiteral("sub_block_suspended");
    case SubscriptionBlockKind::unsupportedClient: return QStringLiteral("sub_block_client");
    case SubscriptionBlockKind::denied:
    case SubscriptionBlockKind::unknown: break;
    }
    return QStringLiteral("sub_block_denied");
}

// ---- activation window, access check and blocks -------------------------------------

QCoro::Task<> SubscriptionTopic::ensureSubscriptionActivation()
{
    const auto [run, fresh] = joinActivationRun(account_.session().sessionEpoch);
    QPointer<SubscriptionTopic> self(this);
    // The run starts right here, before the first wait.
    QCoro::Task<> joined = run->run([this] { return runSubscriptionActivation(); });
    if (fresh)
        host_.changed();
    co_await std::move(joined);
    if (self && self->endActivationRun(run))
        self->host_.changed();
}

QCoro::Task<> SubscriptionTopic::runSubscriptionActivation()
{
    QPointer<SubscriptionTopic> self(this);
    const int epoch = account_.session().sessionEpoch;
    int attempts = 0;
    const std::function goOn = [this, epoch] {
        return account_.session().sessionEpoch == epoch && account_.session().subscriptionUrl && profiles().isEmpty() &&
               activationWindow().openedAt();
    };
    while (self && goOn()) {
        SubscriptionTopic& s = *this;
        const QString failureCode = subscriptionFailureCode(s.error().value_or(QString()));
        if (!s.activationAwaited()) {
            const QString what = s.block() ? QStringLiteral("stub_") + blockKindName(s.block()->kind()) : failureCode;
            log(QStringLiteral("subscription_activation stop attempts=") + QString::number(attempts) +
                QStringLiteral(" — ответ по существу: ") + what);
            co_return;
        }
        const Millis left = std::max(Millis(0), s.activationWindow().left(host_.nowUtc()));
        if (left <= Millis(0)) {
            log(QStringLiteral("subscription_activation expired reason=") + s.activationWindow().reason() +
                QStringLiteral(" attempts=") + QString::number(attempts) +
                QStringLiteral(" — окно 360 с кончилось, подписки нет"));
            s.closeActivationWindow();
            co_return;
        }
        const Millis pause = SubscriptionActivationSchedule::pauseFor(
            attempts, s.lastActivating() ? s.lastActivating()->retryAfter() : std::nullopt);
        ++attempts;
        const Millis sleep = std::min(left, pause);
        const std::optional<SubscriptionActivating>& activating = s.lastActivating();
        const QString after =
            activating ? QStringLiteral("http_") + QString::number(activating->statusCode()) : failureCode;
        log(QStringLiteral("subscription_activation retry=") + QString::number(attempts) + QStringLiteral(" in_ms=") +
            QString::number(sleep.count()) + QStringLiteral(" after=") + after + QStringLiteral(" left_s=") +
            QString::number(std::chrono::duration_cast<std::chrono::seconds>(left).count()));
        co_await sleepActivation(sleep);
        if (!self || self->account_.session().sessionEpoch != epoch)
            co_return;
        self->forgetStubs();
        try {
            co_await self->refreshSubscriptionQuietly();
        } catch (...) {
            if (self)
                self->log(QStringLiteral("subscription_activation stop — сбой: ") +
                          errorTypeName(std::current_exception()));
            co_return;
        }
    }
}

QCoro::Task<> SubscriptionTopic::sleepActivation(Millis duration)
{
    co_await waitAtMost(newActivationSleep(), duration, host_.timers);
}

QCoro::Task<> SubscriptionTopic::refreshSubscriptionAfterPayment()
{
    QPointer<SubscriptionTopic> self(this);
    openSubscriptionActivation(QStringLiteral("payment"));
    host_.startKeyPoll(QStringLiteral("payment"));
    const PaymentRefreshPolicy& policy = kPaymentRefreshPolicy;
    const qint64 maxBodyAgeS = std::chrono::duration_cast<std::chrono::seconds>(policy.maxBodyAge).count();
    for (int pass = 0; pass < policy.subscriptionAttempts; ++pass) {
        if (pass > 0) {
            co_await waitAtMost(std::make_shared<OneShotSignal>(), policy.attemptGap, host_.timers);
            if (!self)
                co_return;
        }
        forgetStubs();
        co_await refreshSubscriptionQuietly();
        if (!self)
            co_return;
        const SubscriptionTopic& s = *this;
        if (s.activationRunsFor(account_.session().sessionEpoch))
            co_return;
        if (s.stale() && s.staleAgeS() && *s.staleAgeS() > maxBodyAgeS) {
            log(QStringLiteral("subscription: после оплаты тело из копии возрастом ") +
                QString::number(*s.staleAgeS()) + QStringLiteral(" с (потолок ") + QString::number(maxBodyAgeS) +
                QStringLiteral(" с) — перечитываю"));
            continue;
        }
        if (!blockHealedByServer())
            co_return;
    }
}

QCoro::Task<AccessCheckResult> SubscriptionTopic::checkSubscriptionAccess(AccessStage stage)
{
    if (!account_.session().clientToken || !subscriptionServerOwned())
        co_return AccessCheckResult{std::nullopt, QStringLiteral("none")};
    QPointer<SubscriptionTopic> self(this);
    const int epoch = account_.session().sessionEpoch;
    const QString token = *account_.session().clientToken;
    const QString prefix = stage == AccessStage::preconnect ? QStringLiteral("stage=preconnect ") : QString();
    const std::optional<QString> hwid = account_.deviceId();
    std::optional<SubscriptionAccess> access;
    std::exception_ptr failure;
    try {
        access = co_await host_.accessApi().check(token, hwid,
                                            stage == AccessStage::preconnect
                                                ? std::optional<Millis>(kPreconnectAccessTimeout)
                                                : std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->account_.session().sessionEpoch != epoch || self->account_.session().clientToken != token)
        co_return AccessCheckResult{std::nullopt, QStringLiteral("superseded")};
    if (access) {
        log(QStringLiteral("sub_access ") + prefix + access->summary());
        if (access->allowed)
            co_return AccessCheckResult{std::nullopt, QStringLiteral("allowed")};
        trackSubAccessDeniedOnce(*access, stage);
        co_return AccessCheckResult{access, QStringLiteral("denied")};
    }
    QString word = QStringLiteral("unknown");
    try {
        std::rethrow_exception(failure);
    } catch (const ApiUnreachable&) {
        word = QStringLiteral("unreachable");
    } catch (const ApiTimeout&) {
        word = QStringLiteral("timeout");
    } catch (const InvalidToken&) {
        word = QStringLiteral("invalid_token");
    } catch (const UpstreamError&) {
        word = QStringLiteral("upstream");
    } catch (const RateLimited&) {
        word = QStringLiteral("rate_limited");
    } catch (const ApiError& e) {
        word = QStringLiteral("http_") + QString::number(e.status());
    } catch (...) {
    }
    log(QStringLiteral("sub_access_fail ") + prefix + word + QStringLiteral(": ") + errorText(failure),
        QStringLiteral("sub_access_fail ") + prefix + word);
    if (stage == AccessStage::afterNodes)
        host_.event(TelemetryEventType::subFetchFail, TelemetryLevel::warning, std::nullopt,
                    QStringLiteral("access_fail: ") + word);
    co_return AccessCheckResult{std::nullopt, word};
}

void SubscriptionTopic::applyAccessDenied(const SubscriptionAccess& access)
{
    const SubscriptionBlockKind kind = access.blockKind().value_or(SubscriptionBlockKind::denied);
    const QString kindName = blockKindName(kind);
    noteBlock(SubscriptionBlocked(
        kind, QStringLiteral("access denied: ") + access.reason.value_or(QStringLiteral("unknown")), std::nullopt));
    host_.session().setErrorKey(accessDeniedErrorKey(kind));
    dropProfileCache();
    host_.startDetachedTask(host_.cache().lock(QStringLiteral("access:") + kindName),
                      QStringLiteral("subscription cache lock"));
    log(QStringLiteral("sub_access denied → ") + kindName + QStringLiteral(": экран ") +
        host_.session().attempt().errorKey.value_or(QString()) +
        QStringLiteral(", ядро не поднимаем, кэш ссылок сброшен (и снимок на диске заперт)"));
    emit blockSettled();
}

void SubscriptionTopic::dropProfileCache()
{
    host_.service().setManual();
    forgetLinks();
}

std::optional<QString> SubscriptionTopic::accessDeniedErrorKey(SubscriptionBlockKind kind)
{
    switch (kind) {
    case SubscriptionBlockKind::trialEnded: return QStringLiteral("error_sub_trial_ended");
    case SubscriptionBlockKind::trialDisabled: return QStringLiteral("paywall_text");
    case SubscriptionBlockKind::expired: return QStringLiteral("error_sub_ended");
    case SubscriptionBlockKind::suspended: return QStringLiteral("error_sub_suspended");
    case SubscriptionBlockKind::deviceLimit: return QStringLiteral("error_sub_device_limit");
    case SubscriptionBlockKind::unsupportedClient: return QStringLiteral("error_sub_client");
    case SubscriptionBlockKind::denied:
    case SubscriptionBlockKind::unknown: break;
    }
    return QStringLiteral("error_sub_denied");
}

bool SubscriptionTopic::connectNeedsRenewal() const
{
    const auto& block = this->block();
    if (!subscriptionServerOwned() || (block && block->kind() == SubscriptionBlockKind::trialDisabled))
        return false;
    const std::optional<AccountInfo>& account = account_.account();
    const bool accountLapsed =
        account && (account->status == AccountStatus::expired || account->status == AccountStatus::disabled);
    const bool blockLapsed =
        block && (block->kind() == SubscriptionBlockKind::expired || block->kind() == SubscriptionBlockKind::denied);
    return accountLapsed || blockLapsed;
}

bool SubscriptionTopic::connectAccessDenied() const
{
    return subscriptionServerOwned() && block().has_value() && !connectNeedsRenewal();
}

void SubscriptionTopic::refreshBlockedSubscriptionOnFocus()
{
    const auto& block = this->block();
    if (!account_.session().clientToken || !block)
        return;
    const bool healed = isHealedKind(block->kind());
    const QDateTime at = host_.nowUtc();
    if (const auto& last = blockedFocusRefreshAt()) {
        const qint64 since = last->secsTo(at);
        // A last time in the future (the clock went back) does not hold the re-check back.
        if (since >= 0 && since < (healed ? kHealedFocusEveryS : kOtherFocusEveryS))
            return;
    }
    noteBlockedFocusRefresh(at);
    const QString kind = blockKindName(block->kind());
    if (healed) {
        log(QStringLiteral("окно в фокусе, на руках заглушка (") + kind + QStringLiteral(") — перечитываю /me"));
        host_.startDetachedTask(account_.refreshAccount(), QStringLiteral("account refresh"));
    } else {
        log(QStringLiteral("окно в фокусе, на руках заглушка (") + kind +
            QStringLiteral(") — её /me не гасит, перечитываю ссылки"));
        host_.startDetachedTask(refreshSubscriptionQuietly(), QStringLiteral("subscription refresh"));
    }
}

void SubscriptionTopic::onPushAccess(const PushAccessFrame& frame)
{
    const PushAccessMemory memory{account_.session().sessionEpoch, frame.state, frame.expireAt, frame.revokedAt};
    if (!notePushAccess(memory)) {
        host_.logRepeat(RepeatLogLine::pushAccessRepeat,
                  QStringLiteral("access (сокет): повтор кадра state=") + frame.state +
                      QStringLiteral(" — /me не трогаю"));
        return;
    }
    log(QStringLiteral("access (сокет): state=") + frame.state +
        (frame.revokedAt ? QStringLiteral(" revokedAt=") + *frame.revokedAt : QString()) +
        QStringLiteral(" — перечитываю /me"));
    host_.startDetachedTask(
        [](QPointer<SubscriptionTopic> self) -> QCoro::Task<> {
            const int epoch = self->account_.session().sessionEpoch;
            co_await self->account_.refreshAccount();
            if (!self || self->account_.session().sessionEpoch != epoch)
                co_return;
            if (self->blockHealedByServer() && (self->connectNeedsRenewal() || self->connectAccessDenied())) {
                self->log(QStringLiteral("access (сокет): доступ закрыт (") +
                          blockKindName(self->block()->kind()) +
                          QStringLiteral(") и блок уже на руках — ссылки не перечитываю"));
                co_return;
            }
            if (self->account_.session().subscriptionUrl)
                co_await self->refreshSubscriptionQuietly();
        }(QPointer<SubscriptionTopic>(this)),
        QStringLiteral("push access"));
}

void SubscriptionTopic::dropStaleExpiredBlock()
{
    const std::optional<AccountInfo>& account = account_.account();
    if (!account || (account->status != AccountStatus::active && account->status != AccountStatus::trial) ||
        !blockHealedByServer())
        return;
    const SubscriptionBlockKind kind = block()->kind();
    clearBlock();
    if (host_.session().attempt().errorKey && host_.session().attempt().errorKey == accessDeniedErrorKey(kind)) {
        host_.session().setErrorKey(std::nullopt);
        host_.session().forgetAccessCheck();
    }
    forgetStubs();
    log(QStringLiteral("stale ") + blockKindName(kind) + QStringLiteral(" block dropped — account is ") +
        (account->status == AccountStatus::active ? QStringLiteral("active") : QStringLiteral("trial")));
    if (!account_.afterPaymentRefreshRunning())
        host_.startDetachedTask(refreshSubscriptionQuietly(), QStringLiteral("subscription refresh"));
    host_.changed();
}

