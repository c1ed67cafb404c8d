// Starting child processes with an exact command line, environment and
// standard streams, and watching their end through a process descriptor.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

#include <optional>
#include <sys/types.h>
#include <variant>

namespace helper {

struct SpawnSpec {
    // When set, the program is executed through this open descriptor, so the
    // file that was checked is the file that runs. A "#!" script gets the
    // descriptor open across the exec: its interpreter reads it from there.
    int executableFd = -1;
    QString executablePath;   // argv[0]; also the program run when no descriptor is given
    QStringList arguments;
    std::optional<QStringList> environment;   // exactly these "NAME=value" entries when given
    QString workingDirectory;                 // unchanged when empty
    int stdoutFd = -1;                        // -1: the null device
    int stderrFd = -1;
};

struct Spawned {
    pid_t pid = -1;
    int pidfd = -1;   // readable once the child has ended
};

// The child, or the errno of the failed launch.
std::variant<Spawned, int> spawnChild(const SpawnSpec& spec);

struct ChildEnd {
    std::optional<int> code;
    std::optional<int> signal;
};

// Reaps an ended child; nothing while it still runs.
std::optional<ChildEnd> reapChild(pid_t pid);

// Runs a program to its end with a time limit; its exit status, the signal
// number that ended it, or -1 when it could not start or ran out of time.
int runQuick(const QStringList& argv, int limitMs);

// The same for a list of programs, one after the other, without waiting on
// the event loop: `done` gets their results in order, on `context`'s thread.
// Nothing is called once `context` is gone.
void runQuickInTurn(QObject* context, QList<QStringList> commands, int limitMs, std::function<void(QList<int>)> done);

}  // namespace helper
