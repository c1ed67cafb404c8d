#include "HelperCore/orphan_sweeper.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace helper::OrphanSweeper {

namespace {

QString joined(const std::vector<int>& ids)
{
    QStringList parts;
    for (int id : ids)
        parts << QString::number(id);
    return parts.join(QLatin1Char(','));
}

// A process that has ended but is not yet reaped by its parent counts as gone.
bool isAlive(int pid)
{
    if (::kill(pid, 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || close + 2 >= text.size() || text.at(close + 2) != 'Z';
}

}  // namespace

QString canonical(const QString& path)
{
    char buffer[PATH_MAX];
    if (::realpath(QFile::encodeName(path).constData(), buffer) == nullptr)
        return path;
    return QFile::decodeName(buffer);
}

std::vector<int> pids(const QString& runningExactly)
{
    const QString target = canonical(runningExactly);
    std::vector<int> kept;
    const int self = static_cast<int>(::getpid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    std::vector<int> all;
    for (const QString& entry : entries) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (ok)
            all.push_back(pid);
    }
    std::sort(all.begin(), all.end());
    for (int pid : all) {
        if (pid < 1 || pid == self)
            continue;
        char buffer[4096];
        const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
        const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer);
        if (n < 1 || n >= static_cast<ssize_t>(sizeof buffer))
            continue;
        if (QString::fromUtf8(buffer, n) == target)
            kept.push_back(pid);
    }
    return kept;
}

int sweep(const QString& corePath, int graceMs, const std::function<void(const QString&)>& log)
{
    const std::vector<int> found = pids(corePath);
    if (found.empty())
        return 0;
    log(QStringLiteral("orphan core found: %1 — stopping").arg(joined(found)));
    for (int pid : found)
        ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    std::vector<int> alive = found;
    while (!alive.empty()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            log(QStringLiteral("orphan core ignored SIGTERM: %1 — SIGKILL").arg(joined(alive)));
            for (int pid : alive)
                ::kill(pid, SIGKILL);
            break;
        }
        ::usleep(50'000);
        std::vector<int> still;
        for (int pid : alive) {
            if (isAlive(pid))
                still.push_back(pid);
        }
        alive = std::move(still);
    }
    return static_cast<int>(found.size());
}

}  // namespace helper::OrphanSweeper
