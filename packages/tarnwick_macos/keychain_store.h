// The keychain store: the native side of App's secure key/value storage.
// Each key is one item of a keychain, each value one text, stored as its
// UTF-8 bytes; the store knows nothing about the keys' meaning.
//
// Two keychains stand where the Mac has its data-protection and its
// file-based keychain: the Secret Service on the session bus, and a private
// file for machines where no Secret Service answers. Which one holds the
// items (`usesDataProtection`) is worked out once, on first use. While the
// Secret Service is in use, reads and deletes also look into the file, and an
// item found only there is carried over into the Secret Service.
//
// The store blocks while a keychain asks the user to unlock it: it is meant
// for a worker thread (KeychainQueue), never the main one.
#pragma once

#include "runtime/method_channel.h"
#include "tarnwick_macos/plugin_environment.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace tarnwick_macos {

// Keychain status codes the store itself gives; a keychain's own error codes
// pass through unchanged.
inline constexpr qint32 kKeychainItemNotFound = -25300;
inline constexpr qint32 kKeychainUserCanceled = -128;
// The keychain is locked and stays so (its unlock was refused or could not
// be asked): the items are there, only out of reach.
inline constexpr qint32 kKeychainLocked = -25308;

struct KeychainStatus {
    qint32 code = 0;
    QString text;   // the keychain's own words; empty when it has none

    bool ok() const { return code == 0; }
    bool notFound() const { return code == kKeychainItemNotFound; }
    static KeychainStatus itemNotFound() { return {kKeychainItemNotFound, {}}; }
};

// What a lookup found: data with status 0, nothing with item-not-found, or
// another status for a failure.
struct KeychainLookup {
    KeychainStatus status;
    QByteArray data;
};

// One keychain: items by key, the key being the item's account.
class KeychainItems {
public:
    virtual ~KeychainItems() = default;
    virtual KeychainLookup find(const QString& key) = 0;
    // Replaces only the data of the existing item; item-not-found when there is none.
    virtual KeychainStatus replace(const QString& key, const QByteArray& data) = 0;
    // Creates the item, with its label.
    virtual KeychainStatus add(const QString& key, const QByteArray& data, const QString& label) = 0;
    // Deletes the key's items; item-not-found when there were none.
    virtual KeychainStatus remove(const QString& key) = 0;
};

// Called once, on first use: the Secret Service when one answers, else nothing.
using KeychainServiceOpener = std::function<std::unique_ptr<KeychainItems>()>;

class KeychainStore {
public:
    struct Failure {
        qint32 status = 0;
        QString operation;   // "read", "update", "add" or "delete"
        QString text;

        // Code "keychain_" + operation; message the keychain's text, else
        // "OSStatus <status>"; details the status.
        ChannelReply channelError() const;
    };
    using ReadResult = std::variant<std::optional<QString>, Failure>;

    // `file` is the file-based keychain, named by `fileName` in the one log
    // line that says it is used for lack of a Secret Service.
    KeychainStore(KeychainServiceOpener openService, std::unique_ptr<KeychainItems> file, QString fileName, NativeLog log);
    ~KeychainStore();

    bool usesDataProtection();

    // The channel replies: the text or null, null, or the failure's error.
    ChannelReply readReply(const QString& key);
    ChannelReply writeReply(const QString& key, const QString& value);
    ChannelReply removeReply(const QString& key);

private:
    ReadResult read(const QString& key);
    std::optional<Failure> write(const QString& key, const QString& value);
    std::optional<Failure> remove(const QString& key);
    // As `read`, in one keychain only.
    ReadResult readRaw(const QString& key, bool dataProtection);
    // "Tarnwick (<key>)"
    static QString labelFor(const QString& key);
    KeychainItems& keychain(bool dataProtection);

    KeychainServiceOpener openService_;
    std::unique_ptr<KeychainItems> service_;
    std::unique_ptr<KeychainItems> file_;
    QString fileName_;
    NativeLog log_;
    std::optional<bool> usesDataProtection_;
};

}  // namespace tarnwick_macos
