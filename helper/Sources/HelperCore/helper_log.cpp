#include "HelperCore/helper_log.h"

#include "HelperCore/posix_io.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const int fd = ::open(live.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0)
        return;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return;
    }
    writeFully(fd, line);
    ::close(fd);
}

}  // namespace helper
