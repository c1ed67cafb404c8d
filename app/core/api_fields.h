// Field readers shared by the answers of the account and devices endpoints.
// "Strict" readers accept absence (or null) but make the answer malformed for
// a value of another JSON type; "lenient" ones read such a value as absent.
// Times without a zone are read as UTC with the same fields, everywhere.
#pragma once

#include "core/json_read.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace api_fields {

// Throws UpstreamError "malformed answer: <what>".
[[noreturn]] void malformed(const QString& what);
void requireObject(const Json& value);

// The member when it is present and not null.
const Json* present(const Json& object, const char* key);

// ISO-8601 date or date-time ("T" or a blank between), optional fraction,
// optional "Z" or offset; without a zone the fields are taken as UTC.
std::optional<QDateTime> isoDateTime(const QString& text);

QString requiredText(const Json& object, const char* key);
int requiredInt(const Json& object, const char* key);

std::optional<QString> strictText(const Json& object, const char* key,
                                  json_read::TextRule rule = json_read::TextRule::singleLine);
std::optional<int64_t> strictInt(const Json& object, const char* key);
std::optional<bool> strictBool(const Json& object, const char* key);
// A text that must be a date when present.
std::optional<QDateTime> strictDate(const Json& object, const char* key);

std::optional<QString> lenientText(const Json& object, const char* key);
std::optional<bool> lenientBool(const Json& object, const char* key);
std::optional<int64_t> lenientInt(const Json& object, const char* key);
// Nothing unless the value is a text that parses.
std::optional<QDateTime> lenientDate(const Json& object, const char* key);
// A text whose trimmed form is not empty, kept as sent; otherwise nothing.
std::optional<QString> nonBlankText(const Json& object, const char* key);

// The text form of an id: a text as it is, a number in decimal; "" when absent or null.
QString idText(const Json& object, const char* key);

int clampToInt(int64_t value);
std::optional<int> toInt(std::optional<int64_t> value);

}  // namespace api_fields
