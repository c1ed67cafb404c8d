// Times with microsecond resolution and their ISO-8601 texts. QDateTime
// stops at milliseconds, but event times are kept to the microsecond, so the
// records that carry them hold a MicroTime (microseconds since the Unix
// epoch, UTC) and turn to QDateTime only where milliseconds suffice.
#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

using Micros = std::chrono::microseconds;
using MicroTime = std::chrono::sys_time<Micros>;

MicroTime microTimeOf(const QDateTime& t);
// UTC; the microseconds below the millisecond are dropped.
QDateTime dateTimeOf(MicroTime t);
// The system's current time, to the microsecond.
MicroTime microTimeNow();
qint64 epochMicros(MicroTime t);

// UTC in ISO-8601 extended form: date, "T", time, a dot, three digits of
// milliseconds, three more of microseconds only when those are not zero,
// and "Z" ("2026-01-01T12:00:00.250Z", "2026-01-01T12:00:00.250001Z").
QString isoUtcText(MicroTime t);
QString isoUtcText(const QDateTime& t);

// An ISO-8601 date-time: a date (extended "2026-01-01" or basic
// "20260101"), optionally followed by "T" or a blank and a time (hours,
// minutes and seconds, each part optional from the right, with a fraction
// of any length after "." or ","), and a zone ("Z", "+hh", "+hhmm" or
// "+hh:mm"). A time without a zone is local time. Impossible dates and
// times give nothing.
std::optional<MicroTime> parseIsoDateTime(const QString& text);
