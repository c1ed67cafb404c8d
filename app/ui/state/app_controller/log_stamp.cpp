#include "ui/state/app_controller/log_stamp.h"

#include <QDateTime>

namespace {

QString twoDigits(long long n)
{
    return QString::number(n).rightJustified(2, QLatin1Char('0'));
}

// "YYYY-MM-DDTHH:MM:SS.mmm[uuu]" of a time point read as a civil time.
QString civilText(MicroTime t)
{
    using namespace std::chrono;
    const sys_days day = floor<days>(t);
    const year_month_day ymd(day);
    const Micros inDay = t - day;
    const hh_mm_ss<Micros> hms(inDay);
    const long long micros = hms.subseconds().count();
    QString text = QString::number(static_cast<int>(ymd.year())).rightJustified(4, QLatin1Char('0')) +
                   QLatin1Char('-') + twoDigits(static_cast<unsigned>(ymd.month())) + QLatin1Char('-') +
                   twoDigits(static_cast<unsigned>(ymd.day())) + QLatin1Char('T') + twoDigits(hms.hours().count()) +
                   QLatin1Char(':') + twoDigits(hms.minutes().count()) + QLatin1Char(':') +
                   twoDigits(hms.seconds().count()) + QLatin1Char('.') +
                   QString::number(micros / 1000).rightJustified(3, QLatin1Char('0'));
    if (micros % 1000 != 0)
        text += QString::number(micros % 1000).rightJustified(3, QLatin1Char('0'));
    return text;
}

}  // namespace

MicroTime systemMicroNow()
{
    return std::chrono::time_point_cast<Micros>(std::chrono::system_clock::now());
}

QString logTimestamp(MicroTime utc)
{
    return civilText(utc) + QLatin1Char('Z');
}

QString logTimestamp(MicroTime utc, std::chrono::seconds offset)
{
    // The sign stands alone: -03:30 is three hours and thirty minutes west,
    // never "-03:-30".
    const long long total = offset.count();
    const long long magnitude = total < 0 ? -total : total;
    return civilText(utc + offset) + (total < 0 ? QLatin1Char('-') : QLatin1Char('+')) + twoDigits(magnitude / 3600) +
           QLatin1Char(':') + twoDigits(magnitude % 3600 / 60);
}

QString logTimestamp(MicroTime utc, const QTimeZone& zone)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(utc.time_since_epoch()).count();
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    return logTimestamp(utc, std::chrono::seconds(zone.offsetFromUtc(at)));
}
