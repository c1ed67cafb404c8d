// How colours follow the window a widget is shown in. A page or dialog made
// without a parent takes the theme of the app's window (the root view
// registers itself); a widget that was given a colour before it knew its
// window paints the same role of its window's theme; and a theme switch
// ends with an event to every widget, so those that keep a colour outside
// painting read it again.
#pragma once

#include "ui/theme.h"

#include <QEvent>
#include <QPalette>

class QWidget;

// What a colour is used for, when it is matched to a role.
enum class ThemeUse { ink, fill };

// The window whose theme widgets outside any ThemeHost take; it must be a
// ThemeHost. Forgotten by itself when the window goes. Null: none.
void setThemeWindowHost(QWidget* host);
const ThemeHost* themeWindowHost();

// `color`, taken from the `madeFor` theme, as the same role in `now`: a
// colour of a role of the `madeFor` theme (alpha aside) becomes that role's
// colour in `now` at the same alpha; any other colour is kept.
QColor followTheme(const QColor& color, Brightness madeFor, const AppThemeData& now, ThemeUse use = ThemeUse::ink);

// The event every widget gets once a theme switch has finished.
QEvent::Type themeChangeEventType();
// Sends the theme-change event to every widget and repaints every window.
void announceThemeChange();

// Keeps `role` of `widget`'s palette in `color` as made for the theme the
// widget had when this was called, following every later theme (a page made
// before it was put into its window, a theme switch).
void followThemeColor(QWidget* widget, QPalette::ColorRole role, const QColor& color, ThemeUse use = ThemeUse::ink);
