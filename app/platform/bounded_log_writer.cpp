#include "platform/bounded_log_writer.h"

#include "core/file_system_error.h"
#include "platform/posix_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <QCoro/QCoroSignal>

#include <cerrno>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

inline namespace platform_bounded_log_writer {

bool isSymLink(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The logs name every place the user visits: their folder is the user's
// alone (0700) and so is each file (0600). What an older version left open
// to others is closed at the next write.
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

void keepPrivate(const QString& path, mode_t mode)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        throwFileError(QStringLiteral("Cannot read log mode"), path, errno);
    if ((st.st_mode & 07777) != mode && ::chmod(native.constData(), mode) != 0)
        throwFileError(QStringLiteral("Cannot make log private"), path, errno);
}

// What a drain on the worker thread reports back.
struct Outcome {
    qint64 written = 0;
    bool failed = false;
};

}  // namespace platform_bounded_log_writer

BoundedLogWriter::BoundedLogWriter(QString path, qint64 maxFileBytes, int maxFiles, WallClock wall,
                                   UptimeClock uptime, FileWork work)
    : path(std::move(path)),
      maxFileBytes(maxFileBytes),
      maxFiles(std::max(1, maxFiles)),
      wall_(std::move(wall)),
      uptime_(std::move(uptime)),
      worker_(sharedFileWorker(work))
{
}

BoundedLogWriter::~BoundedLogWriter() = default;

bool BoundedLogWriter::add(const QByteArray& bytes)
{
    const qint64 length = bytes.size();
    const bool paused = pausedUntil_ && uptime_() < *pausedUntil_;
    if (length > maxFileBytes || length > kMaxPendingBytes || queue_.size() + inFlight_ >= size_t(kMaxPendingRecords)
        || pendingBytes_ + length > kMaxPendingBytes || paused) {
        droppedRecords_ += 1;
        droppedBytes_ += length;
        return false;
    }
    if (length == 0)
        return true;
    queue_.push_back(bytes);
    pendingBytes_ += length;
    kick();
    return true;
}

void BoundedLogWriter::kick()
{
    if (drainScheduled_ || queue_.empty())
        return;
    drainScheduled_ = true;
    // The drain runs from the loop, never inside add(): the caller goes on at once.
    QMetaObject::invokeMethod(this, &BoundedLogWriter::drain, Qt::QueuedConnection);
}

void BoundedLogWriter::drain()
{
    startDetached(drainOnWorker(), nullptr, QStringLiteral("log drain"));
}

QCoro::Task<> BoundedLogWriter::drainOnWorker()
{
    QPointer<BoundedLogWriter> self(this);
    // The records go to the drain's thread whole; the ones added meanwhile
    // wait in the queue for the next drain.
    auto records = std::make_shared<std::deque<QByteArray>>();
    records->swap(queue_);
    inFlight_ = records->size();
    const Target target{path, maxFileBytes, maxFiles};
    const QDateTime now = wall_();
    QCoro::Task<Outcome> job = worker_->run<Outcome>([target, now, records]() {
        Outcome outcome;
        try {
            writeRecords(target, now, *records, outcome.written);
        } catch (...) {
            outcome.failed = true;
        }
        return outcome;
    });
    const Outcome outcome = co_await std::move(job);
    if (!self)
        co_return;
    inFlight_ = 0;
    pendingBytes_ -= outcome.written;
    if (!outcome.failed) {
        pausedUntil_.reset();
    } else {
        // A failed write throws the rest away (what the drain held and what
        // came meanwhile) and pauses intake for a second: a broken disk must
        // not keep the writer busy retrying.
        pausedUntil_ = uptime_() + kPauseAfterFailure;
        droppedRecords_ += qint64(records->size() + queue_.size());
        droppedBytes_ += pendingBytes_;
        queue_.clear();
        pendingBytes_ = 0;
    }
    drainScheduled_ = false;
    emit drainFinished();
    kick();
}

QCoro::Task<> BoundedLogWriter::flush()
{
    if (!drainScheduled_)
        co_return;
    co_await qCoro(this, &BoundedLogWriter::drainFinished);
}

QString BoundedLogWriter::Target::nameAt(int n) const
{
    return n == 0 ? path : path + QLatin1Char('.') + QString::number(n);
}

void BoundedLogWriter::writeRecords(const Target& target, const QDateTime& now, std::deque<QByteArray>& records,
                                    qint64& written)
{
    if (records.empty())
        return;
    const QString& path = target.path;
    const qint64 maxFileBytes = target.maxFileBytes;
    const int maxFiles = target.maxFiles;
    const auto nameAt = [&target](int n) { return target.nameAt(n); };
    const QString folder = QFileInfo(QDir::cleanPath(QDir(path).absolutePath())).absolutePath();

    // A link anywhere above the log would let the writer write where it was
    // never meant to.
    for (QString at = folder;; at = QFileInfo(at).absolutePath()) {
        if (isSymLink(at))
            throw FileSystemError(QStringLiteral("log parent link"), at);
        if (at == QLatin1String("/") || QFileInfo(at).absolutePath() == at)
            break;
    }

    if (!QDir().mkpath(folder))
        throw FileSystemError(QStringLiteral("Cannot create log folder"), folder);
    keepPrivate(folder, kFolderMode);

    // The records of one drain share the checks above and the live file: it
    // stays open from one record to the next until a rotation.
    int fd = -1;
    const auto closeLive = [&] {
        if (fd < 0)
            return;
        if (::close(std::exchange(fd, -1)) != 0)
            throwFileError(QStringLiteral("Cannot close log"), path, errno);
    };
    try {
        qint64 liveSize = 0;
        while (!records.empty()) {
            const QByteArray& bytes = records.front();
            if (fd < 0) {
                for (int n = 0; n < maxFiles; ++n) {
                    const QString name = nameAt(n);
                    if (isSymLink(name))
                        throw FileSystemError(QStringLiteral("log link"), name);
                    const QFileInfo info(name);
                    if (!info.exists())
                        continue;
                    const bool tooOld = info.lastModified().toUTC().secsTo(now.toUTC()) > kMaxAge.count();
                    if (tooOld || info.size() > maxFileBytes) {
                        if (!QFile::remove(name))
                            throw FileSystemError(QStringLiteral("Cannot delete old log"), name);
                    } else {
                        keepPrivate(name, kFileMode);
                    }
                }
                const QFileInfo live(path);
                liveSize = live.exists() ? live.size() : 0;
            }
            if (liveSize + bytes.size() > maxFileBytes) {
                closeLive();
                rotate(target);
                liveSize = 0;
            }
            if (fd < 0) {
                // O_NOFOLLOW: a link put in place since the checks above still fails the write.
                const QByteArray native = QFile::encodeName(path);
                fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode);
                if (fd < 0)
                    throwFileError(QStringLiteral("Cannot open log"), path, errno);
                struct stat opened {};
                if (::fstat(fd, &opened) != 0)
                    throwFileError(QStringLiteral("Cannot read log mode"), path, errno);
                if ((opened.st_mode & 07777) != kFileMode && ::fchmod(fd, kFileMode) != 0)
                    throwFileError(QStringLiteral("Cannot make log private"), path, errno);
            }
            if (!writeAll(fd, bytes))
                throwFileError(QStringLiteral("Cannot write log"), path, errno);
            liveSize += bytes.size();
            written += bytes.size();
            records.pop_front();
        }
        closeLive();
    } catch (...) {
        if (fd >= 0)
            ::close(fd);
        throw;
    }
}

void BoundedLogWriter::rotate(const Target& target)
{
    const QString& path = target.path;
    const int maxFiles = target.maxFiles;
    const auto nameAt = [&target](int n) { return target.nameAt(n); };
    if (maxFiles == 1) {
        QFile::remove(path);
        return;
    }
    const QString last = nameAt(maxFiles - 1);
    if (QFileInfo::exists(last) && !QFile::remove(last))
        throw FileSystemError(QStringLiteral("Cannot delete rotated log"), last);
    for (int n = maxFiles - 2; n >= 1; --n) {
        if (QFileInfo::exists(nameAt(n)) && !QFile::rename(nameAt(n), nameAt(n + 1)))
            throw FileSystemError(QStringLiteral("Cannot rotate log"), nameAt(n));
    }
    if (QFileInfo::exists(path) && !QFile::rename(path, nameAt(1)))
        throw FileSystemError(QStringLiteral("Cannot rotate log"), path);
}
