// The device id ("hwid"): the SHA-256 of the Mac's hardware identity, the
// same on every run of the same machine. Machines without a platform UUID or
// serial number fall back to a random seed kept in the keychain.
#pragma once

#include "core/hasher.h"
#include "platform/mac/keychain_secure_storage.h"
#include "platform/mac/mac_channel.h"
#include "core/secure_storage.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <stdexcept>

class DeviceIdException : public std::runtime_error {
public:
    explicit DeviceIdException(const QString& message);
    const QString& message() const { return message_; }

private:
    QString message_;
};

// The three sources of an id, trimmed and lower-cased; only the first
// non-empty one in the order uuid, serial, seed is kept.
struct MacHwidSources {
    QString uuid;
    QString serial;
    QString seed;

    static MacHwidSources of(const QString& uuid, const QString& serial, const QString& seed);

    // "macos|<uuid>|<serial>|<seed>"
    QString raw() const;
    // "uuid", "serial", "seed" or "none"
    QString rung() const;
    bool isEmpty() const { return uuid.isEmpty() && serial.isEmpty() && seed.isEmpty(); }
};

// Computes the device id from the hardware information read over the
// channel; the keychain is used only for the seed of machines without a
// hardware identity. Every call reads the hardware again; nothing is cached
// here but the note of how the last computation went.
class MacDeviceIdProvider {
public:
    using HardwareInfoReader = std::function<QCoro::Task<MacHardwareInfo>()>;

    explicit MacDeviceIdProvider(std::shared_ptr<SecureStorage> storage = std::make_shared<KeychainSecureStorage>(),
                                 HardwareInfoReader readHardwareInfo = defaultHardwareInfoReader(),
                                 const Sha256Hasher& hasher = Sha256Hasher::shared());

    static HardwareInfoReader defaultHardwareInfoReader();

    // 64 lower-case hex digits. Fails with DeviceIdException when the channel
    // answers with an error, when there is no source at all, or when the id
    // is one of the unusable constants; storage failures pass through.
    QCoro::Task<QString> deviceId();

    // "rung=<uuid|serial|seed|none>" or "failed: <channel error code>".
    QString lastSourceNote() const { return state_->lastSourceNote; }

private:
    static inline const QString kSeedKey = QStringLiteral("hwid.seed.v1");
    struct State {
        std::shared_ptr<SecureStorage> storage;
        HardwareInfoReader readHardwareInfo;
        const Sha256Hasher* hasher = nullptr;
        QString lastSourceNote;
    };

    // The calls keep the state alive, so a provider dropped mid-call harms nothing.
    static QCoro::Task<QString> deviceIdOf(std::shared_ptr<State> state);
    static QCoro::Task<QString> seed(std::shared_ptr<State> state);
    // The id of the sources: the SHA-256 of the UTF-8 bytes of their raw text, lower-case hex.
    static QString computeFromSources(const Sha256Hasher& hasher, const MacHwidSources& sources);

    std::shared_ptr<State> state_;
};
