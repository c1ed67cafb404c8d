#include "core/iso_time.h"

#include <QRegularExpression>
#include <QTimeZone>

using namespace std::chrono;

MicroTime microTimeOf(const QDateTime& t)
{
    return MicroTime(Micros(t.toMSecsSinceEpoch() * 1000));
}

QDateTime dateTimeOf(MicroTime t)
{
    return QDateTime::fromMSecsSinceEpoch(floor<milliseconds>(t.time_since_epoch()).count(), QTimeZone::utc());
}

MicroTime microTimeNow()
{
    return floor<Micros>(system_clock::now());
}

qint64 epochMicros(MicroTime t)
{
    return t.time_since_epoch().count();
}

QString isoUtcText(MicroTime t)
{
    const sys_days day = floor<days>(t);
    const year_month_day date(day);
    const hh_mm_ss<Micros> time(t - day);
    const qint64 micros = time.subseconds().count();
    QString text = QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
                       .arg(int(date.year()), 4, 10, QLatin1Char('0'))
                       .arg(unsigned(date.month()), 2, 10, QLatin1Char('0'))
                       .arg(unsigned(date.day()), 2, 10, QLatin1Char('0'))
                       .arg(time.hours().count(), 2, 10, QLatin1Char('0'))
                       .arg(time.minutes().count(), 2, 10, QLatin1Char('0'))
                       .arg(time.seconds().count(), 2, 10, QLatin1Char('0'))
                       .arg(micros / 1000, 3, 10, QLatin1Char('0'));
    if (micros % 1000 != 0)
        text += QStringLiteral("%1").arg(micros % 1000, 3, 10, QLatin1Char('0'));
    return text + QLatin1Char('Z');
}

QString isoUtcText(const QDateTime& t)
{
    return isoUtcText(microTimeOf(t));
}

std::optional<MicroTime> parseIsoDateTime(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(\A([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]|( ?[+-])(\d\d)(?::?(\d\d))?)?)?\z)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const int y = m.captured(1).toInt();
    const unsigned mo = m.captured(2).toUInt();
    const unsigned d = m.captured(3).toUInt();
    const int h = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int mi = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int s = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    // Digits past the sixth are below the resolution kept.
    const QString fraction = (m.captured(7) + QStringLiteral("000000")).left(6);
    const qint64 micros = fraction.toLongLong();
    const year_month_day date{year(y), month(mo), day(d)};
    if (!date.ok() || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    const Micros clock = hours(h) + minutes(mi) + seconds(s) + Micros(micros);
    const MicroTime asUtc = MicroTime(sys_days(date).time_since_epoch() + clock);
    if (!m.captured(8).isEmpty()) {
        if (m.captured(9).isEmpty())
            return asUtc;   // "Z"
        const int zh = m.captured(10).toInt();
        const int zm = m.captured(11).isEmpty() ? 0 : m.captured(11).toInt();
        if (zh > 23 || zm > 59)
            return std::nullopt;
        const minutes offset = hours(zh) + minutes(zm);
        return m.captured(9).trimmed() == QLatin1String("-") ? asUtc + offset : asUtc - offset;
    }
    // Local wall time: let the time zone rules place it.
    const QDateTime local(QDate(y, int(mo), int(d)), QTime(h, mi, s), QTimeZone::systemTimeZone());
    if (!local.isValid())
        return std::nullopt;
    return microTimeOf(local) + Micros(micros);
}
