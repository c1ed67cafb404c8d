#include "core/json_read.h"

#include <cmath>

namespace json_read {

bool nestsDeeperThan(std::string_view text, int limit)
{
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;   // the escaped character, whatever it is
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > limit)
                return true;
            break;
        case ']':
        case '}':
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

std::optional<Json> parse(std::string_view text)
{
    if (nestsDeeperThan(text, kMaxJsonDepth))
        return std::nullopt;
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

std::optional<Json> parse(const QByteArray& text)
{
    return parse(std::string_view(text.constData(), static_cast<size_t>(text.size())));
}

const Json* member(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool hasControlCharacters(const QString& s, TextRule rule)
{
    for (QChar c : s) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || (u >= 0x7f && u <= 0x9f);
        if (!control)
            continue;
        if (rule == TextRule::multiLine && (u == '\n' || u == '\r' || u == '\t'))
            continue;
        return true;
    }
    return false;
}

std::optional<QString> text(const Json& value, TextRule rule)
{
    if (!value.is_string())
        return std::nullopt;
    const auto& raw = value.get_ref<const std::string&>();
    QString s = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
    if (hasControlCharacters(s, rule))
        return std::nullopt;
    return s;
}

std::optional<QString> text(const Json& object, std::string_view key, TextRule rule)
{
    const Json* v = member(object, key);
    return v ? text(*v, rule) : std::nullopt;
}

std::optional<int64_t> integer(const Json& value, int64_t min, int64_t max)
{
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(max))
            return max;
        return std::max(static_cast<int64_t>(u), min);
    }
    if (value.is_number_integer())
        return std::clamp(value.get<int64_t>(), min, max);
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d))
            return std::nullopt;
        const double t = std::trunc(d);
        if (t <= static_cast<double>(min))
            return min;
        if (t >= static_cast<double>(max))
            return max;
        return static_cast<int64_t>(t);
    }
    return std::nullopt;
}

std::optional<int64_t> integer(const Json& object, std::string_view key, int64_t min, int64_t max)
{
    const Json* v = member(object, key);
    return v ? integer(*v, min, max) : std::nullopt;
}

std::optional<double> number(const Json& value, double min, double max)
{
    if (!value.is_number())
        return std::nullopt;
    const double d = value.get<double>();
    if (!std::isfinite(d))
        return std::nullopt;
    return std::clamp(d, min, max);
}

std::optional<double> number(const Json& object, std::string_view key, double min, double max)
{
    const Json* v = member(object, key);
    return v ? number(*v, min, max) : std::nullopt;
}

std::optional<bool> boolean(const Json& value)
{
    if (!value.is_boolean())
        return std::nullopt;
    return value.get<bool>();
}

std::optional<bool> boolean(const Json& object, std::string_view key)
{
    const Json* v = member(object, key);
    return v ? boolean(*v) : std::nullopt;
}

const Json* object(const Json& obj, std::string_view key)
{
    const Json* v = member(obj, key);
    return v && v->is_object() ? v : nullptr;
}

const Json* array(const Json& obj, std::string_view key)
{
    const Json* v = member(obj, key);
    return v && v->is_array() ? v : nullptr;
}

}  // namespace json_read

namespace {
// Invalid UTF-8 inside a value is replaced rather than thrown on.
std::string dumpSafe(const Json& value, int indent)
{
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}
}  // namespace

QString jsonCompact(const Json& value) { return QString::fromStdString(dumpSafe(value, -1)); }
QString jsonIndented(const Json& value) { return QString::fromStdString(dumpSafe(value, 2)); }
QByteArray jsonCompactBytes(const Json& value) { return QByteArray::fromStdString(dumpSafe(value, -1)); }
QByteArray jsonIndentedBytes(const Json& value) { return QByteArray::fromStdString(dumpSafe(value, 2)); }
