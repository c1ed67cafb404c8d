// Defensive reading of JSON from outside (backend answers, cached documents):
// a field of the wrong type reads as absent, numbers are clamped into the
// caller's range, and strings with control characters are refused. Nothing
// here throws on outside data.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

using Json = nlohmann::ordered_json;

namespace json_read {

// Which control characters a text may hold.
enum class TextRule {
    singleLine,   // none at all
    multiLine,    // line breaks and tabs allowed, other control characters not
};

// The deepest nesting of arrays and objects a JSON text from outside may
// have. Every reading of the tree (copying it, comparing it, writing it out)
// recurses once per level, so a text nested deeper is refused before it is
// parsed. Nothing the backend or the app's own documents send comes near it.
inline constexpr int kMaxJsonDepth = 128;

// Parses a JSON text; nothing for malformed input, and nothing for a text
// nested deeper than kMaxJsonDepth (looked at in one flat pass first, so a
// hostile text costs no recursion anywhere). The one parser of JSON that
// comes from outside.
std::optional<Json> parse(const QByteArray& text);
std::optional<Json> parse(std::string_view text);

// Whether arrays and objects nest deeper than `limit` anywhere in the text
// (brackets inside strings do not count). One pass, no recursion; the text
// need not be valid JSON.
bool nestsDeeperThan(std::string_view text, int limit = kMaxJsonDepth);

// The member `key` of an object, or nullptr when `object` is not an object or lacks it.
const Json* member(const Json& object, std::string_view key);

std::optional<QString> text(const Json& value, TextRule rule = TextRule::singleLine);
std::optional<QString> text(const Json& object, std::string_view key, TextRule rule = TextRule::singleLine);

// An integer clamped to [min, max]. A finite floating value is truncated
// towards zero first; anything else is absent.
std::optional<int64_t> integer(const Json& value, int64_t min = std::numeric_limits<int64_t>::min(),
                               int64_t max = std::numeric_limits<int64_t>::max());
std::optional<int64_t> integer(const Json& object, std::string_view key,
                               int64_t min = std::numeric_limits<int64_t>::min(),
                               int64_t max = std::numeric_limits<int64_t>::max());

// A finite number clamped to [min, max]; NaN and infinities are absent.
std::optional<double> number(const Json& value, double min = std::numeric_limits<double>::lowest(),
                             double max = std::numeric_limits<double>::max());
std::optional<double> number(const Json& object, std::string_view key,
                             double min = std::numeric_limits<double>::lowest(),
                             double max = std::numeric_limits<double>::max());

std::optional<bool> boolean(const Json& value);
std::optional<bool> boolean(const Json& object, std::string_view key);

// Members of container type, nullptr when absent or of another type.
const Json* object(const Json& object, std::string_view key);
const Json* array(const Json& object, std::string_view key);

bool hasControlCharacters(const QString& s, TextRule rule = TextRule::singleLine);

}  // namespace json_read

// The two text forms: compact, and indented by two spaces.
QString jsonCompact(const Json& value);
QString jsonIndented(const Json& value);
QByteArray jsonCompactBytes(const Json& value);
QByteArray jsonIndentedBytes(const Json& value);

// A QString as a JSON string value.
inline Json jsonText(const QString& s) { return Json(s.toStdString()); }

// A list of texts as a JSON array of strings, in order.
inline Json jsonTextArray(const QStringList& list)
{
    Json out = Json::array();
    for (const QString& s : list)
        out.push_back(jsonText(s));
    return out;
}
