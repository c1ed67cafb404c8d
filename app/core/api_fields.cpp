#include "core/api_fields.h"

#include "core/session_end.h"
#include "core/trial_api.h"

#include <limits>

namespace api_fields {

void malformed(const QString& what)
{
    // An answer the client cannot understand is the backend's failure, like a 5xx.
    throw UpstreamError(QStringLiteral("malformed answer: ") + what);
}

void requireObject(const Json& value)
{
    if (!value.is_object())
        malformed(QStringLiteral("not a JSON object"));
}

const Json* present(const Json& object, const char* key)
{
    const Json* v = json_read::member(object, key);
    return v && !v->is_null() ? v : nullptr;
}

std::optional<QDateTime> isoDateTime(const QString& text)
{
    // The one date rule of the backend's answers (zone-less times are UTC).
    return session_end_rules::date(jsonText(text));
}

QString requiredText(const Json& object, const char* key)
{
    const Json* v = present(object, key);
    const auto text = v ? json_read::text(*v) : std::nullopt;
    if (!text)
        malformed(QStringLiteral("\"%1\" missing or not a text").arg(QLatin1String(key)));
    return *text;
}

int requiredInt(const Json& object, const char* key)
{
    const Json* v = present(object, key);
    const auto n = v ? json_read::integer(*v) : std::nullopt;
    if (!n)
        malformed(QStringLiteral("\"%1\" missing or not a number").arg(QLatin1String(key)));
    return clampToInt(*n);
}

std::optional<QString> strictText(const Json& object, const char* key, json_read::TextRule rule)
{
    const Json* v = present(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        malformed(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
    return json_read::text(*v, rule);   // control characters: refused, read as absent
}

std::optional<int64_t> strictInt(const Json& object, const char* key)
{
    const Json* v = present(object, key);
    if (!v)
        return std::nullopt;
    auto n = json_read::integer(*v);
    if (!n)
        malformed(QStringLiteral("\"%1\" is not a number").arg(QLatin1String(key)));
    return n;
}

std::optional<bool> strictBool(const Json& object, const char* key)
{
    const Json* v = present(object, key);
    if (!v)
        return std::nullopt;
    auto b = json_read::boolean(*v);
    if (!b)
        malformed(QStringLiteral("\"%1\" is not a boolean").arg(QLatin1String(key)));
    return b;
}

std::optional<QDateTime> strictDate(const Json& object, const char* key)
{
    const Json* v = present(object, key);
    if (!v)
        return std::nullopt;
    const auto text = json_read::text(*v);
    const auto date = text ? isoDateTime(*text) : std::nullopt;
    if (!date)
        malformed(QStringLiteral("\"%1\" is not a date").arg(QLatin1String(key)));
    return date;
}

std::optional<QString> lenientText(const Json& object, const char* key)
{
    const Json* v = present(object, key);
    return v ? json_read::text(*v) : std::nullopt;
}

std::optional<bool> lenientBool(const Json& object, const char* key)
{
    const Json* v = present(object, key);
    return v ? json_read::boolean(*v) : std::nullopt;
}

std::optional<int64_t> lenientInt(const Json& object, const char* key)
{
    const Json* v = present(object, key);
    return v ? json_read::integer(*v) : std::nullopt;
}

std::optional<QDateTime> lenientDate(const Json& object, const char* key)
{
    const auto text = lenientText(object, key);
    return text ? isoDateTime(*text) : std::nullopt;
}

std::optional<QString> nonBlankText(const Json& object, const char* key)
{
    auto text = lenientText(object, key);
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    return text;
}

QString idText(const Json& object, const char* key)
{
    const Json* v = present(object, key);
    if (!v)
        return {};
    if (v->is_string())
        return json_read::text(*v).value_or(QString());
    if (v->is_number_integer() || v->is_number_unsigned())
        return QString::fromStdString(v->dump());
    if (v->is_number_float()) {
        const auto whole = json_read::integer(*v);
        if (whole && static_cast<double>(*whole) == v->get<double>())
            return QString::number(*whole);
        return QString::number(v->get<double>(), 'g', 17);
    }
    return QString::fromStdString(v->dump());
}

int clampToInt(int64_t value)
{
    return static_cast<int>(
        std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::optional<int> toInt(std::optional<int64_t> value)
{
    return value ? std::optional<int>(clampToInt(*value)) : std::nullopt;
}

}  // namespace api_fields
