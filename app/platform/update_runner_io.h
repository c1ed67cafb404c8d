// The update's file service: the downloaded image read for the manager's
// checks, the installer log "setup.log" taken once at the next start and
// marked as queued afterwards, and the free space of the update folder.
#pragma once

#include "core/installer_log.h"
#include "core/timers.h"
#include "core/process_runner.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

// The most of the installer log that is read; above it, its head and tail.
inline constexpr qint64 kInstallerLogReadBytes = 524'288;
inline constexpr qint64 kInstallerLogHalfBytes = 262'144;

QString installerLogPath();
QString installerLogSentPath();

class UpdateRunner {
public:
    // All bytes of the file, or nothing when it does not exist; read errors
    // are thrown (FileSystemError).
    std::optional<QByteArray> readInstaller(const QString& path) const;

    // The log at `path` as one taken file; nothing when it is absent or
    // cannot be read.
    std::optional<InstallerLogFile> takeInstallerLog(const QString& path, const QDateTime& now) const;
    // Renames the log to its ".queued" name when it is still the file that
    // was taken; false when it changed or anything fails.
    bool markInstallerLogQueued(const InstallerLogFile& file, const QString& path) const;
};

std::optional<InstallerLogFile> takeInstallerLog();
bool markInstallerLogQueued(const InstallerLogFile& file);

// Whole megabytes free where the update folder (or `dirOverride`) is, or
// where its nearest existing parent is; nothing on any failure.
QCoro::Task<std::optional<qint64>> updateFreeSpaceMb(std::optional<QString> dirOverride = std::nullopt,
                                                     std::shared_ptr<ProcessRunner> runner = {});
