// Cutting text to a length counted in UTF-16 code units, the unit the
// limits of outgoing texts are stated in.
#pragma once

#include <QString>

// The first `max` code units of `text`, or one fewer when the cut would
// leave the first half of a surrogate pair behind; `text` itself when it is
// not longer than `max`.
QString cutUtf16(const QString& text, qsizetype max);
