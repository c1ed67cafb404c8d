// The helper program's command line, start-up clean-up and shutdown.
#include "HelperCore/code_signing.h"
#include "HelperCore/helper_upgrade.h"
#include "helper_harness.h"
#include "tarnwick/build_settings.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <QDeadlineTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace helper_test;

TEST(HelperCommandLine, BadCommandLinesExitWithStatus2)
{
    struct Case {
        QStringList args;
        const char* message;
    } cases[] = {
        {{QStringLiteral("--bogus")}, "unknown flag --bogus\n"},
        {{QStringLiteral("--no-log-file"), QStringLiteral("--orphan-grace")}, "--orphan-grace needs a value\n"},
        {{QStringLiteral("--socket")}, "--socket needs a value\n"},
        {{QStringLiteral("--client-requirement")}, "--client-requirement needs a value\n"},
    };
    for (const Case& c : cases) {
        const Finished run = runAs(helperUid(), QStringLiteral(TARNWICK_HELPER_BINARY), c.args);
        EXPECT_EQ(run.exitCode, 2) << c.message;
        EXPECT_EQ(run.err, QByteArray(c.message));
    }
}

TEST(HelperCommandLine, DebuggingSwitchesAreRefusedForRoot)
{
    if (!testsRunAsRoot())
        GTEST_SKIP() << "needs root";
    for (const char* option : {"--insecure-skip-peer-check", "--insecure-skip-core-check", "--client-requirement"}) {
        const Finished run = runAs(0, QStringLiteral(TARNWICK_HELPER_BINARY),
                                   {QStringLiteral("--no-log-file"), QString::fromLatin1(option), QStringLiteral("x")});
        EXPECT_EQ(run.exitCode, 2) << option;
        EXPECT_EQ(run.err, QByteArray(option) + " is refused when running as root\n");
    }
}

TEST(HelperCommandLine, OverlongSocketPathExitsWithStatus1)
{
    HelperFolder folder;
    const QString longPath = folder.path() + QLatin1Char('/') + QString(110, QLatin1Char('s'));
    const Finished run = runAs(helperUid(), QStringLiteral(TARNWICK_HELPER_BINARY),
                               {QStringLiteral("--no-log-file"), QStringLiteral("--no-dns-takeover"), QStringLiteral("--socket"), longPath,
                                QStringLiteral("--workdir"), folder.file(QStringLiteral("work"))});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("cannot start: socket(\"path too long: " + longPath.toUtf8() + "\")")) << run.err.toStdString();
    // Without a log file the start-up line went to standard error only.
    EXPECT_TRUE(run.err.contains("TarnwickHelper 0.3.2 starting uid="));
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("log"))));
}

TEST(HelperStartup, OrphanGraceOptionKeepsItsValueForTextThatIsNotANumber)
{
    HelperFolder folder;
    HelperProcess helper(folder, {QStringLiteral("--orphan-grace"), QStringLiteral("0.2s"), QStringLiteral("--orphan-grace"), QStringLiteral("0.3")});
    ASSERT_TRUE(helper.listening());
    {
        Client owner(helper.socketPath());
        ASSERT_EQ(owner.request(startRequest("r", {{"mode", "wait"}}))["ok"], true);
    }
    EXPECT_TRUE(helper.waitForLog(QStringLiteral("owner did not return in 0.3s — stopping core")));
}

TEST(HelperStartup, SigtermStopsTheCoreRemovesTheSocketAndExitsWith0)
{
    HelperFolder folder;
    HelperProcess helper(folder);
    ASSERT_TRUE(helper.listening());
    Client owner(helper.socketPath());
    ASSERT_EQ(owner.request(startRequest("r", {{"mode", "ignoreterm"}}))["ok"], true);
    owner.next();
    helper.terminate();
    const auto exit = owner.waitEvent("exit", 6000);
    ASSERT_TRUE(exit);
    // The stand-in ignores SIGTERM: it is killed after the 3 s shutdown grace.
    EXPECT_EQ((*exit)["killed"], true);
    EXPECT_EQ(helper.waitForExit(), 0);
    EXPECT_FALSE(QFileInfo::exists(helper.socketPath()));
    EXPECT_TRUE(helper.logText().contains(QStringLiteral("signal 15: shutting down")));
}

TEST(HelperStartup, CoreLeftByAKilledHelperIsSweptAtTheNextStart)
{
    HelperFolder folder;
    int corePid = 0;
    {
        HelperProcess first(folder);
        ASSERT_TRUE(first.listening());
        Client owner(first.socketPath());
        const Json started = owner.request(startRequest("left", {{"mode", "wait"}}));
        ASSERT_EQ(started["ok"], true);
        corePid = started["pid"];
        owner.next();
        first.kill9();
    }
    ASSERT_EQ(::kill(corePid, 0), 0);
    HelperProcess second(folder);
    ASSERT_TRUE(second.listening());
    EXPECT_TRUE(second.logText().contains(QStringLiteral("orphan core found: %1 — stopping").arg(corePid)));
    // The sweep happened before the socket was opened.
    EXPECT_LT(second.logText().indexOf(QStringLiteral("orphan core found")), second.logText().lastIndexOf(QStringLiteral("listening on")));
}

TEST(HelperServiceUnit, GivesThisPlatformsPlacesToTheHelper)
{
    QFile unit(QStringLiteral(TARNWICK_HELPER_UNIT));
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(unit.readAll());
    QStringList exec;
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("ExecStart=")))
            exec = line.mid(10).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The program sits where the helper may replace itself, the core in the
    // install folder: the build's one layout, which the helper's own checks use too.
    const QString installDir = QString::fromUtf8(build_settings::kInstallDir);
    const QString helperDir = QString::fromUtf8(build_settings::kHelperInstallDir);
    EXPECT_EQ(exec.value(0), helperDir + QStringLiteral("/ru.tarnwick.mac.helper"));
    EXPECT_EQ(QString::fromLatin1(helper::HelperUpgrade::installedHelperDirectory), helperDir);
    EXPECT_EQ(QString::fromLatin1(helper::HelperUpgrade::bundledHelper), installDir + QStringLiteral("/TarnwickHelper"));
    EXPECT_EQ(QString::fromLatin1(helper::CodeSigning::clientRequirement), QStringLiteral("program \"%1/Tarnwick\"").arg(installDir));
    EXPECT_EQ(exec.mid(1), (QStringList{QStringLiteral("--core"), installDir + QStringLiteral("/tarnwick-core"), QStringLiteral("--workdir"),
                                        QStringLiteral("/var/lib/tarnwick/helper"), QStringLiteral("--log"),
                                        QStringLiteral("/var/log/tarnwick/helper.log")}));
    for (const char* line : {"StateDirectory=tarnwick", "StateDirectoryMode=0700", "LogsDirectory=tarnwick", "Restart=always"})
        EXPECT_TRUE(text.contains(QLatin1Char('\n') + QLatin1String(line) + QLatin1Char('\n'))) << line;
    EXPECT_FALSE(text.contains(QStringLiteral("/Library")));
}

TEST(HelperStartup, SigtermDuringTheStartUpCleanupEndsInTheOrderlyShutdown)
{
    // A takeover left by an earlier helper, over a resolver file that is a
    // FIFO: the start-up restore blocks reading it until this test writes.
    HelperFolder folder;
    const QString resolver = folder.file(QStringLiteral("etc/resolv.conf"));
    folder.write(QStringLiteral("etc/.keep"), "");
    ASSERT_EQ(::mkfifo(QFile::encodeName(resolver).constData(), 0666), 0) << errno;
    ::chmod(QFile::encodeName(resolver).constData(), 0666);
    const std::string state = "{\"schema\":1,\"servers\":[\"8.8.8.8\",\"1.1.1.1\"],\"services\":[{\"id\":\"" +
                              resolver.toStdString() + "\",\"name\":\"resolv.conf\",\"original\":[\"192.168.1.1\"]}]}";
    folder.write(QStringLiteral("work/dns-takeover.json"), QByteArray::fromStdString(state), 0600);
    folder.own(QStringLiteral("etc"));
    folder.own(QStringLiteral("work"));

    HelperProcess helper(folder, {QStringLiteral("--resolver-file"), resolver}, true, QString(), 0, false);
    ASSERT_TRUE(helper.waitForLog(QStringLiteral("dns takeover: leftover state found at startup — restoring")))
        << helper.logText().toStdString();
    ASSERT_FALSE(helper.logText().contains(QStringLiteral("listening on")));
    helper.terminate();   // SIGTERM before the socket exists

    // The helper still waits on the FIFO: give it the resolver file it
    // reads, once to list the services and once to rewrite the file.
    const auto feed = [&resolver] {
        int writer = -1;
        QDeadlineTimer deadline(5000);
        while (writer < 0 && !deadline.hasExpired()) {
            writer = ::open(QFile::encodeName(resolver).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer < 0)
                QThread::msleep(10);
        }
        if (writer < 0)
            return false;
        const QByteArray content = "nameserver 8.8.8.8\nnameserver 1.1.1.1\n";
        const bool written = ::write(writer, content.constData(), content.size()) == content.size();
        ::close(writer);
        return written;
    };
    ASSERT_TRUE(feed()) << "the helper died of the signal: " << helper.logText().toStdString();
    ASSERT_TRUE(feed()) << helper.logText().toStdString();

    EXPECT_EQ(helper.waitForExit(), 0) << helper.logText().toStdString();
    const QString log = helper.logText();
    // The start-up restore ran to its end before the shutdown.
    EXPECT_TRUE(log.contains(QStringLiteral("dns takeover: released (startup) on "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("signal 15: shutting down")));
    EXPECT_FALSE(QFileInfo::exists(helper.socketPath()));
}

TEST(HelperStartup, AMissingCoreIsNamedWithWhereItGoes)
{
    HelperFolder folder;
    const QString missing = folder.file(QStringLiteral("opt/tarnwick-core"));
    HelperProcess helper(folder, {QStringLiteral("--core"), missing});
    ASSERT_TRUE(helper.listening());
    EXPECT_TRUE(helper.logText().contains(
        QStringLiteral("proxy core missing: no program at %1 — the installed package came without one; a tarnwick-core signed "
                       "with the release key goes there")
            .arg(missing)))
        << helper.logText().toStdString();
}
