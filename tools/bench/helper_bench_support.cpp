#include "helper_bench_support.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cstring>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace helper_bench {

namespace {

constexpr int kUnprivilegedUid = 65534;

}  // namespace

BenchHelper::BenchHelper(int descriptorLimit, const QString& core)
{
    const QByteArray folder = QFile::encodeName(folder_.path());
    ::chmod(folder.constData(), 0755);
    const bool root = ::getuid() == 0;
    if (root)
        ::chown(folder.constData(), kUnprivilegedUid, kUnprivilegedUid);
    // A private copy the unprivileged helper may run.
    const QString corePath = folder_.filePath(core.isEmpty() ? QStringLiteral("no-core") : QStringLiteral("tarnwick-core"));
    if (!core.isEmpty()) {
        QFile::copy(core, corePath);
        QFile::setPermissions(corePath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                            QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }
    process_.setChildProcessModifier([root, descriptorLimit] {
        if (descriptorLimit > 0) {
            const rlimit limit{static_cast<rlim_t>(descriptorLimit), static_cast<rlim_t>(descriptorLimit)};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (!root)
            return;
        ::setgroups(0, nullptr);
        if (::setgid(kUnprivilegedUid) != 0 || ::setuid(kUnprivilegedUid) != 0)
            ::_exit(126);
    });
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(QStringLiteral(TARNWICK_HELPER_BINARY),
                   {QStringLiteral("--socket"), socketPath(), QStringLiteral("--workdir"), folder_.filePath(QStringLiteral("work")),
                    QStringLiteral("--no-log-file"), QStringLiteral("--no-dns-takeover"), QStringLiteral("--core"),
                    corePath, QStringLiteral("--insecure-skip-peer-check"),
                    QStringLiteral("--insecure-skip-core-check")});
    if (!process_.waitForStarted(5000))
        return;
    QDeadlineTimer deadline(8000);
    while (!deadline.hasExpired() && !listening_) {
        const int fd = connectTo(socketPath());
        listening_ = fd >= 0;
        if (fd >= 0)
            ::close(fd);
        else
            QThread::msleep(10);
    }
}

BenchHelper::~BenchHelper()
{
    process_.terminate();
    if (!process_.waitForFinished(6000))
        process_.kill();
    process_.waitForFinished(2000);
}

int connectTo(const QString& socketPath, bool nonBlocking)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    std::memcpy(address.sun_path, path.constData(), std::min<size_t>(static_cast<size_t>(path.size()), sizeof address.sun_path - 1));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<QByteArray> roundTrip(int fd, const QByteArray& line, int timeoutMs)
{
    const QByteArray out = line + '\n';
    for (qsizetype sent = 0; sent < out.size();) {
        const ssize_t n = ::send(fd, out.constData() + sent, static_cast<size_t>(out.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return std::nullopt;
        sent += n;
    }
    QByteArray in;
    QDeadlineTimer deadline(timeoutMs);
    while (!in.contains('\n')) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))) <= 0)
            return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return std::nullopt;
        in.append(buffer, n);
    }
    return in.left(in.indexOf('\n'));
}

qint64 cpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command: utime is field 14, stime field 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    return ticks * 1000 / ::sysconf(_SC_CLK_TCK);
}

qint64 peakMemoryKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

}  // namespace helper_bench
