// Getting to a running, approved and current helper before a core start:
// install and approval waits on fake time with a scripted connect, and the
// version gate against a scripted helper socket.
#include "platform/mac/helper_readiness.h"
#include "platform/mac/mac_core_process.h"

#include "support/fake_clock.h"
#include "support/fake_native_side.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/scripted_helper_server.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <QFile>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

QCoro::Task<MacPreflightVerdict> clear() { co_return MacPreflightVerdict::go(); }
QCoro::Task<QVariant> nothing() { co_return QVariant(); }

QString whatOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// Whether the helper's socket accepts connections yet.
struct ConnectScript {
    bool up = false;
    int attempts = 0;
};

QCoro::Task<std::unique_ptr<HelperSocket>> scriptedConnect(std::shared_ptr<ConnectScript> script, QString path)
{
    ++script->attempts;
    if (!script->up)
        throw HelperSocketError(ECONNREFUSED);
    co_return co_await helperSocketConnect(std::move(path))();
}

QVariantMap statusMap(const char* word) { return QVariantMap{{QStringLiteral("status"), QString::fromLatin1(word)}}; }

const Json kCurrentHello = Json{{"protocol", 1}, {"helper", "0.3.2"}, {"features", Json::array({"dnsTakeover", "upgrade"})}};

class HelperReadinessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listening());
        server.reply("hello", kCurrentHello);
        server.reply("status", Json{{"running", false}});
        MacCoreProcessSetup setup;
        setup.socketPath = server.path();
        setup.connect = [script = script, path = server.path()] { return scriptedConnect(script, path); };
        setup.preflight = clear;
        setup.tunnelActivity = [](bool) { return nothing(); };
        setup.timers = clock.timerFactory();
        setup.wall = clock.wall();
        manager = std::make_unique<MacCoreProcessManager>(std::move(setup));
        manager->onTrace = [this](const QString& event, const Json& fields) {
            traces.append(event + QLatin1Char(' ') + QString::fromStdString(fields.dump()));
        };
    }

    // Lets the manager reach its next pause, then moves time on in 500 ms
    // steps. A woken pause resumes on the next pass of the event loop.
    void advance(Millis by)
    {
        for (Millis done{0}; done < by; done += 500ms) {
            settle();
            clock.advance(std::min<Millis>(500ms, by - done));
        }
    }
    void settle() { processEventsUntil([&] { return clock.pendingTimers() > 0; }, 500ms); }
    qsizetype count(const QString& cmd) const { return server.requestsOf(cmd).size(); }
    QStringList tracesOf(const QString& prefix) const { return traces.filter(QRegularExpression("^" + prefix)); }

    TempFolder folder;
    ScopedEnv home{"TARNWICK_HOME", folder.path().toUtf8()};
    FakeClock clock;
    ScriptedHelperServer server{folder.file("helper.sock")};
    FakeNativeSide native{QStringLiteral("tarnwick/mac")};
    std::shared_ptr<ConnectScript> script = std::make_shared<ConnectScript>();
    std::unique_ptr<MacCoreProcessManager> manager;
    QStringList traces;
};

TEST(HelperVersionTest, OnlyThreeIntegerPartsAreAVersion)
{
    const std::pair<const char*, int> cases[] = {
        {"0.3.0", 0}, {"0.2.9", -1}, {"0.10.0", 1}, {"0.3", -1}, {"0.3.x", -1}, {"", -1}, {"0.3.2", 1}, {"1.0.0.0", -1},
    };
    for (const auto& [version, answer] : cases)
        EXPECT_EQ(compareHelperVersions(QString::fromLatin1(version)), answer) << version;
}

TEST(HelperVersionTest, TheBundledCopyAndTheCorePlace)
{
    const QString install = QString::fromUtf8(build_settings::kInstallDir);
    const QString helperDir = QString::fromUtf8(build_settings::kHelperInstallDir);
    EXPECT_EQ(bundledHelperPath(install + "/Tarnwick"), install + "/TarnwickHelper");
    EXPECT_EQ(bundledHelperPath("/home/a/build/bundle/./Tarnwick"), "/home/a/build/bundle/TarnwickHelper");
    TempFolder elsewhere;
    elsewhere.write("bundle/bundle-info.json", "{}");
    const std::pair<QString, const char*> places[] = {
        {install + "/tarnwick-core", "applications"},
        {helperDir + "/tarnwick-core", "privileged_tools"},
        {elsewhere.file("bundle/tarnwick-core"), "bundle"},
        {elsewhere.file("tarnwick-core"), "other"},
        {install + "-old/tarnwick-core", "other"},
        {"", "other"},
    };
    for (const auto& [path, place] : places)
        EXPECT_EQ(helperCorePlace(path), place) << path.toStdString();
}

TEST_F(HelperReadinessTest, ARegisteredHelperThatStaysSilentForThreeSecondsIsInstalled)
{
    native.answer("helperStatus", statusMap("enabled"));
    native.answerWith("helperInstall", [this](const QVariant&) {
        script->up = true;
        return ChannelReply::success(statusMap("enabled"));
    });
    QCoro::Task<> prepare = manager->prepareStart();
    advance(2500ms);
    EXPECT_EQ(native.count("helperInstall"), 0);
    advance(500ms);
    runTask(std::move(prepare));
    EXPECT_EQ(native.count("helperInstall"), 1);
    EXPECT_EQ(tracesOf("helper_install"), QStringList({R"(helper_install {"status":"enabled","before":"enabled"})"}));
    EXPECT_TRUE(tracesOf("helper_late_start").isEmpty());
    EXPECT_EQ(count("hello"), 1);
    EXPECT_EQ(count("status"), 1);
}

TEST_F(HelperReadinessTest, ARegisteredHelperThatComesUpLateIsNotInstalled)
{
    native.answer("helperStatus", statusMap("enabled"));
    QCoro::Task<> prepare = manager->prepareStart();
    advance(1000ms);
    settle();
    script->up = true;
    advance(500ms);
    runTask(std::move(prepare));
    EXPECT_EQ(native.count("helperInstall"), 0);
    EXPECT_EQ(traces, QStringList({"helper_connect {}", "helper_late_start {}"}));
    EXPECT_EQ(script->attempts, 5);   // at 0 (the first), then 0, 0.5, 1.0 and 1.5 s
}

TEST_F(HelperReadinessTest, AnApprovalIsAwaitedForThreeMinutes)
{
    native.answer("helperStatus", statusMap("notRegistered"));
    native.answer("helperInstall", statusMap("requiresApproval"));
    QCoro::Task<> prepare = manager->prepareStart();
    advance(10s);
    ASSERT_TRUE(processEventsUntil([&] { return !tracesOf("helper_approval_wait").isEmpty(); }));
    advance(179'500ms);
    EXPECT_FALSE(prepare.isReady());
    advance(500ms);
    EXPECT_EQ(whatOf(failureOf(std::move(prepare))), "HelperUnavailable: not_running after install: requiresApproval");
    EXPECT_EQ(traces, QStringList({
                          "helper_connect {}",
                          R"(helper_install {"status":"requiresApproval","before":"notRegistered"})",
                          "helper_approval_wait {}",
                          R"(helper_approval_gave_up {"cancelled":false})",
                      }));
}

TEST_F(HelperReadinessTest, AnApprovedHelperIsUsed)
{
    // The install's word asks for approval although the status read says otherwise.
    native.answer("helperInstall", statusMap("requiresApproval"));
    native.answer("helperStatus", statusMap("notRegistered"));
    QCoro::Task<> prepare = manager->prepareStart();
    advance(10s);
    ASSERT_TRUE(processEventsUntil([&] { return !tracesOf("helper_approval_wait").isEmpty(); }));
    advance(60s);
    settle();
    script->up = true;
    advance(500ms);
    runTask(std::move(prepare));
    EXPECT_EQ(traces.mid(2), QStringList({"helper_approval_wait {}", "helper_approved {}"}));
}

TEST_F(HelperReadinessTest, CancellingDuringTheApprovalWaitEndsItAtOnce)
{
    native.answer("helperStatus", statusMap("requiresApproval"));
    native.answer("helperInstall", statusMap("enabled"));
    QCoro::Task<> prepare = manager->prepareStart();
    advance(10s);
    // The fresh status read finds the pending approval.
    ASSERT_TRUE(processEventsUntil([&] { return !tracesOf("helper_approval_wait").isEmpty(); }));
    advance(30s);
    manager->cancelPendingStart();
    EXPECT_EQ(whatOf(failureOf(std::move(prepare))), "CoreProcessException: start_cancelled");
    EXPECT_EQ(traces.last(), R"(helper_approval_gave_up {"cancelled":true})");
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(HelperReadinessTest, NoHelperTenSecondsAfterTheInstallFailsTheStart)
{
    struct Case {
        const char* name;
        std::function<void()> script;
        const char* failure;
        const char* install;
    };
    const Case cases[] = {
        {"installed",
         [this] {
             native.answer("helperStatus", statusMap("notRegistered"));
             native.answer("helperInstall", statusMap("enabled"));
         },
         "not_running after install: enabled", R"(helper_install {"status":"enabled","before":"notRegistered"})"},
        {"no answer",
         [this] {
             native.answer("helperStatus", QVariant());
             native.answer("helperInstall", QVariant());
         }, "not_running after install: no_reply",
         R"(helper_install {"status":"no_reply","before":"unknown"})"},
        // No window program answers: the channel throws.
        {"throwing",
         [this] {
             native.answerWith("helperStatus", [](const QVariant&) { return ChannelReply::notImplemented(); });
             native.answerWith("helperInstall", [](const QVariant&) { return ChannelReply::notImplemented(); });
         }, "not_running after install: install_failed:ChannelNotImplemented",
         R"(helper_install {"status":"install_failed:ChannelNotImplemented","before":"unknown"})"},
    };
    for (const Case& c : cases) {
        SetUp();
        traces.clear();
        c.script();
        QCoro::Task<> prepare = manager->prepareStart();
        advance(9500ms);
        EXPECT_FALSE(prepare.isReady()) << c.name;
        advance(500ms);
        EXPECT_EQ(whatOf(failureOf(std::move(prepare))), QStringLiteral("HelperUnavailable: ") + c.failure) << c.name;
        EXPECT_EQ(tracesOf("helper_install"), QStringList({c.install})) << c.name;
        EXPECT_TRUE(tracesOf("helper_approval").isEmpty()) << c.name;
    }
}

class VersionGateTest : public HelperReadinessTest {
protected:
    void SetUp() override
    {
        HelperReadinessTest::SetUp();
        script->up = true;
        native.answer("helperReinstall", statusMap("enabled"));
    }
    // Answers "hello" with `first` once, then with `later`.
    void hellos(Json first, Json later)
    {
        auto seen = std::make_shared<int>(0);
        server.replyWith("hello", [=](const Json&) -> std::optional<Json> {
            Json reply = (*seen)++ == 0 ? first : later;
            reply["ok"] = true;
            return reply;
        });
    }
    QCoro::Task<> starting()
    {
        QCoro::Task<> task = manager->start(QStringLiteral(R"({"inbounds": [{"type": "tun", "tag": "tun-in"}]})"), CoreRunId(1));
        EXPECT_TRUE(server.waitForRequests("start"));
        return task;
    }
};

TEST_F(VersionGateTest, AnOldButUsableHelperIsKeptUnlessItCanUpgrade)
{
    hellos(Json{{"protocol", 1}, {"helper", "0.3.1"}, {"features", Json::array({"dnsTakeover"})}}, kCurrentHello);
    runTask(manager->prepareStart());
    EXPECT_EQ(count("hello"), 1);
    EXPECT_EQ(count("upgrade"), 0);
    EXPECT_EQ(native.count("helperReinstall"), 0);
    EXPECT_TRUE(tracesOf("helper_outdated").isEmpty());
}

TEST_F(VersionGateTest, AHelperThatCanUpgradeIsUpgradedFromTheBundledCopy)
{
    hellos(Json{{"protocol", 1}, {"helper", "0.3.1"}, {"features", Json::array({"upgrade"})}}, kCurrentHello);
    server.reply("upgrade");
    runTask(manager->prepareStart());
    ASSERT_EQ(count("upgrade"), 1);
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    EXPECT_EQ(server.requestsOf("upgrade")[0]["path"], bundledHelperPath(exe).toStdString());
    // The old link was closed and a new one said hello.
    EXPECT_EQ(server.accepted(), 2);
    EXPECT_EQ(count("hello"), 2);
    EXPECT_EQ(native.count("helperReinstall"), 0);
    EXPECT_EQ(tracesOf("helper_"), QStringList({
                                        "helper_connect {}",
                                        R"(helper_outdated {"have":"0.3.1","protocol":1})",
                                        R"(helper_upgrade {"status":"ok","helper":"0.3.2"})",
                                    }));
    // The new helper's features count.
    QCoro::Task<> task = starting();
    EXPECT_EQ(server.requestsOf("start").last()["dnsTakeover"], true);
    server.answer(server.requestsOf("start").last(), Json{{"ok", true}, {"dns", "takeover"}});
    runTask(std::move(task));
}

TEST_F(VersionGateTest, ARefusedUpgradeFallsBackToAReinstall)
{
    hellos(Json{{"protocol", 1}, {"helper", "0.3.1"}, {"features", Json::array({"upgrade"})}}, kCurrentHello);
    server.replyWith("upgrade", [](const Json&) -> std::optional<Json> { return Json{{"ok", false}, {"error", "bad_signature"}}; });
    runTask(manager->prepareStart());
    EXPECT_EQ(native.count("helperReinstall"), 1);
    EXPECT_EQ(tracesOf("helper_(upgrade|reinstall)"), QStringList({
                                                         R"(helper_upgrade {"status":"bad_signature"})",
                                                         R"(helper_reinstall {"status":"enabled"})",
                                                     }));
}

TEST_F(VersionGateTest, AnUpgradedHelperThatDoesNotComeBackIsReinstalled)
{
    hellos(Json{{"protocol", 1}, {"helper", "0.3.1"}, {"features", Json::array({"upgrade"})}}, kCurrentHello);
    server.replyWith("upgrade", [this](const Json&) -> std::optional<Json> {
        script->up = false;
        return Json{{"ok", true}};
    });
    native.answerWith("helperReinstall", [this](const QVariant&) {
        script->up = true;
        return ChannelReply::success(statusMap("enabled"));
    });
    QCoro::Task<> prepare = manager->prepareStart();
    ASSERT_TRUE(processEventsUntil([&] { return script->attempts >= 2; }));
    advance(10s);
    runTask(std::move(prepare));
    EXPECT_EQ(tracesOf("helper_(upgrade|reinstall)"), QStringList({
                                                         R"(helper_upgrade {"status":"not_back"})",
                                                         R"(helper_reinstall {"status":"enabled"})",
                                                     }));
    EXPECT_EQ(count("hello"), 2);
}

TEST_F(VersionGateTest, ATooOldHelperIsReinstalledAndUsedAsItComesBack)
{
    const Json old{{"protocol", 1}, {"helper", "0.2.0"}};
    hellos(old, old);
    runTask(manager->prepareStart());
    EXPECT_EQ(native.count("helperReinstall"), 1);
    EXPECT_EQ(count("hello"), 2);
    EXPECT_EQ(tracesOf("helper_"), QStringList({
                                        "helper_connect {}",
                                        R"(helper_outdated {"have":"0.2.0","protocol":1})",
                                        R"(helper_reinstall {"status":"enabled"})",
                                    }));
    // Never a second refresh in this process.
    server.dropClients();
    ASSERT_TRUE(processEventsUntil([&] { return !tracesOf("helper_link_lost").isEmpty(); }));
    runTask(manager->prepareStart());
    EXPECT_EQ(count("hello"), 3);
    EXPECT_EQ(native.count("helperReinstall"), 1);
}

TEST_F(VersionGateTest, AnotherProtocolFailsEvenAfterTheReinstall)
{
    hellos(Json{{"protocol", 2}, {"helper", "0.4.0"}}, Json{{"protocol", 2}, {"helper", "0.4.0"}});
    EXPECT_EQ(whatOf(failureOf(manager->prepareStart())), "HelperUnavailable: protocol 2 != 1");
    EXPECT_EQ(native.count("helperReinstall"), 1);
    EXPECT_TRUE(tracesOf("helper_outdated").contains(R"(helper_outdated {"have":"0.4.0","protocol":2})"));
    // The next link's hello is checked again, without a second refresh.
    server.reply("hello", Json::object());
    EXPECT_EQ(whatOf(failureOf(manager->prepareStart())), "HelperUnavailable: protocol null != 1");
    EXPECT_EQ(native.count("helperReinstall"), 1);
}

TEST_F(VersionGateTest, ANotReturningReinstallFailsTheStart)
{
    hellos(Json{{"protocol", 1}, {"helper", "0.2.0"}}, kCurrentHello);
    native.answerWith("helperReinstall", [this](const QVariant&) {
        script->up = false;
        return ChannelReply::success(statusMap("enabled"));
    });
    QCoro::Task<> prepare = manager->prepareStart();
    ASSERT_TRUE(processEventsUntil([&] { return !tracesOf("helper_reinstall").isEmpty(); }));
    advance(9500ms);
    EXPECT_FALSE(prepare.isReady());
    advance(500ms);
    EXPECT_EQ(whatOf(failureOf(std::move(prepare))), "HelperUnavailable: not_running after reinstall: enabled");
}

TEST_F(VersionGateTest, NoRefreshWhileARunIsCurrent)
{
    QCoro::Task<> task = starting();
    server.answer(server.requestsOf("start").last(), Json{{"ok", true}, {"dns", "off"}});
    runTask(std::move(task));
    // The link breaks; the helper still runs the core and is now an old one.
    server.reply("attach", Json{{"running", true}, {"runId", server.requestsOf("start").last()["runId"]}});
    server.reply("hello", Json{{"protocol", 1}, {"helper", "0.2.0"}, {"features", "dnsTakeover"}});
    server.dropClients();
    ASSERT_TRUE(processEventsUntil([&] { return traces.contains(R"(helper_reattach {"ok":true})"); }));
    runTask(manager->prepareStart());
    EXPECT_EQ(native.count("helperReinstall"), 0);
    EXPECT_TRUE(tracesOf("helper_outdated").isEmpty());
    EXPECT_TRUE(manager->currentRun());
}

TEST_F(VersionGateTest, TheCoreTheHelperFoundIsTraced)
{
    Json hello = kCurrentHello;
    hello["core"] = Json{{"path", std::string(build_settings::kHelperInstallDir) + "/tarnwick-core"}, {"present", true}};
    server.reply("hello", hello);
    runTask(manager->prepareStart());
    EXPECT_TRUE(traces.contains(R"(helper_core {"helper":"0.3.2","present":true,"place":"privileged_tools"})"));
}

}  // namespace

// What the connect gate reads of the machine, on real sockets and files: a
// helper listening on its socket, a socket file a stopped helper left behind,
// no socket at all; the core file there or not.
TEST(MissingForConnect, ReadsTheHelperSocketThenTheCoreFile)
{
    TempFolder folder;
    ASSERT_TRUE(folder.isValid());
    const QString core = folder.write(QStringLiteral("opt/tarnwick-core"), "#!/bin/sh\n");
    const QString noCore = folder.file(QStringLiteral("opt/none/tarnwick-core"));
    ScriptedHelperServer helper(folder.file(QStringLiteral("live.sock")));
    ASSERT_TRUE(helper.listening());
    // A socket file nobody listens on: bound, then its descriptor closed.
    const QString stale = folder.file(QStringLiteral("stale.sock"));
    {
        const QByteArray name = QFile::encodeName(stale);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << errno;
        ::close(fd);
    }
    ASSERT_TRUE(QFileInfo::exists(stale));
    const struct {
        QString socket;
        QString core;
        std::optional<MissingForConnect> missing;
    } cases[] = {
        {helper.path(), core, std::nullopt},
        {helper.path(), noCore, MissingForConnect::core},
        {stale, core, MissingForConnect::helper},
        {folder.file(QStringLiteral("absent.sock")), core, MissingForConnect::helper},
        {folder.file(QStringLiteral("absent.sock")), noCore, MissingForConnect::helper},
        {QString(), core, MissingForConnect::helper},
    };
    for (const auto& c : cases)
        EXPECT_EQ(missingForConnect(c.socket, c.core), c.missing) << c.socket.toStdString() << " " << c.core.toStdString();
    EXPECT_TRUE(systemdRuns(folder.path()));
    EXPECT_FALSE(systemdRuns(folder.file(QStringLiteral("run/systemd/system"))));
    EXPECT_FALSE(systemdRuns(core));
}
