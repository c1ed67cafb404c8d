// Reads the end of the core's log ("core.log" and its rotations) from disk
// for diagnostics, holding at most the requested number of bytes.
#pragma once

#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

struct CoreLogTailRead {
    static constexpr qint64 kMinBytes = 1'024;
    static constexpr qint64 kMaxBytes = 2'097'152;

    // Clamped to 1,024..2,097,152.
    qint64 maxBytes = kMaxBytes;
    // Files last written more than 1 s before this are left out.
    std::optional<QDateTime> since;
};

// The files oldest first ("core.log.4" … "core.log") as one text. When they
// hold more than the cap, the first and the last half of it with the line
// "core_tail_read_incomplete reason=read_cap omitted_bytes=<n>" between
// them. A file that cannot be looked at or read adds the line
// "core_tail_read_incomplete reason=unavailable" at the end. Nothing without
// a logs folder or when no file exists. Never throws.
QCoro::Task<std::optional<QString>> readCoreLogTail(CoreLogTailRead request = {});
