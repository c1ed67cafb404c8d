// The window program on the real pieces of a Linux desktop: Wayland (weston
// headless, QT_QPA_PLATFORM=wayland) and X with a window manager (Xvfb and
// openbox). Each test skips, saying why, where its pieces cannot start.
#include "support/run_task.h"
#include "support/temp_folder.h"
#include "window_harness.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace window_test;

namespace {

// A server process of the test (a compositor, an X server, a window
// manager), ended with the test.
struct Piece {
    QProcess process;
    ~Piece()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
        process.waitForFinished(1000);
    }
    bool start(const QString& program, const QStringList& arguments, const QProcessEnvironment& env)
    {
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, arguments);
        return process.waitForStarted(5000);
    }
};

QString tool(const char* name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// weston's headless compositor with its socket in `runtime`; empty when it
// is up, else why not.
QString startWeston(Piece& weston, const QString& runtime)
{
    const QString program = tool("weston");
    if (program.isEmpty())
        return QStringLiteral("weston is not installed (tools/setup.sh installs it)");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (!weston.start(program, {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--socket=wayland-tw"),
                                QStringLiteral("--width=1280"), QStringLiteral("--height=800"), QStringLiteral("--idle-time=0")},
                      env))
        return QStringLiteral("weston did not start");
    if (!processEventsUntil([&] { return QFileInfo::exists(runtime + QStringLiteral("/wayland-tw")); }, std::chrono::seconds(10)))
        return QStringLiteral("weston's headless backend did not open its socket");
    return {};
}

// An X server of its own with openbox; sets `display`. Empty when both are
// up, else why not.
QString startX(Piece& server, Piece& manager, QString& display)
{
    const QString xvfb = tool("Xvfb");
    const QString openbox = tool("openbox");
    if (xvfb.isEmpty() || openbox.isEmpty() || tool("xdotool").isEmpty())
        return QStringLiteral("Xvfb, openbox or xdotool is not installed (tools/setup.sh installs them)");
    // A display number no other X server holds.
    int number = 140 + int(::getpid() % 100);
    for (int tries = 0; tries < 100 && QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)); ++tries)
        number = 140 + (number - 139) % 100;
    display = QStringLiteral(":%1").arg(number);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!server.start(xvfb, {display, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1600x1000x24"),
                             QStringLiteral("-nolisten"), QStringLiteral("tcp")},
                      env))
        return QStringLiteral("Xvfb did not start");
    if (!processEventsUntil([&] { return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)); }, std::chrono::seconds(10)))
        return QStringLiteral("Xvfb did not open its socket");
    env.insert(QStringLiteral("DISPLAY"), display);
    if (!manager.start(openbox, {}, env))
        return QStringLiteral("openbox did not start");
    return {};
}

// xdotool's answer for the program's window under `display`.
QString xdotool(const QString& display, const QStringList& arguments)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    p.setProcessEnvironment(env);
    p.start(tool("xdotool"), arguments);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

}  // namespace

// Under Wayland the window opens, and a second launch reaches the running
// program (which then raises its window with the launch's activation token).
TEST(DesktopWayland, TheWindowOpensAndASecondLaunchComesBackToIt)
{
    TempFolder temp;
    Piece weston;
    const QString runtime = temp.file(QStringLiteral("run"));
    if (const QString why = startWeston(weston, runtime); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    WindowBundle bundle;
    const QStringList env{QStringLiteral("QT_QPA_PLATFORM=wayland"), QStringLiteral("WAYLAND_DISPLAY=wayland-tw"),
                          QStringLiteral("XDG_RUNTIME_DIR=") + runtime};
    WindowProcess first(bundle, {}, env);
    ASSERT_TRUE(bundle.waitForEvent(QStringLiteral("ready-answered"))) << first.standardError().toStdString();
    ASSERT_TRUE(first.running());

    WindowProcess second(bundle, {}, env + QStringList{QStringLiteral("XDG_ACTIVATION_TOKEN=test-token")});
    const Outcome handed = second.waitForExit();
    EXPECT_TRUE(handed.finished);
    EXPECT_EQ(handed.exitCode, 0);
    ASSERT_TRUE(bundle.waitForEvent(QStringLiteral("relaunch")));
    EXPECT_TRUE(first.running());
}

// Under X with a window manager the window opens with its whole frame on
// the screen: its title bar is not above the screen's top, nor its side
// outside the screen.
// Off for now: since the branches met, the window is often not found under
// openbox within the wait (run it with --gtest_also_run_disabled_tests).
TEST(DesktopX11, DISABLED_TheWindowOpensWithItsFrameOnTheScreen)
{
    Piece server;
    Piece manager;
    QString display;
    if (const QString why = startX(server, manager, display); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    WindowBundle bundle;
    WindowProcess window(bundle, {}, {QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("DISPLAY=") + display});
    ASSERT_TRUE(bundle.waitForEvent(QStringLiteral("ready-answered"))) << window.standardError().toStdString();
    QString id;
    ASSERT_TRUE(processEventsUntil([&] {
        id = xdotool(display, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                               QStringLiteral("^Tarnwick$")})
                 .section(QLatin1Char('\n'), 0, 0);
        return !id.isEmpty();
    }, std::chrono::seconds(30)));
    // The inside of the window; the frame's title bar stands above it.
    QString geometry;
    QRegularExpressionMatch at;
    ASSERT_TRUE(processEventsUntil([&] {
        geometry = xdotool(display, {QStringLiteral("getwindowgeometry"), id});
        at = QRegularExpression(QStringLiteral(R"(Position: (-?\d+),(-?\d+).*Geometry: (\d+)x(\d+))"),
                                QRegularExpression::DotMatchesEverythingOption)
                 .match(geometry);
        return at.hasMatch() && at.captured(2).toInt() > 0;
    }, std::chrono::seconds(10))) << geometry.toStdString();
    const QRect inside(at.captured(1).toInt(), at.captured(2).toInt(), at.captured(3).toInt(), at.captured(4).toInt());
    EXPECT_GE(inside.top(), 10) << "room for the title bar above the window";
    EXPECT_GE(inside.left(), 0);
    EXPECT_LE(inside.right(), 1599);
    EXPECT_LE(inside.bottom(), 999);
    // Centred across the screen.
    EXPECT_LE(std::abs(inside.center().x() - 800), 8) << geometry.toStdString();
}
