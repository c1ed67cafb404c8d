// The icon font at run time: registering the copy in App's resources with the
// toolkit, whether icons can be drawn from it, and icons for toolkit buttons.
// (`paintIcon` itself is in ui/widgets/layout.h.)
#pragma once

#include "ui/icons.h"

#include <QColor>
#include <QString>

#include <functional>
#include <optional>

class QIcon;
class QPainter;
class QRectF;

// Registers the icon font from App's resources, once per process; later
// calls give the first call's outcome. Nothing on success, else the error line
// for the app log. Needs the application object.
std::optional<QString> registerIconFont();

// Whether the toolkit knows the icon font's family; without it every icon
// draws as a small ring (a build without the font).
bool iconFontReady();

// What `paintIcon` draws when the icon font is missing: a small ring (hand-drawn
// chevrons for the two chevrons).
void paintIconFallback(QPainter& painter, const QRectF& box, IconGlyph icon, const QColor& color);

// An icon of the icon font for a toolkit button (`QToolButton::setIcon`); its
// colour is asked each time it is drawn, so it follows the window's theme.
QIcon glyphIcon(IconGlyph icon, std::function<QColor()> color);
