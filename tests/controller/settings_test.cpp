// The settings document: the one restore with its checks and guards, the
// write queue, overrides made before the restore ended, and the protection
// of a document whose read failed.
#include "support/controller_harness.h"

#include "core/one_shot_signal.h"

#include <gtest/gtest.h>

namespace {

// Every key the writer writes, in the document's order, each with a value
// that survives a restore unchanged.
const char* const kFullDocument = R"({"themeMode":"dark","language":"en","autoConnect":true,"autostart":false,)"
    R"("telemetry":false,"diagnosticPurgeRequired":true,"telemetryPurgeRequired":true,)"
    R"("keySeenAt":"2026-01-01T10:00:00.000Z","keySeenSub":"https://sub.example/k",)"
    R"("tunInterface":"tarnwick-tun 3","tunSlots":{"slot":2,"uptimeS":40,"death":true},"tunMtuSafe":true,)"
    R"("coreLog":"full","coreLogRate":300,"dnsRemote":"doh","resumeAfterUpdate":true,"questTab":true,)"
    R"("questTabTitle":"Quest","backendHost":"api2.tarnwick.test","questClicks":{"b1":3},"questBadgeRev":7,)"
    R"("serverLocation":"de","locationsBody":"{\"locations\":[{\"code\":\"de\",\"name\":\"Германия\"}]}",)"
    R"("promoNotices":false,"notices":{"read":["n1"],"known":true},"contentDismissed":["c1"],)"
    R"("sysToasts":{"supportUnread":2,"supportNotifiedId":41,"offerCampaigns":["c1"]},)"
    R"("trialNotices":{"key":1700000000,"lastDay":true,"ended":false,"paywall":false},"trialPaywallAfterUpdate":true,)"
    R"("subNotices":{"entries":[{"id":"s1","kind":"subscription_ended","accessUntil":"2026-01-01T00:00:00.000Z",)"
    R"("trial":false,"autorenew":false}],"toastDone":["s1"],"localReported":["l:sub_expiring:2026-01-01"]},)"
    R"("broadcasts":{"shown":{"b1":"2026-01-01T10:00:00.000Z"},"never":["b2"]},)"
    R"("broadcastsReceived":[{"at":"2026-01-01T11:00:00.000Z","o":"1001","n":{"id":"b1","kind":"broadcast",)"
    R"("data":{"title":"Hi","spans":[{"text":"x"}],"tone":"info","display":"banner",)"
    R"("until":"2099-01-01T00:00:00.000Z","repeat":"once"}}}],)"
    R"("broadcastsSealed":true,"chatActionsDone":{"a1":"done"},"updateNotice":"0.2.0","updateNoticeShown":2,)"
    R"("updateSkipped":"0.1.9","mandatoryRetryKey":"0.2.0","mandatoryRetryCount":2,)"
    R"("mandatoryRetryAt":"2026-01-01T11:00:00.000Z","browserExtAt":"2026-01-01T09:00:00.000Z",)"
    R"("browserExtHolder":"ext1","browserExtModalShown":["chrome"],"adapterNotReadyStreak":3,)"
    R"("trayHint":{"banner":1},"lastPay":{"at":"2026-01-01T08:00:00.000Z","plan":"year","title":"Year"},)"
    R"("tgProxyPort":21085})";

QString settingsWith(const QString& members)
{
    return QStringLiteral("{") + members + QStringLiteral("}");
}

}  // namespace

TEST(ControllerSettings, RestoreCases)
{
    struct Case {
        const char* name;
        std::optional<QString> stored;
        std::function<void(ControllerHarness&)> check;
    };
    const Case cases[] = {
        {"no document", std::nullopt,
         [](ControllerHarness& h) {
             EXPECT_TRUE(h.settingsState().diagConsentProven());
             EXPECT_FALSE(h.settingsState().diagnosticPurgeRequired());
             EXPECT_FALSE(h.settingsState().telemetryPurgeRequired());
             EXPECT_FALSE(h.settingsState().tunRecoveryInvalid());
             EXPECT_FALSE(h.storedSettings().has_value());
             h.saveSettings();
             ASSERT_TRUE(h.storedSettings().has_value());
             EXPECT_EQ(h.storedSettings()->dump(),
                       R"({"themeMode":"light","language":"ru","autoConnect":false,"autostart":false,)"
                       R"("telemetry":true,"diagnosticPurgeRequired":false,"telemetryPurgeRequired":false,)"
                       R"("promoNotices":true,"notices":{"read":[],"known":false},"contentDismissed":[]})");
         }},
        {"empty text", QString(),
         [](ControllerHarness& h) {
             EXPECT_TRUE(h.logged("tun_recovery_state invalid reason=empty_blob"));
             EXPECT_TRUE(h.logged("diag_consent default reason=empty_blob telemetry=on"));
             EXPECT_TRUE(h.logged("tun_recovery_state reason=empty_blob action=cleared"));
             EXPECT_TRUE(h.settingsState().diagnosticPurgeRequired());
             EXPECT_FALSE(h.settingsState().tunRecoveryInvalid());
             // The repair rewrote the document from the current state.
             ASSERT_TRUE(h.storedSettings().has_value());
             EXPECT_EQ(h.storedSettings()->value("diagnosticPurgeRequired", false), true);
         }},
        {"not a map", QStringLiteral("[1,2]"),
         [](ControllerHarness& h) {
             EXPECT_TRUE(h.logged("tun_recovery_state invalid reason=not_a_map"));
             EXPECT_TRUE(h.logged("diag_consent default reason=not_a_map telemetry=on"));
             EXPECT_TRUE(h.logged("tun_recovery_state reason=not_a_map action=cleared"));
         }},
        {"not JSON", QStringLiteral("{\"themeMode\":"),
         [](ControllerHarness& h) {
             EXPECT_TRUE(h.logged("diag_consent default reason=bad_blob telemetry=on"));
             EXPECT_TRUE(h.logged("tun_recovery_state reason=bad_blob action=cleared"));
         }},
        {"text telemetry", settingsWith(R"("telemetry":"yes","themeMode":"dark")"),
         [](ControllerHarness& h) {
             EXPECT_TRUE(h.settingsState().diagnosticPurgeRequired());
             EXPECT_TRUE(h.settingsState().telemetryPurgeRequired());
             EXPECT_TRUE(h.logged("diag_consent restored reason=bad_field telemetry=on"));
             EXPECT_TRUE(h->telemetryEnabled());
             EXPECT_EQ(h->themeMode(), ThemeMode::dark);
             EXPECT_FALSE(h.settingsState().tunRecoveryInvalid());
         }},
        {"coreLogRate 5", settingsWith(R"("coreLogRate":5)"),
         [](ControllerHarness& h) { EXPECT_EQ(h.heartbeat().coreLogRate, 10); }},
        {"coreLogRate 700", settingsWith(R"("coreLogRate":700)"),
         [](ControllerHarness& h) {
             EXPECT_EQ(h.heartbeat().coreLogRate, 600);
             h.heartbeat().coreLogRate = 120;
             h.saveSettings();
             EXPECT_FALSE(h.storedSettings()->contains("coreLogRate"));
         }},
        {"tgProxyPort 21090", settingsWith(R"("tgProxyPort":21090)"),
         [](ControllerHarness& h) { EXPECT_EQ(h->telegramSocksPort(), 0); }},
        {"tgProxyPort 21085", settingsWith(R"("tgProxyPort":21085)"),
         [](ControllerHarness& h) {
             h.saveSettings();
             EXPECT_EQ(h.storedSettings()->value("tgProxyPort", 0), 21085);
         }},
        {"serverLocation DE with no catalog", settingsWith(R"("serverLocation":"DE ")"),
         [](ControllerHarness& h) { EXPECT_EQ(h->serverLocation(), "de"); }},
        {"serverLocation DE in the catalog",
         settingsWith(R"("serverLocation":"DE ","locationsBody":"{\"locations\":[{\"code\":\"de\",\"name\":\"x\"}]}")"),
         [](ControllerHarness& h) { EXPECT_EQ(h->serverLocation(), "de"); }},
        {"serverLocation DE not in the catalog",
         settingsWith(R"("serverLocation":"DE ","locationsBody":"{\"locations\":[{\"code\":\"nl\",\"name\":\"x\"}]}")"),
         [](ControllerHarness& h) { EXPECT_EQ(h->serverLocation(), std::nullopt); }},
        {"text autoConnect keeps the later keys",
         settingsWith(R"("themeMode":"dark","autoConnect":"yes","serverLocation":"nl","promoNotices":false,)"
                      R"("tunMtuSafe":1,"questTab":true)"),
         [](ControllerHarness& h) {
             EXPECT_TRUE(h.logged("settings restore: autoConnect ignored (wrong type)"));
             EXPECT_TRUE(h.logged("settings restore: tunMtuSafe ignored (wrong type)"));
             EXPECT_FALSE(h->autoConnect());
             EXPECT_EQ(h->themeMode(), ThemeMode::dark);
             EXPECT_EQ(h->serverLocation(), "nl");
             EXPECT_FALSE(h->promoNotices());
             EXPECT_TRUE(h.quests().questTab());
             EXPECT_FALSE(h.settingsState().tunRecoveryInvalid());
             for (const QString& text : h.logTexts())
                 EXPECT_FALSE(text.startsWith("settings restore failed")) << text.toStdString();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h({.settings = c.stored});
        h.ensureSettingsRestored();
        EXPECT_TRUE(h.settingsState().restored());
        c.check(h);
    }
}

TEST(ControllerSettings, TheAdapterStreakAddsUpToItsCap)
{
    ControllerHarness h({.settings = settingsWith(R"("adapterNotReadyStreak":98)")});
    h.setAdapterStreak(5);
    h.ensureSettingsRestored();
    h.saveSettings();
    EXPECT_EQ(h.storedSettings()->value("adapterNotReadyStreak", 0), 99);
}

TEST(ControllerSettings, AllKeysRoundTripInTheirOrder)
{
    ControllerHarness h({.settings = QString::fromUtf8(kFullDocument)});
    h.ensureSettingsRestored();
    EXPECT_FALSE(h.settingsState().tunRecoveryInvalid());
    h.saveSettings();
    const Json expected = Json::parse(kFullDocument);
    ASSERT_EQ(expected.size(), 47u);
    ASSERT_TRUE(h.storedSettings().has_value());
    EXPECT_EQ(h.storedSettings()->dump(), expected.dump());
    // Written compactly.
    EXPECT_FALSE(h.storage->items.value("settings").contains(QLatin1Char('\n')));
}

TEST(ControllerSettings, ADamagedNoticeMemoryRestoresEmptyAndTheOthersSurvive)
{
    for (const char* key : {"trialNotices", "subNotices", "broadcasts", "broadcastsReceived"}) {
        SCOPED_TRACE(key);
        Json stored = Json::parse(kFullDocument);
        stored[key] = "damaged";
        ControllerHarness h({.settings = jsonCompact(stored)});
        h.ensureSettingsRestored();
        h.saveSettings();
        Json expected = Json::parse(kFullDocument);
        expected.erase(key);
        if (std::string(key) == "broadcastsReceived")
            expected.erase("broadcastsSealed");
        ASSERT_TRUE(h.storedSettings().has_value());
        EXPECT_EQ(h.storedSettings()->dump(), expected.dump());
    }
}

TEST(ControllerSettings, ASetterDuringTheRestoreWinsAndIsWritten)
{
    ControllerHarness h({.settings = settingsWith(R"("language":"ru","themeMode":"dark")")});
    // The store answers only when released, so the setter lands inside the restore.
    OneShotSignal release;
    h.storage->hold = &release;
    auto restore = h.startSettingsRestore();
    h.drain();
    EXPECT_FALSE(h.settingsState().restored());
    h->setLanguage(AppLanguage::en);
    release.fire();
    h.run(std::move(restore));
    h.drain();
    EXPECT_EQ(h->language(), AppLanguage::en);
    EXPECT_EQ(h->themeMode(), ThemeMode::dark);
    ASSERT_TRUE(h.storedSettings().has_value());
    EXPECT_EQ(h.storedSettings()->value("language", ""), "en");
    EXPECT_EQ(h.storedSettings()->value("themeMode", ""), "dark");
}

TEST(ControllerSettings, ARestoreAndASaveStillWaitingWhenTheControllerGoesTouchNothing)
{
    ControllerHarness h({.settings = settingsWith(R"("language":"ru")")});
    OneShotSignal release;
    h.storage->hold = &release;
    // The setter's save waits behind the restore, which waits for the store.
    h->setLanguage(AppLanguage::en);
    h.drain();
    ASSERT_FALSE(h.settingsState().restored());
    const qsizetype lines = h.fileLines.size();

    h.destroyController();
    release.fire();
    h.drain();
    EXPECT_EQ(h.storage->writes, 0);
    EXPECT_EQ(h.storage->items.value("settings"), settingsWith(R"("language":"ru")"));
    EXPECT_EQ(h.fileLines.size(), lines);
}

TEST(ControllerSettings, AfterAReadFailureSavesAreRefusedAndTheStoreIsUntouched)
{
    ControllerHarness h({.settings = settingsWith(R"("language":"en")")});
    h.storage->failRead = QStringLiteral("keychain locked");
    h.ensureSettingsRestored();
    EXPECT_TRUE(h.logged("settings restore failed: keychain locked"));
    EXPECT_TRUE(h.logged("tun_recovery_state invalid reason=read_failed"));
    EXPECT_TRUE(h.logged("tun_recovery_state reason=read_failed action=blocked_blob_unread"));
    EXPECT_TRUE(h.settingsState().diagConsentBlocked());

    h->setLanguage(AppLanguage::ru);
    h->setThemeMode(ThemeMode::dark);
    h->setAutoConnect(true);
    h.drain();
    int failures = 0;
    for (const QString& text : h.logTexts())
        if (text.startsWith("settings save failed: ") && text.contains("tun recovery state invalid"))
            ++failures;
    EXPECT_EQ(failures, 3);
    EXPECT_EQ(h.storage->writes, 0);
    EXPECT_EQ(h.storage->items.value("settings"), settingsWith(R"("language":"en")"));
}

TEST(ControllerSettings, WritesAreSerialAndAFailedWriteNeverStopsTheNext)
{
    ControllerHarness h;
    h.ensureSettingsRestored();
    h.storage->failWrite = true;
    h.saveSettings();
    EXPECT_TRUE(h.logTexts().last().startsWith("settings save failed: "));
    EXPECT_THROW(h.run(h.saveSettingsRequired()), std::exception);
    h.storage->failWrite = false;
    h->setPromoNoticesEnabled(false);
    h.drain();
    EXPECT_EQ(h.storedSettings()->value("promoNotices", true), false);
}

TEST(ControllerSettings, ARestoreHandsEachTopicItsKeysOnceHoweverManyWaitForIt)
{
    ControllerHarness h({.settings = settingsWith(R"("adapterNotReadyStreak":3,"coreLog":"full",)"
                                                  R"("trayHint":{"banner":1},"questClicks":{"b1":2})")});
    h.autostartEnabled = true;
    OneShotSignal release;
    h.storage->hold = &release;
    // Two restores and a save meet the one restore still reading the store.
    auto first = h.startSettingsRestore();
    auto second = h.startSettingsRestore();
    h->setPromoNoticesEnabled(false);
    h.drain();
    release.fire();
    h.run(std::move(first));
    h.run(std::move(second));
    h.ensureSettingsRestored();
    h.drain();

    // The streak adds up, so a second hand-over would show.
    EXPECT_EQ(h.session().adapterNotReadyStreak(), 3);
    EXPECT_EQ(h.lifecycle().trayHint().banner(), 1);
    EXPECT_EQ(h.questClicks(QStringLiteral("b1")), 2);
    EXPECT_EQ(h.heartbeat().coreLog, CoreLogMode::full);
    // The login item the system reports is refreshed once.
    EXPECT_EQ(h.logTextsStartingWith(QStringLiteral("autostart task refresh")).size(), 1);
    ASSERT_TRUE(h.storedSettings().has_value());
    EXPECT_EQ(h.storedSettings()->value("adapterNotReadyStreak", 0), 3);
    EXPECT_EQ(h.storedSettings()->value("coreLog", ""), "full");
    EXPECT_EQ(h.storedSettings()->value("autostart", false), true);
    EXPECT_EQ(h.storedSettings()->value("promoNotices", true), false);
}

TEST(ControllerSettings, ATelemetrySwitchSetDuringTheRestoreStartsTheHeartbeatWhenTheRestoreProvesTheConsent)
{
    ControllerHarness h({.settings = settingsWith(R"("telemetry":false)")});
    OneShotSignal release;
    h.storage->hold = &release;
    auto restore = h.startSettingsRestore();
    h.drain();
    h->setTelemetryEnabled(true);
    // The consent is not proven while the store has not answered.
    EXPECT_FALSE(h.heartbeat().enabled);
    // The purge the unproven switch started cannot save, so it starts nothing itself.
    h.storage->failWrite = true;
    release.fire();
    h.run(std::move(restore));
    h.drain();
    EXPECT_TRUE(h->telemetryEnabled());
    EXPECT_TRUE(h.heartbeat().enabled);
}

TEST(ControllerSettings, TheUsersResetForgetsTheTunMemoryAndStartsTheTunnelAgainOnce)
{
    ControllerHarness h({.settings = settingsWith(R"("language":"en","tunInterface":"tarnwick-tun 3")")});
    h.ensureSettingsRestored();
    ASSERT_EQ(h.coreRun().start().tunInterface, QStringLiteral("tarnwick-tun 3"));

    EXPECT_TRUE(h.run(h->resetSettingsFile()));
    h.drain();
    EXPECT_FALSE(h.coreRun().start().tunInterface.has_value());
    ASSERT_TRUE(h.storedSettings().has_value());
    EXPECT_FALSE(h.storedSettings()->contains("tunInterface"));
    EXPECT_EQ(h.storedSettings()->value("language", ""), "en");
    const QStringList lines = h.logTexts();
    const qsizetype reset = lines.indexOf(QStringLiteral("settings reset by user: settings.bin recreated, lease forgotten"));
    const qsizetype disconnect = lines.indexOf(QStringLiteral("disconnect requested"));
    const qsizetype connect = lines.indexOf(QStringLiteral("connect requested (manual)"));
    ASSERT_GE(reset, 0);
    EXPECT_LT(reset, disconnect);
    EXPECT_LT(disconnect, connect);
    EXPECT_EQ(lines.count(QStringLiteral("disconnect requested")), 1);
    EXPECT_EQ(lines.count(QStringLiteral("connect requested (manual)")), 1);
}

TEST(ControllerSettings, AResetWhoseDeleteFailsLeavesTheTunnelAlone)
{
    ControllerHarness h({.settings = settingsWith(R"("language":"en")")});
    h.ensureSettingsRestored();
    h.storage->failing << QStringLiteral("remove settings");
    EXPECT_FALSE(h.run(h->resetSettingsFile()));
    h.drain();
    EXPECT_FALSE(h.logTextsStartingWith(QStringLiteral("settings reset: delete failed ")).isEmpty());
    EXPECT_FALSE(h.logged(QStringLiteral("disconnect requested")));
    EXPECT_TRUE(h.logTextsStartingWith(QStringLiteral("connect requested")).isEmpty());
}
