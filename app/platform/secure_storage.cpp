#include "platform/secure_storage.h"

#include "core/file_system_error.h"
#include "core/invalid_argument.h"
#include "platform/posix_file.h"
#include "runtime/durable_files.h"

#include <QDir>
#include <QFile>


FileSecureStorage::FileSecureStorage(QString dir) : FileSecureStorage(std::move(dir), systemFileSync()) {}

FileSecureStorage::FileSecureStorage(QString dir, FileSync& sync) : dir(std::move(dir)), sync_(sync) {}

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
    // A folder made here must outlive a power cut with the file in it.
    if (makeFolderDurably(dir, 0777, sync_) != 0)
        throw FileSystemError(QStringLiteral("Cannot create folder"), dir);

    if (const int code = replaceFileDurably(path, value.toUtf8(), 0600, sync_))
        throwFileError(QStringLiteral("Cannot store file"), path, code);
}

void FileSecureStorage::removeNow(const QString& key) const
{
    const QString path = fileFor(key);
    if (const int code = removeFileDurably(path, sync_))
        throwFileError(QStringLiteral("Cannot delete file"), path, code);
}
