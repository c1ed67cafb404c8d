#include "platform/secure_storage.h"

#include "core/file_system_error.h"
#include "core/invalid_argument.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const QString& what, const QString& path, int code)
{
    throw FileSystemError(what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code)), path, code);
}

}  // namespace

FileSecureStorage::FileSecureStorage(QString dir) : dir(std::move(dir)) {}

QString FileSecureStorage::fileFor(const QString& key) const
{
    if (key.isEmpty() || key == QLatin1String(".") || key == QLatin1String("..") || key.contains(QLatin1Char('/'))
        || key.contains(QChar(0)))
        throw InvalidArgument(QStringLiteral("key"), QStringLiteral("must be a plain file name"), key);
    return dir + QLatin1Char('/') + key + QStringLiteral(".txt");
}

QCoro::Task<std::optional<QString>> FileSecureStorage::read(QString key)
{
    co_return readNow(key);
}

QCoro::Task<> FileSecureStorage::write(QString key, QString value)
{
    writeNow(key, value);
    co_return;
}

QCoro::Task<> FileSecureStorage::remove(QString key)
{
    removeNow(key);
    co_return;
}

std::optional<QString> FileSecureStorage::readNow(const QString& key) const
{
    const QString path = fileFor(key);
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Cannot open file: ") + file.errorString(), path);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(QStringLiteral("Cannot read file: ") + file.errorString(), path);
    return QString::fromUtf8(bytes);
}

void FileSecureStorage::writeNow(const QString& key, const QString& value) const
{
    const QString path = fileFor(key);
    if (!QDir().mkpath(dir))
        throw FileSystemError(QStringLiteral("Cannot create folder"), dir);

    const QString temp = path + QStringLiteral(".tmp");
    const QByteArray tempName = QFile::encodeName(temp);
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(QStringLiteral("Cannot open file"), temp, errno);
    // A stale temp file from another run may carry wider rights.
    ::fchmod(fd, 0600);
    const QByteArray bytes = value.toUtf8();
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int code = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(tempName.constData());
            fail(QStringLiteral("Cannot write file"), temp, code);
        }
        data += n;
        left -= n;
    }
    if (::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        ::unlink(tempName.constData());
        fail(QStringLiteral("Cannot flush file"), temp, code);
    }
    ::close(fd);
    if (::rename(tempName.constData(), QFile::encodeName(path).constData()) != 0) {
        const int code = errno;
        ::unlink(tempName.constData());
        fail(QStringLiteral("Cannot rename file"), path, code);
    }
}

void FileSecureStorage::removeNow(const QString& key) const
{
    const QString path = fileFor(key);
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        fail(QStringLiteral("Cannot delete file"), path, errno);
}
