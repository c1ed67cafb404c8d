// Reconnect persistence, the no-internet retry and the reconnect guards.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/updates_topic.h"
#include "ui/state/app_controller/subscription_topic.h"

#include "core/connect_verify.h"
#include "core/core_failure.h"
#include "core/network_ready.h"
#include "core/reconnect_persist.h"
#include "core/subscription.h"
#include "core/time_limit.h"

#include <QPointer>

#include <algorithm>

inline namespace app_controller_reconnect {

constexpr Millis kNetworkProbeCap{3'000};
constexpr Millis kForeignVpnRetry{1'500};
constexpr Millis kUplinkWaitBudget{30'000};
constexpr Millis kUplinkWaitStep{1'000};
// A link must hold this long, without a network change, before a restart goes on.
constexpr Millis kUplinkSteady{1'000};

namespace ReconnectNudgePolicy {

// A nudge never fires sooner than 2 s, nor sooner than 30 s after the last
// attempt or 5 s after the last nudge. Unknown or negative times count as none.
qint64 delayForUplinkChange(std::optional<qint64> sinceAttemptMs, std::optional<qint64> sinceNudgeMs)
{
    const qint64 a =
        sinceAttemptMs && *sinceAttemptMs >= 0 ? std::max<qint64>(2'000, 30'000 - *sinceAttemptMs) : 2'000;
    const qint64 b = sinceNudgeMs && *sinceNudgeMs >= 0 ? std::max<qint64>(0, 5'000 - *sinceNudgeMs) : 0;
    return std::max(a, b);
}

}  // namespace ReconnectNudgePolicy

namespace NoInternetRetryPolicy {

// 30 s before the first retry, 60 s before the second, 300 s from the third on.
Millis delayFor(int retry)
{
    if (retry <= 1)
        return Millis(30'000);
    if (retry == 2)
        return Millis(60'000);
    return Millis(300'000);
}

// A probe that proved the internet, or the third retry whatever the probe said.
bool shouldReconnect(std::optional<bool> probe, int retry)
{
    return probe == true || retry >= 3;
}

}  // namespace NoInternetRetryPolicy

}  // namespace app_controller_reconnect

// ---- the automatic series and persistence ------------------------------------------

void AppController::beginAutoSeries()
{
    session_->beginAutoSeries();
    TunnelWatch& watch = session_->tunnelWatch();
    if (watch.loopsInWindow(nowUtc().toUTC()) < 3 && !watch.reconnect().reconnectPersistActive)
        watch.resetPersistRound();
}

bool AppController::reconnectPersistAfterError(const QString& error, const QString& code)
{
    TunnelWatch& watch = session_->tunnelWatch();
    const ReconnectState& r = watch.reconnect();
    if (!session_->autoSeriesActive())
        return false;
    const std::optional<QString> blocker = persistBlocker(error);
    if (!blocker) {
        if (r.reconnectPersistTimer && r.reconnectPersistTimer->isActive())
            return true;
        QString why;
        if (r.reconnectPersistActive)
            why = QStringLiteral("retry");
        else if (code == QLatin1String("all_nodes_failed") || code == QLatin1String("reconnect_loop") ||
                 code == QLatin1String("no_internet"))
            why = code;
        else
            why = QStringLiteral("attempts_exhausted");
        const QString hint =
            error == QLatin1String("verify: no_internet") ? QStringLiteral("noInternet") : QStringLiteral("retry");
        armReconnectPersist(why, hint);
        return true;
    }
    const int round = r.persistRound;
    session_->endAutoSeries();
    resetReconnectPersist();
    log(QStringLiteral("auto_reconnect_stop: error needs the user (") + *blocker + QStringLiteral(") round=") +
        QString::number(round));
    return false;
}

std::optional<QString> AppController::persistBlocker(const std::optional<QString>& reason) const
{
    if (lifecycle().shuttingDown())
        return QStringLiteral("shutdown");
    if (sessionEnded() || accountTopic_->session().barrierReason == QLatin1String("signout") ||
        accountTopic_->session().barrierReason == QLatin1String("revoked") || connectNeedsSignIn())
        return QStringLiteral("sign_in");
    if (connectNeedsRenewal())
        return QStringLiteral("subscription");
    if (connectAccessDenied())
        return QStringLiteral("access_denied");
    if (const auto& block = subscriptionTopic_->block())
        return QStringLiteral("subscription_") + blockKindName(block->kind());
    if (transportUnsupported())
        return QStringLiteral("unsupported_transport");
    if (installFilesMissing())
        return QStringLiteral("install_files");
    if (const std::optional<CoreFailureKind>& kind = session_->lastFailureKind()) {
        if (!retryHelps(*kind))
            return coreFailureKindName(*kind);
        if (*kind == CoreFailureKind::adapterNotReady && session_->adapterNotReadyStreak() >= 5)
            return QStringLiteral("adapter_not_ready");
    }
    if (!reason)
        return std::nullopt;
    if (*reason == QLatin1String("verify: subscription denied") ||
        *reason == QLatin1String("verify: subscription closed") || *reason == QLatin1String("verify: subscription stub"))
        return QStringLiteral("subscription");
    const QString code = session_->connectErrorCode(*reason);
    for (const char* word : {"wfp_unavailable", "core_stop", "not_elevated", "core_missing", "unsupported_transport"})
        if (code == QLatin1String(word))
            return code;
    const CoreFailureKind kind = classifyCoreFailure(*reason);
    if (!retryHelps(kind))
        return coreFailureKindName(kind);
    return std::nullopt;
}

void AppController::armReconnectPersist(const QString& why, const QString& hint)
{
    TunnelWatch& watch = session_->tunnelWatch();
    const ReconnectState& r = watch.reconnect();
    // The no-internet retry yields to persistence.
    const bool first = watch.beginPersistRound(hint == QLatin1String("noInternet")  ? ReconnectPersistHint::noInternet
                                               : hint == QLatin1String("noNetwork") ? ReconnectPersistHint::noNetwork
                                                                                    : ReconnectPersistHint::retry);
    const Millis delay = persistDelayFor(r.persistRound);
    log(QStringLiteral("auto_reconnect_persist round=") + QString::number(r.persistRound) + QStringLiteral(" in=") +
        QString::number(delay.count() / 1000) + QStringLiteral("s because=") + why);
    if (first)
        log(QStringLiteral("auto_reconnect: серия не гаснет — пробуем сами, пока не нажато «Отключить»"));
    schedulePersistTick(delay);
    notifyListeners();
}

void AppController::schedulePersistTick(Millis delay)
{
    TunnelWatch& watch = session_->tunnelWatch();
    const int tick = watch.planPersistTick(nowUtc().toLocalTime().addMSecs(delay.count()));
    QPointer<AppController> self(this);
    watch.armPersistTimer(ports_.timerFactoryPort(delay, [self, tick] {
        if (self)
            self->startDetachedTask(self->reconnectPersistTick(tick), QStringLiteral("reconnect persistence"));
    }));
}

bool AppController::persistTickCurrent(int tick) const
{
    const ReconnectState& r = session_->tunnelWatch().reconnect();
    return r.reconnectPersistActive && tick == r.reconnectPersistSeq &&
           machine_->state() == VpnConnectionState::error;
}

QCoro::Task<> AppController::reconnectPersistTick(int tick)
{
    QPointer<AppController> self(this);
    TunnelWatch& watch = session_->tunnelWatch();
    const ReconnectState& r = watch.reconnect();
    // 1.
    if (!persistTickCurrent(tick) || lifecycle().shuttingDown())
        co_return;
    // 2.
    if (updatesTopic_->updateInstalling()) {
        persistWaitUpdateHandoff();
        co_return;
    }
    // 3.
    if (const std::optional<QString> blocker = persistBlocker()) {
        stopReconnectPersist(QStringLiteral("error needs the user (") + *blocker + QLatin1Char(')'));
        co_return;
    }
    // 4.
    std::optional<bool> link;
    if (ports_.hasAnyUplinkPort) {
        try {
            QCoro::Task<bool> asking = ports_.hasAnyUplinkPort();
            link = co_await std::move(asking);
        } catch (...) {
            link.reset();
        }
    }
    if (!self || !persistTickCurrent(tick))
        co_return;
    // 5.
    if (link == false) {
        log(QStringLiteral("auto_reconnect_wait link=0 round=") + QString::number(r.persistRound));
        armReconnectPersist(QStringLiteral("no_network"), QStringLiteral("noNetwork"));
        co_return;
    }
    // 6.-7.
    watch.setPersistProbing(true);
    std::optional<bool> probe;
    try {
        QCoro::Task<std::optional<ProbeOutcome>> probing = p3Probe_.get()();
        const std::optional<ProbeOutcome> outcome = co_await std::move(probing);
        if (outcome)
            probe = outcome->ok() || provesConnectivity(outcome->outcome().value_or(QString()));
    } catch (...) {
        probe = false;
    }
    if (!self)
        co_return;
    watch.setPersistProbing(false);
    if (!persistTickCurrent(tick))
        co_return;
    const QString word = !probe ? QStringLiteral("skip") : *probe ? QStringLiteral("1") : QStringLiteral("0");
    // 8.
    if (ReconnectPersistPolicy::shouldAttempt(probe, r.persistRound)) {
        if (lifecycle().shuttingDown())
            co_return;
        if (updatesTopic_->updateInstalling()) {
            persistWaitUpdateHandoff();
            co_return;
        }
        watch.notePersistAttempt(nowUtc().toLocalTime());
        log(QStringLiteral("auto_reconnect_attempt ") + QString::number(r.reconnectPersistAttempts) +
            QStringLiteral(" persist round=") + QString::number(r.persistRound) + QStringLiteral(" probe=") + word);
        session_->setConnectReachedMachine(false);
        QCoro::Task<> connecting = connect(QStringLiteral("reconnect"));
        co_await std::move(connecting);
        if (!self)
            co_return;
        const VpnConnectionState state = machine_->state();
        if (r.reconnectPersistActive && tick == r.reconnectPersistSeq && !session_->connectReachedMachine() &&
            state != VpnConnectionState::connecting && state != VpnConnectionState::connected)
            stopReconnectPersist(QStringLiteral("connect refused before start"));
        co_return;
    }
    // 9.
    log(QStringLiteral("auto_reconnect_wait probe=") + word + QStringLiteral(" round=") + QString::number(r.persistRound));
    armReconnectPersist(QStringLiteral("no_internet"), QStringLiteral("noInternet"));
    if (watch.takePersistNudgeOwed()) {
        nudgeReconnectPersist(QStringLiteral("network changed during probe"));
    }
}

void AppController::persistWaitUpdateHandoff()
{
    log(QStringLiteral("auto_reconnect_wait update_handoff round=") +
        QString::number(session_->tunnelWatch().reconnect().persistRound));
    schedulePersistTick(persistDelayFor(1));
}

Millis AppController::persistDelayFor(int round) const
{
    return std::chrono::duration_cast<Millis>(ReconnectPersistPolicy::delayFor(round));
}

void AppController::nudgeReconnectPersist(const QString& reason)
{
    TunnelWatch& watch = session_->tunnelWatch();
    const ReconnectState& r = watch.reconnect();
    if (r.reconnectPersistProbing) {
        watch.owePersistNudge();
        return;
    }
    if (!r.reconnectPersistTimer || !r.reconnectPersistTimer->isActive() || !r.reconnectPersistDueAt)
        return;
    const QDateTime now = nowUtc().toLocalTime();
    const auto since = [&now](const std::optional<QDateTime>& at) {
        return at ? std::optional<qint64>(at->msecsTo(now)) : std::nullopt;
    };
    const qint64 delay =
        ReconnectNudgePolicy::delayForUplinkChange(since(r.reconnectPersistAttemptAt), since(r.reconnectPersistNudgeAt));
    const qint64 left = now.msecsTo(*r.reconnectPersistDueAt);
    if (delay < left) {
        watch.notePersistNudge(now);
        log(QStringLiteral("auto_reconnect_nudge in_ms=") + QString::number(delay) + QStringLiteral(" persist=1 (") +
            reason + QLatin1Char(')'));
        schedulePersistTick(Millis(delay));
    } else {
        log(QStringLiteral("auto_reconnect_nudge_skipped persist=1 (") + reason + QLatin1Char(')'));
    }
}

void AppController::stopReconnectPersist(const QString& reason)
{
    if (!session_->tunnelWatch().reconnect().reconnectPersistActive)
        return;
    const int round = session_->tunnelWatch().reconnect().persistRound;
    session_->endAutoSeries();
    resetReconnectPersist();
    log(QStringLiteral("auto_reconnect_stop: ") + reason + QStringLiteral(" round=") + QString::number(round));
    finishSelfHeal(QStringLiteral("failed"));
    notifyListeners();
}

void AppController::resetReconnectPersist(bool keepRound)
{
    TunnelWatch& watch = session_->tunnelWatch();
    watch.resetPersist(keepRound);
}

bool AppController::reconnectPersistActive() const
{
    return session_->tunnelWatch().reconnect().reconnectPersistActive;
}

ReconnectPersistHint AppController::reconnectPersistHint() const
{
    return session_->tunnelWatch().reconnect().reconnectPersistHint;
}

bool AppController::reconnectPersistWaiting() const
{
    return session_->tunnelWatch().reconnect().reconnectPersistActive && machine_->state() == VpnConnectionState::error;
}

bool AppController::noInternetScreenActive() const
{
    return machine_->state() == VpnConnectionState::error &&
           session_->attempt().errorKey == QLatin1String("error_no_internet");
}

// ---- the no-internet retry ----------------------------------------------------------

void AppController::armNoInternetRetry()
{
    TunnelWatch& watch = session_->tunnelWatch();
    const ReconnectState& r = watch.reconnect();
    if (r.reconnectPersistActive) {
        if (!r.reconnectPersistTimer || !r.reconnectPersistTimer->isActive())
            armReconnectPersist(QStringLiteral("retry"), QStringLiteral("noInternet"));
        return;
    }
    const int retry = watch.countNoInternetRetry();
    const int sequence = watch.dropNoInternetRetry();
    QPointer<AppController> self(this);
    watch.armNoInternetRetryTimer(
        ports_.timerFactoryPort(NoInternetRetryPolicy::delayFor(retry), [self, retry, sequence] {
            if (self)
                self->startDetachedTask(self->noInternetRetryTick(retry, sequence),
                                        QStringLiteral("no-internet retry"));
        }));
}

QCoro::Task<> AppController::noInternetRetryTick(int retry, int sequence)
{
    QPointer<AppController> self(this);
    const std::function current = [self, sequence] {
        return self && self->noInternetScreenActive() &&
               self->session_->tunnelWatch().reconnect().noInternetRetrySeq == sequence;
    };
    if (!current())
        co_return;
    std::optional<bool> probe;
    try {
        QCoro::Task<std::optional<ProbeOutcome>> probing = p3Probe_.get()();
        const std::optional<ProbeOutcome> outcome = co_await std::move(probing);
        if (outcome)
            probe = outcome->ok() || provesConnectivity(outcome->outcome().value_or(QString()));
    } catch (...) {
        probe = false;
    }
    if (!current())
        co_return;
    if (NoInternetRetryPolicy::shouldReconnect(probe, retry)) {
        log(QStringLiteral("no-internet retry #") + QString::number(retry) + QStringLiteral(" (probe=") +
            (!probe ? QStringLiteral("skip") : *probe ? QStringLiteral("true") : QStringLiteral("false")) +
            QLatin1Char(')'));
        QCoro::Task<> connecting = connect(QStringLiteral("auto"));
        co_await std::move(connecting);
        co_return;
    }
    armNoInternetRetry();
}

// ---- the uplink wait before a health restart ----------------------------------------

QCoro::Task<bool> AppController::awaitUplinkBeforeReconnect(int generation)
{
    QPointer<AppController> self(this);
    TunnelWatch& watch = session_->tunnelWatch();
    const ReconnectState& r = watch.reconnect();
    std::optional<bool> up;
    {
        QCoro::Task<std::optional<bool>> asking = probeUplinkQuietly();
        up = co_await std::move(asking);
    }
    if (!self)
        co_return false;
    if (up != false)
        co_return true;

    const Millis began = ports_.monotonicNowPort();
    const int wait = watch.beginUplinkWait(began);
    const std::optional<int64_t> bootS = ports_.secondsSinceBoot ? ports_.secondsSinceBoot() : std::nullopt;
    log(networkWaitStartLine(kUplinkWaitBudget.count(), UplinkState::absent, bootS ? *bootS * 1000 : -1,
                             QStringLiteral("reconnect")));
    const ConnectPhase prior = session_->connectPhase();
    session_->setPhase(ConnectPhase::network);
    int attempts = 1;
    std::optional<Millis> stableSince;
    const std::function totalMs = [this, began] { return (ports_.monotonicNowPort() - began).count(); };
    const std::function still = [this, generation] {
        return !lifecycle().shuttingDown() && generation == session_->connectGeneration() &&
               machine_->state() == VpnConnectionState::connecting;
    };
    // A newer wait that began meanwhile keeps its own marks.
    const std::function endWait = [self, wait] {
        if (self)
            self->session_->tunnelWatch().endUplinkWait(wait);
    };
    bool result = false;
    try {
        while (true) {
            Millis sleep{0};
            const Millis now = ports_.monotonicNowPort();
            if (up == false) {
                const Millis remaining = kUplinkWaitBudget - (now - r.uplinkWaitStartedAt.value_or(began));
                if (remaining <= Millis(0)) {
                    log(networkWaitDoneLine(attempts, QStringLiteral("timeout"), totalMs()));
                    session_->setErrorKey(QStringLiteral("error_no_internet"));
                    session_->setPhase(ConnectPhase::idle);
                    machine_->failConnect(QStringLiteral("verify: no_internet"));
                    armNoInternetRetry();
                    notifyListeners();
                    result = false;
                    break;
                }
                sleep = std::min(kUplinkWaitStep, remaining);
                stableSince.reset();
            } else {
                if (!stableSince)
                    stableSince = now;
                if (now - *stableSince >= kUplinkSteady) {
                    log(networkWaitDoneLine(attempts, QStringLiteral("ok"), totalMs()));
                    session_->setPhase(prior);
                    result = true;
                    break;
                }
                sleep = kUplinkSteady - (now - *stableSince);
            }
            const int changes = session_->tunnelWatch().networkChangeSeq();
            QCoro::Task<> pausing = session_->sleepUntilNetworkChange(static_cast<int>(sleep.count()));
            co_await std::move(pausing);
            if (!self)
                co_return false;
            if (session_->tunnelWatch().networkChangeSeq() != changes)
                stableSince.reset();
            if (still()) {
                QCoro::Task<std::optional<bool>> asking = withinWakeProbeCap(ports_.hasAnyUplinkPort);
                up = co_await std::move(asking);
                if (!self)
                    co_return false;
                ++attempts;
            }
            if (!still()) {
                log(networkWaitDoneLine(attempts, QStringLiteral("cancel"), totalMs()));
                if (session_->connectPhase() == ConnectPhase::network)
                    session_->setPhase(prior);
                result = false;
                break;
            }
        }
    } catch (...) {
        endWait();
        throw;
    }
    endWait();
    co_return result;
}

QCoro::Task<std::optional<bool>> AppController::probeUplinkQuietly()
{
    QCoro::Task<std::optional<bool>> asking = withinWakeProbeCap(ports_.hasAnyUplinkPort);
    const std::optional<bool> up = co_await std::move(asking);
    co_return up;
}

QCoro::Task<std::optional<bool>> AppController::withinWakeProbeCap(std::function<QCoro::Task<bool>()> probe)
{
    // A network-state probe that hangs or fails reads as unknown, which lets the caller go on.
    if (!probe)
        co_return std::nullopt;
    try {
        QCoro::Task<bool> asking = probe();
        QCoro::Task<bool> limited = withTimeLimit(std::move(asking), kNetworkProbeCap, ports_.timerFactoryPort);
        const bool answer = co_await std::move(limited);
        co_return answer;
    } catch (...) {
        co_return std::nullopt;
    }
}

bool AppController::failedOnForeignVpn() const
{
    if (machine_->state() != VpnConnectionState::error)
        return false;
    if (const std::optional<CoreFailureKind>& kind = session_->lastFailureKind())
        return *kind == CoreFailureKind::foreignVpn;
    return classifyCoreFailure(machine_->lastError().value_or(QString())) == CoreFailureKind::foreignVpn;
}

void AppController::scheduleForeignVpnRetry()
{
    TunnelWatch& watch = session_->tunnelWatch();
    QPointer<AppController> self(this);
    watch.armForeignVpnRetry(ports_.timerFactoryPort(kForeignVpnRetry, [self] {
        if (!self || !self->failedOnForeignVpn())
            return;
        self->log(QStringLiteral("foreign VPN: network changed after foreign_vpn_active — retrying"));
        self->startDetachedTask(self->connect(QStringLiteral("foreign_vpn_cleared")),
                                QStringLiteral("foreign VPN retry"));
    }));
}

void AppController::registerAutoReconnect(const QString& verdict)
{
    const std::optional<LoopReport> report = session_->tunnelWatch().registerAutoReconnect(nowUtc().toUTC());
    if (!report)
        return;
    const QString count = QString::number(report->count);
    const QString uptime = QString::number(report->averageUptimeSeconds);
    log(QStringLiteral("reconnect_loop count=") + count + QStringLiteral(" avg_uptime=") + uptime +
        QStringLiteral("s last=") + verdict);
    const std::optional<VlessLink> link = activeProfile();
    Json data = session_->connectContext(session_->triedIncludingCurrent() + 1);
    data["count"] = count.toStdString();
    data["window_s"] = "600";
    data["node"] = link ? link->host.toStdString() : std::string();
    data["last_verdict"] = verdict.toStdString();
    data["avg_uptime_s"] = uptime.toStdString();
    event(TelemetryEventType::reconnectLoop,
          {.data = data, .level = TelemetryLevel::warning, .message = QStringLiteral("count=") + count});
}

void AppController::stopReconnectStorm(const QString& reason)
{
    const int count = session_->tunnelWatch().health().stormGuard.failedCycles;
    log(QStringLiteral("reconnect storm stopped after ") + QString::number(count) + QStringLiteral(" failed cycles (") +
        reason + QLatin1Char(')'));
    const std::optional<VlessLink> link = activeProfile();
    Json data = session_->connectContext(session_->triedIncludingCurrent() + 1);
    data["count"] = QString::number(count).toStdString();
    data["window_s"] = "600";
    data["node"] = link ? link->host.toStdString() : std::string();
    data["last_verdict"] = session_->lastVerdict().value_or(QStringLiteral("superseded")).toStdString();
    data["stopped"] = "1";
    event(TelemetryEventType::reconnectLoop,
          {.data = data, .level = TelemetryLevel::warning, .message = QStringLiteral("stopped")});
    session_->tunnelWatch().resetStormGuard();
    session_->tunnelWatch().resetChangeBackoff();
    session_->setErrorKey(QStringLiteral("error_reconnect_loop"));
    machine_->failConnect(QStringLiteral("verify: reconnect_loop"));
    notifyListeners();
}
