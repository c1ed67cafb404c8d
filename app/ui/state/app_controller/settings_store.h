// The settings document's own state: the one-time restore, the serial write
// queue, the preferences set before the restore ended, the trust in the
// stored document and the consent and purge marks it carries. The settings
// code reads it through named reads and changes it through named writes.
#pragma once

#include "ui/state/app_controller/settings_state.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class SettingsStore {
public:
    // The write queue starts empty: its tail has already completed.
    SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // ---- the one restore ----
    bool restored() const { return state_.restored; }
    void setRestored(bool restored) { state_.restored = restored; }
    // Joins the running restore, or begins one with `starter` when none runs.
    QCoro::Task<> runRestoreFlight(SharedTask<void>::Starter starter);

    // ---- the serial write queue ----
    // Makes `mine` the queue's tail; answers the tail it follows.
    std::shared_ptr<OneShotSignal> queueBehindTail(std::shared_ptr<OneShotSignal> mine);

    // ---- set before the restore finished; they win over the stored values ----
    std::optional<ThemeMode> takePendingThemeMode() { return std::exchange(state_.pendingThemeMode, std::nullopt); }
    std::optional<AppLanguage> takePendingLanguage() { return std::exchange(state_.pendingLanguage, std::nullopt); }
    std::optional<bool> takePendingAutoConnect() { return std::exchange(state_.pendingAutoConnect, std::nullopt); }
    std::optional<bool> takePendingTelemetry() { return std::exchange(state_.pendingTelemetry, std::nullopt); }
    std::optional<bool> takePendingPromoNotices() { return std::exchange(state_.pendingPromoNotices, std::nullopt); }
    const std::optional<bool>& pendingTelemetry() const { return state_.pendingTelemetry; }
    void setPendingThemeMode(ThemeMode mode) { state_.pendingThemeMode = mode; }
    void setPendingLanguage(AppLanguage language) { state_.pendingLanguage = language; }
    void setPendingAutoConnect(bool on) { state_.pendingAutoConnect = on; }
    void setPendingTelemetry(bool on) { state_.pendingTelemetry = on; }
    void setPendingPromoNotices(bool on) { state_.pendingPromoNotices = on; }

    // ---- the trust in the stored document ----
    // Ordinary writes are refused while it is set.
    bool tunRecoveryInvalid() const { return state_.tunRecoveryInvalid; }
    void setTunRecoveryInvalid(bool invalid) { state_.tunRecoveryInvalid = invalid; }
    // The first reason: "empty_blob", "not_a_map", "bad_blob", "read_failed" or "boundary_failed".
    const std::optional<QString>& tunRecoveryCause() const { return state_.tunRecoveryCause; }
    void setTunRecoveryCause(QString cause) { state_.tunRecoveryCause = std::move(cause); }
    void forgetTunRecoveryCause() { state_.tunRecoveryCause.reset(); }

    // ---- consent and the privacy purges owed ----
    bool diagConsentProven() const { return state_.diagConsentProven; }
    void setDiagConsentProven(bool proven) { state_.diagConsentProven = proven; }
    bool diagConsentBlocked() const { return state_.diagConsentBlocked; }
    void setDiagConsentBlocked(bool blocked) { state_.diagConsentBlocked = blocked; }
    bool purgeKeepsLaunchBuffer() const { return state_.purgeKeepsLaunchBuffer; }
    void setPurgeKeepsLaunchBuffer(bool keeps) { state_.purgeKeepsLaunchBuffer = keeps; }
    // Answers the mark and clears it.
    bool takePurgeKeepsLaunchBuffer() { return std::exchange(state_.purgeKeepsLaunchBuffer, false); }
    bool diagnosticPurgeRequired() const { return state_.diagnosticPurgeRequired; }
    void setDiagnosticPurgeRequired(bool required) { state_.diagnosticPurgeRequired = required; }
    bool telemetryPurgeRequired() const { return state_.telemetryPurgeRequired; }
    void setTelemetryPurgeRequired(bool required) { state_.telemetryPurgeRequired = required; }

    // The adapter-not-ready streak was reset in this run: the stored one is stale.
    bool adapterStreakResetThisRun() const { return state_.adapterStreakResetThisRun; }
    void setAdapterStreakResetThisRun(bool reset) { state_.adapterStreakResetThisRun = reset; }

private:
    SettingsState state_;
};
