// Browser facts shared by the browser check and the browser launcher.
#pragma once

#include <QString>

#include <optional>

// The trimmed name when it is 1 to 64 characters of ASCII letters, digits,
// blank, "-", "." and "_" and is neither "." nor ".."; otherwise nothing.
std::optional<QString> safeBrowserProfileName(const QString& text);
