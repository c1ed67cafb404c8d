#include "platform/launch_counter_io.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {
const QString kFileName = QStringLiteral("launch.count");
constexpr qint64 kMaxCount = 10'000'000;
}  // namespace

LaunchCounter::LaunchCounter(QString root) : root_(std::move(root)) {}

std::optional<QString> LaunchCounter::path() const
{
    if (root_.isEmpty())
        return std::nullopt;
    return QDir(root_).filePath(kFileName);
}

qint64 LaunchCounter::readLaunchCount() const
{
    const auto file = path();
    if (!file)
        return 0;
    QFile f(*file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 n = QString::fromUtf8(f.readAll()).trimmed().toLongLong(&ok, 10);
    if (!ok || n < 0 || n > kMaxCount)
        return 0;
    return n;
}

qint64 LaunchCounter::bumpLaunchCount() const
{
    const auto file = path();
    if (!file)
        return 0;
    const qint64 next = readLaunchCount() + 1;
    if (!QDir().mkpath(root_))
        return 0;
    QSaveFile f(*file);
    if (!f.open(QIODevice::WriteOnly))
        return 0;
    f.write(QByteArray::number(next));
    if (!f.commit())
        return 0;
    return next;
}
