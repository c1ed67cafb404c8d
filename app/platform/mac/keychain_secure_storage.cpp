#include "platform/mac/keychain_secure_storage.h"

#include "core/state_error.h"

KeychainSecureStorage::KeychainSecureStorage(ChannelBus* bus)
    : channel_(QStringLiteral("tarnwick/mac"), ChannelSide::app, bus)
{
}

QCoro::Task<QVariant> KeychainSecureStorage::call(QString method, QVariantMap arguments)
{
    // The frame keeps its own copy of the channel: the store may be gone
    // before the native side answers.
    MethodChannel channel = channel_;
    try {
        co_return co_await channel.invokeMethod(method, arguments);
    } catch (const ChannelCallError& e) {
        throw StateError(QStringLiteral("Keychain %1 failed: %2 %3").arg(method, e.error.code, e.error.message).trimmed());
    }
}

QCoro::Task<std::optional<QString>> KeychainSecureStorage::read(QString key)
{
    QVariantMap arguments;
    arguments.insert(QStringLiteral("key"), key);
    const QVariant reply = co_await call(QStringLiteral("keychainRead"), arguments);
    if (reply.isNull() || !reply.isValid())
        co_return std::nullopt;
    if (reply.typeId() != QMetaType::QString)
        throw StateError(QStringLiteral("Keychain keychainRead failed: bad_reply the answer is not a text"));
    co_return reply.toString();
}

QCoro::Task<> KeychainSecureStorage::write(QString key, QString value)
{
    QVariantMap arguments;
    arguments.insert(QStringLiteral("key"), key);
    arguments.insert(QStringLiteral("value"), value);
    co_await call(QStringLiteral("keychainWrite"), arguments);
}

QCoro::Task<> KeychainSecureStorage::remove(QString key)
{
    QVariantMap arguments;
    arguments.insert(QStringLiteral("key"), key);
    co_await call(QStringLiteral("keychainDelete"), arguments);
}
