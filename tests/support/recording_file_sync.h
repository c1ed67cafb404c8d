// A file-sync port that logs every flush it is asked for, "fsync(file) <path>"
// or "fsync(dir) <folder>", and then does it for real (or fails it with
// `failFolders` as the errno), so a test sees what a store made durable.
#pragma once

#include "runtime/durable_files.h"

#include <QStringList>

struct RecordingFileSync final : FileSync {
    QStringList calls;
    int failFolders = 0;

    int syncFile(int fd, const QString& path) override
    {
        calls << QStringLiteral("fsync(file) ") + path;
        return systemFileSync().syncFile(fd, path);
    }
    int syncFolder(const QString& folder) override
    {
        calls << QStringLiteral("fsync(dir) ") + folder;
        return failFolders ? failFolders : systemFileSync().syncFolder(folder);
    }
};
