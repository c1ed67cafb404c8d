#include "ui/format.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

const QChar kNbsp(0x00A0);

constexpr std::array<const char*, 12> kMonthsEn = {"January", "February", "March",     "April",   "May",      "June",
                                                   "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 12> kMonthsRu = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                                   "июля",   "августа", "сентября", "октября", "ноября", "декабря"};

QString monthName(int month, bool english)
{
    const int i = std::clamp(month, 1, 12) - 1;
    return QString::fromUtf8(english ? kMonthsEn[i] : kMonthsRu[i]);
}

QString withComma(QString text)
{
    return text.replace(QLatin1Char('.'), QLatin1Char(','));
}

}  // namespace

QString fixedDecimals(double value, int decimals)
{
    // Qt's fixed notation works on the exact binary value and takes an exact
    // tie up (1.25 → 1.3), which is the rule the screens follow.
    return QString::number(value, 'f', decimals);
}

QString asSentence(const QString& text)
{
    QString out = text.trimmed();
    if (!out.isEmpty() && !out.endsWith(u'.') && !out.endsWith(u'!') && !out.endsWith(u'?'))
        out += u'.';
    return out;
}

QString formatRub(qint64 rubles)
{
    const bool negative = rubles < 0;
    // The absolute value of the smallest qint64 does not fit; go through unsigned.
    const quint64 magnitude = negative ? quint64(0) - quint64(rubles) : quint64(rubles);
    const QString digits = QString::number(magnitude);
    QString grouped;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += kNbsp;
        grouped += digits.at(i);
    }
    return (negative ? QString(QChar(0x2212)) : QString()) + grouped + kNbsp + QChar(0x20BD);
}

QString formatGb(qint64 bytes)
{
    const double x = double(bytes) / 1'000'000'000.0;
    if (x >= 10)
        return QString::number(std::llround(x));
    return withComma(fixedDecimals(x, 1));
}

QString formatBytes(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1'048'576)
        return fixedDecimals(bytes / 1024.0, 1) + QStringLiteral(" KB");
    if (bytes > 1'073'741'823)
        return fixedDecimals(bytes / 1'073'741'824.0, 2) + QStringLiteral(" GB");
    return fixedDecimals(bytes / 1'048'576.0, 1) + QStringLiteral(" MB");
}

QString formatSpeed(qint64 n, bool russian)
{
    if (!russian)
        return formatBytes(n) + QStringLiteral("/s");
    if (n < 1024)
        return QString::number(n) + QStringLiteral(" Б/с");
    if (n <= 1'048'575)
        return withComma(fixedDecimals(n / 1024.0, 1)) + QStringLiteral(" КБ/с");
    if (n > 1'073'741'823)
        return withComma(fixedDecimals(n / 1'073'741'824.0, 2)) + QStringLiteral(" ГБ/с");
    return withComma(fixedDecimals(n / 1'048'576.0, 1)) + QStringLiteral(" МБ/с");
}

QString formatFileSize(qint64 n, bool russian)
{
    if (n < 1024)
        return QString::number(n) + (russian ? QStringLiteral(" Б") : QStringLiteral(" B"));
    if (n < 1'048'576) {
        const qint64 kb = std::llround(n / 1024.0);
        if (kb < 1024)
            return QString::number(kb) + (russian ? QStringLiteral(" КБ") : QStringLiteral(" KB"));
    }
    const QString mb = fixedDecimals(n / 1'048'576.0, 1);
    return russian ? withComma(mb) + QStringLiteral(" МБ") : mb + QStringLiteral(" MB");
}

QString formatDayMonth(const QDateTime& time, bool english, bool withYear)
{
    const QDate d = time.toLocalTime().date();
    QString text = QString::number(d.day()) + QLatin1Char(' ') + monthName(d.month(), english);
    if (withYear)
        text += QLatin1Char(' ') + QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0'));
    return text;
}

QString formatDate(const QDateTime& time, bool english)
{
    return formatDayMonth(time, english, true);
}

QString formatShortDate(const QDateTime& time, bool english, const QDateTime& now)
{
    return formatDayMonth(time, english, time.toLocalTime().date().year() != now.toLocalTime().date().year());
}
