#include "platform/posix_file.h"

#include "core/file_system_error.h"

#include <cerrno>
#include <cstring>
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
