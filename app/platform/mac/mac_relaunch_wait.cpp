#include "platform/mac/mac_relaunch_wait.h"

#include "core/time_limit.h"

#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <chrono>
#include <csignal>

#include <sys/types.h>
#include <unistd.h>

namespace {

const QString kProgramName = QStringLiteral("Tarnwick");

// The process may still be this program: alive, with its name unknown or ours.
bool stillOurs(const MacProcessLook& look) { return look.alive && (!look.name || *look.name == kProgramName); }

bool isZombie(qint64 pid, const QString& procRoot)
{
    QFile stat(procRoot + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (comm) S …": the state follows the last ')', as comm may hold one.
    const QByteArray text = stat.read(4096);
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && close + 2 < text.size() && text[close + 2] == 'Z';
}

MacProcessLook lookAt(const MacRelaunchWaitOptions& options, qint64 pid)
{
    try {
        return macProcessLook(pid, options.procRoot);
    } catch (...) {
        return {};
    }
}

QCoro::Task<MacPredecessor> endStuck(MacRelaunchWaitOptions options, qint64 pid, MacProcessLook look)
{
    if (look.name != kProgramName || !options.kill(pid, SIGKILL))
        co_return MacPredecessor::stuck;
    const Millis start = options.clock();
    for (;;) {
        if (!stillOurs(lookAt(options, pid)))
            co_return MacPredecessor::killed;
        if (options.clock() - start >= kPredecessorKillGrace)
            break;
        co_await waitFor(options.timers, kPredecessorPoll);
    }
    co_return MacPredecessor::stuck;
}

}  // namespace

MacProcessLook macProcessLook(qint64 pid, const QString& procRoot)
{
    try {
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0)
            return {};
        if (isZombie(pid, procRoot))
            return {};
        QFile comm(procRoot + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly))
            return {true, std::nullopt};
        QByteArray bytes = comm.read(65);
        if (bytes.endsWith('\n'))
            bytes.chop(1);
        if (bytes.isEmpty() || bytes.size() > 64)
            return {true, std::nullopt};
        return {true, QString::fromUtf8(bytes)};
    } catch (...) {
        return {};
    }
}

QString installerLogStampNow()
{
    using namespace std::chrono;
    const qint64 micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return installerLogStamp(QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC), static_cast<int>(micros % 1000));
}

void appendToExistingSetupLog(const QString& path, const QString& line)
{
    try {
        if (!QFileInfo(path).isFile())
            return;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        file.write((installerLogStampNow() + QLatin1Char(' ') + line + QLatin1Char('\n')).toUtf8());
        file.flush();
    } catch (...) {
    }
}

QCoro::Task<> awaitMacPredecessor(QStringList arguments, QString logPath, MacRelaunchWaitOptions options)
{
    if (!options.kill)
        options.kill = [](qint64 pid, int signal) { return ::kill(static_cast<pid_t>(pid), signal) == 0; };
    const qint64 own = options.ownPid != 0 ? options.ownPid : static_cast<qint64>(::getpid());
    const std::optional<qint64> pid = macWaitPidOf(arguments);
    if (!pid || *pid == own)
        co_return;

    const Millis start = options.clock();
    MacPredecessor old = MacPredecessor::gone;
    try {
        MacProcessLook look = lookAt(options, *pid);
        for (;;) {
            if (!look.alive)
                break;
            if (look.name && *look.name != kProgramName)
                break;   // the id now belongs to another program
            if (options.clock() - start >= kPredecessorGrace) {
                auto ending = endStuck(options, *pid, look);
                old = co_await std::move(ending);
                break;
            }
            co_await waitFor(options.timers, kPredecessorPoll);
            look = lookAt(options, *pid);
        }
    } catch (...) {
        old = MacPredecessor::gone;
    }
    const Millis waited = options.clock() - start;
    appendToExistingSetupLog(logPath, macRelaunchStartedLine(old, waited));
}
