#include "platform/mac/mac_open.h"
#include "platform/process_runner_io.h"
#include "platform/url_opener_io.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/temp_folder.h"

#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

using namespace std::chrono_literals;

namespace {

QString script(const TempFolder& folder, const QString& name, const QByteArray& body)
{
    const QString path = folder.write(name, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A child that reports its pid and then hangs.
const QByteArray kHang = "echo $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 30\n";

bool alive(pid_t pid)
{
    // A reaped child is gone; a zombie would still answer, so only a reaped one counts as ended.
    return ::kill(pid, 0) == 0;
}

}  // namespace

class ProcessRunnerIoTest : public ::testing::Test {
protected:
    TempFolder tmp;
};

TEST_F(ProcessRunnerIoTest, PassesArgumentsVerbatimAndCapturesBothStreamsAndTheExitCode)
{
    const QString tool = script(tmp, "tool", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
                                             "echo out; echo err >&2; exit 3\n");
    ProcessRunnerIo runner;
    const auto outcome = runTask(runner.run(tool, {"a b", "-c", "'q'"}, 10s));
    EXPECT_TRUE(outcome.started);
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.exitCode, 3);
    EXPECT_FALSE(outcome.exitedWith(0));
    EXPECT_EQ(outcome.output, "out\n");
    EXPECT_EQ(outcome.errorOutput, "err\n");
    EXPECT_EQ(tmp.read("args"), "a b\n-c\n'q'\n");
}

TEST_F(ProcessRunnerIoTest, FeedsInputAndRunsInTheAskedFolder)
{
    const QString tool = script(tmp, "tool", "pwd; cat\n");
    ProcessRunnerIo runner;
    ProcessOptions options;
    options.workingDirectory = "/";
    options.input = "hello";
    const auto outcome = runTask(runner.run(tool, {}, 10s, options));
    EXPECT_TRUE(outcome.exitedWith(0));
    EXPECT_EQ(outcome.output, "/\nhello");
}

TEST_F(ProcessRunnerIoTest, AProgramThatCannotStartIsAnOutcomeNotAnError)
{
    ProcessRunnerIo runner;
    const auto outcome = runTask(runner.run(tmp.file("missing"), {}, 10s));
    EXPECT_FALSE(outcome.started);
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_FALSE(outcome.error.isEmpty());
}

TEST_F(ProcessRunnerIoTest, AChildPastItsLimitIsKilledUnlessAskedToBeLeftRunning)
{
    const QString tool = script(tmp, "hang", kHang);
    for (const bool leave : {false, true}) {
        SCOPED_TRACE(leave ? "leave running" : "kill");
        QFile::remove(tmp.file("pid"));
        FakeClock clock;
        ProcessRunnerIo runner(clock.timerFactory());
        ProcessOptions options;
        options.leaveRunningOnTimeout = leave;
        auto task = runner.run(tool, {}, 8s, options);
        ASSERT_TRUE(processEventsUntil([&] { return tmp.read("pid").trimmed().toInt() > 0; }));
        const pid_t pid = tmp.read("pid").trimmed().toInt();
        clock.advance(7999ms);
        EXPECT_FALSE(task.isReady());
        clock.advance(1ms);
        const auto outcome = runTask(std::move(task), 1s);
        EXPECT_TRUE(outcome.timedOut);
        EXPECT_TRUE(outcome.started);
        if (leave) {
            EXPECT_FALSE(processEventsUntil([&] { return !alive(pid); }, 30ms));
            ::kill(pid, SIGKILL);
        }
        EXPECT_TRUE(processEventsUntil([&] { return !alive(pid); }));
    }
}

TEST(HostCommand, MapsOpenToTheFreedesktopToolAndRefusesMacOnlyTools)
{
#ifndef Q_OS_MACOS
    struct Case {
        const char* program;
        QStringList args;
        QString hostProgram;   // empty: unavailable
        QStringList hostArgs;
    };
    const Case cases[] = {
        {"/usr/bin/open", {"https://example.com"}, "xdg-open", {"https://example.com"}},
        {"/usr/bin/open", {"/home/u/Logs"}, "xdg-open", {"/home/u/Logs"}},
        {"/usr/bin/open", {"-R", "/home/u/file.zip"}, "xdg-open", {"/home/u"}},
        {"/usr/bin/open", {"-R", "/file.zip"}, "xdg-open", {"/"}},
        {"/usr/bin/open", {"-b", "com.google.Chrome"}, {}, {}},
        {"/usr/bin/open", {"-x"}, {}, {}},
        {"/usr/bin/hdiutil", {"attach"}, {}, {}},
        {"/usr/sbin/scutil", {"--dns"}, {}, {}},
        {"/bin/sh", {"-c", "true"}, "/bin/sh", {"-c", "true"}},
    };
    for (const auto& c : cases) {
        const auto host = hostCommandFor(c.program, c.args);
        if (c.hostProgram.isEmpty()) {
            ASSERT_TRUE(std::holds_alternative<QString>(host)) << c.program;
            EXPECT_TRUE(std::get<QString>(host).contains("is not available on this system"));
        } else {
            ASSERT_TRUE(std::holds_alternative<HostCommand>(host)) << c.program;
            EXPECT_EQ(std::get<HostCommand>(host).program, c.hostProgram);
            EXPECT_EQ(std::get<HostCommand>(host).args, c.hostArgs);
        }
    }
    ProcessRunnerIo runner;
    const auto refused = runTask(runner.run("/usr/bin/hdiutil", {"attach"}, 1s));
    EXPECT_FALSE(refused.started);
    EXPECT_EQ(refused.error, "/usr/bin/hdiutil is not available on this system");
#endif
}

TEST_F(ProcessRunnerIoTest, OpenHandsItsArgumentsToTheToolAndCountsAHangAsTheFolderShown)
{
    const QString tool = script(tmp, "open", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n");
    auto runner = std::make_shared<ProcessRunnerIo>(defaultTimerFactory(), QHash<QString, QString>{{kMacOpenTool, tool}});
    EXPECT_TRUE(runTask(openUrl("https://example.com/pay?id=1&x=2", runner)));
    EXPECT_EQ(tmp.read("args"), "https://example.com/pay?id=1&x=2\n");

    const QString hang = script(tmp, "hang", kHang);
    FakeClock clock;
    auto hanging = std::make_shared<ProcessRunnerIo>(clock.timerFactory(), QHash<QString, QString>{{kMacOpenTool, hang}});
    auto task = macOpenFolder(tmp.path(), hanging);
    ASSERT_TRUE(processEventsUntil([&] { return tmp.read("pid").trimmed().toInt() > 0; }));
    const pid_t pid = tmp.read("pid").trimmed().toInt();
    clock.advance(kMacOpenLimit);
    EXPECT_TRUE(runTask(std::move(task), 1s));
    EXPECT_TRUE(alive(pid));   // the tool is left to finish on its own
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(processEventsUntil([&] { return !alive(pid); }));
}
