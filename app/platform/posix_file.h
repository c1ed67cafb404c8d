// Small POSIX file steps shared by the file stores that need exact control over
// links, rights and flushing.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/stat.h>

// Writes every byte to an open descriptor, retrying short writes; false with
// errno set when the system refuses.
bool writeAll(int fd, const QByteArray& bytes);

// The whole file; nothing when it does not exist. Throws FileSystemError
// when it exists but cannot be read.
std::optional<QByteArray> readFileIfExists(const QString& path);

// Writes `bytes` to `path` (created or truncated with `mode`, never through
// a link) and flushes them to disk. Throws FileSystemError; a failed write
// removes the file.
void writeFileFlushed(const QString& path, const QByteArray& bytes, unsigned mode = 0600);

// Writes the bytes to "<path>.tmp" (created with `mode`, never through a
// link), flushes them to disk and renames that file over `path`, so a reader
// sees the old content or the new, never half of it. Throws FileSystemError;
// on failure the old file is untouched and the temp file removed.
void replaceFileViaTemp(const QString& path, const QByteArray& bytes, unsigned mode = 0600);

// FileSystemError with the system's text and number for `code`.
[[noreturn]] void throwFileError(const QString& what, const QString& path, int code);

// Replaces `path` with `bytes` so that a crash leaves either the old or the
// new content: the bytes go to "<path>.tmp" (created without following a
// link, mode 0600), are flushed to disk, the file is moved over `path`, and
// the folder is flushed so the move itself survives. Throws FileSystemError;
// a failed write leaves the old file and at most the temporary one.
void replaceFileDurably(const QString& path, const QByteArray& bytes);

// lstat of a path: nothing when it does not exist; other failures throw
// FileSystemError.
std::optional<struct stat> statNoFollow(const QString& path);

// The whole file, opened without following a link. Throws FileSystemError.
QByteArray readAllBytesNoFollow(const QString& path);

// Throws FileSystemError(`message`, the path) when `folder` (made absolute)
// or any folder above it up to the root is a symbolic link.
void refuseLinkedPath(const QString& folder, const QString& message);

// Opens `path` for appending (created empty, mode 0600, never through a
// link) and takes an exclusive advisory lock on its first byte without
// waiting. Gives the open descriptor; throws FileSystemError(`linkMessage`,
// the path) for a link and the system's error when the lock is held elsewhere.
int takeExclusiveFileLock(const QString& path, const QString& linkMessage);
// Releases the lock of `takeExclusiveFileLock` and closes the descriptor.
void releaseExclusiveFileLock(int fd);
