#include "platform/env_probe_io.h"

#include "core/error_text.h"
#include "core/state_error.h"
#include "core/time_limit.h"
#include "core/type_name.h"
#include "platform/app_paths.h"
#include "platform/mac/helper_readiness.h"
#include "platform/os_version_io.h"
#include "platform/process_runner_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr Millis kProbeLimit{3000};
constexpr Millis kVpnProbeLimit{4000};

using Notes = std::shared_ptr<QStringList>;

void fillDefaults(EnvProbeDeps& deps)
{
    if (!deps.runner)
        deps.runner = defaultProcessRunner();
    if (!deps.invoke)
        deps.invoke = invokeMac;
    if (!deps.timers)
        deps.timers = defaultTimerFactory();
    if (!deps.stopwatch)
        deps.stopwatch = defaultUptimeClock();
    if (!deps.clock)
        deps.clock = defaultWallClock();
    if (!deps.osVersion)
        deps.osVersion = osVersionHeader;
    if (!deps.installDir)
        deps.installDir = AppPaths::installDir;
    if (!deps.administrator)
        deps.administrator = [] { return userIsAdministrator(); };
    if (!deps.home)
        deps.home = [] {
            const QString home = qEnvironmentVariable("HOME");
            return home.isEmpty() ? QStringLiteral("/") : home;
        };
}

// Runs one probe within its own limit; a failure or time-out becomes one note.
template <typename T>
QCoro::Task<std::optional<T>> probe(QString name, Millis limit, QCoro::Task<std::optional<T>> operation,
                                    TimerFactory timers, Notes notes)
{
    QString note;
    try {
        co_return co_await withTimeLimit(std::move(operation), limit, timers);
    } catch (const TimeLimitExceeded&) {
        note = name + QStringLiteral(": не уложилась в ") +
               QString::number(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + QStringLiteral("с");
    } catch (...) {
        note = name + QStringLiteral(": ") + withoutPaths(errorText(std::current_exception()));
    }
    notes->append(note);
    co_return std::nullopt;
}

QCoro::Task<std::optional<bool>> coreExecutablePresent(std::function<QString()> installDir)
{
    const QString folder = installDir();
    if (folder.isEmpty())
        throw StateError(QStringLiteral("install folder unknown"));
    co_return QFileInfo::exists(folder + QStringLiteral("/tarnwick-core"));
}

QCoro::Task<std::optional<QString>> helperStatus(MacInvoke invoke)
{
    co_return co_await readMacHelperStatus(std::move(invoke));
}

QCoro::Task<std::optional<MacNetworkState>> networkState(MacInvoke invoke)
{
    co_return co_await readMacNetworkState(std::move(invoke));
}

QCoro::Task<std::optional<QList<MacVpnService>>> vpnServices(std::shared_ptr<ProcessRunner> runner)
{
    co_return co_await readMacVpnServices(std::move(runner));
}

Probe elevatedOf(const std::optional<QString>& helper)
{
    if (helper == QLatin1String("enabled"))
        return Probe::yes;
    if (helper == QLatin1String("requiresApproval"))
        return Probe::no;
    return Probe::unknown;
}

Probe driverOf(const std::optional<QString>& helper)
{
    if (helper == QLatin1String("enabled") || helper == QLatin1String("requiresApproval"))
        return Probe::yes;
    // Installed but silent counts with the missing: either way no helper
    // serves a connect now.
    if (helper == QLatin1String("notRegistered") || helper == QLatin1String("notFound") ||
        helper == QLatin1String("notRunning"))
        return Probe::no;
    return Probe::unknown;
}

QCoro::Task<EnvReport> collectMac(EnvProbeDeps deps, Notes notes, Millis started)
{
    EnvReport report;
    report.os = deps.osVersion();
    if (report.os.isEmpty())
        notes->append(QStringLiteral("версия системы не прочиталась"));

    // Tasks run from their start: all five are on their way before the first wait.
    auto core = probe<bool>(QStringLiteral("coreExe"), kProbeLimit, coreExecutablePresent(deps.installDir),
                            deps.timers, notes);
    auto free = probe<qint64>(QStringLiteral("freeSpace"), kProbeLimit,
                              macFreeSpaceMb(deps.home(), deps.runner, kProbeLimit), deps.timers, notes);
    auto helper =
        probe<QString>(QStringLiteral("helper"), kProbeLimit, helperStatus(deps.invoke), deps.timers, notes);
    auto network = probe<MacNetworkState>(QStringLiteral("network"), kProbeLimit, networkState(deps.invoke),
                                          deps.timers, notes);
    auto vpns = probe<QList<MacVpnService>>(QStringLiteral("vpnServices"), kVpnProbeLimit, vpnServices(deps.runner),
                                           deps.timers, notes);

    const std::optional<bool> corePresent = co_await std::move(core);
    report.freeMb = co_await std::move(free);
    const std::optional<QString> helperWord = co_await std::move(helper);
    const std::optional<MacNetworkState> state = co_await std::move(network);
    const std::optional<QList<MacVpnService>> services = co_await std::move(vpns);

    report.arch = parseArch(report.os);
    report.core = probeOf(corePresent);
    report.elevated = elevatedOf(helperWord);
    report.driver = driverOf(helperWord);
    report.conflicts = macConflictingVpns(state, services);
    MacEnvFacts mac;
    mac.helper = helperWord.value_or(QStringLiteral("unknown"));
    mac.administrator = deps.administrator();
    mac.route = state ? state->routeWord() : QStringLiteral("unknown");
    mac.foreignRoute = state && state->foreignTunnelIsPrimary();
    mac.fakeIpDns = state && state->fakeIpDns();
    report.mac = mac;
    report.notes = *notes;
    report.elapsedMs = (deps.stopwatch() - started).count();
    report.checkedAt = deps.clock();
    co_return report;
}

}  // namespace

QCoro::Task<EnvReport> collectEnvReport(Millis budget, EnvProbeDeps deps)
{
    fillDefaults(deps);
    auto notes = std::make_shared<QStringList>();
    const Millis started = deps.stopwatch();
    QString error;
    try {
        co_return co_await withTimeLimit(collectMac(deps, notes, started), budget, deps.timers);
    } catch (...) {
        error = errorText(std::current_exception());
    }
    // Probes still running go on, but nothing they add reaches this report.
    EnvReport partial;
    partial.notes = *notes;
    partial.notes.append(QStringLiteral("сбор не завершён: ") + withoutPaths(error));
    partial.elapsedMs = (deps.stopwatch() - started).count();
    partial.checkedAt = deps.clock();
    co_return partial;
}

AdminIdentities polkitAdminIdentities(const QStringList& folders)
{
    static const QRegularExpression identity(QStringLiteral("unix-(group|user):([A-Za-z0-9_][A-Za-z0-9_.-]*)"));
    AdminIdentities out;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        for (const QFileInfo& file : dir.entryInfoList({QStringLiteral("*.rules"), QStringLiteral("*.conf")}, QDir::Files)) {
            QFile in(file.absoluteFilePath());
            // A rules file is small; anything larger is not one.
            if (file.size() > 256 * 1024 || !in.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(in.readAll());
            QStringList spans;
            if (file.suffix() == QLatin1String("rules")) {
                if (text.contains(QLatin1String("addAdminRule")))
                    spans << text;
            } else {
                for (const QString& line : text.split(QLatin1Char('\n')))
                    if (line.trimmed().startsWith(QLatin1String("AdminIdentities=")))
                        spans << line;
            }
            for (const QString& span : spans)
                for (auto it = identity.globalMatch(span); it.hasNext();) {
                    const QRegularExpressionMatch m = it.next();
                    QStringList& list = m.captured(1) == QLatin1String("group") ? out.groups : out.users;
                    if (!list.contains(m.captured(2)))
                        list << m.captured(2);
                }
        }
    }
    return out;
}

Probe userIsAdministrator(uid_t uid, const std::optional<QStringList>& groupNames, const QString& userName,
                          const AdminIdentities& polkit)
{
    if (uid == 0)
        return Probe::yes;
    if (!userName.isEmpty() && polkit.users.contains(userName))
        return Probe::yes;
    if (!groupNames)
        return Probe::unknown;
    for (const char* group : {"sudo", "admin", "wheel"})
        if (groupNames->contains(QLatin1String(group)))
            return Probe::yes;
    for (const QString& group : polkit.groups)
        if (groupNames->contains(group))
            return Probe::yes;
    return Probe::no;
}

Probe userIsAdministrator()
{
    const int count = ::getgroups(0, nullptr);
    if (count < 0)
        return userIsAdministrator(::geteuid(), std::nullopt);
    std::vector<gid_t> groups(size_t(count) + 1);
    const int read = ::getgroups(count, groups.data());
    if (read < 0)
        return userIsAdministrator(::geteuid(), std::nullopt);
    groups.resize(size_t(read));
    groups.push_back(::getegid());
    QStringList names;
    for (const gid_t gid : groups) {
        // getgrgid_r with a buffer that grows: a group of many members needs more.
        std::vector<char> buffer(4096);
        group entry {};
        group* found = nullptr;
        int error = 0;
        while ((error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 20))
            buffer.resize(buffer.size() * 2);
        if (error == 0 && found)
            names << QString::fromLocal8Bit(found->gr_name);
    }
    QString user;
    {
        std::vector<char> buffer(4096);
        passwd entry {};
        passwd* found = nullptr;
        if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
            user = QString::fromLocal8Bit(found->pw_name);
    }
    return userIsAdministrator(::geteuid(), names, user, polkitAdminIdentities());
}

QCoro::Task<std::optional<qint64>> macFreeSpaceMb(QString path, std::shared_ptr<ProcessRunner> runner, Millis limit)
{
    if (!runner)
        runner = defaultProcessRunner();
    // "--" keeps a folder whose name starts with "-" from being read as an option.
    QStringList args{QStringLiteral("-k"), QStringLiteral("--"), path};
    const ProcessOutcome outcome = co_await runner->run(QStringLiteral("/bin/df"), std::move(args), limit);
    if (!outcome.started)
        throw StateError(QStringLiteral("/bin/df did not start: ") + outcome.error);
    if (outcome.timedOut)
        throw TimeLimitExceeded(limit);
    if (!outcome.exitedWith(0))
        co_return std::nullopt;
    co_return parseDfAvailableMb(QString::fromUtf8(outcome.output));
}

std::optional<qint64> parseDfAvailableMb(const QString& text)
{
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            lines.append(line);
    if (lines.size() < 2)
        return std::nullopt;
    static const QRegularExpression kBlanks(QStringLiteral("\\s+"));
    const QStringList fields = lines.last().trimmed().split(kBlanks);
    if (fields.size() < 4)
        return std::nullopt;
    bool ok = false;
    const qint64 blocks = fields[3].toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return blocks / 1024;
}

QString withoutPaths(const QString& text)
{
    static const QString kMask = QString(QChar(0x2026)) + QLatin1Char('\\');
    static const QRegularExpression kUnc(QStringLiteral(R"(\\\\(?:[^\\/"'\r\n]*[\\/])+)"));
    static const QRegularExpression kDrive(QStringLiteral(R"((?<![A-Za-z])[A-Za-z]:[\\/](?:[^\\/"'\r\n]*[\\/])*)"));
    QString out = text;
    out.replace(kUnc, kMask);
    out.replace(kDrive, kMask);
    return out;
}
