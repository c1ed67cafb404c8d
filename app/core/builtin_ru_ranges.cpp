#include "core/builtin_ru_ranges.h"

#include <QFile>

namespace {

QStringList readRanges()
{
    QFile file(QStringLiteral(":/tarnwick/ru_ipv4_ranges.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            out << line;
    }
    return out;
}

}  // namespace

const QStringList& builtinRuIpv4Ranges()
{
    static const QStringList ranges = readRanges();
    return ranges;
}
