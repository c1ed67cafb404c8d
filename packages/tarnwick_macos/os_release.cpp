#include "tarnwick_macos/os_release.h"

#include <QFile>
#include <QList>

namespace tarnwick_macos {

QString shellFileValue(const QByteArray& text, const char* name)
{
    const QByteArray prefix = QByteArray(name) + '=';
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (!line.startsWith(prefix))
            continue;
        QByteArray value = line.mid(prefix.size());
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        QString out;
        const QString raw = QString::fromUtf8(value);
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] == QLatin1Char('\\') && i + 1 < raw.size())
                ++i;
            out.append(raw[i]);
        }
        return out;
    }
    return QString();
}

QString osReleaseVersionId(const QByteArray& osRelease)
{
    return shellFileValue(osRelease, "VERSION_ID");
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
