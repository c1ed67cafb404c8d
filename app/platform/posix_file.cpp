#include "platform/posix_file.h"

#include "core/file_system_error.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

void replaceFileDurably(const QString& path, const QByteArray& bytes)
{
    const QString temp = path + QStringLiteral(".tmp");
    const QByteArray tempName = QFile::encodeName(temp);
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throwFileError(QStringLiteral("Cannot open file"), temp, errno);
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        throwFileError(QStringLiteral("Cannot write file"), temp, code);
    }
    if (::close(fd) != 0)
        throwFileError(QStringLiteral("Cannot write file"), temp, errno);
    if (::rename(tempName.constData(), QFile::encodeName(path).constData()) != 0)
        throwFileError(QStringLiteral("Cannot rename file"), path, errno);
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
