// The update image as the update manager sees it: the outcomes of judging
// and installing an image, the download failures, the platform port that
// does the work, and the pure rules behind it (file names, trailers,
// Content-Range, version comparisons, the relaunch verdict).
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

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
