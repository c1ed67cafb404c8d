// When the client looks for updates and what it does with the answer: the
// start-up check with its retries and uplink nudges, the periodic check and
// the heartbeat's hints; the update notice with its counters; the dialog's
// answers; the silent install of a mandatory update while the tunnel is down,
// bounded for repeated tries of the same bytes; and the preparations for the
// quit an install causes and for the resume after it.
#include "ui/state/app_controller/updates_topic.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/settings_values.h"
#include "ui/state/app_controller/stored_integer.h"
#include "ui/state/app_controller/subscription_topic.h"

#include "core/error_text.h"
#include "core/heartbeat.h"
#include "core/shared_task.h"
#include "core/network_ready.h"
#include "core/time_limit.h"
#include "core/type_name.h"
#include "core/update_check_cause.h"
#include "core/update_manager.h"
#include "core/update_notice.h"

#include <QPointer>

#include <limits>

inline namespace app_controller_updates {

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

}  // namespace app_controller_updates

UpdatesTopic::UpdatesTopic(Host host, const AppControllerPorts& ports, const AccountTopic& account,
                           const SubscriptionTopic& subscription, SettingsStore& settings,
                           const ConnectionStateMachine& machine, const Lifecycle& lifecycle, QObject* parent)
    : QObject(parent),
      host_(std::move(host)),
      ports_(ports),
      account_(account),
      subscription_(subscription),
      settings_(settings),
      machine_(machine),
      lifecycle_(lifecycle)
{
    settings_.addSection(*this);
}

UpdatesTopic::~UpdatesTopic() = default;

void UpdatesTopic::startDetachedTask(QCoro::Task<> task, const QString& what)
{
    startDetached(std::move(task), host_.log, what);
}

// ---- the topic's keys of the "settings" document ------------------------------------------

void UpdatesTopic::restoreNoticeSettings(const Json& doc)
{
    using json_read::member;
    using settings_values::parseTime;
    using settings_values::textOf;
    if (const auto version = textOf(member(doc, "updateNotice")); version && !version->trimmed().isEmpty())
        setUpdateNotice(version->trimmed());
    if (const auto shown = storedInteger(member(doc, "updateNoticeShown")); shown && *shown > 0)
        updates_.noticeShown = static_cast<int>(std::min<int64_t>(*shown, std::numeric_limits<int>::max()));
    if (const auto version = textOf(member(doc, "updateSkipped")); version && !version->trimmed().isEmpty())
        updates_.skipped = version->trimmed();
    const auto key = textOf(member(doc, "mandatoryRetryKey"));
    const auto at = textOf(member(doc, "mandatoryRetryAt"));
    const std::optional<QDateTime> when = at ? parseTime(*at) : std::nullopt;
    if (key && !key->trimmed().isEmpty() && when) {
        updates_.mandatoryRetryKey = key->trimmed();
        const auto count = storedInteger(member(doc, "mandatoryRetryCount"));
        updates_.mandatoryRetryCount =
            count && *count >= 1 ? static_cast<int>(std::min<int64_t>(*count, std::numeric_limits<int>::max())) : 1;
        updates_.mandatoryRetryAt = when;
    }
}

void UpdatesTopic::restoreSettings(const SettingsReader& stored)
{
    if (const auto read = stored.boolKey("resumeAfterUpdate"); read.present)
        restoreResumeAfterUpdate(read.value.value_or(false));
    restoreNoticeSettings(stored.document());
}

void UpdatesTopic::writeSettings(Json& document) const
{
    if (resumeAfterUpdateArmed())
        document["resumeAfterUpdate"] = true;
    writeNoticeSettings(document);
}

void UpdatesTopic::writeNoticeSettings(Json& doc) const
{
    if (updates_.notice)
        doc["updateNotice"] = updates_.notice->toStdString();
    if (updates_.noticeShown > 0)
        doc["updateNoticeShown"] = updates_.noticeShown;
    if (updates_.skipped)
        doc["updateSkipped"] = updates_.skipped->toStdString();
    if (updates_.mandatoryRetryKey && updates_.mandatoryRetryAt) {
        doc["mandatoryRetryKey"] = updates_.mandatoryRetryKey->toStdString();
        doc["mandatoryRetryCount"] = updates_.mandatoryRetryCount;
        doc["mandatoryRetryAt"] = settings_values::timeText(*updates_.mandatoryRetryAt);
    }
}

// ---- checks -----------------------------------------------------------------------------

void UpdatesTopic::startUpdateChecks()
{
    startDetachedTask(runStartupUpdateCheck(), QStringLiteral("update check"));
    armPeriodicUpdateCheck();
}

QCoro::Task<> UpdatesTopic::runStartupUpdateCheck()
{
    QPointer<UpdatesTopic> self(this);
    QCoro::Task<> restoring = manager().restoreDownloaded();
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

QCoro::Task<> UpdatesTopic::runStartupUpdateRetry()
{
    QPointer<UpdatesTopic> self(this);
    QCoro::Task<> checking = checkUpdatesNow(kStartup);
    co_await std::move(checking);
    if (self)
        scheduleStartupUpdateRetry();
}

QCoro::Task<bool> UpdatesTopic::startupUpdateCheckWaitsForNetwork()
{
    const std::optional<int64_t> bootS = ports_.secondsSinceBoot ? ports_.secondsSinceBoot() : std::nullopt;
    const qint64 sinceBootMs = bootS ? *bootS * 1000 : -1;
    const bool launchedByLogin = lifecycle_.launchSource() == LaunchSource::windowsLogon;
    const QString launch = launchedByLogin ? QStringLiteral("autostart") : QStringLiteral("manual");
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

void UpdatesTopic::armPeriodicUpdateCheck()
{
    QPointer<UpdatesTopic> self(this);
    updates_.periodicTimer = ports_.timerFactoryPort(kPeriodicCheck, [self] {
        if (!self)
            return;
        self->armPeriodicUpdateCheck();
        self->startDetachedTask(self->checkUpdatesNow(self->updates_.checkAnswered ? kManifest : kStartup),
                                QStringLiteral("update check"));
    });
}

bool UpdatesTopic::startupUpdateRetriesExhausted() const
{
    return updateRequestLeftMachine(manager().lastErrorCause()) && updates_.startupRetries >= kStartupRetryLimit;
}

void UpdatesTopic::scheduleStartupUpdateRetry()
{
    if (updates_.checkAnswered)
        return;
    // A request that never left the machine is retried for as long as it takes.
    if (updateRequestLeftMachine(manager().lastErrorCause()) && updates_.startupRetries >= kStartupRetryLimit)
        return;
    ++updates_.startupRetries;
    armStartupUpdateRetryTimer();
}

void UpdatesTopic::armStartupUpdateRetryTimer()
{
    if (updates_.checkAnswered || updates_.uplinkNudgePending)
        return;
    QPointer<UpdatesTopic> self(this);
    updates_.startupRetryTimer = ports_.timerFactoryPort(kStartupRetryPause, [self] {
        if (self)
            self->startDetachedTask(self->runStartupUpdateRetry(), QStringLiteral("update check"));
    });
}

void UpdatesTopic::nudgeStartupUpdateCheckOnUplink()
{
    const Millis now = ports_.monotonicNowPort();
    const std::optional<Millis> since =
        updates_.lastUplinkNudgeAt ? std::optional<Millis>(now - *updates_.lastUplinkNudgeAt) : std::nullopt;
    if (!shouldNudgeUpdateCheckOnUplink(startupUpdateRetriesExhausted(), updates_.uplinkNudgePending, since,
                                        updates_.checkAnswered))
        return;
    updates_.uplinkNudgePending = true;
    updates_.lastUplinkNudgeAt = now;
    QPointer<UpdatesTopic> self(this);
    updates_.startupRetryTimer = ports_.timerFactoryPort(kUplinkNudgeDelay, [self] {
        if (!self)
            return;
        self->updates_.uplinkNudgePending = false;
        self->startDetachedTask(self->runStartupUpdateRetry(), QStringLiteral("update check"));
    });
}

QCoro::Task<> UpdatesTopic::checkUpdatesNow(QString source)
{
    if (updates_.mandatoryAutoRunning || manager().silentAutoInstall()) {
        log(QStringLiteral("update check skipped (source=") + source + QStringLiteral("): идёт тихий докат"));
        co_return;
    }
    QPointer<UpdatesTopic> self(this);
    QCoro::Task<> checking = manager().check();
    co_await std::move(checking);
    if (!self)
        co_return;
    reportUpdateCheckFailure(source);
    applyUpdateCheckOutcome(source);
}

void UpdatesTopic::reportUpdateCheckFailure(const QString& source)
{
    const std::optional<QString> cause = manager().lastErrorCause();
    if (!cause)
        return;
    const bool startupPending = source == kStartup && !updates_.checkAnswered;
    if (!shouldReportUpdateCheckFailure(*cause, updates_.startupRetries, startupPending))
        return;
    if (updates_.reportedCauses.contains(*cause) || updates_.reportedCauses.size() >= kReportedCauseLimit)
        return;
    updates_.reportedCauses << *cause;
    event(TelemetryEventType::updateCheckFail, TelemetryLevel::warning, std::nullopt, *cause);
}

void UpdatesTopic::applyUpdateCheckOutcome(const QString& source)
{
    UpdateManager& manager = this->manager();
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

void UpdatesTopic::onPulseUpdateFlag(const HeartbeatUpdateFlag& flag)
{
    if (!UpdateNoticePolicy::isNewerSafe(runningVersion(), flag.version) || updates_.pulseVersion == flag.version)
        return;
    updates_.pulseVersion = flag.version;
    log(QStringLiteral("heartbeat: сервер сообщил о версии ") + flag.version);
    const std::optional<UpdateManifest>& manifest = manager().manifest();
    if (manifest && manifest->version == flag.version) {
        log(QStringLiteral("heartbeat: версия ") + flag.version +
            QStringLiteral(" уже известна по манифесту — повторно не проверяю"));
        return;
    }
    startDetachedTask(checkUpdatesNow(kHeartbeat), QStringLiteral("update check"));
}

// ---- the notice -------------------------------------------------------------------------

void UpdatesTopic::setUpdateNotice(std::optional<QString> version)
{
    if (version == updates_.notice)
        return;
    updates_.notice = std::move(version);
    emit updateNoticeChanged(updates_.notice);
}

void UpdatesTopic::registerUpdateNotice(const QString& version, bool mandatory, const QString& source)
{
    const std::optional<QString> merged = UpdateNoticePolicy::merge(updates_.notice, version);
    if (merged != updates_.notice) {
        setUpdateNotice(merged);
        updates_.noticeShown = 0;
        startDetachedTask(settings_.saveSettings(), QStringLiteral("settings save"));
    }
    reportUpdatePromptShown(version, mandatory, source);
    host_.changed();
}

Json UpdatesTopic::updatePromptData(const QString& version, bool mandatory, const QString& source) const
{
    Json data = Json::object();
    data["version"] = version.toStdString();
    data["mandatory"] = flagWord(mandatory).toStdString();
    data["source"] = source.toStdString();
    data["shown_count"] = QString::number(updates_.noticeShown).toStdString();
    return data;
}

void UpdatesTopic::reportUpdatePromptShown(const QString& version, bool mandatory, const QString& source)
{
    if (updates_.promptReportedVersion == version)
        return;
    updates_.promptReportedVersion = version;
    ++updates_.noticeShown;
    startDetachedTask(settings_.saveSettings(), QStringLiteral("settings save"));
    event(TelemetryEventType::updatePromptShown, TelemetryLevel::info, updatePromptData(version, mandatory, source),
          QStringLiteral("update_prompt_shown"));
}

void UpdatesTopic::loadUpdateNotice()
{
    const std::optional<QString> stored = updates_.notice;
    if (stored && UpdateNoticePolicy::isNewerSafe(runningVersion(), stored->trimmed())) {
        setUpdateNotice(stored->trimmed());
        reportUpdatePromptShown(*updates_.notice, false, kStartup);
        host_.changed();
        return;
    }
    setUpdateNotice(std::nullopt);
}

void UpdatesTopic::clearUpdateNotice()
{
    if (!updates_.notice && updates_.noticeShown == 0)
        return;
    setUpdateNotice(std::nullopt);
    updates_.noticeShown = 0;
    updates_.skipped.reset();
    startDetachedTask(settings_.saveSettings(), QStringLiteral("settings save"));
    host_.changed();
}

bool UpdatesTopic::hasUpdateNotice() const
{
    return updates_.notice && UpdateNoticePolicy::isNewerSafe(runningVersion(), *updates_.notice);
}

// ---- the dialog -------------------------------------------------------------------------

std::optional<QString> UpdatesTopic::offeredUpdateVersion() const
{
    const UpdateManager& manager = this->manager();
    if (manager.targetVersion())
        return manager.targetVersion()->toString();
    if (manager.manifest())
        return manager.manifest()->version;
    return std::nullopt;
}

bool UpdatesTopic::shouldAutoOfferUpdate() const
{
    const std::optional<QString> offered = offeredUpdateVersion();
    if (!offered)
        return false;
    const UpdateManager& manager = this->manager();
    if ((manager.manifest() && manager.manifest()->mandatory) || manager.repairMode())
        return true;
    return offered != updates_.skipped;
}

void UpdatesTopic::updateDialogAccepted()
{
    const std::optional<QString> offered = offeredUpdateVersion();
    if (!offered)
        return;
    const bool mandatory = manager().manifest() && manager().manifest()->mandatory;
    event(TelemetryEventType::updatePromptAccepted, TelemetryLevel::info,
          updatePromptData(*offered, mandatory, kManifest), QStringLiteral("update_prompt_accepted"));
}

void UpdatesTopic::updateDialogDismissed()
{
    const std::optional<QString> offered = offeredUpdateVersion();
    if (!offered)
        return;
    if (updates_.skipped != offered) {
        updates_.skipped = offered;
        startDetachedTask(settings_.saveSettings(), QStringLiteral("settings save"));
    }
    const bool mandatory = manager().manifest() && manager().manifest()->mandatory;
    event(TelemetryEventType::updatePromptLater, TelemetryLevel::info, updatePromptData(*offered, mandatory, kManifest),
          QStringLiteral("update_prompt_later"));
    host_.changed();
}

// ---- the silent mandatory install -------------------------------------------------------

void UpdatesTopic::decideMandatoryAutoUpdate(const UpdateManifest& manifest, const QString& source,
                                              const QString& effective)
{
    const bool connected = machine_.state() == VpnConnectionState::connected;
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

void UpdatesTopic::resumeDeferredMandatoryUpdate()
{
    const UpdateManager& manager = this->manager();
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

void UpdatesTopic::startMandatoryAutoUpdate()
{
    const UpdateManager& manager = this->manager();
    if (updates_.mandatoryAutoRunning || manager.silentAutoInstall() || !manager.manifest())
        return;
    updates_.mandatoryAutoRunning = true;
    startDetachedTask(runMandatoryAutoUpdate(*manager.manifest()), QStringLiteral("mandatory update"));
}

QCoro::Task<> UpdatesTopic::runMandatoryAutoUpdate(UpdateManifest manifest)
{
    QPointer<UpdatesTopic> self(this);
    const QString sha = manifest.sha256.toLower();
    std::exception_ptr failure;
    try {
        co_await settings_.ensureSettingsRestored();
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
        const bool keyMatches = updates_.mandatoryRetryKey == retryKeyOf(manifest);
        const int count = keyMatches ? updates_.mandatoryRetryCount : sameBytes ? 1 : 0;
        const std::optional<QDateTime> lastAt = keyMatches ? updates_.mandatoryRetryAt : std::nullopt;
        const QDateTime now = host_.nowUtc();
        if (UpdateNoticePolicy::shouldBlockMandatoryRetry(count, lastAt, now, sameBytes)) {
            log(QStringLiteral("update: те же байты уже передавались установщику ") + QString::number(count) +
                QStringLiteral(" раз(а) за сутки и версия не выросла — молча не повторяем (") + manifest.version +
                QLatin1Char(')'));
        } else if (!unreadable) {
            const int attempt = UpdateNoticePolicy::nextMandatoryRetryNumber(count, lastAt, now, sameBytes);
            manager().armSilentAutoInstall(QStringLiteral("mandatory_auto"));
            updates_.installing = true;
            log(QStringLiteral("update: обязательное обновление ставим сами (") + manifest.version +
                QStringLiteral(", попытка ") + QString::number(attempt) + QStringLiteral(" из 3)"));

            QCoro::Task<> downloading = manager().download();
            co_await std::move(downloading);
            if (!self)
                co_return;
            bool go = manager().state() == UpdateState::readyToInstall;
            if (go && manager().manualRoute()) {
                log(QStringLiteral("update: обязательное обновление скачано, ставить его человеку вручную (") +
                    wireOf(*manager().manualRoute()) + QLatin1Char(')'));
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
                updates_.mandatoryRetryKey = retryKeyOf(manifest);
                updates_.mandatoryRetryCount = attempt;
                updates_.mandatoryRetryAt = now;
                std::exception_ptr saveFailure;
                try {
                    co_await settings_.saveSettingsRequired();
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
                QCoro::Task<> installing = manager().install();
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
    const bool installing = manager().installing();
    if (!(installing && manager().state() == UpdateState::readyToInstall))
        updates_.installing = false;
    if (!installing)
        manager().disarmSilentAutoInstall();
    updates_.mandatoryAutoRunning = false;
}

// ---- the quit for an install and the resume after it ------------------------------------

QCoro::Task<> UpdatesTopic::prepareForUpdate()
{
    QPointer<UpdatesTopic> self(this);
    const VpnConnectionState state = machine_.state();
    if (state != VpnConnectionState::disconnected || host_.connectBusy()) {
        const bool wasTunnel = state == VpnConnectionState::connected || state == VpnConnectionState::connecting ||
                               host_.reconnectPersistActive();
        if (wasTunnel && !updates_.resumeAfterUpdate) {
            updates_.resumeAfterUpdate = true;
            try {
                co_await settings_.saveSettingsRequired();
            } catch (...) {
            }
            if (!self)
                co_return;
        }
        log(QStringLiteral("preparing for update — disconnecting") +
            (wasTunnel ? QStringLiteral(" (resume after update: armed)") : QString()));
        std::exception_ptr failure;
        try {
            QCoro::Task<> waiting = host_.awaitCreationWindowBeforeExit(QStringLiteral("update"));
            co_await std::move(waiting);
            if (self) {
                QCoro::Task<> stopping = host_.disconnect();
                co_await std::move(stopping);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure)
            log(QStringLiteral("preparing for update: disconnect failed: ") + errorText(failure));
    }
    // The telemetry of the last seconds goes out if it can; a hanging request is cut.
    try {
        QCoro::Task<> flushing = withTimeLimit(host_.flushTelemetry(), kFlushBeforeInstall, ports_.timerFactoryPort);
        co_await std::move(flushing);
    } catch (const TimeLimitExceeded&) {
        if (self)
            host_.cancelTelemetrySend();
    } catch (...) {
    }
    if (!self)
        co_return;
    host_.cancelDiagnosticSend();
}

QCoro::Task<> UpdatesTopic::persistBeforeUpdateExit()
{
    QPointer<UpdatesTopic> self(this);
    try {
        QCoro::Task<> persisting =
            ignoreResult(withTimeLimit(host_.persistTelemetry(), kPersistBeforeExit, ports_.timerFactoryPort));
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

QCoro::Task<> UpdatesTopic::resumeAfterUpdateIfArmed()
{
    if (!updates_.resumeAfterUpdate)
        co_return;
    QPointer<UpdatesTopic> self(this);
    updates_.resumeAfterUpdate = false;
    try {
        co_await settings_.saveSettingsRequired();
    } catch (...) {
    }
    if (!self)
        co_return;
    const bool noProfiles = subscription_.profiles().isEmpty();
    if (!account_.session().clientToken.has_value() && noProfiles) {
        log(QStringLiteral("resume after update: подключаться не к чему — сессии нет и профилей нет"));
        co_return;
    }
    if (machine_.state() != VpnConnectionState::disconnected)
        co_return;
    log(QStringLiteral("resume after update: был в туннеле до обновления — подключаемся") +
        (noProfiles ? QStringLiteral(" (профилей нет — добираем подписку)") : QString()));
    QCoro::Task<> connecting = host_.connect(QStringLiteral("after_update"));
    co_await std::move(connecting);
}

void UpdatesTopic::onUpdateReport(const UpdateReport& report)
{
    if (report.kind == UpdateReportKind::installed)
        event(TelemetryEventType::appUpdateInstalled, TelemetryLevel::info, std::nullopt, report.detail);
    else
        event(TelemetryEventType::updateDownloadFail, TelemetryLevel::error, std::nullopt, report.detail);
    if (report.clearNotice)
        clearUpdateNotice();
}

bool UpdatesTopic::updateWillInstall() const
{
    const std::optional<UpdateManifest>& manifest = manager().manifest();
    return (manifest && manifest->mandatory) || manager().silentAutoInstall();
}
