// Runs a program without blocking the main thread: the outcome (exit status,
// standard output, standard error) comes back to the main thread when the
// child ends. A privileged prompt can stay open for minutes, so nothing here
// ever waits on the child.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace tarnwick_macos {

struct ProcessRequest {
    QString program;
    QStringList arguments;
};

struct ProcessResult {
    bool started = false;   // false: the program could not be run at all
    int exitStatus = -1;    // the exit status; -1 when it did not exit normally
    QByteArray output;
    QByteArray errorOutput;
    QString startError;     // why it did not start

    // The last non-empty line of the error output, trimmed.
    QString lastErrorLine() const;
};

// Starts the program and calls `done` on the main thread exactly once.
using ProcessLauncher = std::function<void(ProcessRequest request, std::function<void(ProcessResult)> done)>;

// QProcess underneath; the child is never waited for on the calling thread.
ProcessLauncher childProcessLauncher();

}  // namespace tarnwick_macos
