#include "platform/mac/keychain_secure_storage.h"

namespace {

// The native side's statuses of a keychain that is locked and stays so:
// its unlock was refused, or it could not be unlocked.
constexpr qint64 kUserCanceled = -128;
constexpr qint64 kInteractionNotAllowed = -25308;

}  // namespace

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
        const QString message =
            QStringLiteral("Keychain %1 failed: %2 %3").arg(method, e.error.code, e.error.message).trimmed();
        bool numeric = false;
        const qint64 status = e.error.details.toLongLong(&numeric);
        if (numeric && (status == kUserCanceled || status == kInteractionNotAllowed))
            throw KeychainLocked(message);
        throw StateError(message);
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

QCoro::Task<bool> KeychainSecureStorage::keptInFile()
{
    try {
        const QVariant reply = co_await call(QStringLiteral("keychainPlace"), {});
        co_return reply.toMap().value(QStringLiteral("file")).toBool();
    } catch (const StateError&) {
    } catch (const ChannelException&) {
        // No window program, or one without the row: nothing to tell.
    }
    co_return false;
}
