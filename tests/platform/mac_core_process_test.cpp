// The core process manager against a scripted helper socket, on fake time.
#include "platform/mac/mac_core_process.h"

#include "core/state_error.h"
#include "platform/mac/mac_core_config.h"
#include "support/fake_clock.h"
#include "support/app_location.h"
#include "support/fake_native_side.h"
#include "support/fake_process_runner.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/scripted_helper_server.h"
#include "support/temp_folder.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QCoro::Task<MacPreflightVerdict> verdictOf(MacPreflightVerdict verdict) { co_return verdict; }
QCoro::Task<MacPreflightVerdict> undecided()
{
    throw std::runtime_error("no answer");
    co_return MacPreflightVerdict::go();
}
QCoro::Task<QVariant> nothing() { co_return QVariant(); }

QString whatOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

const QString kConfig = QStringLiteral(R"({"log": {"level": "info"},
  "inbounds": [{"type": "tun", "tag": "tun-in", "address": ["172.26.214.1/30"]}]})");
const Json kStarted = Json{{"ok", true}, {"pid", 42}, {"dns", "off"}};

class CoreProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listening());
        server.reply("hello", Json{{"protocol", 1}, {"helper", "0.3.2"}, {"features", Json::array({"dnsTakeover", "upgrade"})}});
        server.reply("status", Json{{"running", false}});
        MacCoreProcessSetup setup;
        setup.socketPath = server.path();
        setup.preflight = [this] { return preflight ? preflight() : verdictOf(MacPreflightVerdict::go()); };
        setup.tunnelActivity = [this](bool active) {
            activity.append(active);
            return nothing();
        };
        setup.timers = clock.timerFactory();
        setup.wall = clock.wall();
        manager = std::make_unique<MacCoreProcessManager>(std::move(setup));
        manager->onTrace = [this](const QString& event, const Json& fields) {
            traces.append(event + QLatin1Char(' ') + QString::fromStdString(fields.dump()));
        };
        manager->onOutputLine = [this](const QString& line, const CoreRunId& run) {
            lines.append(line);
            EXPECT_EQ(manager->currentRun(), run);
        };
        QObject::connect(manager.get(), &MacCoreProcessManager::exitEvents, manager.get(),
                         [this](const CoreExitEvent& e) { exits.append(e); });
    }

    // The helper's id of `run`: the process's session part as the last
    // "start" carried it, then the run's number.
    QString runIdOf(int run) const
    {
        const QString sent = QString::fromStdString(last("start")["runId"].get<std::string>());
        return sent.section(QLatin1Char('-'), 0, -2) + QLatin1Char('-') + QString::number(run);
    }
    Json last(const QString& cmd) const { return server.requestsOf(cmd).last(); }
    qsizetype count(const QString& cmd) const { return server.requestsOf(cmd).size(); }
    bool traced(const QString& line) const { return traces.contains(line); }

    // Starts `run` and waits until the helper has its "start".
    QCoro::Task<> starting(const CoreRunId& run)
    {
        const qsizetype before = count("start");
        QCoro::Task<> task = manager->start(kConfig, run);
        EXPECT_TRUE(server.waitForRequests("start", static_cast<int>(before + 1)));
        return task;
    }
    CoreRunId running(int number, Json reply = kStarted)
    {
        CoreRunId run(number);
        QCoro::Task<> task = starting(run);
        server.answer(last("start"), std::move(reply));
        runTask(std::move(task));
        return run;
    }
    // Sends a helper event and waits until the manager has seen it.
    void event(Json e, const std::function<bool()>& seen)
    {
        server.sendLine(e);
        EXPECT_TRUE(processEventsUntil(seen)) << e.dump();
    }
    void out(const QString& runId, const QString& line)
    {
        server.sendLine(Json{{"ev", "out"}, {"runId", runId.toStdString()}, {"stream", "stdout"}, {"line", line.toStdString()}});
    }

    TempFolder folder;
    ScopedEnv home{"TARNWICK_HOME", folder.path().toUtf8()};
    FakeClock clock;
    ScriptedHelperServer server{folder.file("helper.sock")};
    std::function<QCoro::Task<MacPreflightVerdict>()> preflight;
    std::unique_ptr<MacCoreProcessManager> manager;
    QStringList traces;
    QStringList lines;
    QList<CoreExitEvent> exits;
    QList<bool> activity;
};

TEST_F(CoreProcessTest, AStartGoesHelloStatusStartAndMakesTheRunCurrent)
{
    const CoreRunId run(3);
    QCoro::Task<> task = starting(run);
    EXPECT_EQ(manager->startingRunId(), runIdOf(3));
    // A second start while the first waits sends nothing.
    EXPECT_EQ(whatOf(failureOf(manager->start(kConfig, CoreRunId(4)))), "CoreProcessException: already_running");

    QStringList order;
    for (const Json& r : server.requests)
        order << QString::fromStdString(r["cmd"].get<std::string>());
    EXPECT_EQ(order, QStringList({"hello", "status", "start"}));
    const Json start = last("start");
    EXPECT_EQ(start["runId"], runIdOf(3).toStdString());
    EXPECT_EQ(start["config"], macCoreConfig(kConfig).toStdString());
    EXPECT_EQ(start["dnsTakeover"], true);
    EXPECT_TRUE(runIdOf(3).contains(QRegularExpression("^mac-\\d+-\\d+-3$")));

    server.answer(start, kStarted);
    runTask(std::move(task));
    EXPECT_EQ(manager->currentRun(), run);
    EXPECT_EQ(manager->startingRunId(), std::nullopt);
    EXPECT_EQ(traces, QStringList({"helper_connect {}", R"(started {"dns":"off"})"}));
    EXPECT_EQ(activity, QList<bool>({true}));
    EXPECT_EQ(manager->currentLogTail(run), "\n[core log drain incomplete]");
    EXPECT_EQ(manager->currentLogTail(CoreRunId(3)), std::nullopt);
}

TEST_F(CoreProcessTest, TheHelperMustSpeakProtocolOne)
{
    const std::pair<Json, const char*> cases[] = {
        {Json{{"protocol", 2}}, "HelperUnavailable: protocol 2 != 1"},
        {Json::object(), "HelperUnavailable: protocol null != 1"},
        {Json{{"protocol", "1"}}, "HelperUnavailable: protocol 1 != 1"},
    };
    for (const auto& [hello, text] : cases) {
        server.reply("hello", hello);
        EXPECT_EQ(whatOf(failureOf(manager->prepareStart())), text);
    }
    // Features that are not a list give nothing, so no takeover is asked for.
    server.reply("hello", Json{{"protocol", 1}, {"features", "dnsTakeover"}});
    QCoro::Task<> task = starting(CoreRunId(1));
    EXPECT_FALSE(last("start").contains("dnsTakeover"));
    server.answer(last("start"), kStarted);
    runTask(std::move(task));
}

TEST_F(CoreProcessTest, ACoreTheHelperRunsForNoOneHereIsStoppedFirst)
{
    server.reply("status", Json{{"running", true}, {"runId", "mac-1-2-3"}, {"owned", false}});
    QCoro::Task<> prepare = manager->prepareStart();
    ASSERT_TRUE(server.waitForRequests("stop"));
    EXPECT_EQ(last("stop").dump(), R"({"graceMs":4000,"id":3,"cmd":"stop"})");
    EXPECT_TRUE(traced("orphan_stop {}"));
    clock.advance(24s - 1ms);
    EXPECT_FALSE(prepare.isReady());
    clock.advance(1ms);
    EXPECT_EQ(whatOf(failureOf(std::move(prepare))), "HelperUnresponsive: stop: no reply in 24s");
}

TEST_F(CoreProcessTest, CancellingAStartStopsItsRunAndWaitsForTheAnswerOrFiveSeconds)
{
    for (const bool answered : {true, false}) {
        const CoreRunId run(answered ? 1 : 2);
        QCoro::Task<> task = starting(run);
        const Json start = last("start");
        const qsizetype stops = count("stop");
        manager->cancelPendingStart();
        ASSERT_TRUE(server.waitForRequests("stop", static_cast<int>(stops + 1)));
        const Json stop = last("stop");
        EXPECT_EQ(stop["runId"], start["runId"]);
        EXPECT_EQ(stop["graceMs"], 1000);
        EXPECT_FALSE(task.isReady());
        if (answered) {
            server.answer(stop, Json{{"ok", true}, {"wasRunning", false}});
        } else {
            ASSERT_TRUE(processEventsUntil([&] { return clock.nextDue() == 5000ms; }));
            clock.advance(5s - 1ms);
            EXPECT_FALSE(task.isReady());
            clock.advance(1ms);
        }
        EXPECT_EQ(whatOf(failureOf(std::move(task))), "CoreProcessException: start_cancelled");
        EXPECT_EQ(manager->startingRunId(), std::nullopt);
        EXPECT_EQ(manager->currentRun(), std::nullopt);
    }
    EXPECT_EQ(traces.count(R"(start_abandoned {"why":"cancelled"})"), 2);
    EXPECT_TRUE(exits.isEmpty());
}

TEST_F(CoreProcessTest, CancellingWithNoStartOnlyRaisesTheGeneration)
{
    manager->cancelPendingStart();
    const CoreRunId run = running(1);
    EXPECT_EQ(manager->currentRun(), run);
    EXPECT_EQ(count("stop"), 0);
}

TEST_F(CoreProcessTest, OnlyAConfirmedTakeoverSkipsTheDnsFlush)
{
    server.reply("stop", Json{{"wasRunning", false}});
    server.reply("flushDns", Json{{"codes", Json::array({0, 0})}});

    // A start the helper never answers had asked for the takeover.
    QCoro::Task<> unanswered = starting(CoreRunId(1));
    EXPECT_EQ(last("start")["dnsTakeover"], true);
    clock.advance(60s);
    EXPECT_EQ(whatOf(failureOf(std::move(unanswered))), "HelperUnresponsive: start: no reply in 60s");
    EXPECT_TRUE(traced(R"(start_abandoned {"why":"no_reply"})"));
    runTask(manager->flushSystemDns());
    EXPECT_EQ(count("flushDns"), 1);

    QCoro::Task<> cancelled = starting(CoreRunId(2));
    manager->cancelPendingStart();
    failureOf(std::move(cancelled));
    runTask(manager->flushSystemDns());
    EXPECT_EQ(count("flushDns"), 2);

    running(3, Json{{"ok", true}, {"dns", "takeover"}});
    EXPECT_TRUE(traced(R"(started {"dns":"takeover"})"));
    runTask(manager->flushSystemDns());
    EXPECT_EQ(count("flushDns"), 2);

    // The run ends; a helper that then refuses the flush is only traced.
    event(Json{{"ev", "exit"}, {"runId", runIdOf(3).toStdString()}, {"code", 0}}, [&] { return exits.size() == 1; });
    QCoro::Task<> refusedStart = starting(CoreRunId(4));
    server.answer(last("start"), Json{{"ok", false}, {"error", "config_rejected"}, {"detail", "no services"}});
    EXPECT_EQ(whatOf(failureOf(std::move(refusedStart))), "CoreProcessException: config_rejected");
    server.reply("flushDns", Json{{"ok", false}, {"error", "nope"}});
    runTask(manager->flushSystemDns());
    EXPECT_EQ(count("flushDns"), 3);
    EXPECT_TRUE(traced(R"(flush_dns_failed {"error":"HelperCommandFailed"})"));
}

TEST_F(CoreProcessTest, ARefusedStartNamesTheHelpersCode)
{
    const std::pair<Json, const char*> cases[] = {
        {Json{{"ok", false}, {"error", "core_missing"}, {"detail", "/opt/core"}}, "CoreMissingException: /opt/core"},
        {Json{{"ok", false}, {"error", "busy"}, {"detail", "mac-9"}}, "CoreProcessException: busy"},
        {Json{{"ok", false}, {"error", "spawn_failed"}}, "CoreProcessException: spawn_failed"},
    };
    for (const auto& [reply, text] : cases) {
        QCoro::Task<> task = starting(CoreRunId(1));
        server.answer(last("start"), reply);
        EXPECT_EQ(whatOf(failureOf(std::move(task))), text);
        EXPECT_EQ(manager->startingRunId(), std::nullopt);
    }
    EXPECT_EQ(traces.filter("start_rejected").size(), 3);
    EXPECT_TRUE(traced(R"(start_rejected {"code":"core_missing"})"));
    EXPECT_EQ(count("stop"), 0);
}

TEST_F(CoreProcessTest, OutputBeforeTheStartReplyReachesTheHookAfterIt)
{
    const CoreRunId run(1);
    QCoro::Task<> task = starting(run);
    const QString runId = runIdOf(1);
    for (int i = 1; i <= 201; ++i)
        out(runId, QStringLiteral("early %1").arg(i));
    out(QStringLiteral("mac-someone-else-1"), QStringLiteral("stranger"));
    server.sendLine(Json{{"ev", "exit"}, {"runId", runId.toStdString()}, {"code", 3}});
    server.answer(last("start"), kStarted);
    runTask(std::move(task));
    ASSERT_TRUE(processEventsUntil([&] { return exits.size() == 1; }));

    QStringList first200;
    for (int i = 1; i <= 200; ++i)
        first200 << QStringLiteral("early %1").arg(i);
    EXPECT_EQ(lines, first200);
    // The exit comes after the start has been confirmed.
    EXPECT_LT(traces.indexOf(R"(started {"dns":"off"})"), traces.indexOf(R"(exit {"code":3,"planned":false})"));
    EXPECT_EQ(exits[0].code, 3);
    EXPECT_FALSE(exits[0].planned);
    EXPECT_EQ(exits[0].runId, run);
    ASSERT_TRUE(exits[0].tail);
    EXPECT_TRUE(exits[0].tail->startsWith("early 1\n"));
    EXPECT_TRUE(exits[0].tail->endsWith("early 200\nearly 201\n"));
    EXPECT_FALSE(exits[0].tail->contains("stranger"));
    EXPECT_EQ(exits[0].at, clock.wall()().toLocalTime());
    EXPECT_EQ(activity, QList<bool>({true, false}));

    // "core.log" gets every line of the run, the stranger's none.
    EXPECT_TRUE(processEventsUntil([&] {
        QFile f(manager->coreLogPath());
        return f.open(QIODevice::ReadOnly) && f.readAll() == exits[0].tail->toUtf8();
    }));
}

TEST_F(CoreProcessTest, TheExitCodeIsTheStatusOrTheSignalPlus128)
{
    const std::pair<Json, int> cases[] = {
        {Json{{"code", 3}}, 3},
        {Json{{"signal", 9}, {"killed", true}}, 137},
        {Json{{"killed", false}}, -1},
        {Json{{"code", "3"}}, -1},
    };
    int number = 0;
    for (const auto& [fields, code] : cases) {
        running(++number);
        Json exit = fields;
        exit["ev"] = "exit";
        exit["runId"] = runIdOf(number).toStdString();
        event(exit, [&] { return exits.size() == number; });
        EXPECT_EQ(exits.last().code, code) << fields.dump();
        EXPECT_FALSE(exits.last().planned);
    }
}

TEST_F(CoreProcessTest, EveryWayAStopEndsGivesOnePlannedExit)
{
    struct Case {
        const char* name;
        std::function<void(const Json& stop)> helper;
        int code;
    };
    const Case cases[] = {
        {"exit, then the reply",
         [&](const Json& stop) {
             server.sendLine(Json{{"ev", "exit"}, {"runId", stop["runId"]}, {"killed", false}, {"signal", 15}});
             server.answer(stop, Json{{"ok", true}, {"wasRunning", true}, {"signal", 15}});
         },
         143},
        {"run_mismatch",
         [&](const Json& stop) { server.answer(stop, Json{{"ok", false}, {"error", "run_mismatch"}, {"detail", "other"}}); },
         -1},
        {"a reply without an exit",
         [&](const Json& stop) {
             const qsizetype before = exits.size();
             server.answer(stop, Json{{"ok", true}, {"wasRunning", false}});
             ASSERT_TRUE(processEventsUntil([&] { return clock.nextDue() == 5000ms; }));
             clock.advance(5s - 1ms);
             EXPECT_EQ(exits.size(), before);
             clock.advance(1ms);
         },
         -1},
        {"no reply", [&](const Json&) { clock.advance(10s); }, -1},
    };
    int number = 0;
    for (const Case& c : cases) {
        const CoreRunId run = running(++number);
        const qsizetype exitsBefore = exits.size();
        QCoro::Task<> stop = manager->stop();
        ASSERT_TRUE(server.waitForRequests("stop", number));
        EXPECT_EQ(last("stop")["runId"], runIdOf(number).toStdString());
        EXPECT_EQ(last("stop")["graceMs"], 1000);
        c.helper(last("stop"));
        runTask(std::move(stop));
        ASSERT_EQ(exits.size(), exitsBefore + 1) << c.name;
        EXPECT_EQ(exits.last().runId, run) << c.name;
        EXPECT_EQ(exits.last().code, c.code) << c.name;
        EXPECT_TRUE(exits.last().planned) << c.name;
        EXPECT_EQ(manager->currentRun(), std::nullopt) << c.name;
    }
    EXPECT_EQ(traces.filter(QRegularExpression("^exit ")).size(), 4);
    // Without a run a stop sends nothing.
    runTask(manager->stop());
    EXPECT_EQ(count("stop"), 4);
}

TEST_F(CoreProcessTest, AStopOnALostLinkEndsTheRunAndIsSentAgainOnANewLink)
{
    const CoreRunId run = running(1);
    QCoro::Task<> stop = manager->stop();
    ASSERT_TRUE(server.waitForRequests("stop"));
    server.dropClients();
    runTask(std::move(stop));
    ASSERT_EQ(exits.size(), 1);
    EXPECT_EQ(exits[0].runId, run);
    EXPECT_EQ(exits[0].code, -1);
    EXPECT_TRUE(exits[0].planned);
    EXPECT_TRUE(traced(R"(stop_retry {"via":"new_link"})"));
    ASSERT_TRUE(server.waitForRequests("stop", 2));
    EXPECT_EQ(server.accepted(), 2);
    EXPECT_EQ(last("stop")["runId"], runIdOf(1).toStdString());
    EXPECT_EQ(count("attach"), 0);
}

TEST_F(CoreProcessTest, AStopTheHelperRefusesKeepsTheRunAndFailsTheCaller)
{
    const CoreRunId run = running(1);
    QCoro::Task<> stop = manager->stop();
    ASSERT_TRUE(server.waitForRequests("stop"));
    server.answer(last("stop"), Json{{"ok", false}, {"error", "not_permitted"}, {"detail", "not yours"}});
    EXPECT_EQ(whatOf(failureOf(std::move(stop))), "HelperCommandFailed: not_permitted (not yours)");
    EXPECT_EQ(manager->currentRun(), run);
    EXPECT_TRUE(exits.isEmpty());
    // A start now would be a second run.
    EXPECT_EQ(whatOf(failureOf(manager->start(kConfig, CoreRunId(2)))), "CoreProcessException: already_running");
}

TEST_F(CoreProcessTest, ALostLinkIsTakenOverByAttachOrEndsTheRun)
{
    struct Case {
        Json attach;
        bool ok;
    };
    int number = 0;
    for (const Case& c : {Case{Json{{"running", true}, {"owned", true}}, true},   // with the run's own id
                          Case{Json{{"running", true}, {"runId", "mac-other-1"}}, false},
                          Case{Json{{"running", false}}, false}}) {
        const CoreRunId run = running(++number);
        Json reply = c.attach;
        if (c.ok)
            reply["runId"] = runIdOf(number).toStdString();
        server.reply("attach", reply);
        const qsizetype attaches = count("attach");
        server.dropClients();
        ASSERT_TRUE(processEventsUntil([&] { return !traces.filter("helper_reattach").isEmpty(); }));
        EXPECT_EQ(count("attach"), attaches + 1);
        EXPECT_EQ(last("attach")["runId"], runIdOf(number).toStdString());
        EXPECT_TRUE(traces.contains(R"(helper_link_lost {"reason":"closed","run":true})"));
        EXPECT_TRUE(traced(QStringLiteral(R"(helper_reattach {"ok":%1})").arg(c.ok ? "true" : "false")));
        if (c.ok) {
            EXPECT_EQ(manager->currentRun(), run);
            EXPECT_TRUE(exits.isEmpty());
            // The run goes on over the new link.
            out(runIdOf(number), "after attach");
            ASSERT_TRUE(processEventsUntil([&] { return lines.contains("after attach"); }));
            event(Json{{"ev", "exit"}, {"runId", runIdOf(number).toStdString()}, {"code", 0}}, [&] { return exits.size() == 1; });
        } else {
            ASSERT_FALSE(exits.isEmpty());
            EXPECT_EQ(exits.last().runId, run);
            EXPECT_EQ(exits.last().code, -1);
            EXPECT_FALSE(exits.last().planned);
        }
        traces.clear();
    }
}

TEST_F(CoreProcessTest, ADeniedLinkEndsTheRunWithoutAttach)
{
    const CoreRunId run = running(1);
    server.sendLine(Json{{"ev", "denied"}, {"reason", "not signed"}});
    // A line behind the refusal on the same link: once it is out, the refusal was read.
    out(runIdOf(1), QStringLiteral("after the refusal"));
    ASSERT_TRUE(processEventsUntil([&] { return lines.contains(QStringLiteral("after the refusal")); }));
    server.dropClients();
    ASSERT_TRUE(processEventsUntil([&] { return exits.size() == 1; }));
    EXPECT_EQ(exits[0].runId, run);
    EXPECT_EQ(exits[0].code, -1);
    EXPECT_FALSE(exits[0].planned);
    EXPECT_TRUE(traced(R"(helper_link_lost {"reason":"denied","run":true})"));
    EXPECT_EQ(count("attach"), 0);
}

TEST_F(CoreProcessTest, ABlockingPreflightStopsTheConnectBeforeTheHelper)
{
    MacPreflightVerdict blocked;
    blocked.code = "foreign_vpn_active";
    blocked.foreignVpnName = "Corp";
    blocked.fakeIpDns = true;
    preflight = [blocked] { return verdictOf(blocked); };
    EXPECT_EQ(whatOf(failureOf(manager->prepareStart())), "MacConnectBlocked: foreign_vpn_active");
    EXPECT_EQ(traces, QStringList({R"(preflight_blocked {"code":"foreign_vpn_active","named":true,"fake_ip_dns":true})"}));
    EXPECT_EQ(manager->foreignVpnName(), "Corp");
    EXPECT_EQ(server.accepted(), 0);

    blocked = MacPreflightVerdict();
    blocked.code = "app_not_in_applications";
    preflight = [blocked] { return verdictOf(blocked); };
    failureOf(manager->prepareStart());
    EXPECT_EQ(traces.last(), R"(preflight_blocked {"code":"app_not_in_applications"})");

    // A preflight that cannot decide lets the connect go on.
    preflight = undecided;
    runTask(manager->prepareStart());
    EXPECT_EQ(manager->foreignVpnName(), std::nullopt);
    EXPECT_EQ(server.accepted(), 1);
}

TEST_F(CoreProcessTest, WithoutAHomeThereIsNoWorkFolder)
{
    ScopedEnv noHome;
    noHome.set("TARNWICK_HOME", std::nullopt).set("HOME", std::nullopt);
    try {
        manager->workDir();
        ADD_FAILURE() << "a work folder without a home";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "HOME is not set");
    }
    EXPECT_EQ(whatOf(failureOf(manager->start(kConfig, CoreRunId(1)))), "StateError: HOME is not set");
    EXPECT_EQ(manager->startingRunId(), std::nullopt);
}

TEST_F(CoreProcessTest, TheProgramsManagerFindsTheHelperSocketNamedByTheOverrides)
{
    const DevOverrides overrides = DevOverrides::read([this](const QString& name) -> std::optional<QString> {
        if (name == QLatin1String("TARNWICK_HELPER_SOCKET"))
            return server.path();
        return std::nullopt;
    });
    MacCoreProcessManager manager(defaultCoreProcessSetup(overrides));
    server.reply("flushDns", Json::object());
    runTask(manager.flushSystemDns());
    EXPECT_TRUE(server.waitForClients(1));
    EXPECT_EQ(count("flushDns"), 1);
    EXPECT_EQ(defaultCoreProcessSetup(DevOverrides{}).socketPath, MacCoreProcessSetup{}.socketPath);
}

// --- preflight -------------------------------------------------------------

QCoro::Task<std::optional<MacAppLocation>> locationOf(std::optional<MacAppLocation> location) { co_return location; }

TEST(MacConnectPreflight, VerdictsFromLocationNetworkAndVpnServices)
{
    MacAppLocation outside = appLocationFrom(
        {{"path", "/Users/u/Downloads/Tarnwick.app"}, {"destination", "/Applications/Tarnwick.app"}});
    MacAppLocation inPlace = outside;
    inPlace.inApplications = true;
    const QVariantMap wifi{{"ok", true}, {"ipv4", QVariantMap{{"PrimaryInterface", "en0"}, {"Router", "192.168.1.1"}}}};
    const QVariantMap foreign{{"ok", true},
                              {"ipv4", QVariantMap{{"PrimaryInterface", "utun4"}, {"Router", "10.8.0.1"}}},
                              {"primaryIPv4", QVariantMap{{"Addresses", QStringList{"10.8.0.2"}}}},
                              {"dns", QVariantMap{{"ServerAddresses", QStringList{"198.18.0.2"}}}}};
    const QVariantMap ours{{"ok", true},
                           {"ipv4", QVariantMap{{"PrimaryInterface", "utun5"}, {"Router", "172.26.214.2"}}},
                           {"primaryIPv4", QVariantMap{{"Addresses", QStringList{"172.26.214.1"}}}}};
    const QByteArray corp =
        "* (Connected)      9A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D IPSec              \"Corp\"             [IPSec]\n";

    struct Case {
        const char* name;
        std::optional<MacAppLocation> location;
        std::optional<QVariantMap> network;   // nothing: the native side does not answer
        std::optional<QByteArray> scutil;      // nothing: scutil fails
        std::optional<QString> code;
        std::optional<QString> vpnName;
        bool fakeIpDns;
    };
    const Case cases[] = {
        {"outside Applications", outside, foreign, corp, "app_not_in_applications", std::nullopt, false},
        {"in place, plain network", inPlace, wifi, corp, std::nullopt, std::nullopt, false},
        {"unknown place, foreign tunnel", std::nullopt, foreign, corp, "foreign_vpn_active", "Corp", true},
        {"foreign tunnel, no service list", inPlace, foreign, std::nullopt, "foreign_vpn_active", std::nullopt, true},
        {"our own tunnel left running", inPlace, ours, corp, std::nullopt, std::nullopt, false},
        {"nothing answers", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        FakeNativeSide native("tarnwick/mac");
        if (c.network)
            native.answer("networkState", *c.network);
        auto runner = std::make_shared<FakeProcessRunner>();
        if (c.scutil) {
            runner->defaultOutcome = FakeProcessRunner::exited(0);
            runner->defaultOutcome.output = *c.scutil;
        } else {
            runner->defaultOutcome = FakeProcessRunner::exited(1);
        }
        const std::optional<MacAppLocation> location = c.location;
        const MacPreflightVerdict verdict =
            runTask(macConnectPreflight([location] { return locationOf(location); }, invokeMac, runner));
        EXPECT_EQ(verdict.code, c.code) << c.name;
        EXPECT_EQ(verdict.foreignVpnName, c.vpnName) << c.name;
        EXPECT_EQ(verdict.fakeIpDns, c.fakeIpDns) << c.name;
    }
}

TEST(MacAppLocation, ReadDefensivelyAndOncePerProcess)
{
    const MacAppLocation odd = appLocationFrom(
        {{"path", 7}, {"inApplications", "true"}, {"diskImage", true}, {"destination", "/Applications/Tarnwick.app"}});
    EXPECT_EQ(odd.path, "");
    EXPECT_EQ(odd.originalPath, "");
    EXPECT_FALSE(odd.inApplications);
    EXPECT_TRUE(odd.diskImage);
    EXPECT_FALSE(odd.needsMove());   // no path
    const MacAppLocation moved = appLocationFrom({{"path", "/x/Tarnwick.app"}, {"originalPath", ""}});
    EXPECT_EQ(moved.originalPath, "/x/Tarnwick.app");
    EXPECT_FALSE(moved.needsMove());   // no destination

    FakeNativeSide native("tarnwick/mac");
    native.answer("appLocation", QVariantMap{{"path", "/Volumes/Tarnwick/Tarnwick.app"},
                                            {"destination", "/Applications/Tarnwick.app"}});
    const auto first = runTask(readMacAppLocationOnce());
    native.answer("appLocation", QVariantMap{{"path", "/Applications/Tarnwick.app"}, {"inApplications", true}});
    const auto second = runTask(readMacAppLocationOnce());
    // The process's first read is kept (this test may run more than once in a process).
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->path, "/Volumes/Tarnwick/Tarnwick.app");
    EXPECT_EQ(second->path, first->path);
    EXPECT_TRUE(second->needsMove());
    EXPECT_LE(native.count("appLocation"), 1);

    native.answer("appLocation", QStringLiteral("not a map"));
    EXPECT_EQ(runTask(readMacAppLocation()), std::nullopt);
    native.fail("appLocation", "broken", "no");
    EXPECT_EQ(runTask(readMacAppLocation()), std::nullopt);
}

}  // namespace
