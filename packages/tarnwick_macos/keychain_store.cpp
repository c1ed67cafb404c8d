#include "tarnwick_macos/keychain_store.h"

namespace tarnwick_macos {

ChannelReply KeychainStore::Failure::channelError() const
{
    const QString message = text.isEmpty() ? QStringLiteral("OSStatus %1").arg(status) : text;
    return ChannelReply::error(QStringLiteral("keychain_") + operation, message, qint64(status));
}

KeychainStore::KeychainStore(KeychainServiceOpener openService, std::unique_ptr<KeychainItems> file, QString fileName,
                             NativeLog log)
    : openService_(std::move(openService)), file_(std::move(file)), fileName_(std::move(fileName)), log_(std::move(log))
{
}

KeychainStore::~KeychainStore() = default;

QString KeychainStore::labelFor(const QString& key)
{
    return QStringLiteral("Tarnwick (") + key + QLatin1Char(')');
}

bool KeychainStore::usesDataProtection()
{
    if (!usesDataProtection_) {
        service_ = openService_ ? openService_() : nullptr;
        usesDataProtection_ = service_ != nullptr;
        if (!service_ && log_)
            log_(QStringLiteral("keychain: no Secret Service answers on the session bus, items are kept in ") + fileName_);
    }
    return *usesDataProtection_;
}

KeychainItems& KeychainStore::keychain(bool dataProtection)
{
    return dataProtection && usesDataProtection() ? *service_ : *file_;
}

KeychainStore::ReadResult KeychainStore::readRaw(const QString& key, bool dataProtection)
{
    const KeychainLookup found = keychain(dataProtection).find(key);
    if (found.status.notFound())
        return std::optional<QString>();
    if (!found.status.ok())
        return Failure{found.status.code, QStringLiteral("read"), found.status.text};
    // Invalid UTF-8 from another writer reads with replacement characters;
    // empty data is the empty text, never "no item".
    QString text = QString::fromUtf8(found.data);
    if (text.isNull())
        text = QLatin1String("");
    return std::optional<QString>(text);
}

KeychainStore::ReadResult KeychainStore::read(const QString& key)
{
    const bool dataProtection = usesDataProtection();
    ReadResult result = readRaw(key, dataProtection);
    const auto* found = std::get_if<std::optional<QString>>(&result);
    if (!dataProtection || !found || found->has_value())
        return result;

    // Carry-over: an item written while no Secret Service answered moves into it.
    ReadResult older = readRaw(key, false);
    const auto* olderText = std::get_if<std::optional<QString>>(&older);
    if (!olderText || !olderText->has_value())
        return older;
    if (std::optional<Failure> failed = write(key, **olderText))
        return *failed;   // the file copy stays and is found again next time
    file_->remove(key);
    return older;
}

std::optional<KeychainStore::Failure> KeychainStore::write(const QString& key, const QString& value)
{
    KeychainItems& items = keychain(usesDataProtection());
    const QByteArray data = value.toUtf8();
    const KeychainStatus updated = items.replace(key, data);
    if (updated.ok())
        return std::nullopt;
    if (!updated.notFound())
        return Failure{updated.code, QStringLiteral("update"), updated.text};
    const KeychainStatus added = items.add(key, data, labelFor(key));
    if (added.ok())
        return std::nullopt;
    return Failure{added.code, QStringLiteral("add"), added.text};
}

std::optional<KeychainStore::Failure> KeychainStore::remove(const QString& key)
{
    const bool dataProtection = usesDataProtection();
    const KeychainStatus removed = keychain(dataProtection).remove(key);
    if (dataProtection)
        file_->remove(key);   // a copy left from a time without Secret Service goes too
    if (removed.ok() || removed.notFound())
        return std::nullopt;
    return Failure{removed.code, QStringLiteral("delete"), removed.text};
}

ChannelReply KeychainStore::readReply(const QString& key)
{
    const ReadResult result = read(key);
    if (const auto* failure = std::get_if<Failure>(&result))
        return failure->channelError();
    const auto& text = std::get<std::optional<QString>>(result);
    return ChannelReply::success(text ? QVariant(*text) : QVariant());
}

ChannelReply KeychainStore::writeReply(const QString& key, const QString& value)
{
    const std::optional<Failure> failure = write(key, value);
    return failure ? failure->channelError() : ChannelReply::success();
}

ChannelReply KeychainStore::removeReply(const QString& key)
{
    const std::optional<Failure> failure = remove(key);
    return failure ? failure->channelError() : ChannelReply::success();
}

}  // namespace tarnwick_macos
