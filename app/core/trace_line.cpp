#include "core/trace_line.h"

TraceLine::TraceLine(QString event) : text_(std::move(event)) {}

TraceLine& TraceLine::add(const QString& key, const QString& value)
{
    text_ += QLatin1Char(' ') + key + QLatin1Char('=') + (value.isEmpty() ? QStringLiteral("?") : value);
    return *this;
}

TraceLine& TraceLine::add(const QString& key, const std::optional<QString>& value)
{
    if (!value) {
        text_ += QLatin1Char(' ') + key + QStringLiteral("=-");
        return *this;
    }
    return add(key, *value);
}

TraceLine& TraceLine::add(const QString& key, qint64 value)
{
    return add(key, QString::number(value));
}

TraceLine& TraceLine::add(const QString& key, bool value)
{
    return add(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}
