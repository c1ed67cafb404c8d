// Core runs through the real helper: output and exit events to the owner,
// the tail, stopping, the orphan timer and run ownership between users.
#include "helper_harness.h"
#include "support/scoped_env.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace helper_test;

inline namespace helper_helper_run_test {

std::vector<Json> outLines(const std::vector<Json>& events)
{
    std::vector<Json> out;
    for (const Json& e : events)
        if (e.value("ev", "") == "out")
            out.push_back(e);
    return out;
}

// Collects "out" events until one whose line is `last` arrives.
std::vector<Json> collectUntil(Client& client, const std::string& last, int timeoutMs = 5000)
{
    std::vector<Json> lines = outLines(client.events);
    client.events.clear();
    for (const Json& l : lines)
        if (l["line"] == last)
            return lines;
    while (auto e = client.next(timeoutMs)) {
        if (e->value("ev", "") == "out") {
            lines.push_back(*e);
            if ((*e)["line"] == last)
                break;
        } else {
            client.events.push_back(*e);
        }
    }
    return lines;
}

class HelperRun : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(helper.listening()) << helper.logText().toStdString(); }
    HelperFolder folder;
    HelperProcess helper{folder, {QStringLiteral("--orphan-grace"), QStringLiteral("0.5")}};
};

}  // namespace helper_helper_run_test

TEST_F(HelperRun, CoreStartsWithTheExactLaunchAndReportsItsOutputAndExit)
{
    Client owner(helper.socketPath());
    const Json started = owner.request(startRequest("run-1", {{"mode", "stderr"}, {"lines", 2}, {"b", 1}, {"a", "x/y"}}));
    ASSERT_EQ(started["ok"], true) << started.dump();
    EXPECT_EQ(started["runId"], "run-1");
    EXPECT_EQ(started["dns"], "off");
    const int pid = started["pid"];
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(helper.waitForLog(QStringLiteral("core started run=run-1 pid=%1 by client 1").arg(pid)));

    std::vector<Json> seen = collectUntil(owner, "line 1");
    // The stand-in core waits for a signal: stop it.
    const Json stopped = owner.request({{"cmd", "stop"}, {"runId", "run-1"}});
    EXPECT_EQ(stopped["ok"], true);
    EXPECT_EQ(stopped["wasRunning"], true);
    EXPECT_EQ(stopped["signal"], SIGTERM);
    EXPECT_FALSE(stopped.contains("code"));
    EXPECT_EQ(stopped["killed"], false);

    std::vector<std::string> stdoutLines, stderrLines;
    for (const Json& e : outLines(owner.events))
        seen.push_back(e);
    for (const Json& e : seen) {
        EXPECT_EQ(e["runId"], "run-1");
        (e["stream"] == "stdout" ? stdoutLines : stderrLines).push_back(e["line"]);
    }
    const QString work = folder.file(QStringLiteral("work"));
    ASSERT_GE(stdoutLines.size(), 5u);
    EXPECT_EQ(stdoutLines[0], QStringLiteral("argc=7 run -c %1/config.json -D %1 --disable-color").arg(work).toStdString());
    EXPECT_EQ(stdoutLines[1], QStringLiteral("env PATH=/usr/bin:/bin:/usr/sbin:/sbin HOME=%1 cwd=%1").arg(work).toStdString());
    EXPECT_EQ(stdoutLines[2], "envcount=2");
    EXPECT_EQ(stdoutLines[3], "line 0");
    EXPECT_EQ(stdoutLines[4], "line 1");
    // "\r\n" is stripped and the unterminated last line arrives at the end of the stream.
    EXPECT_EQ(stderrLines, (std::vector<std::string>{"to stderr", "no newline at end"}));

    const auto exitSeen = owner.waitEvent("exit");
    ASSERT_TRUE(exitSeen);
    EXPECT_EQ((*exitSeen)["runId"], "run-1");
    EXPECT_EQ((*exitSeen)["signal"], SIGTERM);
    EXPECT_TRUE(helper.waitForLog(QStringLiteral("core exited run=run-1 code=- signal=15 killed=false")));

    // The configuration file holds the sanitised document with sorted keys, mode 0600.
    EXPECT_EQ(folder.read(QStringLiteral("work/config.json")), QByteArray("{\"a\":\"x/y\",\"b\":1,\"experimental\":{\"clash_api\":{\"external_controller\":\"127.0.0.1:9090\","
                                                                    "\"secret\":\"s3cret\"}},\"lines\":2,\"mode\":\"stderr\"}"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder.file(QStringLiteral("work/config.json"))).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    struct stat dir {};
    ASSERT_EQ(::stat(QFile::encodeName(work).constData(), &dir), 0);
    EXPECT_EQ(dir.st_mode & 07777, 0700u);
}

TEST_F(HelperRun, ExitStatusesOfTheCore)
{
    struct Case {
        Json config;
        int graceMs;
        std::optional<int> code;
        std::optional<int> signal;
        bool killed;
    } cases[] = {
        {{{"mode", "exit"}, {"code", 3}}, -1, 3, std::nullopt, false},
        {{{"mode", "handleterm"}}, 4000, 0, std::nullopt, false},
        {{{"mode", "ignoreterm"}}, 300, std::nullopt, SIGKILL, true},
        // A negative grace counts as 0: the kill follows at once.
        {{{"mode", "ignoreterm"}}, -5, std::nullopt, SIGKILL, true},
    };
    Client owner(helper.socketPath());
    int n = 0;
    for (const Case& c : cases) {
        const std::string runId = "run-" + std::to_string(++n);
        const Json started = owner.request(startRequest(runId, c.config));
        ASSERT_EQ(started["ok"], true) << started.dump();
        collectUntil(owner, "envcount=2");
        Json exit;
        if (c.graceMs >= 0 || c.killed) {
            const Json stopped = owner.request({{"cmd", "stop"}, {"graceMs", c.graceMs}});
            EXPECT_EQ(stopped["wasRunning"], true);
            EXPECT_EQ(stopped["killed"], c.killed) << runId;
        }
        const auto seen = owner.waitEvent("exit", 5000);
        ASSERT_TRUE(seen) << runId;
        exit = *seen;
        EXPECT_EQ(exit["runId"], runId);
        EXPECT_EQ(exit["killed"], c.killed) << runId;
        EXPECT_EQ(exit.contains("code"), c.code.has_value()) << runId;
        EXPECT_EQ(exit.contains("signal"), c.signal.has_value()) << runId;
        if (c.code) {
            EXPECT_EQ(exit["code"], *c.code) << runId;
        }
        if (c.signal) {
            EXPECT_EQ(exit["signal"], *c.signal) << runId;
        }
        owner.events.clear();
    }
}

TEST_F(HelperRun, SecondStartIsBusyAndStopChecksTheRunId)
{
    Client owner(helper.socketPath());
    ASSERT_EQ(owner.request(startRequest("first", {{"mode", "wait"}}))["ok"], true);
    const Json busy = owner.request(startRequest("second", {{"mode", "wait"}}));
    EXPECT_EQ(busy["error"], "busy");
    EXPECT_EQ(busy["detail"], "first");
    const Json mismatch = owner.request({{"cmd", "stop"}, {"runId", "second"}});
    EXPECT_EQ(mismatch["error"], "run_mismatch");
    EXPECT_EQ(mismatch["detail"], "first");
    const Json status = owner.request({{"cmd", "status"}});
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["runId"], "first");
    EXPECT_EQ(status["owned"], true);
    EXPECT_GE(status["uptimeMs"].get<int>(), 0);
    // Any connection may stop the run; the owner gets the exit event before the stopper's reply.
    Client other(helper.socketPath());
    const Json stopped = other.request({{"cmd", "stop"}, {"graceMs", "100"}});
    EXPECT_EQ(stopped["runId"], "first");
    EXPECT_TRUE(owner.waitEvent("exit"));
    EXPECT_TRUE(other.events.empty());
}

TEST_F(HelperRun, OutputLimitsAndEncodingOfCoreLines)
{
    Client owner(helper.socketPath());
    ASSERT_EQ(owner.request(startRequest("long", {{"mode", "long"}}))["ok"], true);
    const QByteArray mark = QByteArray(" \xE2\x80\xA6[") + QString::fromUtf8("обрезано").toUtf8() + "]";
    auto lines = collectUntil(owner, (QByteArray(65'536, 'x') + mark).toStdString());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["line"].get<std::string>().size(), 65'536u + 22u);
    // What follows the cut, up to the next line feed, is a new line.
    const auto next = owner.next();
    ASSERT_TRUE(next);
    EXPECT_TRUE(QString::fromStdString((*next)["line"]).endsWith(QStringLiteral("tail")));
    owner.request({{"cmd", "stop"}, {"graceMs", 100}});
    owner.events.clear();

    ASSERT_EQ(owner.request(startRequest("utf", {{"mode", "badutf8"}}))["ok"], true);
    lines = collectUntil(owner, "bad \xEF\xBF\xBD\xEF\xBF\xBD end");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["line"], "bad \xEF\xBF\xBD\xEF\xBF\xBD end");
    owner.request({{"cmd", "stop"}, {"graceMs", 100}});
}

TEST_F(HelperRun, AttachTakesOverTheRunWithTheLast200Lines)
{
    Client first(helper.socketPath());
    ASSERT_EQ(first.request(startRequest("tail", {{"mode", "wait"}, {"lines", 250}}))["ok"], true);
    collectUntil(first, "line 249");

    Client second(helper.socketPath());
    const Json other = second.request({{"cmd", "attach"}, {"runId", "not-this"}});
    EXPECT_EQ(other["running"], true);
    EXPECT_FALSE(other.contains("tail"));
    const Json attached = second.request({{"cmd", "attach"}, {"runId", "tail"}});
    EXPECT_EQ(attached["owned"], true);
    ASSERT_EQ(attached["tail"].size(), 200u);
    // 3 launch lines + 250 numbered lines: the last 200 are lines 50..249.
    EXPECT_EQ(attached["tail"][0]["line"], "line 50");
    EXPECT_EQ(attached["tail"][199]["line"], "line 249");
    EXPECT_EQ(attached["tail"][0]["ev"], "out");
    EXPECT_EQ(attached["tail"][0]["runId"], "tail");

    second.request({{"cmd", "stop"}, {"graceMs", 100}});
    EXPECT_TRUE(second.events.size() == 1 && second.events[0]["ev"] == "exit");
    EXPECT_FALSE(first.waitEvent("exit", 300));

    // A new start empties the tail.
    ASSERT_EQ(second.request(startRequest("fresh", {{"mode", "wait"}}))["ok"], true);
    collectUntil(second, "envcount=2");
    const Json again = first.request({{"cmd", "attach"}});
    ASSERT_EQ(again["tail"].size(), 3u);
    EXPECT_EQ(again["tail"][0]["runId"], "fresh");
    first.request({{"cmd", "stop"}, {"graceMs", 100}});
}

TEST_F(HelperRun, OrphanedRunIsStoppedAfterTheGraceUnlessSomeoneAttaches)
{
    {
        Client owner(helper.socketPath());
        ASSERT_EQ(owner.request(startRequest("kept", {{"mode", "wait"}}))["ok"], true);
    }
    Client rescuer(helper.socketPath());
    ASSERT_EQ(rescuer.request({{"cmd", "attach"}})["owned"], true);
    QThread::msleep(800);
    EXPECT_EQ(rescuer.request({{"cmd", "status"}})["running"], true);
    EXPECT_FALSE(helper.logText().contains(QStringLiteral("owner did not return")));
    rescuer.close();

    EXPECT_TRUE(helper.waitForLog(QStringLiteral("owner did not return in 0.5s — stopping core"), 5000));
    EXPECT_TRUE(helper.waitForLog(QStringLiteral("core exited run=kept code=- signal=15 killed=false"), 5000));
    Client later(helper.socketPath());
    EXPECT_EQ(later.request({{"cmd", "status"}})["running"], false);
}

TEST_F(HelperRun, OwnerLeavingAfterTheExitArmsNoTimer)
{
    {
        Client owner(helper.socketPath());
        ASSERT_EQ(owner.request(startRequest("done", {{"mode", "exit"}, {"code", 0}}))["ok"], true);
        ASSERT_TRUE(owner.waitEvent("exit"));
    }
    QThread::msleep(800);
    EXPECT_FALSE(helper.logText().contains(QStringLiteral("owner did not return")));
}

TEST_F(HelperRun, CoreKeepingItsPipesOpenIsReportedOneSecondAfterItsEnd)
{
    Client owner(helper.socketPath());
    ASSERT_EQ(owner.request(startRequest("forked", {{"mode", "forkkeep"}}))["ok"], true);
    const auto exit = owner.waitEvent("exit", 8000);
    ASSERT_TRUE(exit);
    EXPECT_EQ((*exit)["code"], 0);
    // The grandchild's late line still arrives, with the ended run's id (on a
    // slow machine it may come before the exit report).
    std::optional<Json> late;
    for (const Json& e : owner.events)
        if (e.value("line", "") == "late line")
            late = e;
    while (!late) {
        auto e = owner.next(8000);
        if (!e)
            break;
        if ((*e)["line"] == "late line") {
            late = e;
            break;
        }
    }
    ASSERT_TRUE(late);
    EXPECT_EQ((*late)["runId"], "forked");
}

TEST_F(HelperRun, CoreThatIsAScriptStartsAndStops)
{
    folder.write(QStringLiteral("core/tarnwick-core"), "#!/bin/sh\necho \"script $*\"\nexec sleep 60\n", 0755);
    Client owner(helper.socketPath());
    const Json started = owner.request(startRequest("script", {{"mode", "wait"}}));
    ASSERT_EQ(started["ok"], true) << started.dump();
    const std::string launch =
        QStringLiteral("script run -c %1/config.json -D %1 --disable-color").arg(folder.file(QStringLiteral("work"))).toStdString();
    const auto lines = collectUntil(owner, launch);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["line"], launch);
    const Json stopped = owner.request({{"cmd", "stop"}, {"graceMs", 3000}});
    EXPECT_EQ(stopped["wasRunning"], true);
    EXPECT_EQ(stopped["signal"], SIGTERM);
    EXPECT_EQ(stopped["killed"], false);
}

TEST_F(HelperRun, AnOwnerThatDoesNotReadHoldsUpNoOtherClient)
{
    Client owner(helper.socketPath());
    ASSERT_EQ(owner.request(startRequest("flood", {{"mode", "flood"}, {"count", 1000}, {"width", 1000}}))["ok"], true);
    // The owner reads nothing until its socket holds a good part of the output.
    QDeadlineTimer filled(5000);
    while (owner.unreadBytes() < 50'000 && !filled.hasExpired())
        QThread::msleep(5);
    ASSERT_GE(owner.unreadBytes(), 50'000);
    Client other(helper.socketPath());
    EXPECT_EQ(other.request({{"cmd", "status"}})["owned"], true);
    // Nothing is lost for the owner that reads again.
    const auto lines = collectUntil(owner, "flood done");
    int next = 0;
    for (const Json& line : lines)
        if (line["line"].get<std::string>().starts_with(std::to_string(next) + " "))
            ++next;
    EXPECT_EQ(next, 1000);
    EXPECT_FALSE(helper.logText().contains(QStringLiteral("client 1 gone")));
    owner.request({{"cmd", "stop"}, {"graceMs", 100}});
}

TEST_F(HelperRun, AnOwnerThatFallsTooFarBehindIsDroppedAndItsRunOrphaned)
{
    Client owner(helper.socketPath());
    ASSERT_EQ(owner.request(startRequest("flood", {{"mode", "flood"}, {"count", 8000}, {"width", 1000}}))["ok"], true);
    // The owner reads a little now and then, never catching up.
    std::atomic<bool> done{false};
    std::thread trickle([&done, fd = owner.fd()] {
        char buffer[65'536];
        while (!done) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0 && ::read(fd, buffer, sizeof buffer) <= 0)
                break;
            QThread::msleep(100);
        }
    });
    Client other(helper.socketPath());
    // While the owner trickles, every other client is answered: the helper
    // queues the owner's output instead of waiting on it (a helper that
    // waited would answer no one, and would never see the queue fill).
    int asked = 0;
    QDeadlineTimer giveUp(10'000);
    while (!helper.logText().contains(QStringLiteral("client 1 gone: output queue full")) && !giveUp.hasExpired()) {
        EXPECT_EQ(other.request({{"cmd", "status"}}, 5000)["running"], true);
        ++asked;
        QThread::msleep(20);
    }
    EXPECT_GE(asked, 1);
    EXPECT_TRUE(helper.waitForLog(QStringLiteral("client 1 gone: output queue full"), 10'000));
    done = true;
    trickle.join();
    EXPECT_TRUE(helper.waitForLog(QStringLiteral("owner did not return in 0.5s — stopping core")));
    EXPECT_TRUE(helper.waitForLog(QStringLiteral("core exited run=flood")));
    EXPECT_EQ(other.request({{"cmd", "status"}})["running"], false);
}

TEST(HelperOwnership, AnotherUserStopsARunOnlyOnceItsUserHasGone)
{
    if (!testsRunAsRoot())
        GTEST_SKIP() << "needs root to act as two users";
    HelperFolder folder;
    // No logind here (nor any system bus): a user without a connection has no session.
    ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + folder.file(QStringLiteral("no-bus")).toUtf8());
    HelperProcess helper(folder);
    ASSERT_TRUE(helper.listening());
    UserClient owner(kOtherUid, helper.socketPath());
    UserClient second(kThirdUid, helper.socketPath());
    ASSERT_EQ(owner.request(startRequest("mine", {{"mode", "wait"}}))["ok"], true);

    // While its user is connected the run is theirs alone.
    EXPECT_EQ(second.request({{"cmd", "stop"}})["error"], "not_permitted");
    EXPECT_EQ(second.request({{"cmd", "attach"}})["error"], "not_permitted");
    EXPECT_EQ(second.request(startRequest("theirs", {{"mode", "wait"}}))["error"], "busy");
    const Json status = second.request({{"cmd", "status"}});
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["runId"], "mine");
    EXPECT_FALSE(status.contains("tail"));
    EXPECT_TRUE(helper.waitForLog(QStringLiteral("stop refused: run mine belongs to uid %1, client 2 is uid %2").arg(kOtherUid).arg(kThirdUid)));
    EXPECT_TRUE(helper.waitForLog(QStringLiteral("attach refused: run mine belongs to uid %1, client 2 is uid %2").arg(kOtherUid).arg(kThirdUid)));
    EXPECT_TRUE(helper.waitForLog(QStringLiteral("start refused: busy with run mine of uid %1, client 2").arg(kOtherUid)));

    // Its user has gone: the run left behind is anyone's to stop.
    owner.close();
    // The helper may hear of it from the closed socket or from a core line it
    // could no longer deliver; either way the connection is gone.
    ASSERT_TRUE(helper.waitForLog(QStringLiteral("client 1 gone: ")));
    const Json stopped = second.request({{"cmd", "stop"}, {"graceMs", 100}});
    EXPECT_EQ(stopped["wasRunning"], true) << stopped.dump();
    EXPECT_TRUE(helper.waitForLog(QStringLiteral("run mine of uid %1 stopped by client 2 uid %2: its user has no connection and no active "
                                                 "session")
                                      .arg(kOtherUid)
                                      .arg(kThirdUid)));
}
