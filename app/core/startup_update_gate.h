// The silent update at start-up, run once before the window opens, so that a
// client far behind moves to the current release without the user's help.
// It works only with the signed release channel, which pins the exact bytes,
// and keeps an attempt marker so that a hand-off that did not move the
// version forward is not repeated with the same bytes. While the build
// carries no release roots it ends at its first test and only says so.
#pragma once

#include "core/release_verifier.h"
#include "core/timers.h"
#include "core/update_manager.h"
#include "core/update_notice.h"
#include "core/update_state.h"

#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

// In this order.
enum class StartupUpdateOutcome {
    signedChannelNotReady,
    noUpdate,
    localStateUnavailable,
    checkUnavailable,
    previousAttemptDidNotAdvance,
    downloadFailed,
    payloadRejected,
    attemptMarkerUnavailable,
    installerLaunchFailed,
    installerReturned,
};

struct StartupUpdateResult {
    StartupUpdateOutcome outcome = StartupUpdateOutcome::signedChannelNotReady;
    std::optional<QString> version;   // the release document's, once known

    bool operator==(const StartupUpdateResult&) const = default;
};

// What the gate needs of the update manager.
class StartupUpdateEngine {
public:
    virtual ~StartupUpdateEngine() = default;
    virtual bool signingProvisioned() const = 0;
    virtual QString currentVersion() const = 0;
    virtual UpdateState state() const = 0;
    virtual std::optional<QString> lastError() const = 0;
    virtual UpdateCheckOutcome lastCheckOutcome() const = 0;
    virtual std::optional<ReleaseDoc> releaseDoc() const = 0;
    virtual QCoro::Task<> restoreDownloaded() = 0;
    virtual QCoro::Task<> check() = 0;
    virtual QCoro::Task<> download() = 0;
    virtual QCoro::Task<> install() = 0;
    virtual QCoro::Task<bool> validateReadyInstaller() = 0;
    virtual void armSilentInstall() = 0;
    virtual void disarmSilentInstall() = 0;
};

// Straight through to one update manager.
class UpdateManagerStartupEngine final : public StartupUpdateEngine {
public:
    explicit UpdateManagerStartupEngine(UpdateManager& manager) : updateManager_(&manager) {}

    bool signingProvisioned() const override;
    QString currentVersion() const override;
    UpdateState state() const override;
    std::optional<QString> lastError() const override;
    UpdateCheckOutcome lastCheckOutcome() const override;
    std::optional<ReleaseDoc> releaseDoc() const override;
    QCoro::Task<> restoreDownloaded() override;
    QCoro::Task<> check() override;
    QCoro::Task<> download() override;
    QCoro::Task<> install() override;
    QCoro::Task<bool> validateReadyInstaller() override;
    void armSilentInstall() override;
    void disarmSilentInstall() override;

private:
    QPointer<UpdateManager> updateManager_;
};

class StartupUpdateGate {
public:
    using Trace = std::function<void(const QString& line)>;
    using AttemptRead = std::function<QCoro::Task<std::optional<StartupUpdateAttempt>>()>;
    using AttemptWrite = std::function<QCoro::Task<bool>(std::optional<StartupUpdateAttempt>)>;

    StartupUpdateGate(std::shared_ptr<StartupUpdateEngine> engine, AttemptRead readAttempt, AttemptWrite writeAttempt,
                      bool rootsReady, Trace trace, TimerFactory timers = defaultTimerFactory());

    // Over the app's update manager, the marker file (the program hands in
    // platform/update_state_io's) and the build's roots.
    static StartupUpdateGate forManager(Trace trace, UpdateManager& manager, AttemptRead readAttempt,
                                        AttemptWrite writeAttempt);

    // Never fails; a second run on the same gate ends at once. The gate must
    // outlive the run.
    QCoro::Task<StartupUpdateResult> run();

private:
    static constexpr Millis kStepLimit{5'000};
    static constexpr Millis kCheckLimit{12'000};
    void trace(const QString& event, const std::optional<QString>& reason = std::nullopt,
               const std::optional<QString>& version = std::nullopt) const;
    StartupUpdateResult finish(const QString& reason, StartupUpdateOutcome outcome,
                               const std::optional<QString>& version = std::nullopt) const;
    QCoro::Task<bool> validateReady();
    bool isAtLeast(const QString& target) const;

    std::shared_ptr<StartupUpdateEngine> engine_;
    AttemptRead readAttempt_;
    AttemptWrite writeAttempt_;
    bool rootsReady_ = false;
    Trace trace_;
    TimerFactory timers_;
    bool running_ = false;
};
