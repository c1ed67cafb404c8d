// The subscription: refreshing and applying the links, the activation window
// after a payment or trial, the access check and the blocks it leaves.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/locations_topic.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/subscription_topic.h"

#include "core/device_headers.h"
#include "core/error_text.h"
#include "core/singbox_config.h"
#include "core/trial_api.h"

#include <algorithm>

inline namespace app_controller_subscription {

constexpr Millis kSubRevWait{10'000};
constexpr Millis kAccountTickEvery{300'000};
constexpr Millis kQuestRefreshEvery{21'600'000};
constexpr Millis kEndpointTickEvery{300'000};
constexpr qint64 kPaymentStaleCeilingS = 3'600;
constexpr Millis kPaymentPassPause{2'000};
constexpr int kPaymentPasses = 3;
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

const QList<VlessLink>& AppController::allProfiles() const
{
    return subscriptionTopic_->allProfiles();
}

const SupportedLinkSet& AppController::supportedSet() const
{
    return subscriptionTopic_->supportedSet();
}

QList<VlessLink> AppController::profiles() const
{
    return subscriptionTopic_->profiles();
}

std::optional<VlessLink> AppController::activeProfile() const
{
    return subscriptionTopic_->activeProfile();
}

bool AppController::transportUnsupported() const
{
    return subscriptionTopic_->transportUnsupported();
}

const std::optional<SubscriptionBlocked>& AppController::subscriptionBlock() const
{
    return subscriptionTopic_->block();
}

int AppController::activeProfileIndex() const
{
    return subscriptionTopic_->activeProfileIndex();
}

bool AppController::subscriptionServerOwned() const
{
    const std::optional<QString>& url = subscriptionUrl();
    return (url && !url->isEmpty()) || profiles().isEmpty();
}

bool AppController::blockHealedByServer() const
{
    return subscriptionTopic_->blockHealedByServer();
}

// ---- refresh and links -------------------------------------------------------------

QCoro::Task<> AppController::refreshSubscription()
{
    const std::optional<QString> url = subscriptionUrl();
    if (!url)
        co_return;
    const std::optional<QString> location = requestedLocation();
    std::shared_ptr<SharedTask<void>> flight = subscriptionTopic_->refreshFlightFor(*url, location);
    if (!flight) {
        startDetachedTask(refreshLocations(QStringLiteral("подписка")), QStringLiteral("locations refresh"));
        flight = subscriptionTopic_->startRefresh(*url, location);
    }
    QPointer<AppController> self(this);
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
        self->subscriptionTopic_->endRefresh(flight);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> AppController::refreshSubscriptionQuietly()
{
    try {
        co_await refreshSubscription();
    } catch (const SubscriptionException&) {
    }
}

QCoro::Task<> AppController::refreshSubscriptionWaitingForRev(QString url)
{
    QPointer<AppController> self(this);
    co_await awaitNonZeroSubRev();
    if (!self || self->subscriptionUrl() != url)
        co_return;
    co_await self->refreshSubscriptionOnce(url);
}

QCoro::Task<> AppController::awaitNonZeroSubRev()
{
    const std::function issued = [this] { return heartbeat_->subRev.value_or(0) != 0; };
    if (issued())
        co_return;
    QPointer<AppController> self(this);
    log(QStringLiteral("subscription: subRev=0 — подписка ещё не выпущена панелью, жду номер"));
    heartbeat_->startKeyPoll(QStringLiteral("subrev0"));
    const Millis startedAt = ports_.monotonicNowPort();
    while (!issued()) {
        const Millis left = kSubRevWait - (ports_.monotonicNowPort() - startedAt);
        if (left <= Millis(0)) {
            log(QStringLiteral("subscription: номер не дождались за 10000 мс — пробую как есть"));
            co_return;
        }
        co_await waitAtMost(subscriptionTopic_->subRevWaiter(), left, ports_.timerFactoryPort);
        if (!self)
            co_return;
    }
}

QCoro::Task<FetchResult> AppController::subscriptionFetcher(QUrl url)
{
    QPointer<AppController> self(this);
    const std::optional<QString> hwid = co_await ensureDeviceId();
    if (!self)
        throw SubscriptionSuperseded();
    const HttpHeaders headers = RequestHeaders::subscriptionFetch(
        ports_.deviceHeaders(), appTag(), hwid.value_or(QString()), requestedLocation().value_or(QString()));
    co_return co_await services_.fetchSubscription(std::move(url), headers, logSink());
}

QCoro::Task<> AppController::refreshSubscriptionOnce(QString url)
{
    QPointer<AppController> self(this);
    SubscriptionResult result;
    try {
        result = co_await subscription_->refresh(QUrl(url));
    } catch (const SubscriptionSuperseded&) {
        co_return;
    } catch (const SubscriptionBlocked& blocked) {
        if (self)
            self->subscriptionTopic_->onSubscriptionBlocked(blocked);
        throw;
    } catch (const SubscriptionUnsupported& unsupported) {
        if (self)
            self->subscriptionTopic_->onSubscriptionUnsupported(unsupported);
        throw;
    } catch (const SubscriptionActivating& activating) {
        if (self)
            self->subscriptionTopic_->onSubscriptionFailed(activating.message(), activating);
        throw;
    } catch (const SubscriptionException& failure) {
        if (self)
            self->subscriptionTopic_->onSubscriptionFailed(failure.message(), std::nullopt);
        throw;
    }
    if (!self)
        co_return;

    SubscriptionTopic& s = *subscriptionTopic_;
    s.clearOutcome();
    s.noteActivationOutcome(false, std::nullopt, !result.links.isEmpty());
    s.forgetStubs();
    s.forgetFailureReports();
    log(QStringLiteral("subscription refreshed: ") + QString::number(result.links.size()) +
        QStringLiteral(" profile(s)"));
    s.noteStaleness(result);
    if (!result.links.isEmpty()) {
        noteKeySeen(url);
        startDetachedTask(subscriptionCache().save(result.body, nowUtc()), QStringLiteral("subscription cache save"));
    }
    if (result.stale)
        reportStaleSubscription(result);
    noteServedLocation(result.servedLocation);
    const auto interval = std::chrono::duration_cast<std::chrono::seconds>(result.updateInterval);
    if (interval.count() > 0 && s.setRefreshInterval(interval)) {
        log(QStringLiteral("subscription refresh interval: ") + QString::number(interval.count() / 3600) +
            QStringLiteral("h"));
        startRefreshTimer();
    }
    if (result.changed) {
        co_await applyLinks(false, !locationsTopic_->switchRunning(), result.previous);
        if (!self)
            co_return;
    }
    if (!locationsTopic_->switchRunning())
        startDetachedTask(recheckNodeAddresses(QStringLiteral("refresh")), QStringLiteral("node address recheck"));
    notifyListeners();
}

void AppController::noteKeySeen(const std::optional<QString>& url)
{
    subscriptionTopic_->noteKeySeen(url);
}

void AppController::reportStaleSubscription(const SubscriptionResult& result)
{
    subscriptionTopic_->reportStale(result);
}

QCoro::Task<> AppController::applyLinks(bool byHand, bool planned, QList<VlessLink> previous)
{
    const VpnConnectionState state = connectionState();
    const bool live = state == VpnConnectionState::connected || state == VpnConnectionState::connecting;
    std::optional<VlessLink> inUse;
    if (planned && live) {
        const QList<VlessLink> before = SingboxConfigGenerator::selectSupported(previous).supported();
        if (!before.isEmpty())
            inUse = before.at(subscriptionTopic_->activeIndexIn(before.size()));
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
    subscriptionTopic_->setActiveProfileIndex(gone ? 0 : index);

    std::optional<QString> summary;
    if (planned && !previous.isEmpty())
        summary = LinkListDiff::of(previous, allProfiles()).summary();

    const bool switching = locationsTopic_->switchRunning();
    if (switching && state == VpnConnectionState::connecting) {
        session_->tunnelWatch().restartAfterConnect(locationsTopic_->switchByHand());
        log(QStringLiteral("profiles changed while connecting — restart after connect"));
    }
    if (state == VpnConnectionState::connected && gone) {
        if (planned)
            log(QStringLiteral("profiles updated — active node gone — restarting core") +
                (summary ? QStringLiteral(" (") + *summary + QLatin1Char(')') : QString()));
        else
            log(QStringLiteral("profiles changed — restarting core"));
        const bool restartByHand = byHand || (switching && locationsTopic_->switchByHand());
        QPointer<AppController> self(this);
        co_await session_->plannedCoreRestart(QStringLiteral("profiles changed"), restartByHand);
        if (!self)
            co_return;
    } else if (state == VpnConnectionState::connected) {
        log(QStringLiteral("profiles updated — active node kept, no restart (") + summary.value_or(QString()) +
            QLatin1Char(')'));
    } else if (summary) {
        log(QStringLiteral("profiles updated") + (gone ? QString() : QStringLiteral(" — active node kept")) +
            QStringLiteral(" (") + *summary + QLatin1Char(')'));
    }
    notifyListeners();
}

void AppController::startRefreshTimer()
{
    SubscriptionTopic& s = *subscriptionTopic_;
    s.armTick(SubscriptionTick::refresh, std::chrono::duration_cast<Millis>(s.refreshInterval()),
              [this] { plannedSubscriptionRefresh(); });
    s.armTick(SubscriptionTick::account, kAccountTickEvery, [this] { accountTick(); });
    s.armTick(SubscriptionTick::quest, kQuestRefreshEvery, [this] {
        startDetachedTask(refreshQuest(QStringLiteral("timer")), QStringLiteral("quest refresh"));
    });
    s.armTick(SubscriptionTick::endpoint, kEndpointTickEvery,
              [this] { startDetachedTask(endpointTick(), QStringLiteral("endpoint tick")); });
}

void AppController::plannedSubscriptionRefresh()
{
    const SubscriptionStubBackoff& backoff = subscriptionTopic_->stubBackoff();
    if (backoff.plannedFetchDue(nowUtc())) {
        startDetachedTask(refreshSubscriptionQuietly(), QStringLiteral("subscription refresh"));
        return;
    }
    log(QStringLiteral("subscription: сервер уже ответил заглушкой (") +
        (backoff.streakKind() ? blockKindName(*backoff.streakKind()) : QStringLiteral("?")) +
        QStringLiteral("), плановый поход пропущен — следующий не раньше ") + isoText(backoff.plannedFetchAt()));
}

QCoro::Task<> AppController::seedSubscriptionFromCache()
{
    if (!subscriptionUrl() || !profiles().isEmpty())
        co_return;
    QPointer<AppController> self(this);
    std::optional<CachedSubscription> cached;
    try {
        cached = co_await subscriptionCache().load();
    } catch (...) {
        if (self)
            self->log(QStringLiteral("subscription cache: посев не удался: ") + errorText(std::current_exception()));
        co_return;
    }
    if (!self || !cached)
        co_return;
    subscription_->restoreFromCache(cached->links);
    subscriptionTopic_->forgetDroppedReport();
    log(QStringLiteral("subscription: ") + QString::number(profiles().size()) +
        QStringLiteral(" profile(s) restored from cache (snapshot ") + isoText(cached->fetchedAt) +
        QStringLiteral(", age_s=") + QString::number(cached->fetchedAt.secsTo(nowUtc())) +
        QStringLiteral(") — живого ответа ещё нет"));
    reportDroppedProfiles();
    notifyListeners();
}

void AppController::reportDroppedProfiles()
{
    const SupportedLinkSet& set = supportedSet();
    if (!set.anyDropped())
        return;
    if (!subscriptionTopic_->droppedReportDue())
        return;
    const QString labels = set.droppedSummary();
    log(QStringLiteral("config: пропущены ссылки с транспортом, который эта сборка не поднимет (") + labels +
        QLatin1Char(')'));
    Json data = Json::object();
    data["transports"] = labels.toStdString();
    event(TelemetryEventType::unsupportedTransport,
          {.data = data, .level = TelemetryLevel::warning, .message = QStringLiteral("config: ") + labels});
    if (set.supported().isEmpty()) {
        subscriptionTopic_->markNoSupportedLinks(
            SubscriptionUnsupported({}, set.dropped(), QStringLiteral("no supported transports: ") + labels));
        notifyListeners();
    }
}

void AppController::onSubRevChanged(const HeartbeatSubRevChange& change)
{
    subscriptionTopic_->wakeSubRevWaiter();
    wakeSubscriptionActivation();
    if (!change.oldRev) {
        log(QStringLiteral("subscription: ") + change.toString() +
            QStringLiteral(" — первый номер за запуск, /me не трогаю"));
        return;
    }
    log(QStringLiteral("subscription: ") + change.toString() + QStringLiteral(" — перечитываю /me и ссылки"));
    subscriptionTopic_->forgetStubs();
    startDetachedTask(
        [](QPointer<AppController> self) -> QCoro::Task<> {
            const int epoch = self->sessionEpoch();
            co_await self->refreshAccount();
            if (self && self->sessionEpoch() == epoch && self->subscriptionUrl())
                co_await self->refreshSubscriptionQuietly();
        }(QPointer<AppController>(this)),
        QStringLiteral("subscription revision"));
}

// ---- notice texts -------------------------------------------------------------------

std::optional<QString> AppController::subscriptionNotice() const
{
    const Strings texts = strings();
    if (transportUnsupported())
        return texts.get(QStringLiteral("sub_unsupported_transport"));
    if (const auto& block = subscriptionTopic_->block()) {
        if (block->announce() && !block->announce()->isEmpty())
            return *block->announce();
        return texts.get(blockNoticeKey(block->kind()));
    }
    if (subscriptionRefreshFailed())
        return texts.get(QStringLiteral("sub_refresh_failed"));
    return std::nullopt;
}

bool AppController::subscriptionRefreshFailed() const
{
    return !transportUnsupported() && !subscriptionTopic_->block() && subscriptionTopic_->error().has_value() &&
           profiles().isEmpty() && !subscriptionActivating();
}

QString AppController::blockNoticeKey(SubscriptionBlockKind kind)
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

std::optional<bool> AppController::serverHealsBlock(std::optional<SubscriptionBlockKind> kind)
{
    return SubscriptionTopic::serverHealsBlock(kind);
}

// ---- activation window, access check and blocks -------------------------------------

void AppController::openSubscriptionActivation(const QString& reason)
{
    subscriptionTopic_->openActivation(reason);
}

QCoro::Task<> AppController::ensureSubscriptionActivation()
{
    const auto [run, fresh] = subscriptionTopic_->joinActivationRun(sessionEpoch());
    QPointer<AppController> self(this);
    // The run starts right here, before the first wait.
    QCoro::Task<> joined = run->run([this] { return runSubscriptionActivation(); });
    if (fresh)
        notifyListeners();
    co_await std::move(joined);
    if (self && self->subscriptionTopic_->endActivationRun(run))
        self->notifyListeners();
}

QCoro::Task<> AppController::runSubscriptionActivation()
{
    QPointer<AppController> self(this);
    const int epoch = sessionEpoch();
    int attempts = 0;
    const std::function goOn = [this, epoch] {
        return sessionEpoch() == epoch && subscriptionUrl() && profiles().isEmpty() &&
               subscriptionTopic_->activationWindow().openedAt();
    };
    while (self && goOn()) {
        SubscriptionTopic& s = *subscriptionTopic_;
        const QString failureCode = subscriptionFailureCode(s.error().value_or(QString()));
        if (!s.activationAwaited()) {
            const QString what = s.block() ? QStringLiteral("stub_") + blockKindName(s.block()->kind()) : failureCode;
            log(QStringLiteral("subscription_activation stop attempts=") + QString::number(attempts) +
                QStringLiteral(" — ответ по существу: ") + what);
            co_return;
        }
        const Millis left = std::max(Millis(0), s.activationWindow().left(nowUtc()));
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
        if (!self || self->sessionEpoch() != epoch)
            co_return;
        self->subscriptionTopic_->forgetStubs();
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

QCoro::Task<> AppController::sleepActivation(Millis duration)
{
    co_await waitAtMost(subscriptionTopic_->newActivationSleep(), duration, ports_.timerFactoryPort);
}

void AppController::closeSubscriptionActivation()
{
    subscriptionTopic_->closeActivation();
}

void AppController::endActivationSession()
{
    session_->endActivationSessionWait();
}

void AppController::wakeSubscriptionActivation()
{
    subscriptionTopic_->wakeActivation();
}

bool AppController::subscriptionActivating() const
{
    return subscriptionTopic_->activating();
}

QCoro::Task<> AppController::refreshSubscriptionAfterPayment()
{
    QPointer<AppController> self(this);
    openSubscriptionActivation(QStringLiteral("payment"));
    heartbeat_->startKeyPoll(QStringLiteral("payment"));
    for (int pass = 0; pass < kPaymentPasses; ++pass) {
        if (pass > 0) {
            co_await waitAtMost(std::make_shared<OneShotSignal>(), kPaymentPassPause, ports_.timerFactoryPort);
            if (!self)
                co_return;
        }
        subscriptionTopic_->forgetStubs();
        co_await refreshSubscriptionQuietly();
        if (!self)
            co_return;
        const SubscriptionTopic& s = *subscriptionTopic_;
        if (s.activationRunsFor(sessionEpoch()))
            co_return;
        if (s.stale() && s.staleAgeS() && *s.staleAgeS() > kPaymentStaleCeilingS) {
            log(QStringLiteral("subscription: после оплаты тело из копии возрастом ") +
                QString::number(*s.staleAgeS()) + QStringLiteral(" с (потолок 3600 с) — перечитываю"));
            continue;
        }
        if (!blockHealedByServer())
            co_return;
    }
}

QCoro::Task<AccessCheckResult> AppController::checkSubscriptionAccess(AccessStage stage)
{
    if (!clientToken() || !subscriptionServerOwned())
        co_return AccessCheckResult{std::nullopt, QStringLiteral("none")};
    QPointer<AppController> self(this);
    const int epoch = sessionEpoch();
    const QString token = *clientToken();
    const QString prefix = stage == AccessStage::preconnect ? QStringLiteral("stage=preconnect ") : QString();
    const std::optional<QString> hwid = accountTopic_->deviceId();
    std::optional<SubscriptionAccess> access;
    std::exception_ptr failure;
    try {
        access = co_await accessApi_->check(token, hwid,
                                            stage == AccessStage::preconnect
                                                ? std::optional<Millis>(kPreconnectAccessTimeout)
                                                : std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->sessionEpoch() != epoch || self->clientToken() != token)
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
        {.wire = QStringLiteral("sub_access_fail ") + prefix + word});
    if (stage == AccessStage::afterNodes)
        event(TelemetryEventType::subFetchFail,
              {.level = TelemetryLevel::warning, .message = QStringLiteral("access_fail: ") + word});
    co_return AccessCheckResult{std::nullopt, word};
}

void AppController::trackSubAccessDeniedOnce(const SubscriptionAccess& access, AccessStage stage)
{
    subscriptionTopic_->trackAccessDeniedOnce(access, stage);
}

void AppController::applyAccessDenied(const SubscriptionAccess& access)
{
    const SubscriptionBlockKind kind = access.blockKind().value_or(SubscriptionBlockKind::denied);
    const QString kindName = blockKindName(kind);
    subscriptionTopic_->noteBlock(SubscriptionBlocked(
        kind, QStringLiteral("access denied: ") + access.reason.value_or(QStringLiteral("unknown")), std::nullopt));
    session_->setErrorKey(accessDeniedErrorKey(kind));
    dropProfileCache();
    startDetachedTask(subscriptionCache().lock(QStringLiteral("access:") + kindName),
                      QStringLiteral("subscription cache lock"));
    log(QStringLiteral("sub_access denied → ") + kindName + QStringLiteral(": экран ") +
        session_->attempt().errorKey.value_or(QString()) +
        QStringLiteral(", ядро не поднимаем, кэш ссылок сброшен (и снимок на диске заперт)"));
    tickTrialNotices();
}

void AppController::dropProfileCache()
{
    subscription_->setManual();
    subscriptionTopic_->forgetLinks();
}

std::optional<QString> AppController::accessDeniedErrorKey(SubscriptionBlockKind kind)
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

bool AppController::connectNeedsRenewal() const
{
    const auto& block = subscriptionTopic_->block();
    if (!subscriptionServerOwned() || (block && block->kind() == SubscriptionBlockKind::trialDisabled))
        return false;
    const std::optional<AccountInfo>& account = this->account();
    const bool accountLapsed =
        account && (account->status == AccountStatus::expired || account->status == AccountStatus::disabled);
    const bool blockLapsed =
        block && (block->kind() == SubscriptionBlockKind::expired || block->kind() == SubscriptionBlockKind::denied);
    return accountLapsed || blockLapsed;
}

bool AppController::connectAccessDenied() const
{
    return subscriptionServerOwned() && subscriptionTopic_->block().has_value() && !connectNeedsRenewal();
}

void AppController::refreshBlockedSubscriptionOnFocus()
{
    const auto& block = subscriptionTopic_->block();
    if (!clientToken() || !block)
        return;
    const bool healed = isHealedKind(block->kind());
    const QDateTime at = nowUtc();
    if (const auto& last = subscriptionTopic_->blockedFocusRefreshAt()) {
        const qint64 since = last->secsTo(at);
        // A last time in the future (the clock went back) does not hold the re-check back.
        if (since >= 0 && since < (healed ? kHealedFocusEveryS : kOtherFocusEveryS))
            return;
    }
    subscriptionTopic_->noteBlockedFocusRefresh(at);
    const QString kind = blockKindName(block->kind());
    if (healed) {
        log(QStringLiteral("окно в фокусе, на руках заглушка (") + kind + QStringLiteral(") — перечитываю /me"));
        startDetachedTask(refreshAccount(), QStringLiteral("account refresh"));
    } else {
        log(QStringLiteral("окно в фокусе, на руках заглушка (") + kind +
            QStringLiteral(") — её /me не гасит, перечитываю ссылки"));
        startDetachedTask(refreshSubscriptionQuietly(), QStringLiteral("subscription refresh"));
    }
}

void AppController::onPushAccess(const PushAccessFrame& frame)
{
    const PushAccessMemory memory{sessionEpoch(), frame.state, frame.expireAt, frame.revokedAt};
    if (!subscriptionTopic_->notePushAccess(memory)) {
        logRepeat(RepeatLogLine::pushAccessRepeat,
                  QStringLiteral("access (сокет): повтор кадра state=") + frame.state +
                      QStringLiteral(" — /me не трогаю"));
        return;
    }
    log(QStringLiteral("access (сокет): state=") + frame.state +
        (frame.revokedAt ? QStringLiteral(" revokedAt=") + *frame.revokedAt : QString()) +
        QStringLiteral(" — перечитываю /me"));
    startDetachedTask(
        [](QPointer<AppController> self) -> QCoro::Task<> {
            const int epoch = self->sessionEpoch();
            co_await self->refreshAccount();
            if (!self || self->sessionEpoch() != epoch)
                co_return;
            if (self->blockHealedByServer() && (self->connectNeedsRenewal() || self->connectAccessDenied())) {
                self->log(QStringLiteral("access (сокет): доступ закрыт (") +
                          blockKindName(self->subscriptionTopic_->block()->kind()) +
                          QStringLiteral(") и блок уже на руках — ссылки не перечитываю"));
                co_return;
            }
            if (self->subscriptionUrl())
                co_await self->refreshSubscriptionQuietly();
        }(QPointer<AppController>(this)),
        QStringLiteral("push access"));
}

void AppController::dropStaleExpiredBlock()
{
    const std::optional<AccountInfo>& account = this->account();
    if (!account || (account->status != AccountStatus::active && account->status != AccountStatus::trial) ||
        !blockHealedByServer())
        return;
    const SubscriptionBlockKind kind = subscriptionTopic_->block()->kind();
    subscriptionTopic_->clearBlock();
    if (session_->attempt().errorKey && session_->attempt().errorKey == accessDeniedErrorKey(kind)) {
        session_->setErrorKey(std::nullopt);
        session_->forgetAccessCheck();
    }
    subscriptionTopic_->forgetStubs();
    log(QStringLiteral("stale ") + blockKindName(kind) + QStringLiteral(" block dropped — account is ") +
        (account->status == AccountStatus::active ? QStringLiteral("active") : QStringLiteral("trial")));
    if (!accountTopic_->afterPaymentRefreshRunning())
        startDetachedTask(refreshSubscriptionQuietly(), QStringLiteral("subscription refresh"));
    notifyListeners();
}
