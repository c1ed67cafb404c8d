#include "HelperCore/core_supervisor.h"

#include "HelperCore/child_process.h"
#include "HelperCore/core_path.h"
#include "HelperCore/posix_io.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace helper {

namespace {

QString errorText(int error) { return QString::fromLocal8Bit(::strerror(error)); }

QString failureName(CoreSupervisor::FailureKind kind)
{
    switch (kind) {
    case CoreSupervisor::FailureKind::busy: return QStringLiteral("busy");
    case CoreSupervisor::FailureKind::coreMissing: return QStringLiteral("coreMissing");
    case CoreSupervisor::FailureKind::coreRejected: return QStringLiteral("coreRejected");
    case CoreSupervisor::FailureKind::configWriteFailed: return QStringLiteral("configWriteFailed");
    case CoreSupervisor::FailureKind::spawnFailed: return QStringLiteral("spawnFailed");
    }
    return {};
}

}  // namespace

CoreSupervisor::Failure::Failure(FailureKind k, QString t)
    : std::runtime_error(("CoreSupervisor::Failure: " + failureName(k) + "(" + t + ")").toStdString()), kind(k), text(std::move(t))
{
}

// One output pipe of a run, read on the event loop through a line buffer.
class CoreSupervisor::OutputStream : public QObject {
public:
    OutputStream(CoreSupervisor* owner, int fd, QString runId, QString name)
        : QObject(owner), owner_(owner), fd_(fd), runId_(std::move(runId)), name_(std::move(name)),
          buffer_(Wire::maxOutputLineBytes, LineBuffer::Overflow::truncate), notifier_(fd, QSocketNotifier::Read, this)
    {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { readable(); });
    }
    ~OutputStream() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

private:
    void readable()
    {
        QByteArray chunk(65'536, Qt::Uninitialized);
        const ssize_t n = ::read(fd_, chunk.data(), static_cast<size_t>(chunk.size()));
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n > 0) {
            chunk.truncate(n);
            const std::vector<QByteArray> lines = buffer_.append(chunk);
            if (owner_ && !lines.empty())
                owner_->deliver(runId_, name_, lines);
            return;
        }
        // End of file, or a read error, which ends the stream the same way.
        notifier_.setEnabled(false);
        ::close(fd_);
        fd_ = -1;
        if (owner_) {
            if (auto rest = buffer_.flush())
                owner_->deliver(runId_, name_, {*rest});
            owner_->streamEnded(runId_);
        }
        deleteLater();
    }

    QPointer<CoreSupervisor> owner_;
    int fd_;
    QString runId_;
    QString name_;
    LineBuffer buffer_;
    QSocketNotifier notifier_;
};

struct CoreSupervisor::Process {
    int pid = -1;
    int pidfd = -1;
    LaterPtr<QSocketNotifier> watcher;
    ~Process()
    {
        watcher.reset();
        if (pidfd >= 0)
            ::close(pidfd);
    }
};

CoreSupervisor::CoreSupervisor(QString corePath, QString workDir, CoreCheck verifyCore, QObject* parent)
    : QObject(parent), corePath_(std::move(corePath)), workDir_(std::move(workDir)), verifyCore_(std::move(verifyCore))
{
}

CoreSupervisor::~CoreSupervisor() = default;

void CoreSupervisor::writeConfig(const QByteArray& config)
{
    if (!makePrivateFolders(workDir_))
        throw Failure(FailureKind::configWriteFailed, errorText(errno));
    const QByteArray path = QFile::encodeName(configPath());
    if (::unlink(path.constData()) != 0 && errno != ENOENT)
        throw Failure(FailureKind::configWriteFailed, errorText(errno));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Failure(FailureKind::configWriteFailed, configPath());
    bool ok = ::fchmod(fd, 0600) == 0 && writeFully(fd, config);
    if (::close(fd) != 0)
        ok = false;
    if (!ok)
        throw Failure(FailureKind::configWriteFailed, configPath());
}

CoreSupervisor::Run CoreSupervisor::start(QString runId, QByteArray config)
{
    if (current_)
        throw Failure(FailureKind::busy, current_->runId);
    if (!CorePath::isExecutableFile(corePath_))
        throw Failure(FailureKind::coreMissing, corePath_);
    // The core is checked and started through this one descriptor, so the
    // file cannot be swapped between the check and the launch.
    const int coreFd = ::open(QFile::encodeName(corePath_).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (coreFd < 0 || ::fstat(coreFd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) {
        if (coreFd >= 0)
            ::close(coreFd);
        throw Failure(FailureKind::coreMissing, corePath_);
    }
    const UniqueFd closer(coreFd);
    if (verifyCore_ && !verifyCore_(corePath_, coreFd))
        throw Failure(FailureKind::coreRejected, corePath_);
    writeConfig(config);

    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        throw Failure(FailureKind::spawnFailed, errorText(errno));
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        throw Failure(FailureKind::spawnFailed, errorText(e));
    }
    SpawnSpec spec;
    spec.executableFd = coreFd;
    spec.executablePath = corePath_;
    spec.arguments = {QStringLiteral("run"), QStringLiteral("-c"), configPath(), QStringLiteral("-D"), workDir_, QStringLiteral("--disable-color")};
    spec.environment = QStringList{QStringLiteral("PATH=/usr/bin:/bin:/usr/sbin:/sbin"), QStringLiteral("HOME=") + workDir_};
    spec.workingDirectory = workDir_;
    spec.stdoutFd = outPipe[1];
    spec.stderrFd = errPipe[1];
    const auto launched = spawnChild(spec);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (!std::holds_alternative<Spawned>(launched)) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        throw Failure(FailureKind::spawnFailed, errorText(std::get<int>(launched)));
    }
    const Spawned child = std::get<Spawned>(launched);
    ::fcntl(outPipe[0], F_SETFL, ::fcntl(outPipe[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(errPipe[0], F_SETFL, ::fcntl(errPipe[0], F_GETFL) | O_NONBLOCK);

    current_ = Run{runId, child.pid, QDateTime::currentDateTimeUtc()};
    process_ = std::make_unique<Process>();
    process_->pid = child.pid;
    process_->pidfd = child.pidfd;
    killedByUs_ = false;
    pendingExit_.reset();
    openStreams_ = 2;
    if (child.pidfd >= 0) {
        process_->watcher.reset(new QSocketNotifier(child.pidfd, QSocketNotifier::Read));
        const QString id = runId;
        const int pid = child.pid;
        connect(process_->watcher.get(), &QSocketNotifier::activated, this, [this, id, pid] {
            if (auto end = reapChild(pid)) {
                if (process_ && process_->watcher)
                    process_->watcher->setEnabled(false);
                processEnded(id, end->code, end->signal);
            }
        });
    }
    new OutputStream(this, outPipe[0], runId, QStringLiteral("stdout"));
    new OutputStream(this, errPipe[0], runId, QStringLiteral("stderr"));
    return *current_;
}

void CoreSupervisor::deliver(const QString& runId, const QString& stream, const std::vector<QByteArray>& lines)
{
    for (const QByteArray& line : lines) {
        if (!onLine)
            return;
        // Invalid UTF-8 becomes U+FFFD here.
        onLine(runId, stream, QString::fromUtf8(line));
    }
}

void CoreSupervisor::streamEnded(const QString& runId)
{
    if (!current_ || current_->runId != runId)
        return;
    --openStreams_;
    finishIfComplete();
}

void CoreSupervisor::processEnded(const QString& runId, std::optional<int> code, std::optional<int> signal)
{
    if (!current_ || current_->runId != runId)
        return;
    pendingExit_ = PendingExit{code, signal};
    eofDeadline_ = singleShot(1000, this, [this, runId] {
        if (current_ && current_->runId == runId) {
            openStreams_ = 0;
            finishIfComplete();
        }
    });
    finishIfComplete();
}

void CoreSupervisor::finishIfComplete()
{
    if (!current_ || !pendingExit_ || openStreams_ > 0)
        return;
    killTimer_.reset();
    eofDeadline_.reset();
    const Exit exit{current_->runId, pendingExit_->code, pendingExit_->signal, killedByUs_};
    current_.reset();
    process_.reset();
    pendingExit_.reset();
    QPointer<CoreSupervisor> self(this);
    if (onExit)
        onExit(exit);
    if (!self)
        return;
    auto waiters = std::move(stopWaiters_);
    stopWaiters_.clear();
    for (auto& waiter : waiters)
        waiter(exit);
}

void CoreSupervisor::stop(int graceMs, std::function<void(std::optional<Exit>)> completion)
{
    if (!process_ || !current_) {
        completion(std::nullopt);
        return;
    }
    stopWaiters_.push_back(std::move(completion));
    if (killTimer_)
        return;
    const int pid = process_->pid;
    if (!pendingExit_)
        ::kill(pid, SIGTERM);
    const QString runId = current_->runId;
    killTimer_ = singleShot(std::max(0, graceMs), this, [this, pid, runId] {
        // The pid cannot have been reused: the child is reaped only once its end is seen.
        if (current_ && current_->runId == runId && !pendingExit_) {
            killedByUs_ = true;
            ::kill(pid, SIGKILL);
        }
    });
}

}  // namespace helper
