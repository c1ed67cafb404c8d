// Where the running program lies, moving it into the install folder, and
// giving way to the moved copy.
//
// The program is meant to run from the install folder ("/opt/tarnwick"): the
// privileged helper admits only that root-owned copy. App asks where the
// running bundle is before it decides anything, offers the move, and after a
// successful move starts the new copy through a detached script and quits.
// Every constant is a field of AppMoverSettings, so tests run the whole road
// in temporary folders.
#pragma once

#include "tarnwick_macos/plugin_environment.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace tarnwick_macos {

// Where an item moved to the Trash now lies (when known), or why it did not move.
struct TrashOutcome {
    bool moved = false;
    std::optional<QString> newPath;
    QString error;
};
using TrashFunction = std::function<TrashOutcome(const QString& path)>;
// Renames `from` to `to`; the error text on failure, nothing on success.
using RenameFunction = std::function<std::optional<QString>(const QString& from, const QString& to)>;

struct AppMoverSettings {
    // The running bundle: the folder of the running program.
    QString bundle;
    // Where the program belongs; its parent is the folder tested for write access.
    QString destination;
    // The program inside a bundle when its bundle-info.json names none.
    QString executableName = QStringLiteral("Tarnwick");
    // The removable-media folders; a volume is reported only under them.
    QStringList volumePrefixes{QStringLiteral("/media/"), QStringLiteral("/run/media/")};
    QString mountInfo = QStringLiteral("/proc/self/mountinfo");
    QString procRoot = QStringLiteral("/proc");
    // Whether this process runs as root: a copy made with a user's rights is
    // refused by the helper, so without root every move is privileged.
    bool privileged = false;
    pid_t pid = 0;
    QString pkexec = QStringLiteral("/usr/bin/pkexec");
    QString shell = QStringLiteral("/bin/sh");
    double privilegedLimitSeconds = 300;
    RenameFunction rename;   // empty: rename(2)

    // The running program, the install folder (TARNWICK_INSTALL_DIR in
    // development builds), this process.
    static AppMoverSettings defaults();

private:
    // Where the install folder is written for the development override to be read.
    static QString installFolder();
};

// A child's end: its status and both outputs.
struct ExecuteResult {
    int status = -1;
    QByteArray output;
    QByteArray error;
};

// One mount of the process's mount table.
struct MountEntry {
    QString mountPoint;
    QString source;
    bool readOnly = false;

    // The source is a loop device: an attached disk image.
    bool loopBacked() const;
    // The mounts of a mountinfo file, in table order (a later mount on the
    // same point hides an earlier one); empty when it cannot be read.
    static std::vector<MountEntry> readTable(const QString& mountInfo);
};

// A process of this user.
struct OwnProcess {
    pid_t pid = 0;
    QString folder;   // its folder under the process root
};
// This user's processes, by process id.
std::vector<OwnProcess> ownProcesses(const QString& procRoot);

namespace Translocation {
struct Result {
    bool translocated = false;
    std::optional<QUrl> original;
};
// No quarantine mirror exists on this platform: only the text test of the path.
Result check(const QUrl& url);
}  // namespace Translocation

namespace AppMover {

// The "appLocation" reply.
QVariantMap location(const AppMoverSettings& settings);

// The mount that holds `path` (the longest mount point it lies under).
std::optional<MountEntry> mountOf(const AppMoverSettings& settings, const QString& path);
std::optional<QString> mountPoint(const AppMoverSettings& settings, const QString& path);
bool isReadOnly(const AppMoverSettings& settings, const QString& path);
// The mount at exactly `mountPoint` is backed by a loop device.
bool isDiskImage(const AppMoverSettings& settings, const QString& mountPoint);
bool needsAuthorization(const AppMoverSettings& settings, const QString& destination);
// Same device and inode; false when either cannot be read.
bool sameFile(const QString& a, const QString& b);
// The backing files of the attached loop devices, in device order.
QStringList mountedImagePaths(const QString& systemRoot = QStringLiteral("/"));

// Runs a program with input from the null device and both outputs on pipes.
// Nothing when it did not start or did not end within `limitSeconds` (it is
// then asked to terminate). Blocks: never call it on the main thread.
std::optional<ExecuteResult> execute(const QString& program, const QStringList& arguments, double limitSeconds);

// The whole move; `completion` runs once, on the main thread.
void move(const AppMoverSettings& settings, const QString& prompt, const PluginEnvironment& environment,
          std::function<void(QVariantMap)> completion);
// Another process of this user running the program at `bundle`; 0 when none.
pid_t runningCopy(const AppMoverSettings& settings, const QString& bundle);
QVariantMap plainCopy(const AppMoverSettings& settings, const QString& source, const QString& destination,
                      const TrashFunction& trash);
QVariantMap privilegedCopy(const AppMoverSettings& settings, const QString& source, const QString& destination);
bool isIntactBundle(const QString& candidate, const QString& like);
TrashOutcome trashKeepingURL(const QString& path);
QString stagingPath(const AppMoverSettings& settings, const QString& destination);
QString asidePath(const AppMoverSettings& settings, const QString& destination);
QVariantMap copyFailed(const QString& detail);
// The script the privileged copy runs as root.
const QString& moveScript();

// Starts the detached script that waits for this process, trashes the old
// copy when asked and allowed, starts the new one and detaches the volume.
bool relaunch(const AppMoverSettings& settings, const QString& destination, const QString& originalPath,
              const QString& volume, bool trashOriginal);
const QString& relaunchScript();

}  // namespace AppMover

}  // namespace tarnwick_macos
