// Small POSIX steps shared by the helper's components.
#pragma once

#include <QByteArray>
#include <QString>

#include <unistd.h>

namespace helper {

// Closes its descriptor when it goes out of scope.
struct UniqueFd {
    int fd = -1;
    UniqueFd() = default;
    explicit UniqueFd(int f) : fd(f) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Writes every byte, past partial writes and interruptions; false with errno
// set when a write fails.
bool writeFully(int fd, const QByteArray& bytes);

// Creates the folder and its missing parents, each new one with mode 0700;
// an existing folder is accepted. False with errno set on failure.
bool makePrivateFolders(const QString& path);

}  // namespace helper
