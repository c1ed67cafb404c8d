// The plain-file key/value store: the one large non-secret cache.
#pragma once

#include "core/secure_storage.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class FileSync;

// Each key is the file key + ".txt" in `dir`, UTF-8. Writes go to
// "<file>.tmp" with owner-only rights, are flushed to disk and renamed over
// the file; a write and a removal both flush the folder, so they survive a
// power cut. File-system errors reach the caller as FileSystemError.
class FileSecureStorage final : public SecureStorage {
public:
    // `sync` flushes the files and the folder (the system's unless a test gives its own).
    explicit FileSecureStorage(QString dir);
    FileSecureStorage(QString dir, FileSync& sync);

    const QString dir;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    // The key's file. A key that is not a plain file name is the caller's
    // error (InvalidArgument): it must never reach outside `dir`.
    QString fileFor(const QString& key) const;
    std::optional<QString> readNow(const QString& key) const;
    void writeNow(const QString& key, const QString& value) const;
    void removeNow(const QString& key) const;

    FileSync& sync_;
};
