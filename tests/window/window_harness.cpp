#include "window_harness.h"

#include "support/run_task.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>

#include <csignal>
#include <unistd.h>

namespace window_test {

WindowBundle::WindowBundle(bool withApp)
{
    QDir().mkpath(bundle());
    QDir().mkpath(home());
    QFile::copy(QStringLiteral(TARNWICK_PROGRAM), program());
    QFile::setPermissions(program(), QFile::permissions(program()) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    if (withApp)
        QFile::copy(QStringLiteral(TARNWICK_TEST_APP_LIBRARY), bundle() + QStringLiteral("/libApp.so"));
    // The program's icon, as the build renders it beside the program.
    const QString icons = QStringLiteral(TARNWICK_BUILD_ROOT "/bundle/icons");
    QDirIterator sizes(icons, {QStringLiteral("*.png")}, QDir::Files, QDirIterator::Subdirectories);
    while (sizes.hasNext()) {
        const QString from = sizes.next();
        const QString to = bundle() + QStringLiteral("/icons") + from.mid(icons.size());
        QDir().mkpath(QFileInfo(to).path());
        QFile::copy(from, to);
    }
    temp_.write(QStringLiteral("bundle/bundle-info.json"),
                R"({"CFBundleIdentifier": "ru.tarnwick.mac", "CFBundleExecutable": "Tarnwick", "CFBundleShortVersionString": "0.1.10"})");
}

QStringList WindowBundle::events() const
{
    const QString text = QString::fromUtf8(temp_.read(QStringLiteral("events.log")));
    QStringList lines = text.split(QLatin1Char('\n'));
    lines.removeAll(QString());
    return lines;
}

bool WindowBundle::waitForEvent(const QString& event, int timeoutMs) const
{
    return processEventsUntil([&] { return events().contains(event); }, std::chrono::milliseconds(timeoutMs));
}

QProcessEnvironment WindowBundle::environment(const QStringList& extra) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TARNWICK_HOME"), home());
    env.insert(QStringLiteral("TARNWICK_TEST_APP_LOG"), temp_.file(QStringLiteral("events.log")));
    for (const QString& pair : extra) {
        const int eq = pair.indexOf(QLatin1Char('='));
        env.insert(pair.left(eq), pair.mid(eq + 1));
    }
    return env;
}

WindowProcess::WindowProcess(const WindowBundle& bundle, QStringList arguments, QStringList extraEnv, Stderr err, QString errFile)
{
    process_.setProcessEnvironment(bundle.environment(extraEnv));
    process_.setStandardOutputFile(QProcess::nullDevice());
    if (err == Stderr::nullDevice)
        process_.setStandardErrorFile(QProcess::nullDevice());
    if (err == Stderr::file)
        process_.setStandardErrorFile(errFile);
    if (err == Stderr::closed) {
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.setChildProcessModifier([] { ::close(STDERR_FILENO); });
    }
    process_.start(bundle.program(), arguments);
    process_.waitForStarted(5000);
    pid_ = process_.processId();
}

WindowProcess::~WindowProcess()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

namespace {

// Whether the process has a handler for SIGTERM, from the caught-signal mask in
// its status file.
bool catchesTerm(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    }
    return false;
}

}  // namespace

void WindowProcess::terminate()
{
    processEventsUntil([&] { return !running() || catchesTerm(pid_); });
    process_.terminate();
}

Outcome WindowProcess::waitForExit(int timeoutMs)
{
    Outcome outcome;
    outcome.finished = process_.waitForFinished(timeoutMs);
    if (outcome.finished && process_.exitStatus() == QProcess::NormalExit)
        outcome.exitCode = process_.exitCode();
    outcome.err = process_.readAllStandardError();
    return outcome;
}

Outcome runToEnd(const WindowBundle& bundle, const QStringList& arguments, int timeoutMs)
{
    WindowProcess process(bundle, arguments);
    return process.waitForExit(timeoutMs);
}

}  // namespace window_test
