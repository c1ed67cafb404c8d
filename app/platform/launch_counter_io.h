// The launch counter "launch.count" in the application-support root: the
// number of app starts so far, as decimal text.
#pragma once

#include <QString>

#include <optional>

class LaunchCounter {
public:
    // `root` is the application-support folder; empty when there is none.
    explicit LaunchCounter(QString root);

    // 0 without a file, for unreadable or out-of-range content.
    qint64 readLaunchCount() const;
    // Stores and returns the count plus one; 0 when nothing could be written.
    qint64 bumpLaunchCount() const;

private:
    // The file's path, or nothing without a root.
    std::optional<QString> path() const;

    QString root_;
};
