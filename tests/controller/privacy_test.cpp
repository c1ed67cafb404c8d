// Consent and what honours it: the switch, the privacy purge, the server's
// diagnostic levers, the repair of the installation, the installer-log
// report, the support draft and the shutdown of diagnostics.
#include "support/controller_harness.h"
#include "support/session_seed.h"

#include "core/one_shot_signal.h"
#include "core/push_link.h"
#include "core/state_error.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <stdexcept>

using namespace std::chrono_literals;

inline namespace controller_privacy_test {

QCoro::Task<std::optional<InstallerLogFile>> logOf(QStringList lines)
{
    InstallerLogFile file;
    file.lines = std::move(lines);
    file.age = 90s;
    file.bytes = 321;
    file.id = QStringLiteral("log-1");
    co_return file;
}

QCoro::Task<std::shared_ptr<PushSocket>> refusedDial(int* dials)
{
    ++*dials;
    throw std::runtime_error("refused");
    co_return std::shared_ptr<PushSocket>();
}

QCoro::Task<bool> markAnswer(int* marks, bool answer)
{
    ++*marks;
    co_return answer;
}

QCoro::Task<MacHardwareInfo> hardwareAfter(std::shared_ptr<OneShotSignal> gate)
{
    co_await gate->wait();
    MacHardwareInfo info;
    info.platformUUID = QStringLiteral("0F6C1E2A-1111-2222-3333-444455556666");
    co_return info;
}

QCoro::Task<> keepReport(QCoro::Task<DiagSendReport> sending, std::shared_ptr<std::optional<DiagSendReport>> out)
{
    *out = co_await std::move(sending);
}

QStringList localLinesStartingWith(const ControllerHarness& h, const QString& prefix)
{
    QStringList out;
    for (const QString& text : h.logTexts())
        if (text.startsWith(prefix))
            out << text;
    return out;
}

}  // namespace controller_privacy_test

// ---- the switch ------------------------------------------------------------------------

TEST(TelemetrySwitch, OffPurgesPackagesAndTelemetryAndStopsTheHeartbeat)
{
    // Every dial is refused, so a link that still wanted its address would dial again on its back-off.
    int dials = 0;
    ControllerHarness h({.ports = [&dials](AppControllerPorts& ports) {
        ports.connectPushSocketPort = [&dials](QUrl, QString) { return refusedDial(&dials); };
    }});
    restoreSessionWithoutAccount(h, QStringLiteral("tok-1"), std::nullopt);
    h.activateTelemetry();
    h->handlePulsePush(HeartbeatPush{QUrl(QStringLiteral("wss://api.tarnwick.test/push"))});
    h.drain();
    ASSERT_EQ(dials, 1);
    h->setTelemetryEnabled(false);
    EXPECT_TRUE(h.settingsState().telemetryPurgeRequired());
    EXPECT_FALSE(h.heartbeat().enabled);
    h.drain();
    h.advance(1h);
    h.drain();
    EXPECT_EQ(dials, 1);
    EXPECT_EQ(h.diagSpool->invalidations, 1);
    EXPECT_FALSE(h.settingsState().telemetryPurgeRequired());
    EXPECT_FALSE(h.settingsState().diagnosticPurgeRequired());
    const std::optional<Json> stored = h.storedSettings();
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["telemetry"], false);
    EXPECT_EQ((*stored)["telemetryPurgeRequired"], false);
}

TEST(TelemetrySwitch, OnBeforeConsentIsProvenStartsNothingUntilThePurgeEnds)
{
    ControllerHarness h;
    h.activateTelemetry();
    h.settingsState().setDiagConsentProven(false);
    h.settingsState().setDiagConsentBlocked(true);
    h.heartbeat().setEnabled(false);
    auto gate = std::make_shared<OneShotSignal>();
    h.storage->park = QStringLiteral("write settings");
    h.storage->parkRelease = gate.get();
    h->setTelemetryEnabled(true);
    h.drain();
    EXPECT_FALSE(h.settingsState().diagConsentProven());
    EXPECT_FALSE(h.heartbeat().enabled);
    EXPECT_FALSE(h.telemetryTopic().telemetryContextReady());
    EXPECT_FALSE(h.telemetryScope().has_value());
    gate->fire();
    h.drain();
    EXPECT_TRUE(h.settingsState().diagConsentProven());
    EXPECT_FALSE(h.settingsState().diagConsentBlocked());
    EXPECT_TRUE(h.heartbeat().enabled);
    EXPECT_TRUE(h.telemetryTopic().telemetryContextReady());
    EXPECT_EQ(h.telemetryScope(), QStringLiteral("anonymous"));
}

// What others follow of telemetry is told once per change: the switch, the
// queue's context under the owner, an environment report and a repair.
TEST(TelemetrySignals, EachFactIsToldOncePerChange)
{
    ControllerHarness h;
    h.activateTelemetry();
    h->setTelemetryEnabled(true);
    h.drain();
    TelemetryTopic& topic = h.telemetryTopic();
    ASSERT_TRUE(topic.telemetryContextReady());
    QList<bool> consent;
    QList<bool> ready;
    QList<bool> running;
    int reports = 0;
    int repairs = 0;
    QObject::connect(&topic, &TelemetryTopic::telemetryEnabledChanged, [&consent](bool on) { consent << on; });
    QObject::connect(&topic, &TelemetryTopic::contextReadyChanged, [&ready](bool on) { ready << on; });
    QObject::connect(&topic, &TelemetryTopic::envReportRunningChanged, [&running](bool on) { running << on; });
    QObject::connect(&topic, &TelemetryTopic::envReportChanged, [&reports] { ++reports; });
    QObject::connect(&topic, &TelemetryTopic::repairChanged, [&repairs] { ++repairs; });

    h->setTelemetryEnabled(false);
    h->setTelemetryEnabled(false);
    h.drain();
    EXPECT_EQ(consent, QList<bool>{false});
    // The switch drops the context; once the purge it owed has ended, the
    // context goes to the queue again (its sender checks the switch).
    EXPECT_EQ(ready, (QList<bool>{false, true}));
    h->setTelemetryEnabled(true);
    h.drain();
    EXPECT_EQ(consent, (QList<bool>{false, true}));
    EXPECT_EQ(ready, (QList<bool>{false, true}));

    h.run(h->refreshEnvReport());
    EXPECT_EQ(running, (QList<bool>{true, false}));
    EXPECT_EQ(reports, 1);

    h.run(h->repairInstallation(QStringLiteral("syscheck")));
    EXPECT_EQ(repairs, 2);   // it began and it ended
}

// ---- the purge ---------------------------------------------------------------------------

TEST(PrivacyPurge, DemandDuringAnotherRunsSaveRunsAgain)
{
    ControllerHarness h;
    h.activateTelemetry();
    auto gate = std::make_shared<OneShotSignal>();
    h.storage->park = QStringLiteral("write settings");
    h.storage->parkRelease = gate.get();
    // The server turns package uploads off: pending packages are purged.
    h.onDiagnosticLeversChanged(true, false);
    h.drain();
    ASSERT_TRUE(h.storage->parked);
    EXPECT_FALSE(h.diagnosticOwnerScope().has_value());
    // Another lever change demands the purge again while the first one saves.
    h.onDiagnosticLeversChanged(false, false);
    gate->fire();
    h.drain();
    // The first run's result was discarded; the second did the work.
    EXPECT_EQ(h.diagSpool->invalidations, 2);
    EXPECT_FALSE(h.settingsState().diagnosticPurgeRequired());
    EXPECT_FALSE(h.settingsState().telemetryPurgeRequired());
    EXPECT_EQ(h.diagnosticOwnerScope(), QStringLiteral("anonymous"));
}

TEST(PrivacyPurge, FailedSaveRestoresTheFlags)
{
    ControllerHarness h;
    h.activateTelemetry();
    h.settingsState().setDiagConsentProven(false);
    h.settingsState().setDiagConsentBlocked(true);
    int writes = 0;
    h.storage->beforeOperation = [&](const QString& op) {
        // The switch's own save, then the purge stores the flags; the save
        // that clears them (and the unproven mark) fails.
        if (op == QStringLiteral("write settings") && ++writes == 3)
            h.storage->failing.insert(op);
    };
    // The switch moved while the stored choice is not known: a purge is owed.
    h->setTelemetryEnabled(true);
    h.drain();
    EXPECT_TRUE(h.settingsState().diagnosticPurgeRequired());
    EXPECT_TRUE(h.settingsState().telemetryPurgeRequired());
    EXPECT_TRUE(h.settingsState().diagConsentBlocked());
    EXPECT_FALSE(h.settingsState().diagConsentProven());
    EXPECT_TRUE(h.logged(QStringLiteral("diagnostic privacy cleanup unavailable")));
}

TEST(PrivacyPurge, FlagsLeftByACrashAreFinishedByTheNextStart)
{
    // A run that stopped after storing the flags and before clearing them.
    ControllerHarness::Options options;
    options.settings.emplace(QStringLiteral(R"({"telemetry": true, "diagnosticPurgeRequired": true,
                                         "telemetryPurgeRequired": true})"));
    ControllerHarness h(options);
    h.ensureSettingsRestored();
    ASSERT_TRUE(h.settingsState().diagnosticPurgeRequired());
    ASSERT_TRUE(h.settingsState().diagConsentProven());
    h.activateDiagnosticsAfterRestore();
    h.drain();
    EXPECT_EQ(h.diagSpool->invalidations, 1);
    EXPECT_FALSE(h.settingsState().diagnosticPurgeRequired());
    EXPECT_FALSE(h.settingsState().telemetryPurgeRequired());
    EXPECT_EQ((*h.storedSettings())["diagnosticPurgeRequired"], false);
    EXPECT_TRUE(h.telemetryTopic().telemetryContextReady());
}

TEST(DiagnosticLevers, UploadOffPurgesPackagesButKeepsTelemetry)
{
    ControllerHarness h;
    h.activateTelemetry();
    h.refreshTelemetryContext();
    h.drain();
    ASSERT_TRUE(h.telemetryTopic().telemetryContextReady());
    const int counter = h.telemetryTopic().diagLeverEpoch();
    h.onDiagnosticLeversChanged(true, false);
    EXPECT_EQ(h.telemetryTopic().diagLeverEpoch(), counter + 1);
    EXPECT_TRUE(h.settingsState().diagnosticPurgeRequired() || h.diagSpool->invalidations == 1);
    EXPECT_FALSE(h.settingsState().telemetryPurgeRequired());
    h.drain();
    EXPECT_EQ(h.diagSpool->invalidations, 1);
    EXPECT_FALSE(h.settingsState().diagnosticPurgeRequired());
    EXPECT_TRUE(h.telemetryTopic().telemetryContextReady());
    EXPECT_EQ(h.telemetryScope(), QStringLiteral("anonymous"));
    // The same pair again is no change.
    h.onDiagnosticLeversChanged(true, false);
    EXPECT_EQ(h.telemetryTopic().diagLeverEpoch(), counter + 1);
}

// ---- repair ------------------------------------------------------------------------------------

TEST(Repair, RefusedWhileASilentInstallIsArmed)
{
    ControllerHarness h;
    h.updates().armSilentAutoInstall(QStringLiteral("update"));
    h.run(h->repairInstallation(QStringLiteral("home")));
    EXPECT_TRUE(localLinesStartingWith(h, QStringLiteral("repair:")).isEmpty());
}

inline namespace controller_privacy_test {

// The release channel the update manager asks: the plain manifest.
const QString kManifestPath = QStringLiteral("/app/v1/update/manifest");

std::function<QCoro::Task<HttpResult>()> manifestOf(const QString& version, const QString& url)
{
    const QString body = QStringLiteral(R"({"version": "%1", "url": "%2", "sha256": "%3"})")
                             .arg(version, url, QStringLiteral("ab").repeated(32));
    return [body] { return AppControllerPorts::answer(HttpResult{200, body, {}}); };
}

QCoro::Task<HttpResult> heldManifest(std::shared_ptr<OneShotSignal> gate)
{
    co_await gate->wait();
    co_return HttpResult{503, {}, {}};
}

QCoro::Task<std::optional<qint64>> freeMegabytes(qint64 free)
{
    co_return free;
}

}  // namespace controller_privacy_test

TEST(Repair, OutcomesGiveTheirProblemText)
{
    const QString ours = QStringLiteral("https://api.tarnwick.test/dl/Tarnwick.dmg");
    struct Case {
        RepairPrepareOutcome outcome;
        std::optional<QString> key;
        // Scripts the channel (and the manager) before the repair.
        std::function<void(ControllerHarness&)> channel;
    };
    const Case cases[] = {
        {RepairPrepareOutcome::checkFailed, QStringLiteral("repair_failed_network"), [](ControllerHarness&) {}},
        {RepairPrepareOutcome::noRelease, QStringLiteral("repair_failed_server"),
         [](ControllerHarness& h) {
             h.api[kManifestPath] = [] { return AppControllerPorts::answer(HttpResult{204, {}, {}}); };
         }},
        {RepairPrepareOutcome::channelBehind, QStringLiteral("repair_failed_server"),
         [ours](ControllerHarness& h) { h.api[kManifestPath] = manifestOf(QStringLiteral("0.1.9"), ours); }},
        {RepairPrepareOutcome::rejected, QStringLiteral("repair_failed_server"),
         [](ControllerHarness& h) {
             h.api[kManifestPath] =
                 manifestOf(QStringLiteral("0.2.0"), QStringLiteral("https://elsewhere.example/Tarnwick.dmg"));
         }},
        {RepairPrepareOutcome::busy, std::nullopt,
         [](ControllerHarness& h) {
             // A check of its own is still on its way.
             h.api[kManifestPath] = [hold = h.apiHold] { return heldManifest(hold); };
             startDetached(h.updates().check(), [](const QString&) {}, QStringLiteral("check"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(repairPrepareOutcomeName(c.outcome).toStdString());
        ControllerHarness h;
        c.channel(h);
        h.run(h->repairInstallation(QStringLiteral("syscheck")));
        EXPECT_EQ(h->repairProblemText(), c.key ? std::optional<QString>(h->strings().get(*c.key)) : std::nullopt);
        EXPECT_FALSE(h->repairRunning());
        EXPECT_FALSE(h.updates().silentAutoInstall());
        EXPECT_EQ(localLinesStartingWith(h, QStringLiteral("repair: ")).filter(QRegularExpression(
                      QStringLiteral("^repair: (source|outcome)="))),
                  (QStringList{QStringLiteral("repair: source=syscheck capability=") + h->tunnelCapability().wire() +
                                   QStringLiteral(" failure=-"),
                               QStringLiteral("repair: outcome=") + repairPrepareOutcomeName(c.outcome)}));
    }
}

TEST(Repair, ReadyInstallsAndLeavesNoProblem)
{
    ControllerHarness h;
    h.api[kManifestPath] = manifestOf(QStringLiteral("0.2.0"), QStringLiteral("https://api.tarnwick.test/dl/T.dmg"));
    // The install goes as far as the download, which finds no room on the disk.
    h.updates().freeSpaceMb = [] { return freeMegabytes(10); };
    h.run(h->repairInstallation(QStringLiteral("home")));
    EXPECT_TRUE(h.logged(QStringLiteral("repair: outcome=ready")));
    EXPECT_TRUE(h.updates().diskShortfallMb().has_value());
    EXPECT_FALSE(h->repairProblemText().has_value());
    EXPECT_FALSE(h->repairRunning());
    EXPECT_FALSE(h.updates().silentAutoInstall());
    EXPECT_FALSE(h.updates().installing());
}

// ---- the installer-log report -------------------------------------------------------------

TEST(InstallerLogReport, OkReportsTwoLinesAndAFailureItsNumberedTail)
{
    ControllerHarness h;
    h.activateTelemetry();
    h.refreshTelemetryContext();
    h.drain();
    int marks = 0;
    h.installerLog.takeInstallerLogPort = [] { return logOf({QStringLiteral("a"), QStringLiteral("b")}); };
    h.installerLog.classify = [](const QStringList&) { return QStringLiteral("ok"); };
    h.installerLog.relaunchVerdict = [](const QStringList&, bool) {
        return std::optional<InstallerRelaunchVerdict>(InstallerRelaunchVerdict{QStringLiteral("relaunch ok"), false});
    };
    h.installerLog.markQueued = [&marks](InstallerLogFile) { return markAnswer(&marks, true); };
    // The report runs each time diagnostics are switched on.
    h.activateDiagnosticsAfterRestore();
    h.drain();
    EXPECT_EQ(localLinesStartingWith(h, QStringLiteral("installer_")),
              QStringList{QStringLiteral("installer_log outcome=ok lines=2 age_s=90 bytes=321 version=0.1.10")});
    EXPECT_TRUE(h.logged(QStringLiteral("relaunch ok")));
    EXPECT_EQ(marks, 1);

    ControllerHarness f;
    f.activateTelemetry();
    f.refreshTelemetryContext();
    f.drain();
    f.installerLog.takeInstallerLogPort = [] { return logOf({QStringLiteral("x")}); };
    f.installerLog.classify = [](const QStringList&) { return QStringLiteral("failed"); };
    f.installerLog.tail = [](const QStringList&) { return QStringList{QStringLiteral("t1"), QStringLiteral("t2")}; };
    f.activateDiagnosticsAfterRestore();
    f.drain();
    EXPECT_EQ(localLinesStartingWith(f, QStringLiteral("installer_tail")),
              (QStringList{QStringLiteral("installer_tail 1/2: t1"), QStringLiteral("installer_tail 2/2: t2")}));
    // The default marker writes nothing.
    EXPECT_TRUE(f.logged(QStringLiteral("installer log queued marker unavailable")));
}

TEST(InstallerLogReport, NothingQueuedWithoutScopeSwitchOrLever)
{
    // Telemetry the user turned off in an earlier run.
    ControllerHarness::Options telemetryOff;
    telemetryOff.settings = QStringLiteral(R"({"telemetry": false})");
    const struct {
        const char* name;
        ControllerHarness::Options options;
        std::function<void(ControllerHarness&)> block;
    } blockers[] = {
        {"consent not proven", {}, [](ControllerHarness& h) { h.settingsState().setDiagConsentProven(false); }},
        {"telemetry off", telemetryOff, [](ControllerHarness&) {}},
        {"debug log lever off", {}, [](ControllerHarness& h) { h.heartbeat().debugLog = false; }},
    };
    for (const auto& [name, options, block] : blockers) {
        SCOPED_TRACE(name);
        ControllerHarness h(options);
        h.activateTelemetry();
        h.refreshTelemetryContext();
        h.drain();
        block(h);
        int marks = 0;
        h.installerLog.takeInstallerLogPort = [] { return logOf({QStringLiteral("a")}); };
        h.installerLog.classify = [](const QStringList&) { return QStringLiteral("ok"); };
        h.installerLog.markQueued = [&marks](InstallerLogFile) { return markAnswer(&marks, true); };
        h.activateDiagnosticsAfterRestore();
        h.drain();
        EXPECT_EQ(localLinesStartingWith(h, QStringLiteral("installer_log")).size(), 1);
        EXPECT_EQ(marks, 0);
    }
}

// Every hand-over of the telemetry context runs the report again; a log that
// stays unqueued (telemetry off) is still written to the local log once.
TEST(InstallerLogReport, ALogLeftUnqueuedIsWrittenLocallyOnce)
{
    ControllerHarness h;
    h.settingsState().setDiagConsentProven(true);
    h.telemetryTopic().setTelemetryEnabled(false);
    int takes = 0;
    h.installerLog.takeInstallerLogPort = [&takes] {
        ++takes;
        return logOf({QStringLiteral("a")});
    };
    h.installerLog.classify = [](const QStringList&) { return QStringLiteral("ok"); };
    h.activateDiagnosticsAfterRestore();
    h.drain();
    ASSERT_GE(takes, 2);
    EXPECT_EQ(localLinesStartingWith(h, QStringLiteral("installer_log")).size(), 1);
}

// ---- the support draft ------------------------------------------------------------------------

TEST(SupportDraft, LongHeadTakesNoLinesAndAShortOneTheNewestOldestFirst)
{
    ControllerHarness::Options options;
    options.apiHosts = {QStringLiteral("api.tarnwick.test"), QStringLiteral("api2.tarnwick.test"),
                        QStringLiteral("hidden.tarnwick.test")};
    ControllerHarness h(options);
    h.log(QStringLiteral("old line"));
    h.log(QStringLiteral("newer line https://hidden.tarnwick.test/app/v1/me?token=abcdefghijkl"));
    h.log(QStringLiteral("newest line"));
    const QString draft = h->buildSupportDraft();
    EXPECT_TRUE(draft.startsWith(h->strings().get(QStringLiteral("sys_check_support_topic")) +
                                 QStringLiteral("\n---\nTarnwick 0.1.10 (modern)")));
    const qsizetype newer = draft.indexOf(QStringLiteral("newer line"));
    const qsizetype newest = draft.indexOf(QStringLiteral("newest line"));
    ASSERT_GE(newer, 0);
    EXPECT_LT(newer, newest);
    // Neither a reserve API host nor a token leaves in the clear.
    EXPECT_FALSE(draft.contains(QStringLiteral("hidden.tarnwick.test")));
    EXPECT_TRUE(draft.contains(QStringLiteral("https://reserve-2/app/v1/me?token=abcd…secret")));
    EXPECT_FALSE(draft.contains(QStringLiteral("abcdefghijkl")));
    EXPECT_LE(draft.size(), 2'000);

    ControllerHarness longHead;
    EnvReport report;
    report.os = QStringLiteral("9").repeated(1'780);
    longHead.collectEnv(report);
    longHead.log(QStringLiteral("short"));
    const QString cut = longHead->buildSupportDraft();
    ASSERT_GE(cut.size(), 1'780);
    EXPECT_FALSE(cut.contains(QStringLiteral("short")));
    EXPECT_EQ(cut.count(QStringLiteral("\n---")), 1);
}

// ---- shutdown --------------------------------------------------------------------------------

TEST(DiagnosticsShutdown, JoinsQueueAndPackagesThenTheTelemetryTransportRefusesEverySend)
{
    ControllerHarness h;
    h.activateTelemetry();
    h.run(h.shutdownDiagnostics());
    EXPECT_EQ(h.diagSpool->closes, 1);
    // A batch the session would still let go is refused by the disposed transport: nothing leaves.
    const TelemetryBatch batch{std::make_shared<TelemetryContext>(QStringLiteral("anonymous"),
                                                                  QStringLiteral("macos-legacy/0.1.10")),
                               {}};
    try {
        h.run(h.sendTelemetryBatch(batch));
        ADD_FAILURE() << "sent";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("diagnostic transport busy"));
    }
    EXPECT_TRUE(h.diagnosticRequests.isEmpty());
}

// ---- diagnostic packages -----------------------------------------------------------------------

TEST(DiagnosticPackages, LeaveUnderTheirOwnerOnly)
{
    // The device id loads while the package waits at the upload: a second
    // account arriving meanwhile keeps the first's package on the machine.
    const auto gate = std::make_shared<OneShotSignal>();
    ControllerHarness::Options options;
    options.hardware = [gate] { return hardwareAfter(gate); };
    ControllerHarness h(options);
    h.activateTelemetry();
    restoreSessionWithoutAccount(h, QStringLiteral("token-1"), std::nullopt);
    h.answerAccountOf(QStringLiteral("a1"));
    ASSERT_EQ(h.diagnosticOwnerScope(), QStringLiteral("account:a1"));

    const auto report = std::make_shared<std::optional<DiagSendReport>>();
    QCoro::Task<DiagSendReport> first = h.diag().maybeSend({QStringLiteral("line")}, QStringLiteral("l1c1"), std::nullopt,
                                                           EnvReport::placeholder(), QStringLiteral("manual"),
                                                           QStringLiteral("s"));
    QCoro::Task<> sending = keepReport(std::move(first), report);
    ASSERT_TRUE(processEventsUntil([&] { return h.diagSpool->puts == 1; }));
    h.answerAccountOf(QStringLiteral("a2"));
    gate->fire();
    ASSERT_TRUE(processEventsUntil([&] { return report->has_value(); }));
    EXPECT_TRUE(h.diagUploads.isEmpty());
    EXPECT_NE((*report)->outcome, "sent");

    // Under the current owner, once its purge is over, a package (of a kind
    // the day's quota still allows) leaves with that owner.
    h.run(h.retryPrivacyPurge());
    ASSERT_EQ(h.diagnosticOwnerScope(), QStringLiteral("account:a2"));
    const DiagSendReport sent = h.run(h.diag().maybeSend({QStringLiteral("line")}, QStringLiteral("l1c2"), std::nullopt,
                                                         EnvReport::placeholder(), QStringLiteral("core_exit"),
                                                         QStringLiteral("s")));
    EXPECT_EQ(sent.outcome, "sent");
    ASSERT_EQ(h.diagUploads.size(), 1);
    EXPECT_EQ(h.diagUploads[0].ownerScope, QStringLiteral("account:a2"));
    EXPECT_EQ(h.diagUploads[0].attempt, "l1c2");
}
