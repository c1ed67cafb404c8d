// The window program's start-up log.
//
// When the program was started with its standard error going nowhere (the
// null device, as a desktop launch does), standard error is sent to
// "native.log" in the log folder App also uses; in every case one start line
// is written and the App library is checked for its entry, so a program that
// opens an empty window leaves a line saying why. Everything the process
// writes to standard error later, from any thread, lands in the same place.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include <unistd.h>

namespace tarnwick_macos {

namespace NativeStartupLog {

inline constexpr char kFileName[] = "native.log";
inline constexpr char kOldFileName[] = "native.log.1";
// Rotated only when strictly larger.
inline constexpr qint64 kRotateAboveBytes = 262'144;
// The word that opens every line of the library check.
inline constexpr char kCheckTag[] = "app_entry";

// The symbols the runtime needs from the App library, checked in this order.
const QStringList& snapshotSymbols();

// Redirects a discarded standard error, writes the start line and checks App.
// Never fails; `directory` empty leaves standard error as it is.
void begin(const QString& directory, const std::optional<QString>& frameworks);

// True when `fd` is the null device or its status cannot be read.
bool stderrIsDiscarded(int fd = STDERR_FILENO);
// Rotates "native.log" when it is too large and makes `fd` append to it.
// Every failure is silent and leaves `fd` as it was.
void redirectStderr(const QString& directory, int fd = STDERR_FILENO);
// Checks the App library in `frameworks` and writes the outcome.
void checkSnapshot(const std::optional<QString>& frameworks);

struct CheckOutcome {
    QString message;
    bool fault = false;   // also sent to the system log
};
// Loads <frameworks>/libApp.so (lazily, into the global namespace; the
// library stays loaded) and looks up `symbols` in the process's global scope.
CheckOutcome snapshotCheck(const std::optional<QString>& frameworks, const QStringList& symbols = snapshotSymbols());

// "native start pid=<pid> app=<version> os=<major.minor.patch>"
QString startMessage(qint64 pid, const QString& appVersion, const QString& osVersion);

// Sends a fault line to the system log (no time: the system log has its own).
void systemLogFault(const QString& message);

}  // namespace NativeStartupLog

}  // namespace tarnwick_macos
