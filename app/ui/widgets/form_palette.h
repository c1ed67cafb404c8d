// The palette of stock widgets (fields, labels, lists, the toolkit's own
// dialogs) in a theme: they take their colours from it, so a dark window
// gets a dark form.
#pragma once

#include <QPalette>

struct AppThemeData;

// `base` with the theme's page, text, field, card, accent and disabled colours.
QPalette formPalette(const AppThemeData& theme, QPalette base);
