#include "platform/posix_file.h"

#include "core/file_system_error.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

void throwFileError(const QString& what, const QString& path, int code)
{
    throw FileSystemError(what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code)), path, code);
}

void replaceFileViaTemp(const QString& path, const QByteArray& bytes, unsigned mode)
{
    const QString temp = path + QStringLiteral(".tmp");
    const QByteArray tempName = QFile::encodeName(temp);
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
    if (fd < 0)
        throwFileError(QStringLiteral("Cannot open file"), temp, errno);
    // A stale temp file from another run may carry other rights.
    ::fchmod(fd, mode_t(mode));
    const auto fail = [&](const QString& what, const QString& where) {
        const int code = errno;
        ::close(fd);
        ::unlink(tempName.constData());
        throwFileError(what, where, code);
    };
    if (!writeAll(fd, bytes))
        fail(QStringLiteral("Cannot write file"), temp);
    if (::fsync(fd) != 0)
        fail(QStringLiteral("Cannot flush file"), temp);
    ::close(fd);
    if (::rename(tempName.constData(), QFile::encodeName(path).constData()) != 0) {
        const int code = errno;
        ::unlink(tempName.constData());
        throwFileError(QStringLiteral("Cannot rename file"), path, code);
    }
}

std::optional<QByteArray> readFileIfExists(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Cannot open file: ") + file.errorString(), path);
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(QStringLiteral("Cannot read file: ") + file.errorString(), path);
    return bytes;
}

void replaceFileDurably(const QString& path, const QByteArray& bytes)
{
    replaceFileViaTemp(path, bytes, 0600);
    // The move itself only survives a crash once the folder is flushed.
    const QString folder = QFileInfo(path).absolutePath();
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        throwFileError(QStringLiteral("Cannot open folder"), folder, errno);
    const bool synced = ::fsync(dir) == 0;
    const int code = errno;
    ::close(dir);
    if (!synced)
        throwFileError(QStringLiteral("Cannot flush folder"), folder, code);
}
