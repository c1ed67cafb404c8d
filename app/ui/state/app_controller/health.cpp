// Connected-state health probes, self-heal episodes and the traffic stream.
//
// Nothing in the machine notices a verified tunnel that silently stops
// carrying traffic, so while connected a probe runs every 30 s; failed probes
// are counted and enough of them in a row restart the core through the
// machine. Each outage is followed as one self-heal episode that ends with one
// "self_heal" event (at most 12 an hour).
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/traffic_counters.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/split_tunnel_topic.h"

#include "core/client_caps.h"
#include "core/connect_diagnostics.h"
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

void AppController::startHealthChecks()
{
    armHealthTimer();

    // The node's address is watched as long as the checks run.
    TunnelWatch& watch = session_->tunnelWatch();
    if (const std::optional<VlessLink> link = activeProfile()) {
        if (watch.noteConnectedAddress(link->host, session_->coreRun().start().dialAddresses.value(link->host),
                                       ports_.monotonicNowPort().count()))
            log(QStringLiteral("node_addr_moved_noop node=") + link->host, {.localOnly = true});
    }
    QPointer<AppController> self(this);
    watch.startNodeAddrTicks(ports_.timerFactoryPort, kNodeAddrInterval, [self] {
        if (!self)
            return;
        self->maybeMoveNodeAddress();
        self->startDetachedTask(self->recheckNodeAddresses(QStringLiteral("timer")),
                                QStringLiteral("node address recheck"));
    });
}

void AppController::armHealthTimer()
{
    QPointer<AppController> self(this);
    session_->tunnelWatch().armHealthTimer(ports_.timerFactoryPort(kHealthInterval, [self] {
        if (!self)
            return;
        // Periodic: the next tick is armed before this one's probe runs.
        self->armHealthTimer();
        self->startDetachedTask(self->runHealthProbe(), QStringLiteral("health probe"));
    }));
}

bool AppController::healthReconnectPending() const
{
    return session_->tunnelWatch().health().healthReconnectPending;
}

void AppController::stopHealthChecks()
{
    session_->tunnelWatch().stopHealthChecks();
}

// ---- the probe -----------------------------------------------------------------------

QCoro::Task<> AppController::runHealthProbe(bool afterWake)
{
    // 1.
    if (machine_->state() != VpnConnectionState::connected)
        co_return;
    if (!afterWake && session_->tunnelWatch().health().wakeCheckActive)
        co_return;
    if (session_->tunnelWatch().health().healthProbeRunning || session_->tunnelWatch().health().healthReconnectPending)
        co_return;

    // 2.
    QPointer<AppController> self(this);
    const int generation = session_->connectGeneration();
    const int epoch = session_->tunnelWatch().health().healthEpoch;
    const auto done = std::make_shared<OneShotSignal>();
    session_->tunnelWatch().beginHealthProbe(done);
    const QDateTime at = nowUtc().toUTC();
    const std::function finish = [self, done] {
        if (self)
            self->session_->tunnelWatch().endHealthProbe(done);
        done->fire();
    };

    // 3.
    HealthTickVerdict verdict = HealthTickVerdict::ok;
    try {
        std::function<QCoro::Task<bool>()> alive = [self]() -> QCoro::Task<bool> {
            if (!self)
                return AppControllerPorts::answer(false);
            return self->clashApi_->probeAlive(kAliveLimit);
        };
        std::function<void(const ProbeOutcome&)> on5xx = [self](const ProbeOutcome& outcome) {
            if (!self)
                return;
            self->log(QStringLiteral("health: probe answered ") +
                      (outcome.statusCode() ? QString::number(*outcome.statusCode()) : QStringLiteral("-")) +
                      QStringLiteral(" through the tunnel — path alive, session kept"));
        };
        const std::function<QCoro::Task<ProbeOutcome>(int)> p2 = p2Probe_.get();
        TunnelProbeFunction tunnel = [p2](qint64 limitMs) { return p2(static_cast<int>(limitMs)); };
        QCoro::Task<HealthTickVerdict> ticking =
            runHealthTick(std::move(alive), std::move(on5xx), std::move(tunnel), ports_.timerFactoryPort,
                          ports_.monotonicNowPort);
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
    const bool current = generation == session_->connectGeneration() &&
                         machine_->state() == VpnConnectionState::connected &&
                         epoch == session_->tunnelWatch().health().healthEpoch;
    if (current && afterWake) {
        onWakeProbeVerdict(verdict, at);
    } else if (current) {
        noteHealthTick(verdict, at);
        if (session_->tunnelWatch().countHealthTick(verdict)) {
            session_->tunnelWatch().decideSelfHeal();
            const std::optional<VlessLink> link = activeProfile();
            if (verdict == HealthTickVerdict::tunnelFail && link)
                noteEntryFailure(*link, QStringLiteral("health"));
            scheduleHealthReconnect(QStringLiteral("health check failed ") +
                                    QString::number(HealthPolicy::thresholdFor(verdict)) + QStringLiteral(" times (") +
                                    healthTickVerdictName(verdict) + QLatin1Char(')'));
            if (verdict == HealthTickVerdict::nodeFail)
                startDetachedTask(logCoreTailOnHealthFailure(at), QStringLiteral("health core tail"));
        } else if (verdict != HealthTickVerdict::ok) {
            log(QStringLiteral("health check failed (") +
                QString::number(session_->tunnelWatch().health().healthPolicy.failures()) +
                QLatin1Char('/') + QString::number(HealthPolicy::thresholdFor(verdict)) + QStringLiteral(", ") +
                healthTickVerdictName(verdict) + QStringLiteral(") — will re-check in ") +
                QString::number(kHealthRetry.count() / 1000) + QLatin1Char('s'));
            scheduleHealthRetry();
        }
    }

    // 7.
    finish();
}

void AppController::scheduleHealthRetry()
{
    QPointer<AppController> self(this);
    session_->tunnelWatch().armHealthRetryTimer(ports_.timerFactoryPort(kHealthRetry, [self] {
        if (!self)
            return;
        self->startDetachedTask(self->runHealthProbe(), QStringLiteral("health probe"));
    }));
}

void AppController::noteHealthTick(HealthTickVerdict verdict, const QDateTime& nowUtc)
{
    if (verdict == HealthTickVerdict::ok) {
        if (session_->tunnelWatch().health().selfHeal && !session_->tunnelWatch().health().selfHeal->decided)
            dropSelfHeal(QStringLiteral("path answered again after ") +
                         QString::number(session_->tunnelWatch().health().selfHeal->checks) +
                         QStringLiteral(" failed check(s)"));
        return;
    }
    const QString stage =
        verdict == HealthTickVerdict::nodeFail ? QStringLiteral("core") : QStringLiteral("tunnel");
    if (!session_->tunnelWatch().health().selfHeal)
        session_->tunnelWatch().adoptSelfHeal(newSelfHeal(stage, nowUtc));
    session_->tunnelWatch().noteSelfHealCheck(stage);
}

QCoro::Task<> AppController::logCoreTailOnHealthFailure(QDateTime nowUtc)
{
    QPointer<AppController> self(this);
    const bool alive = coreProcess_->currentRun().has_value() || coreProcess_->startingRunId().has_value();
    std::optional<QString> tail;
    try {
        QCoro::Task<std::optional<QString>> reading = readCoreTailQuiet();
        tail = co_await std::move(reading);
    } catch (...) {
        tail.reset();
    }
    if (!self)
        co_return;
    const QStringList lines = redactedCoreTail(tail, nowUtc.addSecs(-kTailSinceS), kTailMaxLines);
    const QString n = QString::number(lines.size());
    log(QStringLiteral("health_core_state alive=") + (alive ? QStringLiteral("1") : QStringLiteral("0")) +
        QStringLiteral(" tail_lines=") + n);
    for (qsizetype i = 0; i < lines.size(); ++i)
        log(QStringLiteral("health_core_tail ") + QString::number(i + 1) + QLatin1Char('/') + n + QStringLiteral(": ") +
            lines[i]);
}

// ---- the health reconnect ------------------------------------------------------------

void AppController::scheduleHealthReconnect(const QString& reason, bool immediate, bool networkChange, bool resume)
{
    // 1.
    const bool urgent = immediate || resume || networkChange;
    const VpnConnectionState state = machine_->state();
    const bool connecting = state == VpnConnectionState::connecting;
    if (!(state == VpnConnectionState::connected || (urgent && connecting)))
        return;
    // 2.
    if (resume)
        dropSelfHeal(QStringLiteral("resume after sleep"));
    else if (networkChange)
        session_->tunnelWatch().decideSelfHeal();
    // 3.
    if (connectNeedsRenewal()) {
        suppressReconnectForRenewal(reason);
        return;
    }
    // 4.
    if (immediate) {
        session_->tunnelWatch().cancelHealthReconnectTimer();
    } else if (const std::unique_ptr<OneShotTimer>& armed = session_->tunnelWatch().health().healthReconnectTimer;
               armed && armed->isActive()) {
        return;
    }
    // 5.
    if ((networkChange || immediate) && connecting &&
        session_->tunnelWatch().health().stormGuard.failedCycles >=
            session_->tunnelWatch().health().stormGuard.maxFailedCycles) {
        stopReconnectStorm(reason);
        return;
    }
    // 6.
    if (resume)
        session_->setConnectGeneration(session_->connectGeneration() + 1);
    // 7.
    Millis delay{0};
    if (resume) {
        delay = kResumeDelay;
    } else if (networkChange && !immediate) {
        delay = std::chrono::duration_cast<Millis>(session_->tunnelWatch().nextChangeDelay(nowUtc().toUTC()));
    } else if (!(immediate && connecting)) {
        delay = std::chrono::duration_cast<Millis>(session_->tunnelWatch().nextReconnectDelay());
    }
    if (immediate)
        delay = Millis(0);
    // 8.
    session_->tunnelWatch().markHealthReconnectPending(networkChange && !immediate);
    // 9.
    log(QStringLiteral("connection unhealthy (") + reason + QStringLiteral(") — reconnecting in ") +
        QString::number(delay.count() / 1000) + QLatin1Char('s'));
    notifyListeners();
    // 10.
    const HealthReconnectPlan plan{reason, immediate, networkChange, resume, urgent, connecting};
    QPointer<AppController> self(this);
    session_->tunnelWatch().armHealthReconnectTimer(ports_.timerFactoryPort(delay, [self, plan] {
        if (self)
            self->fireHealthReconnect(plan);
    }));
}

void AppController::fireHealthReconnect(const HealthReconnectPlan& plan)
{
    // 1.
    const VpnConnectionState state = machine_->state();
    // 2.
    session_->tunnelWatch().endHealthReconnectWait();
    notifyListeners();
    // 3.
    if (!(state == VpnConnectionState::connected || (plan.urgent && state == VpnConnectionState::connecting)))
        return;
    // 4.
    if (connectNeedsRenewal()) {
        suppressReconnectForRenewal(plan.reason);
        return;
    }
    // 5.
    if (plan.networkChange && plan.wasConnecting && state == VpnConnectionState::connected) {
        log(QStringLiteral("health reconnect skipped — попытка успела подключиться, проверяю туннель"));
        startDetachedTask(runHealthProbe(), QStringLiteral("health probe"));
        startDetachedTask(splitTunnelTopic_->recheckBypassDnsAfterNetworkChange(), QStringLiteral("bypass DNS recheck"));
        return;
    }
    // 6.
    log(QStringLiteral("health reconnect"));
    if (!plan.resume) {
        QString verdict;
        if (plan.immediate)
            verdict = QStringLiteral("core_fatal");
        else if (state != VpnConnectionState::connecting)
            verdict = session_->lastVerdict().value_or(QStringLiteral("core_exit"));
        else
            verdict = QStringLiteral("superseded");
        registerAutoReconnect(verdict);
        session_->tunnelWatch().countAutoCycle();
        session_->setConnectGeneration(session_->connectGeneration() + 1);
    }
    // 7.
    session_->startAttempt(true, QStringLiteral("reconnect"));
    session_->setAwaitUplinkFirst(true);
    // 8.
    if (plan.urgent)
        startDetachedTask(machine_->restartForNetworkChange(), QStringLiteral("health reconnect"));
    else
        startDetachedTask(machine_->restart(), QStringLiteral("health reconnect"));
}

void AppController::suppressReconnectForRenewal(const QString& reason)
{
    log(QStringLiteral("reconnect suppressed — subscription expired (") + reason + QLatin1Char(')'));
    finishSelfHeal(QStringLiteral("failed"));
    startDetachedTask(disconnect(), QStringLiteral("disconnect for renewal"));
}

// ---- self-heal episodes --------------------------------------------------------------

SelfHealTrack AppController::newSelfHeal(const QString& stage, const QDateTime& nowUtc)
{
    SelfHealTrack track;
    track.stage = stage;
    track.startedAt = nowUtc;
    if (const std::optional<VlessLink> link = activeProfile()) {
        track.node = link->host;
        track.variant = linkVariant(*link);
    }
    if (session_->tunnelWatch().health().verifiedAtUtc)
        track.uptimeS = std::max<qint64>(0, session_->tunnelWatch().health().verifiedAtUtc->secsTo(nowUtc));
    return track;
}

void AppController::dropSelfHeal(const QString& reason)
{
    if (!session_->tunnelWatch().takeSelfHeal())
        return;
    log(QStringLiteral("self_heal dropped — ") + reason, {.localOnly = true});
}

void AppController::finishSelfHeal(const QString& outcome, const std::optional<QDateTime>& nowUtc)
{
    const std::optional<SelfHealTrack> taken = session_->tunnelWatch().takeSelfHeal();
    if (!taken)
        return;
    const SelfHealTrack track = *taken;
    const QDateTime at = nowUtc.value_or(this->nowUtc().toUTC());
    const int cycle = session_->tunnelWatch().loopsInWindow(at);
    const Json data = selfHealEventData(cycle, track, at, outcome);
    QStringList pairs;
    for (const auto& [key, value] : data.items())
        pairs << QString::fromStdString(key) + QLatin1Char('=') +
                     QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump());
    const QString text = pairs.join(QLatin1Char(' '));
    if (!session_->tunnelWatch().selfHealBudgetAllows(at)) {
        log(QStringLiteral("self_heal ") + text + QStringLiteral(" (не отправлено: потолок ") +
            QString::number(SelfHealBudget::maxPerHour) + QStringLiteral("/ч)"));
        return;
    }
    log(QStringLiteral("self_heal ") + text);
    Json payload = session_->connectContext(session_->triedIncludingCurrent() + 1);
    for (const auto& [key, value] : data.items())
        payload[key] = value;
    const bool bad = outcome == QLatin1String("failed") || outcome == QLatin1String("cancelled");
    event(TelemetryEventType::selfHeal, {.data = payload,
                                         .level = bad ? TelemetryLevel::warning : TelemetryLevel::info,
                                         .message = selfHealMessage(track.stage, outcome)});
}

void AppController::beginCoreExitSelfHeal()
{
    TunnelWatch& watch = session_->tunnelWatch();
    if (!watch.health().selfHeal)
        watch.adoptSelfHeal(newSelfHeal(QStringLiteral("core_exit"), nowUtc().toUTC()));
    if (watch.health().selfHeal->decided)
        return;
    watch.decideSelfHeal(watch.health().selfHeal->checks > 0 ? std::optional(QStringLiteral("core_exit"))
                                                              : std::nullopt);
}

void AppController::onWatchdogRestart()
{
    beginCoreExitSelfHeal();
    registerAutoReconnect(QStringLiteral("core_exit"));
    session_->startAttempt(true, QStringLiteral("reconnect"));
}

// ---- traffic stream ------------------------------------------------------------------

void AppController::onTrafficStreamDown()
{
    if (machine_->state() != VpnConnectionState::connected)
        return;
    log(QStringLiteral("traffic stream keeps dropping — probing the tunnel"));
    startDetachedTask(runHealthProbe(), QStringLiteral("health probe"));
}

void AppController::onTraffic(const TrafficSnapshot& snapshot)
{
    // An idle tunnel sends the same figures every second: nothing shown changes.
    const bool moved =
        traffic().noteSnapshot(snapshot.up, snapshot.down, snapshot.uploadTotal, snapshot.downloadTotal);
    session_->tunnelWatch().noteTraffic(snapshot.up + snapshot.down, ports_.monotonicNowPort().count());
    maybeMoveNodeAddress();
    if (moved)
        emit trafficChanged();
}

// ---- DNS failures in the core's statistics ------------------------------------------

QString dnsFailDetail(const CoreStatWindow& window, const std::optional<QString>& variant)
{
    return QStringLiteral("dns_fail=") + QString::number(window.dnsFail) + QStringLiteral(" dns_pipe=") +
           QString::number(window.dnsPipe) + QStringLiteral(" dns_ok=") +
           (window.dnsOk ? QString::number(*window.dnsOk) : QStringLiteral("na")) + QStringLiteral(" variant=") +
           (variant && !variant->isEmpty() ? *variant : QStringLiteral("-"));
}

void AppController::maybeDnsFail(const CoreStatWindow& window)
{
    // 1.
    const bool failing = (!window.dnsOk && window.dnsPipe >= 3) ||
                         (window.dnsFail >= 5 && window.dnsOk && *window.dnsOk == 0) ||
                         (window.dnsPipe >= 3 && 2 * window.dnsPipe >= window.dnsOk.value_or(0));
    if (!failing)
        return;
    // 2.
    if (machine_->state() != VpnConnectionState::connected || session_->tunnelWatch().health().healthReconnectPending)
        return;
    // 3.
    const std::optional<VlessLink> link = activeProfile();
    const std::optional<QString> variant = link ? std::optional<QString>(linkVariant(*link)) : std::nullopt;
    const QString detail = dnsFailDetail(window, variant);
    // 4.
    if (!session_->coreRun().allowDnsFail(ports_.coreLogClockPort())) {
        log(QStringLiteral("health check failed (dnsFail) ") + detail +
                QStringLiteral(" — лечили меньше 2 мин назад, ждём"),
            {.localOnly = true});
        return;
    }
    // 5.
    log(QStringLiteral("health check failed (dnsFail) ") + detail);
    if (!session_->tunnelWatch().health().selfHeal)
        session_->tunnelWatch().adoptSelfHeal(
            newSelfHeal(QStringLiteral("dns"), nowUtc().toUTC().addSecs(-window.windowSeconds)));
    session_->tunnelWatch().decideSelfHeal(QStringLiteral("dns"));
    // 6.
    if (link) {
        noteEntryFailure(*link, QStringLiteral("dns"));
        if (variant && !variant->isEmpty())
            session_->nodePicker().markBadVariant(*variant);
        switchAwayFromBadVariant(QStringLiteral("dnsFail"));
    }
    // 7.
    scheduleHealthReconnect(QStringLiteral("health check failed (dnsFail)"));
}
