// How many lines of text a plain-text field stands tall: its height inside
// its frame and the document's margins over the font's line spacing.
#pragma once

#include <QPlainTextEdit>
#include <QTextDocument>

#include <cmath>

inline int linesTall(const QPlainTextEdit& field)
{
    const double line = field.fontMetrics().lineSpacing();
    const QMargins frame = field.contentsMargins();
    const double margins = frame.top() + frame.bottom() + 2 * field.document()->documentMargin();
    return int(std::lround((field.height() - margins) / line));
}
