// The one key/value store of the client: text values under short text keys,
// returned exactly as written. The keychain store holds the documents; a
// plain-file store holds the one large non-secret cache (both platform's).
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class SecureStorage {
public:
    virtual ~SecureStorage() = default;
    // Nothing when no value is stored.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Replaces any earlier value.
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Deleting an absent key is not an error.
    virtual QCoro::Task<> remove(QString key) = 0;
};
