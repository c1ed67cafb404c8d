// Tabular figures without the font feature (Qt here cannot switch "tnum"
// on): each digit is drawn in a cell as wide as the widest digit, so a
// ticking timer or a changing amount does not jitter.
#pragma once

#include <QPointF>
#include <QString>

class QFont;
class QPainter;

// Draws `text` at `baseline` in the painter's font; returns the drawn width.
double drawTabularText(QPainter& painter, const QPointF& baseline, const QString& text);
double tabularWidth(const QFont& font, const QString& text);
