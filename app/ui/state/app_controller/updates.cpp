// When the client looks for updates and what it does with the answer: the
// start-up check with its retries and uplink nudges, the periodic check and
// the heartbeat's hints; the update notice with its counters; the dialog's
// answers; the silent install of a mandatory update while the tunnel is down,
// bounded for repeated tries of the same bytes; and the preparations for the
// quit an install causes and for the resume after it.
#include "ui/state/app_controller.h"

#include "core/error_text.h"
#include "core/network_ready.h"
#include "core/time_limit.h"
#include "core/type_name.h"
#include "core/update_check_cause.h"
#include "core/update_notice.h"

namespace {

constexpr Millis kStartupRetryPause{300'000};
constexpr Millis kUplinkNudgeDelay{4'000};
constexpr Millis kPeriodicCheck{21'600'000};
constexpr int kStartupRetryLimit = 6;
constexpr int kReportedCauseLimit = 16;
constexpr int kBackendProbeMs = 5'000;
constexpr Millis kFlushBeforeInstall{3'000};
constexpr Millis kPersistBeforeExit{2'000};
constexpr Millis kLogFlushBeforeExit{1'000};

const QString kStartup = QStringLiteral("startup");
const QString kManifest = QStringLiteral("manifest");
const QString kHeartbeat = QStringLiteral("heartbeat");

QString runningVersion()
{
    return UpdateNoticePolicy::runningVersion();
}

QString flagWord(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

QString retryKeyOf(const UpdateManifest& manifest)
{
    return manifest.version + QLatin1Char('|') + manifest.sha256.toLower();
}

template <typename T>
QCoro::Task<> ignoreResult(QCoro::Task<T> task)
{
    co_await std::move(task);
}

}  // namespace

// ---- checks -----------------------------------------------------------------------------

void AppController::startUpdateChecks()
{
    startDetachedTask(runStartupUpdateCheck(), QStringLiteral("update check"));
    armPeriodicUpdateCheck();
}

QCoro::Task<> AppController::runStartupUpdateCheck()
{
    QPointer<AppController> self(this);
    QCoro::Task<> restoring = updateManager_->restoreDownloaded();
    co_await std::move(restoring);
    if (!self)
        co_return;
    QCoro::Task<bool> asking = startupUpdateCheckWaitsForNetwork();
    const bool wait = co_await std::move(asking);
    if (!self)
        co_return;
    if (wait) {
        log(QStringLiteral("update check deferred (source=startup): сети ещё нет — спросим, когда она появится"));
        armStartupUpdateRetryTimer();
        co_return;
    }
    QCoro::Task<> checking = checkUpdatesNow(kStartup);
    co_await std::move(checking);
    if (self)
        scheduleStartupUpdateRetry();
}

QCoro::Task<> AppController::runStartupUpdateRetry()
{
    QPointer<AppController> self(this);
    QCoro::Task<> checking = checkUpdatesNow(kStartup);
    co_await std::move(checking);
    if (self)
        scheduleStartupUpdateRetry();
}

QCoro::Task<bool> AppController::startupUpdateCheckWaitsForNetwork()
{
    const std::optional<int64_t> bootS = ports_.secondsSinceBoot ? ports_.secondsSinceBoot() : std::nullopt;
    const qint64 sinceBootMs = bootS ? *bootS * 1000 : -1;
    const QString launch = lifecycle_.launchSource == LaunchSource::windowsLogon ? QStringLiteral("autostart")
                                                                                   : QStringLiteral("manual");
    // Only a login-item start or an early boot may find the network not up yet.
    if (!networkReadyApplies(UplinkState::unknown, sinceBootMs, launch))
        co_return false;
    bool resolved = false;
    try {
        QCoro::Task<bool> probing = ports_.backendHostProbePort(kBackendProbeMs);
        resolved = co_await std::move(probing);
    } catch (...) {
        resolved = false;
    }
    co_return !resolved;
}

void AppController::armPeriodicUpdateCheck()
{
    QPointer<AppController> self(this);
    updates_.periodicTimer = ports_.timerFactoryPort(kPeriodicCheck, [self] {
        if (!self)
            return;
        self->armPeriodicUpdateCheck();
        self->startDetachedTask(self->checkUpdatesNow(self->updates_.checkAnswered ? kManifest : kStartup),
                                QStringLiteral("update check"));
    });
}

bool AppController::startupUpdateRetriesExhausted() const
{
    return updateRequestLeftMachine(updateManager_->lastErrorCause()) && updates_.startupRetries >= kStartupRetryLimit;
}

void AppController::scheduleStartupUpdateRetry()
{
    if (updates_.checkAnswered)
        return;
    // A request that never left the machine is retried for as long as it takes.
    if (updateRequestLeftMachine(updateManager_->lastErrorCause()) && updates_.startupRetries >= kStartupRetryLimit)
        return;
    ++updates_.startupRetries;
    armStartupUpdateRetryTimer();
}

void AppController::armStartupUpdateRetryTimer()
{
    if (updates_.checkAnswered || updates_.uplinkNudgePending)
        return;
    QPointer<AppController> self(this);
    updates_.startupRetryTimer = ports_.timerFactoryPort(kStartupRetryPause, [self] {
        if (self)
            self->startDetachedTask(self->runStartupUpdateRetry(), QStringLiteral("update check"));
    });
}

void AppController::nudgeStartupUpdateCheckOnUplink()
{
    const Millis now = ports_.monotonicNowPort();
    const std::optional<Millis> since =
        updates_.lastUplinkNudgeAt ? std::optional<Millis>(now - *updates_.lastUplinkNudgeAt) : std::nullopt;
    if (!shouldNudgeUpdateCheckOnUplink(startupUpdateRetriesExhausted(), updates_.uplinkNudgePending, since,
                                        updates_.checkAnswered))
        return;
    updates_.uplinkNudgePending = true;
    updates_.lastUplinkNudgeAt = now;
    QPointer<AppController> self(this);
    updates_.startupRetryTimer = ports_.timerFactoryPort(kUplinkNudgeDelay, [self] {
        if (!self)
            return;
        self->updates_.uplinkNudgePending = false;
        self->startDetachedTask(self->runStartupUpdateRetry(), QStringLiteral("update check"));
    });
}

QCoro::Task<> AppController::checkUpdatesNow(QString source)
{
    if (updates_.mandatoryAutoRunning || updateManager_->silentAutoInstall()) {
        log(QStringLiteral("update check skipped (source=") + source + QStringLiteral("): идёт тихий докат"));
        co_return;
    }
    QPointer<AppController> self(this);
    QCoro::Task<> checking = updateManager_->check();
    co_await std::move(checking);
    if (!self)
        co_return;
    reportUpdateCheckFailure(source);
    applyUpdateCheckOutcome(source);
}

void AppController::reportUpdateCheckFailure(const QString& source)
{
    const std::optional<QString> cause = updateManager_->lastErrorCause();
    if (!cause)
        return;
    const bool startupPending = source == kStartup && !updates_.checkAnswered;
    if (!shouldReportUpdateCheckFailure(*cause, updates_.startupRetries, startupPending))
        return;
    if (updates_.reportedCauses.contains(*cause) || updates_.reportedCauses.size() >= kReportedCauseLimit)
        return;
    updates_.reportedCauses << *cause;
    event(TelemetryEventType::updateCheckFail, {.level = TelemetryLevel::warning, .message = *cause});
}

void AppController::applyUpdateCheckOutcome(const QString& source)
{
    UpdateManager& manager = *updateManager_;
    const UpdateCheckOutcome outcome = manager.lastCheckOutcome();
    if (outcome == UpdateCheckOutcome::noManifest)
        return;
    // The first answer of the run is the start-up check's, whoever asked.
    const QString effective = updates_.checkAnswered ? source : kStartup;
    updates_.checkAnswered = true;
    updates_.startupRetryTimer.reset();
    if (outcome == UpdateCheckOutcome::upToDate) {
        clearUpdateNotice();
        return;
    }
    const std::optional<UpdateManifest> manifest = manager.manifest();
    if (!manifest)
        return;
    registerUpdateNotice(manifest->version, manifest->mandatory, effective);
    decideMandatoryAutoUpdate(*manifest, source, effective);
}

void AppController::onPulseUpdateFlag(const HeartbeatUpdateFlag& flag)
{
    if (!UpdateNoticePolicy::isNewerSafe(runningVersion(), flag.version) || updates_.pulseVersion == flag.version)
        return;
    updates_.pulseVersion = flag.version;
    log(QStringLiteral("heartbeat: сервер сообщил о версии ") + flag.version);
    const std::optional<UpdateManifest>& manifest = updateManager_->manifest();
    if (manifest && manifest->version == flag.version) {
        log(QStringLiteral("heartbeat: версия ") + flag.version +
            QStringLiteral(" уже известна по манифесту — повторно не проверяю"));
        return;
    }
    startDetachedTask(checkUpdatesNow(kHeartbeat), QStringLiteral("update check"));
}

// ---- the notice -------------------------------------------------------------------------

void AppController::registerUpdateNotice(const QString& version, bool mandatory, const QString& source)
{
    const std::optional<QString> merged = UpdateNoticePolicy::merge(account_.updateNotice, version);
    if (merged != account_.updateNotice) {
        account_.updateNotice = merged;
        account_.updateNoticeShown = 0;
        startDetachedTask(saveSettings(), QStringLiteral("settings save"));
    }
    reportUpdatePromptShown(version, mandatory, source);
    notifyListeners();
}

Json AppController::updatePromptData(const QString& version, bool mandatory, const QString& source) const
{
    Json data = Json::object();
    data["version"] = version.toStdString();
    data["mandatory"] = flagWord(mandatory).toStdString();
    data["source"] = source.toStdString();
    data["shown_count"] = QString::number(account_.updateNoticeShown).toStdString();
    return data;
}

void AppController::reportUpdatePromptShown(const QString& version, bool mandatory, const QString& source)
{
    if (updates_.promptReportedVersion == version)
        return;
    updates_.promptReportedVersion = version;
    ++account_.updateNoticeShown;
    startDetachedTask(saveSettings(), QStringLiteral("settings save"));
    event(TelemetryEventType::updatePromptShown,
          {.data = updatePromptData(version, mandatory, source), .message = QStringLiteral("update_prompt_shown")});
}

void AppController::loadUpdateNotice()
{
    const std::optional<QString> stored = account_.updateNotice;
    if (stored && UpdateNoticePolicy::isNewerSafe(runningVersion(), stored->trimmed())) {
        account_.updateNotice = stored->trimmed();
        reportUpdatePromptShown(*account_.updateNotice, false, kStartup);
        notifyListeners();
        return;
    }
    account_.updateNotice.reset();
}

void AppController::clearUpdateNotice()
{
    if (!account_.updateNotice && account_.updateNoticeShown == 0)
        return;
    account_.updateNotice.reset();
    account_.updateNoticeShown = 0;
    account_.updateSkipped.reset();
    startDetachedTask(saveSettings(), QStringLiteral("settings save"));
    notifyListeners();
}

bool AppController::hasUpdateNotice() const
{
    return account_.updateNotice && UpdateNoticePolicy::isNewerSafe(runningVersion(), *account_.updateNotice);
}

// ---- the dialog -------------------------------------------------------------------------

std::optional<QString> AppController::offeredUpdateVersion() const
{
    const UpdateManager& manager = *updateManager_.get();
    if (manager.targetVersion())
        return manager.targetVersion()->toString();
    if (manager.manifest())
        return manager.manifest()->version;
    return std::nullopt;
}

bool AppController::shouldAutoOfferUpdate() const
{
    const std::optional<QString> offered = offeredUpdateVersion();
    if (!offered)
        return false;
    const UpdateManager& manager = *updateManager_.get();
    if ((manager.manifest() && manager.manifest()->mandatory) || manager.repairMode())
        return true;
    return offered != account_.updateSkipped;
}

void AppController::updateDialogAccepted()
{
    const std::optional<QString> offered = offeredUpdateVersion();
    if (!offered)
        return;
    const bool mandatory = updateManager_->manifest() && updateManager_->manifest()->mandatory;
    event(TelemetryEventType::updatePromptAccepted,
          {.data = updatePromptData(*offered, mandatory, kManifest), .message = QStringLiteral("update_prompt_accepted")});
}

void AppController::updateDialogDismissed()
{
    const std::optional<QString> offered = offeredUpdateVersion();
    if (!offered)
        return;
    if (account_.updateSkipped != offered) {
        account_.updateSkipped = offered;
        startDetachedTask(saveSettings(), QStringLiteral("settings save"));
    }
    const bool mandatory = updateManager_->manifest() && updateManager_->manifest()->mandatory;
    event(TelemetryEventType::updatePromptLater,
          {.data = updatePromptData(*offered, mandatory, kManifest), .message = QStringLiteral("update_prompt_later")});
    notifyListeners();
}

// ---- the silent mandatory install -------------------------------------------------------

void AppController::decideMandatoryAutoUpdate(const UpdateManifest& manifest, const QString& source,
                                              const QString& effective)
{
    const bool connected = connectionState() == VpnConnectionState::connected;
    QString line = QStringLiteral("update: mandatory source=") + source + QStringLiteral(" effective=") + effective +
                   QStringLiteral(" connected=") + (connected ? QStringLiteral("true") : QStringLiteral("false"));
    if (!manifest.mandatory) {
        log(line + QStringLiteral(" → пропуск (обновление необязательное)"));
        return;
    }
    if (connected) {
        log(line + QStringLiteral(" → ждём разрыва"));
        return;
    }
    log(line + QStringLiteral(" → ставим сами"));
    startMandatoryAutoUpdate();
}

void AppController::resumeDeferredMandatoryUpdate()
{
    const UpdateManager& manager = *updateManager_.get();
    if (!manager.manifest() || !manager.manifest()->mandatory)
        return;
    const UpdateState state = manager.state();
    if (state != UpdateState::mandatory && state != UpdateState::available && state != UpdateState::readyToInstall)
        return;
    if (updates_.mandatoryAutoRunning || manager.silentAutoInstall())
        return;
    log(QStringLiteral("update: туннель опущен — доставляем отложенное обязательное обновление"));
    startMandatoryAutoUpdate();
}

void AppController::startMandatoryAutoUpdate()
{
    const UpdateManager& manager = *updateManager_.get();
    if (updates_.mandatoryAutoRunning || manager.silentAutoInstall() || !manager.manifest())
        return;
    updates_.mandatoryAutoRunning = true;
    startDetachedTask(runMandatoryAutoUpdate(*manager.manifest()), QStringLiteral("mandatory update"));
}

QCoro::Task<> AppController::runMandatoryAutoUpdate(UpdateManifest manifest)
{
    QPointer<AppController> self(this);
    const QString sha = manifest.sha256.toLower();
    std::exception_ptr failure;
    try {
        co_await ensureSettingsRestored();
        if (!self)
            co_return;

        bool unreadable = false;
        std::optional<StartupUpdateAttempt> marker;
        try {
            QCoro::Task<std::optional<StartupUpdateAttempt>> reading = ports_.readStartupUpdateAttemptPort();
            marker = co_await std::move(reading);
        } catch (...) {
            if (self)
                log(QStringLiteral("update: маркер прошлой установки нечитаем (") + currentExceptionTypeName() +
                    QLatin1Char(')'));
            unreadable = true;
        }
        if (!self)
            co_return;
        if (marker && UpdateNoticePolicy::isNewerSafe(marker->targetVersion, runningVersion())) {
            // A hand-off to an older version than this one is history.
            QCoro::Task<bool> erasing = ports_.writeStartupUpdateAttemptPort(std::nullopt);
            co_await std::move(erasing);
            if (!self)
                co_return;
            marker.reset();
        }

        const bool sameBytes = marker && marker->targetVersion == manifest.version && marker->sha256 == sha;
        const bool keyMatches = account_.mandatoryRetryKey == retryKeyOf(manifest);
        const int count = keyMatches ? account_.mandatoryRetryCount : sameBytes ? 1 : 0;
        const std::optional<QDateTime> lastAt = keyMatches ? account_.mandatoryRetryAt : std::nullopt;
        const QDateTime now = nowUtc();
        if (UpdateNoticePolicy::shouldBlockMandatoryRetry(count, lastAt, now, sameBytes)) {
            log(QStringLiteral("update: те же байты уже передавались установщику ") + QString::number(count) +
                QStringLiteral(" раз(а) за сутки и версия не выросла — молча не повторяем (") + manifest.version +
                QLatin1Char(')'));
        } else if (!unreadable) {
            const int attempt = UpdateNoticePolicy::nextMandatoryRetryNumber(count, lastAt, now, sameBytes);
            updateManager_->armSilentAutoInstall(QStringLiteral("mandatory_auto"));
            account_.updateInstalling = true;
            log(QStringLiteral("update: обязательное обновление ставим сами (") + manifest.version +
                QStringLiteral(", попытка ") + QString::number(attempt) + QStringLiteral(" из 3)"));

            QCoro::Task<> downloading = updateManager_->download();
            co_await std::move(downloading);
            if (!self)
                co_return;
            bool go = updateManager_->state() == UpdateState::readyToInstall;
            if (go && updateManager_->manualRoute()) {
                log(QStringLiteral("update: обязательное обновление скачано, ставить его человеку вручную (") +
                    wireOf(*updateManager_->manualRoute()) + QLatin1Char(')'));
                go = false;
            }
            if (go) {
                QCoro::Task<bool> marking = ports_.writeStartupUpdateAttemptPort(
                    StartupUpdateAttempt{runningVersion(), manifest.version, sha});
                const bool marked = co_await std::move(marking);
                if (!self)
                    co_return;
                if (!marked) {
                    log(QStringLiteral("update: маркер установки записать не удалось — докат отменён"));
                    go = false;
                }
            }
            if (go) {
                account_.mandatoryRetryKey = retryKeyOf(manifest);
                account_.mandatoryRetryCount = attempt;
                account_.mandatoryRetryAt = now;
                std::exception_ptr saveFailure;
                try {
                    co_await saveSettingsRequired();
                } catch (...) {
                    saveFailure = std::current_exception();
                }
                if (!self)
                    co_return;
                if (saveFailure) {
                    log(QStringLiteral("update: счётчик попыток записать не удалось (") + errorTypeName(saveFailure) +
                        QLatin1Char(')'));
                    go = false;
                }
            }
            if (go) {
                QCoro::Task<> installing = updateManager_->install();
                co_await std::move(installing);
                if (!self)
                    co_return;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        log(QStringLiteral("update: докат сорвался (") + errorTypeName(failure) + QLatin1Char(')'));
    const bool installing = updateManager_->installing();
    if (!(installing && updateManager_->state() == UpdateState::readyToInstall))
        account_.updateInstalling = false;
    if (!installing)
        updateManager_->disarmSilentAutoInstall();
    updates_.mandatoryAutoRunning = false;
}

// ---- the quit for an install and the resume after it ------------------------------------

QCoro::Task<> AppController::prepareForUpdate()
{
    QPointer<AppController> self(this);
    const VpnConnectionState state = connectionState();
    if (state != VpnConnectionState::disconnected || connectPhase() != ConnectPhase::idle ||
        coreStart_.coreStartFlight.isRunning()) {
        const bool wasTunnel = state == VpnConnectionState::connected || state == VpnConnectionState::connecting ||
                               reconnect_.reconnectPersistActive;
        if (wasTunnel && !account_.resumeAfterUpdate) {
            account_.resumeAfterUpdate = true;
            try {
                co_await saveSettingsRequired();
            } catch (...) {
            }
            if (!self)
                co_return;
        }
        log(QStringLiteral("preparing for update — disconnecting") +
            (wasTunnel ? QStringLiteral(" (resume after update: armed)") : QString()));
        updates_.exitDisconnect = true;
        std::exception_ptr failure;
        try {
            QCoro::Task<> waiting = awaitCreationWindowBeforeExit(QStringLiteral("update"));
            co_await std::move(waiting);
            if (self) {
                QCoro::Task<> stopping = disconnect();
                co_await std::move(stopping);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        updates_.exitDisconnect = false;
        if (failure)
            log(QStringLiteral("preparing for update: disconnect failed: ") + errorText(failure));
    }
    // The telemetry of the last seconds goes out if it can; a hanging request is cut.
    try {
        QCoro::Task<> flushing = withTimeLimit(telemetry_->flush(), kFlushBeforeInstall, ports_.timerFactoryPort);
        co_await std::move(flushing);
    } catch (const TimeLimitExceeded&) {
        if (self)
            telemetryHttp_->cancel();
    } catch (...) {
    }
    if (!self)
        co_return;
    diagHttp_->cancel();
}

QCoro::Task<> AppController::persistBeforeUpdateExit()
{
    QPointer<AppController> self(this);
    try {
        QCoro::Task<> persisting =
            ignoreResult(withTimeLimit(telemetry_->persist(), kPersistBeforeExit, ports_.timerFactoryPort));
        co_await std::move(persisting);
    } catch (...) {
    }
    if (!self)
        co_return;
    try {
        QCoro::Task<> flushing = withTimeLimit(ports_.flushAppLog(), kLogFlushBeforeExit, ports_.timerFactoryPort);
        co_await std::move(flushing);
    } catch (...) {
    }
}

QCoro::Task<> AppController::resumeAfterUpdateIfArmed()
{
    if (!account_.resumeAfterUpdate)
        co_return;
    QPointer<AppController> self(this);
    account_.resumeAfterUpdate = false;
    try {
        co_await saveSettingsRequired();
    } catch (...) {
    }
    if (!self)
        co_return;
    const bool noProfiles = profiles().isEmpty();
    if (!account_.clientToken && noProfiles) {
        log(QStringLiteral("resume after update: подключаться не к чему — сессии нет и профилей нет"));
        co_return;
    }
    if (connectionState() != VpnConnectionState::disconnected)
        co_return;
    log(QStringLiteral("resume after update: был в туннеле до обновления — подключаемся") +
        (noProfiles ? QStringLiteral(" (профилей нет — добираем подписку)") : QString()));
    QCoro::Task<> connecting = connect(QStringLiteral("after_update"));
    co_await std::move(connecting);
}

void AppController::onUpdateReport(const UpdateReport& report)
{
    if (report.kind == UpdateReportKind::installed)
        event(TelemetryEventType::appUpdateInstalled, {.message = report.detail});
    else
        event(TelemetryEventType::updateDownloadFail, {.level = TelemetryLevel::error, .message = report.detail});
    if (report.clearNotice)
        clearUpdateNotice();
}
