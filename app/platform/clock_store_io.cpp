#include "platform/clock_store_io.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {
const QString kFileName = QStringLiteral("clock.seen");
// The same slack the backwards check allows.
constexpr qint64 kAheadSlackS = 1'800;
}  // namespace

ClockStore::ClockStore(QString root, WallClock now, QDateTime stamp)
    : root_(std::move(root)), now_(std::move(now)), stamp_(std::move(stamp))
{
}

std::optional<QString> ClockStore::path() const
{
    if (root_.isEmpty())
        return std::nullopt;
    return QDir(root_).filePath(kFileName);
}

std::optional<QDateTime> ClockStore::readLastSeen() const
{
    const auto file = path();
    if (!file)
        return std::nullopt;
    QFile f(*file);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromUtf8(f.readAll()).trimmed();
    const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        return std::nullopt;
    return t.toUTC();
}

bool ClockStore::store(const QDateTime& time) const
{
    const auto file = path();
    if (!file || !QDir().mkpath(root_))
        return false;
    QSaveFile f(*file);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(time.toUTC().toString(Qt::ISODateWithMs).toUtf8());
    return f.commit();
}

QDateTime ClockStore::writeLastSeen(const QDateTime& time) const
{
    const auto stored = readLastSeen();
    const QDateTime keep = advanceLastSeen(time, stored);
    if (!stored || keep > *stored)
        store(keep);   // a failed write leaves nothing stored; callers never see it
    return keep;
}

ClockCheck ClockStore::inspectSystemClock() const
{
    const QDateTime now = now_().toUTC();
    const std::optional<QDateTime> stored = readLastSeen();
    const ClockCheck check = checkClock(stamp_, stored, now);
    const bool recordAhead = stored && now.secsTo(*stored) > kAheadSlackS;
    if (check.verdict != ClockVerdict::beforeBuild && recordAhead) {
        // The present passed the build-date check, so it is plausible, and the
        // record lies ahead of it: the clock was set ahead once, or has just
        // gone back (which this check has reported). Bring the record down to
        // the present, so that a clock that was corrected is reported on this
        // one start and not on every start until the future time comes round,
        // and so that a record beyond the trusted range does not switch the
        // backwards check off. A new jump back is still caught, and a present
        // before the build date is reported on every start.
        store(now);
    } else {
        writeLastSeen(now);
    }
    return check;
}
