#include "runtime/durable_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class SystemFileSync final : public FileSync {
public:
    int syncFile(int fd, const QString&) override { return ::fsync(fd) == 0 ? 0 : errno; }

    int syncFolder(const QString& folder) override
    {
        const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            return errno;
        const int result = ::fsync(dir) == 0 ? 0 : errno;
        ::close(dir);
        return result;
    }
};

}  // namespace

int writeAllBytes(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0 ? EIO : errno;
        data += n;
        left -= n;
    }
    return 0;
}

FileSync& systemFileSync()
{
    static SystemFileSync sync;
    return sync;
}

QString folderOfFile(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

int replaceFileDurably(const QString& path, const QByteArray& bytes, unsigned mode, FileSync& sync)
{
    const QString temp = path + QStringLiteral(".tmp");
    const QByteArray tempName = QFile::encodeName(temp);
    // A leftover of a crash, or a planted link: never written through.
    ::unlink(tempName.constData());
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
    if (fd < 0)
        return errno;
    int result = ::fchmod(fd, mode_t(mode)) == 0 ? 0 : errno;   // the umask may have narrowed it
    if (result == 0)
        result = writeAllBytes(fd, bytes);
    if (result == 0)
        result = sync.syncFile(fd, temp);
    if (::close(fd) != 0 && result == 0)
        result = errno;
    if (result == 0 && ::rename(tempName.constData(), QFile::encodeName(path).constData()) != 0)
        result = errno;
    if (result != 0) {
        ::unlink(tempName.constData());
        return result;
    }
    return sync.syncFolder(folderOfFile(path));
}

int removeFileDurably(const QString& path, FileSync& sync)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        return errno == ENOENT ? 0 : errno;
    return sync.syncFolder(folderOfFile(path));
}

int makeFolderDurably(const QString& folder, unsigned mode, FileSync& sync)
{
    // The folders to make, innermost first, up to the first one that exists.
    QStringList missing;
    for (QString at = QDir::cleanPath(QDir(folder).absolutePath());;) {
        struct stat st {};
        if (::stat(QFile::encodeName(at).constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return ENOTDIR;
            break;
        }
        if (errno != ENOENT)
            return errno;
        missing.append(at);
        const QString parent = folderOfFile(at);
        if (parent == at)
            break;
        at = parent;
    }
    for (qsizetype i = missing.size() - 1; i >= 0; --i) {
        const QString& made = missing.at(i);
        const mode_t own = i == 0 ? mode_t(mode) : mode_t(0777);
        if (::mkdir(QFile::encodeName(made).constData(), own) != 0) {
            if (errno != EEXIST)
                return errno;
            continue;   // made by someone else meanwhile: theirs to flush
        }
        if (const int result = sync.syncFolder(folderOfFile(made)))
            return result;
    }
    return 0;
}
