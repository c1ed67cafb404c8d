// The settings document: one JSON object under "settings" in the secure
// store holding every choice and small memory that must survive a restart.
// It is restored once per run, written through one serial queue, and never
// overwritten after a read that failed: a document we could not read may
// still hold the user's state, and only the user's reset may replace it.
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/preferences.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/telemetry_topic.h"
#include "ui/state/app_controller/locations_topic.h"
#include "ui/state/app_controller/notices_topic.h"
#include "ui/state/app_controller/quests_topic.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/settings_values.h"
#include "ui/state/app_controller/split_tunnel_topic.h"
#include "ui/state/app_controller/support_topic.h"
#include "ui/state/app_controller/updates_topic.h"
#include "ui/state/app_controller/stored_integer.h"
#include "ui/state/app_controller/subscription_topic.h"

#include "core/json_read.h"
#include "core/adapter_inventory.h"
#include "core/backend_endpoints.h"
#include "core/heartbeat.h"
#include "core/secure_storage.h"
#include "core/telemetry.h"
#include "core/error_text.h"
#include "core/one_shot_signal.h"
#include "core/state_error.h"

#include <QRegularExpression>

#include <algorithm>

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

}  // namespace app_controller_settings

// ---- the store's own state -------------------------------------------------------

SettingsStore::SettingsStore(Host host, const AppControllerPorts& ports, QObject* parent)
    : QObject(parent), host_(std::move(host)), ports_(ports), state_{}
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
        host_.prefs().setAutoConnect(*on);
        applied = true;
    }
    if (const std::optional<bool> pending = takePendingTelemetry()) {
        const bool on = *pending;
        host_.prefs().setTelemetryEnabled(on);
        host_.telemetry().setEnabled(on);
        host_.heartbeat().setEnabled(on);
        if (!on)
            host_.dropPulsePush();
        applied = true;
    }
    if (const std::optional<bool> on = takePendingPromoNotices()) {
        host_.prefs().setPromoNotices(*on);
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
        host_.prefs().setAutostart(exists);
        if (exists)
            host_.startDetachedTask(host_.refreshAutostartTask(), QStringLiteral("autostart task refresh"));
    } catch (...) {
        if (!self)
            co_return;
        log(QStringLiteral("autostart state read failed"));
    }
    host_.changed();
}

void SettingsStore::applySettingsDocument(const Json& doc, bool& envelope)
{
    using json_read::member;

    // The TUN memory first: it decides whether a broken document may be rewritten.
    host_.session().coreRun().restoreTunMemory(doc);
    envelope = true;

    // Consent.
    const Json* telemetry = member(doc, "telemetry");
    const Json* diagPurge = member(doc, "diagnosticPurgeRequired");
    const Json* telemetryPurge = member(doc, "telemetryPurgeRequired");
    const Json* legacy = member(doc, "diagnosticConsentUnproven");
    const bool badField = (telemetry && !telemetry->is_boolean()) || (diagPurge && !diagPurge->is_boolean()) ||
                          (telemetryPurge && !telemetryPurge->is_boolean());
    const bool legacyUnproven = legacy && !(legacy->is_boolean() && !legacy->get<bool>());
    if (telemetry && telemetry->is_boolean())
        host_.prefs().setTelemetryEnabled(telemetry->get<bool>());
    setDiagConsentBlocked(false);
    setDiagConsentProven(true);
    const bool telemetryOn = pendingTelemetry().value_or(host_.prefs().telemetryEnabled());
    host_.telemetry().setEnabled(telemetryOn);
    if (legacyUnproven || badField) {
        setDiagnosticPurgeRequired(true);
        setTelemetryPurgeRequired(true);
        setPurgeKeepsLaunchBuffer(true);
        const QString head = QStringLiteral("diag_consent restored reason=") +
                             (legacyUnproven ? QStringLiteral("legacy_unproven") : QStringLiteral("bad_field"));
        log(head + QStringLiteral(" telemetry=") + QLatin1String(onOff(telemetryOn)), {.wire = head});
    }

    // A preference that must be a bool: another type keeps the current value.
    // It used to end the restore at that key, and the next save then wrote
    // every later key from its default; now only that key is left out.
    // present: the key is there with a usable value; value: that value (none for null).
    struct BoolRead {
        bool present = false;
        std::optional<bool> value;
    };
    const auto boolKey = [this, &doc](const char* key) -> BoolRead {
        const Json* value = json_read::member(doc, key);
        if (!value)
            return {};
        if (value->is_null())
            return {true, std::nullopt};
        if (!value->is_boolean()) {
            log(QStringLiteral("settings restore: ") + QLatin1String(key) + QStringLiteral(" ignored (wrong type)"));
            return {};
        }
        return {true, value->get<bool>()};
    };

    host_.splitTunnel().restoreTelegramSettings(doc);
    if (const auto mode = textOf(member(doc, "themeMode"))) {
        for (ThemeMode candidate : {ThemeMode::system, ThemeMode::light, ThemeMode::dark})
            if (themeModeName(candidate) == *mode) {
                applyThemeMode(candidate);
                break;
            }
    }
    if (const auto language = textOf(member(doc, "language"))) {
        for (AppLanguage candidate : {AppLanguage::ru, AppLanguage::en})
            if (languageName(candidate) == *language) {
                applyLanguage(candidate);
                break;
            }
    }
    if (const auto read = boolKey("autoConnect"); read.value)
        host_.prefs().setAutoConnect(*read.value);
    if (diagPurge && diagPurge->is_boolean() && diagPurge->get<bool>())
        setDiagnosticPurgeRequired(true);
    if (telemetryPurge && telemetryPurge->is_boolean() && telemetryPurge->get<bool>())
        setTelemetryPurgeRequired(true);
    host_.subscription().restoreSettings(doc);
    host_.locations().restoreSettings(doc);
    if (const auto read = boolKey("promoNotices"); read.value)
        host_.prefs().setPromoNotices(*read.value);
    if (const auto read = boolKey("keychainFileTold"); read.value)
        host_.account().setKeychainFileTold(*read.value);
    if (const auto read = boolKey("tunMtuSafe"); read.value)
        host_.session().coreRun().setTunMtuSafe(*read.value);

    // The core-log levers live in the heartbeat, which the server may move later.
    HeartbeatPulse& heartbeat = host_.heartbeat();
    if (const Json* mode = member(doc, "coreLog"))
        if (const auto parsed = parseCoreLogMode(*mode))
            heartbeat.coreLog = *parsed;
    if (const Json* rate = member(doc, "coreLogRate"))
        if (const auto parsed = parseCoreLogRate(*rate))
            heartbeat.coreLogRate = *parsed;
    host_.session().coreRun().setCoreLogLevers(heartbeat.coreLog, std::clamp(heartbeat.coreLogRate, 10, 600));
    if (const Json* dns = member(doc, "dnsRemote")) {
        if (const auto parsed = parseRemoteDnsMode(*dns)) {
            heartbeat.dnsRemote = *parsed;
            host_.session().coreRun().setDnsRemote(*parsed);
            if (*parsed != RemoteDnsMode::tcp)
                log(QStringLiteral("dns_remote mode=") + wire(*parsed) + QStringLiteral(" source=disk"));
        }
    }
    const int mtu = host_.session().coreRun().start().tunMtuSafe ? 1420 : 9000;
    host_.session().setTunMtu(mtu);

    if (const auto read = boolKey("resumeAfterUpdate"); read.present)
        host_.updates().restoreResumeAfterUpdate(read.value.value_or(false));
    if (const auto read = boolKey("questTab"); read.present)
        host_.quests().restoreQuestTab(read.value.value_or(false));
    host_.quests().restoreQuestTabTitle(doc);
    host_.endpoints().restore(textOf(member(doc, "backendHost")));
    host_.quests().restoreQuestCounts(doc);
    host_.notices().restoreReadNoticeSettings(doc);
    host_.updates().restoreNoticeSettings(doc);
    host_.splitTunnel().restoreBrowserSettings(doc);
    if (const auto streak = storedInteger(member(doc, "adapterNotReadyStreak"));
        streak && *streak > 0 && !adapterStreakResetThisRun())
        host_.session().restoreAdapterNotReadyStreak(*streak);
    host_.notices().restoreContentDismissedSettings(doc);
    host_.notices().restoreToastSettings(doc);
    if (const Json* value = member(doc, "chatActionsDone"))
        host_.support().restoreChatActionSettings(*value);
    if (const Json* value = member(doc, "trayHint"))
        host_.lifecycle().trayHint().restore(*value);
    if (const Json* value = member(doc, "lastPay"))
        host_.account().restoreLastPay(*value);
    host_.notices().restoreLedgerSettings(doc, host_.nowUtc());
}

void SettingsStore::applyDefaultConsent(const QString& reason)
{
    setDiagConsentProven(true);
    setDiagConsentBlocked(false);
    setDiagnosticPurgeRequired(true);
    setTelemetryPurgeRequired(true);
    setPurgeKeepsLaunchBuffer(true);
    const bool on = pendingTelemetry().value_or(host_.prefs().telemetryEnabled());
    host_.telemetry().setEnabled(on);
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

void SettingsStore::forgetTunInterfaceMemory()
{
    host_.session().coreRun().forgetTunInterface();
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
    forgetTunInterfaceMemory();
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
    doc["themeMode"] = str(themeModeName(host_.prefs().themeMode()));
    doc["language"] = str(languageName(host_.prefs().language()));
    doc["autoConnect"] = host_.prefs().autoConnect();
    doc["autostart"] = host_.prefs().autostart();
    doc["telemetry"] = host_.prefs().telemetryEnabled();
    doc["diagnosticPurgeRequired"] = diagnosticPurgeRequired();
    doc["telemetryPurgeRequired"] = telemetryPurgeRequired();
    host_.subscription().writeSettings(doc);
    host_.session().coreRun().writeTunMemory(doc);
    const HeartbeatPulse& heartbeat = host_.heartbeat();
    if (heartbeat.coreLog != CoreLogMode::redacted)
        doc["coreLog"] = str(coreLogModeName(heartbeat.coreLog));
    if (heartbeat.coreLogRate != 120)
        doc["coreLogRate"] = heartbeat.coreLogRate;
    if (heartbeat.dnsRemote != RemoteDnsMode::tcp)
        doc["dnsRemote"] = str(wire(heartbeat.dnsRemote));
    if (host_.updates().resumeAfterUpdateArmed())
        doc["resumeAfterUpdate"] = true;
    host_.quests().writeQuestTabSettings(doc);
    if (host_.endpoints().activeIndex() != 0)
        doc["backendHost"] = str(host_.endpoints().activeHost());
    host_.quests().writeQuestClickSettings(doc);
    host_.quests().writeQuestBadgeSettings(doc);
    host_.locations().writeSettings(doc);
    doc["promoNotices"] = host_.prefs().promoNotices();
    if (host_.account().session().keychainFileTold)
        doc["keychainFileTold"] = true;
    host_.notices().writeSettings(doc);
    host_.support().writeChatActionSettings(doc);
    host_.updates().writeNoticeSettings(doc);
    host_.splitTunnel().writeBrowserSettings(doc);
    if (host_.session().adapterNotReadyStreak() > 0)
        doc["adapterNotReadyStreak"] = host_.session().adapterNotReadyStreak();
    if (host_.lifecycle().trayHint().banner() > 0)
        doc["trayHint"] = host_.lifecycle().trayHint().toJson();
    if (host_.account().screens().lastPay.at())
        doc["lastPay"] = host_.account().screens().lastPay.toJson();
    if (const int port = host_.splitTunnel().rememberedTelegramPort(); port > 0)
        doc["tgProxyPort"] = port;
    return doc;
}

// ---- setters that respect the restore window ------------------------------------

void SettingsStore::applyThemeMode(ThemeMode mode)
{
    const bool moved = host_.prefs().themeMode() != mode;
    host_.prefs().setThemeMode(mode);
    if (moved)
        emit themeModeChanged(mode);
}

void SettingsStore::applyLanguage(AppLanguage language)
{
    const bool moved = host_.prefs().language() != language;
    host_.prefs().setLanguage(language);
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
    host_.prefs().setAutoConnect(on);
    if (!restored())
        setPendingAutoConnect(on);
    persistSettings();
    host_.changed();
}

void SettingsStore::setPromoNoticesEnabled(bool on)
{
    host_.prefs().setPromoNotices(on);
    if (!restored())
        setPendingPromoNotices(on);
    persistSettings();
    host_.changed();
}

// ---- the user's reset ------------------------------------------------------------

QCoro::Task<bool> SettingsStore::resetSettingsFile()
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
    forgetTunInterfaceMemory();
    setTunRecoveryInvalid(false);
    forgetTunRecoveryCause();

    if (diagnosticPurgeRequired() || telemetryPurgeRequired()) {
        try {
            co_await host_.telemetryTopic().retryPrivacyPurge();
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
    if (diagConsentProven()) {
        host_.telemetry().setEnabled(host_.prefs().telemetryEnabled());
        host_.heartbeat().setEnabled(host_.prefs().telemetryEnabled());
    }
    log(QStringLiteral("settings reset by user: settings.bin recreated, lease forgotten"));
    co_await host_.disconnect();
    if (!self)
        co_return true;
    host_.startDetachedTask(host_.connect(QStringLiteral("manual")), QStringLiteral("connect after settings reset"));
    co_return true;
}
