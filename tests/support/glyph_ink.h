// Finding an icon's shape in a rendered widget: the pixels that stand out from
// the widget's own background, whatever the colours, so a badge in any tone can
// be compared with the glyph painted black on white.
#pragma once

#include "ui/icons.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <utility>

class QWidget;

// The widget drawn on white, as the screen shows it.
QImage renderedWidget(QWidget* widget);

// The ink inside `area`: a pixel is ink when it is further from the colour at
// `background` than half of the furthest pixel of the area. Full size, ink 255.
QImage inkMask(const QImage& image, const QRect& area, QPoint background);

// The share of pixels that are ink in one mask and not in the other, over the
// pixels that are ink in either (0: the same shape, 1: nothing in common).
double inkMismatch(const QImage& a, const QImage& b);

// How many ink pixels a mask holds.
int inkCount(const QImage& mask);

// The widest difference of one channel (alpha included) between two images
// of one size.
int widestChannelDifference(const QImage& a, const QImage& b);

// The first and last rows of `area` holding ink in `mask`; -1 for both when none does.
std::pair<int, int> inkRowsOf(const QImage& mask, const QRect& area);
// The first and last columns of `area` holding ink in `mask`; -1 for both when none does.
std::pair<int, int> inkColumnsOf(const QImage& mask, const QRect& area);

// The middle row of what is drawn in `box` of `image`: the rows holding a
// pixel whose lightness is more than 60 off that of the pixel just inside the
// box's top right corner. -1 when nothing is drawn there.
double drawnMiddleRow(const QImage& image, const QRect& box);

// The first and last columns of `box` holding a pixel whose lightness is more
// than `threshold` off that of the pixel at `ground`; -1 for both when nothing
// is drawn there.
std::pair<int, int> drawnColumns(const QImage& image, const QRect& box, QPoint ground, int threshold);

// `glyph` painted as the product paints it (paintIcon, or its fallback ring),
// in a square of `side` pixels centred in an image of `size`, black on white.
QImage paintedGlyph(IconGlyph glyph, QSize size, double side, bool fallback = false);

// The ink of a glyph painted centred at `side` in a widget of `size`, where
// the widget's background shows at `background`: the area is the glyph's box
// grown by two pixels.
QImage glyphInk(const QImage& image, double side, QPoint background);
