#include "tarnwick_macos/app_mover.h"

#include "tarnwick/native_settings.h"
#include "tarnwick_macos/bundle_info.h"
#include "tarnwick_macos/system_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tarnwick_macos {

namespace {

constexpr int kReaderGraceSeconds = 2;
constexpr auto kQuitPoll = std::chrono::milliseconds(100);
constexpr int kQuitPolls = 80;   // 8 s
constexpr int kErrorTailChars = 200;
constexpr int kPkexecDismissed = 126;

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QString parentOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

// Mount points in mountinfo escape blanks, tabs, line feeds and backslashes as octal.
QString unescapeMountField(const QByteArray& field)
{
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromUtf8(out);
}

bool hasOption(const QByteArray& options, const char* name)
{
    for (const QByteArray& option : options.split(','))
        if (option == name)
            return true;
    return false;
}

bool liesUnder(const QString& path, const QString& mountPoint)
{
    if (mountPoint == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == mountPoint || path.startsWith(mountPoint + QLatin1Char('/'));
}

bool writable(const QString& path)
{
    return ::faccessat(AT_FDCWD, native(path).constData(), W_OK, AT_EACCESS) == 0;
}

bool exists(const QString& path)
{
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0;
}

QString errnoText(const char* call, int error)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(call), QString::fromLocal8Bit(std::strerror(error)));
}

std::optional<QString> renameItem(const QString& from, const QString& to)
{
    if (::rename(native(from).constData(), native(to).constData()) == 0)
        return std::nullopt;
    return errnoText("rename", errno);
}

void removeItem(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

// Copies a folder tree keeping links as links and the permission bits; the
// error text on failure. Folder bits are set last, so a read-only folder of
// the source still takes its files.
std::optional<QString> copyTree(const QString& source, const QString& target)
{
    const QFileInfo root(source);
    if (!root.isDir())
        return QStringLiteral("copy: %1 is not a folder").arg(source);
    if (!QDir().mkpath(target))
        return QStringLiteral("copy: cannot create %1").arg(target);
    std::vector<std::pair<QString, QFileDevice::Permissions>> folders{{target, root.permissions()}};
    QDirIterator it(source, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QFileInfo info = it.fileInfo();
        const QString to = target + from.mid(source.size());
        if (info.isSymLink()) {
            // The link's own text, so a relative link stays relative in the copy.
            QByteArray linkTarget(4096, '\0');
            const ssize_t n = ::readlink(native(from).constData(), linkTarget.data(), linkTarget.size());
            if (n < 0 || ::symlink(linkTarget.left(n).constData(), native(to).constData()) != 0)
                return errnoText("symlink", errno);
        } else if (info.isDir()) {
            if (!QDir().mkpath(to))
                return QStringLiteral("copy: cannot create %1").arg(to);
            folders.emplace_back(to, info.permissions());
        } else {
            QFile in(from);
            if (!in.copy(to))
                return QStringLiteral("copy %1: %2").arg(from, in.errorString());
        }
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        QFile::setPermissions(it->first, it->second);
    return std::nullopt;
}

// The program of a bundle: its bundle-info.json executable, else the default name.
QString programOf(const AppMoverSettings& settings, const QString& bundle)
{
    const auto name = BundleInfo::text(bundle, QStringLiteral("CFBundleExecutable"));
    const QString exe = name && !name->isEmpty() && !name->contains(QLatin1Char('/')) ? *name : settings.executableName;
    return bundle + QLatin1Char('/') + exe;
}

bool processGone(const QString& procRoot, pid_t pid)
{
    QFile stat(procRoot + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.read(4096);
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0 || close + 2 >= text.size())
        return true;
    const char state = text[close + 2];
    return state == 'Z' || state == 'X';   // ended, not reaped yet
}

QVariantMap failure(const char* error)
{
    return QVariantMap{{QStringLiteral("ok"), false}, {QStringLiteral("error"), QString::fromLatin1(error)}};
}

QVariantMap copyNow(const AppMoverSettings& settings, const QString& source, const QString& original,
                    const QString& destination, bool authorize)
{
    QVariantMap reply = authorize ? AppMover::privilegedCopy(settings, source, destination)
                                  : AppMover::plainCopy(settings, source, destination, AppMover::trashKeepingURL);
    if (reply.value(QStringLiteral("ok")).toBool()) {
        reply.insert(QStringLiteral("destination"), destination);
        reply.insert(QStringLiteral("original"), original);
    }
    return reply;
}

// The move after the location was read, on the main thread.
struct MoveRun : std::enable_shared_from_this<MoveRun> {
    AppMoverSettings settings;
    PluginEnvironment environment;
    std::function<void(QVariantMap)> completion;
    QVariantMap location;
    pid_t runningPid = 0;
    int polls = 0;
    std::unique_ptr<PendingDelay> poll;

    void finish(QVariantMap reply)
    {
        poll.reset();
        auto done = std::move(completion);
        completion = nullptr;
        if (done)
            done(std::move(reply));
    }

    void afterLocation()
    {
        const auto text = [this](const char* key) -> std::optional<QString> {
            const QVariant v = location.value(QString::fromLatin1(key));
            if (v.typeId() != QMetaType::QString)
                return std::nullopt;
            return v.toString();
        };
        const auto path = text("path");
        const auto original = text("originalPath");
        const auto destination = text("destination");
        if (!path || !original || !destination || *destination != settings.destination) {
            finish(failure("bad_location"));
            return;
        }
        if (*original == *destination || AppMover::sameFile(*original, *destination)
            || AppMover::sameFile(*path, *destination)) {
            finish(failure("already_in_place"));
            return;
        }
        runningPid = AppMover::runningCopy(settings, *destination);
        if (runningPid == 0) {
            startCopy();
            return;
        }
        // The polite quit: that copy turns SIGTERM into its quit handshake.
        ::kill(runningPid, SIGTERM);
        schedulePoll();
    }

    void schedulePoll()
    {
        // The pending poll keeps the run, and with it the reply, alive; the
        // run drops the poll when it finishes.
        poll = environment.delay(kQuitPoll, [self = shared_from_this()] { self->checkQuit(); });
    }

    void checkQuit()
    {
        ++polls;
        if (processGone(settings.procRoot, runningPid)) {
            startCopy();
            return;
        }
        if (polls >= kQuitPolls) {
            finish(failure("destination_running"));
            return;
        }
        schedulePoll();
    }

    void startCopy()
    {
        poll.reset();
        const QVariant needs = location.value(QStringLiteral("needsAuthorization"));
        const bool authorize = needs.typeId() == QMetaType::Bool && needs.toBool();
        auto result = std::make_shared<QVariantMap>();
        auto self = shared_from_this();
        const AppMoverSettings s = settings;
        const QString source = location.value(QStringLiteral("path")).toString();
        const QString original = location.value(QStringLiteral("originalPath")).toString();
        const QString destination = location.value(QStringLiteral("destination")).toString();
        environment.background([s, source, original, destination, authorize,
                                result] { *result = copyNow(s, source, original, destination, authorize); },
                               [self, result] { self->finish(*result); });
    }
};

// Runs until its end; touched by its waiter and readers under the lock.
struct ExecuteState {
    std::mutex lock;
    std::condition_variable changed;
    bool exited = false;
    int status = -1;
    bool outputDone = false;
    bool errorDone = false;
    QByteArray output;
    QByteArray error;
};

void readToEnd(std::shared_ptr<ExecuteState> state, int fd, bool isError)
{
    QByteArray bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            bytes.append(buffer, n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    ::close(fd);
    std::lock_guard guard(state->lock);
    (isError ? state->error : state->output) = std::move(bytes);
    (isError ? state->errorDone : state->outputDone) = true;
    state->changed.notify_all();
}

}  // namespace

bool MountEntry::loopBacked() const
{
    static const QRegularExpression loopDevice(QStringLiteral("^/dev/loop[0-9]+$"));
    return loopDevice.match(source).hasMatch();
}

std::vector<MountEntry> MountEntry::readTable(const QString& mountInfo)
{
    std::vector<MountEntry> mounts;
    QFile file(mountInfo);
    if (!file.open(QIODevice::ReadOnly))
        return mounts;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (fields.size() < 6 || dash < 6 || dash + 2 >= fields.size())
            continue;
        MountEntry entry;
        entry.mountPoint = unescapeMountField(fields[4]);
        entry.source = unescapeMountField(fields[dash + 2]);
        const QByteArray superOptions = dash + 3 < fields.size() ? fields[dash + 3] : QByteArray();
        entry.readOnly = hasOption(fields[5], "ro") || hasOption(superOptions, "ro");
        mounts.push_back(std::move(entry));
    }
    return mounts;
}

std::vector<OwnProcess> ownProcesses(const QString& procRoot)
{
    std::vector<OwnProcess> processes;
    const uid_t me = ::getuid();
    for (const QString& entry : QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        if (!numeric || pid <= 0)
            continue;
        const QString folder = procRoot + QLatin1Char('/') + entry;
        struct stat owner {};
        if (::stat(native(folder).constData(), &owner) == 0 && owner.st_uid == me)
            processes.push_back(OwnProcess{pid, folder});
    }
    std::sort(processes.begin(), processes.end(), [](const OwnProcess& a, const OwnProcess& b) { return a.pid < b.pid; });
    return processes;
}

AppMoverSettings AppMoverSettings::defaults()
{
    AppMoverSettings s;
    s.bundle = BundleInfo::mainBundleFolder();
    s.destination = installFolder();
    s.privileged = ::geteuid() == 0;
    s.pid = ::getpid();
    return s;
}

QString AppMoverSettings::installFolder()
{
#ifdef TARNWICK_DEV_OVERRIDES
    // Development builds may run from their build folder as if installed.
    const QString overridden = qEnvironmentVariable("TARNWICK_INSTALL_DIR");
    if (QDir::isAbsolutePath(overridden))
        return QDir::cleanPath(overridden);
#endif
    return QString::fromUtf8(native_settings::kInstallFolder);
}

Translocation::Result Translocation::check(const QUrl& url)
{
    return Result{url.path().contains(QStringLiteral("/AppTranslocation/")), std::nullopt};
}

QVariantMap AppMover::location(const AppMoverSettings& settings)
{
    QString path = QFileInfo(settings.bundle).canonicalFilePath();
    if (path.isEmpty())
        path = QDir::cleanPath(settings.bundle);
    const Translocation::Result translocation = Translocation::check(QUrl::fromLocalFile(path));
    const QString originalPath = translocation.original ? translocation.original->toLocalFile() : path;
    const QString& destination = settings.destination;
    const QString volume = mountPoint(settings, originalPath).value_or(QString());
    return QVariantMap{
        {QStringLiteral("path"), path},
        {QStringLiteral("bundleName"), QFileInfo(path).fileName()},
        {QStringLiteral("translocated"), translocation.translocated},
        {QStringLiteral("originalPath"), originalPath},
        {QStringLiteral("inApplications"), originalPath == destination || sameFile(originalPath, destination)},
        {QStringLiteral("volume"), volume},
        {QStringLiteral("readOnlyVolume"), isReadOnly(settings, originalPath)},
        {QStringLiteral("diskImage"), !volume.isEmpty() && isDiskImage(settings, volume)},
        {QStringLiteral("destination"), destination},
        {QStringLiteral("destinationExists"), exists(destination)},
        {QStringLiteral("needsAuthorization"), needsAuthorization(settings, destination)},
    };
}

std::optional<MountEntry> AppMover::mountOf(const AppMoverSettings& settings, const QString& path)
{
    std::optional<MountEntry> best;
    for (MountEntry& entry : MountEntry::readTable(settings.mountInfo)) {
        if (!liesUnder(path, entry.mountPoint))
            continue;
        // Longest mount point; on a tie the later mount hides the earlier one.
        if (!best || entry.mountPoint.size() >= best->mountPoint.size())
            best = std::move(entry);
    }
    return best;
}

std::optional<QString> AppMover::mountPoint(const AppMoverSettings& settings, const QString& path)
{
    const auto mount = mountOf(settings, path);
    if (!mount || mount->mountPoint == QLatin1String("/"))
        return std::nullopt;
    for (const QString& prefix : settings.volumePrefixes)
        if (mount->mountPoint.startsWith(prefix))
            return mount->mountPoint;
    return std::nullopt;
}

bool AppMover::isReadOnly(const AppMoverSettings& settings, const QString& path)
{
    const auto mount = mountOf(settings, path);
    return mount && mount->readOnly;
}

bool AppMover::isDiskImage(const AppMoverSettings& settings, const QString& mountPoint)
{
    std::optional<MountEntry> found;
    for (MountEntry& entry : MountEntry::readTable(settings.mountInfo))
        if (entry.mountPoint == mountPoint)
            found = std::move(entry);
    return found && found->loopBacked();
}

bool AppMover::needsAuthorization(const AppMoverSettings& settings, const QString& destination)
{
    if (!settings.privileged)
        return true;
    if (!writable(parentOf(destination)))
        return true;
    return exists(destination) && !writable(destination);
}

bool AppMover::sameFile(const QString& a, const QString& b)
{
    struct stat sa {}, sb {};
    if (::stat(native(a).constData(), &sa) != 0 || ::stat(native(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

QStringList AppMover::mountedImagePaths(const QString& systemRoot)
{
    const SystemFiles files(systemRoot);
    const auto devices = files.list(QStringLiteral("sys/block"));
    if (!devices)
        return {};
    std::vector<std::pair<int, QString>> loops;
    static const QRegularExpression loopName(QStringLiteral("^loop([0-9]+)$"));
    for (const QString& name : *devices) {
        const auto m = loopName.match(name);
        if (m.hasMatch())
            loops.emplace_back(m.captured(1).toInt(), name);
    }
    std::sort(loops.begin(), loops.end());
    QStringList paths;
    for (const auto& [number, name] : loops) {
        Q_UNUSED(number);
        // A detached loop device has no backing file.
        if (const auto backing = files.fact(QStringLiteral("sys/block/%1/loop/backing_file").arg(name)))
            paths.append(*backing);
    }
    return paths;
}

std::optional<ExecuteResult> AppMover::execute(const QString& program, const QStringList& arguments, double limitSeconds)
{
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return std::nullopt;
    }
    const QByteArray path = native(program);
    std::vector<QByteArray> storage{path};
    for (const QString& a : arguments)
        storage.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The child starts with default signal actions: this program turns SIGTERM into a quit request.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return std::nullopt;
    }

    auto state = std::make_shared<ExecuteState>();
    std::thread([state, pid] {
        // Waits without reaping: the reap happens under the lock, so a
        // terminate sent under the lock never reaches a reused process id.
        siginfo_t info {};
        while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        std::lock_guard guard(state->lock);
        int raw = 0;
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
        state->status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
        state->exited = true;
        state->changed.notify_all();
    }).detach();
    std::thread(readToEnd, state, out[0], false).detach();
    std::thread(readToEnd, state, err[0], true).detach();

    std::unique_lock guard(state->lock);
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(std::max(0.0, limitSeconds)));
    if (!state->changed.wait_for(guard, limit, [&] { return state->exited; })) {
        ::kill(pid, SIGTERM);
        return std::nullopt;   // the readers are not waited for
    }
    state->changed.wait_for(guard, std::chrono::seconds(kReaderGraceSeconds),
                            [&] { return state->outputDone && state->errorDone; });
    ExecuteResult result;
    result.status = state->status;
    if (state->outputDone)
        result.output = state->output;
    if (state->errorDone)
        result.error = state->error;
    return result;
}

void AppMover::move(const AppMoverSettings& settings, const QString& prompt, const PluginEnvironment& environment,
                    std::function<void(QVariantMap)> completion)
{
    // pkexec shows its own action text; the prompt has no place there.
    Q_UNUSED(prompt);
    auto run = std::make_shared<MoveRun>();
    run->settings = settings;
    run->environment = environment;
    run->completion = std::move(completion);
    const AppMoverSettings s = settings;
    environment.background([run, s] { run->location = location(s); }, [run] { run->afterLocation(); });
}

pid_t AppMover::runningCopy(const AppMoverSettings& settings, const QString& bundle)
{
    const QString program = programOf(settings, bundle);
    struct stat target {};
    if (::stat(native(program).constData(), &target) != 0)
        return 0;
    for (const OwnProcess& process : ownProcesses(settings.procRoot)) {
        if (process.pid == settings.pid)
            continue;
        struct stat exe {};
        if (::stat(native(process.folder + QStringLiteral("/exe")).constData(), &exe) != 0)
            continue;
        if (exe.st_dev == target.st_dev && exe.st_ino == target.st_ino && !processGone(settings.procRoot, process.pid))
            return process.pid;
    }
    return 0;
}

QString AppMover::stagingPath(const AppMoverSettings& settings, const QString& destination)
{
    return parentOf(destination) + QStringLiteral("/.Tarnwick-move-") + QString::number(settings.pid) + QStringLiteral(".app");
}

QString AppMover::asidePath(const AppMoverSettings& settings, const QString& destination)
{
    return parentOf(destination) + QStringLiteral("/.Tarnwick-old-") + QString::number(settings.pid) + QStringLiteral(".app");
}

QVariantMap AppMover::copyFailed(const QString& detail)
{
    return QVariantMap{{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("copy_failed")},
                       {QStringLiteral("detail"), detail}};
}

bool AppMover::isIntactBundle(const QString& candidate, const QString& like)
{
    const auto reference = BundleInfo::read(like);
    if (!reference || !reference->value(QStringLiteral("CFBundleExecutable")).isString())
        return false;
    const QString executable = reference->value(QStringLiteral("CFBundleExecutable")).toString();
    const auto copy = BundleInfo::read(candidate);
    if (!copy)
        return false;
    const QJsonValue idA = reference->value(QStringLiteral("CFBundleIdentifier"));
    const QJsonValue idB = copy->value(QStringLiteral("CFBundleIdentifier"));
    if (idA.isString() != idB.isString() || (idA.isString() && idA.toString() != idB.toString()))
        return false;
    const QJsonValue copyExecutable = copy->value(QStringLiteral("CFBundleExecutable"));
    if (!copyExecutable.isString() || copyExecutable.toString() != executable || executable.contains(QLatin1Char('/'))
        || executable.isEmpty())
        return false;
    const QFileInfo program(candidate + QLatin1Char('/') + executable);
    return program.isFile() && program.isExecutable();
}

TrashOutcome AppMover::trashKeepingURL(const QString& path)
{
    // Without the data folder Qt makes the Trash relative to the working
    // folder and moves the item there: create it first.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty() || !QDir().mkpath(dataHome))
        return TrashOutcome{false, std::nullopt, QStringLiteral("no data folder for the Trash")};
    QString inTrash;
    if (!QFile::moveToTrash(path, &inTrash))
        return TrashOutcome{false, std::nullopt, QStringLiteral("cannot move %1 to the Trash").arg(path)};
    return TrashOutcome{true, inTrash.isEmpty() ? std::nullopt : std::optional<QString>(inTrash), QString()};
}

QVariantMap AppMover::plainCopy(const AppMoverSettings& settings, const QString& source, const QString& destination,
                                const TrashFunction& trash)
{
    const QString staging = stagingPath(settings, destination);
    removeItem(staging);
    if (const auto error = copyTree(source, staging)) {
        removeItem(staging);
        return copyFailed(*error);
    }
    if (!isIntactBundle(staging, source)) {
        removeItem(staging);
        return copyFailed(QStringLiteral("copy incomplete"));
    }
    std::optional<QString> trashed;
    if (exists(destination)) {
        const TrashOutcome outcome = trash(destination);
        if (!outcome.moved) {
            removeItem(staging);
            return copyFailed(outcome.error);
        }
        trashed = outcome.newPath;
    }
    const RenameFunction rename = settings.rename ? settings.rename : RenameFunction(renameItem);
    if (const auto error = rename(staging, destination)) {
        if (trashed)
            renameItem(*trashed, destination);
        removeItem(staging);
        return copyFailed(*error);
    }
    return QVariantMap{{QStringLiteral("ok"), true}, {QStringLiteral("authorized"), false}};
}

const QString& AppMover::moveScript()
{
    // Arguments: destination, source, staging, set-aside, program name. The
    // copy belongs to root, its copier, and nobody else may write into it.
    static const QString script = QStringLiteral(
        "dst=$1; src=$2; tmp=$3; old=$4; exe=$5\n"
        "/bin/rm -rf -- \"$tmp\" \"$old\" || exit 1\n"
        "/bin/cp -R -P -- \"$src\" \"$tmp\" && /bin/chmod -R go-w -- \"$tmp\" || { /bin/rm -rf -- \"$tmp\"; exit 2; }\n"
        "[ -f \"$tmp/$exe\" ] && [ -x \"$tmp/$exe\" ] || { /bin/rm -rf -- \"$tmp\"; exit 3; }\n"
        "if [ -e \"$dst\" ] || [ -L \"$dst\" ]; then\n"
        "  /bin/mv -T -- \"$dst\" \"$old\" || { /bin/rm -rf -- \"$tmp\"; exit 4; }\n"
        "fi\n"
        "/bin/mv -T -- \"$tmp\" \"$dst\" || { [ -e \"$old\" ] && /bin/mv -T -- \"$old\" \"$dst\"; /bin/rm -rf -- \"$tmp\"; exit 5; }\n"
        "/bin/rm -rf -- \"$old\"\n"
        "exit 0");
    return script;
}

QVariantMap AppMover::privilegedCopy(const AppMoverSettings& settings, const QString& source, const QString& destination)
{
    const auto named = BundleInfo::text(source, QStringLiteral("CFBundleExecutable"));
    const QString executable = named && !named->isEmpty() ? *named : settings.executableName;
    const QStringList arguments{settings.shell,
                                QStringLiteral("-c"),
                                moveScript(),
                                QStringLiteral("tarnwick-move"),
                                destination,
                                source,
                                stagingPath(settings, destination),
                                asidePath(settings, destination),
                                executable};
    const auto outcome = execute(settings.pkexec, arguments, settings.privilegedLimitSeconds);
    if (!outcome)
        return copyFailed(QStringLiteral("pkexec: no answer"));
    if (outcome->status == 0)
        return QVariantMap{{QStringLiteral("ok"), true}, {QStringLiteral("authorized"), true}};
    if (outcome->status == kPkexecDismissed)
        return failure("auth_canceled");
    QString text = QString::fromUtf8(outcome->error).trimmed();
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text = text.right(kErrorTailChars);
    return copyFailed(QStringLiteral("pkexec %1: %2").arg(outcome->status).arg(text));
}

const QString& AppMover::relaunchScript()
{
    // Arguments: the pid to outlive, the program to start, the volume to
    // detach, the old copy to trash and its path escaped for the Trash's info file.
    static const QString script = QStringLiteral(
        "pid=$1; app=$2; vol=$3; orig=$4; origurl=$5; i=0\n"
        "while /bin/kill -0 \"$pid\" 2>/dev/null && [ \"$i\" -lt 600 ]; do /bin/sleep 0.1; i=$((i+1)); done\n"
        "if [ -n \"$orig\" ] && [ -d \"$orig\" ]; then\n"
        "  trash=\"${XDG_DATA_HOME:-$HOME/.local/share}/Trash\"; name=\"$(/usr/bin/basename -- \"$orig\") $(/bin/date +%s)\"\n"
        "  /bin/mkdir -p -- \"$trash/files\" \"$trash/info\" 2>/dev/null\n"
        "  printf '[Trash Info]\\nPath=%s\\nDeletionDate=%s\\n' \"$origurl\" \"$(/bin/date +%Y-%m-%dT%H:%M:%S)\" "
        ">\"$trash/info/$name.trashinfo\" 2>/dev/null &&\n"
        "  { /bin/mv -T -- \"$orig\" \"$trash/files/$name\" 2>/dev/null || /bin/rm -f -- \"$trash/info/$name.trashinfo\"; }\n"
        "fi\n"
        "/usr/bin/setsid -f -- \"$app\" </dev/null >/dev/null 2>&1\n"
        "if [ -n \"$vol\" ]; then /bin/sleep 2; /bin/umount -- \"$vol\" >/dev/null 2>&1; fi\n"
        "exit 0");
    return script;
}

bool AppMover::relaunch(const AppMoverSettings& settings, const QString& destination, const QString& originalPath,
                        const QString& volume, bool trashOriginal)
{
    QString discard;
    if (trashOriginal && !originalPath.isEmpty() && originalPath != destination && exists(originalPath)
        && ::faccessat(AT_FDCWD, native(parentOf(originalPath)).constData(), W_OK | X_OK, AT_EACCESS) == 0)
        discard = originalPath;
    QProcess process;
    process.setProgram(settings.shell);
    process.setArguments({QStringLiteral("-c"), relaunchScript(), QStringLiteral("tarnwick-relaunch"),
                          QString::number(settings.pid), programOf(settings, destination), volume, discard,
                          discard.isEmpty() ? QString() : QString::fromLatin1(QUrl::toPercentEncoding(discard, "/"))});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

}  // namespace tarnwick_macos
