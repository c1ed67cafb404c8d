// The device id ("hwid"): the SHA-256 of the Mac's hardware identity, the
// same on every run of the same machine. Machines without a platform UUID or
// serial number fall back to a random seed kept in the keychain.
#pragma once

#include <QString>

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
