// The one way App starts child processes: a program, its arguments and a time
// limit; the outcome comes back as a value and nothing is ever thrown.
// Declared in core, which relies on it; platform/process_runner_io implements it for this system.
#pragma once

#include "core/timers.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

struct ProcessOptions {
    QString workingDirectory;             // empty: the parent's
    bool leaveRunningOnTimeout = false;   // by default a child past its limit is killed
    bool discardOutput = false;           // nothing is captured; the child never blocks on a full pipe
    QByteArray input;                     // written to standard input, which is then closed
};

struct ProcessOutcome {
    bool started = false;
    bool timedOut = false;    // the limit passed before the child exited
    bool crashed = false;     // ended by a signal
    int exitCode = -1;        // meaningful when started, not timed out and not crashed
    QByteArray output;        // standard output
    QByteArray errorOutput;   // standard error
    QString error;            // why it did not start (or could not run here)

    bool exitedWith(int code) const { return started && !timedOut && !crashed && exitCode == code; }
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    virtual QCoro::Task<ProcessOutcome> run(QString program, QStringList args, Millis limit,
                                            ProcessOptions options = {}) = 0;
};
