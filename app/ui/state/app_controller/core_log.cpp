// The core's log: what leaves the machine, the statistics windows, the fatal
// lines, and the core-log and remote-DNS levers.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/connection_session.h"

#include "core/client_caps.h"
#include "core/core_failure.h"
#include "core/singbox_config.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QUrl>

namespace {

constexpr Millis kFatalHangCheck{1'500};

QString hostOfUrl(const std::optional<QString>& url)
{
    return url ? QUrl(*url).host() : QString();
}

}  // namespace

void AppController::prepareCoreLogForRun(const QList<VlessLink>& links, const QMap<QString, QString>& dialAddresses)
{
    QStringList secrets;
    for (const VlessLink& link : links)
        for (const QString& value : link.secretValues())
            if (!value.isEmpty())
                secrets << value;
    secrets << clashApiSecret_.get();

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
    session_->coreRun().prepareLogForRun(ports_.coreLogClockPort(), secrets,
                                         CoreDestinationMasker(keepHosts, keepIps));
}

void AppController::onCoreOutputLine(const QString& line, const CoreRunId& run)
{
    if (!session_->coreRun().isCurrentRun(run))
        return;
    const std::optional<CoreLine> parsed = parseCoreLine(line);
    if (!parsed)
        return;
    if (isCoreFatalLine(line) && session_->coreRun().noteFatalLine())
        onCoreFatal(line, run);
    if (line.contains(QStringLiteral("open interface take too much time")))
        onAdapterSlow(run);
    const Millis clock = ports_.coreLogClockPort();
    if (const std::optional<CoreStatWindow> window = session_->coreRun().countLine(*parsed, clock))
        onCoreStatWindow(*window);
    if (!heartbeat_->debugLog)
        return;
    const bool muted = telemetry_.isSet() && telemetry_->bulkBacklogged();
    for (const QString& text : session_->coreRun().forwardLine(*parsed, clock, muted)) {
        if (!heartbeat_->debugLog)
            break;
        event(TelemetryEventType::appLog, {.message = text});
    }
}

void AppController::onCoreStatWindow(const CoreStatWindow& window, bool judge)
{
    const bool counted = window.dnsOk.value_or(0) != 0 || window.dnsFail != 0 || window.dnsPipe != 0 ||
                         window.dnsCancel != 0 || window.dnsTimeout != 0 || window.dnsOther != 0 ||
                         window.connOk != 0 || window.connFail != 0;
    if (counted && session_->coreRun().coreLog().coreLogForwarder.mode() != CoreLogMode::off) {
        const std::optional<VlessLink> active = activeProfile();
        wireCoreLog(window.toWire(active ? active->host : QString(), active ? linkVariant(*active) : QString()));
    }
    if (judge)
        maybeDnsFail(window);
}

void AppController::wireCoreLog(const QString& text)
{
    if (heartbeat_->debugLog)
        event(TelemetryEventType::appLog, {.message = text});
}

void AppController::flushCoreLogForRun()
{
    const Millis clock = ports_.coreLogClockPort();
    if (const std::optional<CoreStatWindow> window = session_->coreRun().flushStats(clock))
        onCoreStatWindow(*window, false);
    const bool muted = telemetry_.isSet() && telemetry_->bulkBacklogged();
    if (const std::optional<QString> report = session_->coreRun().flushForwarder(clock, muted))
        wireCoreLog(*report);
}

void AppController::onCoreFatal(const QString& line, const CoreRunId& run)
{
    const CoreLogForwarder& forwarder = session_->coreRun().coreLog().coreLogForwarder;
    const std::optional<QString> redacted = forwarder.redactForWire(line.trimmed());
    // This line may leave the machine as app-log telemetry: a secret never enters it.
    log(redacted ? coreFatalLogLine(*redacted) : QStringLiteral("core_fatal line=<secret>"));
    const QDateTime fatalAt = nowUtc();
    QPointer<AppController> self(this);
    session_->coreRun().armFatalTimer(ports_.timerFactoryPort(kFatalHangCheck, [self, run, fatalAt] {
        if (self)
            self->onCoreFatalProcessHung(run, fatalAt);
    }));
}

void AppController::onCoreFatalProcessHung(const CoreRunId& run, const QDateTime& fatalAt)
{
    const std::optional<CoreRunId> current = coreProcess_->currentRun();
    const bool ours = session_->coreRun().isCurrentRun(run);
    if (!ours || !current || !(*current == run)) {
        log(QStringLiteral("core_fatal: запуск ядра уже завершён (вышел сам или остановлен) — перезапуск не нужен"));
        return;
    }
    log(QStringLiteral("core_fatal: процесс жив через 1500 мс после падения — висит"));
    closeCreationWindow(QStringLiteral("fatal_hung"), run);
    const VpnConnectionState state = machine_->state();
    if (state == VpnConnectionState::connected) {
        if (!session_->tunnelWatch().health().selfHeal)
            session_->tunnelWatch().adoptSelfHeal(newSelfHeal(QStringLiteral("core_fatal"), fatalAt));
        session_->tunnelWatch().decideSelfHeal(QStringLiteral("core_fatal"));
        scheduleHealthReconnect(QStringLiteral("core_fatal"), true);
    } else if (state == VpnConnectionState::connecting) {
        scheduleHealthReconnect(QStringLiteral("core_fatal during connect"), true);
    }
}

void AppController::onAdapterSlow(const CoreRunId&) {}

void AppController::traceDevnode() {}

QCoro::Task<std::optional<QString>> AppController::readCoreTailQuiet()
{
    std::optional<std::optional<QString>> read;
    try {
        QCoro::Task<std::optional<std::optional<QString>>> reading = boundedCoreLogRead_->read();
        read = co_await std::move(reading);
    } catch (...) {
        read.reset();
    }
    if (!read)
        co_return std::nullopt;
    std::optional<QString> tail = *read;
    co_return tail;
}

QCoro::Task<bool> AppController::coreShowsProgress()
{
    if (!coreProcess_->currentRun() && !coreProcess_->startingRunId())
        co_return false;
    QPointer<AppController> self(this);
    QCoro::Task<std::optional<QString>> reading = readCoreTailQuiet();
    const std::optional<QString> tail = co_await std::move(reading);
    if (!self)
        co_return false;
    if (tail && !tail->isEmpty()) {
        const QByteArray hash = QCryptographicHash::hash(tail->toUtf8(), QCryptographicHash::Sha256);
        if (session_->coreRun().noteTailHash(hash))
            log(QStringLiteral("core still working (log grew)"));
    }
    co_return coreProcess_->currentRun().has_value() || coreProcess_->startingRunId().has_value();
}

QCoro::Task<bool> AppController::coreSaysNodeUnreachable()
{
    QPointer<AppController> self(this);
    const int generation = session_->connectGeneration();
    QCoro::Task<std::optional<QString>> reading = readCoreTailQuiet();
    const std::optional<QString> tail = co_await std::move(reading);
    if (!self || generation != session_->connectGeneration() || !tail || tail->isEmpty())
        co_return false;
    std::optional<QDateTime> since = session_->coreRun().start().coreStartedAt;
    if (!since && session_->attempt().attemptStartedAt)
        since = QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<Millis>(session_->attempt().attemptStartedAt->time_since_epoch()).count());
    co_return classifyCoreFailure(QString(), since, tail) == CoreFailureKind::serverUnreachable;
}

void AppController::onCoreLogLeversChanged(CoreLogMode mode, int rate)
{
    if (!session_->coreRun().setCoreLogLevers(mode, rate))
        return;
    const CoreLogForwarder& forwarder = session_->coreRun().coreLog().coreLogForwarder;
    const bool quiet = mode == CoreLogMode::stats || mode == CoreLogMode::off;
    log(QStringLiteral("core_log mode=") + coreLogModeName(mode) + QStringLiteral(" rate=") +
        QString::number(forwarder.ratePerMinute()) + QStringLiteral(" level_next_start=") +
        (quiet ? QStringLiteral("warn") : QStringLiteral("info")));
    persistSettings();
}

void AppController::onDnsRemoteChanged(RemoteDnsMode mode)
{
    if (!session_->coreRun().setDnsRemote(mode))
        return;
    log(QStringLiteral("dns_remote mode=") + wire(mode) +
        QStringLiteral(" source=pulse applies=next_core_start"));
    persistSettings();
}
