#include "platform/mac/privileged_update.h"

#include "core/release_trailer.h"
#include "tarnwick/build_settings.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kTarLimitMs = 300'000;
const QString kWorkPrefix = QStringLiteral(".tarnwick-install-");

bool privateToRoot(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// Every folder above the path belongs to root and only root may change its
// entries (a sticky root folder such as /tmp counts).
bool foldersRootsAlone(QByteArray path)
{
    while (path.size() > 1) {
        const qsizetype slash = path.lastIndexOf('/');
        path = slash <= 0 ? QByteArray("/") : path.left(slash);
        struct stat dir {};
        if (::lstat(path.constData(), &dir) != 0 || !S_ISDIR(dir.st_mode) || dir.st_uid != 0 ||
            (!privateToRoot(dir) && (dir.st_mode & S_ISVTX) == 0))
            return false;
    }
    return true;
}

// The unpacked tree holds only folders, files and links that stay inside
// it; nothing is writable by group or others and no file keeps a set-id bit.
bool sealTree(const QString& root, const LogSink& log)
{
    const QFileInfo top(root);
    if (!top.isDir() || top.isSymLink()) {
        emitLog(log, QStringLiteral("installer: the image holds no \"%1\" folder").arg(QString::fromLatin1(kDmgBundleName)));
        return false;
    }
    const QString base = root + QLatin1Char('/');
    QStringList paths{root};
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    for (const QString& path : paths) {
        const QByteArray native = QFile::encodeName(path);
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0)
            return false;
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t n = ::readlink(native.constData(), target, sizeof target - 1);
            if (n <= 0)
                return false;
            const QString link = QFile::decodeName(QByteArray(target, n));
            const QString resolved = QDir::cleanPath(QFileInfo(path).path() + QLatin1Char('/') + link);
            if (link.startsWith(QLatin1Char('/')) || (resolved != root && !resolved.startsWith(base))) {
                emitLog(log, QStringLiteral("installer: a link leads out of the bundle: ") + path.mid(base.size()));
                return false;
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
            emitLog(log, QStringLiteral("installer: not a file or folder: ") + path.mid(base.size()));
            return false;
        }
        if (st.st_uid != 0 && ::geteuid() == 0 && ::lchown(native.constData(), 0, 0) != 0)
            return false;
        const mode_t sealed = st.st_mode & 0755;
        if ((st.st_mode & 07777) != sealed && ::chmod(native.constData(), sealed) != 0)
            return false;
    }
    return true;
}

// Whether `image` is a later release than `installed` (numerically, part by
// part; a missing part counts as 0, so 1.2 and 1.2.0 are one version).
bool newerThan(const QList<qint64>& image, const QList<qint64>& installed)
{
    for (qsizetype i = 0; i < std::max(image.size(), installed.size()); ++i) {
        const qint64 a = i < image.size() ? image.at(i) : 0;
        const qint64 b = i < installed.size() ? installed.at(i) : 0;
        if (a != b)
            return a > b;
    }
    return false;
}

// Work folders an interrupted install left beside the install folder.
void removeStaleWork(const QString& parent, DmgFileOps& ops)
{
    const QFileInfoList entries = QDir(parent).entryInfoList({kWorkPrefix + QLatin1Char('*')},
                                                             QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries)
        if (!entry.isSymLink() && entry.ownerId() == ::geteuid())
            ops.removeAll(entry.filePath());
}

}  // namespace

QString defaultUpdateInstallerPath()
{
    return QString::fromUtf8(build_settings::kHelperInstallDir) + QLatin1Char('/') + QString::fromLatin1(kUpdateInstallerName);
}

bool privilegedInstallerUsable(const QString& path)
{
    if (!QDir::isAbsolutePath(path))
        return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode) || !privateToRoot(st) || (st.st_mode & S_IXUSR) == 0)
        return false;
    char resolved[PATH_MAX];
    return ::realpath(native.constData(), resolved) != nullptr && foldersRootsAlone(QByteArray(resolved));
}

QStringList privilegedInstallArguments(const QString& installer, const QString& image, const QString& version)
{
    return {installer, QStringLiteral("--image"), image, QStringLiteral("--version"), version};
}

std::optional<DmgOutcome> privilegedInstallOutcome(const ProcessOutcome& run)
{
    if (!run.started)
        return DmgOutcome::noWriteAccess;   // nobody could be asked
    if (run.exitedWith(static_cast<int>(UpdateInstallerStatus::installed)))
        return std::nullopt;
    if (run.exitedWith(static_cast<int>(UpdateInstallerStatus::notNewer)))
        return DmgOutcome::notNewer;
    if (!run.timedOut && !run.crashed && (run.exitCode == kPkexecDismissed || run.exitCode == kPkexecNotAuthorized))
        return DmgOutcome::noWriteAccess;
    return DmgOutcome::swapFailed;
}

UpdateInstallerStatus installUpdateImage(const PrivilegedInstall& r)
{
    const LogSink& log = r.log;
    if (r.requireRoot && ::geteuid() != 0) {
        emitLog(log, QStringLiteral("installer: must run as root"));
        return UpdateInstallerStatus::notRoot;
    }
    if (!isPlainVersionName(r.version) || !QDir::isAbsolutePath(r.image) || !QDir::isAbsolutePath(r.installDir)) {
        emitLog(log, QStringLiteral("installer: usage: --image <absolute path> --version <version>"));
        return UpdateInstallerStatus::badArguments;
    }
    const QString target = QDir::cleanPath(r.installDir);
    const QFileInfo installed(target);
    if (!installed.isDir() || installed.isSymLink() || target == QLatin1String("/")) {
        emitLog(log, QStringLiteral("installer: no installed program at ") + target);
        return UpdateInstallerStatus::badArguments;
    }
    // Never back: a signed older release (or the installed one again) stays
    // out, whoever asks for it. An installed bundle without a readable
    // version is a broken install, which any signed release may mend.
    const std::optional<QString> installedVersion = bundleInfoValue(target, QStringLiteral("CFBundleShortVersionString"));
    const std::optional<QList<qint64>> have = numericVersion(installedVersion);
    const std::optional<QList<qint64>> offered = numericVersion(r.version);
    if (!offered) {
        emitLog(log, QStringLiteral("installer: not a version: ") + r.version);
        return UpdateInstallerStatus::badArguments;
    }
    if (have && !newerThan(*offered, *have)) {
        emitLog(log, QStringLiteral("installer: version %1 is not newer than the installed %2; nothing was changed")
                         .arg(r.version, *installedVersion));
        return UpdateInstallerStatus::notNewer;
    }
    std::shared_ptr<DmgFileOps> ops = r.fileOps ? r.fileOps : std::make_shared<DmgFileOps>();
    const QString parent = installed.absolutePath();
    removeStaleWork(parent, *ops);

    // A root-private folder beside the install folder: on its file system,
    // so the swap is a rename, and out of every other user's reach.
    const mode_t oldMask = ::umask(022);
    QByteArray workName = QFile::encodeName(parent + QLatin1Char('/') + kWorkPrefix + QStringLiteral("XXXXXX"));
    if (::mkdtemp(workName.data()) == nullptr) {
        emitLog(log, QStringLiteral("installer: no work folder beside %1: %2").arg(target, QString::fromLocal8Bit(std::strerror(errno))));
        ::umask(oldMask);
        return UpdateInstallerStatus::unpackFailed;
    }
    const QString work = QFile::decodeName(workName);
    struct Cleanup {
        DmgFileOps& ops;
        QString work;
        mode_t mask;
        ~Cleanup()
        {
            ops.removeAll(work);
            ::umask(mask);
        }
    } cleanup{*ops, work, oldMask};

    // The signature is checked over exactly the bytes that are unpacked.
    const QString contents = work + QStringLiteral("/image.tar.gz");
    switch (verifyReleaseFile(r.image, r.releaseKey, QString::fromLatin1(kAppReleaseIdentifier), contents)) {
    case ReleaseTrailerCheck::verified:
        break;
    case ReleaseTrailerCheck::keyUnreadable:
        emitLog(log, QStringLiteral("installer: the release key cannot be read: ") + r.releaseKey);
        return UpdateInstallerStatus::badSignature;
    case ReleaseTrailerCheck::ioFailed:
        emitLog(log, QStringLiteral("installer: the image cannot be read: ") + r.image);
        return UpdateInstallerStatus::unpackFailed;
    case ReleaseTrailerCheck::badSignature:
        emitLog(log, QStringLiteral("installer: the image's release signature does not verify"));
        return UpdateInstallerStatus::badSignature;
    }

    const QString unpacked = work + QStringLiteral("/unpacked");
    if (!QDir().mkdir(unpacked)) {
        emitLog(log, QStringLiteral("installer: cannot create ") + unpacked);
        return UpdateInstallerStatus::unpackFailed;
    }
    QProcess tar;
    tar.setProgram(QStringLiteral("tar"));
    tar.setArguments({QStringLiteral("-xzf"), contents, QStringLiteral("-C"), unpacked, QStringLiteral("--no-same-owner"),
                      QStringLiteral("--no-same-permissions")});
    tar.start();
    const bool finished = tar.waitForFinished(kTarLimitMs);
    if (!finished || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0) {
        if (!finished)
            tar.kill();
        emitLog(log, QStringLiteral("installer: tar failed: ") +
                         firstLineOf(QString::fromLocal8Bit(tar.readAllStandardError()) + tar.errorString()));
        return UpdateInstallerStatus::unpackFailed;
    }
    QFile::remove(contents);

    const QString bundle = unpacked + QLatin1Char('/') + QString::fromLatin1(kDmgBundleName);
    if (!sealTree(bundle, log))
        return UpdateInstallerStatus::badBundle;
    const std::optional<QString> version = bundleInfoValue(bundle, QStringLiteral("CFBundleShortVersionString"));
    if (!macBundleVersionMatches(version, r.version)) {
        emitLog(log, QStringLiteral("installer: the image holds version %1, expected %2")
                         .arg(version.value_or(QStringLiteral("—")), r.version));
        return UpdateInstallerStatus::badBundle;
    }

    if (swapBundleFolders(*ops, bundle, target, work + QStringLiteral("/old.app"), log))
        return UpdateInstallerStatus::swapFailed;
    return UpdateInstallerStatus::installed;
}
