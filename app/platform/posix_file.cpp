#include "platform/posix_file.h"

#include "platform/durable_steps.h"

#include "core/file_system_error.h"
#include "runtime/durable_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool writeAll(int fd, const QByteArray& bytes)
{
    if (const int code = writeAllBytes(fd, bytes)) {
        errno = code;
        return false;
    }
    return true;
}

void throwFileError(const QString& what, const QString& path, int code)
{
    throw FileSystemError(what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code)), path, code);
}

void writeFileFlushed(const QString& path, const QByteArray& bytes, unsigned mode)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
    if (fd < 0)
        throwFileError(QStringLiteral("Cannot open file"), path, errno);
    // A stale file from another run may carry other rights.
    ::fchmod(fd, mode_t(mode));
    const auto fail = [&](const QString& what) {
        const int code = errno;
        ::close(fd);
        ::unlink(name.constData());
        throwFileError(what, path, code);
    };
    if (!writeAll(fd, bytes))
        fail(QStringLiteral("Cannot write file"));
    if (::fsync(fd) != 0)
        fail(QStringLiteral("Cannot flush file"));
    ::close(fd);
}

void replaceFileViaTemp(const QString& path, const QByteArray& bytes, unsigned mode)
{
    const QString temp = path + QStringLiteral(".tmp");
    const QByteArray tempName = QFile::encodeName(temp);
    writeFileFlushed(temp, bytes, mode);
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

void syncFolder(const QString& folder)
{
    if (const int code = systemFileSync().syncFolder(folder))
        throwFileError(QStringLiteral("Cannot flush folder"), folder, code);
}

void replaceFileDurably(const QString& path, const QByteArray& bytes, const FileStepHook& steps)
{
    const QString temp = path + QStringLiteral(".tmp");
    const QByteArray tempName = QFile::encodeName(temp);
    writeFileFlushed(temp, bytes, 0600);
    if (steps)
        steps(FileStep::written, temp);
    if (::rename(tempName.constData(), QFile::encodeName(path).constData()) != 0) {
        const int code = errno;
        ::unlink(tempName.constData());
        throwFileError(QStringLiteral("Cannot rename file"), path, code);
    }
    if (steps)
        steps(FileStep::renamed, path);
    // The move itself only survives a crash once the folder is flushed.
    const QString folder = QFileInfo(path).absolutePath();
    syncFolder(folder);
    if (steps)
        steps(FileStep::folderSynced, folder);
}

void replaceFileDurably(const QString& path, const QByteArray& bytes)
{
    replaceFileDurably(path, bytes, FileStepHook());
}

std::optional<struct stat> statNoFollow(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
        return st;
    if (errno == ENOENT || errno == ENOTDIR)
        return std::nullopt;
    throwFileError(QStringLiteral("Cannot read file facts"), path, errno);
}

QByteArray readAllBytesNoFollow(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throwFileError(QStringLiteral("Cannot open file"), path, errno);
    QByteArray out;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            throwFileError(QStringLiteral("Cannot read file"), path, code);
        }
        if (n == 0)
            break;
        out.append(buffer, n);
    }
    ::close(fd);
    return out;
}

void refuseLinkedPath(const QString& folder, const QString& message)
{
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    for (QString path = absolute;;) {
        if (const auto st = statNoFollow(path); st && S_ISLNK(st->st_mode))
            throw FileSystemError(message, path);
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) {
            if (path != QLatin1String("/"))
                path = QStringLiteral("/");
            else
                break;
        } else {
            path = path.left(slash);
        }
    }
}

int takeExclusiveFileLock(const QString& path, const QString& linkMessage)
{
    if (const auto st = statNoFollow(path); st && S_ISLNK(st->st_mode))
        throw FileSystemError(linkMessage, path);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == ELOOP)
            throw FileSystemError(linkMessage, path);
        throwFileError(QStringLiteral("Cannot open lock file"), path, errno);
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        const int code = errno;
        ::close(fd);
        throwFileError(QStringLiteral("Cannot lock file"), path, code);
    }
    return fd;
}

void releaseExclusiveFileLock(int fd)
{
    if (fd < 0)
        return;
    struct flock unlock {};
    unlock.l_type = F_UNLCK;
    unlock.l_whence = SEEK_SET;
    unlock.l_start = 0;
    unlock.l_len = 1;
    ::fcntl(fd, F_SETLK, &unlock);
    ::close(fd);
}
