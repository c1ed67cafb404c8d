// The core's log: what leaves the machine, the statistics windows, the fatal
// lines, and the core-log and remote-DNS levers.
#include "ui/state/app_controller/connection_session.h"
#include "core/connection_state.h"

#include "core/client_caps.h"
#include "core/core_failure.h"
#include "core/singbox_config.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QUrl>

inline namespace app_controller_core_log {

constexpr Millis kFatalHangCheck{1'500};

QString hostOfUrl(const std::optional<QString>& url)
{
    return url ? QUrl(*url).host() : QString();
}

}  // namespace app_controller_core_log

void ConnectionSession::prepareCoreLogForRun(const QList<VlessLink>& links, const QMap<QString, QString>& dialAddresses)
{
    QStringList secrets;
    for (const VlessLink& link : links)
        for (const QString& value : link.secretValues())
            if (!value.isEmpty())
                secrets << value;
    secrets << hooks_.clashApiSecret();

    // The client's own destinations stay readable; everything else is masked.
    const ServiceHosts hosts = ServiceHosts::fromBuildSettings();
    QStringList keepHosts;
    QStringList keepIps;
    for (const VlessLink& link : links) {
        keepHosts << link.host;
        keepIps << link.host;
    }
    keepHosts << hosts.serviceDomains << hosts.probeHost << hosts.captiveHost << hostOfUrl(hosts.webSiteUrl)
              << hostOfUrl(subscriptionUrl());
    keepIps << dialAddresses.values() << hosts.probeIpv4;
    // A hang check of the previous run still runs: it finds that run gone and says so.
    coreRun_.prepareLogForRun(hooks_.coreLogClock(), secrets,
                                         CoreDestinationMasker(keepHosts, keepIps));
}

void ConnectionSession::onCoreOutputLine(const QString& line, const CoreRunId& run)
{
    if (!coreRun_.isCurrentRun(run))
        return;
    const std::optional<CoreLine> parsed = parseCoreLine(line);
    if (!parsed)
        return;
    if (isCoreFatalLine(line) && coreRun_.noteFatalLine())
        onCoreFatal(line, run);
    if (line.contains(QStringLiteral("open interface take too much time")))
        onAdapterSlow(run);
    const Millis clock = hooks_.coreLogClock();
    if (const std::optional<CoreStatWindow> window = coreRun_.countLine(*parsed, clock))
        onCoreStatWindow(*window);
    if (!hooks_.coreDebugLog())
        return;
    const bool muted = hooks_.telemetryBacklogged();
    for (const QString& text : coreRun_.forwardLine(*parsed, clock, muted)) {
        if (!hooks_.coreDebugLog())
            break;
        hooks_.appLog(text);
    }
}

void ConnectionSession::onCoreStatWindow(const CoreStatWindow& window, bool judge)
{
    const bool counted = window.dnsOk.value_or(0) != 0 || window.dnsFail != 0 || window.dnsPipe != 0 ||
                         window.dnsCancel != 0 || window.dnsTimeout != 0 || window.dnsOther != 0 ||
                         window.connOk != 0 || window.connFail != 0;
    if (counted && coreRun_.coreLog().coreLogForwarder.mode() != CoreLogMode::off) {
        const std::optional<VlessLink> active = activeProfile();
        wireCoreLog(window.toWire(active ? active->host : QString(), active ? linkVariant(*active) : QString()));
    }
    if (judge)
        tunnelWatch_.maybeDnsFail(window);
}

void ConnectionSession::wireCoreLog(const QString& text)
{
    if (hooks_.coreDebugLog())
        hooks_.appLog(text);
}

void ConnectionSession::flushCoreLogForRun()
{
    const Millis clock = hooks_.coreLogClock();
    if (const std::optional<CoreStatWindow> window = coreRun_.flushStats(clock))
        onCoreStatWindow(*window, false);
    const bool muted = hooks_.telemetryBacklogged();
    if (const std::optional<QString> report = coreRun_.flushForwarder(clock, muted))
        wireCoreLog(*report);
}

void ConnectionSession::onCoreFatal(const QString& line, const CoreRunId& run)
{
    const CoreLogForwarder& forwarder = coreRun_.coreLog().coreLogForwarder;
    const std::optional<QString> redacted = forwarder.redactForWire(line.trimmed());
    // This line may leave the machine as app-log telemetry: a secret never enters it.
    emitLog(hooks_.log, redacted ? coreFatalLogLine(*redacted) : QStringLiteral("core_fatal line=<secret>"));
    const QDateTime fatalAt = hooks_.nowUtc();
    QPointer<ConnectionSession> self(this);
    coreRun_.armFatalTimer(hooks_.timers(kFatalHangCheck, [self, run, fatalAt] {
        if (self)
            self->onCoreFatalProcessHung(run, fatalAt);
    }));
}

void ConnectionSession::onCoreFatalProcessHung(const CoreRunId& run, const QDateTime& fatalAt)
{
    const std::optional<CoreRunId> current = hooks_.managedRun();
    const bool ours = coreRun_.isCurrentRun(run);
    if (!ours || !current || !(*current == run)) {
        emitLog(hooks_.log, QStringLiteral("core_fatal: запуск ядра уже завершён (вышел сам или остановлен) — перезапуск не нужен"));
        return;
    }
    emitLog(hooks_.log, QStringLiteral("core_fatal: процесс жив через 1500 мс после падения — висит"));
    coreRun_.closeCreationWindow(run, QStringLiteral("fatal_hung"));
    const VpnConnectionState state = machine().state();
    if (state == VpnConnectionState::connected) {
        if (!tunnelWatch_.health().selfHeal)
            tunnelWatch_.adoptSelfHeal(tunnelWatch_.newSelfHeal(QStringLiteral("core_fatal"), fatalAt));
        tunnelWatch_.decideSelfHeal(QStringLiteral("core_fatal"));
        tunnelWatch_.scheduleHealthReconnect(QStringLiteral("core_fatal"), true);
    } else if (state == VpnConnectionState::connecting) {
        tunnelWatch_.scheduleHealthReconnect(QStringLiteral("core_fatal during connect"), true);
    }
}

void ConnectionSession::onAdapterSlow(const CoreRunId&) {}

void ConnectionSession::traceDevnode() {}

QCoro::Task<std::optional<QString>> ConnectionSession::readCoreTailQuiet()
{
    std::optional<std::optional<QString>> read;
    try {
        QCoro::Task<std::optional<std::optional<QString>>> reading = hooks_.readCoreLog();
        read = co_await std::move(reading);
    } catch (...) {
        read.reset();
    }
    if (!read)
        co_return std::nullopt;
    std::optional<QString> tail = *read;
    co_return tail;
}

QCoro::Task<bool> ConnectionSession::coreShowsProgress()
{
    if (!hooks_.managedRun() && !hooks_.coreStarting())
        co_return false;
    QPointer<ConnectionSession> self(this);
    QCoro::Task<std::optional<QString>> reading = readCoreTailQuiet();
    const std::optional<QString> tail = co_await std::move(reading);
    if (!self)
        co_return false;
    if (tail && !tail->isEmpty()) {
        const QByteArray hash = QCryptographicHash::hash(tail->toUtf8(), QCryptographicHash::Sha256);
        if (coreRun_.noteTailHash(hash))
            emitLog(hooks_.log, QStringLiteral("core still working (log grew)"));
    }
    co_return hooks_.managedRun().has_value() || hooks_.coreStarting();
}

QCoro::Task<bool> ConnectionSession::coreSaysNodeUnreachable()
{
    QPointer<ConnectionSession> self(this);
    const int generation = connect_.connectGeneration;
    QCoro::Task<std::optional<QString>> reading = readCoreTailQuiet();
    const std::optional<QString> tail = co_await std::move(reading);
    if (!self || generation != connect_.connectGeneration || !tail || tail->isEmpty())
        co_return false;
    std::optional<QDateTime> since = coreRun_.start().coreStartedAt;
    if (!since && attempt_.attemptStartedAt)
        since = QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<Millis>(attempt_.attemptStartedAt->time_since_epoch()).count());
    co_return classifyCoreFailure(QString(), since, tail) == CoreFailureKind::serverUnreachable;
}

void ConnectionSession::onCoreLogLeversChanged(CoreLogMode mode, int rate)
{
    if (!coreRun_.setCoreLogLevers(mode, rate))
        return;
    const CoreLogForwarder& forwarder = coreRun_.coreLog().coreLogForwarder;
    const bool quiet = mode == CoreLogMode::stats || mode == CoreLogMode::off;
    emitLog(hooks_.log, QStringLiteral("core_log mode=") + coreLogModeName(mode) + QStringLiteral(" rate=") +
        QString::number(forwarder.ratePerMinute()) + QStringLiteral(" level_next_start=") +
        (quiet ? QStringLiteral("warn") : QStringLiteral("info")));
    persistSettings();
}

void ConnectionSession::onDnsRemoteChanged(RemoteDnsMode mode)
{
    if (!coreRun_.setDnsRemote(mode))
        return;
    emitLog(hooks_.log, QStringLiteral("dns_remote mode=") + wire(mode) +
        QStringLiteral(" source=pulse applies=next_core_start"));
    persistSettings();
}

void ConnectionSession::traceConnect(const QString& event, const Json& fields, const std::optional<QString>& id,
                                     bool localOnly)
{
    connectTrace(event, fields, id, localOnly);
}

void ConnectionSession::logLine(const QString& text, SessionLogOptions options)
{
    hooks_.logLine(text, options.wire, options.localOnly);
}
