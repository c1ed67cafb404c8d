// The probes behind the environment report: the OS version, whether the core
// executable lies next to the app, the free space of the home folder, the
// helper's registration, the primary network and the other VPNs. Each probe
// has its own time limit and the collection a budget; a probe that fails or
// runs late leaves its fact unknown and one note, never an error.
#pragma once

#include "core/env_report.h"
#include "core/timers.h"
#include "platform/mac/mac_network.h"
#include "core/process_runner.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

// What the collection reads the machine through; tests replace any of it.
struct EnvProbeDeps {
    std::shared_ptr<ProcessRunner> runner;   // default: the real one
    MacInvoke invoke;                        // default: the "tarnwick/mac" channel
    TimerFactory timers;
    UptimeClock stopwatch;
    WallClock clock;
    std::function<QString()> osVersion;    // default: the X-Tw-OS value
    std::function<QString()> installDir;   // default: the running executable's folder
    std::function<QString()> home;         // default: $HOME, "/" when unset
    // Whether the user holds administrator rights; default: userIsAdministrator.
    std::function<Probe()> administrator;
};

// Who polkit counts as an administrator besides the usual groups: the
// "unix-group:" and "unix-user:" identities its admin rules return (rules
// files that call addAdminRule) and the older local authority's
// AdminIdentities lines, read from the files of `folders`.
struct AdminIdentities {
    QStringList groups;
    QStringList users;
};
AdminIdentities polkitAdminIdentities(const QStringList& folders = {
                                          QStringLiteral("/etc/polkit-1/rules.d"),
                                          QStringLiteral("/usr/share/polkit-1/rules.d"),
                                          QStringLiteral("/etc/polkit-1/localauthority.conf.d"),
                                      });

// The user may act as an administrator: the process runs as root, or the
// user belongs to one of the groups sudo and polkit give administrator
// rights ("sudo", "admin", "wheel", and polkit's own admin identities) by
// the groups of `groupNames`, or polkit names the user itself; unknown when
// the groups cannot be read.
Probe userIsAdministrator(uid_t uid, const std::optional<QStringList>& groupNames, const QString& userName = {},
                          const AdminIdentities& polkit = {});
// The running process's user and the names of its groups.
Probe userIsAdministrator();

inline constexpr Millis kEnvBudget{10'000};

// Never fails: a collection that fails or outlives `budget` gives a partial
// report whose last note starts "сбор не завершён: ".
QCoro::Task<EnvReport> collectEnvReport(Millis budget = kEnvBudget, EnvProbeDeps deps = {});

// "/bin/df -k -- <path>": the available space in whole MB; nothing on a
// non-zero exit. A df that cannot start fails.
QCoro::Task<std::optional<qint64>> macFreeSpaceMb(QString path, std::shared_ptr<ProcessRunner> runner = {},
                                                  Millis limit = Millis(3000));
// The fourth field of the last non-blank line (1,024-byte blocks) / 1,024;
// nothing for fewer than two lines, fewer than four fields or no number.
std::optional<qint64> parseDfAvailableMb(const QString& text);
// Masks the folders of Windows-style paths (UNC and drive-letter) with
// "…\"; other text, POSIX paths included, passes unchanged.
QString withoutPaths(const QString& text);
