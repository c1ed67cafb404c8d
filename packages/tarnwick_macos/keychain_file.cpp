#include "tarnwick_macos/keychain_file.h"

#include "tarnwick_macos/native_paths.h"
#include "runtime/durable_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick_macos {

namespace {

constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

KeychainStatus errnoStatus(int error)
{
    return KeychainStatus{qint32(error), QString::fromLocal8Bit(std::strerror(error))};
}

}  // namespace

KeychainFile::KeychainFile(QString folder) : KeychainFile(std::move(folder), systemFileSync()) {}

KeychainFile::KeychainFile(QString folder, FileSync& sync) : folder_(std::move(folder)), sync_(sync) {}

QString KeychainFile::path() const
{
    return folder_ + QStringLiteral("/keychain.json");
}

KeychainStatus KeychainFile::load(QJsonObject& items) const
{
    items = QJsonObject();
    const int fd = ::open(QFile::encodeName(path()).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? KeychainStatus{} : errnoStatus(errno);
    QByteArray bytes;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return errnoStatus(error);
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
        if (bytes.size() > kMaxFileBytes) {
            ::close(fd);
            return errnoStatus(EFBIG);
        }
    }
    ::close(fd);

    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonValue stored = document.object().value(QStringLiteral("items"));
    bool readable = document.isObject() && document.object().value(QStringLiteral("schema")).toInt() == 1 && stored.isObject();
    for (const QJsonValue value : stored.toObject())
        readable = readable && value.isString();
    if (!readable)
        return KeychainStatus{EBADMSG, path() + QStringLiteral(" is not a keychain file")};
    items = stored.toObject();
    return {};
}

KeychainStatus KeychainFile::save(const QJsonObject& items) const
{
    // The folders made here are flushed into their parents: the file saved
    // next lives in them and would be lost with them after a power cut.
    if (const int error = makeFolderDurably(folder_, 0700, sync_))
        return errnoStatus(error);
    if (!NativePaths::makePrivateFolder(folder_))
        return KeychainStatus{EACCES, folder_ + QStringLiteral(" is not a private folder")};

    const QByteArray bytes =
        QJsonDocument(QJsonObject{{QStringLiteral("schema"), 1}, {QStringLiteral("items"), items}}).toJson(QJsonDocument::Compact);
    if (const int error = replaceFileDurably(path(), bytes, 0600, sync_))
        return errnoStatus(error);
    return {};
}

KeychainLookup KeychainFile::find(const QString& key)
{
    QJsonObject items;
    const KeychainStatus loaded = load(items);
    if (!loaded.ok())
        return {loaded, {}};
    if (!items.contains(key))
        return {KeychainStatus::itemNotFound(), {}};
    return {{}, items.value(key).toString().toUtf8()};
}

KeychainStatus KeychainFile::update(const std::function<KeychainStatus(QJsonObject&)>& change) const
{
    QJsonObject items;
    if (KeychainStatus loaded = load(items); !loaded.ok())
        return loaded;
    if (KeychainStatus changed = change(items); !changed.ok())
        return changed;
    return save(items);
}

KeychainStatus KeychainFile::replace(const QString& key, const QByteArray& data)
{
    return update([&](QJsonObject& items) {
        if (!items.contains(key))
            return KeychainStatus::itemNotFound();
        items.insert(key, QString::fromUtf8(data));
        return KeychainStatus{};
    });
}

KeychainStatus KeychainFile::add(const QString& key, const QByteArray& data, const QString&)
{
    return update([&](QJsonObject& items) {
        items.insert(key, QString::fromUtf8(data));
        return KeychainStatus{};
    });
}

KeychainStatus KeychainFile::remove(const QString& key)
{
    return update([&](QJsonObject& items) {
        if (!items.contains(key))
            return KeychainStatus::itemNotFound();
        items.remove(key);
        return KeychainStatus{};
    });
}

}  // namespace tarnwick_macos
