// The update image as the update manager sees it: the outcomes of judging
// and installing an image, the download failures, the platform port that
// does the work, and the pure rules behind it (file names, trailers,
// Content-Range, version comparisons, the relaunch verdict).
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QDateTime>

#include <chrono>

#include <functional>
#include <optional>
#include <stdexcept>

// Why an image was not installed automatically, in this order.
enum class DmgOutcome {
    notDmg,
    mountFailed,
    noApp,
    badSignature,
    notNotarized,
    versionMismatch,
    osTooOld,
    notInApplications,
    noWriteAccess,
    stageFailed,
    swapFailed,
    openFailed,
    // The root installer refused an image that is not newer than the
    // installed bundle: these bytes never install here.
    notNewer,
};

// The word under which the outcome is logged and reported ("not_dmg", …).
QString wireOf(DmgOutcome outcome);
// Whether the outcome condemns the release's bytes (the image is deleted and
// the same version and hash are not downloaded again in this run).
bool rejectsRelease(DmgOutcome outcome);

// --- Download failures ------------------------------------------------------

class DmgDownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The accept function refused the announced size.
class DmgDownloadRefused : public DmgDownloadError {
public:
    explicit DmgDownloadRefused(qint64 totalBytes);
    const qint64 totalBytes;
};

// An HTTP status that ended a try.
class DmgDownloadHttpError : public DmgDownloadError {
public:
    explicit DmgDownloadHttpError(int statusCode);
    const int statusCode;
};

// A try that dropped the partial file and must start again; it reaches the
// caller only when the last try ended that way.
class RestartFromZero : public DmgDownloadError {
public:
    RestartFromZero();
};

// The result of staging: exactly one of `path` and `outcome` is set.
struct DmgStage {
    std::optional<QString> path;          // the staged bundle, ready to swap in
    std::optional<DmgOutcome> outcome;    // mountFailed, noApp or stageFailed
    std::optional<QString> mountPoint;    // only with `path`: the image is still attached
};

// --- The platform port ------------------------------------------------------

class DmgUpdatePlatform {
public:
    using Accept = std::function<bool(qint64 totalBytes)>;
    using Progress = std::function<void(qint64 received, std::optional<qint64> total)>;

    virtual ~DmgUpdatePlatform() = default;

    // The path of the complete image in the update folder.
    virtual QCoro::Task<QString> download(QUrl url, QString fileName, Accept accept = {}, Progress onProgress = {}) = 0;
    // Nothing when the image is fit to install.
    virtual QCoro::Task<std::optional<DmgOutcome>> inspect(QString imagePath, QString expectedVersion) = 0;
    // Deletes the image and its partial file, quietly.
    virtual QCoro::Task<> discard(QString imagePath) = 0;

    // Nothing when the running program may replace itself.
    virtual QCoro::Task<std::optional<DmgOutcome>> installRoute() = 0;
    // Copies the verified bundle next to the installed one.
    virtual QCoro::Task<DmgStage> stage(QString imagePath, QString version) = 0;
    // Puts the staged bundle in the installed one's place; nothing when done.
    virtual QCoro::Task<std::optional<DmgOutcome>> swap(DmgStage stage, QString runningVersion) = 0;
    // Starts the new version, which waits for this process to end.
    virtual QCoro::Task<bool> scheduleRelaunch(QString imagePath, QString runningVersion,
                                               std::optional<QString> mountPoint, QString newVersion) = 0;
    virtual QCoro::Task<bool> openForManualInstall(QString imagePath) = 0;
    // Ends the process with exit code 0 (returns only where a test stands in).
    virtual void exitProcess() = 0;
    // Removes staged and old bundles an earlier install left behind.
    virtual QCoro::Task<> cleanupLeftovers() = 0;
};

// --- Pure rules ---------------------------------------------------------------

struct ContentRange {
    std::optional<qint64> start;   // none in the "*" form
    std::optional<qint64> total;   // none for "*"
};
std::optional<ContentRange> parseContentRange(const std::optional<QString>& value);

// The last path segment of the URL when it is an image file name.
std::optional<QString> dmgFileNameOf(const QUrl& url);
// The 512-byte "koly" trailer of an Apple disk image.
bool hasUdifTrailer(const QByteArray& bytes);

std::optional<QList<qint64>> numericVersion(const std::optional<QString>& text);
bool macBundleVersionMatches(const std::optional<QString>& a, const std::optional<QString>& b);
bool macSystemSatisfies(const QString& current, const std::optional<QString>& minimum);
std::optional<QString> parseHdiutilMountPoint(const QString& plistText);
bool spctlSaysNotarized(int exitCode, const QString& text);
// os-release's VERSION_ID padded to major.minor.patch ("12" → "12.0.0");
// nothing when it has no numeric version.
std::optional<QString> productVersionFromOsRelease(const QString& osRelease);

// The first line of a tool's text, trimmed, with home folders masked ("~").
QString firstLineOf(const std::optional<QString>& text);

struct RelaunchVerdict {
    QString line;
    bool missing = false;
};
// Nothing when the lines are not of an update by this client.
std::optional<RelaunchVerdict> macRelaunchVerdict(const QStringList& lines, bool loginLaunch);

// --- Install, swap and relaunch ------------------------------------------------

// Nothing when the app may replace itself.
std::optional<DmgOutcome> macInstallRoute(bool dirWritable, bool bundleWritable, const QString& target,
                                          const std::optional<QString>& running);
// "/Applications/X.app/Contents/MacOS/X" → "/Applications/X.app"; nothing otherwise.
std::optional<QString> macBundleOfExecutable(const QString& path);
// The version as written in log lines and names: itself when it is dotted
// numbers, else "unknown".
QString macLogVersion(const QString& version);
// The running version in the old bundle's folder name (^[0-9.]+$, else "unknown").
QString macOldBundleVersion(const QString& runningVersion);
QStringList macSwapLogLines(const QString& runningVersion, const QString& newVersion);
QStringList macRelaunchOpenArguments(const QString& app, qint64 pid);
QString macRelaunchOpenLine(const QString& result, const QString& version);
// A POSIX single-quoted word.
QString shellQuote(const QString& text);

// The commands the relaunch script differs in between systems; each is shell
// text placed as it stands.
struct RelaunchScriptTools {
    QString pgrep;    // the program that finds a running instance
    QString start;    // the command that starts the new version ("$APP" is the bundle)
    QString detach;   // the command that drops the still attached image ("$MNT")
};
RelaunchScriptTools macRelaunchTools();
// Starts "$APP/Tarnwick" in a new session (failing when it is not a program)
// and deletes the unpack folder.
RelaunchScriptTools linuxRelaunchTools();
QString macRelaunchScript(const RelaunchScriptTools& tools, const QString& app, const QString& imagePath,
                          const QString& logPath, const std::optional<QString>& mountPoint, qint64 pid,
                          const QString& version);

// The installer log's time stamp: UTC, milliseconds, microseconds when not zero, "Z".
QString installerLogStamp(const QDateTime& utc, int microsecond = 0);

// --- The wait for the previous process --------------------------------------

enum class MacPredecessor { gone, killed, stuck };
QString wireOf(MacPredecessor old);

// The old process id of the first "--wait-pid=" argument, when it is a
// plain decimal from 2 to 2147483647.
std::optional<qint64> macWaitPidOf(const QStringList& arguments);
QString macRelaunchStartedLine(MacPredecessor old, std::chrono::milliseconds waited);
