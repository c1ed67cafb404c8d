// Small POSIX file steps shared by the writers that need exact control over
// links, rights and flushing.
#pragma once

#include <QByteArray>
#include <QString>

// Writes every byte to an open descriptor, retrying short writes; false with
// errno set when the system refuses.
bool writeAll(int fd, const QByteArray& bytes);

// FileSystemError with the system's text and number for `code`.
[[noreturn]] void throwFileError(const QString& what, const QString& path, int code);
