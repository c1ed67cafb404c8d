#include "core/server_time.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace {

std::optional<int> monthNumber(const QString& name)
{
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    const QString lower = name.toLower();
    for (int i = 0; i < 12; ++i) {
        if (lower == QLatin1String(kMonths[i]))
            return i + 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<QDateTime> parseHttpDate(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    // ASCII digits only, and nothing after the zone.
    static const QRegularExpression imf(QStringLiteral(
        R"(\A[A-Za-z]{3}, ([0-9]{2}) ([A-Za-z]{3}) ([0-9]{4}) ([0-9]{2}):([0-9]{2}):([0-9]{2}) GMT\z)"));
    static const QRegularExpression rfc850(QStringLiteral(
        R"(\A[A-Za-z]+, ([0-9]{2})-([A-Za-z]{3})-([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2}) GMT\z)"));
    QRegularExpressionMatch match = imf.match(trimmed);
    if (!match.hasMatch())
        match = rfc850.match(trimmed);
    if (!match.hasMatch())
        return std::nullopt;

    const int day = match.captured(1).toInt();
    const auto month = monthNumber(match.captured(2));
    int year = match.captured(3).toInt();
    const int hour = match.captured(4).toInt();
    const int minute = match.captured(5).toInt();
    const int second = match.captured(6).toInt();
    if (!month)
        return std::nullopt;
    if (year < 100)
        year += year >= 70 ? 1900 : 2000;
    if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    const QDate date(year, *month, day);
    if (!date.isValid())   // a day beyond the month's end
        return std::nullopt;
    // A leap second rolls into the next minute.
    QDateTime t(date, QTime(hour, minute, std::min(second, 59)), QTimeZone::utc());
    if (second == 60)
        t = t.addSecs(1);
    return t;
}

ServerClock::ServerClock(WallClock wall) : wall_(std::move(wall)) {}

ServerClock& ServerClock::instance()
{
    static ServerClock clock;
    return clock;
}

Millis ServerClock::observe(const QDateTime& serverTime)
{
    const Millis before = offset_;
    offset_ = Millis(wall_().toUTC().msecsTo(serverTime.toUTC()));
    observed_ = true;
    return offset_ - before;
}

Millis ServerClock::observeDateHeader(const std::optional<QString>& header)
{
    const auto parsed = parseHttpDate(header);
    if (!parsed)
        return Millis(0);
    return observe(*parsed);
}

QDateTime ServerClock::now() const
{
    return wall_().toUTC().addMSecs(offset_.count());
}
