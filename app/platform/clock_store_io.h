// The last-seen clock record "clock.seen" in the application-support root:
// one UTC ISO-8601 time, the latest the app has seen.
#pragma once

#include "core/clock_check.h"
#include "core/timers.h"

#include <QDateTime>
#include <QString>

#include <optional>

class ClockStore {
public:
    // `root` is the application-support folder; empty when there is none.
    explicit ClockStore(QString root, WallClock now = defaultWallClock(), QDateTime stamp = buildStamp());

    std::optional<QDateTime> readLastSeen() const;
    // Keeps the later of `time` and the stored time; returns the time kept.
    QDateTime writeLastSeen(const QDateTime& time) const;

    // Checks the present against the build stamp and the record, then records
    // the present (see the .cpp for when the record comes back down).
    ClockCheck inspectSystemClock() const;

private:
    // The file's path, or nothing without a root.
    std::optional<QString> path() const;
    bool store(const QDateTime& time) const;

    QString root_;
    WallClock now_;
    QDateTime stamp_;
};
