#include "tarnwick_macos/system_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <dirent.h>

namespace tarnwick_macos {

SystemFiles::SystemFiles(QString root) : root_(std::move(root)) {}

QString SystemFiles::path(const QString& relative) const
{
    return QDir::cleanPath(root_ + QLatin1Char('/') + relative);
}

std::optional<QByteArray> SystemFiles::read(const QString& relative, qsizetype limit) const
{
    QFile file(path(relative));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Files under /proc and /sys report no size: read until the end, in
    // pieces of a modest size (a read allocates all it may return, and the
    // limits run to a megabyte for files of a few hundred bytes).
    constexpr qsizetype kPiece = 16 * 1024;
    QByteArray bytes;
    while (bytes.size() < limit) {
        const QByteArray chunk = file.read(std::min(limit - bytes.size(), kPiece));
        if (chunk.isEmpty())
            break;
        bytes.append(chunk);
    }
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

std::optional<QString> SystemFiles::fact(const QString& relative) const
{
    std::optional<QByteArray> bytes = read(relative, 4096);
    if (!bytes)
        return std::nullopt;
    const qsizetype nul = bytes->indexOf('\0');
    if (nul >= 0)
        bytes->truncate(nul);
    const QString text = QString::fromUtf8(*bytes).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

bool SystemFiles::exists(const QString& relative) const
{
    return QFileInfo::exists(path(relative));
}

std::optional<QStringList> SystemFiles::list(const QString& relative) const
{
    const QByteArray native = QFile::encodeName(path(relative));
    DIR* dir = ::opendir(native.constData());
    if (!dir)
        return std::nullopt;
    QStringList names;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.append(name);
    }
    ::closedir(dir);
    names.sort();
    return names;
}

}  // namespace tarnwick_macos
