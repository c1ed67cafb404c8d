// The user's telemetry consent and what honours it: the switch, the purge of
// stored telemetry and pending diagnostic packages, the server's diagnostic
// levers, diagnostics at start-up and shutdown, the repair of the
// installation, the installer-log report and the support message text.
#include "ui/state/app_controller/telemetry_topic.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/notices_topic.h"
#include "ui/state/app_controller/updates_topic.h"
#include "ui/state/app_controller/split_tunnel_topic.h"
#include "ui/state/app_controller/subscription_topic.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/app_log.h"
#include "ui/state/app_controller/preferences.h"
#include "ui/state/app_controller/ports.h"

#include "core/diag_service.h"
#include "core/error_text.h"
#include "core/heartbeat.h"
#include "core/telemetry.h"
#include "core/update_manager.h"
#include "core/wire_redactor.h"
#include "platform/app_paths.h"
#include "platform/app_log_file_io.h"
#include "platform/diagnostic_http_io.h"

#include "tarnwick/build_settings.h"

#include <QPointer>
#include <QTimer>

#include <utility>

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

void TelemetryTopic::setTelemetryEnabled(bool on)
{
    SettingsStore& stored = reads_.settings;
    if (!reads_.settings.restored())
        stored.setPendingTelemetry(on);
    const bool moved = reads_.prefs.telemetryEnabled() != on;
    reads_.prefs.setTelemetryEnabled(on);
    const bool proven = stored.diagConsentProven();
    host_.telemetry().setEnabled(on && proven);
    if (!proven)
        state_.consentChangePending = true;
    if (!on || !proven)
        invalidateDiagnosticPackages(true);
    else if (stored.diagnosticPurgeRequired() || stored.telemetryPurgeRequired())
        startDetachedTask(retryPrivacyPurge(), QStringLiteral("privacy purge"));
    else if (state_.telemetryContextReady)
        startDetachedTask(host_.telemetry().start(), QStringLiteral("telemetry start"));
    else
        refreshTelemetryContext();
    host_.heartbeat().setEnabled(on && proven);
    if (!on)
        handlePulsePush(std::nullopt);
    reads_.settings.persistSettings();
    if (moved)
        emit telemetryEnabledChanged(on);
    host_.changed();
}

Strings TelemetryTopic::strings() const
{
    return Strings(reads_.prefs.language());
}

// ---- the purge ----------------------------------------------------------------------

void TelemetryTopic::invalidateDiagnosticPackages(bool includeTelemetry)
{
    state_.telemetryContextRetry.reset();
    SettingsStore& stored = reads_.settings;
    stored.setDiagnosticPurgeRequired(true);
    if (includeTelemetry)
        stored.setTelemetryPurgeRequired(true);
    stored.setPurgeKeepsLaunchBuffer(false);
    // The purge generation: a run that began before this demand is discarded.
    ++state_.purgeGeneration;
    host_.diagHttp().cancel();
    if (includeTelemetry) {
        host_.telemetryHttp().cancel();
        state_.telemetryContextKey.reset();
        setContextReady(false);
    }
    // The purge starts on the next turn of the event loop: even when every
    // part answers at once, it never ends inside the call that demanded it,
    // so the caller goes on with the owed flags set and nothing handed over.
    QTimer::singleShot(0, this, [this] { startDetachedTask(retryPrivacyPurge(), QStringLiteral("privacy purge")); });
}

bool TelemetryTopic::purgeOwed() const
{
    const SettingsStore& stored = reads_.settings;
    return stored.diagnosticPurgeRequired() || stored.telemetryPurgeRequired();
}

QCoro::Task<> TelemetryTopic::retryPrivacyPurge()
{
    QPointer<TelemetryTopic> self(this);
    if (state_.privacyPurge.isRunning()) {
        co_await state_.privacyPurge.run({});
        co_return;
    }
    if (!purgeOwed())
        co_return;
    const int generation = state_.purgeGeneration;
    const std::function once = [this] { return runPrivacyPurge(); };
    co_await state_.privacyPurge.run(once);
    if (!self)
        co_return;
    // A demand during the run discarded its result: run again.
    if (state_.purgeGeneration != generation) {
        co_await retryPrivacyPurge();
        co_return;
    }
    if (!purgeOwed())
        refreshTelemetryContext();
}

QCoro::Task<> TelemetryTopic::runPrivacyPurge()
{
    QPointer<TelemetryTopic> self(this);
    try {
        const int generation = state_.purgeGeneration;
        const bool diagnosticFlag = reads_.settings.diagnosticPurgeRequired();
        const bool telemetryFlag = reads_.settings.telemetryPurgeRequired();
        const bool keepLaunchBuffer = reads_.settings.takePurgeKeepsLaunchBuffer();

        // Both parts start now; the flags are stored as set before either is awaited.
        std::optional<QCoro::Task<bool>> diagnosticPart;
        if (diagnosticFlag)
            diagnosticPart.emplace(host_.diag().invalidatePending());
        std::optional<QCoro::Task<bool>> telemetryPart;
        if (telemetryFlag)
            telemetryPart.emplace(configureTelemetryContext(std::nullopt, keepLaunchBuffer));
        QCoro::Task<> firstSave = reads_.settings.saveSettingsRequired();
        co_await std::move(firstSave);
        bool diagnosticDone = true;
        if (diagnosticPart)
            diagnosticDone = co_await std::move(*diagnosticPart);
        bool telemetryDone = true;
        if (telemetryPart)
            telemetryDone = co_await std::move(*telemetryPart);
        if (!self || state_.purgeGeneration != generation || !diagnosticDone || !telemetryDone)
            co_return;

        SettingsStore& stored = reads_.settings;
        stored.setDiagnosticPurgeRequired(false);
        stored.setTelemetryPurgeRequired(false);
        const bool wasBlocked = stored.diagConsentBlocked();
        if (state_.consentChangePending)
            stored.setDiagConsentBlocked(false);
        std::exception_ptr saveFailure;
        try {
            QCoro::Task<> save = reads_.settings.saveSettingsRequired();
            co_await std::move(save);
        } catch (...) {
            saveFailure = std::current_exception();
        }
        if (!self)
            co_return;
        SettingsStore& after = reads_.settings;
        if (saveFailure) {
            after.setDiagnosticPurgeRequired(after.diagnosticPurgeRequired() || diagnosticFlag);
            after.setTelemetryPurgeRequired(after.telemetryPurgeRequired() || telemetryFlag);
            after.setDiagConsentBlocked(wasBlocked);
            logLocal(purgeFailedLine());
            co_return;
        }
        if (state_.purgeGeneration != generation)
            co_return;
        if (state_.consentChangePending) {
            after.setDiagConsentProven(true);
            state_.consentChangePending = false;
            host_.telemetry().setEnabled(reads_.prefs.telemetryEnabled());
            host_.heartbeat().setEnabled(reads_.prefs.telemetryEnabled());
        }
        state_.telemetryContextKey.reset();
        setContextReady(false);
    } catch (...) {
        if (self)
            logLocal(purgeFailedLine());
    }
}

// ---- levers and owner scope ---------------------------------------------------------------

void TelemetryTopic::onDiagnosticLeversChanged(bool debugLog, bool diagUpload)
{
    const std::pair<bool, bool> levers{debugLog, diagUpload};
    if (state_.diagnosticLevers != levers) {
        state_.diagnosticLevers = levers;
        // The change counter the core-exit diagnostics compare.
        ++state_.diagLeverEpoch;
    }
    host_.telemetry().setDebugLogEnabled(debugLog);
    if (!diagUpload)
        invalidateDiagnosticPackages(false);
}

std::optional<QString> TelemetryTopic::diagnosticOwnerScope() const
{
    if (reads_.settings.diagnosticPurgeRequired() || state_.privacyPurge.isRunning())
        return std::nullopt;
    return telemetryScope();
}

// ---- start-up and shutdown -------------------------------------------------------------------

void TelemetryTopic::activateDiagnosticsAfterRestore()
{
    state_.diagnosticsActive = true;
    startDetachedTask(reportInstallerLog(), QStringLiteral("installer log"));
    if (purgeOwed())
        startDetachedTask(retryPrivacyPurge(), QStringLiteral("privacy purge"));
    refreshTelemetryContext();
}

QCoro::Task<> TelemetryTopic::shutdownDiagnostics()
{
    QPointer<TelemetryTopic> self(this);
    QCoro::Task<> telemetry = host_.telemetry().shutdown();
    QCoro::Task<> diagnostics = host_.diag().shutdown();
    co_await std::move(telemetry);
    co_await std::move(diagnostics);
    if (!self)
        co_return;
    host_.telemetryHttp().dispose();
    host_.diagHttp().dispose();
}

// ---- the environment report ------------------------------------------------------------------

void TelemetryTopic::collectEnv(bool announce)
{
    startDetachedTask(runCollectEnv(announce), QStringLiteral("env snapshot"));
}

QCoro::Task<> TelemetryTopic::runCollectEnv(bool announce)
{
    QPointer<TelemetryTopic> self(this);
    const bool wasRunning = std::exchange(state_.envReportRunning, true);
    if (!wasRunning)
        emit envReportRunningChanged(true);
    if (announce)
        host_.changed();
    std::exception_ptr failure;
    try {
        QCoro::Task<EnvReport> probe = ports_.envProbePort();
        const EnvReport report = co_await std::move(probe);
        if (!self)
            co_return;
        state_.envReport = report;
        emit envReportChanged();
        reads_.account.setTunnelCapability(assessTunnel(report));
        const TunnelCapability& capability = reads_.account.screens().tunnelCapability;
        host_.log(report.toLogLine(false), report.toLogLine(true), false);
        log(QStringLiteral("tunnel capability: ") + capability.wire());
        const TelemetryLevel level = !capability.blockers.isEmpty() ? TelemetryLevel::error
                                     : capability.conclusive        ? TelemetryLevel::info
                                                                    : TelemetryLevel::warning;
        host_.event(TelemetryEventType::envSnapshot, level, report.toJson(), capability.wire());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        log(QStringLiteral("env snapshot failed: ") + errorText(failure));
    state_.envReportRunning = false;
    emit envReportRunningChanged(false);
    host_.changed();
}

QCoro::Task<> TelemetryTopic::refreshEnvReport()
{
    if (state_.envReportRunning)
        co_return;
    QPointer<TelemetryTopic> self(this);
    QCoro::Task<> collected = runCollectEnv(true);
    co_await std::move(collected);
    if (!self)
        co_return;
    if (reads_.splitTunnel.browserCheckedBefore()) {
        QCoro::Task<> recheck = reads_.splitTunnel.runBrowserCheck(true);
        co_await std::move(recheck);
    }
}

bool TelemetryTopic::installFilesMissing() const
{
    return lastFailure_ == CoreFailureKind::coreMissing ||
           reads_.account.screens().tunnelCapability.blockers.contains(TunnelBlocker::coreMissing);
}

// ---- repair -------------------------------------------------------------------------------

QCoro::Task<> TelemetryTopic::repairInstallation(QString source)
{
    UpdateManager& updates = host_.updateManager();
    if (repair_.repairRunning || updates.installing() || updates.silentAutoInstall())
        co_return;
    QPointer<TelemetryTopic> self(this);
    repair_.repairRunning = true;
    repair_.repairOutcome.reset();
    emit repairChanged();
    host_.changed();
    const std::optional<CoreFailureKind> lastFailure = lastFailure_;
    log(QStringLiteral("repair: source=") + source + QStringLiteral(" capability=") +
        reads_.account.screens().tunnelCapability.wire() + QStringLiteral(" failure=") +
        (lastFailure ? coreFailureKindName(*lastFailure) : QStringLiteral("-")));
    std::exception_ptr failure;
    try {
        updates.armSilentAutoInstall(QStringLiteral("repair"));
        QCoro::Task<RepairPrepareOutcome> prepared = updates.prepareRepair();
        const RepairPrepareOutcome outcome = co_await std::move(prepared);
        if (!self)
            co_return;
        log(QStringLiteral("repair: outcome=") + repairPrepareOutcomeName(outcome));
        if (outcome == RepairPrepareOutcome::ready) {
            reads_.updates.setUpdateInstalling(true);
            QCoro::Task<> install = updates.downloadAndInstall();
            co_await std::move(install);
        } else {
            repair_.repairOutcome = outcome;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        log(QStringLiteral("repair: сорвалось (") + errorTypeName(failure) + QLatin1Char(')'));
    if (!host_.updateManager().installing()) {
        reads_.updates.setUpdateInstalling(false);
        host_.updateManager().disarmSilentAutoInstall();
    }
    repair_.repairRunning = false;
    emit repairChanged();
    host_.changed();
}

std::optional<QString> TelemetryTopic::repairProblemText() const
{
    if (!repair_.repairOutcome)
        return std::nullopt;
    switch (*repair_.repairOutcome) {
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

QCoro::Task<> TelemetryTopic::reportInstallerLog()
{
    // The hand-over that asks while a report runs may have made the owner or
    // the queue ready only after that report looked.
    if (state_.installerLogReport.isRunning())
        state_.installerLogAgain = true;
    const std::function once = [this] { return reportInstallerLogRuns(); };
    co_await state_.installerLogReport.run(once);
}

QCoro::Task<> TelemetryTopic::reportInstallerLogRuns()
{
    QPointer<TelemetryTopic> self(this);
    do {
        state_.installerLogAgain = false;
        co_await reportInstallerLogOnce();
    } while (self && state_.installerLogAgain);
}

QCoro::Task<> TelemetryTopic::reportInstallerLogOnce()
{
    QPointer<TelemetryTopic> self(this);
    const int epoch = sessionEpoch();
    const std::optional<QString> scope = diagnosticOwnerScope();
    std::optional<InstallerLogFile> file;
    try {
        QCoro::Task<std::optional<InstallerLogFile>> taken = ports_.installerLog.takeInstallerLogPort();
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
        hooks.relaunchVerdict(file->lines, (reads_.lifecycle.launchSource() == LaunchSource::windowsLogon));
    if (verdict)
        lines << verdict->line;
    if (outcome != QLatin1String("ok") || (verdict && verdict->failed)) {
        const QStringList tail = hooks.tail(file->lines);
        for (qsizetype i = 0; i < tail.size(); ++i)
            lines << QStringLiteral("installer_tail %1/%2: %3").arg(i + 1).arg(tail.size()).arg(tail[i]);
    }
    if (state_.installerLogWritten != file->id) {
        state_.installerLogWritten = file->id;
        for (const QString& line : lines)
            logLocal(line);
    }

    const bool debugLog = host_.heartbeat().debugLog;
    if (!scope || !reads_.prefs.telemetryEnabled() || !debugLog)
        co_return;
    QList<TelemetryEvent> events;
    const MicroTime stamp = now();
    for (const QString& line : lines)
        events << TelemetryEvent{TelemetryEventType::appLog, TelemetryLevel::info, stamp, line, std::nullopt};
    QCoro::Task<bool> added = host_.telemetry().addDurableBatch(events, file->id);
    const bool accepted = co_await std::move(added);
    if (!self || !accepted || sessionEpoch() != epoch || diagnosticOwnerScope() != scope ||
        !reads_.prefs.telemetryEnabled() || host_.heartbeat().debugLog != debugLog)
        co_return;
    bool marked = false;
    try {
        QCoro::Task<bool> mark = ports_.installerLog.markQueued(*file);
        marked = co_await std::move(mark);
    } catch (...) {
        marked = false;
    }
    if (self && !marked)
        logLocal(QStringLiteral("installer log queued marker unavailable"));
}

// ---- the support message and the logs folder ----------------------------------------------

QString TelemetryTopic::buildSupportDraft() const
{
    QStringList head;
    head << strings().get(QStringLiteral("sys_check_support_topic")) << QStringLiteral("---")
         << QStringLiteral("Tarnwick %1 (modern)").arg(QString::fromLatin1(build_settings::kAppVersion))
         << state_.envReport.value_or(EnvReport::placeholder()).toLogLine(false)
         << QStringLiteral("capability: ") + reads_.account.screens().tunnelCapability.wire();
    if (const std::optional<CoreFailureKind> lastFailure = lastFailure_)
        head << QStringLiteral("lastFailure: ") + coreFailureKindName(*lastFailure);
    QString draft = head.join(QLatin1Char('\n'));
    const qsizetype room = kDraftMax - draft.size() - kDraftReserve;
    if (room > kDraftMinRoom) {
        // The draft leaves the machine in a support message: each line is
        // redacted before it is measured and taken.
        QStringList taken;
        qsizetype used = 0;
        const std::deque<QString>& lines = reads_.appLog.lines();
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            const QString line = redactWireLine(*it, reads_.endpoints);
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

QCoro::Task<> TelemetryTopic::openLogs()
{
    logLocal(QStringLiteral("diagnostics_status ") + host_.telemetry().localStatusLine());
    QPointer<TelemetryTopic> self(this);
    const bool shown = co_await ports_.openLogsFolderPort();
    if (shown || !self)
        co_return;
    logLocal(QStringLiteral("log folder not opened"));
    if (host_.tellNotOpened)
        host_.tellNotOpened(NotOpened{NotOpened::What::folder, AppPaths::logs().value_or(QString())});
}
