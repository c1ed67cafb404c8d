// The check of the present time against the build date and the last time the
// app has seen: a clock far in the past breaks TLS and signed documents, so
// the controller tells the user.
#pragma once

#include <QDateTime>

#include <optional>

enum class ClockVerdict { ok, beforeBuild, wentBackwards };

struct ClockCheck {
    ClockVerdict verdict = ClockVerdict::ok;
    QDateTime local;       // the present time that was checked
    QDateTime reference;   // the build stamp or the last-seen time

    // "ClockCheck(<verdict>, local=<ISO UTC>, reference=<ISO UTC>)".
    QString toString() const;
};

QString clockVerdictName(ClockVerdict verdict);

// The build's reference time: 2026-08-01, UTC.
QDateTime buildStamp();

// beforeBuild when now is more than a day before the stamp; wentBackwards when
// a last-seen time (at most two years after the stamp) lies more than 30
// minutes after now; ok otherwise.
ClockCheck checkClock(const QDateTime& stamp, const std::optional<QDateTime>& lastSeen, const QDateTime& now);

// The later of the two, in UTC; `time` when nothing is stored.
QDateTime advanceLastSeen(const QDateTime& time, const std::optional<QDateTime>& stored);
