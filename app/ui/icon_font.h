// The icon font at run time: registering the copy in App's resources with the
// toolkit, and whether icons can be drawn from it.
#pragma once

#include <QString>

#include <optional>

// Registers the icon font from App's resources, once per process; later
// calls give the first call's outcome. Nothing on success, else the error line
// for the app log. Needs the application object.
std::optional<QString> registerIconFont();

// Whether the toolkit knows the icon font's family; without it every icon
// draws as a small ring (a build without the font).
bool iconFontReady();
