#include "HelperCore/helper_log.h"

#include "HelperCore/posix_io.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace helper {

namespace {

// When the helper runs as root, a log folder that someone else can write
// would let that user plant a link or swap the file under root's writes.
bool folderIsPrivate(const QString& folder)
{
    if (geteuid() != 0)
        return true;
    struct stat st {};
    if (lstat(QFile::encodeName(folder).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Debian's convention for a service's logs: the folder at most 0750 and the
// files at most 0640, of the group "adm", whose members read the system's
// logs. A helper that is not root keeps its own group. Modes are only ever
// narrowed to the convention, never widened: a folder an administrator made
// 0700 stays so.
constexpr mode_t kLogFolderBits = 0750;
constexpr mode_t kLogFileBits = 0640;

gid_t logGroupFor()
{
    if (geteuid() == 0) {
        struct group entry {};
        struct group* found = nullptr;
        std::array<char, 4096> buffer {};
        if (::getgrnam_r("adm", &entry, buffer.data(), buffer.size(), &found) == 0 && found)
            return found->gr_gid;
    }
    return getegid();
}

// Brings an open log file to the convention. Only a plain file of this
// process's owner with no second name is touched: a hard link planted in the
// folder must not lend another file the log's group.
void tightenOpenFile(int fd, gid_t group)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1)
        return;
    // A step that fails leaves that part as it was; the log goes on either way.
    bool grouped = st.st_gid == group || ::fchown(fd, static_cast<uid_t>(-1), group) == 0;
    bool narrowed = (st.st_mode & 07777) == (st.st_mode & kLogFileBits) || ::fchmod(fd, st.st_mode & kLogFileBits) == 0;
    (void)grouped;
    (void)narrowed;
}

// The folder is brought to the convention only where it is the log's own: a
// real folder of this process's owner that holds nothing but the log and its
// rotation. A shared folder (a --log straight into /var/log) keeps its modes.
void tightenFolder(const QString& folder, const QStringList& ownNames, gid_t group)
{
    const QByteArray native = QFile::encodeName(folder);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return;
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : entries)
        if (!ownNames.contains(name))
            return;
    bool grouped = st.st_gid == group || ::lchown(native.constData(), static_cast<uid_t>(-1), group) == 0;
    bool narrowed = (st.st_mode & 07777) == (st.st_mode & kLogFolderBits) ||
                    ::chmod(native.constData(), st.st_mode & kLogFolderBits) == 0;
    (void)grouped;
    (void)narrowed;
}

}  // namespace

HelperLog::HelperLog(std::optional<QString> path, std::uint64_t maxBytes) : path_(std::move(path)), maxBytes_(maxBytes)
{
    if (!path_)
        return;
    const QString folder = QFileInfo(*path_).absolutePath();
    QDir().mkpath(folder);
    folderTrusted_ = folderIsPrivate(folder);
    if (!folderTrusted_) {
        const QByteArray note = "log folder " + QFile::encodeName(folder) + " is writable by others; logging to standard error only\n";
        ::fwrite(note.constData(), 1, static_cast<size_t>(note.size()), stderr);
        return;
    }
    // What an older version left readable by everyone is narrowed at start.
    logGroup_ = logGroupFor();
    const QString name = QFileInfo(*path_).fileName();
    tightenFolder(folder, {name, name + QStringLiteral(".1")}, logGroup_);
    for (const QString& file : {*path_, *path_ + QStringLiteral(".1")}) {
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            tightenOpenFile(fd, logGroup_);
            ::close(fd);
        }
    }
}

QString HelperLog::escaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\n')
            out += QStringLiteral("\\n");
        else if (u == '\r')
            out += QStringLiteral("\\r");
        else if (u == '\t')
            out += QStringLiteral("\\t");
        else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

void HelperLog::write(const QString& text)
{
    const QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8() + ' ' + escaped(text).toUtf8() + '\n';
    ::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    ::fflush(stderr);
    if (!path_ || !folderTrusted_)
        return;
    std::lock_guard<std::mutex> guard(lock_);
    appendToFile(line);
}

void HelperLog::appendToFile(const QByteArray& line)
{
    const QByteArray live = QFile::encodeName(*path_);
    const QByteArray previous = live + ".1";
    struct stat st {};
    if (lstat(live.constData(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > maxBytes_) {
        ::unlink(previous.constData());
        ::rename(live.constData(), previous.constData());
    }
    // O_NOFOLLOW: a symbolic link planted at the log path is never written through.
    const int fd = ::open(live.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, kLogFileBits);
    if (fd < 0)
        return;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return;
    }
    if (opened.st_gid != logGroup_)
        tightenOpenFile(fd, logGroup_);
    writeFully(fd, line);
    ::close(fd);
}

}  // namespace helper
