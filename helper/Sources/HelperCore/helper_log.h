// The helper's only logger: standard error plus a rotating file.
#pragma once

#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>

#include <unistd.h>

namespace helper {

class HelperLog {
public:
    HelperLog(std::optional<QString> path, std::uint64_t maxBytes);

    // Never fails; callable from any thread.
    void write(const QString& text);

private:
    // The text with control characters written as escapes, so that a text
    // that came from a client or the core cannot start a forged log line.
    static QString escaped(const QString& text);

    void appendToFile(const QByteArray& line);

    std::optional<QString> path_;
    std::uint64_t maxBytes_;
    std::mutex lock_;
    bool folderTrusted_ = true;
    // The group that may read the log ("adm" for a root helper).
    gid_t logGroup_ = getegid();
};

}  // namespace helper
