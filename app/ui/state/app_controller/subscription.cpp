// The subscription: refreshing and applying the links, the activation window
// after a payment or trial, the access check and the blocks it leaves.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/locations_topic.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/account_topic.h"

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
constexpr qint64 kStaleReportEveryS = 1'800;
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
    return AppController::serverHealsBlock(kind).value_or(false);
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
    return subscription_->links();
}

const SupportedLinkSet& AppController::supportedSet() const
{
    // Recomputed only for another list object: the getters run on every rebuild.
    const QList<VlessLink>& links = allProfiles();
    const SubscriptionState& s = subscriptionState_;
    if (!s.supportedSetMemo || s.supportedSetSource.constData() != links.constData() ||
        s.supportedSetSource.size() != links.size()) {
        s.supportedSetSource = links;
        s.supportedSetMemo = SingboxConfigGenerator::selectSupported(links);
    }
    return *s.supportedSetMemo;
}

QList<VlessLink> AppController::profiles() const
{
    return supportedSet().supported();
}

std::optional<VlessLink> AppController::activeProfile() const
{
    const QList<VlessLink> supported = profiles();
    if (supported.isEmpty())
        return std::nullopt;
    const int index = std::clamp(subscriptionState_.activeProfileIndex, 0, static_cast<int>(supported.size()) - 1);
    return supported.at(index);
}

bool AppController::transportUnsupported() const
{
    return profiles().isEmpty() && (!allProfiles().isEmpty() || subscriptionState_.subscriptionUnsupported);
}

bool AppController::subscriptionServerOwned() const
{
    const std::optional<QString>& url = subscriptionUrl();
    return (url && !url->isEmpty()) || profiles().isEmpty();
}

bool AppController::blockHealedByServer() const
{
    const auto& block = subscriptionState_.subscriptionBlock;
    return block && isHealedKind(block->kind());
}

// ---- refresh and links -------------------------------------------------------------

QCoro::Task<> AppController::refreshSubscription()
{
    const std::optional<QString> url = subscriptionUrl();
    if (!url)
        co_return;
    const std::optional<QString> location = requestedLocation();
    SubscriptionState& s = subscriptionState_;
    std::shared_ptr<SharedTask<void>> flight = s.refreshFlight;
    if (!(flight && flight->isRunning() && s.refreshUrl == url && s.refreshLocation == location)) {
        startDetachedTask(refreshLocations(QStringLiteral("подписка")), QStringLiteral("locations refresh"));
        flight = std::make_shared<SharedTask<void>>();
        s.refreshFlight = flight;
        s.refreshUrl = url;
        s.refreshLocation = location;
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
    if (self && self->subscriptionState_.refreshFlight == flight) {
        self->subscriptionState_.refreshFlight.reset();
        self->subscriptionState_.refreshUrl.reset();
        self->subscriptionState_.refreshLocation.reset();
    }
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
        if (!subscriptionState_.subRevWaiter || subscriptionState_.subRevWaiter->isDone())
            subscriptionState_.subRevWaiter = std::make_shared<OneShotSignal>();
        co_await waitAtMost(subscriptionState_.subRevWaiter, left, ports_.timerFactoryPort);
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

    SubscriptionState& s = subscriptionState_;
    s.subscriptionError.reset();
    s.subscriptionBlock.reset();
    s.subscriptionUnsupported.reset();
    noteActivationOutcome(false, std::nullopt, !result.links.isEmpty());
    s.stubBackoff.reset();
    s.failureReportGate.reset();
    log(QStringLiteral("subscription refreshed: ") + QString::number(result.links.size()) +
        QStringLiteral(" profile(s)"));
    s.subscriptionStale = result.stale;
    s.subscriptionStaleReason = result.stale ? result.staleReason : StaleReason::unknown;
    s.subscriptionStaleAgeS = result.stale ? result.staleAgeS : std::nullopt;
    if (!result.links.isEmpty()) {
        noteKeySeen(url);
        startDetachedTask(subscriptionCache().save(result.body, nowUtc()), QStringLiteral("subscription cache save"));
    }
    if (result.stale)
        reportStaleSubscription(result);
    noteServedLocation(result.servedLocation);
    const auto interval = std::chrono::duration_cast<std::chrono::seconds>(result.updateInterval);
    if (interval.count() > 0 && interval != s.refreshInterval) {
        s.refreshInterval = interval;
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

void AppController::onSubscriptionBlocked(const SubscriptionBlocked& blocked)
{
    SubscriptionState& s = subscriptionState_;
    s.subscriptionBlock = blocked;
    s.subscriptionError.reset();
    noteActivationOutcome(false);
    const QString kind = blockKindName(blocked.kind());
    startDetachedTask(subscriptionCache().lock(QStringLiteral("stub:") + kind), QStringLiteral("subscription cache lock"));
    const QDateTime at = nowUtc();
    s.stubBackoff.noteStub(std::chrono::duration_cast<Millis>(s.refreshInterval), isHealedKind(blocked.kind()),
                           blocked.kind(), at);
    log(QStringLiteral("subscription blocked (") + kind + QStringLiteral("): ") + blocked.message() +
            QStringLiteral(" — подряд ") + QString::number(s.stubBackoff.streak()) +
            QStringLiteral(", следующий плановый поход не раньше ") + isoText(s.stubBackoff.plannedFetchAt()),
        {.wire = QStringLiteral("subscription blocked: ") + kind});
    if (s.stubBackoff.shouldReportStub(blocked.kind(), at))
        event(TelemetryEventType::subFetchFail,
              {.level = TelemetryLevel::warning, .message = QStringLiteral("stub: ") + kind});
    notifyListeners();
    tickTrialNotices();
}

void AppController::onSubscriptionUnsupported(const SubscriptionUnsupported& unsupported)
{
    SubscriptionState& s = subscriptionState_;
    s.subscriptionUnsupported = unsupported;
    s.subscriptionBlock.reset();
    s.subscriptionError.reset();
    noteActivationOutcome(false);
    log(QStringLiteral("subscription: транспорт не поддерживается (") + unsupported.summary() + QLatin1Char(')'));
    Json data = Json::object();
    data["schemes"] = unsupported.schemes().join(QLatin1Char(',')).toStdString();
    data["transports"] = unsupported.transports().join(QLatin1Char(',')).toStdString();
    event(TelemetryEventType::unsupportedTransport,
          {.data = data, .level = TelemetryLevel::warning, .message = unsupported.summary()});
    notifyListeners();
}

void AppController::onSubscriptionFailed(const QString& message, const std::optional<SubscriptionActivating>& activating)
{
    SubscriptionState& s = subscriptionState_;
    s.subscriptionError = message;
    const QString code = subscriptionFailureCode(message);
    log(QStringLiteral("subscription refresh failed: ") + message,
        {.wire = QStringLiteral("subscription refresh failed: ") + code});
    noteActivationOutcome(subscriptionFailureWaitsActivation(code, message), activating);
    if (s.failureReportGate.shouldReport(code, nowUtc()))
        event(TelemetryEventType::subFetchFail, {.level = TelemetryLevel::warning, .message = code});
    notifyListeners();
}

void AppController::noteKeySeen(const std::optional<QString>& url)
{
    SubscriptionState& s = subscriptionState_;
    if (s.keySeenAt && s.keySeenSub == url)
        return;
    s.keySeenAt = nowUtc();
    s.keySeenSub = url;
    persistSettings();
}

void AppController::reportStaleSubscription(const SubscriptionResult& result)
{
    if (result.staleReason != StaleReason::upstream)
        return;
    SubscriptionState& s = subscriptionState_;
    const QDateTime at = nowUtc();
    if (s.staleReportedAt && s.staleReportedAt->secsTo(at) < kStaleReportEveryS)
        return;
    s.staleReportedAt = at;
    QString line = QStringLiteral("subscription: панельный путь не сработал, тело из копии (x-tw-stale-reason=upstream");
    if (result.staleAgeS)
        line += QStringLiteral(", возраст ") + QString::number(*result.staleAgeS) + QStringLiteral(" с");
    log(line + QLatin1Char(')'));
    Json data = Json::object();
    data["kind"] = "stale_body";
    data["stale"] = "1";
    data["stale_reason"] = "upstream";
    if (result.staleAgeS)
        data["stale_age"] = QString::number(*result.staleAgeS).toStdString();
    event(TelemetryEventType::subStateMismatch,
          {.data = data, .level = TelemetryLevel::warning, .message = QStringLiteral("stale_body")});
}

QCoro::Task<> AppController::applyLinks(bool byHand, bool planned, QList<VlessLink> previous)
{
    const VpnConnectionState state = connectionState();
    const bool live = state == VpnConnectionState::connected || state == VpnConnectionState::connecting;
    std::optional<VlessLink> inUse;
    if (planned && live) {
        const QList<VlessLink> before = SingboxConfigGenerator::selectSupported(previous).supported();
        if (!before.isEmpty())
            inUse = before.at(std::clamp(subscriptionState_.activeProfileIndex, 0, static_cast<int>(before.size()) - 1));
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
    subscriptionState_.activeProfileIndex = gone ? 0 : index;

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
        co_await plannedCoreRestart(QStringLiteral("profiles changed"), restartByHand);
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
    armPeriodicTick(&SubscriptionState::refreshTimer,
                    std::chrono::duration_cast<Millis>(subscriptionState_.refreshInterval),
                    [this] { plannedSubscriptionRefresh(); });
    armPeriodicTick(&SubscriptionState::accountTimer, kAccountTickEvery, [this] { accountTick(); });
    armPeriodicTick(&SubscriptionState::questTimer, kQuestRefreshEvery, [this] {
        startDetachedTask(refreshQuest(QStringLiteral("timer")), QStringLiteral("quest refresh"));
    });
    armPeriodicTick(&SubscriptionState::endpointTimer, kEndpointTickEvery,
                    [this] { startDetachedTask(endpointTick(), QStringLiteral("endpoint tick")); });
}

void AppController::armPeriodicTick(std::unique_ptr<OneShotTimer> SubscriptionState::*slot, Millis period,
                                    std::function<void()> tick)
{
    if (subscriptionState_.*slot)
        (subscriptionState_.*slot)->cancel();
    QPointer<AppController> self(this);
    subscriptionState_.*slot = ports_.timerFactoryPort(period, [self, slot, period, tick] {
        if (!self)
            return;
        // Re-arming replaces the timer that is firing: work from copies.
        const std::function<void()> run = tick;
        self->armPeriodicTick(slot, period, run);
        run();
    });
}

void AppController::plannedSubscriptionRefresh()
{
    const SubscriptionStubBackoff& backoff = subscriptionState_.stubBackoff;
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
    subscriptionState_.droppedReportedFor.reset();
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
    SubscriptionState& s = subscriptionState_;
    const QList<VlessLink>& current = allProfiles();
    if (s.droppedReportedFor && s.droppedReportedFor->constData() == current.constData() &&
        s.droppedReportedFor->size() == current.size())
        return;
    s.droppedReportedFor = current;
    const QString labels = set.droppedSummary();
    log(QStringLiteral("config: пропущены ссылки с транспортом, который эта сборка не поднимет (") + labels +
        QLatin1Char(')'));
    Json data = Json::object();
    data["transports"] = labels.toStdString();
    event(TelemetryEventType::unsupportedTransport,
          {.data = data, .level = TelemetryLevel::warning, .message = QStringLiteral("config: ") + labels});
    if (set.supported().isEmpty()) {
        s.subscriptionUnsupported =
            SubscriptionUnsupported({}, set.dropped(), QStringLiteral("no supported transports: ") + labels);
        notifyListeners();
    }
}

void AppController::onSubRevChanged(const HeartbeatSubRevChange& change)
{
    // Taken out before firing: the woken wait may make a new waiter at once.
    if (std::shared_ptr<OneShotSignal> waiter = std::move(subscriptionState_.subRevWaiter))
        waiter->fire();
    wakeSubscriptionActivation();
    if (!change.oldRev) {
        log(QStringLiteral("subscription: ") + change.toString() +
            QStringLiteral(" — первый номер за запуск, /me не трогаю"));
        return;
    }
    log(QStringLiteral("subscription: ") + change.toString() + QStringLiteral(" — перечитываю /me и ссылки"));
    subscriptionState_.stubBackoff.reset();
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
    if (const auto& block = subscriptionState_.subscriptionBlock) {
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
    return !transportUnsupported() && !subscriptionState_.subscriptionBlock &&
           subscriptionState_.subscriptionError.has_value() && profiles().isEmpty() && !subscriptionActivating();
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
    if (!kind)
        return std::nullopt;
    switch (*kind) {
    case SubscriptionBlockKind::expired:
    case SubscriptionBlockKind::trialEnded:
    case SubscriptionBlockKind::trialDisabled:
    case SubscriptionBlockKind::denied:
    case SubscriptionBlockKind::suspended: return true;
    case SubscriptionBlockKind::deviceLimit:
    case SubscriptionBlockKind::unsupportedClient:
    case SubscriptionBlockKind::unknown: break;
    }
    return false;
}

// ---- activation window, access check and blocks -------------------------------------

void AppController::openSubscriptionActivation(const QString& reason)
{
    subscriptionState_.activationWindow.open(nowUtc(), reason);
    log(QStringLiteral("subscription_activation open reason=") + reason + QStringLiteral(" window_s=360"));
}

void AppController::noteActivationOutcome(bool waiting, const std::optional<SubscriptionActivating>& activating,
                                          bool ready)
{
    SubscriptionState& s = subscriptionState_;
    s.activationAwaited = waiting;
    s.lastActivating = activating;
    if (ready && s.activationWindow.openedAt()) {
        const qint64 waited = s.activationWindow.openedAt()->msecsTo(nowUtc());
        log(QStringLiteral("subscription_activation ready reason=") + s.activationWindow.reason() +
            QStringLiteral(" waited_ms=") + QString::number(waited));
        s.activationWindow.close();
        wakeSubscriptionActivation();
        return;
    }
    if (waiting && s.activationWindow.isOpen(nowUtc()))
        startDetachedTask(ensureSubscriptionActivation(), QStringLiteral("subscription activation"));
}

QCoro::Task<> AppController::ensureSubscriptionActivation()
{
    SubscriptionState& s = subscriptionState_;
    std::shared_ptr<SharedTask<void>> run = s.activationRun;
    const bool fresh = !(run && run->isRunning() && s.activationRunEpoch == sessionEpoch());
    if (fresh) {
        run = std::make_shared<SharedTask<void>>();
        s.activationRun = run;
        s.activationRunEpoch = sessionEpoch();
    }
    QPointer<AppController> self(this);
    // The run starts right here, before the first wait.
    QCoro::Task<> joined = run->run([this] { return runSubscriptionActivation(); });
    if (fresh)
        notifyListeners();
    co_await std::move(joined);
    if (self && self->subscriptionState_.activationRun == run && !run->isRunning()) {
        self->subscriptionState_.activationRun.reset();
        self->notifyListeners();
    }
}

QCoro::Task<> AppController::runSubscriptionActivation()
{
    QPointer<AppController> self(this);
    const int epoch = sessionEpoch();
    int attempts = 0;
    const std::function goOn = [this, epoch] {
        return sessionEpoch() == epoch && subscriptionUrl() && profiles().isEmpty() &&
               subscriptionState_.activationWindow.openedAt();
    };
    while (self && goOn()) {
        SubscriptionState& s = subscriptionState_;
        const QString failureCode = subscriptionFailureCode(s.subscriptionError.value_or(QString()));
        if (!s.activationAwaited) {
            const QString what =
                s.subscriptionBlock ? QStringLiteral("stub_") + blockKindName(s.subscriptionBlock->kind()) : failureCode;
            log(QStringLiteral("subscription_activation stop attempts=") + QString::number(attempts) +
                QStringLiteral(" — ответ по существу: ") + what);
            co_return;
        }
        const Millis left = std::max(Millis(0), s.activationWindow.left(nowUtc()));
        if (left <= Millis(0)) {
            log(QStringLiteral("subscription_activation expired reason=") + s.activationWindow.reason() +
                QStringLiteral(" attempts=") + QString::number(attempts) +
                QStringLiteral(" — окно 360 с кончилось, подписки нет"));
            s.activationWindow.close();
            co_return;
        }
        const Millis pause = SubscriptionActivationSchedule::pauseFor(
            attempts, s.lastActivating ? s.lastActivating->retryAfter() : std::nullopt);
        ++attempts;
        const Millis sleep = std::min(left, pause);
        const QString after =
            s.lastActivating ? QStringLiteral("http_") + QString::number(s.lastActivating->statusCode()) : failureCode;
        log(QStringLiteral("subscription_activation retry=") + QString::number(attempts) + QStringLiteral(" in_ms=") +
            QString::number(sleep.count()) + QStringLiteral(" after=") + after + QStringLiteral(" left_s=") +
            QString::number(std::chrono::duration_cast<std::chrono::seconds>(left).count()));
        co_await sleepActivation(sleep);
        if (!self || self->sessionEpoch() != epoch)
            co_return;
        self->subscriptionState_.stubBackoff.reset();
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
    auto wake = std::make_shared<OneShotSignal>();
    subscriptionState_.activationSleep = wake;
    co_await waitAtMost(wake, duration, ports_.timerFactoryPort);
}

void AppController::closeSubscriptionActivation()
{
    SubscriptionState& s = subscriptionState_;
    if (!s.activationWindow.openedAt())
        return;
    s.activationWindow.close();
    s.activationAwaited = false;
    s.lastActivating.reset();
    log(QStringLiteral("subscription_activation close reason=credential"));
    wakeSubscriptionActivation();
}

void AppController::endActivationSession()
{
    if (std::shared_ptr<OneShotSignal> waiter = std::move(subscriptionState_.activationSessionWaiter))
        waiter->fire();
}

void AppController::wakeSubscriptionActivation()
{
    if (std::shared_ptr<OneShotSignal> sleep = std::move(subscriptionState_.activationSleep))
        sleep->fire();
}

bool AppController::subscriptionActivating() const
{
    return profiles().isEmpty() && subscriptionState_.activationAwaited &&
           subscriptionState_.activationWindow.isOpen(nowUtc());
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
        subscriptionState_.stubBackoff.reset();
        co_await refreshSubscriptionQuietly();
        if (!self)
            co_return;
        const SubscriptionState& s = subscriptionState_;
        if (s.activationRun && s.activationRun->isRunning() && s.activationRunEpoch == sessionEpoch())
            co_return;
        if (s.subscriptionStale && s.subscriptionStaleAgeS && *s.subscriptionStaleAgeS > kPaymentStaleCeilingS) {
            log(QStringLiteral("subscription: после оплаты тело из копии возрастом ") +
                QString::number(*s.subscriptionStaleAgeS) + QStringLiteral(" с (потолок 3600 с) — перечитываю"));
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
    if (subscriptionState_.subAccessDeniedTracked)
        return;
    subscriptionState_.subAccessDeniedTracked = true;
    // The panel path is part of the subscription credential: only its digest leaves.
    const QString panel = access.panelDigest().value_or(QStringLiteral("?"));
    event(TelemetryEventType::subEmpty,
          {.message = QStringLiteral("subscription access denied ") +
                      (stage == AccessStage::preconnect ? QStringLiteral("before connect")
                                                        : QStringLiteral("after all nodes failed")) +
                      QStringLiteral(": reason=") + access.reason.value_or(QStringLiteral("-")) +
                      QStringLiteral(" trial=") + (access.isTrial ? QStringLiteral("true") : QStringLiteral("false")) +
                      QStringLiteral(" panel=") + panel});
}

void AppController::applyAccessDenied(const SubscriptionAccess& access)
{
    const SubscriptionBlockKind kind = access.blockKind().value_or(SubscriptionBlockKind::denied);
    const QString kindName = blockKindName(kind);
    subscriptionState_.subscriptionBlock = SubscriptionBlocked(
        kind, QStringLiteral("access denied: ") + access.reason.value_or(QStringLiteral("unknown")), std::nullopt);
    subscriptionState_.subscriptionError.reset();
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
    subscriptionState_.supportedSetMemo.reset();
    subscriptionState_.supportedSetSource.clear();
    subscriptionState_.droppedReportedFor.reset();
    subscriptionState_.activeProfileIndex = 0;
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
    const auto& block = subscriptionState_.subscriptionBlock;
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
    return subscriptionServerOwned() && subscriptionState_.subscriptionBlock.has_value() && !connectNeedsRenewal();
}

void AppController::refreshBlockedSubscriptionOnFocus()
{
    const auto& block = subscriptionState_.subscriptionBlock;
    if (!clientToken() || !block)
        return;
    const bool healed = isHealedKind(block->kind());
    const QDateTime at = nowUtc();
    if (const auto& last = subscriptionState_.blockedFocusRefreshAt) {
        const qint64 since = last->secsTo(at);
        // A last time in the future (the clock went back) does not hold the re-check back.
        if (since >= 0 && since < (healed ? kHealedFocusEveryS : kOtherFocusEveryS))
            return;
    }
    subscriptionState_.blockedFocusRefreshAt = at;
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
    if (subscriptionState_.lastPushAccess == memory) {
        logRepeat(RepeatLogLine::pushAccessRepeat,
                  QStringLiteral("access (сокет): повтор кадра state=") + frame.state +
                      QStringLiteral(" — /me не трогаю"));
        return;
    }
    subscriptionState_.lastPushAccess = memory;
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
                          blockKindName(self->subscriptionState_.subscriptionBlock->kind()) +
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
    const SubscriptionBlockKind kind = subscriptionState_.subscriptionBlock->kind();
    subscriptionState_.subscriptionBlock.reset();
    if (session_->attempt().errorKey && session_->attempt().errorKey == accessDeniedErrorKey(kind)) {
        session_->setErrorKey(std::nullopt);
        subscriptionState_.lastAccessCheckAt.reset();
    }
    subscriptionState_.stubBackoff.reset();
    log(QStringLiteral("stale ") + blockKindName(kind) + QStringLiteral(" block dropped — account is ") +
        (account->status == AccountStatus::active ? QStringLiteral("active") : QStringLiteral("trial")));
    if (!accountTopic_->afterPaymentRefreshRunning())
        startDetachedTask(refreshSubscriptionQuietly(), QStringLiteral("subscription refresh"));
    notifyListeners();
}
