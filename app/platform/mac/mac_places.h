// Small lookups of well-known places: the Downloads folder and whether
// Telegram Desktop is installed.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

QStringList macTelegramAppPaths(const std::optional<QString>& home = std::nullopt);
std::optional<QString> macDownloadsDirectory();
bool macTelegramInstalled();
