#include "platform/update_runner_io.h"

#include "core/file_system_error.h"
#include "platform/app_paths.h"
#include "platform/env_probe_io.h"
#include "core/hasher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

QString installerLogPath() { return AppPaths::updateDir() + QStringLiteral("/setup.log"); }

QString installerLogSentPath() { return installerLogPath() + QStringLiteral(".queued"); }

std::optional<QByteArray> UpdateRunner::readInstaller(const QString& path) const
{
    if (!QFileInfo::exists(path))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("cannot open the downloaded image: ") + file.errorString(), path);
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(QStringLiteral("cannot read the downloaded image: ") + file.errorString(), path);
    return bytes;
}

namespace {

bool startsWithUtf16Mark(const QByteArray& bytes)
{
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes.at(0)) == 0xFF &&
           static_cast<unsigned char>(bytes.at(1)) == 0xFE;
}

QByteArray utf16LittleEndian(const QString& text)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        out.append(static_cast<char>(c.unicode() & 0xff));
        out.append(static_cast<char>(c.unicode() >> 8));
    }
    return out;
}

// The modification time in microseconds since the epoch.
std::optional<qint64> modifiedMicros(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return static_cast<qint64>(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000;
}

}  // namespace

std::optional<InstallerLogFile> UpdateRunner::takeInstallerLog(const QString& path, const QDateTime& now) const
{
    try {
        const QFileInfo info(path);
        if (!info.exists())
            return std::nullopt;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const qint64 size = file.size();
        const QDateTime modified = info.lastModified().toUTC();
        QByteArray bytes;
        if (size > kInstallerLogReadBytes) {
            const QByteArray head = file.read(kInstallerLogHalfBytes);
            qint64 offset = size - kInstallerLogHalfBytes;
            // Keeps a UTF-16 tail on a code-unit boundary.
            if (offset % 2 != 0)
                offset -= 1;
            if (!file.seek(offset))
                return std::nullopt;
            const QByteArray tail = file.read(kInstallerLogHalfBytes);
            const QString marker = QStringLiteral("\ninstaller_log_truncated original_bytes=%1\n").arg(size);
            bytes = head + (startsWithUtf16Mark(head) ? utf16LittleEndian(marker) : marker.toUtf8()) + tail;
        } else {
            bytes = file.read(kInstallerLogReadBytes);
        }
        if (file.error() != QFileDevice::NoError)
            return std::nullopt;
        InstallerLogFile taken;
        taken.lines = splitLogLines(decodeInnoLog(bytes));
        taken.age = std::chrono::milliseconds(modified.msecsTo(now));
        taken.bytes = size;
        taken.modified = modified;
        taken.id = QStringLiteral("%1-%2-%3")
                       .arg(size)
                       .arg(modifiedMicros(path).value_or(modified.toMSecsSinceEpoch() * 1000))
                       .arg(Sha256Hasher::shared().sha256Hex(bytes));
        return taken;
    } catch (...) {
        return std::nullopt;
    }
}

bool UpdateRunner::markInstallerLogQueued(const InstallerLogFile& file, const QString& path) const
{
    try {
        const QFileInfo info(path);
        if (!info.exists() || info.size() != file.bytes || info.lastModified().toUTC() != file.modified)
            return false;
        const QString sent = path + QStringLiteral(".queued");
        if (QFileInfo::exists(sent) && !QFile::remove(sent))
            return false;
        return QFile::rename(path, sent);
    } catch (...) {
        return false;
    }
}

std::optional<InstallerLogFile> takeInstallerLog()
{
    return UpdateRunner().takeInstallerLog(installerLogPath(), QDateTime::currentDateTimeUtc());
}

bool markInstallerLogQueued(const InstallerLogFile& file)
{
    return UpdateRunner().markInstallerLogQueued(file, installerLogPath());
}

QCoro::Task<std::optional<qint64>> updateFreeSpaceMb(std::optional<QString> dirOverride,
                                                     std::shared_ptr<ProcessRunner> runner)
{
    QString folder = dirOverride.value_or(AppPaths::updateDir());
    try {
        // The nearest folder that exists: the update folder may not be made yet.
        for (;;) {
            const QFileInfo info(folder);
            if (info.isDir())
                break;
            const QString parent = QFileInfo(folder).dir().absolutePath();
            if (parent == folder || folder.isEmpty())
                break;
            folder = parent;
        }
    } catch (...) {
        co_return std::nullopt;
    }
    try {
        auto probe = macFreeSpaceMb(folder, std::move(runner), Millis(3000));
        co_return co_await std::move(probe);
    } catch (...) {
        co_return std::nullopt;
    }
}
