// The core process manager driving the real helper, with the core double as
// its core and a generated configuration, so every start also passes the
// helper's sanitizer.
#include "helper_harness.h"

#include "platform/mac/mac_core_process.h"
#include "support/core_config_fixture.h"
#include "support/fake_native_side.h"
#include "support/file_mode.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/scripted_helper_server.h"
#include "support/temp_folder.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QCoro::Task<MacPreflightVerdict> clear() { co_return MacPreflightVerdict::go(); }
QCoro::Task<QVariant> nothing() { co_return QVariant(); }

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QString generatedConfig() { return generatedCoreConfig(QStringLiteral("127.0.0.1:%1").arg(freePort())); }

// A plain connect whose socket counts the answers to a DNS flush (the only
// answer that carries "codes") that reach the manager.
QCoro::Task<std::unique_ptr<HelperSocket>> flushCountingConnect(QString path, std::shared_ptr<int> flushAnswers)
{
    std::unique_ptr<HelperSocket> socket = co_await helperSocketConnect(std::move(path))();
    QObject::connect(socket.get(), &HelperSocket::received, socket.get(), [flushAnswers](const QByteArray& bytes) {
        for (const QByteArray& line : bytes.split('\n'))
            if (line.contains("\"codes\""))
                ++*flushAnswers;
    });
    co_return socket;
}

// One manager with everything it reports recorded.
struct Watched {
    explicit Watched(const QString& socketPath)
    {
        MacCoreProcessSetup setup;
        setup.socketPath = socketPath;
        setup.connect = [socketPath, answers = flushAnswers] { return flushCountingConnect(socketPath, answers); };
        setup.preflight = clear;
        setup.tunnelActivity = [](bool) { return nothing(); };
        manager = std::make_unique<MacCoreProcessManager>(std::move(setup));
        manager->onTrace = [this](const QString& event, const Json& fields) {
            traces.append(event + QLatin1Char(' ') + QString::fromStdString(fields.dump()));
        };
        manager->onOutputLine = [this](const QString& line, const CoreRunId&) { lines.append(line); };
        QObject::connect(manager.get(), &MacCoreProcessManager::exitEvents, manager.get(),
                         [this](const CoreExitEvent& e) { exits.append(e); });
    }

    CoreRunId run(int number)
    {
        CoreRunId id(number);
        runTask(manager->start(generatedConfig(), id));
        return id;
    }

    std::shared_ptr<int> flushAnswers = std::make_shared<int>(0);
    std::unique_ptr<MacCoreProcessManager> manager;
    QStringList traces;
    QStringList lines;
    QList<CoreExitEvent> exits;
};

class CoreDoubleRun : public ::testing::Test {
protected:
    void launch(QStringList options = {})
    {
        QFile core(QStringLiteral(TARNWICK_CORE_DOUBLE_PATH));
        ASSERT_TRUE(core.open(QIODevice::ReadOnly));
        folder.write(QStringLiteral("core/tarnwick-core"), core.readAll(), 0755);
        behave(nlohmann::json::object());
        helper = std::make_unique<helper_test::HelperProcess>(folder, options);
        ASSERT_TRUE(helper->listening()) << helper->logText().toStdString();
    }
    // What the next core run of the double does.
    void behave(const nlohmann::json& behaviour)
    {
        folder.write(QStringLiteral("work/core-double.json"), QByteArray::fromStdString(behaviour.dump()));
    }
    int lineIndex(const Watched& w, const QString& text) const
    {
        for (int i = 0; i < w.lines.size(); ++i)
            if (w.lines[i].endsWith(text))
                return i;
        return -1;
    }

    TempFolder home;
    ScopedEnv homeEnv{"TARNWICK_HOME", home.path().toUtf8()};
    helper_test::HelperFolder folder;
    std::unique_ptr<helper_test::HelperProcess> helper;
};

TEST_F(CoreDoubleRun, OutputReachesTheHookInOrderAndOneStopGivesOnePlannedExit)
{
    launch();
    behave(nlohmann::json::parse(R"({"lines": [{"afterMs": 0, "text": "line one"}, {"afterMs": 0, "text": "line two"},
        {"afterMs": 300, "text": "line three"}, {"afterMs": 400, "level": "WARN", "text": "line four"}]})"));
    Watched w(helper->socketPath());
    const CoreRunId run = w.run(1);
    ASSERT_TRUE(processEventsUntil([&] { return lineIndex(w, "line four") >= 0; }));
    const int one = lineIndex(w, "line one");
    EXPECT_GE(one, 0);
    EXPECT_LT(one, lineIndex(w, "line two"));
    EXPECT_LT(lineIndex(w, "line two"), lineIndex(w, "line three"));
    EXPECT_LT(lineIndex(w, "line three"), lineIndex(w, "line four"));

    const QString output = w.lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    EXPECT_EQ(w.manager->currentLogTail(run), output + "\n[core log drain incomplete]");
    EXPECT_TRUE(processEventsUntil([&] {
        QFile log(w.manager->coreLogPath());
        return log.open(QIODevice::ReadOnly) && QString::fromUtf8(log.readAll()) == output;
    }));
    // The core's log names every destination: the user's alone.
    EXPECT_EQ(fileModeOf(w.manager->coreLogPath()), 0600u);
    EXPECT_EQ(fileModeOf(QFileInfo(w.manager->coreLogPath()).absolutePath()), 0700u);

    runTask(w.manager->stop());
    ASSERT_EQ(w.exits.size(), 1);
    EXPECT_EQ(w.exits[0].runId, run);
    EXPECT_EQ(w.exits[0].code, 0);   // the double ends with 0 on SIGTERM
    EXPECT_TRUE(w.exits[0].planned);
    // Lines the core wrote while it stopped are in the tail as well.
    EXPECT_EQ(w.exits[0].tail, w.lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    EXPECT_TRUE(w.exits[0].tail->startsWith(output));
    EXPECT_EQ(w.traces.filter(QRegularExpression("^exit ")), QStringList({R"(exit {"code":0,"planned":true})"}));
    EXPECT_EQ(w.manager->currentRun(), std::nullopt);
}

TEST_F(CoreDoubleRun, ACoreThatEndsByItselfReportsItsStatusOrSignal)
{
    launch();
    Watched w(helper->socketPath());
    const std::pair<const char*, int> cases[] = {
        {R"({"exit": {"afterMs": 300, "code": 3}})", 3},
        {R"({"exit": {"afterMs": 300, "signal": 9}})", 137},
    };
    int number = 0;
    for (const auto& [behaviour, code] : cases) {
        behave(nlohmann::json::parse(behaviour));
        const CoreRunId run = w.run(++number);
        ASSERT_TRUE(processEventsUntil([&] { return w.exits.size() == number; }));
        EXPECT_EQ(w.exits.last().runId, run);
        EXPECT_EQ(w.exits.last().code, code);
        EXPECT_FALSE(w.exits.last().planned);
    }
}

TEST_F(CoreDoubleRun, AKilledHelperEndsTheRunWithMinusOne)
{
    launch();
    Watched w(helper->socketPath());
    const CoreRunId run = w.run(1);
    helper->kill9();
    ASSERT_TRUE(processEventsUntil([&] { return w.exits.size() == 1; }));
    EXPECT_EQ(w.exits[0].runId, run);
    EXPECT_EQ(w.exits[0].code, -1);
    EXPECT_FALSE(w.exits[0].planned);
    EXPECT_EQ(w.traces.filter("helper_link_lost").size(), 1);
    EXPECT_TRUE(w.traces.filter("helper_link_lost").value(0).endsWith(R"("run":true})"));
    EXPECT_TRUE(w.traces.contains(R"(helper_reattach {"ok":false})"));
    // A new helper stops the core if the old one left it behind.
    helper = std::make_unique<helper_test::HelperProcess>(folder);
    EXPECT_TRUE(helper->listening());
}

TEST_F(CoreDoubleRun, ASecondManagerStopsTheFirstsRunAsAnOrphan)
{
    launch();
    Watched first(helper->socketPath());
    const CoreRunId run = first.run(1);

    Watched second(helper->socketPath());
    runTask(second.manager->prepareStart());
    EXPECT_TRUE(second.traces.contains("orphan_stop {}"));
    ASSERT_TRUE(processEventsUntil([&] { return first.exits.size() == 1; }));
    EXPECT_EQ(first.exits[0].runId, run);
    EXPECT_FALSE(first.exits[0].planned);

    // The helper is free for the second manager's own run.
    const CoreRunId own = second.run(2);
    EXPECT_EQ(second.manager->currentRun(), own);
    runTask(second.manager->stop());
    EXPECT_EQ(second.exits.size(), 1);
}

TEST_F(CoreDoubleRun, WhileTheHelperHoldsTheDnsNoFlushIsSent)
{
    const QByteArray user = "nameserver 10.0.0.1\n";
    const QString resolver = folder.write(QStringLiteral("etc/resolv.conf"), user);
    launch({QStringLiteral("--resolver-file"), resolver});
    Watched w(helper->socketPath());
    w.run(1);
    EXPECT_TRUE(w.traces.contains(R"(started {"dns":"takeover"})"));
    EXPECT_NE(folder.read(QStringLiteral("etc/resolv.conf")), user);

    // A flush sent would be waited for: its answer would be in by now.
    runTask(w.manager->flushSystemDns());
    EXPECT_EQ(*w.flushAnswers, 0);

    runTask(w.manager->stop());
    EXPECT_EQ(folder.read(QStringLiteral("etc/resolv.conf")), user);
}

// The window program's answers about the helper's registration; its install
// starts the helper as the service manager would.
struct ServiceManager {
    explicit ServiceManager(std::function<void()> startHelper)
    {
        native.answerWith(QStringLiteral("helperStatus"), [this](const QVariant&) {
            return ChannelReply::success(QVariantMap{{QStringLiteral("status"), status}});
        });
        native.answerWith(QStringLiteral("helperInstall"), [this, startHelper](const QVariant&) {
            startHelper();
            status = QStringLiteral("enabled");
            return ChannelReply::success(QVariantMap{{QStringLiteral("status"), status}});
        });
    }
    QString status = QStringLiteral("notRegistered");
    FakeNativeSide native{QStringLiteral("tarnwick/mac")};
};

TEST_F(CoreDoubleRun, WithoutAHelperItIsInstalledAndThenRunsTheCore)
{
    ServiceManager services([this] { launch(); });
    Watched w(folder.file(QStringLiteral("helper.sock")));
    const CoreRunId run = w.run(1);
    EXPECT_EQ(services.native.count(QStringLiteral("helperStatus")), 1);
    EXPECT_EQ(services.native.count(QStringLiteral("helperInstall")), 1);
    EXPECT_EQ(w.manager->currentRun(), run);
    ASSERT_EQ(w.traces.size(), 4) << w.traces.join('\n').toStdString();
    EXPECT_EQ(w.traces[0], "helper_connect {}");
    EXPECT_EQ(w.traces[1], R"(helper_install {"status":"enabled","before":"notRegistered"})");
    // The helper this build was made with, speaking protocol 1, with its core.
    EXPECT_EQ(w.traces[2], R"(helper_core {"helper":"0.3.2","present":true,"place":"other"})");
    EXPECT_EQ(w.traces[3], R"(started {"dns":"off"})");
    EXPECT_TRUE(w.traces.filter("helper_outdated").isEmpty());
    runTask(w.manager->stop());
    EXPECT_EQ(w.exits.size(), 1);
}

TEST_F(CoreDoubleRun, ARegisteredHelperThatComesUpAMomentLaterIsNotInstalled)
{
    ServiceManager services([] { ADD_FAILURE() << "installed"; });
    services.status = QStringLiteral("enabled");
    Watched w(folder.file(QStringLiteral("helper.sock")));
    QTimer::singleShot(300, [this] { launch(); });
    runTask(w.manager->prepareStart());
    EXPECT_EQ(services.native.count(QStringLiteral("helperInstall")), 0);
    EXPECT_EQ(w.traces.mid(0, 2), QStringList({"helper_connect {}", "helper_late_start {}"}));
    w.run(1);
    EXPECT_TRUE(w.traces.contains(R"(started {"dns":"off"})"));
    runTask(w.manager->stop());
}

}  // namespace
