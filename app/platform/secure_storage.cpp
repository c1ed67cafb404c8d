#include "core/secure_storage.h"

#include "core/file_system_error.h"
#include "core/invalid_argument.h"
#include "platform/posix_file.h"

#include <QDir>
#include <QFile>

#include <cerrno>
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
    const auto bytes = readFileIfExists(fileFor(key));
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

void FileSecureStorage::writeNow(const QString& key, const QString& value) const
{
    const QString path = fileFor(key);
    if (!QDir().mkpath(dir))
        throw FileSystemError(QStringLiteral("Cannot create folder"), dir);

    replaceFileViaTemp(path, value.toUtf8(), 0600);
}

void FileSecureStorage::removeNow(const QString& key) const
{
    const QString path = fileFor(key);
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        throwFileError(QStringLiteral("Cannot delete file"), path, errno);
}
