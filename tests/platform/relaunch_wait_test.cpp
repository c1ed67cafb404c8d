// The new instance's wait for the old process, with real processes and
// hand-driven time: which ids are waited for, when the old process counts as
// gone, the kill after 20 s, and the line left in the installer log.
#include "core/dmg_update.h"
#include "platform/mac/mac_relaunch_wait.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/spawned_process.h"
#include "support/temp_folder.h"

#include <QFile>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace std::chrono_literals;

class RelaunchWait : public ::testing::Test {
protected:
    TempFolder temp;
    FakeClock clock;
    QList<QPair<qint64, int>> sent;
    SpawnedProcess* reapOnKill = nullptr;

    QString log() const { return temp.file(QStringLiteral("setup.log")); }
    void writeLog() const { temp.write(QStringLiteral("setup.log"), "2026-01-01T12:00:00.000Z exe_replaced expected=1.2.0\n"); }
    QStringList logLines() const
    {
        return QString::fromUtf8(temp.read(QStringLiteral("setup.log"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    MacRelaunchWaitOptions options(const QString& procRoot = QStringLiteral("/proc"))
    {
        MacRelaunchWaitOptions o;
        o.timers = clock.timerFactory();
        o.clock = clock.uptime();
        o.procRoot = procRoot;
        // The real kill; the test then collects its own child at once, as the
        // old process's parent would.
        o.kill = [this](qint64 pid, int signal) {
            sent.append({pid, signal});
            const bool delivered = ::kill(static_cast<pid_t>(pid), signal) == 0;
            if (delivered && reapOnKill)
                reapOnKill->reap();
            return delivered;
        };
        return o;
    }

    // Runs the wait for `pid` to its end under hand-driven time.
    void wait(qint64 pid, MacRelaunchWaitOptions o)
    {
        auto done = watchTask(awaitMacPredecessor({QStringLiteral("--installer-relaunch"),
                                                   QStringLiteral("--wait-pid=%1").arg(pid)},
                                                  log(), std::move(o)));
        drainPostedEvents();
        for (int step = 0; !*done && step < 300; ++step)
            clock.advanceStepwise(100ms);
        EXPECT_TRUE(*done);
    }
    // The line the wait appended to the installer log, without its time stamp.
    QString outcomeLine() const
    {
        const QStringList lines = logLines();
        return lines.size() == 2 ? lines[1].section(QLatin1Char(' '), 1) : QString();
    }

    // A process named "Tarnwick": sleep started through a link of that name.
    std::unique_ptr<SpawnedProcess> fakeOldInstance()
    {
        const QString link = temp.file(QStringLiteral("bin/Tarnwick"));
        temp.write(QStringLiteral("bin/.keep"), "");
        QFile::link(QStringLiteral("/bin/sleep"), link);
        return std::make_unique<SpawnedProcess>(link, QStringList{QStringLiteral("30")});
    }
};

TEST_F(RelaunchWait, WaitsOnlyForAPlainOtherProcessId)
{
    writeLog();
    const QString own = QStringLiteral("--wait-pid=%1").arg(::getpid());
    const QList<QStringList> cases{
        {},
        {QStringLiteral("--wait-pid=0")},
        {QStringLiteral("--wait-pid=1")},
        {QStringLiteral("--wait-pid=0123")},
        {QStringLiteral("--wait-pid=12345678901")},
        {QStringLiteral("--wait-pid=3000000000")},
        {QStringLiteral("--wait-pid=+123")},
        {QStringLiteral("--wait-pid=-123")},
        {QStringLiteral("--wait-pid=12a")},
        {QStringLiteral("--wait-pid=")},
        {QStringLiteral("--wait-pid=x"), QStringLiteral("--wait-pid=123")},   // only the first counts
        {own},
    };
    for (const QStringList& args : cases) {
        auto o = options();
        o.ownPid = 0;
        runTask(awaitMacPredecessor(args, log(), o));
        EXPECT_EQ(logLines().size(), 1) << "waited for " << args.join(' ').toStdString();
    }
    EXPECT_EQ(macWaitPidOf({QStringLiteral("--wait-pid=2")}), 2);
    EXPECT_EQ(macWaitPidOf({QStringLiteral("--other"), QStringLiteral("--wait-pid=2147483647")}), 2147483647);
    EXPECT_EQ(macWaitPidOf({QStringLiteral("--wait-pid=2147483648")}), std::nullopt);
    EXPECT_EQ(macWaitPidOf({QStringLiteral("--wait-pid=99999999999")}), std::nullopt);
}

TEST_F(RelaunchWait, AnEndedProcessIsGoneAtOnceAndTheLineIsAppended)
{
    writeLog();
    SpawnedProcess ended(QStringLiteral("/bin/true"), {});
    ended.reap();
    wait(ended.pid(), options());
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QLatin1String("Z relaunch_started waited_ms=0 old=gone"))) << lines[1].toStdString();
    EXPECT_TRUE(sent.isEmpty());
}

TEST_F(RelaunchWait, AnIdReusedByAnotherProgramIsGoneWithoutAKill)
{
    writeLog();
    SpawnedProcess other(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    wait(other.pid(), options());
    EXPECT_EQ(outcomeLine(), "relaunch_started waited_ms=0 old=gone");
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_TRUE(other.running());
}

TEST_F(RelaunchWait, AnOldInstanceThatStaysIsKilledAtTwentySeconds)
{
    writeLog();
    auto old = fakeOldInstance();
    reapOnKill = old.get();
    ASSERT_EQ(macProcessLook(old->pid()).name, QStringLiteral("Tarnwick"));
    wait(old->pid(), options());
    EXPECT_EQ(sent, (QList<QPair<qint64, int>>{{old->pid(), SIGKILL}}));
    EXPECT_EQ(outcomeLine(), "relaunch_started waited_ms=20000 old=killed");
}

TEST_F(RelaunchWait, AnOldInstanceThatSurvivesTheKillIsStuck)
{
    writeLog();
    auto old = fakeOldInstance();
    auto o = options();
    o.kill = [this](qint64 pid, int signal) {
        sent.append({pid, signal});
        return true;   // sent, but the process stays
    };
    wait(old->pid(), o);
    EXPECT_EQ(outcomeLine(), "relaunch_started waited_ms=22000 old=stuck");
    EXPECT_EQ(sent.size(), 1);
}

TEST_F(RelaunchWait, AProcessWhoseNameCannotBeReadIsStuckWithoutAKill)
{
    writeLog();
    auto old = fakeOldInstance();
    // A process table in which no name can be read.
    temp.write(QStringLiteral("proc/.keep"), "");
    wait(old->pid(), options(temp.file(QStringLiteral("proc"))));
    EXPECT_EQ(outcomeLine(), "relaunch_started waited_ms=20000 old=stuck");
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_TRUE(old->running());
}

TEST_F(RelaunchWait, WithoutAnInstallerLogNoLineIsWritten)
{
    SpawnedProcess ended(QStringLiteral("/bin/true"), {});
    ended.reap();
    wait(ended.pid(), options());
    EXPECT_FALSE(temp.exists(QStringLiteral("setup.log")));
}

TEST(RelaunchWaitLook, AZombieCountsAsGone)
{
    SpawnedProcess child(QStringLiteral("/bin/true"), {});
    // Not reaped: the id exists but the program has ended.
    for (int i = 0; i < 500 && macProcessLook(child.pid()).alive; ++i)
        ::usleep(1000);
    EXPECT_FALSE(macProcessLook(child.pid()).alive);
}

}  // namespace
