#include "package/installed_system.h"

#include "tarnwick/build_settings.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace package_test {

QByteArray readFile(const QString& path);

namespace {

std::optional<std::string>& problemSlot()
{
    static std::optional<std::string> problem;
    return problem;
}

const QStringList kOverlaid{QStringLiteral("/etc"), QStringLiteral("/opt"), QStringLiteral("/usr"), QStringLiteral("/var"),
                            QStringLiteral("/run")};
const QString kUnit = QStringLiteral("ru.tarnwick.mac.daemon.service");
// Where systemd says it runs as the system's manager.
const QString kSystemdRunning = QStringLiteral("/run/systemd/system");

// "mnt:[<inode>]", the same text for every process of one mount namespace.
QByteArray linkOf(const QString& path)
{
    char target[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return n > 0 ? QByteArray(target, n) : QByteArray();
}

QByteArray mountNamespaceOf(qint64 pid) { return linkOf(QStringLiteral("/proc/%1/ns/mnt").arg(pid)); }

// Every process in this mount namespace but this one: all were started by
// the test (the namespace is this process's own).
QList<qint64> ourProcesses()
{
    const QByteArray mine = mountNamespaceOf(::getpid());
    QList<qint64> out;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && pid != ::getpid() && !mine.isEmpty() && mountNamespaceOf(pid) == mine)
            out << pid;
    }
    return out;
}

}  // namespace

bool processAlive(qint64 pid)
{
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return false;
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && close + 2 < stat.size() && stat.at(close + 2) != 'Z';
}

namespace {

bool alive(qint64 pid) { return processAlive(pid); }

void chownTree(const QString& path, int uid)
{
    run(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(uid), path});
}

int freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

}  // namespace

void setNamespaceProblem(std::string why) { problemSlot() = std::move(why); }
std::optional<std::string> namespaceProblem() { return problemSlot(); }

QString packageFile(const QString& name) { return QStringLiteral(TARNWICK_TEST_PACKAGES) + QLatin1Char('/') + name; }

Ran run(const QString& program, const QStringList& args, const QStringList& env, int timeoutMs)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& pair : env) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        environment.insert(pair.left(eq), pair.mid(eq + 1));
    }
    process.setProcessEnvironment(environment);
    process.start(program, args);
    Ran ran;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        ran.err = "did not finish: " + process.errorString().toUtf8();
        return ran;
    }
    ran.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.out = process.readAllStandardOutput();
    ran.err = process.readAllStandardError();
    return ran;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& content, int mode)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0;
}

QString sha256Of(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

// --- InstalledSystem ---------------------------------------------------------

InstalledSystem::InstalledSystem()
{
    if (const auto why = namespaceProblem()) {
        problem_ = QString::fromStdString(*why);
        return;
    }
    QByteArray name = QFile::encodeName(QDir::tempPath() + QStringLiteral("/tarnwick-installed-XXXXXX"));
    if (::mkdtemp(name.data()) == nullptr) {
        problem_ = QStringLiteral("mkdtemp: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    root_ = QFile::decodeName(name);
    mountAll();
}

void InstalledSystem::mountAll()
{
    auto mountOrFail = [this](const char* source, const QString& target, const char* type, const QString& options) {
        if (::mount(source, QFile::encodeName(target).constData(), type, 0, options.toUtf8().constData()) != 0) {
            problem_ = QStringLiteral("mount %1 on %2: %3").arg(QString::fromLatin1(type), target, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        mounts_.prepend(target);
        return true;
    };
    // The scratch folder: a tmpfs, so the overlays' upper layers are never
    // on the machine's disk either.
    if (!mountOrFail("tmpfs", root_, "tmpfs", QStringLiteral("mode=0755")))
        return;
    for (const QString& folder : kOverlaid) {
        const QString upper = root_ + QStringLiteral("/upper") + folder;
        const QString work = root_ + QStringLiteral("/work") + folder;
        QDir().mkpath(upper);
        QDir().mkpath(work);
        if (!mountOrFail("overlay", folder, "overlay",
                         QStringLiteral("lowerdir=%1,upperdir=%2,workdir=%3").arg(folder, upper, work)))
            return;
    }
    // systemd "runs" (the maintainer scripts ask systemctl to start and stop);
    // the systemctl stand-in plays it. A container's policy that forbids
    // starting services (Docker's policy-rc.d) is no part of the system a
    // user installs on.
    setSystemdRunning(true);
    QFile::remove(QStringLiteral("/usr/sbin/policy-rc.d"));
    QDir().mkpath(root_ + QStringLiteral("/bin"));
    QFile::copy(QStringLiteral(TARNWICK_PACKAGE_TEST_SOURCE "/systemctl_standin.sh"), root_ + QStringLiteral("/bin/systemctl"));
    QFile::copy(QStringLiteral(TARNWICK_TEST_PKEXEC), root_ + QStringLiteral("/bin/pkexec"));
    ::chmod(QFile::encodeName(root_ + QStringLiteral("/bin/systemctl")).constData(), 0755);
    ::chmod(QFile::encodeName(root_ + QStringLiteral("/bin/pkexec")).constData(), 04755);
    setPrompt(QStringLiteral("allow"));
}

InstalledSystem::~InstalledSystem()
{
    if (root_.isEmpty())
        return;
    // Everything the test started lives in this namespace.
    for (int round = 0; round < 2; ++round) {
        const QList<qint64> left = ourProcesses();
        for (qint64 pid : left)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        waitFor([&] {
            for (qint64 pid : left)
                if (alive(pid))
                    return false;
            return true;
        },
                5000);
    }
    for (const QString& target : mounts_)
        ::umount2(QFile::encodeName(target).constData(), MNT_DETACH);
    ::rmdir(QFile::encodeName(root_).constData());
}

QString InstalledSystem::scratch(const QString& relative) const { return root_ + QLatin1Char('/') + relative; }

bool InstalledSystem::runScript(const QString& control, const QString& script, const QString& argument)
{
    const QString path = control + QLatin1Char('/') + script;
    if (!QFileInfo::exists(path))
        return true;
    // As dpkg runs them: the tools Debian's scripts call (deb-systemd-helper)
    // refuse to run without dpkg's variables.
    const Ran ran = run(path, {argument},
                        {QStringLiteral("PATH=") + standInBin() + QStringLiteral(":/usr/sbin:/usr/bin:/sbin:/bin"),
                         QStringLiteral("DPKG_MAINTSCRIPT_PACKAGE=tarnwick"), QStringLiteral("DPKG_MAINTSCRIPT_NAME=") + script,
                         QStringLiteral("DPKG_ROOT=")});
    scriptOutput_ += QString::fromUtf8(ran.out + ran.err);
    if (ran.exitCode != 0) {
        lastError = QStringLiteral("%1 %2 ended with %3: %4").arg(script, argument).arg(ran.exitCode).arg(QString::fromUtf8(ran.err));
        return false;
    }
    return true;
}

bool InstalledSystem::install(const QString& deb)
{
    const QString files = scratch(QStringLiteral("package/files"));
    const QString control = scratch(QStringLiteral("package/control"));
    QDir(scratch(QStringLiteral("package"))).removeRecursively();
    QDir().mkpath(files);
    for (const auto& [flag, into] : {std::pair{QStringLiteral("-x"), files}, std::pair{QStringLiteral("-e"), control}}) {
        const Ran ran = run(QStringLiteral("dpkg-deb"), {flag, deb, into});
        if (ran.exitCode != 0) {
            lastError = QStringLiteral("dpkg-deb %1: %2").arg(flag, QString::fromUtf8(ran.err));
            return false;
        }
    }
    // The top folders one by one, so "/" itself is never touched.
    QStringList top;
    for (const QString& entry : QDir(files).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        top << files + QLatin1Char('/') + entry;
    const Ran copied = run(QStringLiteral("cp"), QStringList{QStringLiteral("-a")} + top + QStringList{QStringLiteral("/")});
    if (copied.exitCode != 0) {
        lastError = QStringLiteral("cp: ") + QString::fromUtf8(copied.err);
        return false;
    }
    return runScript(control, QStringLiteral("postinst"), QStringLiteral("configure"));
}

bool InstalledSystem::remove(const QString& deb)
{
    const QString control = scratch(QStringLiteral("package/control"));
    if (!runScript(control, QStringLiteral("prerm"), QStringLiteral("remove")))
        return false;
    const Ran names = run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("dpkg-deb --fsys-tarfile '%1' | tar -t").arg(deb)});
    if (names.exitCode != 0) {
        lastError = QStringLiteral("cannot list ") + deb;
        return false;
    }
    const QStringList kept = conffiles();
    QStringList folders;
    for (QString name : QString::fromUtf8(names.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        name = QDir::cleanPath(QLatin1Char('/') + name);
        if (name == QLatin1String("/") || kept.contains(name))
            continue;
        const QFileInfo info(name);
        if (info.isDir() && !info.isSymLink())
            folders << name;
        else
            QFile::remove(name);
    }
    removeFoldersLeftEmpty(folders);
    return runScript(control, QStringLiteral("postrm"), QStringLiteral("remove"));
}

bool InstalledSystem::purge()
{
    QStringList folders;
    for (const QString& file : conffiles()) {
        QFile::remove(file);
        folders << QFileInfo(file).path();
    }
    removeFoldersLeftEmpty(folders);
    return runScript(scratch(QStringLiteral("package/control")), QStringLiteral("postrm"), QStringLiteral("purge"));
}

QStringList InstalledSystem::conffiles() const
{
    return QString::fromUtf8(readFile(scratch(QStringLiteral("package/control/conffiles"))))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void InstalledSystem::removeFoldersLeftEmpty(QStringList folders)
{
    // Folders the package brought and nothing else uses go too (deepest first).
    std::sort(folders.begin(), folders.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& folder : folders)
        ::rmdir(QFile::encodeName(folder).constData());
}

void InstalledSystem::setSystemdRunning(bool running)
{
    if (running)
        QDir().mkpath(kSystemdRunning);
    else
        QDir(kSystemdRunning).removeRecursively();
}

QStringList InstalledSystem::leftovers() const
{
    // Whatever the overlays' upper layers hold with the package's name in its
    // path and is still there in the merged view (a deletion leaves a
    // whiteout in the upper layer, which the merged view hides).
    QStringList out;
    for (const QString& folder : kOverlaid) {
        const QString upper = root_ + QStringLiteral("/upper") + folder;
        QDirIterator it(upper, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = folder + it.next().mid(upper.size());
            const QFileInfo merged(path);
            if (path.contains(QLatin1String("tarnwick"), Qt::CaseInsensitive) && (merged.exists() || merged.isSymLink()))
                out << path;
        }
    }
    return out;
}

QString InstalledSystem::scriptOutput() const { return scriptOutput_; }

QStringList InstalledSystem::systemctlCalls() const
{
    return QString::fromUtf8(readFile(scratch(QStringLiteral("bin/systemctl.log")))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

std::optional<qint64> InstalledSystem::helperPid() const
{
    bool ok = false;
    const qint64 pid = readFile(scratch(QStringLiteral("bin/") + kUnit + QStringLiteral(".pid"))).trimmed().toLongLong(&ok);
    if (!ok || !alive(pid))
        return std::nullopt;
    return pid;
}

int InstalledSystem::helperStarts() const
{
    return int(readFile(scratch(QStringLiteral("bin/") + kUnit + QStringLiteral(".starts"))).count('\n'));
}

QString InstalledSystem::helperLog() const { return QString::fromUtf8(readFile(QStringLiteral("/var/log/tarnwick/helper.log"))); }

void InstalledSystem::setPrompt(const QString& mode, const QStringList& env)
{
    QFile modeFile(scratch(QStringLiteral("bin/pkexec.mode")));
    modeFile.open(QIODevice::WriteOnly | QIODevice::Truncate);
    modeFile.write(mode.toUtf8() + '\n');
    QFile envFile(scratch(QStringLiteral("bin/pkexec.env")));
    envFile.open(QIODevice::WriteOnly | QIODevice::Truncate);
    envFile.write(env.join(QLatin1Char('\n')).toUtf8() + '\n');
}

QStringList InstalledSystem::promptCalls() const
{
    return QString::fromUtf8(readFile(scratch(QStringLiteral("bin/pkexec.log")))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QList<qint64> InstalledSystem::windowPrograms() const
{
    QList<qint64> out;
    for (qint64 pid : ourProcesses())
        if (linkOf(QStringLiteral("/proc/%1/exe").arg(pid)) == QByteArray(build_settings::kInstallDir) + "/Tarnwick")
            out << pid;
    return out;
}

// --- Backend -----------------------------------------------------------------

Backend::Backend(const InstalledSystem& system, QStringList extra)
{
    ca_ = system.scratch(QStringLiteral("ca-%1").arg(QDateTime::currentMSecsSinceEpoch()));
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.setStandardErrorFile(ca_ + QStringLiteral(".log"));
    process_.start(QStringLiteral(TARNWICK_BACKEND_DOUBLE),
                   QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--ca-out"), ca_} + extra);
    static const QRegularExpression listening(QStringLiteral("^listening (\\d+)"), QRegularExpression::MultilineOption);
    QByteArray out;
    waitFor([&] {
        process_.waitForReadyRead(50);
        out += process_.readAllStandardOutput();
        return listening.match(QString::fromUtf8(out)).hasMatch() || process_.state() != QProcess::Running;
    },
            20'000);
    const auto m = listening.match(QString::fromUtf8(out));
    if (m.hasMatch())
        port_ = m.captured(1).toInt();
    ::chmod(QFile::encodeName(ca_).constData(), 0755);
    ca_ += QStringLiteral("/ca.pem");
    ::chmod(QFile::encodeName(ca_).constData(), 0644);
}

Backend::~Backend()
{
    process_.kill();
    process_.waitForFinished(5000);
}

// --- PolkitBus ----------------------------------------------------------------

namespace {

// The system bus as a distribution sets it up: closed to method calls but
// where a service's own policy (polkit's, in /usr/share/dbus-1/system.d)
// opens it.
const QByteArray kSystemBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
  <includedir>/etc/dbus-1/system.d</includedir>
</busconfig>
)";

// Where the system bus listens (in this namespace's /run): a setuid program
// such as pkexec, and the helper with its built-in default, find it only there.
const QString kSystemBusSocket = QStringLiteral("/run/dbus/system_bus_socket");

}  // namespace

PolkitBus::PolkitBus(const InstalledSystem& system)
{
    // No leftover of the host's own bus in the overlay.
    QFile::remove(kSystemBusSocket);
    const QString config = system.scratch(QStringLiteral("system-bus.conf"));
    if (!writeFile(config, kSystemBusConfig, 0644)) {
        problem_ = QStringLiteral("cannot write ") + config;
        return;
    }
    QDir().mkpath(QStringLiteral("/run/dbus"));
    bus_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bus_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                               QStringLiteral("--nopidfile")});
    if (!waitFor([&] { return QFileInfo::exists(kSystemBusSocket) || bus_.state() == QProcess::NotRunning; }, 20'000) ||
        bus_.state() == QProcess::NotRunning) {
        problem_ = QStringLiteral("dbus-daemon did not start: ") + bus_.errorString();
        return;
    }
    address_ = QStringLiteral("unix:path=") + kSystemBusSocket;
    const QString polkitd = QStringLiteral("/usr/lib/polkit-1/polkitd");
    if (!QFileInfo(polkitd).isExecutable()) {
        problem_ = polkitd + QStringLiteral(" is not installed (tools/setup.sh installs polkitd)");
        return;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
    polkitd_.setProcessEnvironment(env);
    polkitd_.setProcessChannelMode(QProcess::MergedChannels);
    polkitd_.start(polkitd, {QStringLiteral("--no-debug")});
    // polkitd is up once it answers: it lists the actions it read.
    const bool answers = waitFor([&] {
        return polkitd_.state() == QProcess::NotRunning ||
               run(QStringLiteral("pkaction"), {}, {busEnvironment()}, 5000).exitCode == 0;
    },
                                 30'000);
    if (!answers || polkitd_.state() == QProcess::NotRunning)
        problem_ = QStringLiteral("polkitd does not answer (tools/setup.sh installs it): ") + QString::fromUtf8(polkitd_.readAll());
}

PolkitBus::~PolkitBus()
{
    for (QProcess* process : {&polkitd_, &bus_}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        // A test may have stopped polkitd (SIGSTOP): it must hear the end.
        ::kill(static_cast<pid_t>(process->processId()), SIGCONT);
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

Ran PolkitBus::action(const QString& id, int waitMs) const
{
    Ran ran;
    waitFor([&] {
        ran = run(QStringLiteral("pkaction"), {QStringLiteral("--verbose"), QStringLiteral("--action-id"), id}, {busEnvironment()}, 5000);
        return ran.exitCode == 0;
    },
            waitMs);
    return ran;
}

bool writeRules(const QString& name, const QByteArray& rules)
{
    return writeFile(QStringLiteral("/etc/polkit-1/rules.d/") + name, rules, 0644);
}

QByteArray grantHelperRules(const QStringList& users)
{
    return QByteArray("polkit.addRule(function(action, subject) {\n"
                      "    if (action.id == \"") +
           kHelperAction + "\" && [\"" + users.join(QStringLiteral("\", \"")).toUtf8() +
           "\"].indexOf(subject.user) >= 0)\n"
           "        return polkit.Result.YES;\n"
           "});\n";
}

// --- LocalUser -------------------------------------------------------------------

LocalUser::LocalUser(const QString& name) : name_(name)
{
    // In the namespace's own /etc: the machine's user database is untouched.
    const Ran made = run(QStringLiteral("useradd"), {QStringLiteral("-M"), QStringLiteral("-N"), QStringLiteral("-s"),
                                                     QStringLiteral("/usr/sbin/nologin"), name});
    const passwd* entry = ::getpwnam(name.toUtf8().constData());
    if (made.exitCode != 0 || !entry) {
        problem_ = QStringLiteral("useradd %1: %2").arg(name, QString::fromUtf8(made.err));
        return;
    }
    made_ = true;
    uid_ = static_cast<int>(entry->pw_uid);
}

LocalUser::~LocalUser()
{
    if (made_)
        run(QStringLiteral("userdel"), {name_});
}

QString userName(int uid)
{
    const passwd* entry = ::getpwuid(static_cast<uid_t>(uid));
    return entry ? QString::fromUtf8(entry->pw_name) : QString();
}

// --- UserHome ------------------------------------------------------------------

UserHome::UserHome(InstalledSystem& system, const Backend& backend, const QString& name)
    : system_(system), backend_(backend), home_(system.scratch(name)), tunPort_(freePort())
{
    // The user's session folder, as a login gives one: the window program's
    // one-instance socket lives there, so a program of the same user running
    // elsewhere on the machine (another test, a demo) is never taken for
    // this user's running instance.
    QDir().mkpath(home_ + QStringLiteral("/.run"));
    chownTree(home_, kUserUid);
    ::chmod(QFile::encodeName(home_ + QStringLiteral("/.run")).constData(), 0700);
    // The core double serves the tunnel as a local proxy on this port.
    QDir().mkpath(QStringLiteral("/var/lib/tarnwick/helper"));
    ::chmod("/var/lib/tarnwick", 0700);
    ::chmod("/var/lib/tarnwick/helper", 0700);
    QFile behaviour(QStringLiteral("/var/lib/tarnwick/helper/core-double.json"));
    behaviour.open(QIODevice::WriteOnly | QIODevice::Truncate);
    behaviour.write(QStringLiteral("{\"tunStandIn\": %1}\n").arg(tunPort_).toUtf8());
}

QString UserHome::path(const QString& relative) const { return home_ + QLatin1Char('/') + relative; }

void UserHome::seedSession(bool autoConnect)
{
    const QString folder = path(QStringLiteral(".local/share/Tarnwick/keychain"));
    QDir().mkpath(folder);
    QJsonObject items;
    const QString keychain = folder + QStringLiteral("/keychain.json");
    const QJsonObject kept = QJsonDocument::fromJson(readFile(keychain)).object().value(QStringLiteral("items")).toObject();
    items = kept;
    items.insert(QStringLiteral("clientToken"), QStringLiteral("session-1"));
    items.insert(QStringLiteral("subUrl"), QStringLiteral("https://127.0.0.1:%1/sub/demo").arg(backend_.port()));
    QJsonObject settings = QJsonDocument::fromJson(kept.value(QStringLiteral("settings")).toString().toUtf8()).object();
    settings.insert(QStringLiteral("autoConnect"), autoConnect);
    items.insert(QStringLiteral("settings"), QString::fromUtf8(QJsonDocument(settings).toJson(QJsonDocument::Compact)));
    QFile file(keychain);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("schema"), 1}, {QStringLiteral("items"), items}}).toJson());
    file.close();
    chownTree(path(QStringLiteral(".local")), kUserUid);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    ::chmod(QFile::encodeName(keychain).constData(), 0600);
}

std::unique_ptr<QProcess> UserHome::startWindowProgram()
{
    const QString port = QString::number(backend_.port());
    const QStringList env{
        QStringLiteral("HOME=") + home_,
        QStringLiteral("PATH=") + system_.standInBin() + QStringLiteral(":/usr/bin:/bin"),
        QStringLiteral("QT_QPA_PLATFORM=offscreen"),
        QStringLiteral("XDG_RUNTIME_DIR=") + home_ + QStringLiteral("/.run"),
        QStringLiteral("TARNWICK_API_HOSTS=127.0.0.1:") + port,
        QStringLiteral("TARNWICK_EXTRA_CA=") + backend_.caFile(),
        QStringLiteral("TARNWICK_PROBE_HOST=127.0.0.1"),
        QStringLiteral("TARNWICK_PROBE_IPV4=127.0.0.1"),
        QStringLiteral("TARNWICK_PROBE_PORT=") + port,
        QStringLiteral("TARNWICK_CAPTIVE_HOST=127.0.0.1:") + port,
        QStringLiteral("TARNWICK_MAIN_SITE=https://127.0.0.1:") + port,
        QStringLiteral("TARNWICK_TUNNEL_PROXY=127.0.0.1:") + QString::number(tunPort_),
        QStringLiteral("TARNWICK_LOOPBACK_NODES=1"),
    };
    auto process = std::make_unique<QProcess>();
    static int started = 0;
    process->setStandardOutputFile(system_.scratch(QStringLiteral("window-%1.out").arg(++started)));
    windowErrors_ = system_.scratch(QStringLiteral("window-%1.err").arg(started));
    process->setStandardErrorFile(windowErrors_);
    process->start(QStringLiteral("setpriv"),
                   QStringList{QStringLiteral("--reuid=%1").arg(kUserUid), QStringLiteral("--regid=%1").arg(kUserUid),
                               QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral("/usr/bin/env"),
                               QStringLiteral("-i")} +
                       env + QStringList{QString::fromUtf8(build_settings::kInstallDir) + QStringLiteral("/Tarnwick")});
    process->waitForStarted(10'000);
    return process;
}

QString UserHome::appLog() const { return QString::fromUtf8(readFile(path(QStringLiteral(".local/state/Tarnwick/app.log")))); }

QString UserHome::windowErrors() const { return QString::fromUtf8(readFile(windowErrors_)); }

QString UserHome::setupLog() const
{
    // Once its report is queued for the backend the app renames it.
    const QString log = path(QStringLiteral(".local/share/Tarnwick/update/setup.log"));
    const QString queued = log + QStringLiteral(".queued");
    return QString::fromUtf8(readFile(QFileInfo::exists(log) ? log : queued));
}

void killWindowProgram(qint64 pid)
{
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    waitFor([pid] { return !alive(pid); }, 10'000);
}

void quitWindowProgram(qint64 pid)
{
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    if (!waitFor([pid] { return !alive(pid); }, 20'000))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace package_test
