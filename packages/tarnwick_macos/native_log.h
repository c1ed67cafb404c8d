// Lines the window program writes to its standard error: the UTC time with
// milliseconds and "Z", a blank, the message. Standard error is "native.log"
// whenever the program was started without one, so these lines land there.
#pragma once

#include <QDateTime>
#include <QString>

#include <unistd.h>

namespace tarnwick_macos {

// "2026-12-15T07:03:09.123Z <message>\n"
QString formatNativeLogLine(const QDateTime& time, const QString& message);

// Writes the line for now to `fd` in one write, so lines of other threads
// never interleave inside it. Failures are ignored.
void writeNativeLogLine(const QString& message, int fd = STDERR_FILENO);

}  // namespace tarnwick_macos
