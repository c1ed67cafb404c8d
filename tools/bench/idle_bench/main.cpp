// What the window program costs while nothing happens. The real window runs
// in a child process over the demo's wiring (the backend double, the helper
// running the core double, a private session bus with the stand-in keychain)
// on a display of this program's own (Xvfb, with openbox and trayer when they
// are installed, so that minimising and closing to the tray behave as on a
// desktop). The child connects as a new user would and is then left alone in
// each state for a fixed window, while this program reads, from /proc, the
// CPU time of all its threads and their context switches (voluntary and not:
// each is a wake-up of a thread):
//
//   disconnected on home, connected on home, connected on the settings tab,
//   connected and minimised, connected and closed to the tray (hidden).
//
// The floor is measured in the same run and the same way: a bare Qt Widgets
// window on the same display with one label that shows a clock, updated
// once a second. Each state prints its CPU share (of one core), its wake-ups
// per second with the threads they came from, and both as ratios to the
// floor.
//
//   idle_bench [--seconds N] [--settle N] [--breakdown] [--offscreen]
//
// --seconds: the window of each state (30 s by default); --settle: the wait
// after each change of state before its window opens (3 s); --breakdown:
// the child also counts the events its UI thread delivered in each window,
// by event type, receiver class and the nearest named view (counting only,
// no timing, but it costs a little itself: the figures of a run without it
// are the app's alone); --offscreen: no display, Qt's offscreen platform
// (minimising and the tray then do what that platform does).
//
// TARNWICK_BENCH_BUNDLE names another bundle folder, for comparing a copy of
// an earlier build; TARNWICK_BENCH_KEEP=1 keeps the run's folder and logs.
#include "window_driver.h"
#include "window_wiring.h"

#include "Runner/main_window.h"
#include "core/connection_state.h"
#include "ui/state/app_controller.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QNetworkReply>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {

using window_driver::findController;
using window_driver::findKey;
using window_driver::press;
using window_wiring::loadAverages;
using window_wiring::SessionBus;
using window_wiring::stop;
using window_wiring::waitUntil;
using window_wiring::Wiring;

void say(const QByteArray& line)
{
    std::fprintf(stdout, "%s\n", line.constData());
    std::fflush(stdout);
}

// ---- the child: the window, told what to do on its standard input -------------------------

// Counts what the UI thread delivers while asked to (only with --breakdown).
class CountingApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (counting_ && QThread::currentThread() == thread()) {
            QString key = QStringLiteral("%1 %2").arg(int(event->type())).arg(
                QString::fromLatin1(receiver->metaObject()->className()));
            for (QObject* o = receiver; o; o = o->parent())
                if (!o->objectName().isEmpty()) {
                    key += QStringLiteral(" in ") + o->objectName();
                    break;
                }
            // A timer is named by its interval and what owns it.
            if (auto* timer = qobject_cast<QTimer*>(receiver)) {
                key += QStringLiteral(" %1 ms").arg(timer->interval());
                if (timer->parent())
                    key += QStringLiteral(" of ") + QString::fromLatin1(timer->parent()->metaObject()->className());
            }
            // A network reply is named by what it asks for.
            if (auto* reply = qobject_cast<QNetworkReply*>(receiver))
                key += QStringLiteral(" for ") + reply->url().toString(QUrl::RemoveQuery);
            ++counts_[key];
        }
        return QApplication::notify(receiver, event);
    }

    void count(bool on)
    {
        counting_ = on;
        if (on)
            counts_.clear();
    }

    // The most frequent deliveries, one "detail" line each.
    void print() const
    {
        std::vector<std::pair<QString, int>> sorted(counts_.begin(), counts_.end());
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        if (sorted.size() > 30)
            sorted.resize(30);
        for (const auto& [key, n] : sorted)
            say(QStringLiteral("detail %1 x event %2").arg(n).arg(key).toUtf8());
    }

private:
    bool counting_ = false;
    std::map<QString, int> counts_;
};

// Does what a line of the standard input says and answers "ok ..." once the
// window is there. Between two lines it runs no timer of its own: the
// windows are measured with the app alone.
class Driver : public QObject {
public:
    explicit Driver(QWidget& window) : window_(window), input_(STDIN_FILENO, QSocketNotifier::Read)
    {
        clock_.start();
        connect(&input_, &QSocketNotifier::activated, this, [this] { readLine(); });
    }

private:
    void readLine()
    {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input_.setEnabled(false);
            QCoreApplication::exit(0);
            return;
        }
        pending_ += QByteArray(buffer, int(n));
        while (pending_.contains('\n')) {
            const qsizetype end = pending_.indexOf('\n');
            const QByteArray line = pending_.left(end).trimmed();
            pending_.remove(0, end + 1);
            // Each command runs from the main loop's own turn, as a user's click would.
            QTimer::singleShot(0, this, [this, line] { run(line); });
        }
    }

    // Tries `done` every 50 ms until it holds, then answers; fails after 90 s.
    void until(std::function<bool()> done, std::function<QByteArray()> answer)
    {
        auto* poll = new QTimer(this);
        const qint64 from = clock_.elapsed();
        connect(poll, &QTimer::timeout, this, [this, poll, from, done, answer] {
            if (done()) {
                poll->deleteLater();
                say("ok " + answer());
            } else if (clock_.elapsed() - from > 90'000) {
                poll->deleteLater();
                say("error the window did not get there within 90 s");
            }
        });
        poll->start(50);
    }

    // As a user clicks: the pointer goes to the view and stays there after
    // the click (a pointer resting on the dial is what a user leaves).
    static void click(QWidget* w)
    {
        QCursor::setPos(w->mapToGlobal(w->rect().center()));
        press(w);
    }

    // The window manager and the close to the tray take their time.
    void answerLater()
    {
        QTimer::singleShot(1'500, this, [this] { say("ok " + where()); });
    }

    QByteArray where() const
    {
        return QStringLiteral("visible=%1 minimised=%2 exposed=%3")
            .arg(window_.isVisible())
            .arg(window_.isMinimized())
            .arg(window_.windowHandle() && window_.windowHandle()->isExposed())
            .toUtf8();
    }

    void run(const QByteArray& line)
    {
        auto* app = static_cast<CountingApplication*>(QCoreApplication::instance());
        if (line == "ready") {
            // The controller is there, the first fetches are done (no change
            // for a while) and the dial is shown.
            until(
                [this] {
                    if (!controller_ && (controller_ = findController()))
                        connect(controller_, &AppController::changed, this, [this] { lastChange_ = clock_.elapsed(); });
                    return controller_ && clock_.elapsed() > 3'000 && clock_.elapsed() - lastChange_ > 1'500 &&
                           findKey(QStringLiteral("home_dial"));
                },
                [] { return QByteArray("ready"); });
        } else if (line == "connect") {
            if (QWidget* dial = findKey(QStringLiteral("home_dial")))
                click(dial);
            until(
                [this] {
                    return controller_->connectionState() == VpnConnectionState::connected &&
                           controller_->connectedAt().has_value();
                },
                [] { return QByteArray("connected"); });
        } else if (line.startsWith("tab ")) {
            const QString key = QString::fromLatin1(line.mid(4));
            until(
                [key] {
                    if (QWidget* item = findKey(key)) {
                        click(item);
                        return true;
                    }
                    return false;
                },
                [this] { return where(); });
        } else if (line == "minimise") {
            window_.showMinimized();
            answerLater();
        } else if (line == "restore") {
            window_.showNormal();
            window_.raise();
            window_.activateWindow();
            answerLater();
        } else if (line == "close") {
            window_.close();
            answerLater();
        } else if (line == "where") {
            say("ok " + where());
        } else if (line == "count on") {
            app->count(true);
            say("ok counting");
        } else if (line == "count off") {
            app->count(false);
            app->print();
            say("ok counted");
        } else {
            say("error unknown command " + line);
        }
    }

    QWidget& window_;
    QSocketNotifier input_;
    QElapsedTimer clock_;
    QByteArray pending_;
    AppController* controller_ = nullptr;
    qint64 lastChange_ = 0;
};

int runWindow(int argc, char** argv)
{
    CountingApplication app(argc, argv);
    const auto window = window_wiring::startWindowProgram(argv[0]);
    Driver driver(*window);
    return QApplication::exec();
}

// The floor: a bare window whose one label shows a clock, set once a second.
int runFloor(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("floor"));
    window.resize(1100, 720);
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(&window);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    auto tick = [label] { label->setText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))); };
    tick();
    QTimer clock;
    QObject::connect(&clock, &QTimer::timeout, label, tick);
    clock.start(1000);
    window.show();
    say("ok ready");
    return QApplication::exec();
}

// ---- the parent: the display, the wiring and the measurements ----------------------------------

// What /proc tells of a process's threads at one moment.
struct Sample {
    struct Thread {
        QString name;
        qint64 cpuNs = 0;
        qint64 switches = 0;
    };
    std::map<QString, Thread> threads;   // by thread id
};

qint64 numberAfter(const QByteArray& text, const QByteArray& label)
{
    const qsizetype at = text.indexOf(label);
    if (at < 0)
        return 0;
    return text.mid(at + label.size()).trimmed().split('\n').value(0).trimmed().toLongLong();
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Sample sample(qint64 pid)
{
    Sample out;
    const QString base = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        Sample::Thread t;
        t.name = QString::fromUtf8(readAll(base + QLatin1Char('/') + tid + QStringLiteral("/comm")).trimmed());
        // The first figure of schedstat: nanoseconds on a CPU.
        t.cpuNs = readAll(base + QLatin1Char('/') + tid + QStringLiteral("/schedstat")).split(' ').value(0).toLongLong();
        const QByteArray status = readAll(base + QLatin1Char('/') + tid + QStringLiteral("/status"));
        t.switches = numberAfter(status, "\nvoluntary_ctxt_switches:") + numberAfter(status, "nonvoluntary_ctxt_switches:");
        out.threads[tid] = t;
    }
    return out;
}

struct Figures {
    double cpuShare = 0;       // of one core, in per cent
    double wakeUps = 0;        // per second
    QString threads;           // wake-ups per second by thread name, busiest first
};

// What the threads did between two samples `seconds` apart: a thread that
// started meanwhile counts whole, one that ended meanwhile is lost.
Figures between(const Sample& from, const Sample& to, double seconds)
{
    qint64 cpuNs = 0;
    qint64 switches = 0;
    std::map<QString, qint64> byName;
    for (const auto& [tid, t] : to.threads) {
        const auto before = from.threads.find(tid);
        const qint64 ns = t.cpuNs - (before != from.threads.end() ? before->second.cpuNs : 0);
        const qint64 n = t.switches - (before != from.threads.end() ? before->second.switches : 0);
        cpuNs += ns;
        switches += n;
        byName[t.name] += n;
    }
    Figures f;
    f.cpuShare = double(cpuNs) / 1e9 / seconds * 100;
    f.wakeUps = double(switches) / seconds;
    std::vector<std::pair<QString, qint64>> sorted(byName.begin(), byName.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    QStringList parts;
    for (const auto& [name, n] : sorted)
        if (n > 0)
            parts << QStringLiteral("%1 %2/s").arg(name).arg(double(n) / seconds, 0, 'f', 1);
    f.threads = parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "));
    return f;
}

// A child told what to do line by line; it answers "ok ..." or "error ...".
struct Child {
    QProcess process;
    QByteArray seen;
    QStringList details;

    std::optional<QByteArray> answer(int limitMs)
    {
        std::optional<QByteArray> found;
        waitUntil(
            [&] {
                seen += process.readAllStandardOutput();
                while (!found && seen.contains('\n')) {
                    const qsizetype end = seen.indexOf('\n');
                    const QByteArray line = seen.left(end);
                    seen.remove(0, end + 1);
                    if (line.startsWith("detail "))
                        details << QString::fromUtf8(line.mid(7));
                    else if (line.startsWith("ok ") || line.startsWith("error "))
                        found = line;
                }
                return found.has_value() || process.state() == QProcess::NotRunning;
            },
            limitMs);
        return found;
    }

    // Sends a command and waits for its answer; none when it failed.
    std::optional<QByteArray> tell(const QByteArray& command, int limitMs = 120'000)
    {
        process.write(command + '\n');
        const std::optional<QByteArray> got = answer(limitMs);
        if (!got || got->startsWith("error ")) {
            std::fprintf(stderr, "the child did not do \"%s\": %s\n", command.constData(),
                         got ? got->constData() : "no answer");
            return std::nullopt;
        }
        return got->mid(3);
    }
};

// Waits `ms` with this program's loop turning (its own reads only).
void rest(int ms)
{
    QElapsedTimer clock;
    clock.start();
    waitUntil([&] { return clock.elapsed() >= ms; }, ms + 1'000);
}

struct Options {
    int seconds = 30;
    int settle = 3;
    bool breakdown = false;
    bool offscreen = false;
};

// The window of one state: settles, then samples the child's threads over it.
Figures measure(Child& child, const Options& options)
{
    rest(options.settle * 1000);
    if (options.breakdown)
        child.tell("count on");
    const qint64 pid = child.process.processId();
    QElapsedTimer clock;
    const Sample from = sample(pid);
    clock.start();
    rest(options.seconds * 1000);
    const Sample to = sample(pid);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (options.breakdown) {
        child.details.clear();
        child.tell("count off");
    }
    return between(from, to, seconds);
}

QString ratio(double value, double floor)
{
    return floor > 0 ? QString::number(value / floor, 'f', 2) : QStringLiteral("n/a (floor 0)");
}

void print(const char* name, const Figures& f, const Figures* floor, const QString& where = {})
{
    std::printf("%-40s CPU %6.3f %%  wake-ups %7.1f/s", name, f.cpuShare, f.wakeUps);
    if (floor)
        std::printf("  ratio to floor: CPU %s, wake-ups %s", ratio(f.cpuShare, floor->cpuShare).toUtf8().constData(),
                    ratio(f.wakeUps, floor->wakeUps).toUtf8().constData());
    std::printf("\n");
    if (!where.isEmpty())
        std::printf("    window: %s\n", where.toUtf8().constData());
    std::printf("    threads: %s\n", f.threads.toUtf8().constData());
    std::fflush(stdout);
}

// The display both windows are measured on: Xvfb with whatever desktop parts
// are installed, each started before the windows.
struct Display {
    QProcess server;
    std::vector<std::unique_ptr<QProcess>> parts;
    QString name;
    QStringList described;

    bool start(const QString& logs)
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return false;
        server.setStandardErrorFile(logs + QStringLiteral("/xvfb.log"));
        // -displayfd 1: the server writes its display number to its standard output.
        server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                            QStringLiteral("0"), QStringLiteral("1920x1200x24"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp")});
        QByteArray out;
        waitUntil(
            [&] {
                out += server.readAllStandardOutput();
                return out.contains('\n') || server.state() == QProcess::NotRunning;
            },
            20'000);
        if (!out.contains('\n'))
            return false;
        name = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
        described << QStringLiteral("Xvfb ") + name;
        for (const char* part : {"openbox", "trayer"}) {
            const QString path = QStandardPaths::findExecutable(QString::fromLatin1(part));
            if (path.isEmpty())
                continue;
            auto process = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"), name);
            process->setProcessEnvironment(env);
            process->setStandardOutputFile(QProcess::nullDevice());
            process->setStandardErrorFile(logs + QLatin1Char('/') + QString::fromLatin1(part) + QStringLiteral(".log"));
            process->start(path, {});
            if (process->waitForStarted(5'000)) {
                described << QString::fromLatin1(part);
                parts.push_back(std::move(process));
                rest(1'000);
            }
        }
        return true;
    }

    ~Display()
    {
        for (auto it = parts.rbegin(); it != parts.rend(); ++it)
            stop(**it);
        stop(server);
    }
};

int runParent(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--seconds" && i + 1 < argc)
            options.seconds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--settle" && i + 1 < argc)
            options.settle = std::max(0, std::atoi(argv[++i]));
        else if (arg == "--breakdown")
            options.breakdown = true;
        else if (arg == "--offscreen")
            options.offscreen = true;
        else {
            std::fprintf(stderr, "usage: idle_bench [--seconds N] [--settle N] [--breakdown] [--offscreen]\n");
            return 2;
        }
    }

    Wiring wiring;
    wiring.folder.setAutoRemove(qEnvironmentVariable("TARNWICK_BENCH_KEEP") != QLatin1String("1"));
    const QString logs = wiring.path(QStringLiteral("logs"));
    QDir().mkpath(logs);
    Display display;
    if (!options.offscreen && !display.start(logs)) {
        std::fprintf(stderr, "no Xvfb to start (apt-get install -y xvfb), or it did not start; --offscreen runs "
                             "without a display\n");
        return 1;
    }
    std::printf("idle bench: %d s per state after %d s to settle; %s; load average at start %s\n", options.seconds,
                options.settle,
                options.offscreen ? "offscreen platform" : display.described.join(QStringLiteral(", ")).toUtf8().constData(),
                loadAverages().toUtf8().constData());
    std::fflush(stdout);

    auto onDisplay = [&](QProcessEnvironment env) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), options.offscreen ? QStringLiteral("offscreen") : QStringLiteral("xcb"));
        if (!options.offscreen)
            env.insert(QStringLiteral("DISPLAY"), display.name);
        return env;
    };

    // The floor first, alone on the display.
    Figures floor;
    {
        Child bare;
        bare.process.setProcessEnvironment(onDisplay(QProcessEnvironment::systemEnvironment()));
        bare.process.setStandardErrorFile(logs + QStringLiteral("/floor.log"));
        bare.process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--floor")});
        if (!bare.answer(30'000)) {
            std::fprintf(stderr, "the floor window did not start (logs in %s)\n", logs.toUtf8().constData());
            wiring.folder.setAutoRemove(false);
            return 1;
        }
        Options plain = options;
        plain.breakdown = false;
        floor = measure(bare, plain);
        bare.process.closeWriteChannel();
        stop(bare.process);
    }
    print("floor (bare window, clock label 1/s)", floor, nullptr);

    if (!wiring.start()) {
        std::fprintf(stderr, "wiring: %s (logs in %s)\n", wiring.failure.toUtf8().constData(), logs.toUtf8().constData());
        wiring.folder.setAutoRemove(false);
        return 1;
    }
    const QString home = wiring.path(QStringLiteral("home"));
    QDir().mkpath(home);
    SessionBus bus(wiring.path(QStringLiteral("bus")));
    if (bus.address.isEmpty()) {
        std::fprintf(stderr, "the session double did not start\n");
        return 1;
    }
    Child window;
    window.process.setProcessEnvironment(onDisplay(wiring.appEnvironment(home, bus.address)));
    window.process.setStandardErrorFile(logs + QStringLiteral("/window.log"));
    window.process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--window")});
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "%s (logs in %s)\n", what, logs.toUtf8().constData());
        wiring.folder.setAutoRemove(false);
        window.process.closeWriteChannel();
        stop(window.process);
        return 1;
    };
    if (!window.tell("ready"))
        return fail("the window did not get ready");

    struct State {
        const char* name;
        std::vector<QByteArray> before;   // the commands that lead into it
    };
    const State states[] = {
        {"disconnected, home", {}},
        {"connected, home", {"connect"}},
        {"connected, settings tab", {"tab nav_item_5"}},
        {"connected, minimised", {"tab nav_item_0", "minimise"}},
        {"connected, closed to the tray (hidden)", {"restore", "close"}},
    };
    std::vector<std::pair<const char*, Figures>> results;
    for (const State& state : states) {
        QByteArray where;
        for (const QByteArray& command : state.before) {
            const std::optional<QByteArray> got = window.tell(command);
            if (!got)
                return fail("the window did not follow");
            where = *got;
        }
        if (where.isEmpty() || where == "connected" || where == "ready")
            where = window.tell("where").value_or(QByteArray());
        const Figures f = measure(window, options);
        print(state.name, f, &floor, QString::fromUtf8(where));
        for (const QString& line : window.details)
            std::printf("    %s\n", line.toUtf8().constData());
        results.emplace_back(state.name, f);
    }
    window.process.closeWriteChannel();
    stop(window.process);

    std::printf("load average at end %s\n", loadAverages().toUtf8().constData());
    std::printf("summary (CPU share of one core, wake-ups per second, ratios to the floor):\n");
    std::printf("  %-40s %7.3f %%  %7.1f/s\n", "floor", floor.cpuShare, floor.wakeUps);
    for (const auto& [name, f] : results)
        std::printf("  %-40s %7.3f %%  %7.1f/s  ratio CPU %s, wake-ups %s\n", name, f.cpuShare, f.wakeUps,
                    ratio(f.cpuShare, floor.cpuShare).toUtf8().constData(),
                    ratio(f.wakeUps, floor.wakeUps).toUtf8().constData());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && qstrcmp(argv[1], "--window") == 0)
        return runWindow(argc, argv);
    if (argc >= 2 && qstrcmp(argv[1], "--floor") == 0)
        return runFloor(argc, argv);
    return runParent(argc, argv);
}
