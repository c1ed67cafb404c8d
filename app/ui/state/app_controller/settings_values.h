// Value forms of the "settings" document shared by the code that reads and
// writes its keys: texts, and times as the document has always carried them.
#pragma once

#include "core/json_read.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <string>

namespace settings_values {

inline std::optional<QString> textOf(const Json* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

// A lenient ISO-8601 read: with or without a zone, with any fraction.
inline std::optional<QDateTime> parseTime(const QString& text)
{
    QDateTime t = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(text.trimmed(), Qt::ISODate);
    if (!t.isValid())
        return std::nullopt;
    return t.toUTC();
}

// UTC with milliseconds and "Z".
inline std::string timeText(const QDateTime& t)
{
    return t.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

}  // namespace settings_values
