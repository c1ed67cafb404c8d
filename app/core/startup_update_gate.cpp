#include "core/startup_update_gate.h"

#include "core/release_roots.h"
#include "core/time_limit.h"

// ---- the engine over the update manager ---------------------------------------------

bool UpdateManagerStartupEngine::signingProvisioned() const
{
    return updateManager_ && updateManager_->signingProvisioned();
}

QString UpdateManagerStartupEngine::currentVersion() const
{
    return updateManager_ ? updateManager_->currentVersion() : QString();
}

UpdateState UpdateManagerStartupEngine::state() const
{
    return updateManager_ ? updateManager_->state() : UpdateState::idle;
}

std::optional<QString> UpdateManagerStartupEngine::lastError() const
{
    return updateManager_ ? updateManager_->lastError() : std::nullopt;
}

UpdateCheckOutcome UpdateManagerStartupEngine::lastCheckOutcome() const
{
    return updateManager_ ? updateManager_->lastCheckOutcome() : UpdateCheckOutcome::noManifest;
}

std::optional<ReleaseDoc> UpdateManagerStartupEngine::releaseDoc() const
{
    return updateManager_ ? updateManager_->releaseDoc() : std::nullopt;
}

QCoro::Task<> UpdateManagerStartupEngine::restoreDownloaded()
{
    if (!updateManager_)
        throw std::runtime_error("update manager is gone");
    auto step = updateManager_->restoreDownloaded();
    co_await std::move(step);
}

QCoro::Task<> UpdateManagerStartupEngine::check()
{
    if (!updateManager_)
        throw std::runtime_error("update manager is gone");
    auto step = updateManager_->check();
    co_await std::move(step);
}

QCoro::Task<> UpdateManagerStartupEngine::download()
{
    if (!updateManager_)
        throw std::runtime_error("update manager is gone");
    auto step = updateManager_->download();
    co_await std::move(step);
}

QCoro::Task<> UpdateManagerStartupEngine::install()
{
    if (!updateManager_)
        throw std::runtime_error("update manager is gone");
    auto step = updateManager_->install();
    co_await std::move(step);
}

QCoro::Task<bool> UpdateManagerStartupEngine::validateReadyInstaller()
{
    if (!updateManager_)
        co_return false;
    auto step = updateManager_->validateReadySignedInstallerForStartup();
    co_return co_await std::move(step);
}

void UpdateManagerStartupEngine::armSilentInstall()
{
    if (updateManager_)
        updateManager_->armSilentAutoInstall(QStringLiteral("signed_startup"));
}

void UpdateManagerStartupEngine::disarmSilentInstall()
{
    if (updateManager_)
        updateManager_->disarmSilentAutoInstall();
}

// ---- the gate ----------------------------------------------------------------------

StartupUpdateGate::StartupUpdateGate(std::shared_ptr<StartupUpdateEngine> engine, AttemptRead readAttempt,
                                     AttemptWrite writeAttempt, bool rootsReady, Trace trace, TimerFactory timers)
    : engine_(std::move(engine)),
      readAttempt_(std::move(readAttempt)),
      writeAttempt_(std::move(writeAttempt)),
      rootsReady_(rootsReady),
      trace_(std::move(trace)),
      timers_(std::move(timers))
{
}

StartupUpdateGate StartupUpdateGate::forManager(Trace trace, UpdateManager& manager, AttemptRead readAttempt,
                                                AttemptWrite writeAttempt)
{
    return StartupUpdateGate(std::make_shared<UpdateManagerStartupEngine>(manager), std::move(readAttempt),
                             std::move(writeAttempt), releaseRootsReadyForSilentStartup(), std::move(trace));
}

void StartupUpdateGate::trace(const QString& event, const std::optional<QString>& reason,
                              const std::optional<QString>& version) const
{
    if (!trace_)
        return;
    QString line = QStringLiteral("startup_update event=") + event;
    if (reason)
        line += QStringLiteral(" reason=") + *reason;
    if (version)
        line += QStringLiteral(" version=") + *version;
    try {
        trace_(line);
    } catch (...) {
    }
}

StartupUpdateResult StartupUpdateGate::finish(const QString& reason, StartupUpdateOutcome outcome,
                                              const std::optional<QString>& version) const
{
    trace(QStringLiteral("finish"), reason, version);
    return StartupUpdateResult{outcome, version};
}

bool StartupUpdateGate::isAtLeast(const QString& target) const
{
    const std::optional<SemVer> wanted = SemVer::tryParse(target);
    const std::optional<SemVer> running = SemVer::tryParse(engine_->currentVersion());
    return wanted && running && *running >= *wanted;
}

QCoro::Task<bool> StartupUpdateGate::validateReady()
{
    bool valid = false;
    bool unavailable = false;
    try {
        auto limited = withTimeLimit(engine_->validateReadyInstaller(), kStepLimit, timers_);
        valid = co_await std::move(limited);
    } catch (...) {
        unavailable = true;
    }
    if (unavailable) {
        trace(QStringLiteral("payload"), QStringLiteral("verification_unavailable"));
        co_return false;
    }
    if (!valid)
        trace(QStringLiteral("payload"), QStringLiteral("verification_failed"));
    co_return valid;
}

QCoro::Task<StartupUpdateResult> StartupUpdateGate::run()
{
    if (running_)
        co_return finish(QStringLiteral("already_running"), StartupUpdateOutcome::checkUnavailable);
    running_ = true;
    if (!engine_ || !engine_->signingProvisioned() || !rootsReady_) {
        trace(QStringLiteral("skip"), QStringLiteral("signed_channel_not_ready"));
        co_return StartupUpdateResult{StartupUpdateOutcome::signedChannelNotReady, std::nullopt};
    }
    // The engine is shared, so it outlives a step abandoned at its limit.
    std::shared_ptr<StartupUpdateEngine> engine = engine_;
    trace(QStringLiteral("start"));

    bool storeOk = true;
    std::optional<StartupUpdateAttempt> marker;
    try {
        auto limited = withTimeLimit(readAttempt_(), kStepLimit, timers_);
        marker = co_await std::move(limited);
    } catch (...) {
        trace(QStringLiteral("state"), QStringLiteral("attempt_read_failed"));
        storeOk = false;
        marker.reset();
    }
    if (marker && isAtLeast(marker->targetVersion)) {
        bool deleted = false;
        try {
            auto limited = withTimeLimit(writeAttempt_(std::nullopt), kStepLimit, timers_);
            deleted = co_await std::move(limited);
        } catch (...) {
            deleted = false;
        }
        if (deleted)
            marker.reset();
        else
            storeOk = false;
    }

    bool failed = false;
    try {
        auto limited = withTimeLimit(engine->restoreDownloaded(), kStepLimit, timers_);
        co_await std::move(limited);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        engine->disarmSilentInstall();
        co_return finish(QStringLiteral("restore_unavailable"), StartupUpdateOutcome::localStateUnavailable);
    }
    try {
        auto limited = withTimeLimit(engine->check(), kCheckLimit, timers_);
        co_await std::move(limited);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        engine->disarmSilentInstall();
        co_return finish(QStringLiteral("check_timeout"), StartupUpdateOutcome::checkUnavailable);
    }

    const std::optional<ReleaseDoc> doc = engine->releaseDoc();
    if (engine->lastCheckOutcome() != UpdateCheckOutcome::available || !doc) {
        engine->disarmSilentInstall();
        if (engine->lastError())
            co_return finish(QStringLiteral("check_rejected"), StartupUpdateOutcome::checkUnavailable);
        co_return finish(QStringLiteral("no_update"), StartupUpdateOutcome::noUpdate);
    }
    if (doc->kind != ReleaseKind::installer || doc->files.size() != 1) {
        engine->disarmSilentInstall();
        co_return finish(QStringLiteral("unsupported_release"), StartupUpdateOutcome::checkUnavailable,
                         doc->version);
    }
    const QString sha = doc->files.front().sha256.toLower();
    const QString version = doc->version;

    if (marker && !isAtLeast(marker->targetVersion) && marker->targetVersion == version &&
        marker->sha256.toLower() == sha) {
        engine->disarmSilentInstall();
        co_return finish(QStringLiteral("previous_attempt_same_bytes"),
                         StartupUpdateOutcome::previousAttemptDidNotAdvance, version);
    }
    if (!storeOk) {
        engine->disarmSilentInstall();
        co_return finish(QStringLiteral("attempt_store_unavailable"), StartupUpdateOutcome::attemptMarkerUnavailable,
                         version);
    }

    engine->armSilentInstall();
    bool validated = false;
    if (engine->state() == UpdateState::readyToInstall) {
        auto validation = validateReady();
        const bool valid = co_await std::move(validation);
        if (!valid && !offersRelease(engine->state())) {
            engine->disarmSilentInstall();
            co_return StartupUpdateResult{StartupUpdateOutcome::payloadRejected, version};
        }
        validated = valid;
    }
    if (offersRelease(engine->state())) {
        try {
            auto step = engine->download();
            co_await std::move(step);
        } catch (...) {
            failed = true;
        }
        if (failed) {
            engine->disarmSilentInstall();
            co_return finish(QStringLiteral("download_failed"), StartupUpdateOutcome::downloadFailed, version);
        }
    }
    if (engine->state() != UpdateState::readyToInstall) {
        engine->disarmSilentInstall();
        co_return finish(QStringLiteral("download_failed"), StartupUpdateOutcome::downloadFailed, version);
    }
    if (!validated) {
        auto validation = validateReady();
        const bool valid = co_await std::move(validation);
        if (!valid) {
            engine->disarmSilentInstall();
            co_return StartupUpdateResult{StartupUpdateOutcome::payloadRejected, version};
        }
    }

    bool written = false;
    try {
        StartupUpdateAttempt next{QStringLiteral("0.1.10"), version, sha};
        next.fromVersion = engine->currentVersion();
        auto limited = withTimeLimit(writeAttempt_(next), kStepLimit, timers_);
        written = co_await std::move(limited);
    } catch (...) {
        written = false;
    }
    if (!written) {
        engine->disarmSilentInstall();
        co_return finish(QStringLiteral("attempt_write_failed"), StartupUpdateOutcome::attemptMarkerUnavailable,
                         version);
    }

    trace(QStringLiteral("handoff"), std::nullopt, version);
    try {
        auto step = engine->install();
        co_await std::move(step);
    } catch (...) {
        failed = true;
    }
    engine->disarmSilentInstall();
    if (failed)
        co_return finish(QStringLiteral("installer_launch_failed"), StartupUpdateOutcome::installerLaunchFailed,
                         version);
    co_return finish(QStringLiteral("installer_returned"), StartupUpdateOutcome::installerReturned, version);
}
