// Tunnel verification and the connected announcement.
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/engine_ports.h"
#include "ui/state/app_controller/locations_topic.h"
#include "ui/state/app_controller/notices_topic.h"
#include "ui/state/app_controller/split_tunnel_topic.h"
#include "ui/state/app_controller/subscription_topic.h"
#include "ui/state/app_controller/account_topic.h"

#include "core/attribution.h"
#include "core/client_caps.h"
#include "core/connect_diagnostics.h"
#include "core/error_text.h"
#include "core/shared_task.h"
#include "core/network_transition.h"
#include "core/node_rank.h"
#include "core/time_limit.h"

#include <QPointer>
#include <QTimer>

#include <functional>

inline namespace app_controller_verify {

constexpr Millis kSlowProbe{3'000};
constexpr Millis kSlowProbeDiagnosticDelay{100};
constexpr Millis kConnectedTransition{8'000};
constexpr Millis kPingsAfterConnect{5'000};
constexpr int kSafeMtu = 1420;

std::string str(const QString& s)
{
    return s.toStdString();
}

std::string num(qint64 n)
{
    return QString::number(n).toStdString();
}

QCoro::Task<ProbeOutcome> noProbe()
{
    co_return ProbeOutcome::failure(probe_code::kOther, 0);
}

QCoro::Task<std::optional<ProbeOutcome>> noDirectProbe()
{
    co_return std::nullopt;
}

QCoro::Task<bool> noCoreVerdict()
{
    co_return false;
}

QCoro::Task<> afterDelay(TimerFactory timers, Millis delay, std::function<void()> then)
{
    co_await waitFor(std::move(timers), delay);
    then();
}

}  // namespace app_controller_verify

QCoro::Task<> ConnectionSession::verifyAndAnnounce()
{
    QPointer<ConnectionSession> self(this);
    const int generation = connectGeneration();
    const std::optional<CoreRunId> run = coreRun_.start().coreRunId;
    const std::optional<VlessLink> link = activeProfile();
    machine().enterVerification();
    // The machine's connect timer is stopped from here on: an error that ends
    // the verification or its failover must fail the connect, or the machine
    // would stay connecting until the user steps in.
    std::exception_ptr escaped;
    try {
        setPhase(ConnectPhase::verify);
        const QString traceId = connectTraceId();
        const std::optional<QDateTime> windowStart = coreRun_.nodeWindowStart();
        const int coreStarts = coreRun_.start().coreStarts;
        const bool hurried = attempt_.sharedFailure.hurried();

        // The probes reach back into the session only while it exists: the
        // verifier's ladder may outlive it by one step.
        TunnelProbeFunction tunnelProbe = [self, coreStarts, windowStart, generation, traceId](qint64 limitMs) {
            if (!self)
                return noProbe();
            return self->tracedTunnelProbe(limitMs, coreStarts, windowStart, generation, traceId);
        };
        DirectProbeFunction directProbe = [self] {
            if (!self)
                return noDirectProbe();
            return self->hooks_.directProbe();
        };
        std::function<bool()> isStale = [self, generation] {
            return !self || self->connectGeneration() != generation ||
                   self->machine().state() != VpnConnectionState::connecting;
        };
        CoreCheckFunction nodeUnreachable = [self] {
            if (!self)
                return noCoreVerdict();
            return self->hooks_.nodeUnreachable();
        };
        auto verifier = std::make_shared<ConnectVerifier>(std::move(tunnelProbe), std::move(directProbe),
                                                          std::move(isStale), ports().timerFactoryPort, PauseFunction{},
                                                          std::move(nodeUnreachable), hurried, ports().monotonicNowPort);

        const NodeRankProbeHosts targets = NodeRankProbeHosts::fromBuild();
        Json fields = Json::object();
        fields["primary"] = str(targets.probeHost);
        fields["fallback"] = str(targets.captiveHost);
        fields["tun_mtu"] = attempt_.tunMtuActive;
        fields["pass"] = attempt_.tunPass;
        fields["hurried"] = hurried ? 1 : 0;
        connectTrace(QStringLiteral("verify_p2_targets"), fields, traceId);
        captureAdapterInventory(QStringLiteral("before_p2"));

        adoptVerifier(verifier);
        std::exception_ptr failure;
        std::optional<VerifyResult> outcome;
        try {
            QCoro::Task<VerifyResult> running = verifier->run();
            outcome = co_await std::move(running);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        releaseVerifier(verifier);
        if (failure)
            std::rethrow_exception(failure);
        const VerifyResult result = *outcome;

        const bool current =
            generation == connectGeneration() && machine().state() == VpnConnectionState::connecting;
        if (result.timedOut) {
            if (current)
                machine().failConnect(QStringLiteral("connect timeout after verification budget"));
            co_return;
        }
        const std::optional<CoreRunId> managers = hooks_.coreProcess().currentRun();
        if (result.cancelled || !current || !run || !coreRun_.isCurrentRun(*run) ||
            !managers || !(*managers == *run))
            co_return;
        if (result.verdict == VerifyVerdict::verified) {
            announceConnected(result);
            co_return;
        }
        QCoro::Task<> failing = handleVerifyFailure(link, result, generation);
        co_await std::move(failing);
    } catch (...) {
        escaped = std::current_exception();
    }
    if (!escaped || !self)
        co_return;
    log(QStringLiteral("failover error: ") + errorTypeName(escaped) + QStringLiteral(": ") + errorText(escaped));
    if (generation == connectGeneration() && machine().state() == VpnConnectionState::connecting) {
        machine().failConnect(QStringLiteral("verify: failover_error"));
        notifyListeners();
    }
}

QCoro::Task<ProbeOutcome> ConnectionSession::tracedTunnelProbe(qint64 limitMs, int coreStarts,
                                                               std::optional<QDateTime> windowStart, int generation,
                                                               QString traceId)
{
    QPointer<ConnectionSession> self(this);
    const int attempt = countP2Attempt();
    Json start = Json::object();
    start["attempt"] = attempt;
    start["timeout_ms"] = limitMs;
    start["total_ms"] = connectElapsedMs();
    connectTrace(QStringLiteral("verify_p2_start"), start);

    const UptimeClock watch = ports().monotonicNowPort;
    const Millis began = watch();
    std::optional<ProbeOutcome> outcome;
    std::exception_ptr failure;
    try {
        QCoro::Task<ProbeOutcome> probing = hooks_.tunnelProbe(static_cast<int>(limitMs));
        outcome = co_await std::move(probing);
    } catch (...) {
        failure = std::current_exception();
    }
    // A probe that answers after its connect was cancelled or replaced is no
    // step of that connect any more: it goes back to the verifier untraced.
    if (!self || generation != connectGeneration()) {
        if (failure)
            std::rethrow_exception(failure);
        co_return *outcome;
    }
    const qint64 watched = (watch() - began).count();
    Json finish = Json::object();
    finish["attempt"] = attempt;
    if (failure) {
        // The verifier counts a throwing probe as one failed try.
        finish["outcome"] = "other";
        finish["duration_ms"] = watched;
        finish["total_ms"] = connectElapsedMs();
        connectTrace(QStringLiteral("verify_p2_finish"), finish);
        std::rethrow_exception(failure);
    }
    const qint64 duration = outcome->durationMs() < 1 ? watched : outcome->durationMs();
    QString word;
    if (outcome->ok())
        word = outcome->fallbackUsed() ? QStringLiteral("ok_fallback") : QStringLiteral("ok");
    else
        word = outcome->outcome().value_or(probe_code::kOther);
    finish["outcome"] = str(word);
    finish["duration_ms"] = duration;
    finish["total_ms"] = connectElapsedMs();
    if (outcome->p2Primary())
        finish["primary"] = str(*outcome->p2Primary());
    if (outcome->p2Fallback())
        finish["fallback"] = str(*outcome->p2Fallback());
    connectTrace(QStringLiteral("verify_p2_finish"), finish);
    if (outcome->ok() && duration >= kSlowProbe.count() && windowStart)
        startDetachedTask(captureSlowP2CoreDiagnostics(attempt, coreStarts, *windowStart, generation, traceId),
                          QStringLiteral("slow tunnel probe diagnostics"));
    co_return *outcome;
}

QCoro::Task<> ConnectionSession::captureSlowP2CoreDiagnostics(int probeAttempt, int coreStarts,
                                                              QDateTime windowStart, int generation, QString traceId)
{
    QPointer<ConnectionSession> self(this);
    {
        QCoro::Task<> pause = waitFor(ports().timerFactoryPort, kSlowProbeDiagnosticDelay);
        co_await std::move(pause);
    }
    const std::function unchanged = [this, generation, coreStarts] {
        return generation == connectGeneration() && coreStarts == coreRun_.start().coreStarts;
    };
    if (!self || !unchanged())
        co_return;
    std::optional<QString> tail;
    bool unreadable = false;
    try {
        QCoro::Task<std::optional<QString>> reading = readCoreTailQuiet();
        tail = co_await std::move(reading);
    } catch (...) {
        unreadable = true;
    }
    if (!self || !unchanged())
        co_return;
    Json fields = Json::object();
    fields["attempt"] = probeAttempt;
    if (unreadable) {
        fields["available"] = 0;
        connectTrace(QStringLiteral("verify_p2_core"), fields, traceId);
        co_return;
    }
    fields["available"] = tail ? 1 : 0;
    const CoreConnectivitySummary summary = summarizeCoreConnectivityLog(tail, windowStart);
    for (const auto& [key, value] : summary.toTraceFields())
        fields[str(key)] = value.toLongLong();
    connectTrace(QStringLiteral("verify_p2_core"), fields, traceId);
}

void ConnectionSession::announceConnected(const VerifyResult& result)
{
    machine().onCoreReady();

    // A reconnect for a network change that has not fired yet is not needed
    // any more: this attempt connected; the tunnel is checked once more instead.
    if (tunnelWatch().callOffNetworkReconnect()) {
        log(QStringLiteral("network-change reconnect cancelled — попытка подключилась, проверяю туннель"));
        startDetachedTask(tunnelWatch_.runHealthProbe(), QStringLiteral("health probe"));
        startDetachedTask(splitTunnel().recheckBypassDnsAfterNetworkChange(),
                          QStringLiteral("bypass DNS recheck"));
    }

    try {
        hooks_.startTraffic();
    } catch (const std::exception& error) {
        log(QStringLiteral("traffic stream not started: ") + QString::fromUtf8(error.what()));
    }
    startDetachedTask(markFirstConnectDone(), QStringLiteral("first connect flag"));
    resetAdapterNotReadyStreak();
    emit tunnelVerified();

    noteConnected(nowUtc().toLocalTime());
    emit trafficSessionBegan();
    startDetachedTask(hooks_.coreProcess().flushSystemDns(), QStringLiteral("system DNS flush"));
    NetworkTransition::instance().markFor(kConnectedTransition);
    splitTunnel().checkBrowserExtensions();
    startDetachedTask(topics_.notices.maybeAskNotificationAuth(), QStringLiteral("notification permission"));

    const std::optional<VlessLink> link = activeProfile();
    const QString host = link ? link->host : QString();
    {
        Json data = Json::object();
        data["ms"] = connectElapsedMs();
        data["host"] = str(host);
        event(TelemetryEventType::connectSuccess, data);
    }

    if (const std::optional<bool> owed = tunnelWatch().takeRestartAfterConnect()) {
        const bool byHand = *owed;
        QPointer<ConnectionSession> self(this);
        QTimer::singleShot(0, this, [self, byHand] {
            if (!self || self->machine().state() != VpnConnectionState::connected)
                return;
            self->log(QStringLiteral("location: доводим смену страны рестартом"));
            self->startDetachedTask(self->subscription().applyLinks(byHand), QStringLiteral("location restart"));
        });
    }

    if (locations().pingRoundWanted()) {
        QPointer<ConnectionSession> self(this);
        startDetachedTask(afterDelay(ports().timerFactoryPort, kPingsAfterConnect,
                                     [self] {
                                         if (self)
                                             self->startDetachedTask(
                                                 self->locations().measurePings(QStringLiteral("подключение"), true),
                                                 QStringLiteral("location pings"));
                                     }),
                          QStringLiteral("location pings after connect"));
    }

    noteVerdict(QStringLiteral("verified"));
    topics_.account.noteFunnel(AttributionFunnelKind::connectionSuccess);

    tunnelWatch().clearNoInternetRetries();
    if (tunnelWatch().reconnect().reconnectPersistActive)
        log(QStringLiteral("auto_reconnect_success attempt=") +
            QString::number(tunnelWatch().reconnect().reconnectPersistAttempts) +
            QStringLiteral(" persist_round=") + QString::number(tunnelWatch().reconnect().persistRound));
    tunnelWatch_.resetReconnectPersist(true);
    endAutoSeries();

    const QDateTime utc = nowUtc().toUTC();
    tunnelWatch().noteVerifiedConnect(utc);
    if (tunnelWatch().health().selfHeal)
        tunnelWatch_.finishSelfHeal(tunnelWatch().health().selfHeal->outcomeFor(host), utc);

    const int tried = attempt_.failover.triedCount() + 1;
    if (result.fallbackUsed)
        log(QStringLiteral("verify: owned P2 unavailable — legacy fallback verified tunnel"));
    if (result.via5xx) {
        log(QStringLiteral("verify: probe answered ") +
            (result.statusCode ? QString::number(*result.statusCode) : QStringLiteral("-")) +
            QStringLiteral(" through the tunnel (server=") + result.respServer.value_or(QStringLiteral("-")) +
            QStringLiteral(") — our probe host is unwell, not the node: verified by its answer, circle not spun"));
        Json data = connectContext(tried);
        data["err"] = "probe_5xx";
        data["status"] = num(result.statusCode.value_or(0));
        data["node"] = str(host);
        event(TelemetryEventType::probeUnavailable, data, TelemetryLevel::warning, QStringLiteral("probe_5xx"));
    }
    if (link) {
        const auto [entry, node] = nodePicker_.entryKeysOf(*link);
        nodePicker_.entryBackoff().noteSuccess(entry.value_or(QString()), node);
    }

    const QString variant = link ? linkVariant(*link) : QString();
    {
        Json data = connectContext(tried);
        data["node"] = str(host);
        if (!variant.isEmpty())
            data["variant"] = str(variant);
        data["tried"] = num(tried);
        if (result.probeTunnelMs >= 0)
            data["probe_tunnel_ms"] = num(result.probeTunnelMs);
        data["total_ms"] = num(connectElapsedMs());
        data["reconnect"] = attempt().attemptReconnect ? "1" : "0";
        data["source"] = str(attempt().attemptSource);
        data["cycle"] = num(tunnelWatch().loopsInWindow(utc));
        data["tun_mtu"] = num(attempt().tunMtuActive);
        data["pass"] = num(attempt().tunPass);
        const Json fastCheck = fastCheckVerifiedKeys(link);
        for (const auto& [key, value] : fastCheck.items())
            data[key] = value;
        event(TelemetryEventType::connectVerified, data, TelemetryLevel::info, QStringLiteral("connect_verified"));
    }

    // Only a second pass says which MTU this machine needs; the first pass
    // ran on the remembered choice and proves nothing new.
    if (attempt_.tunPass == 2) {
        const bool safe = attempt_.tunMtuActive == kSafeMtu;
        if (safe != coreRun_.start().tunMtuSafe) {
            coreRun_.setTunMtuSafe(safe);
            log(QStringLiteral("tun profile: запомнили MTU ") + QString::number(attempt_.tunMtuActive) +
                QStringLiteral(" для этой машины"));
            persistSettings();
        }
    }

    log(QStringLiteral("connected via ") + host + QStringLiteral(" variant=") +
        (variant.isEmpty() ? QStringLiteral("-") : variant) + QStringLiteral(" (verified p2=") +
        QString::number(result.probeTunnelMs) + QStringLiteral("ms, tried=") + QString::number(tried) +
        QLatin1Char(')'));
    finishAttempt(QStringLiteral("connected"));
}

Json ConnectionSession::fastCheckVerifiedKeys(const std::optional<VlessLink>& link) const
{
    const FastCheckRound* round = nodePicker_.fastCheckFor(connectSeq());
    FastCheckCounts counts;
    if (round && link)
        counts = round->countsFor(profiles());
    Json fields = Json::object();
    fields["fc"] = str(counts.fc());
    fields["fc_wait_ms"] = num(attempt_.fastCheckWaitMs);
    fields["fc_mark"] = str(round && link ? reachMarkWord(round->markOf(*link)) : QStringLiteral("none"));
    if (const int position = srvPosOf(link); position > 0)
        fields["srv_pos"] = num(position);
    return fields;
}

int ConnectionSession::srvPosOf(const std::optional<VlessLink>& link) const
{
    if (!link)
        return 0;
    const QString key = link->nodeKey();
    const QList<VlessLink>& all = allProfiles();
    for (int i = 0; i < all.size(); ++i)
        if (all[i].nodeKey() == key)
            return i + 1;
    return 0;
}

QCoro::Task<std::optional<ProbeOutcome>> ConnectionSession::defaultDirectProbe()
{
    const QString url = subscriptionUrl().value_or(QString());
    co_return co_await ports().directProbePort(url, hooks_.apiHttp());
}
