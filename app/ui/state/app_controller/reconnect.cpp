// Reconnect persistence, the no-internet retry and the reconnect guards.
#include "ui/state/app_controller/tunnel_watch.h"

#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/access_gate.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/subscription_topic.h"
#include "ui/state/app_controller/telemetry_topic.h"
#include "ui/state/app_controller/updates_topic.h"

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

void TunnelWatch::beginAutoSeries()
{
    session_.beginAutoSeries();
    TunnelWatch& watch = *this;
    if (watch.loopsInWindow(hooks_.nowUtc().toUTC()) < 3 && !watch.reconnect().reconnectPersistActive)
        watch.resetPersistRound();
}

bool TunnelWatch::reconnectPersistAfterError(const QString& error, const QString& code)
{
    TunnelWatch& watch = *this;
    const ReconnectState& r = watch.reconnect();
    if (!session_.autoSeriesActive())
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
    session_.endAutoSeries();
    resetReconnectPersist();
    hooks_.log(QStringLiteral("auto_reconnect_stop: error needs the user (") + *blocker + QStringLiteral(") round=") +
               QString::number(round));
    return false;
}

std::optional<QString> TunnelWatch::needsTheUser() const
{
    const ConnectionTopics& topics = session_.topics();
    const AccountSessionState& account = topics.account.session();
    if (topics.lifecycle.shuttingDown())
        return QStringLiteral("shutdown");
    if (account.sessionEnded || account.barrierReason == QLatin1String("signout") ||
        account.barrierReason == QLatin1String("revoked") || (account.signedOutBarrier && !account.clientToken))
        return QStringLiteral("sign_in");
    if (session_.access().connectNeedsRenewal())
        return QStringLiteral("subscription");
    if (session_.access().connectAccessDenied())
        return QStringLiteral("access_denied");
    if (const auto& block = topics.subscription.block())
        return QStringLiteral("subscription_") + blockKindName(block->kind());
    if (topics.subscription.transportUnsupported())
        return QStringLiteral("unsupported_transport");
    if (topics.telemetry.installFilesMissing())
        return QStringLiteral("install_files");
    return std::nullopt;
}

std::optional<QString> TunnelWatch::persistBlocker(const std::optional<QString>& reason) const
{
    if (std::optional<QString> blocker = needsTheUser())
        return blocker;
    if (const std::optional<CoreFailureKind>& kind = session_.lastFailureKind()) {
        if (!retryHelps(*kind))
            return coreFailureKindName(*kind);
        if (*kind == CoreFailureKind::adapterNotReady && session_.adapterNotReadyStreak() >= 5)
            return QStringLiteral("adapter_not_ready");
    }
    if (!reason)
        return std::nullopt;
    if (*reason == QLatin1String("verify: subscription denied") ||
        *reason == QLatin1String("verify: subscription closed") || *reason == QLatin1String("verify: subscription stub"))
        return QStringLiteral("subscription");
    const QString code = session_.connectErrorCode(*reason);
    for (const char* word : {"wfp_unavailable", "core_stop", "not_elevated", "core_missing", "unsupported_transport"})
        if (code == QLatin1String(word))
            return code;
    const CoreFailureKind kind = classifyCoreFailure(*reason);
    if (!retryHelps(kind))
        return coreFailureKindName(kind);
    return std::nullopt;
}

void TunnelWatch::armReconnectPersist(const QString& why, const QString& hint)
{
    TunnelWatch& watch = *this;
    const ReconnectState& r = watch.reconnect();
    // The no-internet retry yields to persistence.
    const bool first = watch.beginPersistRound(hint == QLatin1String("noInternet")  ? ReconnectPersistHint::noInternet
                                               : hint == QLatin1String("noNetwork") ? ReconnectPersistHint::noNetwork
                                                                                    : ReconnectPersistHint::retry);
    const Millis delay = persistDelayFor(r.persistRound);
    hooks_.log(QStringLiteral("auto_reconnect_persist round=") + QString::number(r.persistRound) +
               QStringLiteral(" in=") + QString::number(delay.count() / 1000) + QStringLiteral("s because=") + why);
    if (first)
        hooks_.log(QStringLiteral("auto_reconnect: серия не гаснет — пробуем сами, пока не нажато «Отключить»"));
    schedulePersistTick(delay);
    hooks_.changed();
}

void TunnelWatch::schedulePersistTick(Millis delay)
{
    TunnelWatch& watch = *this;
    const int tick = watch.planPersistTick(hooks_.nowUtc().toLocalTime().addMSecs(delay.count()));
    QPointer<ConnectionSession> self(&session_);
    watch.armPersistTimer(ports().timerFactoryPort(delay, [this, self, tick] {
        if (self)
            hooks_.startDetached(reconnectPersistTick(tick), QStringLiteral("reconnect persistence"));
    }));
}

bool TunnelWatch::persistTickCurrent(int tick) const
{
    const ReconnectState& r = reconnect();
    return r.reconnectPersistActive && tick == r.reconnectPersistSeq &&
           session_.topics().machine.state() == VpnConnectionState::error;
}

QCoro::Task<> TunnelWatch::reconnectPersistTick(int tick)
{
    QPointer<ConnectionSession> self(&session_);
    TunnelWatch& watch = *this;
    const ReconnectState& r = watch.reconnect();
    // 1.
    if (!persistTickCurrent(tick) || session_.topics().lifecycle.shuttingDown())
        co_return;
    // 2.
    if (session_.topics().updates.updateInstalling()) {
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
    if (ports().hasAnyUplinkPort) {
        try {
            QCoro::Task<bool> asking = ports().hasAnyUplinkPort();
            link = co_await std::move(asking);
        } catch (...) {
            link.reset();
        }
    }
    if (!self || !persistTickCurrent(tick))
        co_return;
    // 5.
    if (link == false) {
        hooks_.log(QStringLiteral("auto_reconnect_wait link=0 round=") + QString::number(r.persistRound));
        armReconnectPersist(QStringLiteral("no_network"), QStringLiteral("noNetwork"));
        co_return;
    }
    // 6.-7.
    watch.setPersistProbing(true);
    std::optional<bool> probe;
    try {
        QCoro::Task<std::optional<ProbeOutcome>> probing = hooks_.directProbe();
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
        if (session_.topics().lifecycle.shuttingDown())
            co_return;
        if (session_.topics().updates.updateInstalling()) {
            persistWaitUpdateHandoff();
            co_return;
        }
        watch.notePersistAttempt(hooks_.nowUtc().toLocalTime());
        hooks_.log(QStringLiteral("auto_reconnect_attempt ") + QString::number(r.reconnectPersistAttempts) +
                   QStringLiteral(" persist round=") + QString::number(r.persistRound) + QStringLiteral(" probe=") +
                   word);
        session_.setConnectReachedMachine(false);
        QCoro::Task<> connecting = session_.connect(QStringLiteral("reconnect"));
        co_await std::move(connecting);
        if (!self)
            co_return;
        const VpnConnectionState state = session_.topics().machine.state();
        if (r.reconnectPersistActive && tick == r.reconnectPersistSeq && !session_.connectReachedMachine() &&
            state != VpnConnectionState::connecting && state != VpnConnectionState::connected)
            stopReconnectPersist(QStringLiteral("connect refused before start"));
        co_return;
    }
    // 9.
    hooks_.log(QStringLiteral("auto_reconnect_wait probe=") + word + QStringLiteral(" round=") +
               QString::number(r.persistRound));
    armReconnectPersist(QStringLiteral("no_internet"), QStringLiteral("noInternet"));
    if (watch.takePersistNudgeOwed()) {
        nudgeReconnectPersist(QStringLiteral("network changed during probe"));
    }
}

void TunnelWatch::persistWaitUpdateHandoff()
{
    hooks_.log(QStringLiteral("auto_reconnect_wait update_handoff round=") + QString::number(reconnect().persistRound));
    schedulePersistTick(persistDelayFor(1));
}

Millis TunnelWatch::persistDelayFor(int round) const
{
    return std::chrono::duration_cast<Millis>(ReconnectPersistPolicy::delayFor(round));
}

void TunnelWatch::nudgeReconnectPersist(const QString& reason)
{
    TunnelWatch& watch = *this;
    const ReconnectState& r = watch.reconnect();
    if (r.reconnectPersistProbing) {
        watch.owePersistNudge();
        return;
    }
    if (!r.reconnectPersistTimer || !r.reconnectPersistTimer->isActive() || !r.reconnectPersistDueAt)
        return;
    const QDateTime now = hooks_.nowUtc().toLocalTime();
    const auto since = [&now](const std::optional<QDateTime>& at) {
        return at ? std::optional<qint64>(at->msecsTo(now)) : std::nullopt;
    };
    const qint64 delay =
        ReconnectNudgePolicy::delayForUplinkChange(since(r.reconnectPersistAttemptAt), since(r.reconnectPersistNudgeAt));
    const qint64 left = now.msecsTo(*r.reconnectPersistDueAt);
    if (delay < left) {
        watch.notePersistNudge(now);
        hooks_.log(QStringLiteral("auto_reconnect_nudge in_ms=") + QString::number(delay) +
                   QStringLiteral(" persist=1 (") + reason + QLatin1Char(')'));
        schedulePersistTick(Millis(delay));
    } else {
        hooks_.log(QStringLiteral("auto_reconnect_nudge_skipped persist=1 (") + reason + QLatin1Char(')'));
    }
}

void TunnelWatch::stopReconnectPersist(const QString& reason)
{
    if (!reconnect().reconnectPersistActive)
        return;
    const int round = reconnect().persistRound;
    session_.endAutoSeries();
    resetReconnectPersist();
    hooks_.log(QStringLiteral("auto_reconnect_stop: ") + reason + QStringLiteral(" round=") + QString::number(round));
    finishSelfHeal(QStringLiteral("failed"));
    hooks_.changed();
}

void TunnelWatch::resetReconnectPersist(bool keepRound)
{
    TunnelWatch& watch = *this;
    watch.resetPersist(keepRound);
}

bool TunnelWatch::reconnectPersistWaiting() const
{
    return reconnect().reconnectPersistActive && session_.topics().machine.state() == VpnConnectionState::error;
}

bool TunnelWatch::noInternetScreenActive() const
{
    return session_.topics().machine.state() == VpnConnectionState::error &&
           session_.attempt().errorKey == QLatin1String("error_no_internet");
}

// ---- the no-internet retry ----------------------------------------------------------

void TunnelWatch::armNoInternetRetry()
{
    TunnelWatch& watch = *this;
    const ReconnectState& r = watch.reconnect();
    if (r.reconnectPersistActive) {
        if (!r.reconnectPersistTimer || !r.reconnectPersistTimer->isActive())
            armReconnectPersist(QStringLiteral("retry"), QStringLiteral("noInternet"));
        return;
    }
    const int retry = watch.countNoInternetRetry();
    const int sequence = watch.dropNoInternetRetry();
    QPointer<ConnectionSession> self(&session_);
    watch.armNoInternetRetryTimer(
        ports().timerFactoryPort(NoInternetRetryPolicy::delayFor(retry), [this, self, retry, sequence] {
            if (self)
                hooks_.startDetached(noInternetRetryTick(retry, sequence), QStringLiteral("no-internet retry"));
        }));
}

QCoro::Task<> TunnelWatch::noInternetRetryTick(int retry, int sequence)
{
    QPointer<ConnectionSession> self(&session_);
    const std::function current = [this, self, sequence] {
        return self && noInternetScreenActive() && reconnect().noInternetRetrySeq == sequence;
    };
    if (!current())
        co_return;
    std::optional<bool> probe;
    try {
        QCoro::Task<std::optional<ProbeOutcome>> probing = hooks_.directProbe();
        const std::optional<ProbeOutcome> outcome = co_await std::move(probing);
        if (outcome)
            probe = outcome->ok() || provesConnectivity(outcome->outcome().value_or(QString()));
    } catch (...) {
        probe = false;
    }
    if (!current())
        co_return;
    if (NoInternetRetryPolicy::shouldReconnect(probe, retry)) {
        hooks_.log(QStringLiteral("no-internet retry #") + QString::number(retry) + QStringLiteral(" (probe=") +
                   (!probe ? QStringLiteral("skip") : *probe ? QStringLiteral("true") : QStringLiteral("false")) +
                   QLatin1Char(')'));
        QCoro::Task<> connecting = session_.connect(QStringLiteral("auto"));
        co_await std::move(connecting);
        co_return;
    }
    armNoInternetRetry();
}

// ---- the uplink wait before a health restart ----------------------------------------

QCoro::Task<bool> TunnelWatch::awaitUplinkBeforeReconnect(int generation)
{
    QPointer<ConnectionSession> self(&session_);
    TunnelWatch& watch = *this;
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

    const Millis began = ports().monotonicNowPort();
    const int wait = watch.beginUplinkWait(began);
    const std::optional<int64_t> bootS = ports().secondsSinceBoot ? ports().secondsSinceBoot() : std::nullopt;
    hooks_.log(networkWaitStartLine(kUplinkWaitBudget.count(), UplinkState::absent, bootS ? *bootS * 1000 : -1,
                                    QStringLiteral("reconnect")));
    const ConnectPhase prior = session_.connectPhase();
    session_.setPhase(ConnectPhase::network);
    int attempts = 1;
    std::optional<Millis> stableSince;
    const std::function totalMs = [this, began] { return (ports().monotonicNowPort() - began).count(); };
    const std::function still = [this, generation] {
        return !session_.topics().lifecycle.shuttingDown() && generation == session_.connectGeneration() &&
               session_.topics().machine.state() == VpnConnectionState::connecting;
    };
    // A newer wait that began meanwhile keeps its own marks.
    const std::function endWait = [this, self, wait] {
        if (self)
            endUplinkWait(wait);
    };
    bool result = false;
    try {
        while (true) {
            Millis sleep{0};
            const Millis now = ports().monotonicNowPort();
            if (up == false) {
                const Millis remaining = kUplinkWaitBudget - (now - r.uplinkWaitStartedAt.value_or(began));
                if (remaining <= Millis(0)) {
                    hooks_.log(networkWaitDoneLine(attempts, QStringLiteral("timeout"), totalMs()));
                    session_.setErrorKey(QStringLiteral("error_no_internet"));
                    session_.setPhase(ConnectPhase::idle);
                    session_.topics().machine.failConnect(QStringLiteral("verify: no_internet"));
                    armNoInternetRetry();
                    hooks_.changed();
                    result = false;
                    break;
                }
                sleep = std::min(kUplinkWaitStep, remaining);
                stableSince.reset();
            } else {
                if (!stableSince)
                    stableSince = now;
                if (now - *stableSince >= kUplinkSteady) {
                    hooks_.log(networkWaitDoneLine(attempts, QStringLiteral("ok"), totalMs()));
                    session_.setPhase(prior);
                    result = true;
                    break;
                }
                sleep = kUplinkSteady - (now - *stableSince);
            }
            const int changes = networkChangeSeq();
            QCoro::Task<> pausing = session_.sleepUntilNetworkChange(static_cast<int>(sleep.count()));
            co_await std::move(pausing);
            if (!self)
                co_return false;
            if (networkChangeSeq() != changes)
                stableSince.reset();
            if (still()) {
                QCoro::Task<std::optional<bool>> asking = withinWakeProbeCap(ports().hasAnyUplinkPort);
                up = co_await std::move(asking);
                if (!self)
                    co_return false;
                ++attempts;
            }
            if (!still()) {
                hooks_.log(networkWaitDoneLine(attempts, QStringLiteral("cancel"), totalMs()));
                if (session_.connectPhase() == ConnectPhase::network)
                    session_.setPhase(prior);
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

QCoro::Task<std::optional<bool>> TunnelWatch::probeUplinkQuietly()
{
    QCoro::Task<std::optional<bool>> asking = withinWakeProbeCap(ports().hasAnyUplinkPort);
    const std::optional<bool> up = co_await std::move(asking);
    co_return up;
}

QCoro::Task<std::optional<bool>> TunnelWatch::withinWakeProbeCap(std::function<QCoro::Task<bool>()> probe)
{
    // A network-state probe that hangs or fails reads as unknown, which lets the caller go on.
    if (!probe)
        co_return std::nullopt;
    try {
        QCoro::Task<bool> asking = probe();
        QCoro::Task<bool> limited = withTimeLimit(std::move(asking), kNetworkProbeCap, ports().timerFactoryPort);
        const bool answer = co_await std::move(limited);
        co_return answer;
    } catch (...) {
        co_return std::nullopt;
    }
}

bool TunnelWatch::failedOnForeignVpn() const
{
    if (session_.topics().machine.state() != VpnConnectionState::error)
        return false;
    if (const std::optional<CoreFailureKind>& kind = session_.lastFailureKind())
        return *kind == CoreFailureKind::foreignVpn;
    return classifyCoreFailure(session_.topics().machine.lastError().value_or(QString())) == CoreFailureKind::foreignVpn;
}

void TunnelWatch::scheduleForeignVpnRetry()
{
    TunnelWatch& watch = *this;
    QPointer<ConnectionSession> self(&session_);
    watch.armForeignVpnRetry(ports().timerFactoryPort(kForeignVpnRetry, [this, self] {
        if (!self || !failedOnForeignVpn())
            return;
        hooks_.log(QStringLiteral("foreign VPN: network changed after foreign_vpn_active — retrying"));
        hooks_.startDetached(session_.connect(QStringLiteral("foreign_vpn_cleared")),
                             QStringLiteral("foreign VPN retry"));
    }));
}

void TunnelWatch::registerAutoReconnect(const QString& verdict)
{
    const std::optional<LoopReport> report = countAutoReconnect(hooks_.nowUtc().toUTC());
    if (!report)
        return;
    const QString count = QString::number(report->count);
    const QString uptime = QString::number(report->averageUptimeSeconds);
    hooks_.log(QStringLiteral("reconnect_loop count=") + count + QStringLiteral(" avg_uptime=") + uptime +
               QStringLiteral("s last=") + verdict);
    const std::optional<VlessLink> link = session_.topics().subscription.activeProfile();
    Json data = session_.connectContext(session_.triedIncludingCurrent() + 1);
    data["count"] = count.toStdString();
    data["window_s"] = "600";
    data["node"] = link ? link->host.toStdString() : std::string();
    data["last_verdict"] = verdict.toStdString();
    data["avg_uptime_s"] = uptime.toStdString();
    hooks_.event(TelemetryEventType::reconnectLoop, data, TelemetryLevel::warning, QStringLiteral("count=") + count);
}

void TunnelWatch::stopReconnectStorm(const QString& reason)
{
    const int count = health().stormGuard.failedCycles;
    hooks_.log(QStringLiteral("reconnect storm stopped after ") + QString::number(count) +
               QStringLiteral(" failed cycles (") + reason + QLatin1Char(')'));
    const std::optional<VlessLink> link = session_.topics().subscription.activeProfile();
    Json data = session_.connectContext(session_.triedIncludingCurrent() + 1);
    data["count"] = QString::number(count).toStdString();
    data["window_s"] = "600";
    data["node"] = link ? link->host.toStdString() : std::string();
    data["last_verdict"] = session_.lastVerdict().value_or(QStringLiteral("superseded")).toStdString();
    data["stopped"] = "1";
    hooks_.event(TelemetryEventType::reconnectLoop, data, TelemetryLevel::warning, QStringLiteral("stopped"));
    resetStormGuard();
    resetChangeBackoff();
    session_.setErrorKey(QStringLiteral("error_reconnect_loop"));
    session_.topics().machine.failConnect(QStringLiteral("verify: reconnect_loop"));
    hooks_.changed();
}
