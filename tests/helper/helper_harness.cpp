#include "helper_harness.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace helper_test {

bool testsRunAsRoot() { return ::getuid() == 0; }

int helperUid() { return testsRunAsRoot() ? kUnprivilegedUid : static_cast<int>(::getuid()); }

namespace {

void dropTo(int uid)
{
    // Runs in the child between fork and exec.
    if (::getuid() != 0)
        return;
    ::setgroups(0, nullptr);
    if (::setgid(static_cast<gid_t>(uid)) != 0 || ::setuid(static_cast<uid_t>(uid)) != 0)
        ::_exit(126);
}

void chownTree(const QString& path, int uid)
{
    if (!testsRunAsRoot())
        return;
    ::lchown(QFile::encodeName(path).constData(), static_cast<uid_t>(uid), static_cast<gid_t>(uid));
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink()) {
        for (const QString& entry : QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            chownTree(path + QLatin1Char('/') + entry, uid);
    }
}

}  // namespace

HelperFolder::HelperFolder()
{
    ::chmod(QFile::encodeName(temp_.path()).constData(), 0755);
    chownTree(temp_.path(), helperUid());
}

QString HelperFolder::write(const QString& relative, const QByteArray& content, int mode) const
{
    const QString p = temp_.write(relative, content);
    ::chmod(QFile::encodeName(p).constData(), static_cast<mode_t>(mode));
    chownTree(temp_.path(), helperUid());
    return p;
}

void HelperFolder::own(const QString& relative) const { chownTree(file(relative), helperUid()); }

Finished runAs(int uid, const QString& program, const QStringList& args, int timeoutMs)
{
    QProcess process;
    // The helper refuses peers the loader was told to give extra code.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT"})
        environment.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(environment);
    process.setChildProcessModifier([uid] { dropTo(uid); });
    process.start(program, args);
    Finished result;
    if (!process.waitForStarted(5000))
        return result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        result.crashed = true;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.crashed = result.crashed || process.exitStatus() != QProcess::NormalExit;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

qint64 peakMemoryKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

int openDescriptors(qint64 pid)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    return fds.exists() ? static_cast<int>(fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size()) : -1;
}

HelperProcess::HelperProcess(HelperFolder& folder, QStringList extra, bool skipChecks, QString program, int descriptorLimit,
                             bool awaitListening)
    : folder_(folder)
{
    if (!QFileInfo::exists(corePath())) {
        QFile core(QStringLiteral(TARNWICK_TEST_CORE_BINARY));
        core.open(QIODevice::ReadOnly);
        folder_.write(QStringLiteral("core/tarnwick-core"), core.readAll(), 0755);
    }
    QStringList args{QStringLiteral("--socket"), socketPath(),
                     QStringLiteral("--workdir"), folder_.file(QStringLiteral("work")),
                     QStringLiteral("--log"), folder_.file(QStringLiteral("log/helper.log")),
                     QStringLiteral("--core"), corePath()};
    if (!extra.contains(QStringLiteral("--resolver-file")))
        args << QStringLiteral("--no-dns-takeover");
    if (skipChecks)
        args << QStringLiteral("--insecure-skip-peer-check") << QStringLiteral("--insecure-skip-core-check");
    args << extra;
    const int uid = helperUid();
    process_.setChildProcessModifier([uid, descriptorLimit] {
        if (descriptorLimit > 0) {
            const rlimit limit{static_cast<rlim_t>(descriptorLimit), static_cast<rlim_t>(descriptorLimit)};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        dropTo(uid);
    });
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const qsizetype logStart = logText().size();
    process_.start(program.isEmpty() ? QStringLiteral(TARNWICK_HELPER_BINARY) : program, args);
    if (!process_.waitForStarted(5000) || !awaitListening)
        return;
    QDeadlineTimer deadline(8000);
    while (!deadline.hasExpired() && logText().indexOf(QStringLiteral("listening on "), logStart) < 0)
        QThread::msleep(10);
    listening_ = logText().indexOf(QStringLiteral("listening on "), logStart) >= 0;
}

HelperProcess::~HelperProcess()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(6000)) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }
}

QString HelperProcess::logText() const { return QString::fromUtf8(folder_.read(QStringLiteral("log/helper.log"))); }

bool HelperProcess::waitForLog(const QString& needle, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (logText().contains(needle))
            return true;
        QThread::msleep(10);
    }
    return logText().contains(needle);
}

int HelperProcess::waitForExit(int timeoutMs)
{
    if (!process_.waitForFinished(timeoutMs))
        return -1;
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

void HelperProcess::kill9()
{
    process_.kill();
    process_.waitForFinished(5000);
}

void HelperProcess::terminate() { ::kill(static_cast<pid_t>(process_.processId()), SIGTERM); }

Client::Client(const QString& socketPath)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    std::memcpy(address.sun_path, path.constData(), std::min<size_t>(static_cast<size_t>(path.size()), sizeof address.sun_path - 1));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

Client::~Client() { close(); }

void Client::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

qsizetype Client::unreadBytes() const
{
    int waiting = 0;
    if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &waiting) != 0)
        return 0;
    return pending_.size() + waiting;
}

void Client::sendRaw(const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0 && fd_ >= 0) {
        const ssize_t n = ::send(fd_, p, static_cast<size_t>(left), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        p += n;
        left -= n;
    }
}

std::optional<QByteArray> Client::nextLine(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const qsizetype nl = pending_.indexOf('\n');
        if (nl >= 0) {
            QByteArray line = pending_.left(nl);
            pending_.remove(0, nl + 1);
            return line;
        }
        if (fd_ < 0)
            return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
        if (r <= 0)
            return std::nullopt;
        char buffer[65536];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0)
            return std::nullopt;
        pending_.append(buffer, n);
    }
}

std::optional<Json> JsonLines::next(int timeoutMs)
{
    const auto line = nextLine(timeoutMs);
    if (!line)
        return std::nullopt;
    Json value = Json::parse(line->toStdString(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

Json JsonLines::request(Json request, int timeoutMs)
{
    const int id = nextId_++;
    request["id"] = id;
    send(request);
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const auto value = next(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        if (!value)
            break;
        if (value->contains("ev")) {
            events.push_back(*value);
            continue;
        }
        if (value->contains("id") && (*value)["id"] == id)
            return *value;
    }
    return Json{{"timeout", true}};
}

std::optional<Json> JsonLines::waitEvent(const std::string& ev, int timeoutMs)
{
    for (auto it = events.begin(); it != events.end(); ++it) {
        if (it->value("ev", "") == ev) {
            Json seen = *it;
            events.erase(it);
            return seen;
        }
    }
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const auto value = next(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        if (!value)
            return std::nullopt;
        if (value->value("ev", "") == ev)
            return value;
        if (value->contains("ev"))
            events.push_back(*value);
    }
    return std::nullopt;
}

bool Client::closedByPeer(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (fd_ < 0)
            return true;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0)
            return errno == ECONNRESET;
        pending_.append(buffer, n);
    }
    return false;
}

UserClient::UserClient(int uid, const QString& socketPath, QString program, QStringList environment, QStringList arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT"})
        env.remove(QString::fromLatin1(name));
    for (const QString& entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    process_.setProcessEnvironment(env);
    process_.setChildProcessModifier([uid] { dropTo(uid); });
    if (arguments.isEmpty())
        arguments = QStringList{QStringLiteral("client"), QStringLiteral("--stdin"), socketPath};
    process_.start(program.isEmpty() ? QStringLiteral(TARNWICK_TEST_CORE_BINARY) : program, arguments);
    if (!process_.waitForStarted(5000))
        return;
    const auto first = next(5000);
    connected_ = first && first->value("ev", "") == "client_connected";
}

UserClient::~UserClient() { close(); }

void UserClient::sendRaw(const QByteArray& bytes)
{
    process_.write(bytes);
    process_.waitForBytesWritten(2000);
}

std::optional<QByteArray> UserClient::nextLine(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!process_.canReadLine()) {
        if (process_.state() == QProcess::NotRunning || deadline.hasExpired() ||
            !process_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
            break;
    }
    if (!process_.canReadLine())
        return std::nullopt;
    return process_.readLine().chopped(1);
}

bool UserClient::closedByPeer(int timeoutMs)
{
    return process_.state() == QProcess::NotRunning || process_.waitForFinished(timeoutMs);
}

void UserClient::close()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.closeWriteChannel();
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(2000);
    }
}

Json startRequest(const std::string& runId, const Json& coreConfig)
{
    Json config = coreConfig;
    config["experimental"]["clash_api"] = {{"external_controller", "127.0.0.1:9090"}, {"secret", "s3cret"}};
    return Json{{"cmd", "start"}, {"runId", runId}, {"config", config.dump()}};
}

}  // namespace helper_test
