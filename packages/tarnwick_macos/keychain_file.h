// The keychain of a machine where no Secret Service answers: one JSON file
// ({"schema": 1, "items": {key: value}}), readable by its owner only, in a
// folder only its owner may enter. Every change rewrites the file under a
// temporary name and moves it into place with one rename, and flushes the
// file and its folder, so a crash or a power cut leaves the old or the new
// file, never a torn one nor an old one after a change was reported done. Failures give the errno and its
// text; a file that is not a keychain file is never overwritten.
#pragma once

#include "tarnwick_macos/keychain_store.h"

#include <QJsonObject>

class FileSync;

#include <functional>

namespace tarnwick_macos {

class KeychainFile final : public KeychainItems {
public:
    // `folder` is created 0700 on the first write; `sync` flushes the file and the folder.
    explicit KeychainFile(QString folder);
    KeychainFile(QString folder, FileSync& sync);

    QString path() const;

    KeychainLookup find(const QString& key) override;
    KeychainStatus replace(const QString& key, const QByteArray& data) override;
    KeychainStatus add(const QString& key, const QByteArray& data, const QString& label) override;
    KeychainStatus remove(const QString& key) override;

private:
    // The items; an absent file holds none.
    KeychainStatus load(QJsonObject& items) const;
    KeychainStatus save(const QJsonObject& items) const;
    // Loads the items, lets `change` edit them and saves them when it succeeds.
    KeychainStatus update(const std::function<KeychainStatus(QJsonObject&)>& change) const;

    QString folder_;
    FileSync& sync_;
};

}  // namespace tarnwick_macos
