// The placeholder rule of every text table: each "{name}" of the text is
// replaced by the value of that name (the first entry of the name wins);
// braces inside an inserted value stay as they are.
#pragma once

#include "ui/strings.h"

QString fillPlaceholders(const QString& text, const TextValues& values);
