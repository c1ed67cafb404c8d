// Connected-state health probes, self-heal episodes and the traffic stream.
//
// Nothing in the machine notices a verified tunnel that silently stops
// carrying traffic, so while connected a probe runs every 30 s; failed probes
// are counted and enough of them in a row restart the core through the
// machine. Each outage is followed as one self-heal episode that ends with one
// "self_heal" event (at most 12 an hour).
#include "ui/state/app_controller/tunnel_watch.h"

#include "ui/state/app_controller/access_gate.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/split_tunnel_topic.h"
#include "ui/state/app_controller/subscription_topic.h"

#include "core/client_caps.h"
#include "core/connect_diagnostics.h"
#include "platform/clash_api_io.h"
#include "core/connect_verify.h"

#include <QPointer>

#include <algorithm>
#include <utility>

inline namespace app_controller_health {

constexpr Millis kHealthInterval{30'000};
constexpr Millis kHealthRetry{5'000};
constexpr Millis kAliveLimit{5'000};
constexpr Millis kResumeDelay{2'000};
constexpr qint64 kTailSinceS = 90;
constexpr int kTailMaxLines = 40;

constexpr Millis kNodeAddrInterval{300'000};

}  // namespace app_controller_health

// ---- on and off ----------------------------------------------------------------------

void TunnelWatch::startHealthChecks()
{
    armHealthTimer();

    // The node's address is watched as long as the checks run.
    TunnelWatch& watch = *this;
    if (const std::optional<VlessLink> link = session_.topics().subscription.activeProfile()) {
        if (watch.noteConnectedAddress(link->host, session_.coreRun().start().dialAddresses.value(link->host),
                                       ports().monotonicNowPort().count()))
            hooks_.localLog(QStringLiteral("node_addr_moved_noop node=") + link->host);
    }
    QPointer<ConnectionSession> self(&session_);
    watch.startNodeAddrTicks(ports().timerFactoryPort, kNodeAddrInterval, [this, self] {
        if (!self)
            return;
        maybeMoveNodeAddress();
        hooks_.startDetached(recheckNodeAddresses(QStringLiteral("timer")), QStringLiteral("node address recheck"));
    });
}

void TunnelWatch::armHealthTimer()
{
    QPointer<ConnectionSession> self(&session_);
    armHealthTimer(ports().timerFactoryPort(kHealthInterval, [this, self] {
        if (!self)
            return;
        // Periodic: the next tick is armed before this one's probe runs.
        armHealthTimer();
        hooks_.startDetached(runHealthProbe(), QStringLiteral("health probe"));
    }));
}

// ---- the probe -----------------------------------------------------------------------

QCoro::Task<> TunnelWatch::runHealthProbe(bool afterWake)
{
    // 1.
    if (session_.topics().machine.state() != VpnConnectionState::connected)
        co_return;
    if (!afterWake && health().wakeCheckActive)
        co_return;
    if (health().healthProbeRunning || health().healthReconnectPending)
        co_return;

    // 2.
    QPointer<ConnectionSession> self(&session_);
    const int generation = session_.connectGeneration();
    const int epoch = health().healthEpoch;
    const auto done = std::make_shared<OneShotSignal>();
    beginHealthProbe(done);
    const QDateTime at = hooks_.nowUtc().toUTC();
    const std::function finish = [this, self, done] {
        if (self)
            endHealthProbe(done);
        done->fire();
    };

    // 3.
    HealthTickVerdict verdict = HealthTickVerdict::ok;
    try {
        std::function<QCoro::Task<bool>()> alive = [this, self]() -> QCoro::Task<bool> {
            if (!self)
                return AppControllerPorts::answer(false);
            return hooks_.probeAlive(kAliveLimit);
        };
        std::function<void(const ProbeOutcome&)> on5xx = [this, self](const ProbeOutcome& outcome) {
            if (!self)
                return;
            hooks_.log(QStringLiteral("health: probe answered ") +
                       (outcome.statusCode() ? QString::number(*outcome.statusCode()) : QStringLiteral("-")) +
                       QStringLiteral(" through the tunnel — path alive, session kept"));
        };
        const std::function<QCoro::Task<ProbeOutcome>(int)> p2 = hooks_.tunnelProbe();
        TunnelProbeFunction tunnel = [p2](qint64 limitMs) { return p2(static_cast<int>(limitMs)); };
        QCoro::Task<HealthTickVerdict> ticking = runHealthTick(std::move(alive), std::move(on5xx), std::move(tunnel),
                                                               ports().timerFactoryPort, ports().monotonicNowPort);
        verdict = co_await std::move(ticking);
    } catch (...) {
        finish();
        throw;
    }
    if (!self) {
        done->fire();
        co_return;
    }

    // 4.-6.
    const bool current = generation == session_.connectGeneration() &&
                         session_.topics().machine.state() == VpnConnectionState::connected && epoch == health().healthEpoch;
    if (current && afterWake) {
        onWakeProbeVerdict(verdict, at);
    } else if (current) {
        noteHealthTick(verdict, at);
        if (countHealthTick(verdict)) {
            decideSelfHeal();
            const std::optional<VlessLink> link = session_.topics().subscription.activeProfile();
            if (verdict == HealthTickVerdict::tunnelFail && link)
                session_.nodePicker().noteEntryFailure(*link, QStringLiteral("health"));
            scheduleHealthReconnect(QStringLiteral("health check failed ") +
                                    QString::number(HealthPolicy::thresholdFor(verdict)) + QStringLiteral(" times (") +
                                    healthTickVerdictName(verdict) + QLatin1Char(')'));
            if (verdict == HealthTickVerdict::nodeFail)
                hooks_.startDetached(logCoreTailOnHealthFailure(at), QStringLiteral("health core tail"));
        } else if (verdict != HealthTickVerdict::ok) {
            hooks_.log(QStringLiteral("health check failed (") + QString::number(health().healthPolicy.failures()) +
                       QLatin1Char('/') + QString::number(HealthPolicy::thresholdFor(verdict)) + QStringLiteral(", ") +
                       healthTickVerdictName(verdict) + QStringLiteral(") — will re-check in ") +
                       QString::number(kHealthRetry.count() / 1000) + QLatin1Char('s'));
            scheduleHealthRetry();
        }
    }

    // 7.
    finish();
}

void TunnelWatch::scheduleHealthRetry()
{
    QPointer<ConnectionSession> self(&session_);
    armHealthRetryTimer(ports().timerFactoryPort(kHealthRetry, [this, self] {
        if (!self)
            return;
        hooks_.startDetached(runHealthProbe(), QStringLiteral("health probe"));
    }));
}

void TunnelWatch::noteHealthTick(HealthTickVerdict verdict, const QDateTime& nowUtc)
{
    if (verdict == HealthTickVerdict::ok) {
        if (health().selfHeal && !health().selfHeal->decided)
            dropSelfHeal(QStringLiteral("path answered again after ") + QString::number(health().selfHeal->checks) +
                         QStringLiteral(" failed check(s)"));
        return;
    }
    const QString stage =
        verdict == HealthTickVerdict::nodeFail ? QStringLiteral("core") : QStringLiteral("tunnel");
    if (!health().selfHeal)
        adoptSelfHeal(newSelfHeal(stage, nowUtc));
    noteSelfHealCheck(stage);
}

QCoro::Task<> TunnelWatch::logCoreTailOnHealthFailure(QDateTime nowUtc)
{
    QPointer<ConnectionSession> self(&session_);
    const bool alive = hooks_.coreAlive();
    std::optional<QString> tail;
    try {
        QCoro::Task<std::optional<QString>> reading = session_.readCoreTailQuiet();
        tail = co_await std::move(reading);
    } catch (...) {
        tail.reset();
    }
    if (!self)
        co_return;
    const QStringList lines = redactedCoreTail(tail, nowUtc.addSecs(-kTailSinceS), kTailMaxLines);
    const QString n = QString::number(lines.size());
    hooks_.log(QStringLiteral("health_core_state alive=") + (alive ? QStringLiteral("1") : QStringLiteral("0")) +
               QStringLiteral(" tail_lines=") + n);
    for (qsizetype i = 0; i < lines.size(); ++i)
        hooks_.log(QStringLiteral("health_core_tail ") + QString::number(i + 1) + QLatin1Char('/') + n +
                   QStringLiteral(": ") + lines[i]);
}

// ---- the health reconnect ------------------------------------------------------------

void TunnelWatch::scheduleHealthReconnect(const QString& reason, bool immediate, bool networkChange, bool resume)
{
    // 1.
    const bool urgent = immediate || resume || networkChange;
    const VpnConnectionState state = session_.topics().machine.state();
    const bool connecting = state == VpnConnectionState::connecting;
    if (!(state == VpnConnectionState::connected || (urgent && connecting)))
        return;
    // 2.
    if (resume)
        dropSelfHeal(QStringLiteral("resume after sleep"));
    else if (networkChange)
        decideSelfHeal();
    // 3.
    if (session_.access().connectNeedsRenewal()) {
        suppressReconnectForRenewal(reason);
        return;
    }
    // 4.
    if (immediate) {
        cancelHealthReconnectTimer();
    } else if (const std::unique_ptr<OneShotTimer>& armed = health().healthReconnectTimer; armed && armed->isActive()) {
        return;
    }
    // 5.
    if ((networkChange || immediate) && connecting &&
        health().stormGuard.failedCycles >= health().stormGuard.maxFailedCycles) {
        stopReconnectStorm(reason);
        return;
    }
    // 6.
    if (resume)
        session_.setConnectGeneration(session_.connectGeneration() + 1);
    // 7.
    Millis delay{0};
    if (resume) {
        delay = kResumeDelay;
    } else if (networkChange && !immediate) {
        delay = std::chrono::duration_cast<Millis>(nextChangeDelay(hooks_.nowUtc().toUTC()));
    } else if (!(immediate && connecting)) {
        delay = std::chrono::duration_cast<Millis>(nextReconnectDelay());
    }
    if (immediate)
        delay = Millis(0);
    // 8.
    markHealthReconnectPending(networkChange && !immediate);
    // 9.
    hooks_.log(QStringLiteral("connection unhealthy (") + reason + QStringLiteral(") — reconnecting in ") +
               QString::number(delay.count() / 1000) + QLatin1Char('s'));
    hooks_.changed();
    // 10.
    const HealthReconnectPlan plan{reason, immediate, networkChange, resume, urgent, connecting};
    QPointer<ConnectionSession> self(&session_);
    armHealthReconnectTimer(ports().timerFactoryPort(delay, [this, self, plan] {
        if (self)
            fireHealthReconnect(plan);
    }));
}

void TunnelWatch::fireHealthReconnect(const HealthReconnectPlan& plan)
{
    // 1.
    const VpnConnectionState state = session_.topics().machine.state();
    // 2.
    endHealthReconnectWait();
    hooks_.changed();
    // 3.
    if (!(state == VpnConnectionState::connected || (plan.urgent && state == VpnConnectionState::connecting)))
        return;
    // 4.
    if (session_.access().connectNeedsRenewal()) {
        suppressReconnectForRenewal(plan.reason);
        return;
    }
    // 5.
    if (plan.networkChange && plan.wasConnecting && state == VpnConnectionState::connected) {
        hooks_.log(QStringLiteral("health reconnect skipped — попытка успела подключиться, проверяю туннель"));
        hooks_.startDetached(runHealthProbe(), QStringLiteral("health probe"));
        hooks_.startDetached(session_.topics().splitTunnel.recheckBypassDnsAfterNetworkChange(), QStringLiteral("bypass DNS recheck"));
        return;
    }
    // 6.
    hooks_.log(QStringLiteral("health reconnect"));
    if (!plan.resume) {
        QString verdict;
        if (plan.immediate)
            verdict = QStringLiteral("core_fatal");
        else if (state != VpnConnectionState::connecting)
            verdict = session_.lastVerdict().value_or(QStringLiteral("core_exit"));
        else
            verdict = QStringLiteral("superseded");
        registerAutoReconnect(verdict);
        countAutoCycle();
        session_.setConnectGeneration(session_.connectGeneration() + 1);
    }
    // 7.
    session_.startAttempt(true, QStringLiteral("reconnect"));
    session_.setAwaitUplinkFirst(true);
    // 8.
    if (plan.urgent)
        hooks_.startDetached(session_.topics().machine.restartForNetworkChange(), QStringLiteral("health reconnect"));
    else
        hooks_.startDetached(session_.topics().machine.restart(), QStringLiteral("health reconnect"));
}

void TunnelWatch::suppressReconnectForRenewal(const QString& reason)
{
    hooks_.log(QStringLiteral("reconnect suppressed — subscription expired (") + reason + QLatin1Char(')'));
    finishSelfHeal(QStringLiteral("failed"));
    hooks_.startDetached(session_.disconnect(), QStringLiteral("disconnect for renewal"));
}

// ---- self-heal episodes --------------------------------------------------------------

SelfHealTrack TunnelWatch::newSelfHeal(const QString& stage, const QDateTime& nowUtc)
{
    SelfHealTrack track;
    track.stage = stage;
    track.startedAt = nowUtc;
    if (const std::optional<VlessLink> link = session_.topics().subscription.activeProfile()) {
        track.node = link->host;
        track.variant = linkVariant(*link);
    }
    if (health().verifiedAtUtc)
        track.uptimeS = std::max<qint64>(0, health().verifiedAtUtc->secsTo(nowUtc));
    return track;
}

void TunnelWatch::dropSelfHeal(const QString& reason)
{
    if (!takeSelfHeal())
        return;
    hooks_.localLog(QStringLiteral("self_heal dropped — ") + reason);
}

void TunnelWatch::finishSelfHeal(const QString& outcome, const std::optional<QDateTime>& nowUtc)
{
    const std::optional<SelfHealTrack> taken = takeSelfHeal();
    if (!taken)
        return;
    const SelfHealTrack track = *taken;
    const QDateTime at = nowUtc.value_or(hooks_.nowUtc().toUTC());
    const int cycle = loopsInWindow(at);
    const Json data = selfHealEventData(cycle, track, at, outcome);
    QStringList pairs;
    for (const auto& [key, value] : data.items())
        pairs << QString::fromStdString(key) + QLatin1Char('=') +
                     QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump());
    const QString text = pairs.join(QLatin1Char(' '));
    if (!selfHealBudgetAllows(at)) {
        hooks_.log(QStringLiteral("self_heal ") + text + QStringLiteral(" (не отправлено: потолок ") +
                   QString::number(SelfHealBudget::maxPerHour) + QStringLiteral("/ч)"));
        return;
    }
    hooks_.log(QStringLiteral("self_heal ") + text);
    Json payload = session_.connectContext(session_.triedIncludingCurrent() + 1);
    for (const auto& [key, value] : data.items())
        payload[key] = value;
    const bool bad = outcome == QLatin1String("failed") || outcome == QLatin1String("cancelled");
    hooks_.event(TelemetryEventType::selfHeal, payload, bad ? TelemetryLevel::warning : TelemetryLevel::info,
                 selfHealMessage(track.stage, outcome));
}

void TunnelWatch::beginCoreExitSelfHeal()
{
    TunnelWatch& watch = *this;
    if (!watch.health().selfHeal)
        watch.adoptSelfHeal(newSelfHeal(QStringLiteral("core_exit"), hooks_.nowUtc().toUTC()));
    if (watch.health().selfHeal->decided)
        return;
    watch.decideSelfHeal(watch.health().selfHeal->checks > 0 ? std::optional(QStringLiteral("core_exit"))
                                                              : std::nullopt);
}

void TunnelWatch::onWatchdogRestart()
{
    beginCoreExitSelfHeal();
    registerAutoReconnect(QStringLiteral("core_exit"));
    session_.startAttempt(true, QStringLiteral("reconnect"));
}

// ---- traffic stream ------------------------------------------------------------------

void TunnelWatch::onTrafficStreamDown()
{
    if (session_.topics().machine.state() != VpnConnectionState::connected)
        return;
    hooks_.log(QStringLiteral("traffic stream keeps dropping — probing the tunnel"));
    hooks_.startDetached(runHealthProbe(), QStringLiteral("health probe"));
}

void TunnelWatch::onTraffic(const TrafficSnapshot& snapshot)
{
    // An idle tunnel sends the same figures every second: nothing shown changes.
    const bool moved = hooks_.showTraffic(snapshot);
    noteTraffic(snapshot.up + snapshot.down, ports().monotonicNowPort().count());
    maybeMoveNodeAddress();
    if (moved)
        hooks_.trafficChanged();
}

// ---- DNS failures in the core's statistics ------------------------------------------

QString dnsFailDetail(const CoreStatWindow& window, const std::optional<QString>& variant)
{
    return QStringLiteral("dns_fail=") + QString::number(window.dnsFail) + QStringLiteral(" dns_pipe=") +
           QString::number(window.dnsPipe) + QStringLiteral(" dns_ok=") +
           (window.dnsOk ? QString::number(*window.dnsOk) : QStringLiteral("na")) + QStringLiteral(" variant=") +
           (variant && !variant->isEmpty() ? *variant : QStringLiteral("-"));
}

void TunnelWatch::maybeDnsFail(const CoreStatWindow& window)
{
    // 1.
    const bool failing = (!window.dnsOk && window.dnsPipe >= 3) ||
                         (window.dnsFail >= 5 && window.dnsOk && *window.dnsOk == 0) ||
                         (window.dnsPipe >= 3 && 2 * window.dnsPipe >= window.dnsOk.value_or(0));
    if (!failing)
        return;
    // 2.
    if (session_.topics().machine.state() != VpnConnectionState::connected || health().healthReconnectPending)
        return;
    // 3.
    const std::optional<VlessLink> link = session_.topics().subscription.activeProfile();
    const std::optional<QString> variant = link ? std::optional<QString>(linkVariant(*link)) : std::nullopt;
    const QString detail = dnsFailDetail(window, variant);
    // 4.
    if (!session_.coreRun().allowDnsFail(ports().coreLogClockPort())) {
        hooks_.localLog(QStringLiteral("health check failed (dnsFail) ") + detail +
                        QStringLiteral(" — лечили меньше 2 мин назад, ждём"));
        return;
    }
    // 5.
    hooks_.log(QStringLiteral("health check failed (dnsFail) ") + detail);
    if (!health().selfHeal)
        adoptSelfHeal(newSelfHeal(QStringLiteral("dns"), hooks_.nowUtc().toUTC().addSecs(-window.windowSeconds)));
    decideSelfHeal(QStringLiteral("dns"));
    // 6.
    if (link) {
        session_.nodePicker().noteEntryFailure(*link, QStringLiteral("dns"));
        if (variant && !variant->isEmpty())
            session_.nodePicker().markBadVariant(*variant);
        session_.nodePicker().switchAwayFromBadVariant(QStringLiteral("dnsFail"));
    }
    // 7.
    scheduleHealthReconnect(QStringLiteral("health check failed (dnsFail)"));
}
