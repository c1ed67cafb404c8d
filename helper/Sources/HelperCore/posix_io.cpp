#include "HelperCore/posix_io.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace helper {

bool writeFully(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

bool makePrivateFolders(const QString& path)
{
    const QByteArray full = QFile::encodeName(path);
    for (qsizetype i = 1; i <= full.size(); ++i) {
        if (i < full.size() && full.at(i) != '/')
            continue;
        // Existing folders are looked at, not created: mkdir in a folder we
        // may not write fails with EACCES even when the entry is there.
        const QByteArray part = full.left(i);
        struct stat existing {};
        if (::stat(part.constData(), &existing) == 0)
            continue;
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    if (::stat(full.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

}  // namespace helper
