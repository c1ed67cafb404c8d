// The settings document: one JSON object under "settings" in the secure
// store holding every choice and small memory that must survive a restart.
// The store restores it once per run, writes it through one serial queue and
// keeps its own state: the preferences set before the restore ended, the
// trust in the stored document and the consent and purge marks it carries.
// Each topic reads and writes its own keys at their places in the document.
#pragma once

#include "core/json_read.h"
#include "core/timers.h"
#include "ui/state/app_controller/log_options.h"
#include "ui/state/app_controller/settings_state.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AccountTopic;
class BackendEndpoints;
class ConnectionSession;
class HeartbeatPulse;
class Lifecycle;
class LocationsTopic;
class NoticesTopic;
class Preferences;
class QuestsTopic;
class SecureStorage;
class SplitTunnelTopic;
class SubscriptionTopic;
class SupportTopic;
class TelemetryQueue;
class TelemetryTopic;
class UpdatesTopic;
struct AppControllerPorts;

// What the store is handed of the controller: the log, the change notice,
// the storage, and the groups and topics whose keys the document holds.
struct SettingsStoreHost {
    std::function<void(const QString& text, LogOptions options)> log;
    // The controller's coalesced change notice, and a task nobody awaits.
    std::function<void()> changed;
    std::function<void(QCoro::Task<> task, const QString& what)> startDetachedTask;
    std::function<std::shared_ptr<SecureStorage>()> storage;
    WallClock nowUtc;
    std::function<Preferences&()> prefs;
    std::function<Lifecycle&()> lifecycle;
    // The telemetry queue and the heartbeat follow the consent; the heartbeat
    // also carries the core-log and DNS levers the server may move.
    std::function<TelemetryQueue&()> telemetry;
    std::function<HeartbeatPulse&()> heartbeat;
    // A pushed pulse is dropped when telemetry is switched off.
    std::function<void()> dropPulsePush;
    std::function<BackendEndpoints&()> endpoints;
    std::function<ConnectionSession&()> session;
    std::function<SplitTunnelTopic&()> splitTunnel;
    std::function<SubscriptionTopic&()> subscription;
    std::function<LocationsTopic&()> locations;
    std::function<AccountTopic&()> account;
    std::function<UpdatesTopic&()> updates;
    std::function<QuestsTopic&()> quests;
    std::function<NoticesTopic&()> notices;
    std::function<SupportTopic&()> support;
    std::function<TelemetryTopic&()> telemetryTopic;
    // The login item is refreshed once it is known to exist.
    std::function<QCoro::Task<>()> refreshAutostartTask;
    // After the user's reset the tunnel starts again from scratch.
    std::function<QCoro::Task<>()> disconnect;
    std::function<QCoro::Task<>(QString source)> connect;
};

class SettingsStore : public QObject {
    Q_OBJECT
public:
    using Host = SettingsStoreHost;

    // The write queue starts empty: its tail has already completed.
    // `ports` is the controller's own set and outlives the store.
    SettingsStore(Host host, const AppControllerPorts& ports, QObject* parent = nullptr);
    ~SettingsStore() override;

    // ---- the one restore ----
    // Restores the document once per run; a later call joins or returns.
    QCoro::Task<> ensureSettingsRestored();
    bool restored() const { return state_.restored; }

    // ---- writing, through the serial queue ----
    // After the restore; a failure is logged.
    QCoro::Task<> saveSettings();
    // After the restore; a failure reaches the caller.
    QCoro::Task<> saveSettingsRequired();
    // A save nobody awaits.
    void persistSettings();

    // ---- setters that respect the restore window ----
    void setThemeMode(ThemeMode mode);
    void setLanguage(AppLanguage language);
    void setAutoConnect(bool on);
    void setPromoNoticesEnabled(bool on);

    // ---- the user's reset ----
    // Deletes the document and writes it again from the values of the
    // moment; true when it was recreated.
    QCoro::Task<bool> resetSettingsFile();

    // ---- set before the restore finished; they win over the stored values ----
    void setPendingTelemetry(bool on) { state_.pendingTelemetry = on; }

    // ---- the trust in the stored document ----
    // Ordinary writes are refused while it is set.
    bool tunRecoveryInvalid() const { return state_.tunRecoveryInvalid; }
    // The first reason: "empty_blob", "not_a_map", "bad_blob", "read_failed" or "boundary_failed".
    const std::optional<QString>& tunRecoveryCause() const { return state_.tunRecoveryCause; }

    // ---- consent and the privacy purges owed ----
    bool diagConsentProven() const { return state_.diagConsentProven; }
    void setDiagConsentProven(bool proven) { state_.diagConsentProven = proven; }
    bool diagConsentBlocked() const { return state_.diagConsentBlocked; }
    void setDiagConsentBlocked(bool blocked) { state_.diagConsentBlocked = blocked; }
    void setPurgeKeepsLaunchBuffer(bool keeps) { state_.purgeKeepsLaunchBuffer = keeps; }
    // Answers the mark and clears it.
    bool takePurgeKeepsLaunchBuffer() { return std::exchange(state_.purgeKeepsLaunchBuffer, false); }
    bool diagnosticPurgeRequired() const { return state_.diagnosticPurgeRequired; }
    void setDiagnosticPurgeRequired(bool required) { state_.diagnosticPurgeRequired = required; }
    bool telemetryPurgeRequired() const { return state_.telemetryPurgeRequired; }
    void setTelemetryPurgeRequired(bool required) { state_.telemetryPurgeRequired = required; }

    // The adapter-not-ready streak was reset in this run: the stored one is stale.
    void setAdapterStreakResetThisRun(bool reset) { state_.adapterStreakResetThisRun = reset; }

signals:
    // The language or the theme mode in use moved (the user's choice, or the restored one).
    void languageChanged(AppLanguage language);
    void themeModeChanged(ThemeMode mode);

private:
    // The preference set, told when it moved.
    void applyThemeMode(ThemeMode mode);
    void applyLanguage(AppLanguage language);
    // The restore alone marks its end.
    void setRestored(bool restored) { state_.restored = restored; }
    // The restore alone decides the trust in the stored document.
    void setTunRecoveryInvalid(bool invalid) { state_.tunRecoveryInvalid = invalid; }
    void setTunRecoveryCause(QString cause) { state_.tunRecoveryCause = std::move(cause); }

    // Set before the restore finished; they win over the stored values.
    std::optional<ThemeMode> takePendingThemeMode() { return std::exchange(state_.pendingThemeMode, std::nullopt); }
    std::optional<AppLanguage> takePendingLanguage() { return std::exchange(state_.pendingLanguage, std::nullopt); }
    std::optional<bool> takePendingAutoConnect() { return std::exchange(state_.pendingAutoConnect, std::nullopt); }
    std::optional<bool> takePendingTelemetry() { return std::exchange(state_.pendingTelemetry, std::nullopt); }
    std::optional<bool> takePendingPromoNotices() { return std::exchange(state_.pendingPromoNotices, std::nullopt); }
    const std::optional<bool>& pendingTelemetry() const { return state_.pendingTelemetry; }
    void setPendingThemeMode(ThemeMode mode) { state_.pendingThemeMode = mode; }
    void setPendingLanguage(AppLanguage language) { state_.pendingLanguage = language; }
    void setPendingAutoConnect(bool on) { state_.pendingAutoConnect = on; }
    void setPendingPromoNotices(bool on) { state_.pendingPromoNotices = on; }
    void forgetTunRecoveryCause() { state_.tunRecoveryCause.reset(); }
    // The adapter-not-ready streak was reset in this run: the stored one is stale.
    bool adapterStreakResetThisRun() const { return state_.adapterStreakResetThisRun; }

    QCoro::Task<> runSettingsRestore();
    QCoro::Task<> restoreSettings();
    // Applies a stored document; `envelope` is set once the TUN memory was taken.
    void applySettingsDocument(const Json& document, bool& envelope);
    // The values set before the restore ended win; true when one was applied.
    bool applyPendingOverrides();
    void markUntrusted(const QString& cause);
    void applyDefaultConsent(const QString& reason);
    void blockUnprovenConsent();
    void forgetTunInterfaceMemory();
    QCoro::Task<> repairTunRecoveryState();
    QCoro::Task<> enqueueSettingsWrite(bool bypassRefusal = false);
    QCoro::Task<> writeSettings();
    Json settingsDocument() const;
    void log(const QString& text, LogOptions options = {}) const { host_.log(text, std::move(options)); }

    Host host_;
    const AppControllerPorts& ports_;
    SettingsState state_;
};
