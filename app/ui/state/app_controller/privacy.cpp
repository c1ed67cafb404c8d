// The user's telemetry consent and what honours it: the switch, the purge of
// stored telemetry and pending diagnostic packages, the server's diagnostic
// levers, diagnostics at start-up and shutdown, the repair of the
// installation, the installer-log report and the support message text.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/split_tunnel_topic.h"
#include "ui/state/app_controller/updates_topic.h"

#include "core/error_text.h"
#include "core/wire_redactor.h"
#include "platform/app_log_file_io.h"

#include "tarnwick/build_settings.h"

#include <QTimer>

inline namespace app_controller_privacy {

constexpr qsizetype kDraftMax = 2'000;
constexpr qsizetype kDraftReserve = 16;
constexpr qsizetype kDraftMinRoom = 200;

QString purgeFailedLine()
{
    return QStringLiteral("diagnostic privacy cleanup unavailable");
}

}  // namespace app_controller_privacy

// ---- the consent switch ---------------------------------------------------------------

void AppController::setTelemetryEnabled(bool on)
{
    if (!settings_.restored)
        settings_.pendingTelemetry = on;
    prefs_.telemetryEnabled = on;
    const bool proven = settings_.diagConsentProven;
    telemetry_->setEnabled(on && proven);
    if (!proven)
        account_.consentChangePending = true;
    if (!on || !proven)
        invalidateDiagnosticPackages(true);
    else if (settings_.diagnosticPurgeRequired || settings_.telemetryPurgeRequired)
        startDetachedTask(retryPrivacyPurge(), QStringLiteral("privacy purge"));
    else if (account_.telemetryContextReady)
        startDetachedTask(telemetry_->start(), QStringLiteral("telemetry start"));
    else
        refreshTelemetryContext();
    heartbeat_->setEnabled(on && proven);
    if (!on)
        handlePulsePush(std::nullopt);
    persistSettings();
    notifyListeners();
}

// ---- the purge ----------------------------------------------------------------------

void AppController::invalidateDiagnosticPackages(bool includeTelemetry)
{
    account_.telemetryContextRetry.reset();
    settings_.diagnosticPurgeRequired = true;
    if (includeTelemetry)
        settings_.telemetryPurgeRequired = true;
    settings_.purgeKeepsLaunchBuffer = false;
    // The purge generation: a run that began before this demand is discarded.
    ++account_.diagEpoch;
    diagHttp_->cancel();
    if (includeTelemetry) {
        telemetryHttp_->cancel();
        account_.telemetryContextKey.reset();
        account_.telemetryContextReady = false;
    }
    // The purge starts on the next turn of the event loop: even when every
    // part answers at once, it never ends inside the call that demanded it,
    // so the caller goes on with the owed flags set and nothing handed over.
    QTimer::singleShot(0, this, [this] { startDetachedTask(retryPrivacyPurge(), QStringLiteral("privacy purge")); });
}

QCoro::Task<> AppController::retryPrivacyPurge()
{
    QPointer<AppController> self(this);
    if (account_.privacyPurge.isRunning()) {
        co_await account_.privacyPurge.run({});
        co_return;
    }
    if (!settings_.diagnosticPurgeRequired && !settings_.telemetryPurgeRequired)
        co_return;
    const int generation = account_.diagEpoch;
    const std::function once = [this] { return runPrivacyPurge(); };
    co_await account_.privacyPurge.run(once);
    if (!self)
        co_return;
    // A demand during the run discarded its result: run again.
    if (account_.diagEpoch != generation) {
        co_await retryPrivacyPurge();
        co_return;
    }
    if (!settings_.diagnosticPurgeRequired && !settings_.telemetryPurgeRequired)
        refreshTelemetryContext();
}

QCoro::Task<> AppController::runPrivacyPurge()
{
    QPointer<AppController> self(this);
    try {
        const int generation = account_.diagEpoch;
        const bool diagnosticFlag = settings_.diagnosticPurgeRequired;
        const bool telemetryFlag = settings_.telemetryPurgeRequired;
        const bool keepLaunchBuffer = std::exchange(settings_.purgeKeepsLaunchBuffer, false);

        // Both parts start now; the flags are stored as set before either is awaited.
        std::optional<QCoro::Task<bool>> diagnosticPart;
        if (diagnosticFlag)
            diagnosticPart.emplace(diag_->invalidatePending());
        std::optional<QCoro::Task<bool>> telemetryPart;
        if (telemetryFlag)
            telemetryPart.emplace(configureTelemetryContext(std::nullopt, keepLaunchBuffer));
        QCoro::Task<> firstSave = saveSettingsRequired();
        co_await std::move(firstSave);
        bool diagnosticDone = true;
        if (diagnosticPart)
            diagnosticDone = co_await std::move(*diagnosticPart);
        bool telemetryDone = true;
        if (telemetryPart)
            telemetryDone = co_await std::move(*telemetryPart);
        if (!self || account_.diagEpoch != generation || !diagnosticDone || !telemetryDone)
            co_return;

        settings_.diagnosticPurgeRequired = false;
        settings_.telemetryPurgeRequired = false;
        const bool wasBlocked = settings_.diagConsentBlocked;
        if (account_.consentChangePending)
            settings_.diagConsentBlocked = false;
        std::exception_ptr saveFailure;
        try {
            QCoro::Task<> save = saveSettingsRequired();
            co_await std::move(save);
        } catch (...) {
            saveFailure = std::current_exception();
        }
        if (!self)
            co_return;
        if (saveFailure) {
            settings_.diagnosticPurgeRequired = settings_.diagnosticPurgeRequired || diagnosticFlag;
            settings_.telemetryPurgeRequired = settings_.telemetryPurgeRequired || telemetryFlag;
            settings_.diagConsentBlocked = wasBlocked;
            log(purgeFailedLine(), {.localOnly = true});
            co_return;
        }
        if (account_.diagEpoch != generation)
            co_return;
        if (account_.consentChangePending) {
            settings_.diagConsentProven = true;
            account_.consentChangePending = false;
            telemetry_->setEnabled(prefs_.telemetryEnabled);
            heartbeat_->setEnabled(prefs_.telemetryEnabled);
        }
        account_.telemetryContextKey.reset();
        account_.telemetryContextReady = false;
    } catch (...) {
        if (self)
            log(purgeFailedLine(), {.localOnly = true});
    }
}

// ---- levers and owner scope ---------------------------------------------------------------

void AppController::onDiagnosticLeversChanged(bool debugLog, bool diagUpload)
{
    const std::pair<bool, bool> levers{debugLog, diagUpload};
    if (account_.diagnosticLevers != levers) {
        account_.diagnosticLevers = levers;
        // The change counter the core-exit diagnostics compare.
        ++account_.diagLeverEpoch;
    }
    telemetry_->setDebugLogEnabled(debugLog);
    if (!diagUpload)
        invalidateDiagnosticPackages(false);
}

std::optional<QString> AppController::diagnosticOwnerScope() const
{
    if (settings_.diagnosticPurgeRequired || account_.privacyPurge.isRunning())
        return std::nullopt;
    return telemetryScope();
}

// ---- start-up and shutdown -------------------------------------------------------------------

void AppController::activateDiagnosticsAfterRestore()
{
    account_.diagnosticsActive = true;
    startDetachedTask(reportInstallerLog(), QStringLiteral("installer log"));
    if (settings_.diagnosticPurgeRequired || settings_.telemetryPurgeRequired)
        startDetachedTask(retryPrivacyPurge(), QStringLiteral("privacy purge"));
    refreshTelemetryContext();
}

QCoro::Task<> AppController::shutdownDiagnostics()
{
    QPointer<AppController> self(this);
    QCoro::Task<> telemetry = telemetry_->shutdown();
    QCoro::Task<> diagnostics = diag_->shutdown();
    co_await std::move(telemetry);
    co_await std::move(diagnostics);
    if (!self)
        co_return;
    telemetryHttp_->dispose();
    diagHttp_->dispose();
}

// ---- the environment report ------------------------------------------------------------------

void AppController::collectEnv(bool announce)
{
    startDetachedTask(runCollectEnv(announce), QStringLiteral("env snapshot"));
}

QCoro::Task<> AppController::runCollectEnv(bool announce)
{
    QPointer<AppController> self(this);
    account_.envReportRunning = true;
    if (announce)
        notifyListeners();
    std::exception_ptr failure;
    try {
        QCoro::Task<EnvReport> probe = ports_.envProbePort();
        const EnvReport report = co_await std::move(probe);
        if (!self)
            co_return;
        account_.envReport = report;
        accountTopic_->setTunnelCapability(assessTunnel(report));
        const TunnelCapability& capability = tunnelCapability();
        log(report.toLogLine(false), {.wire = report.toLogLine(true)});
        log(QStringLiteral("tunnel capability: ") + capability.wire());
        const TelemetryLevel level = !capability.blockers.isEmpty() ? TelemetryLevel::error
                                     : capability.conclusive        ? TelemetryLevel::info
                                                                    : TelemetryLevel::warning;
        event(TelemetryEventType::envSnapshot, {.data = report.toJson(), .level = level, .message = capability.wire()});
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        log(QStringLiteral("env snapshot failed: ") + errorText(failure));
    account_.envReportRunning = false;
    notifyListeners();
}

QCoro::Task<> AppController::refreshEnvReport()
{
    if (account_.envReportRunning)
        co_return;
    QPointer<AppController> self(this);
    QCoro::Task<> collected = runCollectEnv(true);
    co_await std::move(collected);
    if (!self)
        co_return;
    if (splitTunnelTopic_->browserCheckedBefore()) {
        QCoro::Task<> recheck = splitTunnelTopic_->runBrowserCheck(true);
        co_await std::move(recheck);
    }
}

bool AppController::installFilesMissing() const
{
    return session_->lastFailureKind() == CoreFailureKind::coreMissing ||
           tunnelCapability().blockers.contains(TunnelBlocker::coreMissing);
}

// ---- repair -------------------------------------------------------------------------------

QCoro::Task<> AppController::repairInstallation(QString source)
{
    UpdateManager& updates = *updateManager_;
    if (account_.repairRunning || updates.installing() || updates.silentAutoInstall())
        co_return;
    QPointer<AppController> self(this);
    account_.repairRunning = true;
    account_.repairOutcome.reset();
    notifyListeners();
    log(QStringLiteral("repair: source=") + source + QStringLiteral(" capability=") + tunnelCapability().wire() +
        QStringLiteral(" failure=") +
        (session_->lastFailureKind() ? coreFailureKindName(*session_->lastFailureKind()) : QStringLiteral("-")));
    std::exception_ptr failure;
    try {
        updates.armSilentAutoInstall(QStringLiteral("repair"));
        QCoro::Task<RepairPrepareOutcome> prepared = updates.prepareRepair();
        const RepairPrepareOutcome outcome = co_await std::move(prepared);
        if (!self)
            co_return;
        log(QStringLiteral("repair: outcome=") + repairPrepareOutcomeName(outcome));
        if (outcome == RepairPrepareOutcome::ready) {
            updatesTopic_->setUpdateInstalling(true);
            QCoro::Task<> install = updates.downloadAndInstall();
            co_await std::move(install);
        } else {
            account_.repairOutcome = outcome;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        log(QStringLiteral("repair: сорвалось (") + errorTypeName(failure) + QLatin1Char(')'));
    if (!updateManager_->installing()) {
        updatesTopic_->setUpdateInstalling(false);
        updateManager_->disarmSilentAutoInstall();
    }
    account_.repairRunning = false;
    notifyListeners();
}

std::optional<QString> AppController::repairProblemText() const
{
    if (!account_.repairOutcome)
        return std::nullopt;
    switch (*account_.repairOutcome) {
    case RepairPrepareOutcome::checkFailed: return strings().get(QStringLiteral("repair_failed_network"));
    case RepairPrepareOutcome::noRelease:
    case RepairPrepareOutcome::channelBehind:
    case RepairPrepareOutcome::rejected: return strings().get(QStringLiteral("repair_failed_server"));
    case RepairPrepareOutcome::ready:
    case RepairPrepareOutcome::busy: return std::nullopt;
    }
    return std::nullopt;
}

// ---- the installer log of the last update --------------------------------------------------

QCoro::Task<> AppController::reportInstallerLog()
{
    const std::function once = [this] { return reportInstallerLogOnce(); };
    co_await account_.installerLogReport.run(once);
}

QCoro::Task<> AppController::reportInstallerLogOnce()
{
    QPointer<AppController> self(this);
    const int epoch = sessionEpoch();
    const std::optional<QString> scope = diagnosticOwnerScope();
    std::optional<InstallerLogFile> file;
    try {
        QCoro::Task<std::optional<InstallerLogFile>> taken = ports_.installerLog.take();
        file = co_await std::move(taken);
    } catch (...) {
        co_return;
    }
    if (!self || !file)
        co_return;
    // The log stays for a later report when the session or owner moved meanwhile.
    if (sessionEpoch() != epoch || diagnosticOwnerScope() != scope)
        co_return;

    const InstallerLogHooks& hooks = ports_.installerLog;
    QStringList lines;
    const QString outcome = hooks.classify(file->lines);
    lines << QStringLiteral("installer_log outcome=") + outcome + QStringLiteral(" lines=") +
                 QString::number(file->lines.size()) + QStringLiteral(" age_s=") +
                 QString::number(std::chrono::duration_cast<std::chrono::seconds>(file->age).count()) +
                 QStringLiteral(" bytes=") + QString::number(file->bytes) + QStringLiteral(" version=") +
                 QString::fromLatin1(build_settings::kAppVersion);
    const std::optional<InstallerRelaunchVerdict> verdict =
        hooks.relaunchVerdict(file->lines, lifecycle_.launchSource == LaunchSource::windowsLogon);
    if (verdict)
        lines << verdict->line;
    if (outcome != QLatin1String("ok") || (verdict && verdict->failed)) {
        const QStringList tail = hooks.tail(file->lines);
        for (qsizetype i = 0; i < tail.size(); ++i)
            lines << QStringLiteral("installer_tail %1/%2: %3").arg(i + 1).arg(tail.size()).arg(tail[i]);
    }
    for (const QString& line : lines)
        log(line, {.localOnly = true});

    const bool debugLog = heartbeat_->debugLog;
    if (!scope || !prefs_.telemetryEnabled || !debugLog)
        co_return;
    QList<TelemetryEvent> events;
    const MicroTime stamp = now();
    for (const QString& line : lines)
        events << TelemetryEvent{TelemetryEventType::appLog, TelemetryLevel::info, stamp, line, std::nullopt};
    QCoro::Task<bool> added = telemetry_->addDurableBatch(events, file->id);
    const bool accepted = co_await std::move(added);
    if (!self || !accepted || sessionEpoch() != epoch || diagnosticOwnerScope() != scope ||
        !prefs_.telemetryEnabled || heartbeat_->debugLog != debugLog)
        co_return;
    bool marked = false;
    try {
        QCoro::Task<bool> mark = ports_.installerLog.markQueued(*file);
        marked = co_await std::move(mark);
    } catch (...) {
        marked = false;
    }
    if (self && !marked)
        log(QStringLiteral("installer log queued marker unavailable"), {.localOnly = true});
}

// ---- the support message and the logs folder ----------------------------------------------

QString AppController::buildSupportDraft() const
{
    QStringList head;
    head << strings().get(QStringLiteral("sys_check_support_topic")) << QStringLiteral("---")
         << QStringLiteral("Tarnwick %1 (modern)").arg(QString::fromLatin1(build_settings::kAppVersion))
         << account_.envReport.value_or(EnvReport::placeholder()).toLogLine(false)
         << QStringLiteral("capability: ") + tunnelCapability().wire();
    if (session_->lastFailureKind())
        head << QStringLiteral("lastFailure: ") + coreFailureKindName(*session_->lastFailureKind());
    QString draft = head.join(QLatin1Char('\n'));
    const qsizetype room = kDraftMax - draft.size() - kDraftReserve;
    if (room > kDraftMinRoom) {
        // The draft leaves the machine in a support message: each line is
        // redacted before it is measured and taken.
        QStringList taken;
        qsizetype used = 0;
        const std::deque<QString>& lines = log_.logLines;
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            const QString line = redactWireLine(*it, *services_.endpoints);
            if (used + line.size() + 1 > room)
                break;
            used += line.size() + 1;
            taken.prepend(line);
        }
        if (!taken.isEmpty())
            draft += QStringLiteral("\n---\n") + taken.join(QLatin1Char('\n')).trimmed();
    }
    if (draft.size() > kDraftMax)
        draft.truncate(kDraftMax);
    return draft;
}

QCoro::Task<> AppController::openLogs()
{
    log(QStringLiteral("diagnostics_status ") + telemetry_->localStatusLine(), {.localOnly = true});
    co_await openLogsFolder();
}
