// The window program on the real pieces of a Linux desktop: Wayland (weston,
// QT_QPA_PLATFORM=wayland) and X with a window manager (Xvfb and openbox,
// with the picom compositor). The start-up cases run the program with the
// stand-in App; the dialog cases run the real program over the doubles as
// tools/demo.sh wires it and read what is on the screen. Each test skips,
// saying why, where its pieces cannot start.
#include "support/run_task.h"
#include "support/temp_folder.h"
#include "window_harness.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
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
    // `readOutput` keeps its output readable (an X server tells the
    // display it took there).
    bool start(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
               bool readOutput = false)
    {
        process.setProcessEnvironment(env);
        if (!readOutput)
            process.setStandardOutputFile(QProcess::nullDevice());
        if (!readOutput)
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
    // Drawn (pixman) and open to weston-screenshooter (--debug): a test
    // can see what the output shows.
    if (!weston.start(program, {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--socket=wayland-tw"),
                                QStringLiteral("--width=1280"), QStringLiteral("--height=800"), QStringLiteral("--idle-time=0"),
                                QStringLiteral("--use-pixman"), QStringLiteral("--debug")},
                      env))
        return QStringLiteral("weston did not start");
    if (!processEventsUntil([&] { return QFileInfo::exists(runtime + QStringLiteral("/wayland-tw")); }, std::chrono::seconds(10)))
        return QStringLiteral("weston's headless backend did not open its socket");
    return {};
}

// What weston's output shows (weston-screenshooter into `folder`); a null
// image when it cannot tell.
QImage westonOutput(const QString& runtime, const QString& folder)
{
    QDir dir(folder);
    dir.mkpath(QStringLiteral("."));
    for (const QString& old : dir.entryList({QStringLiteral("wayland-screenshot-*.png")}))
        dir.remove(old);
    QProcess shooter;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-tw"));
    shooter.setProcessEnvironment(env);
    shooter.setWorkingDirectory(folder);
    shooter.start(QStandardPaths::findExecutable(QStringLiteral("weston-screenshooter")), {});
    shooter.waitForFinished(10'000);
    const QStringList shots = dir.entryList({QStringLiteral("wayland-screenshot-*.png")});
    return shots.isEmpty() ? QImage() : QImage(dir.filePath(shots.first())).convertToFormat(QImage::Format_RGB32);
}

// How many of the output's pixels are the light grey of the window's
// empty inside (weston's own background and panel are dark).
int lightPixels(const QImage& output)
{
    int light = 0;
    for (int y = 0; y < output.height(); y += 4)
        for (int x = 0; x < output.width(); x += 4)
            light += std::min({qRed(output.pixel(x, y)), qGreen(output.pixel(x, y)), qBlue(output.pixel(x, y))}) > 200;
    return light * 16;
}

// The screen of the test's X server.
constexpr QSize kXScreen(1600, 1000);

QProcessEnvironment onDisplay(const QString& display)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    return env;
}

// A tool's answer on `display`.
QString runOn(const QString& display, const char* name, const QStringList& arguments)
{
    QProcess p;
    p.setProcessEnvironment(onDisplay(display));
    p.start(tool(name), arguments);
    p.waitForFinished(10'000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// An X server of its own; sets `display`. Empty when it is up, else why not.
QString startXServer(Piece& server, QString& display)
{
    const QString xvfb = tool("Xvfb");
    if (xvfb.isEmpty() || tool("xdotool").isEmpty())
        return QStringLiteral("Xvfb or xdotool is not installed (tools/setup.sh installs them)");
    // The server picks a free display itself and writes its number on the
    // standard output once it listens: a number chosen here could be taken
    // by another test's or tool's X server starting at the same moment.
    const QString screen = QStringLiteral("%1x%2x24").arg(kXScreen.width()).arg(kXScreen.height());
    if (!server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                             QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp")},
                      QProcessEnvironment::systemEnvironment(), true))
        return QStringLiteral("Xvfb did not start");
    QByteArray said;
    processEventsUntil([&] {
        said += server.process.readAllStandardOutput();
        return said.contains('\n') || server.process.state() == QProcess::NotRunning;
    }, std::chrono::seconds(30));
    bool isNumber = false;
    const int number = said.trimmed().toInt(&isNumber);
    if (!said.contains('\n') || !isNumber)
        return QStringLiteral("Xvfb did not open a display");
    display = QStringLiteral(":%1").arg(number);
    // Listening is not yet answering: a server that had the same number
    // before and is still going away can take a client's connection and drop
    // it (openbox and weston then end at once, unable to open the display).
    // The display is up once a client gets this server's answer, its size.
    const QString size = QStringLiteral("%1 %2").arg(kXScreen.width()).arg(kXScreen.height());
    bool ended = false;
    if (!processEventsUntil([&] {
            ended = server.process.state() == QProcess::NotRunning;
            return ended || runOn(display, "xdotool", {QStringLiteral("getdisplaygeometry")}) == size;
        }, std::chrono::seconds(30)) || ended)
        return QStringLiteral("Xvfb on %1 did not answer").arg(display);
    return {};
}

// The window a window property names ("window id # 0x..."), or empty.
QString namedWindow(const QString& said)
{
    return QRegularExpression(QStringLiteral(R"(window id # (0x[0-9a-f]+))")).match(said).captured(1);
}

// Whether a window manager is running on `display`: the root names its
// check window, and that window names itself. A check left on the root by a
// manager that has gone names a window that is no more.
bool managerRunning(const QString& display)
{
    const QString property = QStringLiteral("_NET_SUPPORTING_WM_CHECK");
    const QString check = namedWindow(runOn(display, "xprop", {QStringLiteral("-root"), property}));
    return !check.isEmpty() && namedWindow(runOn(display, "xprop", {QStringLiteral("-id"), check, property})) == check;
}

// An X server of its own with openbox in charge of it; sets `display`.
// Empty when both are up, else why not.
QString startX(Piece& server, Piece& manager, QString& display)
{
    const QString openbox = tool("openbox");
    if (openbox.isEmpty() || tool("xprop").isEmpty())
        return QStringLiteral("openbox or xprop is not installed (tools/setup.sh installs them)");
    if (const QString why = startXServer(server, display); !why.isEmpty())
        return why;
    // A window mapped while the manager is still taking the screen over can
    // be left unmapped and unmanaged; a session starts its manager first, and
    // so does the test: the manager is in charge once it names itself on the
    // root window. On a loaded machine an openbox now and then never gets
    // there (or ends at once): a second one is given the chance, and its
    // check is not mistaken for one the first left behind.
    auto inCharge = [&] {
        bool ended = false;
        return processEventsUntil([&] {
            ended = manager.process.state() == QProcess::NotRunning;
            return ended || managerRunning(display);
        }, std::chrono::seconds(10)) && !ended;
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (manager.process.state() != QProcess::NotRunning) {
            manager.process.kill();
            manager.process.waitForFinished(3000);
        }
        if (!manager.start(openbox, {}, onDisplay(display), true))
            return QStringLiteral("openbox did not start");
        if (inCharge())
            return {};
    }
    return QStringLiteral("openbox did not take the screen over (%1; it said: %2)")
        .arg(manager.process.state() == QProcess::Running ? QStringLiteral("still running") : QStringLiteral("ended"),
             QString::fromUtf8(manager.process.readAllStandardError()).right(500));
}

// The same, with the tools that read what the screen shows at hand.
QString startXToRead(Piece& server, Piece& manager, QString& display)
{
    if (tool("import").isEmpty() || tool("xwininfo").isEmpty())
        return QStringLiteral("import (imagemagick) or xwininfo (x11-utils) is not installed (tools/setup.sh installs them)");
    return startX(server, manager, display);
}

// An X server with openbox in charge of it, for one test.
struct ManagedX {
    Piece server;
    Piece manager;
    QString display;
    // Empty when both are up, else why not.
    QString start() { return startX(server, manager, display); }
};

QString xdotool(const QString& display, const QStringList& arguments)
{
    return runOn(display, "xdotool", arguments);
}

// The first visible window named `name` (a regular expression) on `display`,
// looked for until `wait` passes or `alive` says the program has gone. `by`
// is what is matched: "--name", or "--class" for a window that gives its
// title only in the newer form xdotool does not read (weston's).
QString findWindow(const QString& display, const QString& name, std::chrono::seconds wait,
                   const std::function<bool()>& alive = [] { return true; }, const QString& by = QStringLiteral("--name"))
{
    QString id;
    processEventsUntil([&] {
        id = xdotool(display, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), by, name})
                 .section(QLatin1Char('\n'), 0, 0);
        return !id.isEmpty() || !alive();
    }, wait);
    return id;
}

// The inside of a window on the screen (under a manager too: not its frame).
QRect insideOf(const QString& display, const QString& id)
{
    const QString info = runOn(display, "xwininfo", {QStringLiteral("-id"), id});
    auto number = [&](const char* label) {
        return QRegularExpression(QString::fromLatin1(label) + QStringLiteral(R"(:\s+(-?\d+))")).match(info).captured(1).toInt();
    };
    return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height"));
}

// What the screen shows in `area`.
QImage grab(const QString& display, const TempFolder& temp, const QRect& area)
{
    const QString file = temp.file(QStringLiteral("shot.png"));
    QFile::remove(file);
    runOn(display, "import", {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                              QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y()),
                              QStringLiteral("+repage"), QStringLiteral("png:") + file});
    return QImage(file).convertToFormat(QImage::Format_RGB32);
}

// A press at `at`. weston nested in the X server takes its pointer's place
// from X as the pointer enters its window, and from then on adds up the
// moves it hears. Its window is mapped under the pointer, and on a loaded
// machine weston now and then starts without that place: its pointer then
// stays in the output's corner whatever X does, and every press lands on
// its panel's terminal launcher there (which opens a terminal over the
// page). The pointer leaves for the screen's far corner (outside weston's
// output and the window alike) and comes back onto the point: the entry
// tells weston, or the window's own X client, exactly where it is, ahead of
// the press in the same stream.
void click(const QString& display, QPoint at)
{
    xdotool(display,
            {QStringLiteral("mousemove"), QString::number(kXScreen.width() - 1), QString::number(kXScreen.height() - 1)});
    xdotool(display, {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                      QStringLiteral("1")});
}

int darkest(QRgb c) { return std::min({qRed(c), qGreen(c), qBlue(c)}); }
int brightest(QRgb c) { return std::max({qRed(c), qGreen(c), qBlue(c)}); }

// The box around every pixel of `image` inside `within` lighter than
// `threshold` in all its channels.
QRect lightBox(const QImage& image, int threshold, QRect within = {})
{
    if (within.isNull())
        within = image.rect();
    QRect box;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            if (darkest(image.pixel(x, y)) > threshold)
                box |= QRect(x, y, 1, 1);
    return box;
}

// The home screen of the real program in the light theme: its page and
// side column are nearly white; under the scrim of a dialog (black at 54 %)
// no pixel of them is lighter than mid grey.
constexpr int kPage = 200;
constexpr int kDimmed = 140;
// Where the home screen's location pill sits in the 1100x720 window, and
// places of the page and the side column no dialog covers.
constexpr QPoint kLocationPill(658, 421);
const QPoint kOpenPlaces[] = {{100, 360}, {1000, 150}, {60, 520}};

bool showsAt(const QImage& window, const std::function<bool(QRgb)>& test)
{
    for (QPoint at : kOpenPlaces)
        if (!window.rect().contains(at) || !test(window.pixel(at)))
            return false;
    return true;
}
// The page's light places alone are also what a window shows before it has
// painted anything: the dial's colour, found down a column through it (the
// window's top may sit under weston's panel), says the home screen is drawn.
bool homeShown(const QImage& window)
{
    if (!showsAt(window, [](QRgb c) { return darkest(c) > kPage; }))
        return false;
    constexpr int kThroughDial = 620;
    for (int y = 120; y < std::min(window.height(), 340); ++y)
        if (window.width() > kThroughDial && brightest(window.pixel(kThroughDial, y)) - darkest(window.pixel(kThroughDial, y)) > 80)
            return true;
    return false;
}
// The page's light colours under the scrim come out between 110 and 120:
// the places must show that, not merely something dark (a window of
// another program opened over the page, a black terminal).
constexpr int kScrimFloor = 90;
bool dimmed(const QImage& window)
{
    return showsAt(window, [](QRgb c) { return darkest(c) >= kScrimFloor && brightest(c) <= kDimmed; });
}

// Presses the location pill of the home screen (the window's inside at
// `origin` on the screen) until the scrim is over the window, then answers
// the window as it shows the picker, its panel (the light pixels inside
// `within`, the part of the window nothing else covers) no longer moving; a
// null image when it never opened.
QImage openPicker(const QString& display, QPoint origin, const std::function<QImage()>& window, QRect within = {})
{
    QImage shot;
    if (!processEventsUntil([&] { return homeShown(shot = window()); }, std::chrono::seconds(60)))
        return {};
    const QDeadlineTimer deadline(90'000);
    // Pressed again only while nothing has come of a press: once the scrim is
    // up a second press would land on the picker's own tiles.
    bool up = false;
    while (!up && !deadline.hasExpired()) {
        click(display, origin + kLocationPill);
        up = processEventsUntil([&] { return dimmed(shot = window()); }, std::chrono::seconds(20));
    }
    QRect panel;
    if (!up || !processEventsUntil([&] {
            shot = window();
            const QRect now = lightBox(shot, kPage, within);
            const bool still = dimmed(shot) && now == panel && now.width() > 300;
            panel = now;
            return still;
        }, std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 10'000))))
        return {};
    return shot;
}

// The support tab of the 1100x720 window whose inside is `inside`, then its
// attach dialog: the dialog's window, or empty when it never opened. The
// side column's support row, then the composer's attach button at the foot
// of the tab (pressed again until the tab has drawn it).
QString openAttachDialog(const QString& display, const QRect& inside)
{
    constexpr QPoint kSupportRow(78, 185);
    constexpr QPoint kAttachButton(350, 665);
    const QString title = QStringLiteral("^(Прикрепить файл|Attach a file)$");
    click(display, inside.topLeft() + kSupportRow);
    QString dialog;
    const QDeadlineTimer deadline(60'000);
    while (dialog.isEmpty() && !deadline.hasExpired()) {
        click(display, inside.topLeft() + kAttachButton);
        dialog = findWindow(display, title, std::chrono::seconds(5));
    }
    return dialog;
}

// The real program over the doubles, as tools/demo.sh wires it: the backend
// double, the helper with the core double, a private session bus. Ended
// with the test: the demo then stops all it started.
class RealProgram {
public:
    RealProgram(const TempFolder& temp, const QString& display, const QStringList& switches, const QStringList& extraEnv = {})
        : temp_(temp)
    {
        const QString build = QStringLiteral(TARNWICK_BUILD_ROOT);
        for (const char* piece : {"bundle/libApp.so", "bundle/TarnwickHelper", "tools/backend_double/tarnwick-backend-double",
                                  "tools/core_double/tarnwick-core-double",
                                  "tools/session_double/tarnwick-session-double"}) {
            if (!QFileInfo::exists(build + QLatin1Char('/') + QString::fromLatin1(piece))) {
                missing_ = QStringLiteral("%1 is not built").arg(QString::fromLatin1(piece));
                return;
            }
        }
        QProcessEnvironment env = onDisplay(display);
        env.insert(QStringLiteral("TARNWICK_DEMO_SKIP_SETUP"), QStringLiteral("1"));
        env.insert(QStringLiteral("TARNWICK_DEMO_SKIP_BUILD"), QStringLiteral("1"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        for (const QString& pair : extraEnv)
            env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        process_.setProcessEnvironment(env);
        process_.setStandardOutputFile(temp.file(QStringLiteral("demo.out")));
        process_.setStandardErrorFile(temp.file(QStringLiteral("demo.err")));
        // A group of its own: whatever is left of it can be ended at once.
        process_.setChildProcessModifier([] { ::setsid(); });
        process_.start(QStringLiteral("bash"), QStringList{QStringLiteral(TARNWICK_SOURCE_ROOT "/tools/demo.sh"),
                                                           QStringLiteral("--build-dir"), build} +
                                                   switches);
        process_.waitForStarted(5000);
    }
    ~RealProgram()
    {
        const qint64 pid = process_.processId();
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            process_.waitForFinished(25'000);
        }
        if (pid > 0)
            ::kill(-pid, SIGKILL);
        process_.waitForFinished(2000);
    }
    // Why it cannot run here, or empty.
    QString missing() const { return missing_; }
    // Waits for its main window on `display`: its id and its inside, at the
    // size the window opens with. Skips the test where the program cannot
    // run here and fails it when no such window shows; the caller returns
    // then (a skip or a fatal failure ends only this function).
    void openMainWindow(const QString& display, QString& id, QRect& inside) const
    {
        if (!missing_.isEmpty())
            GTEST_SKIP() << missing_.toStdString();
        id = findWindow(display, QStringLiteral("^Tarnwick$"), std::chrono::seconds(90), [this] { return running(); });
        if (outOfReach())
            GTEST_SKIP() << log();
        ASSERT_FALSE(id.isEmpty()) << log();
        inside = insideOf(display, id);
        ASSERT_EQ(inside.size(), QSize(1100, 720));
    }
    bool running() const { return process_.state() == QProcess::Running; }
    // A demo that could not reach the tree as its user ends with 77.
    bool outOfReach() const { return !running() && process_.exitCode() == 77; }
    std::string log() const
    {
        return (temp_.read(QStringLiteral("demo.out")) + temp_.read(QStringLiteral("demo.err"))).right(3000).toStdString();
    }

private:
    const TempFolder& temp_;
    QProcess process_;
    QString missing_;
};

}  // namespace

// Under Wayland the window opens, and a second launch reaches the running
// program, which brings its minimised window back: with the launch's
// activation token where the compositor activates windows, else (weston)
// by mapping it afresh.
TEST(DesktopWayland, AMinimisedWindowComesBackOnASecondLaunch)
{
    TempFolder temp;
    Piece weston;
    const QString runtime = temp.file(QStringLiteral("run"));
    if (const QString why = startWeston(weston, runtime); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    if (tool("weston-screenshooter").isEmpty())
        GTEST_SKIP() << "weston-screenshooter is not installed (the weston package has it)";
    WindowBundle bundle;
    const QString minimize = temp.file(QStringLiteral("minimize-now"));   // written when the window is to minimise
    const QStringList env{QStringLiteral("QT_QPA_PLATFORM=wayland"), QStringLiteral("WAYLAND_DISPLAY=wayland-tw"),
                          QStringLiteral("XDG_RUNTIME_DIR=") + runtime};
    WindowProcess first(bundle, {}, env + QStringList{QStringLiteral("TARNWICK_TEST_APP_MINIMIZE=") + minimize});
    ASSERT_TRUE(bundle.waitForEvent(QStringLiteral("ready-answered"))) << first.standardError().toStdString();
    const QString shots = temp.file(QStringLiteral("shots"));
    // The window's inside is 1100x720: most of it shows.
    constexpr int kWindowShown = 500'000;
    constexpr int kWindowGone = 50'000;
    int light = 0;
    auto shows = [&](auto test) {
        return processEventsUntil([&] {
            const QImage output = westonOutput(runtime, shots);
            light = output.isNull() ? -1 : lightPixels(output);
            return light >= 0 && test(light);
        }, std::chrono::seconds(30));
    };
    if (!shows([](int n) { return n >= 0; }))
        GTEST_SKIP() << "weston-screenshooter took no picture of the output";
    ASSERT_TRUE(shows([&](int n) { return n > kWindowShown; })) << light;

    temp.write(QStringLiteral("minimize-now"), "now");
    ASSERT_TRUE(bundle.waitForEvent(QStringLiteral("minimized")));
    ASSERT_TRUE(shows([&](int n) { return n < kWindowGone; })) << "weston left the minimised window on the output: " << light;

    WindowProcess second(bundle, {}, env + QStringList{QStringLiteral("XDG_ACTIVATION_TOKEN=test-token")});
    const Outcome handed = second.waitForExit();
    EXPECT_TRUE(handed.finished);
    EXPECT_EQ(handed.exitCode, 0);
    ASSERT_TRUE(bundle.waitForEvent(QStringLiteral("relaunch")));
    EXPECT_TRUE(shows([&](int n) { return n > kWindowShown; })) << "the window did not come back: " << light;
    EXPECT_TRUE(first.running());
}

// Under X with a window manager the window opens with its whole frame on
// the screen: its title bar is not above the screen's top, nor its side
// outside the screen.
TEST(DesktopX11, TheWindowOpensWithItsFrameOnTheScreen)
{
    ManagedX x;
    if (const QString why = x.start(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString& display = x.display;
    WindowBundle bundle;
    WindowProcess window(bundle, {}, {QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("DISPLAY=") + display});
    ASSERT_TRUE(bundle.waitForEvent(QStringLiteral("ready-answered"))) << window.standardError().toStdString();
    const QString id = findWindow(display, QStringLiteral("^Tarnwick$"), std::chrono::seconds(30));
    ASSERT_FALSE(id.isEmpty()) << runOn(display, "xwininfo", {QStringLiteral("-root"), QStringLiteral("-tree")}).toStdString();
    // Shown is not yet placed: the window counts once the manager has it in
    // its frame (it names the frame's sides on the window, left, right, top,
    // bottom) and in the normal state; its inside is then where it stays.
    QString said;
    QMargins frame;
    QRect inside;
    const bool framed = processEventsUntil([&] {
        said = runOn(display, "xprop",
                     {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS"), QStringLiteral("WM_STATE")});
        const QRegularExpressionMatch sides =
            QRegularExpression(QStringLiteral(R"(_NET_FRAME_EXTENTS\(CARDINAL\) = (\d+), (\d+), (\d+), (\d+))")).match(said);
        if (!sides.hasMatch() || !said.contains(QLatin1String("window state: Normal")))
            return false;
        const auto side = [&](int n) { return sides.captured(n).toInt(); };
        frame = QMargins(side(1), side(3), side(2), side(4));
        inside = insideOf(display, id);
        return !inside.isEmpty();
    }, std::chrono::seconds(30));
    ASSERT_TRUE(framed) << "openbox did not frame the window: " << said.toStdString();
    // The window gives the manager its icon for the title bar.
    const QString icon = runOn(display, "xprop", {QStringLiteral("-id"), id, QStringLiteral("-len"), QStringLiteral("8"),
                                                  QStringLiteral("_NET_WM_ICON")});
    EXPECT_TRUE(icon.startsWith(QLatin1String("_NET_WM_ICON(CARDINAL) = \tIcon ("))) << icon.left(200).toStdString();
    EXPECT_GE(inside.top(), 10) << "room for the title bar above the window";
    EXPECT_GE(inside.left(), 0);
    EXPECT_LE(inside.right(), kXScreen.width() - 1);
    EXPECT_LE(inside.bottom(), kXScreen.height() - 1);
    // The whole frame, title bar and borders, on the screen.
    const QRect outside = inside.marginsAdded(frame);
    EXPECT_TRUE(QRect(QPoint(), kXScreen).contains(outside))
        << outside.x() << "," << outside.y() << " " << outside.width() << "x" << outside.height();
    // Centred across the screen.
    EXPECT_LE(std::abs(inside.center().x() - 800), 8) << inside.x() << "," << inside.y();
}

// Under X with a window manager a minimised window comes back, in front,
// when the program is opened again.
TEST(DesktopX11, AMinimisedWindowComesBackOnASecondLaunch)
{
    ManagedX x;
    if (const QString why = x.start(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString& display = x.display;
    TempFolder temp;
    WindowBundle bundle;
    const QStringList env{QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("DISPLAY=") + display};
    WindowProcess first(bundle, {}, env + QStringList{QStringLiteral("TARNWICK_TEST_APP_MINIMIZE=") +
                                                      temp.file(QStringLiteral("minimize-now"))});
    ASSERT_TRUE(bundle.waitForEvent(QStringLiteral("ready-answered"))) << first.standardError().toStdString();
    const QString id = findWindow(display, QStringLiteral("^Tarnwick$"), std::chrono::seconds(30));
    ASSERT_FALSE(id.isEmpty());
    QString state;
    auto inState = [&](const char* wanted) {
        return processEventsUntil([&] {
            state = runOn(display, "xprop", {QStringLiteral("-id"), id, QStringLiteral("WM_STATE")});
            return state.contains(QLatin1String(wanted));
        }, std::chrono::seconds(30));
    };
    ASSERT_TRUE(inState("window state: Normal")) << state.toStdString();

    temp.write(QStringLiteral("minimize-now"), "now");
    ASSERT_TRUE(bundle.waitForEvent(QStringLiteral("minimized")));
    ASSERT_TRUE(inState("window state: Iconic")) << state.toStdString();

    // What the root hears: the startup notification's messages.
    Piece listener;
    const bool listening = !tool("xev").isEmpty() &&
                           listener.start(tool("xev"), {QStringLiteral("-root"), QStringLiteral("-event"), QStringLiteral("property")},
                                          onDisplay(display), true);
    WindowProcess second(bundle, {}, env + QStringList{QStringLiteral("DESKTOP_STARTUP_ID=tw-test-launch_TIME0")});
    EXPECT_EQ(second.waitForExit().exitCode, 0);
    ASSERT_TRUE(bundle.waitForEvent(QStringLiteral("relaunch")));
    EXPECT_TRUE(inState("window state: Normal")) << state.toStdString();
    // The desktop's launch feedback for that launch is ended by the running
    // program (the launch itself ended without a window).
    if (listening) {
        QByteArray heard;
        EXPECT_TRUE(processEventsUntil([&] {
            heard += listener.process.readAllStandardOutput();
            return heard.contains("_NET_STARTUP_INFO_BEGIN");
        }, std::chrono::seconds(30))) << heard.right(500).toStdString();
    }
    // In front: the manager made it the active window.
    QString active;
    EXPECT_TRUE(processEventsUntil([&] {
        active = xdotool(display, {QStringLiteral("getactivewindow")});
        return active == id;
    }, std::chrono::seconds(30))) << active.toStdString() << " is active, not " << id.toStdString();
}

// A dialog under a compositor that shadows every window: the picker is laid
// into the window, so the compositor has no window of its own to shadow. The
// picker's panel shows with rounded corners over the dimmed window, and the
// window's inside is the same pixel for pixel with the compositor's shadows
// and without the compositor at all: no square shadowed box anywhere.
TEST(DesktopX11, ADialogUnderACompositorHasNoSquareShadowAroundItsRoundedCorners)
{
    Piece server;
    Piece manager;
    Piece compositor;
    QString display;
    if (const QString why = startX(server, manager, display); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    if (tool("picom").isEmpty() || tool("import").isEmpty() || tool("xwininfo").isEmpty())
        GTEST_SKIP() << "picom, import (imagemagick) or xwininfo (x11-utils) is not installed (tools/setup.sh installs them)";
    // Shadows on every window, drawn without GL (Xvfb has none).
    if (!compositor.start(tool("picom"), {QStringLiteral("--config"), QStringLiteral("/dev/null"), QStringLiteral("--backend"),
                                          QStringLiteral("xrender"), QStringLiteral("-c")},
                          onDisplay(display)))
        GTEST_SKIP() << "picom did not start";
    TempFolder temp;
    RealProgram program(temp, display, {});
    QString id;
    QRect inside;
    program.openMainWindow(display, id, inside);
    if (IsSkipped() || HasFatalFailure())
        return;
    auto window = [&] { return grab(display, temp, inside); };
    const QImage shadowed = openPicker(display, inside.topLeft(), window);
    ASSERT_FALSE(shadowed.isNull()) << "the picker did not open; " << program.log();

    // The compositor is at work: the window's frame casts a shadow on the
    // bare screen to its left (else nothing here would show one).
    const QRect besideFrame(inside.left() - 16, inside.center().y(), 13, 1);
    const QPoint farAway(inside.left() / 2, inside.center().y());
    const QImage strip = grab(display, temp, besideFrame);
    int beside = 255;
    for (int x = 0; x < strip.width(); ++x)
        beside = std::min(beside, darkest(strip.pixel(x, 0)));
    const int screen = darkest(grab(display, temp, QRect(farAway, QSize(1, 1))).pixel(0, 0));
    if (beside >= screen - 8)
        GTEST_SKIP() << "picom drew no shadow around the window's frame (" << beside << " beside it, " << screen << " away)";

    // The panel: the only light pixels over the dimmed window.
    const QRect panel = lightBox(shadowed, kPage);
    EXPECT_TRUE(shadowed.rect().adjusted(8, 8, -8, -8).contains(panel))
        << panel.x() << "," << panel.y() << " " << panel.width() << "x" << panel.height();
    EXPECT_LE(std::abs(panel.center().x() - shadowed.rect().center().x()), 4);
    EXPECT_LE(std::abs(panel.center().y() - shadowed.rect().center().y()), 4);
    // Rounded: each corner of its box lies outside the panel, over the scrim.
    for (QPoint corner : {panel.topLeft(), panel.topRight(), panel.bottomLeft(), panel.bottomRight()})
        EXPECT_LE(brightest(shadowed.pixel(corner)), kDimmed) << corner.x() << "," << corner.y();

    // Without the compositor: the same window, pixel for pixel.
    compositor.process.terminate();
    ASSERT_TRUE(compositor.process.waitForFinished(5000));
    QImage bare;
    QRect changed;
    processEventsUntil([&] {
        bare = window();
        changed = QRect();
        for (int y = 0; y < bare.height(); ++y)
            for (int x = 0; x < bare.width(); ++x) {
                const QRgb a = shadowed.pixel(x, y);
                const QRgb b = bare.pixel(x, y);
                if (std::abs(qRed(a) - qRed(b)) > 6 || std::abs(qGreen(a) - qGreen(b)) > 6 || std::abs(qBlue(a) - qBlue(b)) > 6)
                    changed |= QRect(x, y, 1, 1);
            }
        return bare.size() == shadowed.size() && changed.isNull();
    }, std::chrono::seconds(10));
    ASSERT_EQ(bare.size(), shadowed.size());
    EXPECT_TRUE(changed.isNull()) << "the compositor changed " << changed.x() << "," << changed.y() << " " << changed.width() << "x"
                                  << changed.height() << " of the window";
}

// Under Wayland the picker is shown inside the window: centred in its
// bounds, over the window dimmed all around it. weston runs nested in an X
// server here: its headless backend has no seat to press the pill with.
TEST(DesktopWayland, ThePickerIsShownInsideTheWindow)
{
    Piece server;
    QString display;
    if (const QString why = startXServer(server, display); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    if (tool("weston").isEmpty() || tool("import").isEmpty() || tool("xwininfo").isEmpty())
        GTEST_SKIP() << "weston, import (imagemagick) or xwininfo (x11-utils) is not installed (tools/setup.sh installs them)";
    TempFolder temp;
    // No decorations of the toolkit's own: the window's bounds are its inside.
    RealProgram program(temp, display, {QStringLiteral("--wayland")}, {QStringLiteral("QT_WAYLAND_DISABLE_WINDOWDECORATION=1")});
    if (!program.missing().isEmpty())
        GTEST_SKIP() << program.missing().toStdString();
    const QString output = findWindow(display, QStringLiteral("^Weston Compositor$"), std::chrono::seconds(60),
                                      [&] { return program.running(); }, QStringLiteral("--class"));
    if (program.outOfReach())
        GTEST_SKIP() << program.log();
    ASSERT_FALSE(output.isEmpty()) << runOn(display, "xwininfo", {QStringLiteral("-root"), QStringLiteral("-tree")}).toStdString()
                                   << program.log();
    const QRect screen = insideOf(display, output);
    // The window: rows and columns of the page's light colour. weston's own
    // panel (its clock light on dark) may hide the window's top; the window's
    // bottom edge and its height place it.
    constexpr int kWestonPanel = 32;
    QRect window;
    ASSERT_TRUE(processEventsUntil([&] {
        const QImage shot = grab(display, temp, screen);
        QRect rows;
        for (int y = 0; y < shot.height(); ++y) {
            int light = 0;
            for (int x = 0; x < shot.width(); ++x)
                light += darkest(shot.pixel(x, y)) > kPage;
            if (light > shot.width() / 3)
                rows |= QRect(0, y, 1, 1);
        }
        QRect columns;
        for (int x = 0; x < shot.width() && !rows.isNull(); ++x) {
            int light = 0;
            for (int y = rows.top(); y <= rows.bottom(); ++y)
                light += darkest(shot.pixel(x, y)) > kPage;
            if (light > rows.height() / 3)
                columns |= QRect(x, 0, 1, 1);
        }
        window = QRect(columns.left(), rows.bottom() - 719, columns.width(), 720);
        return columns.width() == 1100 && window.top() >= 0;
    }, std::chrono::seconds(90))) << window.width() << "; " << program.log();
    const QRect belowPanel = QRect(QPoint(), window.size()).adjusted(0, std::max(0, kWestonPanel - window.top()), 0, 0);
    const QImage shown = openPicker(display, screen.topLeft() + window.topLeft(),
                                    [&] { return grab(display, temp, window.translated(screen.topLeft())); }, belowPanel);
    ASSERT_FALSE(shown.isNull()) << "the picker did not open; " << program.log();
    const QRect panel = lightBox(shown, kPage, belowPanel);
    EXPECT_GE(panel.width(), 400);
    EXPECT_GE(panel.height(), 300);
    EXPECT_TRUE(shown.rect().adjusted(8, 8, -8, -8).contains(panel))
        << panel.x() << "," << panel.y() << " " << panel.width() << "x" << panel.height();
    EXPECT_LE(std::abs(panel.center().x() - shown.rect().center().x()), 4);
    EXPECT_LE(std::abs(panel.center().y() - shown.rect().center().y()), 4);
    // All around it the window is dimmed, up to its edges.
    for (QPoint at : {QPoint(4, 360), QPoint(1095, 360), QPoint(550, 715), QPoint(550, panel.top() - 60)})
        EXPECT_LE(brightest(shown.pixel(at)), kDimmed) << at.x() << "," << at.y();
}

// Under X with a window manager the support tab's attach dialog belongs to
// the window: the toolkit's dialog (no file chooser portal on the demo's
// bus) names the main window as the window it is transient for, is modal
// to it, and the manager places it centred over it.
TEST(DesktopX11, TheAttachDialogIsTransientForTheWindowAndCentredOverIt)
{
    Piece server;
    Piece manager;
    QString display;
    if (const QString why = startXToRead(server, manager, display); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    TempFolder temp;
    RealProgram program(temp, display, {});
    QString id;
    QRect inside;
    program.openMainWindow(display, id, inside);
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(processEventsUntil([&] { return homeShown(grab(display, temp, inside)); }, std::chrono::seconds(60)))
        << program.log();

    const QString dialog = openAttachDialog(display, inside);
    ASSERT_FALSE(dialog.isEmpty()) << "the attach dialog did not open; " << program.log();

    // Once the manager has framed it: its owner and its place.
    QString said;
    QRect placed;
    const bool framed = processEventsUntil([&] {
        said = runOn(display, "xprop", {QStringLiteral("-id"), dialog, QStringLiteral("WM_TRANSIENT_FOR"),
                                        QStringLiteral("_NET_WM_STATE"), QStringLiteral("WM_STATE")});
        placed = insideOf(display, dialog);
        return said.contains(QLatin1String("window state: Normal")) && !placed.isEmpty();
    }, std::chrono::seconds(30));
    ASSERT_TRUE(framed) << said.toStdString();
    const QRegularExpressionMatch owner =
        QRegularExpression(QStringLiteral(R"(WM_TRANSIENT_FOR\(WINDOW\): window id # (0x[0-9a-f]+))")).match(said);
    ASSERT_TRUE(owner.hasMatch()) << said.toStdString();
    EXPECT_EQ(owner.captured(1).toULongLong(nullptr, 16), id.toULongLong()) << said.toStdString();
    EXPECT_TRUE(said.contains(QLatin1String("_NET_WM_STATE_MODAL"))) << said.toStdString();
    // Centred over the window (within a title bar's height: the toolkit
    // centres frames, the manager adds its own), and inside it.
    EXPECT_TRUE(inside.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
    EXPECT_LE(std::abs(placed.center().x() - inside.center().x()), 8) << placed.x();
    EXPECT_LE(std::abs(placed.center().y() - inside.center().y()), 32) << placed.y();
}

// Under X with a window manager a file attached through the dialog (its
// path typed, Return) leaves the message field looking focused: the
// composer's frame in the theme's primary colour and the Enter hint under
// it. The look follows the toolkit's focus, which the program has only
// while one of its windows is active.
TEST(DesktopX11, AfterAFileIsAttachedTheMessageFieldLooksFocused)
{
    Piece server;
    Piece manager;
    QString display;
    if (const QString why = startXToRead(server, manager, display); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    TempFolder temp;
    // A picture in a colour nothing else in the tab has, readable by the
    // user the demo runs the program as.
    const QColor mark(255, 0, 255);
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(mark);
    const QString path = temp.file(QStringLiteral("shared/mark.png"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(picture.save(path, "PNG"));
    const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                      QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    for (const QString& folder : {temp.path(), QFileInfo(path).absolutePath()})
        QFile::setPermissions(folder, open);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                    QFileDevice::ReadOther);
    RealProgram program(temp, display, {});
    QString id;
    QRect inside;
    program.openMainWindow(display, id, inside);
    if (IsSkipped() || HasFatalFailure())
        return;
    auto window = [&] { return grab(display, temp, inside); };
    ASSERT_TRUE(processEventsUntil([&] { return homeShown(window()); }, std::chrono::seconds(60))) << program.log();
    const QString dialog = openAttachDialog(display, inside);
    ASSERT_FALSE(dialog.isEmpty()) << "the attach dialog did not open; " << program.log();
    // The dialog has the keyboard (its name field the focus) once the
    // manager has made it the active window.
    QString active;
    ASSERT_TRUE(processEventsUntil([&] {
        active = xdotool(display, {QStringLiteral("getactivewindow")});
        return active == dialog;
    }, std::chrono::seconds(30))) << active.toStdString() << " is active, not the dialog " << dialog.toStdString();
    xdotool(display, {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), path});
    xdotool(display, {QStringLiteral("key"), QStringLiteral("Return")});

    // The composer: the band at the window's foot under the greeting.
    const QRect band(0, 520, inside.width(), inside.height() - 520);
    auto near = [](QRgb c, QColor want, int by) {
        return std::abs(qRed(c) - want.red()) <= by && std::abs(qGreen(c) - want.green()) <= by &&
               std::abs(qBlue(c) - want.blue()) <= by;
    };
    const QColor primary(0x4F, 0x46, 0xE5);
    // The frame's edges are the only long runs of the primary colour (the
    // send button is a 40 px disc): the rows they lie on.
    auto frameRows = [&](const QImage& shot) {
        QList<int> rows;
        for (int y = band.top(); y <= band.bottom(); ++y) {
            int run = 0;
            int longest = 0;
            for (int x = band.left(); x <= band.right(); ++x) {
                run = near(shot.pixel(x, y), primary, 40) ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            if (longest > 300)
                rows << y;
        }
        return rows;
    };
    auto chipShown = [&](const QImage& shot) {
        int n = 0;
        for (int y = band.top(); y <= band.bottom(); ++y)
            for (int x = band.left(); x <= band.right(); ++x)
                n += near(shot.pixel(x, y), mark, 12);
        return n > 400;
    };
    QImage shot;
    ASSERT_TRUE(processEventsUntil([&] { return findWindow(display, QStringLiteral("^(Прикрепить файл|Attach a file)$"),
                                                          std::chrono::seconds(0)).isEmpty() &&
                                                chipShown(shot = window()); },
                                   std::chrono::seconds(30)))
        << "no chip of the picked file; " << program.log();
    QList<int> rows;
    EXPECT_TRUE(processEventsUntil([&] { return !(rows = frameRows(shot = window())).isEmpty(); }, std::chrono::seconds(10)))
        << "the composer's frame shows no focus";
    // The Enter hint: ink on the page in the line under the frame, at its right.
    if (!rows.isEmpty()) {
        const QRect hint(inside.width() / 2, rows.last() + 3, inside.width() / 2 - 20, 22);
        int ink = 0;
        for (int y = hint.top(); y <= std::min(hint.bottom(), shot.height() - 1); ++y)
            for (int x = hint.left(); x <= hint.right(); ++x)
                ink += darkest(shot.pixel(x, y)) < 190;
        EXPECT_GT(ink, 40) << "no Enter hint under the frame";
    }
}
