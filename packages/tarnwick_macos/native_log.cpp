#include "tarnwick_macos/native_log.h"

#include <QTimeZone>

namespace tarnwick_macos {

QString formatNativeLogLine(const QDateTime& time, const QString& message)
{
    return time.toUTC().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + message + QLatin1Char('\n');
}

void writeNativeLogLine(const QString& message, int fd)
{
    const QByteArray bytes = formatNativeLogLine(QDateTime::currentDateTimeUtc(), message).toUtf8();
    [[maybe_unused]] const ssize_t n = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace tarnwick_macos
