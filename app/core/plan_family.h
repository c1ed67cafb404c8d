// A plan code is a family, "_" and a period ("personal_1m"); the family is
// what the payment checks and the plan screens compare.
#pragma once

#include <QString>

#include <optional>

// The text before the last "_" when that "_" is not the first character;
// otherwise the whole code. Nothing for a missing or empty code.
std::optional<QString> familyOfCode(const std::optional<QString>& code);
