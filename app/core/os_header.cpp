#include "core/os_header.h"

#include <QRegularExpression>

QString formatOsHeader(const QString& processorWord, int patch, int major, int minor)
{
    static const QRegularExpression kShape(QStringLiteral(R"(^\d{1,2}\.\d{1,2}\.\d{1,6}( (x64|x86|arm64))?$)"));
    QString header = QStringLiteral("%1.%2.%3").arg(QString::number(major), QString::number(minor), QString::number(patch));
    if (!processorWord.isEmpty())
        header += QLatin1Char(' ') + processorWord;
    return kShape.match(header).hasMatch() ? header : QString();
}

QString numericOsVersion(const QString& osHeader)
{
    const QString trimmed = osHeader.trimmed();
    const qsizetype blank = trimmed.indexOf(QLatin1Char(' '));
    return blank < 0 ? trimmed : trimmed.left(blank);
}
