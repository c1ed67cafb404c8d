// The Secret Service of the session bus as a keychain, spoken to directly
// over GDBus ("plain" sessions: the bus is local to the user's session).
// Items carry the attributes "service" = "ru.tarnwick.mac" and "account" =
// the key; the label is given only when an item is created, and a write to an
// existing item replaces its secret alone.
//
// Every call blocks (on the bus, or while the user answers an unlock prompt)
// and belongs on one worker thread. The connection is our own, never the
// process's shared session connection, so that the bus going away fails a
// call instead of ending the process. (libsecret's service object always
// binds the process's shared session connection, which is why it is not
// used here.)
#pragma once

#include "tarnwick_macos/keychain_store.h"

#include <QString>

#include <memory>

namespace tarnwick_macos {

inline constexpr char kKeychainServiceAttribute[] = "ru.tarnwick.mac";

// Ends the keychain's waiting calls from another thread (at shutdown); once
// cancelled, later calls fail at once.
class KeychainCancel {
public:
    KeychainCancel();
    ~KeychainCancel();
    KeychainCancel(const KeychainCancel&) = delete;
    KeychainCancel& operator=(const KeychainCancel&) = delete;

    void cancel();
    void* handle() const { return cancellable_; }   // the GCancellable

private:
    void* cancellable_;
};

class SecretServiceKeychain final : public KeychainItems {
public:
    // The Secret Service on the bus at `busAddress` (empty: the user's session
    // bus), or nothing when none answers there: no bus, or the service's name
    // has no owner and cannot be activated.
    static std::unique_ptr<SecretServiceKeychain> open(const QString& busAddress, std::shared_ptr<KeychainCancel> cancel);
    ~SecretServiceKeychain() override;

    KeychainLookup find(const QString& key) override;
    KeychainStatus replace(const QString& key, const QByteArray& data) override;
    KeychainStatus add(const QString& key, const QByteArray& data, const QString& label) override;
    KeychainStatus remove(const QString& key) override;

private:
    struct Private;
    explicit SecretServiceKeychain(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d_;
};

}  // namespace tarnwick_macos
