#include "tarnwick_macos/os_release.h"

#include <QFile>
#include <QList>

namespace tarnwick_macos {

QString osReleaseVersionId(const QByteArray& osRelease)
{
    for (QByteArray line : osRelease.split('\n')) {
        line = line.trimmed();
        if (!line.startsWith("VERSION_ID="))
            continue;
        QByteArray value = line.mid(int(qstrlen("VERSION_ID=")));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        return QString::fromUtf8(value);
    }
    return QString();
}

QString versionTriple(const QString& versionId)
{
    const QStringList parts = versionId.split(QLatin1Char('.'));
    int numbers[3] = {0, 0, 0};
    for (int i = 0; i < 3 && i < parts.size(); ++i) {
        // Leading digits only: "04" is 4, "5a" is 5, "rolling" is 0.
        qsizetype digits = 0;
        while (digits < parts[i].size() && digits < 9 && parts[i][digits].isDigit() && parts[i][digits].unicode() < 128)
            ++digits;
        numbers[i] = digits ? parts[i].left(digits).toInt() : 0;
    }
    return QStringLiteral("%1.%2.%3").arg(numbers[0]).arg(numbers[1]).arg(numbers[2]);
}

QString osVersionTriple(const QString& path)
{
    QFile file(path.isEmpty() ? QString::fromLatin1(kOsReleasePath) : path);
    if (!file.open(QIODevice::ReadOnly) && path.isEmpty())
        file.setFileName(QString::fromLatin1(kOsReleaseFallbackPath));
    if (!file.isOpen() && !file.open(QIODevice::ReadOnly))
        return versionTriple(QString());
    return versionTriple(osReleaseVersionId(file.read(64 * 1024)));
}

}  // namespace tarnwick_macos
