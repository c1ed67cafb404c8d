// Connect orchestration: the connect dial, the gated connect, disconnect and
// the planned restarts; and the waits before a connect (network readiness,
// the session restore, the profiles, the activation window and the access
// check).
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/updates_topic.h"
#include "ui/state/app_controller/subscription_topic.h"

#include "core/error_text.h"
#include "core/network_ready.h"
#include "core/network_transition.h"
#include "core/one_shot_signal.h"
#include "core/time_limit.h"
#include "core/host_resolve_io.h"

#include <algorithm>
#include <utility>

inline namespace app_controller_connect {

const QString kFirstConnectKey = QStringLiteral("firstConnectDone");
// The connect sources a person (or a start the person asked for) stands behind.
const QStringList kUserSources{QStringLiteral("manual"), QStringLiteral("autostart"), QStringLiteral("after_update"),
                               QStringLiteral("foreign_vpn_cleared")};

constexpr Millis kConnectTransition{45'000};
constexpr Millis kDisconnectTransition{15'000};
constexpr Millis kLocationSwitchLimit{20'000};
constexpr Millis kUplinkProbeLimit{3'000};
constexpr Millis kSessionRestoreWaitLimit{30'000};
constexpr qint64 kMaxHostProbeMs = 5'000;
constexpr qint64 kFirstNetworkPauseMs = 500;
constexpr qint64 kMaxNetworkPauseMs = 10'000;
constexpr qint64 kDnsBlameAfterMs = 20'000;
constexpr int kProfileRefetches = 3;
constexpr Millis kSecondRefetchPause{2'000};
constexpr Millis kThirdRefetchPause{4'000};

// "connected", as log lines name a state.
QString stateName(VpnConnectionState state)
{
    return toString(state).section(QLatin1Char('.'), -1);
}

bool machineBusy(VpnConnectionState state)
{
    return state == VpnConnectionState::connecting || state == VpnConnectionState::connected ||
           state == VpnConnectionState::disconnecting;
}

// Joins an activation that already runs; never starts one.
QCoro::Task<> nothingToStart()
{
    co_return;
}

QCoro::Task<> fireWhenDone(QCoro::Task<> task, std::shared_ptr<OneShotSignal> done)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // How the activation ended is its own business; the wait only ends.
    }
    done->fire();
}

}  // namespace app_controller_connect

// ---- the connect road ----------------------------------------------------------

QCoro::Task<> AppController::toggleConnection()
{
    const VpnConnectionState state = machine_->state();
    if (state == VpnConnectionState::disconnected && session_->connectPhase() != ConnectPhase::idle) {
        // A connect is still on its way to the machine: the dial calls it off.
        co_await disconnect();
        co_return;
    }
    switch (state) {
    case VpnConnectionState::connecting:
    case VpnConnectionState::connected:
        co_await disconnect();
        break;
    case VpnConnectionState::disconnecting:
        break;
    case VpnConnectionState::disconnected:
    case VpnConnectionState::error:
        co_await connect(QStringLiteral("manual"));
        break;
    }
}

QCoro::Task<> AppController::connect(QString source)
{
    session_->noteConnectSource(source);
    if (lifecycle().shuttingDown()) {
        log(QStringLiteral("connect ignored — application is shutting down"));
        co_return;
    }
    if (updatesTopic_->updateInstalling()) {
        log(QStringLiteral("connect ignored — идёт установка обновления"));
        co_return;
    }
    if (machineBusy(machine_->state())) {
        log(QStringLiteral("connect ignored — state is ") + stateName(machine_->state()));
        co_return;
    }
    if (machine_->state() == VpnConnectionState::disconnected && session_->connectPhase() != ConnectPhase::idle) {
        log(QStringLiteral("connect ignored — bootstrap already in progress"));
        co_return;
    }
    QPointer<AppController> self(this);
    const bool gateOpen = co_await connectGate_(source);
    if (!self || !gateOpen)
        co_return;
    const VpnConnectionState after = machine_->state();
    if (lifecycle().shuttingDown() || machineBusy(after) ||
        (after == VpnConnectionState::disconnected && session_->connectPhase() != ConnectPhase::idle)) {
        log(QStringLiteral("connect ignored — state changed while the platform gate waited"));
        co_return;
    }
    if (connectNeedsEmail()) {
        log(QStringLiteral("connect refused — email required after payment (") + source + QLatin1Char(')'));
        requestEmailGate(QStringLiteral("connect"));
        notifyListeners();
        co_return;
    }
    log(QStringLiteral("connect requested (") + source + QLatin1Char(')'));
    if (kUserSources.contains(source)) {
        session_->endAutoSeries();
        if (session_->tunnelWatch().reconnect().reconnectPersistActive) {
            log(QStringLiteral("auto_reconnect_stop: connect requested (") + source + QStringLiteral(") round=") +
                QString::number(session_->tunnelWatch().reconnect().persistRound));
            resetReconnectPersist();
        }
        clearLocationSessionFallback(QStringLiteral("connect"));
    }
    session_->clearFailureKind();
    setConnectGeneration(session_->connectGeneration() + 1);
    const int generation = session_->connectGeneration();
    const std::function stale = [this, self, generation] {
        return !self || session_->connectGeneration() != generation;
    };

    if (!allProfiles().isEmpty() && profiles().isEmpty()) {
        subscriptionTopic_->reportDroppedProfiles();
        log(QStringLiteral("connect refused — no supported transports (") +
            subscriptionTopic_->supportedSet().droppedSummary() + QLatin1Char(')'));
        setPhase(ConnectPhase::idle);
        notifyListeners();
        co_return;
    }
    startAttempt(source == QStringLiteral("reconnect"), source);
    NetworkTransition::instance().markFor(kConnectTransition);

    co_await awaitSessionRestore(QStringLiteral("connect"));
    if (stale())
        co_return;
    if (connectNeedsRenewal()) {
        refuseConnect(QStringLiteral("connect refused — subscription expired, renewal required"),
                      QStringLiteral("subscription_expired"));
        openPaywallIfBlocked(source);
        notifyListeners();
        co_return;
    }
    if (connectAccessDenied()) {
        const SubscriptionBlockKind kind = subscriptionTopic_->block()->kind();
        session_->setErrorKey(accessDeniedErrorKey(kind));
        refuseConnect(QStringLiteral("connect refused — access denied by server (") + blockKindName(kind) +
                          QLatin1Char(')'),
                      kind == SubscriptionBlockKind::trialDisabled ? QStringLiteral("trial_disabled")
                                                                    : QStringLiteral("subscription_denied"));
        openPaywallIfBlocked(source);
        notifyListeners();
        co_return;
    }

    const bool networkReady = co_await waitForNetworkReady(generation, source);
    if (!networkReady || stale())
        co_return;
    ensureFastCheckForConnect(true);
    NetworkTransition::instance().markFor(kConnectTransition);
    const std::optional<SubscriptionAccess> denial = co_await preconnectAccessCheck(generation, source);
    if (stale())
        co_return;
    if (denial) {
        subscriptionTopic_->applyAccessDenied(*denial);
        refuseConnect(std::nullopt, QStringLiteral("subscription_denied"));
        machine_->failBeforeStart(QStringLiteral("verify: subscription denied"));
        openPaywallIfBlocked(source);
        notifyListeners();
        co_return;
    }

    if (profiles().isEmpty() && !hasSession()) {
        if (signedOutBarrier()) {
            refuseConnect(QStringLiteral("connect refused — signed-out barrier, sign-in required"),
                          QStringLiteral("signed_out"));
            notifyListeners();
            co_return;
        }
        if (source != QStringLiteral("manual") && accountTopic_->trial().autoTrialGate.refused) {
            refuseConnect(QStringLiteral("trial_auto_skipped reason=trial_disabled source=") + source,
                          QStringLiteral("trial_disabled"));
            openPaywallIfBlocked(source);
            notifyListeners();
            co_return;
        }
        log(QStringLiteral("no profile yet — bootstrapping trial"));
        setPhase(ConnectPhase::account);
        co_await startTrial();
        if (stale())
            co_return;
        if (!hasSession()) {
            const bool disabled = blockIs(SubscriptionBlockKind::trialDisabled);
            setPhase(ConnectPhase::idle);
            finishAttempt(QStringLiteral("error"),
                          disabled ? QStringLiteral("trial_disabled") : QStringLiteral("account"));
            if (disabled)
                openPaywallIfBlocked(source);
            notifyListeners();
            co_return;
        }
        if (blockIs(SubscriptionBlockKind::trialDisabled)) {
            refuseConnect(QStringLiteral("connect refused — платный вход: подписки нет, пробного не дают"),
                          QStringLiteral("trial_disabled"));
            openPaywallIfBlocked(source);
            notifyListeners();
            co_return;
        }
    }
    if (profiles().isEmpty() && hasSession()) {
        log(QStringLiteral("session without profiles — refetching subscription"));
        setPhase(ConnectPhase::profiles);
        co_await refreshProfilesWithRetry(true);
        if (stale())
            co_return;
    }
    if (!profiles().isEmpty() && hasSession() && locationSwitchPending()) {
        log(QStringLiteral("connect: список машин не под выбранную страну — перечитываю"));
        setPhase(ConnectPhase::profiles);
        try {
            QCoro::Task<> switching = runLocationSwitch(QStringLiteral("подключение"));
            co_await withTimeLimit(std::move(switching), kLocationSwitchLimit, ports_.timerFactoryPort);
        } catch (...) {
            // The connect goes on with the links it has.
        }
        if (stale())
            co_return;
    }
    session_->tunnelWatch().dropRestartAfterConnect();
    if (!profiles().isEmpty() || !subscriptionTopic_->block()) {
        session_->setConnectReachedMachine(true);
        ensureFastCheckForConnect();
        co_await machine_->connect();
        co_return;
    }
    const SubscriptionBlockKind kind = subscriptionTopic_->block()->kind();
    refuseConnect(QStringLiteral("connect refused — subscription stub (") + blockKindName(kind) + QLatin1Char(')'),
                  kind == SubscriptionBlockKind::trialDisabled ? QStringLiteral("trial_disabled")
                                                                : QStringLiteral("subscription_block"));
    openPaywallIfBlocked(source);
    notifyListeners();
}

void AppController::refuseConnect(const std::optional<QString>& line, const QString& code)
{
    if (line)
        log(*line);
    setPhase(ConnectPhase::idle);
    finishAttempt(QStringLiteral("error"), code);
}

bool AppController::blockIs(SubscriptionBlockKind kind) const
{
    const std::optional<SubscriptionBlocked>& block = subscriptionTopic_->block();
    return block && block->kind() == kind;
}

QCoro::Task<> AppController::disconnect()
{
    log(QStringLiteral("disconnect requested"));
    if (session_->tunnelWatch().health().selfHeal) {
        if (session_->tunnelWatch().health().selfHeal->decided)
            finishSelfHeal(QStringLiteral("cancelled"));
        else
            dropSelfHeal(QStringLiteral("disconnect requested before a decision"));
    }
    NetworkTransition::instance().markFor(kDisconnectTransition);
    setConnectGeneration(session_->connectGeneration() + 1);
    coreProcess_->cancelPendingStart();
    wakeNetworkWait();
    releaseActivationWaiters();
    session_->tunnelWatch().dropNoInternetRetry();
    session_->tunnelWatch().clearNoInternetRetries();
    session_->setErrorKey(std::nullopt);
    session_->tunnelWatch().resetStormGuard();
    session_->tunnelWatch().resetChangeBackoff();
    session_->endAutoSeries();
    if (session_->tunnelWatch().reconnect().reconnectPersistActive)
        log(QStringLiteral("auto_reconnect_stop: disconnect requested round=") +
            QString::number(session_->tunnelWatch().reconnect().persistRound));
    resetReconnectPersist();
    const bool fallbackCleared = clearLocationSessionFallback(QStringLiteral("disconnect"));
    setPhase(ConnectPhase::idle);
    finishAttempt(QStringLiteral("cancelled"));
    QPointer<AppController> self(this);
    // The chain after the spawn ends here, before the core goes: nothing of
    // this connect runs once the disconnect is through.
    QCoro::Task<> cancelling = session_->cancelChain();
    co_await std::move(cancelling);
    if (!self)
        co_return;
    co_await machine_->disconnect();
    if (!self)
        co_return;
    if (fallbackCleared && !lifecycle().shuttingDown() && !updatesTopic_->updateInstalling() && locationSwitchPending() &&
        !locationSwitchRunning())
        startDetached(runLocationSwitch(QStringLiteral("конец подмены")), logSink(), QStringLiteral("location switch"));
}

QCoro::Task<> AppController::reconnectToApplyRules()
{
    return splitTunnelTopic_->reconnectToApplyRules();
}

QCoro::Task<> AppController::connectViaAutoLocation()
{
    noteUiClick(QStringLiteral("location_via_auto"), QStringLiteral("home"));
    QPointer<AppController> self(this);
    co_await selectServerLocation(std::nullopt, QStringLiteral("error"));
    if (!self)
        co_return;
    co_await connect(QStringLiteral("manual"));
}

QCoro::Task<> AppController::plannedCoreRestart(QString why, bool byHand)
{
    if (session_->tunnelWatch().health().selfHeal && !session_->tunnelWatch().health().selfHeal->decided)
        dropSelfHeal(QStringLiteral("planned restart — ") + why);
    setConnectGeneration(session_->connectGeneration() + 1);
    startAttempt(false, QStringLiteral("auto"), byHand);
    co_await machine_->restart();
}

VpnConnectionState AppController::connectionState() const
{
    return machine_->state();
}

std::optional<QString> AppController::lastError() const
{
    return machine_->lastError();
}

bool AppController::hasSession() const
{
    return clientToken().has_value();
}

bool AppController::connectNeedsSignIn() const
{
    return signedOutBarrier() && !hasSession();
}

ConnectPhase AppController::connectPhase() const
{
    return session_->connectPhase();
}

bool AppController::firstConnectDone() const
{
    return session_->firstConnectDone();
}

const std::optional<QString>& AppController::lastConnectSource() const
{
    return session_->lastConnectSource();
}

const std::optional<CoreFailureKind>& AppController::lastFailureKind() const
{
    return session_->lastFailureKind();
}

int AppController::adapterNotReadyStreak() const
{
    return session_->adapterNotReadyStreak();
}

bool AppController::firstConnectInProgress() const
{
    return !session_->firstConnectDone() && machine_->state() == VpnConnectionState::connecting;
}

std::optional<QString> AppController::paymentGateReason() const
{
    if (const std::optional<SubscriptionBlocked>& block = subscriptionTopic_->block()) {
        switch (block->kind()) {
        case SubscriptionBlockKind::trialDisabled:
            return QStringLiteral("trial_disabled");
        case SubscriptionBlockKind::trialEnded:
            return QStringLiteral("trial_ended");
        case SubscriptionBlockKind::denied:
            return QStringLiteral("denied");
        case SubscriptionBlockKind::suspended:
        case SubscriptionBlockKind::unsupportedClient:
        case SubscriptionBlockKind::deviceLimit:
            return std::nullopt;
        case SubscriptionBlockKind::expired:
        case SubscriptionBlockKind::unknown:
            break;
        }
    }
    const bool disabled = account() && account()->status == AccountStatus::disabled;
    if (!disabled && connectNeedsRenewal())
        return wasTrialAccount() ? QStringLiteral("trial_ended") : QStringLiteral("expired");
    return std::nullopt;
}

bool AppController::openPaywallIfBlocked(const QString& source)
{
    if (source != QStringLiteral("manual"))
        return false;
    const std::optional<QString> reason = paymentGateReason();
    if (!reason)
        return false;
    log(QStringLiteral("paywall_plans reason=") + *reason);
    requestCheckoutSheet();
    return true;
}

QCoro::Task<> AppController::restoreFirstConnectFlag()
{
    QPointer<AppController> self(this);
    std::exception_ptr failure;
    std::optional<QString> stored;
    try {
        stored = co_await storage_->read(kFirstConnectKey);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        log(QStringLiteral("first-connect flag read failed: ") + errorText(failure));
        co_return;
    }
    session_->restoreFirstConnectDone(stored == QLatin1String("1"));
}

QCoro::Task<> AppController::markFirstConnectDone()
{
    if (!session_->markFirstConnectDone())
        co_return;
    notifyListeners();
    QPointer<AppController> self(this);
    std::shared_ptr<SecureStorage> store = storage_;
    std::exception_ptr failure;
    try {
        co_await store->write(kFirstConnectKey, QStringLiteral("1"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && failure)
        log(QStringLiteral("first-connect flag save failed: ") + errorText(failure));
}

// ---- waits before a connect ------------------------------------------------------

QCoro::Task<bool> AppController::waitForNetworkReady(int generation, QString source)
{
    QPointer<AppController> self(this);
    const std::optional<int64_t> bootS = ports_.secondsSinceBoot ? ports_.secondsSinceBoot() : std::nullopt;
    const qint64 sinceBootMs = bootS ? *bootS * 1000 : -1;
    UplinkState uplink = UplinkState::unknown;
    bool uplinkAsked = false;
    if (networkReadyNeedsUplink(sinceBootMs, source)) {
        uplink = co_await probeUplink();
        if (!self)
            co_return false;
        uplinkAsked = true;
    }
    if (!networkReadyApplies(uplink, sinceBootMs, source))
        co_return true;

    const qint64 budget = networkReadyBudgetMs(sinceBootMs, source);
    const qint64 startedMs = ports_.networkReadyClockPort();
    const std::function waited = [this, startedMs] { return ports_.networkReadyClockPort() - startedMs; };
    int probes = 0;
    bool startLogged = false;
    bool resolved = false;
    while (session_->connectGeneration() == generation && !lifecycle().shuttingDown()) {
        const qint64 probeLimit = std::clamp<qint64>(budget - waited(), 0, kMaxHostProbeMs);
        if (probeLimit > 0) {
            try {
                resolved = co_await ports_.backendHostProbePort(static_cast<int>(probeLimit));
            } catch (...) {
                resolved = false;
            }
            if (!self)
                co_return false;
            ++probes;
            if (resolved)
                break;
            if (!uplinkAsked) {
                uplink = co_await probeUplink();
                if (!self)
                    co_return false;
                uplinkAsked = true;
            }
            // Only a machine that may have a link blames the host for not resolving.
            if (uplink != UplinkState::absent && waited() >= kDnsBlameAfterMs)
                services_.endpoints->noteFailure(services_.endpoints->activeHost(), QStringLiteral("dns"));
        }
        if (!startLogged) {
            startLogged = true;
            log(networkWaitStartLine(budget, uplink, sinceBootMs, source));
            setPhase(ConnectPhase::network);
        }
        const qint64 step = std::min<qint64>(kFirstNetworkPauseMs << std::min(std::max(probes - 1, 0), 5),
                                             kMaxNetworkPauseMs);
        const qint64 pause = std::min(budget - waited(), step);
        if (pause > 0) {
            co_await sleepUntilNetworkChange(static_cast<int>(pause));
            if (!self)
                co_return false;
            continue;
        }
        log(networkWaitDoneLine(probes, QStringLiteral("timeout"), waited()));
        session_->setErrorKey(QStringLiteral("error_no_internet"));
        setPhase(ConnectPhase::idle);
        finishAttempt(QStringLiteral("error"), QStringLiteral("no_internet"));
        machine_->failBeforeStart(QStringLiteral("verify: no_internet"));
        armNoInternetRetry();
        notifyListeners();
        co_return false;
    }
    if (!resolved) {
        if (startLogged)
            log(networkWaitDoneLine(probes, QStringLiteral("cancel"), waited()));
        co_return false;
    }
    if (startLogged)
        log(networkWaitDoneLine(probes, QStringLiteral("ok"), waited()));
    co_return true;
}

QCoro::Task<UplinkState> AppController::probeUplink()
{
    QPointer<AppController> self(this);
    std::exception_ptr failure;
    std::optional<bool> present;
    try {
        QCoro::Task<bool> probe = ports_.hasAnyUplinkPort();
        present = co_await withTimeLimit(std::move(probe), kUplinkProbeLimit, ports_.timerFactoryPort);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return UplinkState::unknown;
    if (failure) {
        log(uplinkProbeFailLine(errorTypeName(failure)));
        co_return UplinkState::unknown;
    }
    co_return *present ? UplinkState::present : UplinkState::absent;
}

QCoro::Task<> AppController::sleepUntilNetworkChange(int ms)
{
    auto waiter = std::make_shared<OneShotSignal>();
    session_->addNetworkWaiter(waiter);
    std::unique_ptr<OneShotTimer> timer =
        ports_.timerFactoryPort(Millis(std::max(ms, 0)), [waiter] { waiter->fire(); });
    QPointer<AppController> self(this);
    co_await waiter->wait();
    timer->cancel();
    if (self)
        session_->removeNetworkWaiter(waiter);
}

void AppController::wakeNetworkWait()
{
    session_->wakeNetworkWaiters();
}

QCoro::Task<bool> AppController::resolveBackendHostProbe(int timeoutMs)
{
    co_return co_await hostResolves(BackendEndpoints::instance().activeHost(), Millis(timeoutMs));
}

qint64 AppController::defaultNetworkReadyClock()
{
    return defaultUptimeClock()().count();
}

QCoro::Task<> AppController::awaitSessionRestore(QString why)
{
    std::shared_ptr<OneShotSignal> done = accountTopic_->session().sessionRestoreDone;
    if (!lifecycle().sessionRestoreStarted() || !done || done->isDone())
        co_return;
    QPointer<AppController> self(this);
    const qint64 startedMs = ports_.monotonicNowPort().count();
    bool timedOut = false;
    try {
        QCoro::Task<> restored = done->wait();
        co_await withTimeLimit(std::move(restored), kSessionRestoreWaitLimit, ports_.timerFactoryPort);
    } catch (const TimeLimitExceeded&) {
        timedOut = true;
    }
    if (!self)
        co_return;
    if (timedOut) {
        log(QStringLiteral("session restore wait timed out (") + why + QLatin1Char(')'));
        co_return;
    }
    const qint64 waitedMs = ports_.monotonicNowPort().count() - startedMs;
    if (waitedMs >= 50)
        log(QStringLiteral("waited ") + QString::number(waitedMs) + QStringLiteral("ms for session restore (") + why +
            QLatin1Char(')'));
}

bool AppController::activationRunsForSession() const
{
    return subscriptionTopic_->activationRunsFor(sessionEpoch());
}

QCoro::Task<> AppController::refreshProfilesWithRetry(bool waitActivation)
{
    QPointer<AppController> self(this);
    const int epoch = sessionEpoch();
    if (session_->connectPhase() != ConnectPhase::idle)
        setPhase(ConnectPhase::profiles);
    if (!activationRunsForSession()) {
        for (int pass = 0; pass < kProfileRefetches; ++pass) {
            if (pass > 0) {
                co_await waitFor(ports_.timerFactoryPort, pass == 1 ? kSecondRefetchPause : kThirdRefetchPause);
                if (!self)
                    co_return;
            }
            co_await subscriptionTopic_->refreshSubscriptionQuietly();
            if (!self)
                co_return;
            if (!profiles().isEmpty() || !allProfiles().isEmpty() || !subscriptionUrl() ||
                subscriptionTopic_->block())
                co_return;
            if (activationRunsForSession())
                break;
        }
    }
    if (!activationRunsForSession() || !waitActivation)
        co_return;
    if (session_->connectPhase() != ConnectPhase::idle)
        setPhase(ConnectPhase::activating);
    std::shared_ptr<SharedTask<void>> run = subscriptionTopic_->activationRun();
    const bool ended = co_await awaitActivationForConnect(run->run(nothingToStart));
    if (!self)
        co_return;
    if (ended && sessionEpoch() != epoch && profiles().isEmpty() && subscriptionUrl())
        co_await refreshProfilesWithRetry(waitActivation);
}

QCoro::Task<bool> AppController::awaitActivationForConnect(QCoro::Task<> activation)
{
    auto [released, sessionEnded] = session_->activationWaits();
    auto first = std::make_shared<OneShotSignal>();
    QObject::connect(released.get(), &OneShotSignal::fired, first.get(), &OneShotSignal::fire);
    QObject::connect(sessionEnded.get(), &OneShotSignal::fired, first.get(), &OneShotSignal::fire);
    startDetached(fireWhenDone(std::move(activation), first), logSink(), QStringLiteral("activation wait"));
    if (!released->isDone() && !sessionEnded->isDone())
        co_await first->wait();
    co_return !released->isDone();
}

void AppController::releaseActivationWaiters()
{
    session_->releaseActivationWaiters();
}

QCoro::Task<std::optional<SubscriptionAccess>> AppController::preconnectAccessCheck(int generation, QString source)
{
    const QDateTime now = nowUtc();
    const PreconnectAccessDecision decision =
        preconnectAccessDecision(hasSession(), session_->lastAccessCheckAt(), now,
                                 subscriptionTopic_->subscriptionServerOwned(), source);
    if (decision != PreconnectAccessDecision::check) {
        log(QStringLiteral("sub_access skip stage=preconnect ") + decisionName(decision) + QStringLiteral(" source=") +
                source,
            {.localOnly = true});
        co_return std::nullopt;
    }
    session_->noteAccessCheck(now);
    setPhase(ConnectPhase::account);
    QPointer<AppController> self(this);
    const AccessCheckResult result =
        co_await subscriptionTopic_->checkSubscriptionAccess(AccessStage::preconnect);
    if (!self || session_->connectGeneration() != generation)
        co_return std::nullopt;
    if (result.wire == QStringLiteral("allowed"))
        session_->allowAccessAhead();
    co_return result.denied;
}

void AppController::ensureFastCheckForConnect(bool atGate)
{
    const QList<VlessLink> links = profiles();
    if (links.isEmpty())
        return;
    if (atGate && locationSwitchPending())
        return;
    const int index = subscriptionTopic_->activeIndexIn(links.size());
    ensureFastCheck(links, !cleanupPending(), links[index]);
}

bool AppController::cleanupPending() const
{
    return coreProcess_->currentRun().has_value() || coreProcess_->startingRunId().has_value() ||
           session_->coreExit().coreRetirement != nullptr || session_->coreExit().wintunFinishing != nullptr ||
           machine_->waitsForStopOrRetirement();
}
