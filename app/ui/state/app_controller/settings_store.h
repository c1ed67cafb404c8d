// The settings document: one JSON object under "settings" in the secure
// store holding every choice and small memory that must survive a restart.
// The store restores it once per run, writes it through one serial queue and
// keeps its own state: the preferences set before the restore ended, the
// trust in the stored document and the consent and purge marks it carries.
// Each topic built after the store owns a section of the document: it hands
// the section in once, and the store hands it the stored document to restore
// from and the document being written. What the store settles for others
// (the consent, the login item, the TUN memory's end) it tells by signals.
#pragma once

#include "core/json_read.h"
#include "core/timers.h"
#include "ui/state/app_controller/log_options.h"
#include "ui/state/app_controller/settings_section.h"
#include "ui/state/app_controller/settings_state.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Preferences;
class SecureStorage;
struct AppControllerPorts;

// What the store is handed of the controller: the log, the change notice,
// the task starter, the storage and the clock. The topics built after it
// reach it, not it them: they hand in their sections and follow its signals.
struct SettingsStoreHost {
    std::function<void(const QString& text, LogOptions options)> log;
    // The controller's coalesced change notice, and a task nobody awaits.
    std::function<void()> changed;
    std::function<void(QCoro::Task<> task, const QString& what)> startDetachedTask;
    std::function<std::shared_ptr<SecureStorage>()> storage;
    WallClock nowUtc;
};

class SettingsStore : public QObject {
    Q_OBJECT
public:
    using Host = SettingsStoreHost;

    // The write queue starts empty: its tail has already completed.
    // `ports` is the controller's own set and `prefs` the user's choices
    // whose keys the store keeps itself; both outlive the store.
    SettingsStore(Host host, const AppControllerPorts& ports, Preferences& prefs, QObject* parent = nullptr);
    ~SettingsStore() override;

    // ---- the sections of the document ----
    // The TUN memory: restored first, since once it is taken a broken
    // document may no longer be treated as unread.
    void setTunMemorySection(SettingsSection& section) { tunMemory_ = &section; }
    // The other sections, restored in the order they were added. Each
    // outlives the store's last restore and write.
    void addSection(SettingsSection& section) { sections_.push_back(&section); }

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
    // moment; true when it was recreated. While a privacy purge is owed,
    // `privacyPurge` runs it in between (its failure is ignored).
    QCoro::Task<bool> resetSettingsFile(std::function<QCoro::Task<>()> privacyPurge);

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

signals:
    // The language or the theme mode in use moved (the user's choice, or the restored one).
    void languageChanged(AppLanguage language);
    void themeModeChanged(ThemeMode mode);
    // The promotional notices were switched on or off (the user's choice, or the restored one).
    void promoNoticesChanged(bool on);
    // The restore settled the consent from the document or its defaults:
    // the telemetry queue follows `on`.
    void telemetryConsentRead(bool on);
    // The telemetry switch set before the restore ended won over the stored
    // value: the queue and the heartbeat follow it, and when it is off the
    // pushed pulse is dropped.
    void telemetryOverrideApplied(bool on);
    // The user's reset proved the consent again: the queue and the heartbeat follow `on`.
    void telemetryConsentRenewed(bool on);
    // The system says the login item exists (asked at every restore).
    void loginItemFound();
    // The document is about to be written again without its TUN interface
    // memory (the repair of a broken one, the user's reset): whoever holds
    // that memory forgets it.
    void tunMemoryDiscarded();

private:
    // The preference set, told when it moved.
    void applyThemeMode(ThemeMode mode);
    void applyLanguage(AppLanguage language);
    void applyPromoNotices(bool on);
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
    // The telemetry switch as the restore settles it: the pending one, else the stored one.
    bool telemetrySettled() const;
    void setPendingThemeMode(ThemeMode mode) { state_.pendingThemeMode = mode; }
    void setPendingLanguage(AppLanguage language) { state_.pendingLanguage = language; }
    void setPendingAutoConnect(bool on) { state_.pendingAutoConnect = on; }
    void setPendingPromoNotices(bool on) { state_.pendingPromoNotices = on; }
    void forgetTunRecoveryCause() { state_.tunRecoveryCause.reset(); }

    QCoro::Task<> runSettingsRestore();
    QCoro::Task<> restoreSettings();
    // Applies a stored document; `envelope` is set once the TUN memory was taken.
    void applySettingsDocument(const Json& document, bool& envelope);
    // The consent and the preferences the store keeps itself.
    void restoreConsent(const Json& document);
    void restorePreferences(const SettingsReader& stored);
    // The values set before the restore ended win; true when one was applied.
    bool applyPendingOverrides();
    void markUntrusted(const QString& cause);
    void applyDefaultConsent(const QString& reason);
    void blockUnprovenConsent();
    QCoro::Task<> repairTunRecoveryState();
    QCoro::Task<> enqueueSettingsWrite(bool bypassRefusal = false);
    QCoro::Task<> writeSettings();
    Json settingsDocument() const;
    void log(const QString& text, LogOptions options = {}) const { host_.log(text, std::move(options)); }

    Host host_;
    const AppControllerPorts& ports_;
    Preferences& prefs_;
    SettingsSection* tunMemory_ = nullptr;
    std::vector<SettingsSection*> sections_;
    SettingsState state_;
};
