// The machine as a user's install leaves it, inside this process's private
// mount namespace: overlays over /etc, /opt, /usr, /var and /run (the real
// folders stay as they were), the package extracted into them and its
// maintainer scripts run with stand-ins for what is absent here (systemctl,
// which plays systemd for the helper's unit; pkexec, which stands in for the
// administrator's prompt). The installed programs then run exactly as they
// were installed: the helper with its unit's command line, the window
// program as an ordinary user.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace package_test {

void setNamespaceProblem(std::string why);
// Why the installed-package tests cannot run here; nothing when they can.
std::optional<std::string> namespaceProblem();

// The packages the CTest fixture made (tests/package/make_test_packages.sh).
QString packageFile(const QString& name);

struct Ran {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
Ran run(const QString& program, const QStringList& args, const QStringList& env = {}, int timeoutMs = 120'000);

// Looks every 20 ms until the condition holds or `timeoutMs` passed (the
// programs under test are other processes).
bool waitFor(const std::function<bool()>& condition, int timeoutMs);

QByteArray readFile(const QString& path);
// Writes the file (its folders made as needed) with the mode given.
bool writeFile(const QString& path, const QByteArray& content, int mode);
// Whether the process runs (one that ended but was not reaped yet does not).
bool processAlive(qint64 pid);
QString sha256Of(const QString& path);

// The ordinary user the window program runs as.
inline constexpr int kUserUid = 65534;

class InstalledSystem {
public:
    InstalledSystem();
    ~InstalledSystem();
    InstalledSystem(const InstalledSystem&) = delete;
    InstalledSystem& operator=(const InstalledSystem&) = delete;

    // Empty when the overlays and stand-ins are in place.
    QString problem() const { return problem_; }
    // A path in the private scratch folder (not part of the installed system).
    QString scratch(const QString& relative) const;

    // As dpkg does: the package's files with the owners and modes it names,
    // then its postinst "configure". False (with the reason in `lastError`) on failure.
    bool install(const QString& deb);
    // prerm "remove", the package's files but its conffiles deleted, postrm "remove".
    bool remove(const QString& deb);
    // After a removal: the conffiles deleted, postrm "purge".
    bool purge();
    QString lastError;
    // What the maintainer scripts wrote (standard output and error), all runs.
    QString scriptOutput() const;
    // systemd runs as the system's manager (the default) or not (a
    // container, a chroot); set before an install.
    void setSystemdRunning(bool running);
    // Paths with the package's name left in the system folders (what the
    // install, the programs and the scripts wrote there).
    QStringList leftovers() const;

    QStringList systemctlCalls() const;
    // The helper the unit runs now, and how often the unit started it.
    std::optional<qint64> helperPid() const;
    int helperStarts() const;
    QString helperLog() const;

    // How the administrator's prompt ends ("allow", "dismiss", "deny") and
    // extra environment for the program it runs.
    void setPrompt(const QString& mode, const QStringList& env = {});
    QStringList promptCalls() const;
    // The folder holding the pkexec stand-in, first on the user's PATH.
    QString standInBin() const { return scratch(QStringLiteral("bin")); }

    // The pids of the installed window program running now.
    QList<qint64> windowPrograms() const;

private:
    void mountAll();
    bool runScript(const QString& control, const QString& script, const QString& argument);
    QStringList conffiles() const;
    static void removeFoldersLeftEmpty(QStringList folders);

    QString root_;
    QStringList mounts_;
    QString problem_;
    QString scriptOutput_;
};

// The backend double as a program, with the demo's account and nodes.
class Backend {
public:
    Backend(const InstalledSystem& system, QStringList extra = {});
    ~Backend();
    int port() const { return port_; }
    QString caFile() const { return ca_; }
    bool up() const { return port_ > 0; }

private:
    QProcess process_;
    int port_ = 0;
    QString ca_;
};

// A system bus of the test's own with polkitd on it, as an installed system
// has them: the bus with the services' own policies from the system folders,
// polkit reading the actions in /usr/share/polkit-1/actions and the rules in
// /etc/polkit-1/rules.d (the rules as they are when it starts). Both end
// with the object.
class PolkitBus {
public:
    explicit PolkitBus(const InstalledSystem& system);
    ~PolkitBus();
    PolkitBus(const PolkitBus&) = delete;
    PolkitBus& operator=(const PolkitBus&) = delete;
    // Empty when polkitd answers on the bus.
    QString problem() const { return problem_; }
    // The environment that points a program at this bus.
    QString busEnvironment() const { return QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + address_; }
    qint64 polkitdPid() const { return polkitd_.processId(); }
    // `pkaction --verbose` of one action, looked up until polkitd knows it
    // (it reads a policy file a package brings as it comes) or `waitMs` passed.
    Ran action(const QString& id, int waitMs = 0) const;

private:
    QProcess bus_;
    QProcess polkitd_;
    QString address_;
    QString problem_;
};

// The helper's polkit action.
inline constexpr char kHelperAction[] = "ru.tarnwick.mac.helper.control";
// A rules file as an administrator writes one, in /etc/polkit-1/rules.d.
bool writeRules(const QString& name, const QByteArray& rules);
// Rules that grant the helper's action to the named users, whatever their
// sessions, and leave everyone else to the action's defaults.
QByteArray grantHelperRules(const QStringList& users);

// A throw-away local user (no home, no login shell), removed with the object.
class LocalUser {
public:
    explicit LocalUser(const QString& name);
    ~LocalUser();
    LocalUser(const LocalUser&) = delete;
    LocalUser& operator=(const LocalUser&) = delete;
    // Empty when the user exists.
    QString problem() const { return problem_; }
    int uid() const { return uid_; }
    QString name() const { return name_; }

private:
    QString name_;
    QString problem_;
    int uid_ = -1;
    bool made_ = false;
};

// The name of a local user, empty when there is none.
QString userName(int uid);

// The user's home with the app's keychain file, and the installed window
// program started in it.
class UserHome {
public:
    // `name`: the home folder in the scratch folder; the same name is the same user's home again.
    UserHome(InstalledSystem& system, const Backend& backend, const QString& name = QStringLiteral("home"));

    // A signed-in user of the backend double's account; `autoConnect` makes
    // the app connect at start.
    void seedSession(bool autoConnect);
    // Starts /opt/tarnwick/Tarnwick (offscreen) as the user.
    std::unique_ptr<QProcess> startWindowProgram();

    QString appLog() const;
    // The installer log of the last update, renamed or not.
    QString setupLog() const;
    // What the last window program started here wrote to its standard error.
    QString windowErrors() const;
    QString path(const QString& relative) const;
    int tunnelPort() const { return tunPort_; }

private:
    InstalledSystem& system_;
    const Backend& backend_;
    QString home_;
    QString windowErrors_;
    int tunPort_ = 0;
};

// Stops a window program through its quit handshake (SIGTERM), killing it
// when it does not end in 20 s.
void quitWindowProgram(qint64 pid);
// Ends a window program at once (one that holds no tunnel: nothing waits for its goodbye).
void killWindowProgram(qint64 pid);

}  // namespace package_test
