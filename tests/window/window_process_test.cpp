#include "support/file_mode.h"
#include "support/run_task.h"
#include "window_harness.h"

#include <QProcess>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace window_test;

namespace {

const QString kNativeLog = QStringLiteral("home/.local/state/Tarnwick/native.log");

// The events after the entry's own lines ("args", "host", "ready-answered").
QStringList appEvents(const WindowBundle& bundle)
{
    QStringList out;
    for (const QString& e : bundle.events()) {
        if (!e.startsWith(QLatin1String("args ")) && !e.startsWith(QLatin1String("host ")) && e != QLatin1String("ready-answered"))
            out.append(e);
    }
    return out;
}

void expectStartLines(const QByteArray& text, qint64 pid, const QString& checkLine)
{
    // Qt may have written its own lines first; ours are the start line and the one after it.
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const qsizetype start = lines.indexOf(QRegularExpression(QStringLiteral(".* native start .*")));
    ASSERT_GE(start, 0) << text.toStdString();
    ASSERT_LT(start + 1, lines.size()) << text.toStdString();
    const QString stamp = QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )");
    EXPECT_TRUE(QRegularExpression(stamp + QStringLiteral(R"(native start pid=%1 app=0\.1\.10 os=\d+\.\d+\.\d+$)").arg(pid))
                    .match(lines[start])
                    .hasMatch())
        << lines[start].toStdString();
    EXPECT_TRUE(QRegularExpression(stamp + QRegularExpression::escape(checkLine) + QLatin1Char('$')).match(lines[start + 1]).hasMatch())
        << lines[start + 1].toStdString();
}

}  // namespace

TEST(WindowStartupLog, ADiscardedStderrGoesToNativeLog)
{
    WindowBundle bundle;
    WindowProcess window(bundle, {}, {}, WindowProcess::Stderr::nullDevice);
    ASSERT_TRUE(bundle.waitForEvent(QStringLiteral("ready-answered")));
    ASSERT_TRUE(QFile::exists(bundle.file(kNativeLog)));
    EXPECT_EQ(fileModeOf(bundle.file(kNativeLog)), 0600u);   // the user's alone
    expectStartLines(bundle.read(kNativeLog), window.pid(), QStringLiteral("app_entry ok"));
    window.terminate();
    EXPECT_EQ(window.waitForExit().exitCode, 0);
}

TEST(WindowStartupLog, AClosedStderrIsReplacedByNativeLog)
{
    WindowBundle bundle;
    WindowProcess window(bundle, {}, {}, WindowProcess::Stderr::closed);
    ASSERT_TRUE(bundle.waitForEvent(QStringLiteral("ready-answered")));
    expectStartLines(bundle.read(kNativeLog), window.pid(), QStringLiteral("app_entry ok"));
}

TEST(WindowStartupLog, APipeOrAFileIsLeftAlone)
{
    WindowBundle bundle;
    {
        WindowProcess window(bundle, {});
        ASSERT_TRUE(bundle.waitForEvent(QStringLiteral("ready-answered")));
        window.terminate();
        const Outcome outcome = window.waitForExit();
        expectStartLines(outcome.err, window.pid(), QStringLiteral("app_entry ok"));
    }
    QFile::remove(bundle.file(QStringLiteral("events.log")));
    {
        const QString errFile = bundle.file(QStringLiteral("stderr.txt"));
        WindowProcess window(bundle, {}, {}, WindowProcess::Stderr::file, errFile);
        ASSERT_TRUE(bundle.waitForEvent(QStringLiteral("ready-answered")));
        QFile err(errFile);
        ASSERT_TRUE(err.open(QIODevice::ReadOnly));
        expectStartLines(err.readAll(), window.pid(), QStringLiteral("app_entry ok"));
    }
    EXPECT_FALSE(QFile::exists(bundle.file(kNativeLog)));
}

TEST(WindowStartupLog, WithoutAppTheProgramLogsItAndKeepsRunning)
{
    WindowBundle bundle(/*withApp=*/false);
    WindowProcess window(bundle, {}, {}, WindowProcess::Stderr::nullDevice);
    ASSERT_TRUE(processEventsUntil([&] { return bundle.read(kNativeLog).contains("app_entry"); }));
    expectStartLines(bundle.read(kNativeLog), window.pid(), QStringLiteral("app_entry error=no_app_framework"));
    EXPECT_TRUE(window.running());
    window.terminate();   // no App to wait for: ends at once
    EXPECT_EQ(window.waitForExit().exitCode, 0);
}

TEST(WindowEntry, VersionHelpAndAnUnknownSwitchAnswerWithoutADisplayAndStartNothing)
{
    WindowBundle bundle;
    struct Case {
        QStringList arguments;
        int exitCode;
        QRegularExpression out;
        QRegularExpression err;
    };
    const Case cases[] = {
        {{"--version"}, 0, QRegularExpression(R"(^Tarnwick \d+\.\d+\.\d+\n$)"), QRegularExpression("^$")},
        {{"--minimized", "--help"}, 0, QRegularExpression(R"(^Usage: Tarnwick .*--minimized.*--version)",
                                                          QRegularExpression::DotMatchesEverythingOption),
         QRegularExpression("^$")},
        {{"-h"}, 0, QRegularExpression("^Usage: Tarnwick "), QRegularExpression("^$")},
        {{"--minimised"}, 2, QRegularExpression("^$"),
         QRegularExpression(R"(^Tarnwick: unknown switch --minimised \(Tarnwick --help lists the switches\)\n$)")},
    };
    for (const Case& c : cases) {
        QProcess process;
        QProcessEnvironment env = bundle.environment({});
        // No display at all: the answers come before the toolkit would need one.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(env);
        process.start(bundle.program(), c.arguments);
        ASSERT_TRUE(process.waitForFinished(10'000)) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(process.exitCode(), c.exitCode) << c.arguments.join(' ').toStdString();
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_TRUE(c.out.match(out).hasMatch()) << out.toStdString();
        EXPECT_TRUE(c.err.match(err).hasMatch()) << err.toStdString();
    }
    EXPECT_TRUE(bundle.events().filter(QStringLiteral("args ")).isEmpty());   // App never started
}

TEST(WindowEntry, AppGetsTheArgumentsLessTheProgramAndTheViewAsHost)
{
    WindowBundle bundle;
    WindowProcess window(bundle, {QStringLiteral("--minimized"), QStringLiteral("tarnwick://paid"), QStringLiteral("x=1")});
    ASSERT_TRUE(bundle.waitForEvent(QStringLiteral("ready-answered")));
    const QStringList events = bundle.events();
    EXPECT_EQ(events.count(QStringLiteral(R"(args ["--minimized","tarnwick://paid","x=1"])")), 1) << events.join('|').toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("host RuntimeViewController")));
    // A cold-start link stays in the arguments: nothing arrives on the channel.
    window.terminate();
    ASSERT_EQ(window.waitForExit().exitCode, 0);
    EXPECT_EQ(appEvents(bundle), (QStringList{"shutdown", "complete-sent"}));
}

TEST(WindowQuit, SigtermBeforeReadyEndsAtOnce)
{
    WindowBundle bundle;
    WindowProcess window(bundle, {}, {QStringLiteral("TARNWICK_TEST_APP_READY=0")});
    ASSERT_TRUE(processEventsUntil([&] { return !bundle.events().isEmpty(); }));
    window.terminate();
    const Outcome outcome = window.waitForExit();
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_TRUE(appEvents(bundle).isEmpty());
}

TEST(WindowQuit, SigtermAfterReadyWaitsForShutdownComplete)
{
    WindowBundle bundle;
    const QString release = bundle.file(QStringLiteral("release"));
    WindowProcess window(bundle, {}, {QStringLiteral("TARNWICK_TEST_APP_HOLD=") + release});
    ASSERT_TRUE(bundle.waitForEvent(QStringLiteral("ready-answered")));
    window.terminate();
    ASSERT_TRUE(bundle.waitForEvent(QStringLiteral("shutdown")));
    EXPECT_TRUE(window.running());   // App holds its answer; the deadline is 15 s away

    bundle.write(QStringLiteral("release"), "");
    const Outcome outcome = window.waitForExit();
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(appEvents(bundle), (QStringList{"shutdown", "complete-sent"}));
}

TEST(WindowLaunches, ASecondLaunchHandsItsLinkOrAReopenToTheFirst)
{
    WindowBundle bundle;
    bundle.write(QStringLiteral("home/.config/mimeapps.list"),
                 "[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\ntext/html=firefox.desktop;\n");
    WindowProcess first(bundle, {});
    ASSERT_TRUE(bundle.waitForEvent(QStringLiteral("ready-answered")));

    const Outcome paid = runToEnd(bundle, {QStringLiteral("tarnwick://PAID/")});
    EXPECT_EQ(paid.exitCode, 0);
    ASSERT_TRUE(bundle.waitForEvent(QStringLiteral("paid")));

    EXPECT_EQ(runToEnd(bundle, {}).exitCode, 0);
    ASSERT_TRUE(bundle.waitForEvent(QStringLiteral("relaunch")));

    EXPECT_EQ(runToEnd(bundle, {QStringLiteral("--minimized")}).exitCode, 0);   // hands over nothing
    EXPECT_EQ(runToEnd(bundle, {QStringLiteral("tarnwick://open")}).exitCode, 0);
    ASSERT_TRUE(bundle.waitForEvent(QStringLiteral("show")));

    EXPECT_EQ(appEvents(bundle), (QStringList{"paid", "relaunch", "show"}));
    EXPECT_EQ(bundle.events().filter(QStringLiteral("args ")).size(), 1);   // the later launches never started App
    EXPECT_TRUE(first.running());

    // The program registered itself as the handler of the links.
    const QByteArray entry = bundle.read(QStringLiteral("home/.local/share/applications/ru.tarnwick.mac.desktop"));
    EXPECT_TRUE(entry.contains("\nExec=" + QFile::encodeName(bundle.program()) + " %u\n")) << entry.toStdString();
    EXPECT_TRUE(entry.contains("\nMimeType=x-scheme-handler/tarnwick;\n"));
    EXPECT_EQ(bundle.read(QStringLiteral("home/.config/mimeapps.list")),
              "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/tarnwick=ru.tarnwick.mac.desktop\n"
              "\n[Added Associations]\ntext/html=firefox.desktop;\n");
}

TEST(WindowLaunches, AStaleSocketIsTakenOverAndUpdateLaunchesRunOnTheirOwn)
{
    WindowBundle bundle;
    {
        WindowProcess gone(bundle, {});
        ASSERT_TRUE(bundle.waitForEvent(QStringLiteral("ready-answered")));
    }   // killed: its socket file stays behind
    ASSERT_TRUE(QFile::exists(bundle.file(QStringLiteral("home/ru.tarnwick.mac/instance.sock"))));
    QFile::remove(bundle.file(QStringLiteral("events.log")));

    WindowProcess next(bundle, {QStringLiteral("--wait-pid=1")});
    ASSERT_TRUE(bundle.waitForEvent(QStringLiteral("ready-answered")));
    EXPECT_EQ(runToEnd(bundle, {QStringLiteral("tarnwick://paid")}).exitCode, 0);
    ASSERT_TRUE(bundle.waitForEvent(QStringLiteral("paid")));
    EXPECT_TRUE(next.running());
}
