// The e-mail checks of the sign-in and payment forms: what is wrong with an
// address before it is sent, and the one normal form of an address.
#pragma once

#include <QString>

enum class EmailProblem { none, empty, space, notAscii, shape };

EmailProblem checkEmail(const QString& text);

// Trimmed and lower-cased.
QString normalizeEmail(const QString& text);
