// The controller's update orchestration over the real update manager, whose
// manifest requests go to the harness's scripted backend: the start-up check,
// its retries and nudges, the failure reports, the notice and its counter,
// the dialog's answers, the heartbeat's hints, the silent mandatory install's
// bounds and its steps before the installer (over the harness's disk-image
// platform), and the quit for an install with the resume after it.
#include "support/controller_harness.h"
#include "support/session_seed.h"

#include "core/one_shot_signal.h"
#include "core/hasher.h"
#include "core/state_error.h"
#include "core/transport_error.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

const QString kManifestPath = QStringLiteral("/app/v1/update/manifest");
const QString kSha = QStringLiteral("ab").repeated(32);

QString manifestBody(const QString& version, bool mandatory = false, const QString& sha = kSha)
{
    Json body = {{"version", version.toStdString()},
                 {"url", ("https://api.tarnwick.test/dl/Tarnwick-" + version + ".dmg").toStdString()},
                 {"sha256", sha.toStdString()},
                 {"mandatory", mandatory}};
    return QString::fromStdString(body.dump());
}

QCoro::Task<HttpResult> failing(TransportFailure failure)
{
    throw TransportError(failure, "lookup: Temporary failure in name resolution", 0);
    co_return HttpResult{};
}

// The manifest endpoint's answer, changed by the test between checks.
struct Backend {
    HttpResult reply{503, QStringLiteral("{}"), {}};
    bool unresolved = false;
    int asked = 0;

    void bind(ControllerHarness& h)
    {
        h.api[kManifestPath] = [this] {
            ++asked;
            if (unresolved)
                return failing(TransportFailure::hostNotFound);
            return AppControllerPorts::answer(reply);
        };
        // No download of an earlier run is kept.
        h.updates().readRecord = [] { return AppControllerPorts::answer(std::optional<DownloadedUpdate>()); };
        h.updates().writeRecord = [](std::optional<DownloadedUpdate>) { return AppControllerPorts::answer(true); };
    }
    void offer(const QString& version, bool mandatory = false, const QString& sha = kSha)
    {
        reply = HttpResult{200, manifestBody(version, mandatory, sha), {}};
    }
};

// A check asked now is skipped only while a silent install runs.
bool checkSkippedForSilentInstall(ControllerHarness& h)
{
    const QString skipped = QStringLiteral("update check skipped (source=manifest): идёт тихий докат");
    const qsizetype before = h.logTexts().filter(skipped).size();
    h.run(h->checkUpdatesNow(QStringLiteral("manifest")));
    return h.logTexts().filter(skipped).size() > before;
}

// The settings document's keys of the last mandatory try.
Json retrySettings(int count, const QDateTime& at)
{
    return Json{{"mandatoryRetryKey", ("0.2.0|" + kSha).toStdString()},
                {"mandatoryRetryCount", count},
                {"mandatoryRetryAt", at.toUTC().toString(Qt::ISODateWithMs).toStdString()}};
}

QStringList messages(const QList<TelemetryEvent>& events)
{
    QStringList out;
    for (const TelemetryEvent& e : events)
        out << e.message;
    return out;
}

}  // namespace

TEST(UpdateChecks, AStartThatMayPrecedeTheNetworkDefersWhileTheBackendDoesNotResolve)
{
    struct Case {
        const char* name;
        LaunchSource launch;
        std::optional<int64_t> bootS;
        bool resolves;
        bool defers;
    };
    const Case cases[] = {
        {"login item, unresolved", LaunchSource::windowsLogon, 10'000, false, true},
        {"login item, resolved", LaunchSource::windowsLogon, 10'000, true, false},
        {"early boot, unresolved", LaunchSource::manual, 299, false, true},
        {"boot at 300 s, unresolved", LaunchSource::manual, 300, false, false},
        {"late manual start", LaunchSource::manual, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<int> probes;
        ControllerHarness::Options options;
        options.launchSource = c.launch;
        options.secondsSinceBoot = c.bootS;
        options.ports = [&probes, resolves = c.resolves](AppControllerPorts& p) {
            p.backendHostProbePort = [&probes, resolves](int ms) {
                probes << ms;
                return AppControllerPorts::answer(resolves);
            };
        };
        ControllerHarness h(std::move(options));
        Backend backend;
        backend.bind(h);
        h.startUpdateChecks();
        h.drain();
        const bool deferred =
            h.logged("update check deferred (source=startup): сети ещё нет — спросим, когда она появится");
        EXPECT_EQ(deferred, c.defers);
        EXPECT_EQ(backend.asked, c.defers ? 0 : 1);
        if (!probes.isEmpty()) {
            EXPECT_EQ(probes, QList<int>{5'000});
        }
        if (c.defers) {
            // A check asked by hand runs at once; the deferred one comes with the next retry.
            h.run(h->checkUpdatesNow(QStringLiteral("manifest")));
            EXPECT_EQ(backend.asked, 1);
            h.advance(300s);
            h.drain();
            EXPECT_EQ(backend.asked, 2);
        }
    }
}

TEST(UpdateChecks, StartupRetriesComeEvery300SecondsSixTimesUnlessTheNameNeverResolved)
{
    {
        SCOPED_TRACE("a server error: six retries, then none");
        ControllerHarness h;
        Backend backend;
        backend.bind(h);
        h.startUpdateChecks();
        h.drain();
        ASSERT_EQ(backend.asked, 1);
        h.advance(299'999ms);
        h.drain();
        EXPECT_EQ(backend.asked, 1);
        h.advance(1ms);
        h.drain();
        EXPECT_EQ(backend.asked, 2);
        for (int i = 0; i < 10; ++i) {
            h.advance(300s);
            h.drain();
        }
        EXPECT_EQ(backend.asked, 7);
        // The six retries are used up: none is pending any more.
        h.advance(900s);
        h.drain();
        EXPECT_EQ(backend.asked, 7);
    }
    {
        SCOPED_TRACE("a name that never resolved: the request never left, the retries go on");
        ControllerHarness h;
        Backend backend;
        backend.unresolved = true;
        backend.bind(h);
        h.startUpdateChecks();
        for (int i = 0; i < 12; ++i) {
            h.advance(300s);
            h.drain();
        }
        EXPECT_EQ(backend.asked, 13) << "a retry every 300 s, past the six";

        // An answer ends them.
        backend.unresolved = false;
        backend.offer(QStringLiteral("0.1.10"));
        h.advance(400s);
        h.drain();
        EXPECT_EQ(backend.asked, 14);
        const int asked = backend.asked;
        h.advance(900s);
        h.drain();
        EXPECT_EQ(backend.asked, asked);
    }
}

TEST(UpdateChecks, ANetworkChangeNudgesTheStartupCheckAtMostOnceAMinute)
{
    ControllerHarness h;
    Backend backend;
    backend.bind(h);
    h.startUpdateChecks();
    h.drain();
    ASSERT_EQ(backend.asked, 1);

    // The nudge replaces the pending 300 s retry by one 4 s away.
    h.advance(10s);
    h.network->onChange();
    h.advance(3'999ms);
    h.drain();
    EXPECT_EQ(backend.asked, 1);
    h.advance(1ms);
    h.drain();
    EXPECT_EQ(backend.asked, 2);

}

TEST(UpdateChecks, ANudgeComesAtLeastAMinuteAfterTheLastAndNotOnceTheRetriesAreUsedUp)
{
    // 59,999 ms after the last nudge: refused; at 60,000 ms: taken.
    for (const Millis gap : {59'999ms, 60'000ms}) {
        SCOPED_TRACE(gap.count());
        ControllerHarness h;
        Backend backend;
        backend.bind(h);
        h.startUpdateChecks();
        h.drain();
        h.nudgeStartupUpdateCheckOnUplink();
        h.advance(4s);
        h.drain();
        ASSERT_EQ(backend.asked, 2);
        h.advance(gap - 4s);
        h.nudgeStartupUpdateCheckOnUplink();
        h.advance(4s);
        h.drain();
        EXPECT_EQ(backend.asked, gap == 60'000ms ? 3 : 2);
    }

    // Once six retries are used up nothing nudges any more.
    ControllerHarness h;
    Backend backend;
    backend.bind(h);
    h.startUpdateChecks();
    h.drain();
    for (int i = 0; i < 6; ++i) {
        h.advance(300s);
        h.drain();
    }
    ASSERT_EQ(backend.asked, 7);
    h.nudgeStartupUpdateCheckOnUplink();
    h.advance(4s);
    h.drain();
    EXPECT_EQ(backend.asked, 7);
}

TEST(UpdateChecks, WhileTheStartupCheckIsPendingOnlyServerAnsweredCausesAreReportedOnce)
{
    ControllerHarness h;
    Backend backend;
    backend.bind(h);
    backend.unresolved = true;
    h.run(h->checkUpdatesNow(QStringLiteral("startup")));
    backend.unresolved = false;
    backend.reply = HttpResult{503, QStringLiteral("{}"), {}};
    h.run(h->checkUpdatesNow(QStringLiteral("startup")));
    h.run(h->checkUpdatesNow(QStringLiteral("startup")));
    EXPECT_EQ(messages(h.events(TelemetryEventType::updateCheckFail)), QStringList{"upstream"});
    EXPECT_EQ(h.events(TelemetryEventType::updateCheckFail).first().level, TelemetryLevel::warning);

    // A check of another source reports what the start-up check kept back.
    backend.unresolved = true;
    h.run(h->checkUpdatesNow(QStringLiteral("manifest")));
    EXPECT_EQ(messages(h.events(TelemetryEventType::updateCheckFail)), (QStringList{"upstream", "dns"}));

    // Twenty different causes: sixteen reports in the run.
    backend.unresolved = false;
    for (int status = 430; status < 450; ++status) {
        backend.reply = HttpResult{status, QStringLiteral("{}"), {}};
        h.run(h->checkUpdatesNow(QStringLiteral("manifest")));
    }
    EXPECT_EQ(h.events(TelemetryEventType::updateCheckFail).size(), 16);
}

TEST(UpdateNotice, TheFirstAnswerIsTheStartupChecksAndANoticeIsCountedOncePerVersion)
{
    ControllerHarness h;
    Backend backend;
    backend.bind(h);
    backend.offer(QStringLiteral("0.2.0"));
    h.run(h->checkUpdatesNow(QStringLiteral("manifest")));
    h.run(h->checkUpdatesNow(QStringLiteral("manifest")));
    EXPECT_EQ(h->updateNotice(), "0.2.0");
    EXPECT_TRUE(h->hasUpdateNotice());
    QList<TelemetryEvent> shown = h.events(TelemetryEventType::updatePromptShown);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(*shown[0].data,
              (Json{{"version", "0.2.0"}, {"mandatory", "0"}, {"source", "startup"}, {"shown_count", "1"}}));
    EXPECT_EQ(shown[0].message, "update_prompt_shown");
    EXPECT_TRUE(h.logged("update: mandatory source=manifest effective=startup connected=false → пропуск "
                         "(обновление необязательное)"));

    backend.offer(QStringLiteral("0.2.1"));
    h.run(h->checkUpdatesNow(QStringLiteral("manifest")));
    shown = h.events(TelemetryEventType::updatePromptShown);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(*shown[1].data,
              (Json{{"version", "0.2.1"}, {"mandatory", "0"}, {"source", "manifest"}, {"shown_count", "1"}}));
    EXPECT_EQ(h->updateNotice(), "0.2.1");

    // Up to date clears it, and its counter.
    backend.offer(QStringLiteral("0.1.10"));
    h.run(h->checkUpdatesNow(QStringLiteral("manifest")));
    EXPECT_FALSE(h->updateNotice());
    EXPECT_FALSE(h->hasUpdateNotice());
    h.drain();
    const std::optional<Json> stored = h.storedSettings();
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->contains("updateNotice"));
    EXPECT_FALSE(stored->contains("updateNoticeShown"));
}

TEST(UpdateNotice, AStoredNoticeIsKeptAtStartOnlyWhenItIsNewer)
{
    struct Case {
        const char* stored;
        std::optional<QString> kept;
    };
    const Case cases[] = {{"0.2.0 ", QStringLiteral("0.2.0")},
                          {"0.1.10", std::nullopt},
                          {"0.1.9", std::nullopt},
                          {"soon", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ControllerHarness::Options options;
        options.settings = QString::fromStdString(Json{{"schema", 1}, {"updateNotice", c.stored}}.dump());
        ControllerHarness h(std::move(options));
        h.ensureSettingsRestored();
        h.loadUpdateNotice();
        h.drain();
        EXPECT_EQ(h->updateNotice(), c.kept);
        const QList<TelemetryEvent> shown = h.events(TelemetryEventType::updatePromptShown);
        ASSERT_EQ(shown.size(), c.kept ? 1 : 0);
        if (c.kept) {
            EXPECT_EQ(*shown[0].data,
                      (Json{{"version", "0.2.0"}, {"mandatory", "0"}, {"source", "startup"}, {"shown_count", "1"}}));
        }
    }
}

TEST(UpdateDialog, PuttingOffAVersionStopsOnlyItsOwnOffer)
{
    ControllerHarness h;
    Backend backend;
    backend.bind(h);
    backend.offer(QStringLiteral("0.2.0"));
    h.run(h->checkUpdatesNow(QStringLiteral("manifest")));
    EXPECT_TRUE(h->shouldAutoOfferUpdate());
    h->updateDialogDismissed();
    EXPECT_FALSE(h->shouldAutoOfferUpdate());
    h.drain();
    ASSERT_TRUE(h.storedSettings());
    EXPECT_EQ((*h.storedSettings())["updateSkipped"], "0.2.0");
    const QList<TelemetryEvent> later = h.events(TelemetryEventType::updatePromptLater);
    ASSERT_EQ(later.size(), 1);
    EXPECT_EQ(*later[0].data,
              (Json{{"version", "0.2.0"}, {"mandatory", "0"}, {"source", "manifest"}, {"shown_count", "1"}}));

    backend.offer(QStringLiteral("0.2.1"));
    h.run(h->checkUpdatesNow(QStringLiteral("manifest")));
    EXPECT_TRUE(h->shouldAutoOfferUpdate()) << "a newer version is offered again";

    // A mandatory 0.2.0 is offered whatever was put off (connected, so nothing installs by itself).
    ControllerHarness m;
    Backend mandatory;
    mandatory.bind(m);
    m.markConnected();
    mandatory.offer(QStringLiteral("0.2.0"), true);
    m.restoreUpdateSettings(Json{{"updateSkipped", "0.2.0"}});
    m.run(m->checkUpdatesNow(QStringLiteral("manifest")));
    EXPECT_TRUE(m->shouldAutoOfferUpdate());
    m->updateDialogAccepted();
    const QList<TelemetryEvent> accepted = m.events(TelemetryEventType::updatePromptAccepted);
    ASSERT_EQ(accepted.size(), 1);
    EXPECT_EQ((*accepted[0].data)["mandatory"], "1");
}

TEST(UpdateChecks, AHeartbeatHintChecksOnlyForANewVersionNotInTheManifest)
{
    ControllerHarness h;
    Backend backend;
    backend.bind(h);
    backend.offer(QStringLiteral("0.2.0"));
    for (const char* version : {"0.1.10", "0.1.2", "later"}) {
        h.onPulseUpdateFlag(HeartbeatUpdateFlag{QString::fromUtf8(version), false});
        h.drain();
    }
    EXPECT_EQ(backend.asked, 0);

    h.onPulseUpdateFlag(HeartbeatUpdateFlag{QStringLiteral("0.2.1"), false});
    h.drain();
    EXPECT_TRUE(h.logged("heartbeat: сервер сообщил о версии 0.2.1"));
    EXPECT_EQ(backend.asked, 1);
    // The same hint again, and a hint for the version the manifest now names, ask nothing.
    h.onPulseUpdateFlag(HeartbeatUpdateFlag{QStringLiteral("0.2.1"), false});
    h.onPulseUpdateFlag(HeartbeatUpdateFlag{QStringLiteral("0.2.0"), false});
    h.drain();
    EXPECT_TRUE(h.logged("heartbeat: версия 0.2.0 уже известна по манифесту — повторно не проверяю"));
    EXPECT_EQ(backend.asked, 1);
}

TEST(MandatoryUpdate, WhileConnectedItWaitsForTheDisconnect)
{
    ControllerHarness h;
    Backend backend;
    backend.bind(h);
    h.markConnected();
    backend.offer(QStringLiteral("0.2.0"), true);
    h.run(h->checkUpdatesNow(QStringLiteral("manifest")));
    EXPECT_TRUE(h.logged("update: mandatory source=manifest effective=startup connected=true → ждём разрыва"));
    EXPECT_FALSE(h.updates().silentAutoInstall());
    EXPECT_FALSE(h.updatesTopic().updateInstalling());

    // Down: the silent install starts, armed and blocking connects while it downloads.
    OneShotSignal downloading;
    h.dmg->downloadHold = &downloading;
    h.onMachineState(VpnConnectionState::disconnected);
    ASSERT_TRUE(processEventsUntil([&] { return !h.dmg->events.filter(QStringLiteral("download ")).isEmpty(); }));
    EXPECT_TRUE(h.logged("update: туннель опущен — доставляем отложенное обязательное обновление"));
    EXPECT_TRUE(h.logged("update: обязательное обновление ставим сами (0.2.0, попытка 1 из 3)"));
    EXPECT_TRUE(h.updatesTopic().updateInstalling());
    EXPECT_TRUE(h.updates().silentAutoInstall());
    // A check meanwhile is skipped.
    h.run(h->checkUpdatesNow(QStringLiteral("manifest")));
    EXPECT_TRUE(h.logged("update check skipped (source=manifest): идёт тихий докат"));
    EXPECT_TRUE(h.startupMarkerWrites.isEmpty()) << "nothing went to the installer yet";
    downloading.fire();
    h.drain();
}

TEST(MandatoryUpdate, TheSameBytesGoToTheInstallerAtMostThreeTimesADay)
{
    ControllerHarness h;
    Backend backend;
    backend.bind(h);
    h.ensureSettingsRestored();
    h.startupMarker = StartupUpdateAttempt{QStringLiteral("0.1.10"), QStringLiteral("0.2.0"), kSha};
    h.restoreUpdateSettings(retrySettings(3, h.clock.wall()().addSecs(-3600)));
    backend.offer(QStringLiteral("0.2.0"), true);
    h.run(h->checkUpdatesNow(QStringLiteral("manifest")));
    h.drain();
    EXPECT_TRUE(h.logged("update: те же байты уже передавались установщику 3 раз(а) за сутки и версия не выросла — "
                         "молча не повторяем (0.2.0)"));
    EXPECT_FALSE(h.logged("update: обязательное обновление ставим сами (0.2.0, попытка 4 из 3)"));
    EXPECT_FALSE(h.updates().silentAutoInstall());

    // 86,401 s after the last try the count starts again.
    h.restoreUpdateSettings(retrySettings(3, h.clock.wall()().addSecs(-86'401)));
    h.resumeDeferredMandatoryUpdate();
    h.drain();
    EXPECT_TRUE(h.logged("update: обязательное обновление ставим сами (0.2.0, попытка 1 из 3)"));
    // The image it fetches does not match the manifest's hash: the run ends there, disarmed.
    EXPECT_TRUE(processEventsUntil([&] { return !h.updates().silentAutoInstall(); })) << "disarmed once the run ended";
    EXPECT_FALSE(h.updatesTopic().updateInstalling());
}

TEST(MandatoryUpdate, AnUnreadableMarkerStopsTheInstallForTheRun)
{
    ControllerHarness h;
    Backend backend;
    backend.bind(h);
    h.ensureSettingsRestored();
    h.startupMarkerUnreadable = true;
    backend.offer(QStringLiteral("0.2.0"), true);
    h.run(h->checkUpdatesNow(QStringLiteral("manifest")));
    h.drain();
    EXPECT_TRUE(h.logged("update: маркер прошлой установки нечитаем (FormatError)"));
    EXPECT_FALSE(h.logged("update: обязательное обновление ставим сами (0.2.0, попытка 1 из 3)"));
    EXPECT_FALSE(h.updates().silentAutoInstall());
    EXPECT_FALSE(checkSkippedForSilentInstall(h));

    // A marker for an older version than this one is deleted and ignored.
    ControllerHarness old;
    Backend oldBackend;
    oldBackend.bind(old);
    old.ensureSettingsRestored();
    old.startupMarker = StartupUpdateAttempt{QStringLiteral("0.1.8"), QStringLiteral("0.1.9"), kSha};
    oldBackend.offer(QStringLiteral("0.2.0"), true);
    old.run(old->checkUpdatesNow(QStringLiteral("manifest")));
    old.drain();
    ASSERT_FALSE(old.startupMarkerWrites.isEmpty());
    EXPECT_FALSE(old.startupMarkerWrites.first().has_value());
    EXPECT_TRUE(old.logged("update: обязательное обновление ставим сами (0.2.0, попытка 1 из 3)"));
    EXPECT_TRUE(processEventsUntil([&] { return !old.updates().silentAutoInstall(); }));
}

namespace {

// A mandatory 0.2.0 whose image the disk-image platform serves, checked while
// disconnected: the silent install runs to its end.
void deliverMandatory(ControllerHarness& h, Backend& backend)
{
    backend.bind(h);
    h.updates().freeSpaceMb = [] { return AppControllerPorts::answer(std::optional<qint64>()); };
    h.ensureSettingsRestored();
    backend.offer(QStringLiteral("0.2.0"), true, Sha256Hasher::shared().sha256Hex(h.dmg->served));
    h.run(h->checkUpdatesNow(QStringLiteral("manifest")));
    h.drain();
}

bool loggedStartingWith(const ControllerHarness& h, const QString& prefix)
{
    const QStringList lines = h.logTexts();
    return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); });
}

}  // namespace

TEST(MandatoryUpdate, TheMarkerAndTheCounterAreWrittenBeforeTheInstall)
{
    ControllerHarness h;
    Backend backend;
    // Every settings write, with its place among the store's operations and the marker writes at that moment.
    h.storage->beforeOperation = [&h](const QString& operation) {
        if (operation == QStringLiteral("write settings"))
            h.dmg->events << QStringLiteral("settings write=%1 markers=%2")
                                 .arg(h.storage->operations.size())
                                 .arg(h.startupMarkerWrites.size());
    };
    deliverMandatory(h, backend);
    const QString sha = Sha256Hasher::shared().sha256Hex(h.dmg->served);
    EXPECT_TRUE(h.logged("update: обязательное обновление ставим сами (0.2.0, попытка 1 из 3)"));
    ASSERT_EQ(h.startupMarkerWrites.size(), 1);
    EXPECT_EQ(h.startupMarkerWrites[0], (StartupUpdateAttempt{QStringLiteral("0.1.10"), QStringLiteral("0.2.0"), sha}));
    const QStringList saves =
        h.dmg->events.filter(QRegularExpression(QStringLiteral("^settings write=\\d+ markers=1$")));
    ASSERT_FALSE(saves.isEmpty()) << h.dmg->events.join('\n').toStdString();
    const qsizetype saved = h.dmg->events.indexOf(saves.first());
    const qsizetype staged = h.dmg->events.indexOf(QStringLiteral("stage 0.2.0"));
    ASSERT_GE(staged, 0) << h.dmg->events.join('\n').toStdString();
    EXPECT_LT(saved, staged);
    // That write, the first after the marker, carries the try.
    const int place = saves.first().section(QLatin1Char('='), 1).section(QLatin1Char(' '), 0, 0).toInt();
    const QString written = h.storage->operations.value(place);
    const Json doc = Json::parse(written.mid(written.indexOf(QLatin1Char('=')) + 1).toStdString());
    EXPECT_EQ(doc["mandatoryRetryCount"], 1);
    EXPECT_EQ(doc["mandatoryRetryKey"], (QStringLiteral("0.2.0|") + sha).toStdString());
    EXPECT_EQ(h.dmg->exits, 1);
}

TEST(MandatoryUpdate, EachStepThatFailsStopsBeforeTheInstallAndDisarms)
{
    struct Case {
        const char* name;
        std::function<void(ControllerHarness&)> arrange;
        QString line;   // the start of the line that tells why
    };
    const Case cases[] = {
        {"marker write", [](ControllerHarness& h) { h.startupMarkerWriteFails = true; },
         QStringLiteral("update: маркер установки записать не удалось — докат отменён")},
        {"manual install", [](ControllerHarness& h) { h.dmg->route = DmgOutcome::notInApplications; },
         QStringLiteral("update: обязательное обновление скачано, ставить его человеку вручную (not_in_applications)")},
        {"counter save", [](ControllerHarness& h) { h.storage->failing << QStringLiteral("write settings"); },
         QStringLiteral("update: счётчик попыток записать не удалось (")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        Backend backend;
        c.arrange(h);
        deliverMandatory(h, backend);
        EXPECT_TRUE(h.logged("update: обязательное обновление ставим сами (0.2.0, попытка 1 из 3)"));
        EXPECT_TRUE(loggedStartingWith(h, c.line)) << h.logTexts().join('\n').toStdString();
        EXPECT_FALSE(h.dmg->events.contains(QStringLiteral("stage 0.2.0")));
        EXPECT_EQ(h.dmg->exits, 0);
        EXPECT_FALSE(h.updates().silentAutoInstall());
        EXPECT_FALSE(h.updatesTopic().updateInstalling());
        EXPECT_FALSE(checkSkippedForSilentInstall(h));
    }
}

TEST(UpdateQuit, PreparingDisconnectsAndArmsTheResumeThatTheRelaunchTakes)
{
    ControllerHarness h;
    h.ensureSettingsRestored();
    h.markConnected();
    h.run(h.prepareForUpdate());
    EXPECT_TRUE(h.logged("preparing for update — disconnecting (resume after update: armed)"));
    EXPECT_TRUE(h.updatesTopic().resumeAfterUpdateArmed());
    const std::optional<Json> stored = h.storedSettings();
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["resumeAfterUpdate"], true);
    EXPECT_EQ(h->connectionState(), VpnConnectionState::disconnected);

    // Disconnected: nothing to arm.
    ControllerHarness idle;
    idle.ensureSettingsRestored();
    idle.run(idle.prepareForUpdate());
    EXPECT_FALSE(idle.updatesTopic().resumeAfterUpdateArmed());
    EXPECT_FALSE(idle.logged("preparing for update — disconnecting"));
}

namespace {

// A telemetry outbox whose saves wait while `hold` is set.
class HeldSaveOutbox final : public TelemetryOutbox {
public:
    QCoro::Task<QList<StoredTelemetryEvent>> load(QString) override { co_return QList<StoredTelemetryEvent>(); }
    QCoro::Task<bool> save(QList<StoredTelemetryEvent>) override
    {
        if (hold)
            co_await hold->wait();
        co_return true;
    }
    QCoro::Task<bool> invalidate(std::optional<QString>) override { co_return true; }

    OneShotSignal* hold = nullptr;
};

ControllerHarness::Options withOutbox(const std::shared_ptr<HeldSaveOutbox>& outbox)
{
    ControllerHarness::Options options;
    options.telemetryOutbox = [outbox] { return std::shared_ptr<TelemetryOutbox>(outbox); };
    // Telemetry requests go to a local port nobody listens on.
    options.diagnosticHttp = [](DiagnosticHttpOptions& http) {
        http.rewrite = [](const QUrl& url) {
            QUrl moved = url;
            moved.setScheme(QStringLiteral("http"));
            moved.setHost(QStringLiteral("127.0.0.1"));
            moved.setPort(1);
            return moved;
        };
    };
    return options;
}

}  // namespace

TEST(UpdateQuit, AStuckTelemetryCostsTheInstallAtMostThreeSecondsAndTheExitTwoPlusTheLog)
{
    auto outbox = std::make_shared<HeldSaveOutbox>();
    ControllerHarness h(withOutbox(outbox));
    h.ensureSettingsRestored();
    h.activateTelemetry();
    h.refreshTelemetryContext();
    h.drain();
    OneShotSignal gate;
    outbox->hold = &gate;
    h.onUpdateReport(UpdateReport{UpdateReportKind::installed, QStringLiteral("0.2.0"), false});

    // Before the install: the flush is cut at 3 s and the transport left free: the next batch goes
    // on the wire rather than being refused as busy.
    Millis start = h.clock.now();
    h.run(h.prepareForUpdate());
    EXPECT_EQ(h.clock.now() - start, 3'000ms);
    const qsizetype requests = h.diagnosticRequests.size();
    const TelemetryBatch next{std::make_shared<TelemetryContext>(QStringLiteral("anonymous"),
                                                                 QStringLiteral("macos-legacy/0.1.10")),
                              {}};
    try {
        h.run(h.sendTelemetryBatch(next));
    } catch (const StateError& error) {
        ADD_FAILURE() << error.message().toStdString();
    } catch (...) {
        // The port refuses the request; only that it went out counts here.
    }
    EXPECT_EQ(h.diagnosticRequests.size(), requests + 1);

    // Before the exit: the save is cut at 2 s, then the log is flushed.
    const int flushes = h.logFlushes;
    start = h.clock.now();
    h.run(h.persistBeforeUpdateExit());
    EXPECT_EQ(h.clock.now() - start, 2'000ms);
    EXPECT_EQ(h.logFlushes, flushes + 1);

    gate.fire();
    h.drain();
}

TEST(UpdateQuit, TheRelaunchConnectsWhenTheResumeWasArmed)
{
    // The quit for the install left the resume armed in the settings.
    const auto armed = [] {
        ControllerHarness::Options options;
        options.settings = QStringLiteral(R"({"schema":1,"resumeAfterUpdate":true})");
        return options;
    };
    ControllerHarness none(armed());
    none.ensureSettingsRestored();
    ASSERT_TRUE(none.updatesTopic().resumeAfterUpdateArmed());
    none.run(none.resumeAfterUpdateIfArmed());
    EXPECT_TRUE(none.logged("resume after update: подключаться не к чему — сессии нет и профилей нет"));
    EXPECT_FALSE(none.updatesTopic().resumeAfterUpdateArmed());
    EXPECT_TRUE(none.connectGateSources.isEmpty());

    ControllerHarness h(armed());
    h.ensureSettingsRestored();
    h.connectGateAnswer = false;
    restoreSessionWithoutAccount(h, QStringLiteral("tok"), std::nullopt);
    h.run(h.resumeAfterUpdateIfArmed());
    EXPECT_TRUE(h.logged(
        "resume after update: был в туннеле до обновления — подключаемся (профилей нет — добираем подписку)"));
    EXPECT_EQ(h.connectGateSources, QStringList{"after_update"});
    h.drain();
    const std::optional<Json> stored = h.storedSettings();
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->contains("resumeAfterUpdate"));
}

TEST(UpdateQuit, AnInstallThatDidNotReplaceTheProgramBringsTheTunnelBack)
{
    ControllerHarness h;
    Backend backend;
    backend.bind(h);
    h.updates().freeSpaceMb = [] { return AppControllerPorts::answer(std::optional<qint64>()); };
    h.ensureSettingsRestored();
    h.connectGateAnswer = false;
    restoreSessionWithoutAccount(h, QStringLiteral("tok"), std::nullopt);
    backend.offer(QStringLiteral("0.2.0"), false, Sha256Hasher::shared().sha256Hex(h.dmg->served));
    h.run(h->checkUpdatesNow(QStringLiteral("manifest")));
    h.run(h.updates().download());
    ASSERT_EQ(h.updates().state(), UpdateState::readyToInstall);
    h.markConnected();
    // The install takes the tunnel down, then the administrator's prompt is dismissed.
    h.dmg->swapAnswer = DmgOutcome::noWriteAccess;
    h.run(h.updates().install());
    h.drain();
    EXPECT_TRUE(h.logged("preparing for update — disconnecting (resume after update: armed)"));
    EXPECT_EQ(h.connectGateSources, QStringList{"after_update"});
    EXPECT_EQ(h.dmg->exits, 0);
    EXPECT_EQ(h.updates().state(), UpdateState::readyToInstall);
}

TEST(UpdateReports, InstalledAndFailedDownloadsAreSentAndAFlaggedOneClearsTheNotice)
{
    ControllerHarness h;
    h.restoreUpdateSettings(Json{{"updateNotice", "0.2.0"}});
    h.onUpdateReport(UpdateReport{UpdateReportKind::installed, QStringLiteral("0.2.0"), false});
    EXPECT_EQ(h->updateNotice(), "0.2.0");
    h.onUpdateReport(UpdateReport{UpdateReportKind::downloadFail, QStringLiteral("not_dmg"), true});
    EXPECT_FALSE(h->updateNotice());
    EXPECT_EQ(messages(h.events(TelemetryEventType::appUpdateInstalled)), QStringList{"0.2.0"});
    const QList<TelemetryEvent> failed = h.events(TelemetryEventType::updateDownloadFail);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].message, "not_dmg");
    EXPECT_EQ(failed[0].level, TelemetryLevel::error);
}

// The notice is told once per version it names: a check that offers the
// same version again tells nothing, and up to date tells its end.
TEST(UpdateNotice, EachVersionTheNoticeNamesIsToldOnce)
{
    ControllerHarness h;
    Backend backend;
    backend.bind(h);
    QList<std::optional<QString>> told;
    QObject::connect(&h.updatesTopic(), &UpdatesTopic::updateNoticeChanged,
                     [&told](const std::optional<QString>& version) { told << version; });
    for (const char* version : {"0.2.0", "0.2.0", "0.2.1", "0.1.10", "0.1.10"}) {
        backend.offer(QString::fromLatin1(version));
        h.run(h->checkUpdatesNow(QStringLiteral("manifest")));
    }
    EXPECT_EQ(told, (QList<std::optional<QString>>{QStringLiteral("0.2.0"), QStringLiteral("0.2.1"), std::nullopt}));
}
