#include "platform/core_log_tail_io.h"

#include "platform/app_paths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kUnavailable = QStringLiteral("core_tail_read_incomplete reason=unavailable");
constexpr qint64 kSinceSlackMs = 1'000;

struct TakenFile {
    QString path;
    qint64 size = 0;
};

struct Range {
    qint64 from = 0;
    qint64 to = 0;   // exclusive
};

QDateTime modifiedAt(const struct stat& st)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000, Qt::UTC);
}

// Reads `length` bytes at `offset`; false on an error or when the file ended early.
bool readPart(const QString& path, qint64 offset, qint64 length, QByteArray& out)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.resize(length);
    qint64 got = 0;
    bool ok = true;
    while (got < length) {
        const ssize_t n = ::pread(fd, out.data() + got, static_cast<size_t>(length - got), offset + got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        got += n;
    }
    out.truncate(got);
    ::close(fd);   // nothing useful to do when closing a read-only file fails
    return ok;
}

std::optional<QString> readTail(const CoreLogTailRead& request)
{
    const std::optional<QString> logs = AppPaths::logs();
    if (!logs)
        return std::nullopt;
    const qint64 cap = std::clamp(request.maxBytes, CoreLogTailRead::kMinBytes, CoreLogTailRead::kMaxBytes);
    const std::optional<QDateTime> oldest =
        request.since ? std::optional<QDateTime>(request.since->addMSecs(-kSinceSlackMs)) : std::nullopt;

    bool incomplete = false;
    std::vector<TakenFile> files;
    for (const char* name : {"core.log.4", "core.log.3", "core.log.2", "core.log.1", "core.log"}) {
        const QString path = QDir(*logs).filePath(QString::fromLatin1(name));
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
            if (errno != ENOENT)
                incomplete = true;
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            incomplete = true;
            continue;
        }
        if (oldest && modifiedAt(st) < *oldest)
            continue;
        files.push_back({path, static_cast<qint64>(st.st_size)});
    }
    if (files.empty())
        return incomplete ? std::optional<QString>(kUnavailable) : std::nullopt;

    qint64 total = 0;
    for (const TakenFile& f : files)
        total += f.size;
    std::vector<Range> ranges;
    if (total > cap)
        ranges = {{0, cap / 2}, {total - cap / 2, total}};
    else
        ranges = {{0, total}};

    QStringList pieces;
    for (size_t r = 0; r < ranges.size(); ++r) {
        if (r == 1)
            pieces << QStringLiteral("core_tail_read_incomplete reason=read_cap omitted_bytes=%1").arg(total - cap);
        qint64 fileStart = 0;
        for (const TakenFile& f : files) {
            const qint64 from = std::max(ranges[r].from, fileStart);
            const qint64 to = std::min(ranges[r].to, fileStart + f.size);
            fileStart += f.size;
            if (from >= to)
                continue;
            QByteArray bytes;
            if (!readPart(f.path, from - (fileStart - f.size), to - from, bytes)) {
                incomplete = true;
                if (bytes.isEmpty())
                    continue;
            }
            pieces << QString::fromUtf8(bytes);
        }
    }
    if (incomplete)
        pieces << kUnavailable;
    return pieces.join(u'\n');
}

}  // namespace

QCoro::Task<std::optional<QString>> readCoreLogTail(CoreLogTailRead request)
{
    try {
        co_return readTail(request);
    } catch (const std::exception&) {
        // Out of memory for the buffers; the caller still learns the read failed.
        co_return kUnavailable;
    }
}
