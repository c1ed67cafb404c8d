// The steps by which the durable stores (the telemetry outbox, the diagnostic
// spool) change their folders, each reported once it is done: a file written
// and flushed, a file moved over another, a file deleted, the folder flushed
// (which makes the moves and deletions before it survive a power loss). A
// store reports them to the hook it was given, so a test can stop a writer
// between two of them.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

enum class FileStep { written, renamed, deleted, folderSynced };
using FileStepHook = std::function<void(FileStep step, const QString& path)>;

// Flushes the folder itself to disk, so that the names created, moved and
// deleted in it so far survive a crash. Throws FileSystemError.
void syncFolder(const QString& folder);

// As replaceFileDurably of posix_file.h, telling `steps` of each step.
void replaceFileDurably(const QString& path, const QByteArray& bytes, const FileStepHook& steps);
