#include "core/clock_check.h"

#include <QTimeZone>

namespace {
constexpr qint64 kBeforeBuildSlackS = 86'400;
constexpr qint64 kLastSeenCapS = 63'072'000;   // two years after the stamp
constexpr qint64 kBackwardsSlackS = 1'800;
}  // namespace

QString clockVerdictName(ClockVerdict verdict)
{
    switch (verdict) {
    case ClockVerdict::ok:
        return QStringLiteral("ok");
    case ClockVerdict::beforeBuild:
        return QStringLiteral("beforeBuild");
    case ClockVerdict::wentBackwards:
        return QStringLiteral("wentBackwards");
    }
    return QStringLiteral("ok");
}

QString ClockCheck::toString() const
{
    return QStringLiteral("ClockCheck(%1, local=%2, reference=%3)")
        .arg(clockVerdictName(verdict), local.toUTC().toString(Qt::ISODateWithMs),
             reference.toUTC().toString(Qt::ISODateWithMs));
}

QDateTime buildStamp()
{
    return QDateTime(QDate(2026, 8, 1), QTime(0, 0), Qt::UTC);
}

ClockCheck checkClock(const QDateTime& stamp, const std::optional<QDateTime>& lastSeen, const QDateTime& now)
{
    const QDateTime stampUtc = stamp.toUTC();
    const QDateTime nowUtc = now.toUTC();
    if (nowUtc.secsTo(stampUtc) > kBeforeBuildSlackS)
        return {ClockVerdict::beforeBuild, nowUtc, stampUtc};
    if (lastSeen && lastSeen->isValid()) {
        const QDateTime seen = lastSeen->toUTC();
        if (stampUtc.secsTo(seen) <= kLastSeenCapS && nowUtc.secsTo(seen) > kBackwardsSlackS)
            return {ClockVerdict::wentBackwards, nowUtc, seen};
    }
    return {ClockVerdict::ok, nowUtc, stampUtc};
}

QDateTime advanceLastSeen(const QDateTime& time, const std::optional<QDateTime>& stored)
{
    const QDateTime t = time.toUTC();
    if (!stored || !stored->isValid())
        return t;
    const QDateTime s = stored->toUTC();
    return s > t ? s : t;
}
