// Click to verified tunnel in the real window program, over the demo's wiring:
// the backend double (HTTPS, a throw-away authority), the real TarnwickHelper
// running the core double (unprivileged, no DNS takeover), and a private
// session bus with the stand-in keychain. The window runs offscreen in a child
// process of this program, started as the demo's checker starts it, and is
// played by its view keys: the dial for a new user, the location chip and a
// tile for a location switch, and the dial again in a second launch for an
// existing session. The child times each click until the controller announces
// the verified connect, and reads the CPU time of its UI thread over the same
// span (the UI thread's busy share). A click is made only from an event the
// main loop delivers itself, never inside a nested loop.
//
// The floor is measured in the same run: the core double started bare with a
// configuration as the app writes it, until its "/version" answers, plus one
// probe through its tunnel stand-in, plus the fixed 200 ms readiness wait of
// the core start road. Each figure is printed with the load average at that
// moment; the medians and their ratios to the floor come last.
//
//   window_connect_bench [rounds] [--breakdown]        (5 rounds by default)
//
// --breakdown prints, for each click, where the UI thread's CPU time went:
// by event type and receiver class, and the paints by view class and the
// named view they belong to (events of other threads are left out), with
// the long deliveries on a timeline from the click. Timing each delivery
// costs the UI thread a little itself, so it is done only then: the busy
// share of a run without it is the app's alone.
//
// TARNWICK_BENCH_BUNDLE names another bundle folder (the window program's
// libraries and the helper), for comparing a copy of an earlier build.
#include "bench_core_config.h"
#include "bench_loop.h"
#include "window_driver.h"
#include "window_wiring.h"

#include "Runner/main_window.h"
#include "core/proxy_links.h"
#include "core/singbox_config.h"
#include "platform/clash_api_io.h"
#include "platform/mac/mac_core_config.h"
#include "ui/app.h"
#include "ui/screens/home_screen/home_parts.h"
#include "ui/state/app_controller.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using window_wiring::freePort;
using window_wiring::loadAverage;
using window_wiring::loadAverages;
using window_wiring::SessionBus;
using window_wiring::stop;
using window_wiring::waitUntil;
using window_wiring::Wiring;

// ---- the window, played in the child ---------------------------------------------------

constexpr qint64 kStepLimitMs = 90'000;
// The app is left alone this long after its last change notification before a click.
constexpr qint64 kQuietMs = 700;
constexpr qint64 kQuietLimitMs = 15'000;

double monotonicSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double threadCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The visible location tiles by their codes.
std::map<QString, QWidget*> locationTiles()
{
    std::map<QString, QWidget*> out;
    static const QString prefix = QStringLiteral("loc_tile_");
    for (QWidget* top : QApplication::topLevelWidgets())
        for (QWidget* w : top->findChildren<QWidget*>())
            if (w->objectName().startsWith(prefix) && w->isVisible())
                out.emplace(w->objectName().mid(prefix.size()), w);
    return out;
}

// What the UI thread ran, by event and receiver, while a click is timed: the
// CPU time of each outermost event delivery, and of each paint of a view.
// Printed with --breakdown; it tells where the busy share goes.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    struct Cost {
        double cpuMs = 0;
        int count = 0;
    };

    bool notify(QObject* receiver, QEvent* event) override
    {
        // Other threads (the network's, the file writer's) deliver their
        // events through here too: they are neither counted nor timed, as
        // only the UI thread's time is measured.
        if (QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        // An outermost delivery is one at the level the click was made from
        // or below it (a dialog's loop that ended meanwhile), while no other
        // is being timed; paints inside it are timed on their own too.
        const bool outermost = depth_ <= baseDepth_ && !timing_;
        if (!recording_ || !timingEvents_ || !(outermost || event->type() == QEvent::Paint))
            return notifyCounted(receiver, event);
        // Read before the delivery: a receiver may delete itself in it.
        QString key = QStringLiteral("%1 %2 %3")
                          .arg(outermost ? QStringLiteral("event") : QStringLiteral("paint"))
                          .arg(int(event->type()))
                          .arg(QString::fromLatin1(receiver->metaObject()->className()));
        // A paint or an event to a view is named by the view it belongs to
        // as well: the nearest named widget at or above it ("in home_plan_block").
        if (receiver->isWidgetType())
            for (QObject* o = receiver; o; o = o->parent())
                if (!o->objectName().isEmpty()) {
                    key += QStringLiteral(" in ") + o->objectName();
                    break;
                }
        const double before = threadCpuMs();
        if (outermost)
            timing_ = true;
        const bool done = notifyCounted(receiver, event);
        if (outermost)
            timing_ = false;
        const double spent = threadCpuMs() - before;
        Cost& cost = costs_[key];
        cost.cpuMs += spent;
        ++cost.count;
        // The long ones also go on a timeline, by when they ended.
        if (outermost && spent >= kLongDeliveryMs)
            long_.push_back({(monotonicSeconds() - monotonicFrom_) * 1e3, spent, key});
        return done;
    }

    void add(const QString& key, double cpuMs)
    {
        costs_[key].cpuMs += cpuMs;
        ++costs_[key].count;
    }

    // Whether each delivery is timed for the breakdown; without it the
    // clicks are timed whole and the deliveries carry no timing of their own.
    void timeEvents(bool on) { timingEvents_ = on; }

    // How many event deliveries of the UI thread are under way.
    int depth() const { return depth_; }

    // Whether the caller runs in an event the main loop itself delivered:
    // no nested loop (a dialog's, a wait's) is running and no other
    // delivery is under way beneath it.
    bool inMainLoopDelivery() const { return QThread::currentThread()->loopLevel() == 1 && depth_ == 1; }

    // Called from inside a delivery (the player's tick or a change).
    void record(bool on)
    {
        recording_ = on;
        baseDepth_ = depth_ - 1;
        timing_ = false;
        if (on) {
            costs_.clear();
            long_.clear();
            clickLoopLevel_ = int(QThread::currentThread()->loopLevel());
            monotonicFrom_ = monotonicSeconds();
        } else {
            monotonicTo_ = monotonicSeconds();
        }
    }

    // The costliest deliveries, one "detail" line each.
    void print(const char* kind) const
    {
        std::vector<std::pair<QString, Cost>> sorted(costs_.begin(), costs_.end());
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto& a, const auto& b) { return a.second.cpuMs > b.second.cpuMs; });
        if (sorted.size() > 25)
            sorted.resize(25);
        // The span on CLOCK_MONOTONIC, to find it in a profiler's record
        // (perf record -k CLOCK_MONOTONIC, then --time from,to).
        std::fprintf(stdout, "detail %s clicked at event depth %d, loop level %d; monotonic %.6f to %.6f s\n", kind,
                     baseDepth_ + 1, clickLoopLevel_, monotonicFrom_, monotonicTo_);
        for (const auto& [key, cost] : sorted)
            std::fprintf(stdout, "detail %s %.1f ms %d x %s\n", kind, cost.cpuMs, cost.count, key.toUtf8().constData());
        for (const Long& l : long_)
            std::fprintf(stdout, "detail %s long delivery ending at %.0f ms: %.1f ms %s\n", kind, l.endMs, l.cpuMs,
                         l.key.toUtf8().constData());
        std::fflush(stdout);
    }

private:
    bool notifyCounted(QObject* receiver, QEvent* event)
    {
        // Kept right when a handler throws through the delivery.
        struct Level {
            int& depth;
            explicit Level(int& d) : depth(++d) {}
            ~Level() { --depth; }
        } level(depth_);
        return QApplication::notify(receiver, event);
    }

    bool recording_ = false;
    bool timingEvents_ = false;
    bool timing_ = false;
    int depth_ = 0;
    int baseDepth_ = 0;
    int clickLoopLevel_ = 0;
    double monotonicFrom_ = 0;
    double monotonicTo_ = 0;
    std::map<QString, Cost> costs_;
    // Deliveries of at least this much CPU time are listed one by one.
    static constexpr double kLongDeliveryMs = 2.0;
    struct Long {
        double endMs;
        double cpuMs;
        QString key;
    };
    std::vector<Long> long_;
};

TimedApplication* timedApp()
{
    return static_cast<TimedApplication*>(QCoreApplication::instance());
}

using window_driver::findController;
using window_driver::findKey;
using window_driver::press;

// Plays one launch: "first" is a new user (connect, then a location switch,
// then a disconnect), "again" the same user's next launch (connect, then a
// disconnect). Prints one "result <kind> <ms> <busy share>" line per click.
class Player : public QObject {
public:
    explicit Player(bool first) : first_(first)
    {
        clock_.start();
        QObject::connect(&tick_, &QTimer::timeout, this, [this] { step(); });
        tick_.start(10);
    }

private:
    enum class Step { findController, ready, verify, settleForSwitch, pickTile, settleForStop, stopping };

    void fail(const QString& why)
    {
        std::fprintf(stdout, "error %s\n", why.toUtf8().constData());
        std::fflush(stdout);
        QCoreApplication::exit(2);
    }

    void enter(Step next)
    {
        step_ = next;
        stepStart_ = clock_.elapsed();
    }

    bool quiet() const
    {
        const qint64 now = clock_.elapsed();
        return now - lastChange_ >= kQuietMs || now - stepStart_ >= kQuietLimitMs;
    }

    // A click is made from the main loop's own delivery of the tick, never
    // from inside a nested loop or another handler: what it starts then
    // runs as it would after a user's click.
    bool canClick() const { return timedApp()->inMainLoopDelivery(); }

    void click(QWidget* w, const char* kind, std::optional<QString> target)
    {
        kind_ = kind;
        target_ = std::move(target);
        before_ = controller_->connectedAt();
        cpuAtClick_ = threadCpuMs();
        layersAtClick_ = dialLayersDrawn();
        clickNs_ = clock_.nsecsElapsed();
        timedApp()->record(true);
        const double pressStart = threadCpuMs();
        press(w);
        timedApp()->add(QStringLiteral("the press itself"), threadCpuMs() - pressStart);
        enter(Step::verify);
    }

    bool verified() const
    {
        if (controller_->connectionState() != VpnConnectionState::connected)
            return false;
        const auto& at = controller_->connectedAt();
        if (!at || (before_ && *at == *before_))
            return false;
        // The demo's nodes all live on 127.0.0.1, so the node does not tell its
        // location: the chosen one is the one asked for, and the connect is new.
        return !target_ || controller_->serverLocation() == target_;
    }

    void step()
    {
        if (step_ != Step::findController && clock_.elapsed() - stepStart_ > kStepLimitMs) {
            fail(QStringLiteral("step %1 did not end within %2 s").arg(int(step_)).arg(kStepLimitMs / 1000));
            return;
        }
        switch (step_) {
        case Step::findController:
            if ((controller_ = findController())) {
                QObject::connect(controller_, &AppController::changed, this, [this] {
                    lastChange_ = clock_.elapsed();
                    if (step_ == Step::verify)
                        step();
                });
                enter(Step::ready);
            } else if (clock_.elapsed() > kStepLimitMs) {
                fail(QStringLiteral("no controller"));
            }
            return;
        case Step::ready: {
            if (clock_.elapsed() < 2'000 || !quiet() || !canClick())
                return;
            if (!first_ && (!controller_->hasSession() || controller_->allProfiles().isEmpty() ||
                            controller_->locationsCatalog().locations().isEmpty()))
                return;
            if (QWidget* dial = findKey(QStringLiteral("home_dial")))
                click(dial, first_ ? "new_user" : "existing_session", std::nullopt);
            return;
        }
        case Step::verify: {
            if (!verified())
                return;
            const double ms = double(clock_.nsecsElapsed() - clickNs_) / 1e6;
            const double busy = (threadCpuMs() - cpuAtClick_) / ms;
            timedApp()->record(false);
            std::fprintf(stdout, "result %s %.1f %.3f\n", kind_, ms, busy);
            std::fflush(stdout);
            timedApp()->print(kind_);
            std::fprintf(stdout, "detail %s dial layers drawn into images: %d\n", kind_, dialLayersDrawn() - layersAtClick_);
            std::fflush(stdout);
            enter(first_ && !switched_ ? Step::settleForSwitch : Step::settleForStop);
            return;
        }
        case Step::settleForSwitch:
            if (clock_.elapsed() - stepStart_ < 1'500 || !quiet())
                return;
            if (QWidget* chip = findKey(QStringLiteral("home_location_chip"))) {
                press(chip);
                enter(Step::pickTile);
            }
            return;
        case Step::pickTile: {
            if (!canClick())
                return;
            // Another location than the one chosen and the one of the node in use.
            const QString chosen = controller_->serverLocation().value_or(QString());
            const QString inUse = controller_->locationOfActiveNode().value_or(QString());
            for (const auto& [code, tile] : locationTiles()) {
                if (code == chosen || code == inUse)
                    continue;
                switched_ = true;
                click(tile, "location_switch", code);
                return;
            }
            return;
        }
        case Step::settleForStop:
            if (clock_.elapsed() - stepStart_ < 1'000 || !quiet())
                return;
            if (QWidget* dial = findKey(QStringLiteral("home_dial"))) {
                press(dial);
                enter(Step::stopping);
            }
            return;
        case Step::stopping:
            // The helper must not keep this run's core for the next launch.
            if (controller_->connectionState() == VpnConnectionState::disconnected && quiet()) {
                tick_.stop();
                QCoreApplication::exit(0);
            }
            return;
        }
    }

    const bool first_;
    QElapsedTimer clock_;
    QTimer tick_;
    Step step_ = Step::findController;
    qint64 stepStart_ = 0;
    qint64 lastChange_ = 0;
    AppController* controller_ = nullptr;
    const char* kind_ = "";
    std::optional<QString> target_;
    std::optional<QDateTime> before_;
    double cpuAtClick_ = 0;
    int layersAtClick_ = 0;
    qint64 clickNs_ = 0;
    bool switched_ = false;
};

int runChild(int argc, char** argv, bool first)
{
    const bool breakdown = argc >= 4 && qstrcmp(argv[3], "--breakdown") == 0;
    TimedApplication app(argc, argv);
    app.timeEvents(breakdown);
    const auto window = window_wiring::startWindowProgram(argv[0]);
    Player player(first);
    return QApplication::exec();
}

// ---- the wiring and the floor, in the parent ----------------------------------------------

const QString kSecret = QStringLiteral("0123456789abcdef0123456789abcdef");

struct LaunchResult {
    std::map<QString, std::pair<double, double>> figures;   // kind -> (ms, busy share)
    QStringList details;
    QString failure;
};

LaunchResult launch(const Wiring& wiring, const QString& home, const QString& bus, bool first, bool breakdown,
                    const QString& log)
{
    QProcess child;
    child.setProcessEnvironment(wiring.appEnvironment(home, bus));
    child.setStandardErrorFile(log, QIODevice::Append);
    QStringList arguments{QStringLiteral("--child"), first ? QStringLiteral("first") : QStringLiteral("again")};
    if (breakdown)
        arguments << QStringLiteral("--breakdown");
    child.start(QCoreApplication::applicationFilePath(), arguments);
    LaunchResult result;
    QByteArray out;
    const bool ended = waitUntil(
        [&] {
            out += child.readAllStandardOutput();
            return child.state() == QProcess::NotRunning;
        },
        300'000);
    if (!ended) {
        stop(child);
        result.failure = QStringLiteral("the window did not end");
    }
    out += child.readAllStandardOutput();
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.value(0) == "result" && words.size() == 4)
            result.figures[QString::fromLatin1(words[1])] = {words[2].toDouble(), words[3].toDouble()};
        else if (words.value(0) == "detail")
            result.details.append(QString::fromUtf8(line.mid(7)));
        else if (words.value(0) == "error")
            result.failure = QString::fromUtf8(line);
    }
    if (result.failure.isEmpty() && (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0))
        result.failure = QStringLiteral("the window ended with %1").arg(child.exitCode());
    return result;
}

// ---- the floor ----------------------------------------------------------------------------

QCoro::Task<QString> freshConfig()
{
    return bench_core_config::freshConfig(kSecret, QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"),
                                          QStringLiteral("127.0.0.1"));
}

using bench_core_config::controllerOf;

// One HTTPS probe through the core's tunnel stand-in, on a fresh connection.
bool probeThrough(quint16 tunPort, quint16 apiPort, const QString& caPath)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), tunPort));
    QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1/app/v1/generate_204").arg(apiPort)));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(caPath);
    request.setSslConfiguration(tls);
    request.setTransferTimeout(5'000);
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
}

// The core double started bare until "/version" answers, one probe through it,
// and the 200 ms readiness wait; -1 when a step failed.
double floorOnce(const Wiring& wiring)
{
    QTemporaryDir folder;
    const quint16 tunPort = freePort();
    const QString config = bench_loop::finish(freshConfig());
    QFile file(folder.filePath(QStringLiteral("config.json")));
    QFile behaviour(folder.filePath(QStringLiteral("core-double.json")));
    if (!file.open(QIODevice::WriteOnly) || !behaviour.open(QIODevice::WriteOnly))
        return -1;
    file.write(macCoreConfig(config).toUtf8());
    file.close();
    behaviour.write(QStringLiteral("{\"tunStandIn\": %1}\n").arg(tunPort).toUtf8());
    behaviour.close();
    ClashApiClient client(kSecret);
    client.configureController(controllerOf(config));
    QProcess core;
    core.setStandardOutputFile(QProcess::nullDevice());
    core.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    core.start(QStringLiteral(TARNWICK_CORE_DOUBLE_PATH),
               {QStringLiteral("run"), QStringLiteral("-c"), file.fileName(), QStringLiteral("-D"), folder.path(),
                QStringLiteral("--disable-color")});
    const bool alive = core.waitForStarted(5'000) && bench_loop::finish(bench_loop::untilAlive(client, Millis(1'000)));
    const bool probed = alive && probeThrough(tunPort, wiring.apiPort, wiring.path(QStringLiteral("ca/ca.pem")));
    const double ms = double(clock.nsecsElapsed()) / 1e6 + 200.0;
    stop(core);
    return probed ? ms : -1;
}

std::vector<double> column(const std::vector<std::map<QString, std::pair<double, double>>>& rounds, const QString& kind,
                           bool busy = false)
{
    std::vector<double> out;
    for (const auto& round : rounds)
        if (const auto it = round.find(kind); it != round.end())
            out.push_back(busy ? it->second.second : it->second.first);
    return out;
}

int runParent(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 5;
    bool breakdown = false;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--breakdown") == 0)
            breakdown = true;
        else
            rounds = std::max(1, std::atoi(argv[i]));
    }
    std::printf("window connect bench: %d rounds; load average at start %s\n", rounds,
                loadAverages().toUtf8().constData());
    std::fflush(stdout);

    Wiring wiring;
    wiring.folder.setAutoRemove(qEnvironmentVariable("TARNWICK_BENCH_KEEP") != QLatin1String("1"));
    if (!wiring.start()) {
        std::fprintf(stderr, "wiring: %s (logs in %s)\n", wiring.failure.toUtf8().constData(),
                     wiring.path(QStringLiteral("logs")).toUtf8().constData());
        wiring.folder.setAutoRemove(false);
        return 1;
    }

    std::vector<std::map<QString, std::pair<double, double>>> results;
    std::vector<double> floors;
    for (int round = 1; round <= rounds; ++round) {
        const QString home = wiring.path(QStringLiteral("home-%1").arg(round));
        const QString log = wiring.path(QStringLiteral("logs/window-%1.log").arg(round));
        QDir().mkpath(home);
        SessionBus bus(wiring.path(QStringLiteral("bus-%1").arg(round)));
        if (bus.address.isEmpty()) {
            std::fprintf(stderr, "the session double did not start\n");
            return 1;
        }
        std::map<QString, std::pair<double, double>> figures;
        std::map<QString, double> loads;
        for (const bool first : {true, false}) {
            const double load = loadAverage();
            const LaunchResult result = launch(wiring, home, bus.address, first, breakdown, log);
            if (!result.failure.isEmpty()) {
                wiring.folder.setAutoRemove(false);
                std::fprintf(stderr, "round %d: %s (logs in %s)\n", round, result.failure.toUtf8().constData(),
                             wiring.path(QStringLiteral("logs")).toUtf8().constData());
                return 1;
            }
            if (breakdown)
                for (const QString& line : result.details)
                    std::printf("  %s\n", line.toUtf8().constData());
            for (const auto& [kind, figure] : result.figures) {
                figures[kind] = figure;
                loads[kind] = load;
            }
        }
        const double floorLoad = loadAverage();
        // A bare core that misses its start on a busy machine is tried again
        // rather than ending the whole run.
        double floor = -1;
        for (int attempt = 0; attempt < 3 && floor < 0; ++attempt)
            floor = floorOnce(wiring);
        if (floor < 0) {
            std::fprintf(stderr, "round %d: the bare core double did not answer or pass a probe\n", round);
            return 1;
        }
        floors.push_back(floor);
        results.push_back(figures);
        std::printf("round %d: new user %.1f ms (load %.2f), location switch %.1f ms (load %.2f), existing session "
                    "%.1f ms with the UI thread busy %.0f %% (load %.2f), floor %.1f ms (load %.2f)\n",
                    round, figures["new_user"].first, loads["new_user"], figures["location_switch"].first,
                    loads["location_switch"], figures["existing_session"].first,
                    figures["existing_session"].second * 100, loads["existing_session"], floor, floorLoad);
        // The UI thread's CPU time over each click, the figure that the load
        // of the machine moves least.
        std::printf("round %d: UI thread CPU: new user %.1f ms, location switch %.1f ms, existing session %.1f ms\n",
                    round, figures["new_user"].first * figures["new_user"].second,
                    figures["location_switch"].first * figures["location_switch"].second,
                    figures["existing_session"].first * figures["existing_session"].second);
        std::fflush(stdout);
    }

    const double floor = bench_loop::median(floors);
    const double newUser = bench_loop::median(column(results, QStringLiteral("new_user")));
    const double existing = bench_loop::median(column(results, QStringLiteral("existing_session")));
    const double locationSwitch = bench_loop::median(column(results, QStringLiteral("location_switch")));
    const double busy = bench_loop::median(column(results, QStringLiteral("existing_session"), true));
    std::printf("load average at end %s\n", loadAverages().toUtf8().constData());
    std::printf("median of %d, click to verified tunnel:\n", rounds);
    std::printf("floor (core double spawn to /version, one probe, 200 ms wait): %8.1f ms\n", floor);
    std::printf("new user:                                                      %8.1f ms\n", newUser);
    std::printf("existing session:                                              %8.1f ms\n", existing);
    std::printf("location switch:                                               %8.1f ms\n", locationSwitch);
    std::printf("UI thread busy share during an existing-session connect: %.0f %%\n", busy * 100);
    std::vector<double> cpu;
    for (const auto& round : results)
        if (const auto it = round.find(QStringLiteral("existing_session")); it != round.end())
            cpu.push_back(it->second.first * it->second.second);
    std::printf("UI thread CPU during an existing-session connect: %.1f ms\n", bench_loop::median(cpu));
    std::printf("ratio new user/floor: %.2f\n", newUser / floor);
    std::printf("ratio location switch/floor: %.2f\n", locationSwitch / floor);
    std::printf("ratio existing session/floor: %.2f\n", existing / floor);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv, qstrcmp(argv[2], "first") == 0);
    return runParent(argc, argv);
}
