// Connect orchestration: the connect dial, the gated connect, disconnect and
// the planned restarts; and the waits before a connect (network readiness,
// the session restore, the profiles, the activation window and the access
// check).
#include "ui/state/app_controller/access_gate.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/engine_ports.h"
#include "ui/state/app_controller/locations_topic.h"
#include "ui/state/app_controller/split_tunnel_topic.h"
#include "ui/state/app_controller/subscription_topic.h"
#include "ui/state/app_controller/updates_topic.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/preferences.h"
#include "ui/state/app_controller/telemetry_topic.h"

#include "core/error_text.h"
#include "core/backend_endpoints.h"
#include "core/shared_task.h"
#include "core/network_ready.h"
#include "core/network_transition.h"
#include "core/one_shot_signal.h"
#include "core/time_limit.h"
#include "core/host_resolve_io.h"
#include "platform/core_location.h"
#include "platform/host_lookup_io.h"

#include <QTimeZone>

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

// ---- what the road reads of the rest ---------------------------------------------

QList<VlessLink> ConnectionSession::profiles() const
{
    return subscription().profiles();
}

const QList<VlessLink>& ConnectionSession::allProfiles() const
{
    return subscription().allProfiles();
}

std::optional<VlessLink> ConnectionSession::activeProfile() const
{
    return subscription().activeProfile();
}

bool ConnectionSession::hasSession() const
{
    return topics_.account.session().clientToken.has_value();
}

int ConnectionSession::sessionEpoch() const
{
    return topics_.account.session().sessionEpoch;
}

const std::optional<QString>& ConnectionSession::subscriptionUrl() const
{
    return topics_.account.session().subscriptionUrl;
}

bool ConnectionSession::shuttingDown() const
{
    return topics_.lifecycle.shuttingDown();
}

void ConnectionSession::persistSettings() const
{
    topics_.settings.persistSettings();
}

CoreExitScope ConnectionSession::exitScope() const
{
    const TelemetryTopic& telemetry = topics_.telemetry;
    return CoreExitScope{sessionEpoch(), telemetry.purgeGeneration(), telemetry.diagLeverEpoch(),
                         telemetry.telemetryScope(), topics_.prefs.telemetryEnabled()};
}

QDateTime ConnectionSession::nowUtc() const
{
    const auto ms = std::chrono::duration_cast<Millis>(ports().now().time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

void ConnectionSession::startDetachedTask(QCoro::Task<> task, const QString& what) const
{
    startDetached(std::move(task), hooks_.log, what.isEmpty() ? QStringLiteral("background step") : what);
}

// ---- the connect road ----------------------------------------------------------

QCoro::Task<> ConnectionSession::toggleConnection()
{
    const VpnConnectionState state = machine().state();
    if (state == VpnConnectionState::disconnected && connectPhase() != ConnectPhase::idle) {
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

QCoro::Task<> ConnectionSession::connect(QString source)
{
    if (shuttingDown()) {
        log(QStringLiteral("connect ignored — application is shutting down"));
        co_return;
    }
    if (topics_.updates.updateInstalling()) {
        log(QStringLiteral("connect ignored — идёт установка обновления"));
        co_return;
    }
    if (machineBusy(machine().state())) {
        log(QStringLiteral("connect ignored — state is ") + stateName(machine().state()));
        co_return;
    }
    if (machine().state() == VpnConnectionState::disconnected && connectPhase() != ConnectPhase::idle) {
        log(QStringLiteral("connect ignored — bootstrap already in progress"));
        co_return;
    }
    QPointer<ConnectionSession> self(this);
    const bool gateOpen = co_await hooks_.connectGate(source);
    if (!self || !gateOpen)
        co_return;
    const VpnConnectionState after = machine().state();
    if (shuttingDown() || machineBusy(after) ||
        (after == VpnConnectionState::disconnected && connectPhase() != ConnectPhase::idle)) {
        log(QStringLiteral("connect ignored — state changed while the platform gate waited"));
        co_return;
    }
    if (refuseForMissingPart(source))
        co_return;
    if (!hasSession() && topics_.account.session().storedSessionLocked) {
        // The user's session is in the keyring: it is asked to unlock, and
        // nothing starts while it stays locked (no trial over the account).
        co_await topics_.account.unlockStoredSession();
        if (!self)
            co_return;
        if (topics_.account.session().storedSessionLocked) {
            log(QStringLiteral("connect refused — the stored session is behind a locked keyring (") + source +
                QLatin1Char(')'));
            notifyListeners();
            co_return;
        }
    }
    if (access_.connectNeedsEmail()) {
        log(QStringLiteral("connect refused — email required after payment (") + source + QLatin1Char(')'));
        hooks_.requestEmailGate(QStringLiteral("connect"));
        notifyListeners();
        co_return;
    }
    log(QStringLiteral("connect requested (") + source + QLatin1Char(')'));
    if (kUserSources.contains(source)) {
        endAutoSeries();
        if (tunnelWatch().reconnect().reconnectPersistActive) {
            log(QStringLiteral("auto_reconnect_stop: connect requested (") + source + QStringLiteral(") round=") +
                QString::number(tunnelWatch().reconnect().persistRound));
            tunnelWatch_.resetReconnectPersist(false);
        }
        locations().clearSessionFallback(QStringLiteral("connect"));
    }
    clearFailureKind();
    setConnectGeneration(connectGeneration() + 1);
    const int generation = connectGeneration();
    const std::function stale = [this, self, generation] { return !self || connectGeneration() != generation; };

    if (!allProfiles().isEmpty() && profiles().isEmpty()) {
        subscription().reportDroppedProfiles();
        log(QStringLiteral("connect refused — no supported transports (") +
            subscription().supportedSet().droppedSummary() + QLatin1Char(')'));
        setPhase(ConnectPhase::idle);
        notifyListeners();
        co_return;
    }
    startAttempt(source == QStringLiteral("reconnect"), source);
    NetworkTransition::instance().markFor(kConnectTransition);

    co_await awaitSessionRestore(QStringLiteral("connect"));
    if (stale())
        co_return;
    if (access_.connectNeedsRenewal()) {
        refuseConnect(QStringLiteral("connect refused — subscription expired, renewal required"),
                      QStringLiteral("subscription_expired"));
        openPaywallIfBlocked(source);
        notifyListeners();
        co_return;
    }
    if (access_.connectAccessDenied()) {
        const SubscriptionBlockKind kind = subscription().block()->kind();
        setErrorKey(SubscriptionTopic::accessDeniedErrorKey(kind));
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
        subscription().applyAccessDenied(*denial);
        refuseConnect(std::nullopt, QStringLiteral("subscription_denied"));
        machine().failBeforeStart(QStringLiteral("verify: subscription denied"));
        openPaywallIfBlocked(source);
        notifyListeners();
        co_return;
    }

    if (profiles().isEmpty() && !hasSession()) {
        if (topics_.account.session().signedOutBarrier) {
            refuseConnect(QStringLiteral("connect refused — signed-out barrier, sign-in required"),
                          QStringLiteral("signed_out"));
            notifyListeners();
            co_return;
        }
        if (source != QStringLiteral("manual") && topics_.account.trial().autoTrialGate.refused) {
            refuseConnect(QStringLiteral("trial_auto_skipped reason=trial_disabled source=") + source,
                          QStringLiteral("trial_disabled"));
            openPaywallIfBlocked(source);
            notifyListeners();
            co_return;
        }
        log(QStringLiteral("no profile yet — bootstrapping trial"));
        setPhase(ConnectPhase::account);
        co_await hooks_.startTrial();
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
    if (!profiles().isEmpty() && hasSession() && locations().switchPending()) {
        log(QStringLiteral("connect: список машин не под выбранную страну — перечитываю"));
        setPhase(ConnectPhase::profiles);
        try {
            QCoro::Task<> switching = locations().runSwitch(QStringLiteral("подключение"));
            co_await withTimeLimit(std::move(switching), kLocationSwitchLimit, ports().timerFactoryPort);
        } catch (...) {
            // The connect goes on with the links it has.
        }
        if (stale())
            co_return;
    }
    tunnelWatch().dropRestartAfterConnect();
    if (!profiles().isEmpty() || !subscription().block()) {
        setConnectReachedMachine(true);
        ensureFastCheckForConnect();
        co_await machine().connect();
        co_return;
    }
    const SubscriptionBlockKind kind = subscription().block()->kind();
    refuseConnect(QStringLiteral("connect refused — subscription stub (") + blockKindName(kind) + QLatin1Char(')'),
                  kind == SubscriptionBlockKind::trialDisabled ? QStringLiteral("trial_disabled")
                                                                : QStringLiteral("subscription_block"));
    openPaywallIfBlocked(source);
    notifyListeners();
}

bool ConnectionSession::refuseForMissingPart(const QString& source)
{
    // Without the helper or the core no road can end anywhere but in a
    // time-out: the press says at once what is missing, in the system
    // check's words, and the error tile offers the check.
    const std::optional<MissingForConnect> missing = hooks_.coreProcess().missingForConnect();
    if (!missing)
        return false;
    const bool helper = *missing == MissingForConnect::helper;
    log(QStringLiteral("connect refused — ") +
        (helper ? QStringLiteral("helper not answering on its socket") : QStringLiteral("core not installed")) +
        QStringLiteral(" (") + source + QLatin1Char(')'));
    clearFailureKind();
    if (helper) {
        noteFailureKind(CoreFailureKind::driverUnsupported);
        // The tile says what is missing; the check, its button, holds the
        // command that fits this machine.
        setErrorKey(QStringLiteral("error_helper_not_running"));
    } else {
        noteFailureKind(CoreFailureKind::coreMissing);
        setErrorKey(std::nullopt);
    }
    setPhase(ConnectPhase::idle);
    // Worded as the helper client's own errors, so whoever reads the failure
    // from the machine's text takes it for the same kind.
    machine().failBeforeStart(helper ? QStringLiteral("HelperUnavailable: no helper answers on its socket")
                                     : QStringLiteral("CoreMissingException: no core at ") + expectedCorePath());
    notifyListeners();
    return true;
}

void ConnectionSession::refuseConnect(const std::optional<QString>& line, const QString& code)
{
    if (line)
        log(*line);
    setPhase(ConnectPhase::idle);
    finishAttempt(QStringLiteral("error"), code);
}

bool ConnectionSession::blockIs(SubscriptionBlockKind kind) const
{
    const std::optional<SubscriptionBlocked>& block = subscription().block();
    return block && block->kind() == kind;
}

QCoro::Task<> ConnectionSession::disconnect()
{
    log(QStringLiteral("disconnect requested"));
    if (tunnelWatch().health().selfHeal) {
        if (tunnelWatch().health().selfHeal->decided)
            tunnelWatch_.finishSelfHeal(QStringLiteral("cancelled"), std::nullopt);
        else
            tunnelWatch_.dropSelfHeal(QStringLiteral("disconnect requested before a decision"));
    }
    NetworkTransition::instance().markFor(kDisconnectTransition);
    setConnectGeneration(connectGeneration() + 1);
    hooks_.coreProcess().cancelPendingStart();
    wakeNetworkWait();
    releaseActivationWaiters();
    tunnelWatch().dropNoInternetRetry();
    tunnelWatch().clearNoInternetRetries();
    setErrorKey(std::nullopt);
    tunnelWatch().resetStormGuard();
    tunnelWatch().resetChangeBackoff();
    endAutoSeries();
    if (tunnelWatch().reconnect().reconnectPersistActive)
        log(QStringLiteral("auto_reconnect_stop: disconnect requested round=") +
            QString::number(tunnelWatch().reconnect().persistRound));
    tunnelWatch_.resetReconnectPersist(false);
    const bool fallbackCleared = locations().clearSessionFallback(QStringLiteral("disconnect"));
    setPhase(ConnectPhase::idle);
    finishAttempt(QStringLiteral("cancelled"));
    QPointer<ConnectionSession> self(this);
    // The chain after the spawn ends here, before the core goes: nothing of
    // this connect runs once the disconnect is through.
    QCoro::Task<> cancelling = cancelChain();
    co_await std::move(cancelling);
    if (!self)
        co_return;
    co_await machine().disconnect();
    if (!self)
        co_return;
    if (fallbackCleared && !shuttingDown() && !topics_.updates.updateInstalling() &&
        locations().switchPending() && !locations().switchRunning())
        startDetached(locations().runSwitch(QStringLiteral("конец подмены")), hooks_.log,
                      QStringLiteral("location switch"));
}

QCoro::Task<> ConnectionSession::plannedCoreRestart(QString why, bool byHand)
{
    if (tunnelWatch().health().selfHeal && !tunnelWatch().health().selfHeal->decided)
        tunnelWatch_.dropSelfHeal(QStringLiteral("planned restart — ") + why);
    setConnectGeneration(connectGeneration() + 1);
    startAttempt(false, QStringLiteral("auto"), byHand);
    co_await machine().restart();
}

bool ConnectionSession::firstConnectInProgress() const
{
    return !firstConnectDone() && machine().state() == VpnConnectionState::connecting;
}

std::optional<QString> ConnectionSession::paymentGateReason() const
{
    if (const std::optional<SubscriptionBlocked>& block = subscription().block()) {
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
    if (!access_.accountDisabled() && access_.connectNeedsRenewal())
        return access_.wasTrialAccount() ? QStringLiteral("trial_ended") : QStringLiteral("expired");
    return std::nullopt;
}

bool ConnectionSession::openPaywallIfBlocked(const QString& source)
{
    if (source != QStringLiteral("manual"))
        return false;
    const std::optional<QString> reason = paymentGateReason();
    if (!reason)
        return false;
    log(QStringLiteral("paywall_plans reason=") + *reason);
    hooks_.requestCheckoutSheet();
    return true;
}

QCoro::Task<> ConnectionSession::restoreFirstConnectFlag()
{
    QPointer<ConnectionSession> self(this);
    std::exception_ptr failure;
    std::optional<QString> stored;
    try {
        stored = co_await hooks_.storage()->read(kFirstConnectKey);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        log(QStringLiteral("first-connect flag read failed: ") + errorText(failure));
        co_return;
    }
    restoreFirstConnectDone(stored == QLatin1String("1"));
}

QCoro::Task<> ConnectionSession::markFirstConnectDone()
{
    if (!noteFirstConnectDone())
        co_return;
    notifyListeners();
    QPointer<ConnectionSession> self(this);
    std::shared_ptr<SecureStorage> store = hooks_.storage();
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

QCoro::Task<bool> ConnectionSession::waitForNetworkReady(int generation, QString source)
{
    QPointer<ConnectionSession> self(this);
    const std::optional<int64_t> bootS = ports().secondsSinceBoot ? ports().secondsSinceBoot() : std::nullopt;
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
    const qint64 startedMs = ports().networkReadyClockPort();
    const std::function waited = [this, startedMs] { return ports().networkReadyClockPort() - startedMs; };
    int probes = 0;
    bool startLogged = false;
    bool resolved = false;
    while (connectGeneration() == generation && !shuttingDown()) {
        const qint64 probeLimit = std::clamp<qint64>(budget - waited(), 0, kMaxHostProbeMs);
        if (probeLimit > 0) {
            try {
                resolved = co_await ports().backendHostProbePort(static_cast<int>(probeLimit));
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
                emit backendHostUnresolved();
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
        setErrorKey(QStringLiteral("error_no_internet"));
        setPhase(ConnectPhase::idle);
        finishAttempt(QStringLiteral("error"), QStringLiteral("no_internet"));
        machine().failBeforeStart(QStringLiteral("verify: no_internet"));
        tunnelWatch_.armNoInternetRetry();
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

QCoro::Task<UplinkState> ConnectionSession::probeUplink()
{
    QPointer<ConnectionSession> self(this);
    std::exception_ptr failure;
    std::optional<bool> present;
    try {
        QCoro::Task<bool> probe = ports().hasAnyUplinkPort();
        present = co_await withTimeLimit(std::move(probe), kUplinkProbeLimit, ports().timerFactoryPort);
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

QCoro::Task<> ConnectionSession::sleepUntilNetworkChange(int ms)
{
    auto waiter = std::make_shared<OneShotSignal>();
    addNetworkWaiter(waiter);
    std::unique_ptr<OneShotTimer> timer =
        ports().timerFactoryPort(Millis(std::max(ms, 0)), [waiter] { waiter->fire(); });
    QPointer<ConnectionSession> self(this);
    co_await waiter->wait();
    timer->cancel();
    if (self)
        removeNetworkWaiter(waiter);
}

QCoro::Task<bool> ConnectionSession::resolveBackendHostProbe(int timeoutMs)
{
    co_return co_await hostResolves(BackendEndpoints::instance().activeHost(), Millis(timeoutMs), resolveWithSystem);
}

qint64 ConnectionSession::defaultNetworkReadyClock()
{
    return defaultUptimeClock()().count();
}

QCoro::Task<> ConnectionSession::awaitSessionRestore(QString why)
{
    std::shared_ptr<OneShotSignal> done =
        topics_.lifecycle.sessionRestoreStarted() ? topics_.account.session().sessionRestoreDone : nullptr;
    if (!done || done->isDone())
        co_return;
    QPointer<ConnectionSession> self(this);
    const qint64 startedMs = ports().monotonicNowPort().count();
    bool timedOut = false;
    try {
        QCoro::Task<> restored = done->wait();
        co_await withTimeLimit(std::move(restored), kSessionRestoreWaitLimit, ports().timerFactoryPort);
    } catch (const TimeLimitExceeded&) {
        timedOut = true;
    }
    if (!self)
        co_return;
    if (timedOut) {
        log(QStringLiteral("session restore wait timed out (") + why + QLatin1Char(')'));
        co_return;
    }
    const qint64 waitedMs = ports().monotonicNowPort().count() - startedMs;
    if (waitedMs >= 50)
        log(QStringLiteral("waited ") + QString::number(waitedMs) + QStringLiteral("ms for session restore (") + why +
            QLatin1Char(')'));
}

bool ConnectionSession::activationRunsForSession() const
{
    return subscription().activationRunsFor(sessionEpoch());
}

QCoro::Task<> ConnectionSession::refreshProfilesWithRetry(bool waitActivation)
{
    QPointer<ConnectionSession> self(this);
    const int epoch = sessionEpoch();
    if (connectPhase() != ConnectPhase::idle)
        setPhase(ConnectPhase::profiles);
    if (!activationRunsForSession()) {
        for (int pass = 0; pass < kProfileRefetches; ++pass) {
            if (pass > 0) {
                co_await waitFor(ports().timerFactoryPort, pass == 1 ? kSecondRefetchPause : kThirdRefetchPause);
                if (!self)
                    co_return;
            }
            co_await subscription().refreshSubscriptionQuietly();
            if (!self)
                co_return;
            if (!profiles().isEmpty() || !allProfiles().isEmpty() || !subscriptionUrl() ||
                subscription().block())
                co_return;
            if (activationRunsForSession())
                break;
        }
    }
    if (!activationRunsForSession() || !waitActivation)
        co_return;
    if (connectPhase() != ConnectPhase::idle)
        setPhase(ConnectPhase::activating);
    std::shared_ptr<SharedTask<void>> run = subscription().activationRun();
    const bool ended = co_await awaitActivationForConnect(run->run(nothingToStart));
    if (!self)
        co_return;
    if (ended && sessionEpoch() != epoch && profiles().isEmpty() && subscriptionUrl())
        co_await refreshProfilesWithRetry(waitActivation);
}

QCoro::Task<bool> ConnectionSession::awaitActivationForConnect(QCoro::Task<> activation)
{
    auto [released, sessionEnded] = activationWaits();
    auto first = std::make_shared<OneShotSignal>();
    QObject::connect(released.get(), &OneShotSignal::fired, first.get(), &OneShotSignal::fire);
    QObject::connect(sessionEnded.get(), &OneShotSignal::fired, first.get(), &OneShotSignal::fire);
    startDetached(fireWhenDone(std::move(activation), first), hooks_.log, QStringLiteral("activation wait"));
    if (!released->isDone() && !sessionEnded->isDone())
        co_await first->wait();
    co_return !released->isDone();
}

QCoro::Task<std::optional<SubscriptionAccess>> ConnectionSession::preconnectAccessCheck(int generation, QString source)
{
    const QDateTime now = nowUtc();
    const PreconnectAccessDecision decision = preconnectAccessDecision(hasSession(), lastAccessCheckAt(), now,
                                                                       subscription().subscriptionServerOwned(), source);
    if (decision != PreconnectAccessDecision::check) {
        log(QStringLiteral("sub_access skip stage=preconnect ") + decisionName(decision) + QStringLiteral(" source=") +
                source,
            std::nullopt, true);
        co_return std::nullopt;
    }
    noteAccessCheck(now);
    setPhase(ConnectPhase::account);
    QPointer<ConnectionSession> self(this);
    const AccessCheckResult result = co_await subscription().checkSubscriptionAccess(AccessStage::preconnect);
    if (!self || connectGeneration() != generation)
        co_return std::nullopt;
    if (result.wire == QStringLiteral("allowed"))
        allowAccessAhead();
    co_return result.denied;
}

void ConnectionSession::ensureFastCheckForConnect(bool atGate)
{
    const QList<VlessLink> links = profiles();
    if (links.isEmpty())
        return;
    if (atGate && locations().switchPending())
        return;
    const int index = subscription().activeIndexIn(links.size());
    nodePicker_.ensureFastCheck(links, !cleanupPending(), links[index]);
}

bool ConnectionSession::cleanupPending() const
{
    return hooks_.coreProcess().currentRun().has_value() || hooks_.coreProcess().startingRunId().has_value() ||
           coreExit_.coreRetirement != nullptr || coreExit_.wintunFinishing != nullptr ||
           machine().waitsForStopOrRetirement();
}
