// The settings document: one JSON object under "settings" in the secure
// store holding every choice and small memory that must survive a restart.
// It is restored once per run, written through one serial queue, and never
// overwritten after a read that failed: a document we could not read may
// still hold the user's state, and only the user's reset may replace it.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/settings_store.h"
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

SettingsStore::SettingsStore() : state_{}
{
    state_.writeTail = std::make_shared<OneShotSignal>();
    state_.writeTail->fire();
}

QCoro::Task<> SettingsStore::runRestoreFlight(SharedTask<void>::Starter starter)
{
    return state_.restoreFlight.run(std::move(starter));
}

std::shared_ptr<OneShotSignal> SettingsStore::queueBehindTail(std::shared_ptr<OneShotSignal> mine)
{
    return std::exchange(state_.writeTail, std::move(mine));
}

// ---- the one restore ---------------------------------------------------------

QCoro::Task<> AppController::ensureSettingsRestored()
{
    if (settingsStore().restored())
        co_return;
    const std::function once = [this] { return runSettingsRestore(); };
    co_await settingsStore().runRestoreFlight(once);
}

QCoro::Task<> AppController::runSettingsRestore()
{
    QPointer<AppController> self(this);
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
    settingsStore().setRestored(true);
    if (applied)
        notifyListeners();
}

bool AppController::applyPendingOverrides()
{
    bool applied = false;
    if (const std::optional<ThemeMode> mode = settingsStore().takePendingThemeMode()) {
        prefs().setThemeMode(*mode);
        applied = true;
    }
    if (const std::optional<AppLanguage> language = settingsStore().takePendingLanguage()) {
        prefs().setLanguage(*language);
        applied = true;
    }
    if (const std::optional<bool> on = settingsStore().takePendingAutoConnect()) {
        prefs().setAutoConnect(*on);
        applied = true;
    }
    if (const std::optional<bool> pending = settingsStore().takePendingTelemetry()) {
        const bool on = *pending;
        prefs().setTelemetryEnabled(on);
        telemetry_->setEnabled(on);
        heartbeat_->setEnabled(on);
        if (!on)
            handlePulsePush(std::nullopt);
        applied = true;
    }
    if (const std::optional<bool> on = settingsStore().takePendingPromoNotices()) {
        prefs().setPromoNotices(*on);
        applied = true;
    }
    return applied;
}

QCoro::Task<> AppController::restoreSettings()
{
    QPointer<AppController> self(this);
    bool readDone = false;
    bool envelope = false;
    std::exception_ptr failure;
    try {
        const std::optional<QString> text = co_await storage_->read(kSettingsKey);
        if (!self)
            co_return;
        readDone = true;
        if (!text) {
            // The first run: nothing to restore, the defaults are the user's choice.
            settingsStore().setDiagConsentProven(true);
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
        if (!settingsStore().diagConsentProven()) {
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
        prefs().setAutostart(exists);
        if (exists)
            startDetachedTask(refreshAutostartTask(), QStringLiteral("autostart task refresh"));
    } catch (...) {
        if (!self)
            co_return;
        log(QStringLiteral("autostart state read failed"));
    }
    notifyListeners();
}

void AppController::applySettingsDocument(const Json& doc, bool& envelope)
{
    using json_read::member;

    // The TUN memory first: it decides whether a broken document may be rewritten.
    session_->coreRun().restoreTunMemory(doc);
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
        prefs().setTelemetryEnabled(telemetry->get<bool>());
    settingsStore().setDiagConsentBlocked(false);
    settingsStore().setDiagConsentProven(true);
    const bool telemetryOn = settingsStore().pendingTelemetry().value_or(prefs().telemetryEnabled());
    telemetry_->setEnabled(telemetryOn);
    if (legacyUnproven || badField) {
        settingsStore().setDiagnosticPurgeRequired(true);
        settingsStore().setTelemetryPurgeRequired(true);
        settingsStore().setPurgeKeepsLaunchBuffer(true);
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

    splitTunnelTopic_->restoreTelegramSettings(doc);
    if (const auto mode = textOf(member(doc, "themeMode"))) {
        for (ThemeMode candidate : {ThemeMode::system, ThemeMode::light, ThemeMode::dark})
            if (themeModeName(candidate) == *mode) {
                prefs().setThemeMode(candidate);
                break;
            }
    }
    if (const auto language = textOf(member(doc, "language"))) {
        for (AppLanguage candidate : {AppLanguage::ru, AppLanguage::en})
            if (languageName(candidate) == *language) {
                prefs().setLanguage(candidate);
                break;
            }
    }
    if (const auto read = boolKey("autoConnect"); read.value)
        prefs().setAutoConnect(*read.value);
    if (diagPurge && diagPurge->is_boolean() && diagPurge->get<bool>())
        settingsStore().setDiagnosticPurgeRequired(true);
    if (telemetryPurge && telemetryPurge->is_boolean() && telemetryPurge->get<bool>())
        settingsStore().setTelemetryPurgeRequired(true);
    subscriptionTopic_->restoreSettings(doc);
    locationsTopic_->restoreSettings(doc);
    if (const auto read = boolKey("promoNotices"); read.value)
        prefs().setPromoNotices(*read.value);
    if (const auto read = boolKey("keychainFileTold"); read.value)
        accountTopic_->setKeychainFileTold(*read.value);
    if (const auto read = boolKey("tunMtuSafe"); read.value)
        session_->coreRun().setTunMtuSafe(*read.value);

    // The core-log levers live in the heartbeat, which the server may move later.
    if (const Json* mode = member(doc, "coreLog"))
        if (const auto parsed = parseCoreLogMode(*mode))
            heartbeat_->coreLog = *parsed;
    if (const Json* rate = member(doc, "coreLogRate"))
        if (const auto parsed = parseCoreLogRate(*rate))
            heartbeat_->coreLogRate = *parsed;
    session_->coreRun().setCoreLogLevers(heartbeat_->coreLog, std::clamp(heartbeat_->coreLogRate, 10, 600));
    if (const Json* dns = member(doc, "dnsRemote")) {
        if (const auto parsed = parseRemoteDnsMode(*dns)) {
            heartbeat_->dnsRemote = *parsed;
            session_->coreRun().setDnsRemote(*parsed);
            if (*parsed != RemoteDnsMode::tcp)
                log(QStringLiteral("dns_remote mode=") + wire(*parsed) + QStringLiteral(" source=disk"));
        }
    }
    const int mtu = session_->coreRun().start().tunMtuSafe ? 1420 : 9000;
    session_->setTunMtu(mtu);

    if (const auto read = boolKey("resumeAfterUpdate"); read.present)
        updatesTopic_->restoreResumeAfterUpdate(read.value.value_or(false));
    if (const auto read = boolKey("questTab"); read.present)
        questsTopic_->restoreQuestTab(read.value.value_or(false));
    questsTopic_->restoreQuestTabTitle(doc);
    services_.endpoints->restore(textOf(member(doc, "backendHost")));
    questsTopic_->restoreQuestCounts(doc);
    noticesTopic_->restoreReadNoticeSettings(doc);
    updatesTopic_->restoreNoticeSettings(doc);
    splitTunnelTopic_->restoreBrowserSettings(doc);
    if (const auto streak = storedInteger(member(doc, "adapterNotReadyStreak"));
        streak && *streak > 0 && !settingsStore().adapterStreakResetThisRun())
        session_->restoreAdapterNotReadyStreak(*streak);
    noticesTopic_->restoreContentDismissedSettings(doc);
    noticesTopic_->restoreToastSettings(doc);
    if (const Json* value = member(doc, "chatActionsDone"))
        supportTopic_->restoreChatActionSettings(*value);
    if (const Json* value = member(doc, "trayHint"))
        lifecycle().trayHint().restore(*value);
    if (const Json* value = member(doc, "lastPay"))
        accountTopic_->restoreLastPay(*value);
    noticesTopic_->restoreLedgerSettings(doc, nowUtc());
}

void AppController::applyDefaultConsent(const QString& reason)
{
    settingsStore().setDiagConsentProven(true);
    settingsStore().setDiagConsentBlocked(false);
    settingsStore().setDiagnosticPurgeRequired(true);
    settingsStore().setTelemetryPurgeRequired(true);
    settingsStore().setPurgeKeepsLaunchBuffer(true);
    const bool on = settingsStore().pendingTelemetry().value_or(prefs().telemetryEnabled());
    telemetry_->setEnabled(on);
    const QString head = QStringLiteral("diag_consent default reason=") + reason;
    log(head + QStringLiteral(" telemetry=") + QLatin1String(onOff(on)), {.wire = head});
}

void AppController::blockUnprovenConsent()
{
    settingsStore().setDiagConsentProven(false);
    settingsStore().setDiagConsentBlocked(true);
    settingsStore().setDiagnosticPurgeRequired(true);
    settingsStore().setTelemetryPurgeRequired(true);
}

void AppController::markUntrusted(const QString& cause)
{
    settingsStore().setTunRecoveryInvalid(true);
    if (!settingsStore().tunRecoveryCause())
        settingsStore().setTunRecoveryCause(cause);
    log(QStringLiteral("tun_recovery_state invalid reason=") + cause);
}

void AppController::forgetTunInterfaceMemory()
{
    session_->coreRun().forgetTunInterface();
}

QCoro::Task<> AppController::repairTunRecoveryState()
{
    if (!settingsStore().tunRecoveryInvalid())
        co_return;
    const QString cause = settingsStore().tunRecoveryCause().value_or(QStringLiteral("unknown"));
    const QString head = QStringLiteral("tun_recovery_state reason=") + cause;
    if (cause != QLatin1String("empty_blob") && cause != QLatin1String("not_a_map") &&
        cause != QLatin1String("bad_blob")) {
        // A document we could not read is never overwritten in this run.
        log(head + QStringLiteral(" action=blocked_blob_unread"));
        co_return;
    }
    forgetTunInterfaceMemory();
    QPointer<AppController> self(this);
    bool written = false;
    try {
        co_await enqueueSettingsWrite(true);
        written = true;
    } catch (...) {
    }
    if (!self)
        co_return;
    if (written) {
        settingsStore().setTunRecoveryInvalid(false);
        log(head + QStringLiteral(" action=cleared"));
    } else {
        log(head + QStringLiteral(" action=blocked_write_failed"));
    }
}

// ---- writing -------------------------------------------------------------------

QCoro::Task<> AppController::saveSettings()
{
    QPointer<AppController> self(this);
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

QCoro::Task<> AppController::saveSettingsRequired()
{
    QPointer<AppController> self(this);
    co_await ensureSettingsRestored();
    if (!self)
        co_return;
    co_await enqueueSettingsWrite();
}

void AppController::persistSettings()
{
    startDetachedTask(saveSettings(), QStringLiteral("settings save"));
}

QCoro::Task<> AppController::enqueueSettingsWrite(bool bypassRefusal)
{
    // Every write waits for the ones queued before it; a failed write never
    // stops the next one.
    auto mine = std::make_shared<OneShotSignal>();
    std::shared_ptr<OneShotSignal> previous = settingsStore().queueBehindTail(mine);
    QPointer<AppController> self(this);
    co_await previous->wait();
    std::exception_ptr failure;
    try {
        if (!self)
            throw StateError(QStringLiteral("controller gone"));
        if (settingsStore().tunRecoveryInvalid() && !bypassRefusal)
            throw StateError(QStringLiteral("tun recovery state invalid"));
        co_await writeSettings();
    } catch (...) {
        failure = std::current_exception();
    }
    mine->fire();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> AppController::writeSettings()
{
    // The fields as they are now, not when the write was queued: later
    // writes converge on the latest state.
    co_await storage_->write(kSettingsKey, QString::fromStdString(settingsDocument().dump()));
}

Json AppController::settingsDocument() const
{
    Json doc = Json::object();
    doc["themeMode"] = str(themeModeName(prefs().themeMode()));
    doc["language"] = str(languageName(prefs().language()));
    doc["autoConnect"] = prefs().autoConnect();
    doc["autostart"] = prefs().autostart();
    doc["telemetry"] = prefs().telemetryEnabled();
    doc["diagnosticPurgeRequired"] = settingsStore().diagnosticPurgeRequired();
    doc["telemetryPurgeRequired"] = settingsStore().telemetryPurgeRequired();
    subscriptionTopic_->writeSettings(doc);
    session_->coreRun().writeTunMemory(doc);
    if (heartbeat_->coreLog != CoreLogMode::redacted)
        doc["coreLog"] = str(coreLogModeName(heartbeat_->coreLog));
    if (heartbeat_->coreLogRate != 120)
        doc["coreLogRate"] = heartbeat_->coreLogRate;
    if (heartbeat_->dnsRemote != RemoteDnsMode::tcp)
        doc["dnsRemote"] = str(wire(heartbeat_->dnsRemote));
    if (updatesTopic_->resumeAfterUpdateArmed())
        doc["resumeAfterUpdate"] = true;
    questsTopic_->writeQuestTabSettings(doc);
    if (services_.endpoints->activeIndex() != 0)
        doc["backendHost"] = str(services_.endpoints->activeHost());
    questsTopic_->writeQuestClickSettings(doc);
    questsTopic_->writeQuestBadgeSettings(doc);
    locationsTopic_->writeSettings(doc);
    doc["promoNotices"] = prefs().promoNotices();
    if (accountTopic_->session().keychainFileTold)
        doc["keychainFileTold"] = true;
    noticesTopic_->writeSettings(doc);
    supportTopic_->writeChatActionSettings(doc);
    updatesTopic_->writeNoticeSettings(doc);
    splitTunnelTopic_->writeBrowserSettings(doc);
    if (session_->adapterNotReadyStreak() > 0)
        doc["adapterNotReadyStreak"] = session_->adapterNotReadyStreak();
    if (lifecycle().trayHint().banner() > 0)
        doc["trayHint"] = lifecycle().trayHint().toJson();
    if (lastPay().at())
        doc["lastPay"] = lastPay().toJson();
    if (const int port = splitTunnelTopic_->rememberedTelegramPort(); port > 0)
        doc["tgProxyPort"] = port;
    return doc;
}

// ---- setters that respect the restore window ------------------------------------

void AppController::setThemeMode(ThemeMode mode)
{
    prefs().setThemeMode(mode);
    if (!settingsStore().restored())
        settingsStore().setPendingThemeMode(mode);
    persistSettings();
    notifyListeners();
}

void AppController::setLanguage(AppLanguage language)
{
    prefs().setLanguage(language);
    if (!settingsStore().restored())
        settingsStore().setPendingLanguage(language);
    persistSettings();
    notifyListeners();
}

void AppController::setAutoConnect(bool on)
{
    prefs().setAutoConnect(on);
    if (!settingsStore().restored())
        settingsStore().setPendingAutoConnect(on);
    persistSettings();
    notifyListeners();
}

void AppController::setPromoNoticesEnabled(bool on)
{
    prefs().setPromoNotices(on);
    if (!settingsStore().restored())
        settingsStore().setPendingPromoNotices(on);
    persistSettings();
    notifyListeners();
}

// ---- the user's reset ------------------------------------------------------------

QCoro::Task<bool> AppController::resetSettingsFile()
{
    QPointer<AppController> self(this);
    std::exception_ptr failure;
    try {
        co_await storage_->remove(kSettingsKey);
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
    settingsStore().setTunRecoveryInvalid(false);
    settingsStore().forgetTunRecoveryCause();

    if (settingsStore().diagnosticPurgeRequired() || settingsStore().telemetryPurgeRequired()) {
        try {
            co_await telemetryTopic_->retryPrivacyPurge();
        } catch (...) {
        }
        if (!self)
            co_return false;
        if (settingsStore().diagnosticPurgeRequired() || settingsStore().telemetryPurgeRequired()) {
            log(QStringLiteral("settings reset: privacy purge still pending"));
        } else {
            settingsStore().setDiagConsentBlocked(false);
            settingsStore().setDiagConsentProven(true);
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
        settingsStore().setTunRecoveryInvalid(true);
        settingsStore().setTunRecoveryCause(QStringLiteral("read_failed"));
        log(QStringLiteral("settings reset: write failed ") + errorTypeName(failure));
        co_return false;
    }
    if (settingsStore().diagConsentProven()) {
        telemetry_->setEnabled(prefs().telemetryEnabled());
        heartbeat_->setEnabled(prefs().telemetryEnabled());
    }
    log(QStringLiteral("settings reset by user: settings.bin recreated, lease forgotten"));
    co_await disconnect();
    if (!self)
        co_return true;
    startDetachedTask(connect(), QStringLiteral("connect after settings reset"));
    co_return true;
}
