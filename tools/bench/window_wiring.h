// The demo's wiring for the benchmarks that run the real window program in a
// child process, and for the product-wiring test that runs it in its own: the
// backend double (HTTPS, a throw-away authority), the real
// TarnwickHelper running the core double (unprivileged, no DNS takeover), a
// private session bus with the stand-in keychain, and the environment that
// points the window at all of them, and the start of the window program in
// the child. The including target links TarnwickRunner and defines
// TARNWICK_BUNDLE_FOLDER, TARNWICK_CORE_DOUBLE_PATH,
// TARNWICK_BACKEND_DOUBLE_PATH and TARNWICK_SESSION_DOUBLE_PATH.
#pragma once

#include "Runner/main_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <csignal>

#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace window_wiring {

// TARNWICK_BENCH_BUNDLE names another bundle folder (the window program's
// libraries and the helper), for comparing a copy of an earlier build.
inline QString bundleFolder()
{
    const QString other = qEnvironmentVariable("TARNWICK_BENCH_BUNDLE");
    return other.isEmpty() ? QStringLiteral(TARNWICK_BUNDLE_FOLDER) : other;
}

// The window program as its entry starts it, over the bundle's folder, shown.
// Made on the heap so the caller's application outlives nothing of it; the
// caller's event loop runs it.
inline std::unique_ptr<tarnwick_macos::MainWindow> startWindowProgram(const char* programPath)
{
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    auto window = std::make_unique<tarnwick_macos::MainWindow>(QStringList{QString::fromLocal8Bit(programPath)});
    auto folders = tarnwick_macos::MainWindow::defaultFolders();
    folders.frameworks = bundleFolder();
    window->startUp(folders);
    window->show();
    return window;
}

inline constexpr uid_t kUnprivilegedUid = 65534;

inline double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().split(' ').value(0).toDouble();
}

inline QString loadAverages()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    const QList<QByteArray> parts = file.readAll().split(' ');
    return QString::fromLatin1(parts.value(0) + ' ' + parts.value(1) + ' ' + parts.value(2));
}

inline quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Spins the event loop until `done` holds or `limitMs` passes.
inline bool waitUntil(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// The first line of `process`'s standard output that starts with `prefix`.
inline std::optional<QByteArray> lineStartingWith(QProcess& process, const QByteArray& prefix, int limitMs)
{
    QByteArray seen;
    std::optional<QByteArray> found;
    waitUntil(
        [&] {
            seen += process.readAllStandardOutput();
            for (const QByteArray& line : seen.split('\n'))
                if (line.startsWith(prefix) && seen.contains(line + '\n'))
                    found = line;
            return found.has_value() || process.state() == QProcess::NotRunning;
        },
        limitMs);
    return found;
}

inline void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(15'000))
        process.kill();
    process.waitForFinished(2'000);
}

struct Wiring {
    QTemporaryDir folder;
    QProcess backend;
    QProcess helper;
    quint16 apiPort = 0;
    quint16 tunPort = 0;
    QString failure;

    QString path(const QString& name) const { return folder.filePath(name); }

    ~Wiring()
    {
        stop(helper);
        stop(backend);
    }

    // `backendArguments` go to the backend double after its port and authority.
    bool start(const QStringList& backendArguments = {})
    {
        const bool root = ::getuid() == 0;
        ::chmod(QFile::encodeName(folder.path()).constData(), 0755);
        for (const char* sub : {"ca", "logs", "helper", "work"})
            QDir().mkpath(path(QString::fromLatin1(sub)));
        // The helper runs unprivileged: its folders are that user's.
        for (const char* sub : {"helper", "work"}) {
            const QByteArray native = QFile::encodeName(path(QString::fromLatin1(sub)));
            ::chmod(native.constData(), 0755);
            if (root)
                ::chown(native.constData(), kUnprivilegedUid, kUnprivilegedUid);
        }

        // The doubles end with this program, even when it dies.
        backend.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        backend.setStandardErrorFile(path(QStringLiteral("logs/backend.log")));
        backend.start(QStringLiteral(TARNWICK_BACKEND_DOUBLE_PATH),
                      QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--ca-out"),
                                  path(QStringLiteral("ca"))} +
                          backendArguments);
        const std::optional<QByteArray> listening = lineStartingWith(backend, "listening ", 20'000);
        if (!listening) {
            failure = QStringLiteral("the backend double did not start");
            return false;
        }
        apiPort = quint16(listening->split(' ').value(1).trimmed().toUInt());

        tunPort = freePort();
        QFile behaviour(path(QStringLiteral("work/core-double.json")));
        if (!behaviour.open(QIODevice::WriteOnly)) {
            failure = QStringLiteral("the core double's script could not be written");
            return false;
        }
        behaviour.write(QStringLiteral("{\"tunStandIn\": %1}\n").arg(tunPort).toUtf8());
        behaviour.close();
        if (root)
            ::chown(QFile::encodeName(behaviour.fileName()).constData(), kUnprivilegedUid, kUnprivilegedUid);

        helper.setChildProcessModifier([root] {
            if (root) {
                ::setgroups(0, nullptr);
                if (::setgid(kUnprivilegedUid) != 0 || ::setuid(kUnprivilegedUid) != 0)
                    ::_exit(126);
            }
            // After the change of user, which clears it.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        });
        helper.setStandardOutputFile(path(QStringLiteral("logs/helper.out")));
        helper.setStandardErrorFile(path(QStringLiteral("logs/helper.out")), QIODevice::Append);
        helper.start(bundleFolder() + QStringLiteral("/TarnwickHelper"),
                     {QStringLiteral("--socket"), socket(), QStringLiteral("--workdir"), path(QStringLiteral("work")),
                      QStringLiteral("--log"), path(QStringLiteral("helper/helper.log")), QStringLiteral("--core"),
                      QStringLiteral(TARNWICK_CORE_DOUBLE_PATH), QStringLiteral("--no-dns-takeover"),
                      QStringLiteral("--insecure-skip-core-check"), QStringLiteral("--insecure-skip-peer-check")});
        if (!waitUntil([this] { return QFileInfo::exists(socket()); }, 20'000)) {
            failure = QStringLiteral("the helper did not open its socket");
            return false;
        }
        return true;
    }

    QString socket() const { return path(QStringLiteral("helper/helper.sock")); }

    // The configuration the helper handed the core double for its latest run
    // (empty before the first one).
    nlohmann::json coreConfig() const
    {
        QFile file(path(QStringLiteral("work/config.json")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    }

    // The development overrides that point the app at the doubles, the way
    // the demo sets them; the app's install folder is this program's.
    std::vector<std::pair<const char*, QString>> appOverrides() const
    {
        const QString installDir = QFileInfo(QCoreApplication::applicationFilePath()).absolutePath();
        // An install keeps its proxy core in that folder, and the app looks
        // for it there before a connect: the core double is named there, as
        // the demo names it.
        const QString core = installDir + QStringLiteral("/tarnwick-core");
        if (!QFileInfo::exists(core))
            QFile::link(QStringLiteral(TARNWICK_CORE_DOUBLE_PATH), core);
        return {
            {"TARNWICK_API_HOSTS", QStringLiteral("127.0.0.1:%1").arg(apiPort)},
            {"TARNWICK_EXTRA_CA", path(QStringLiteral("ca/ca.pem"))},
            {"TARNWICK_PROBE_HOST", QStringLiteral("127.0.0.1")},
            {"TARNWICK_PROBE_IPV4", QStringLiteral("127.0.0.1")},
            {"TARNWICK_PROBE_PORT", QString::number(apiPort)},
            {"TARNWICK_CAPTIVE_HOST", QStringLiteral("127.0.0.1:%1").arg(apiPort)},
            {"TARNWICK_MAIN_SITE", QStringLiteral("https://127.0.0.1:%1").arg(apiPort)},
            {"TARNWICK_INSTALL_DIR", installDir},
            {"TARNWICK_HELPER_UNIT", bundleFolder() + QStringLiteral("/tarnwick-helper.service")},
            {"TARNWICK_HELPER_SOCKET", socket()},
            {"TARNWICK_TUNNEL_PROXY", QStringLiteral("127.0.0.1:%1").arg(tunPort)},
            {"TARNWICK_LOOPBACK_NODES", QStringLiteral("1")},
        };
    }

    QProcessEnvironment appEnvironment(const QString& home, const QString& bus) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const auto& [name, value] : appOverrides())
            env.insert(QString::fromLatin1(name), value);
        env.remove(QStringLiteral("TARNWICK_HOME"));
        return env;
    }
};

// A private session bus with the stand-in keychain, empty at start.
struct SessionBus {
    QProcess process;
    QString address;

    explicit SessionBus(const QString& folder)
    {
        QDir().mkpath(folder);
        process.setStandardErrorFile(folder + QStringLiteral("/session.log"));
        process.start(QStringLiteral(TARNWICK_SESSION_DOUBLE_PATH),
                      {QStringLiteral("--folder"), folder, QStringLiteral("--no-notifications")});
        if (const std::optional<QByteArray> line = lineStartingWith(process, "{", 20'000)) {
            const auto json = nlohmann::json::parse(line->toStdString(), nullptr, false);
            if (json.is_object() && json.value("address", "") != "")
                address = QString::fromStdString(json["address"].get<std::string>());
        }
    }
    ~SessionBus()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(5'000))
            stop(process);
    }
};

}  // namespace window_wiring
