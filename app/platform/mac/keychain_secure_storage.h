// The keychain store: each key is one keychain item kept by the window
// program, reached over the channel "tarnwick/mac". Instances are cheap and
// stateless.
#pragma once

#include "core/state_error.h"
#include "core/secure_storage.h"
#include "runtime/method_channel.h"

#include <QVariantMap>

// The keychain is locked and stays so (the user refused to unlock it, or it
// cannot be asked): the items are out of reach, not missing, and nothing
// about the network is wrong.
class KeychainLocked : public StateError {
public:
    using StateError::StateError;
};

class KeychainSecureStorage final : public SecureStorage {
public:
    explicit KeychainSecureStorage(ChannelBus* bus = ChannelBus::instance());

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // True when the items are kept in the owner-only file because no Secret
    // Service answers; false for the Secret Service and when the window
    // program cannot say.
    QCoro::Task<bool> keptInFile();

private:
    // The one place that calls the channel. An error answer of the native
    // side becomes StateError "Keychain <method> failed: <code> <message>",
    // KeychainLocked when its status says the keychain stays locked.
    QCoro::Task<QVariant> call(QString method, QVariantMap arguments);

    MethodChannel channel_;
};
