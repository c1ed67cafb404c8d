// The new instance's wait for the one it replaces: after an update the new
// program starts while the old one is still shutting down, and must not
// build anything before the old process is gone. The old process gets 20 s,
// then SIGKILL and 2 s more; the result goes to the installer log.
#pragma once

#include "core/dmg_update.h"
#include "core/timers.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

inline constexpr Millis kPredecessorGrace{20'000};
inline constexpr Millis kPredecessorKillGrace{2'000};
inline constexpr Millis kPredecessorPoll{100};

struct MacProcessLook {
    bool alive = false;
    std::optional<QString> name;   // none when it could not be read
};

// kill(pid, 0) says whether the process exists; an ended process not yet
// reaped (a zombie) counts as gone. The name is "<procRoot>/<pid>/comm".
MacProcessLook macProcessLook(qint64 pid, const QString& procRoot = QStringLiteral("/proc"));

struct MacRelaunchWaitOptions {
    TimerFactory timers = defaultTimerFactory();
    UptimeClock clock = defaultUptimeClock();
    QString procRoot = QStringLiteral("/proc");
    // Sends a signal; true when it was sent. Default kill(2).
    std::function<bool(qint64 pid, int signal)> kill;
    qint64 ownPid = 0;   // 0: this process
};

// Returns at once when the arguments name no process to wait for; otherwise
// appends the outcome to the installer log at `logPath` when that exists.
QCoro::Task<> awaitMacPredecessor(QStringList arguments, QString logPath, MacRelaunchWaitOptions options = {});

// Now as an installer-log time stamp.
QString installerLogStampNow();
// Appends one stamped line to an installer log that exists; every error is swallowed.
void appendToExistingSetupLog(const QString& path, const QString& line);
