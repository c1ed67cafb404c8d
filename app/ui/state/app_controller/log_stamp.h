// Times with microsecond resolution and the time stamp of an app log line.
// QDateTime stops at milliseconds; log lines and events keep microseconds.
#pragma once

#include <QString>
#include <QTimeZone>

#include <chrono>

using Micros = std::chrono::microseconds;
using MicroTime = std::chrono::sys_time<Micros>;

// The system's clock, to the microsecond.
MicroTime systemMicroNow();

// A UTC time: its ISO-8601 text with "Z" ("2026-03-01T06:15:02.120417Z").
QString logTimestamp(MicroTime utc);
// A local time `offset` away from UTC: the local date and time, three
// fractional digits (three more when the microseconds are not zero), then the
// sign, the offset's hours and its remaining minutes ("+05:30", "-03:30").
QString logTimestamp(MicroTime utc, std::chrono::seconds offset);
// The same in a zone, with that zone's offset at that moment.
QString logTimestamp(MicroTime utc, const QTimeZone& zone);
