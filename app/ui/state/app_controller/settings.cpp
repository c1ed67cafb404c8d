// The settings document: one JSON object under "settings" in the secure
// store holding every choice and small memory that must survive a restart.
// It is restored once per run, written through one serial queue, and never
// overwritten after a read that failed: a document we could not read may
// still hold the user's state, and only the user's reset may replace it.
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/preferences.h"
#include "ui/state/app_controller/settings_values.h"

#include "core/json_read.h"
#include "core/secure_storage.h"
#include "core/error_text.h"
#include "core/one_shot_signal.h"
#include "core/state_error.h"

#include <algorithm>
#include <array>

inline namespace app_controller_settings {

const QString kSettingsKey = QStringLiteral("settings");

using settings_values::textOf;

std::string str(const QString& s)
{
    return s.toStdString();
}

QString themeModeName(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::system:
        return QStringLiteral("system");
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::dark:
        return QStringLiteral("dark");
    }
    return QStringLiteral("light");
}

QString languageName(AppLanguage language)
{
    return language == AppLanguage::en ? QStringLiteral("en") : QStringLiteral("ru");
}

const char* onOff(bool on)
{
    return on ? "on" : "off";
}

// The order the document's keys are written in. The sections write their
// keys in any order; the document keeps this one, which it has always had,
// and puts a key not named here after the named ones.
constexpr std::array kKeyOrder{
    "themeMode", "language", "autoConnect", "autostart", "telemetry", "diagnosticPurgeRequired",
    "telemetryPurgeRequired", "keySeenAt", "keySeenSub", "tunInterface", "tunSlots", "tunMtuSafe", "coreLog",
    "coreLogRate", "dnsRemote", "resumeAfterUpdate", "questTab", "questTabTitle", "backendHost", "questClicks",
    "questBadgeRev", "serverLocation", "locationsBody", "promoNotices", "keychainFileTold", "notices",
    "contentDismissed", "sysToasts", "trialNotices", "trialPaywallAfterUpdate", "subNotices", "broadcasts",
    "broadcastsReceived", "broadcastsSealed", "chatActionsDone", "updateNotice", "updateNoticeShown",
    "updateSkipped", "mandatoryRetryKey", "mandatoryRetryCount", "mandatoryRetryAt", "browserExtAt",
    "browserExtHolder", "browserExtModalShown", "adapterNotReadyStreak", "trayHint", "lastPay", "tgProxyPort",
};

Json inKeyOrder(Json written)
{
    Json doc = Json::object();
    for (const char* key : kKeyOrder) {
        if (const auto it = written.find(key); it != written.end()) {
            doc[key] = std::move(*it);
            written.erase(it);
        }
    }
    for (auto& [key, value] : written.items())
        doc[key] = std::move(value);
    return doc;
}

}  // namespace app_controller_settings

// ---- the store's own state -------------------------------------------------------

SettingsStore::SettingsStore(Host host, const AppControllerPorts& ports, Preferences& prefs, QObject* parent)
    : QObject(parent), host_(std::move(host)), ports_(ports), prefs_(prefs), state_{}
{
    state_.writeTail = std::make_shared<OneShotSignal>();
    state_.writeTail->fire();
}

SettingsStore::~SettingsStore() = default;

// ---- the one restore ---------------------------------------------------------

QCoro::Task<> SettingsStore::ensureSettingsRestored()
{
    if (restored())
        co_return;
    const std::function once = [this] { return runSettingsRestore(); };
    co_await state_.restoreFlight.run(once);
}

QCoro::Task<> SettingsStore::runSettingsRestore()
{
    QPointer<SettingsStore> self(this);
    std::exception_ptr escaped;
    try {
        co_await restoreSettings();
    } catch (...) {
        escaped = std::current_exception();
    }
    if (!self)
        co_return;
    if (escaped) {
        blockUnprovenConsent();
        markUntrusted(QStringLiteral("boundary_failed"));
        log(QStringLiteral("settings restore boundary failed"));
    }
    try {
        co_await repairTunRecoveryState();
    } catch (...) {
        // The repair logs its own outcome; the restore ends regardless.
    }
    if (!self)
        co_return;
    const bool applied = applyPendingOverrides();
    setRestored(true);
    if (applied)
        host_.changed();
}

bool SettingsStore::applyPendingOverrides()
{
    bool applied = false;
    if (const std::optional<ThemeMode> mode = takePendingThemeMode()) {
        applyThemeMode(*mode);
        applied = true;
    }
    if (const std::optional<AppLanguage> language = takePendingLanguage()) {
        applyLanguage(*language);
        applied = true;
    }
    if (const std::optional<bool> on = takePendingAutoConnect()) {
        prefs_.setAutoConnect(*on);
        applied = true;
    }
    if (const std::optional<bool> pending = takePendingTelemetry()) {
        prefs_.setTelemetryEnabled(*pending);
        emit telemetryOverrideApplied(*pending);
        applied = true;
    }
    if (const std::optional<bool> on = takePendingPromoNotices()) {
        applyPromoNotices(*on);
        applied = true;
    }
    return applied;
}

QCoro::Task<> SettingsStore::restoreSettings()
{
    QPointer<SettingsStore> self(this);
    bool readDone = false;
    bool envelope = false;
    std::exception_ptr failure;
    try {
        const std::optional<QString> text = co_await host_.storage()->read(kSettingsKey);
        if (!self)
            co_return;
        readDone = true;
        if (!text) {
            // The first run: nothing to restore, the defaults are the user's choice.
            setDiagConsentProven(true);
        } else if (text->isEmpty()) {
            markUntrusted(QStringLiteral("empty_blob"));
            applyDefaultConsent(QStringLiteral("empty_blob"));
        } else {
            std::optional<Json> parsed = json_read::parse(text->toUtf8());
            if (!parsed)
                throw StateError(QStringLiteral("settings document is not JSON"));
            const Json document = std::move(*parsed);
            if (!document.is_object()) {
                markUntrusted(QStringLiteral("not_a_map"));
                applyDefaultConsent(QStringLiteral("not_a_map"));
            } else {
                applySettingsDocument(document, envelope);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (failure) {
        log(QStringLiteral("settings restore failed: ") + errorText(failure));
        if (!diagConsentProven()) {
            if (!readDone || envelope)
                blockUnprovenConsent();
            else
                applyDefaultConsent(QStringLiteral("bad_blob"));
        }
        if (!envelope)
            markUntrusted(readDone ? QStringLiteral("bad_blob") : QStringLiteral("read_failed"));
    }

    // Whether the login item exists is the system's to say, at every start.
    try {
        const bool exists = co_await ports_.autostartEnabledPort();
        if (!self)
            co_return;
        prefs_.setAutostart(exists);
        if (exists)
            emit loginItemFound();
    } catch (...) {
        if (!self)
            co_return;
        log(QStringLiteral("autostart state read failed"));
    }
    host_.changed();
}

void SettingsStore::applySettingsDocument(const Json& doc, bool& envelope)
{
    const SettingsReader stored(doc, host_.nowUtc(), [this](const QString& text) { log(text); });
    // The TUN memory first: it decides whether a broken document may be rewritten.
    if (tunMemory_)
        tunMemory_->restoreSettings(stored);
    envelope = true;
    restoreConsent(doc);
    restorePreferences(stored);
    for (SettingsSection* section : sections_)
        section->restoreSettings(stored);
}

bool SettingsStore::telemetrySettled() const
{
    return pendingTelemetry().value_or(prefs_.telemetryEnabled());
}

void SettingsStore::restoreConsent(const Json& doc)
{
    using json_read::member;
    const Json* telemetry = member(doc, "telemetry");
    const Json* diagPurge = member(doc, "diagnosticPurgeRequired");
    const Json* telemetryPurge = member(doc, "telemetryPurgeRequired");
    const Json* legacy = member(doc, "diagnosticConsentUnproven");
    const bool badField = (telemetry && !telemetry->is_boolean()) || (diagPurge && !diagPurge->is_boolean()) ||
                          (telemetryPurge && !telemetryPurge->is_boolean());
    const bool legacyUnproven = legacy && !(legacy->is_boolean() && !legacy->get<bool>());
    if (telemetry && telemetry->is_boolean())
        prefs_.setTelemetryEnabled(telemetry->get<bool>());
    setDiagConsentBlocked(false);
    setDiagConsentProven(true);
    const bool telemetryOn = telemetrySettled();
    emit telemetryConsentRead(telemetryOn);
    if (legacyUnproven || badField) {
        setDiagnosticPurgeRequired(true);
        setTelemetryPurgeRequired(true);
        setPurgeKeepsLaunchBuffer(true);
        const QString head = QStringLiteral("diag_consent restored reason=") +
                             (legacyUnproven ? QStringLiteral("legacy_unproven") : QStringLiteral("bad_field"));
        log(head + QStringLiteral(" telemetry=") + QLatin1String(onOff(telemetryOn)), {.wire = head});
    }
}

void SettingsStore::restorePreferences(const SettingsReader& stored)
{
    if (const auto mode = textOf(stored.member("themeMode"))) {
        for (ThemeMode candidate : {ThemeMode::system, ThemeMode::light, ThemeMode::dark})
            if (themeModeName(candidate) == *mode) {
                applyThemeMode(candidate);
                break;
            }
    }
    if (const auto language = textOf(stored.member("language"))) {
        for (AppLanguage candidate : {AppLanguage::ru, AppLanguage::en})
            if (languageName(candidate) == *language) {
                applyLanguage(candidate);
                break;
            }
    }
    if (const auto read = stored.boolKey("autoConnect"); read.value)
        prefs_.setAutoConnect(*read.value);
    const Json* diagPurge = stored.member("diagnosticPurgeRequired");
    if (diagPurge && diagPurge->is_boolean() && diagPurge->get<bool>())
        setDiagnosticPurgeRequired(true);
    const Json* telemetryPurge = stored.member("telemetryPurgeRequired");
    if (telemetryPurge && telemetryPurge->is_boolean() && telemetryPurge->get<bool>())
        setTelemetryPurgeRequired(true);
    if (const auto read = stored.boolKey("promoNotices"); read.value)
        applyPromoNotices(*read.value);
}

void SettingsStore::applyDefaultConsent(const QString& reason)
{
    setDiagConsentProven(true);
    setDiagConsentBlocked(false);
    setDiagnosticPurgeRequired(true);
    setTelemetryPurgeRequired(true);
    setPurgeKeepsLaunchBuffer(true);
    const bool on = telemetrySettled();
    emit telemetryConsentRead(on);
    const QString head = QStringLiteral("diag_consent default reason=") + reason;
    log(head + QStringLiteral(" telemetry=") + QLatin1String(onOff(on)), {.wire = head});
}

void SettingsStore::blockUnprovenConsent()
{
    setDiagConsentProven(false);
    setDiagConsentBlocked(true);
    setDiagnosticPurgeRequired(true);
    setTelemetryPurgeRequired(true);
}

void SettingsStore::markUntrusted(const QString& cause)
{
    setTunRecoveryInvalid(true);
    if (!tunRecoveryCause())
        setTunRecoveryCause(cause);
    log(QStringLiteral("tun_recovery_state invalid reason=") + cause);
}

QCoro::Task<> SettingsStore::repairTunRecoveryState()
{
    if (!tunRecoveryInvalid())
        co_return;
    const QString cause = tunRecoveryCause().value_or(QStringLiteral("unknown"));
    const QString head = QStringLiteral("tun_recovery_state reason=") + cause;
    if (cause != QLatin1String("empty_blob") && cause != QLatin1String("not_a_map") &&
        cause != QLatin1String("bad_blob")) {
        // A document we could not read is never overwritten in this run.
        log(head + QStringLiteral(" action=blocked_blob_unread"));
        co_return;
    }
    emit tunMemoryDiscarded();
    QPointer<SettingsStore> self(this);
    bool written = false;
    try {
        co_await enqueueSettingsWrite(true);
        written = true;
    } catch (...) {
    }
    if (!self)
        co_return;
    if (written) {
        setTunRecoveryInvalid(false);
        log(head + QStringLiteral(" action=cleared"));
    } else {
        log(head + QStringLiteral(" action=blocked_write_failed"));
    }
}

// ---- writing -------------------------------------------------------------------

QCoro::Task<> SettingsStore::saveSettings()
{
    QPointer<SettingsStore> self(this);
    std::exception_ptr failure;
    try {
        co_await ensureSettingsRestored();
        if (!self)
            co_return;
        co_await enqueueSettingsWrite();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        log(QStringLiteral("settings save failed: ") + errorText(failure));
}

QCoro::Task<> SettingsStore::saveSettingsRequired()
{
    QPointer<SettingsStore> self(this);
    co_await ensureSettingsRestored();
    if (!self)
        co_return;
    co_await enqueueSettingsWrite();
}

void SettingsStore::persistSettings()
{
    host_.startDetachedTask(saveSettings(), QStringLiteral("settings save"));
}

QCoro::Task<> SettingsStore::enqueueSettingsWrite(bool bypassRefusal)
{
    // Every write waits for the ones queued before it; a failed write never
    // stops the next one.
    auto mine = std::make_shared<OneShotSignal>();
    std::shared_ptr<OneShotSignal> previous = std::exchange(state_.writeTail, mine);
    QPointer<SettingsStore> self(this);
    co_await previous->wait();
    std::exception_ptr failure;
    try {
        if (!self)
            throw StateError(QStringLiteral("controller gone"));
        if (tunRecoveryInvalid() && !bypassRefusal)
            throw StateError(QStringLiteral("tun recovery state invalid"));
        co_await writeSettings();
    } catch (...) {
        failure = std::current_exception();
    }
    mine->fire();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> SettingsStore::writeSettings()
{
    // The fields as they are now, not when the write was queued: later
    // writes converge on the latest state.
    co_await host_.storage()->write(kSettingsKey, QString::fromStdString(settingsDocument().dump()));
}

Json SettingsStore::settingsDocument() const
{
    Json doc = Json::object();
    doc["themeMode"] = str(themeModeName(prefs_.themeMode()));
    doc["language"] = str(languageName(prefs_.language()));
    doc["autoConnect"] = prefs_.autoConnect();
    doc["autostart"] = prefs_.autostart();
    doc["telemetry"] = prefs_.telemetryEnabled();
    doc["diagnosticPurgeRequired"] = diagnosticPurgeRequired();
    doc["telemetryPurgeRequired"] = telemetryPurgeRequired();
    doc["promoNotices"] = prefs_.promoNotices();
    if (tunMemory_)
        tunMemory_->writeSettings(doc);
    for (const SettingsSection* section : sections_)
        section->writeSettings(doc);
    return inKeyOrder(std::move(doc));
}

// ---- setters that respect the restore window ------------------------------------

void SettingsStore::applyThemeMode(ThemeMode mode)
{
    const bool moved = prefs_.themeMode() != mode;
    prefs_.setThemeMode(mode);
    if (moved)
        emit themeModeChanged(mode);
}

void SettingsStore::applyLanguage(AppLanguage language)
{
    const bool moved = prefs_.language() != language;
    prefs_.setLanguage(language);
    if (moved)
        emit languageChanged(language);
}

void SettingsStore::setThemeMode(ThemeMode mode)
{
    applyThemeMode(mode);
    if (!restored())
        setPendingThemeMode(mode);
    persistSettings();
    host_.changed();
}

void SettingsStore::setLanguage(AppLanguage language)
{
    applyLanguage(language);
    if (!restored())
        setPendingLanguage(language);
    persistSettings();
    host_.changed();
}

void SettingsStore::setAutoConnect(bool on)
{
    prefs_.setAutoConnect(on);
    if (!restored())
        setPendingAutoConnect(on);
    persistSettings();
    host_.changed();
}

void SettingsStore::applyPromoNotices(bool on)
{
    const bool moved = prefs_.promoNotices() != on;
    prefs_.setPromoNotices(on);
    if (moved)
        emit promoNoticesChanged(on);
}

void SettingsStore::setPromoNoticesEnabled(bool on)
{
    applyPromoNotices(on);
    if (!restored())
        setPendingPromoNotices(on);
    persistSettings();
    host_.changed();
}

// ---- the user's reset ------------------------------------------------------------

QCoro::Task<bool> SettingsStore::resetSettingsFile(std::function<QCoro::Task<>()> privacyPurge)
{
    QPointer<SettingsStore> self(this);
    std::exception_ptr failure;
    try {
        co_await host_.storage()->remove(kSettingsKey);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (failure) {
        log(QStringLiteral("settings reset: delete failed ") + errorTypeName(failure));
        co_return false;
    }
    emit tunMemoryDiscarded();
    setTunRecoveryInvalid(false);
    forgetTunRecoveryCause();

    if (diagnosticPurgeRequired() || telemetryPurgeRequired()) {
        try {
            co_await privacyPurge();
        } catch (...) {
        }
        if (!self)
            co_return false;
        if (diagnosticPurgeRequired() || telemetryPurgeRequired()) {
            log(QStringLiteral("settings reset: privacy purge still pending"));
        } else {
            setDiagConsentBlocked(false);
            setDiagConsentProven(true);
        }
    }

    try {
        co_await enqueueSettingsWrite(true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (failure) {
        setTunRecoveryInvalid(true);
        setTunRecoveryCause(QStringLiteral("read_failed"));
        log(QStringLiteral("settings reset: write failed ") + errorTypeName(failure));
        co_return false;
    }
    if (diagConsentProven())
        emit telemetryConsentRenewed(prefs_.telemetryEnabled());
    log(QStringLiteral("settings reset by user: settings.bin recreated, lease forgotten"));
    co_return true;
}
