#include "platform/secure_storage.h"

#include "core/file_system_error.h"
#include "core/invalid_argument.h"
#include "platform/posix_file.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        throwFileError(QStringLiteral("Cannot open file"), temp, errno);
    // A stale temp file from another run may carry wider rights.
    ::fchmod(fd, 0600);
    const QByteArray bytes = value.toUtf8();
    if (!writeAll(fd, bytes)) {
        const int code = errno;
        ::close(fd);
        ::unlink(tempName.constData());
        throwFileError(QStringLiteral("Cannot write file"), temp, code);
    }
    if (::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        ::unlink(tempName.constData());
        throwFileError(QStringLiteral("Cannot flush file"), temp, code);
    }
    ::close(fd);
    if (::rename(tempName.constData(), QFile::encodeName(path).constData()) != 0) {
        const int code = errno;
        ::unlink(tempName.constData());
        throwFileError(QStringLiteral("Cannot rename file"), path, code);
    }
}

void FileSecureStorage::removeNow(const QString& key) const
{
    const QString path = fileFor(key);
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        throwFileError(QStringLiteral("Cannot delete file"), path, errno);
}
