// Replacing the running helper's executable with a newer checked copy.
#pragma once

#include "tarnwick/build_settings.h"

#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace helper::HelperUpgrade {

inline constexpr char privilegedHelperTools[] = "/Library/PrivilegedHelperTools";
// This platform's place of the installed helper, from which it may replace
// itself (the build's TARNWICK_HELPER_INSTALL_DIR).
inline constexpr char installedHelperDirectory[] = TARNWICK_HELPER_INSTALL_DIR_TEXT;
// The only candidate an installed helper takes: the helper copy in the
// installed program's bundle, which the package and every update bring.
inline constexpr char bundledHelper[] = TARNWICK_INSTALL_DIR_TEXT "/TarnwickHelper";
inline constexpr unsigned installedMode = 0544;
inline constexpr qint64 maxBytes = 67'108'864;

struct Refusal {
    QString code;
    QString detail;
    bool operator==(const Refusal&) const = default;
};

std::optional<QString> whyNotUpgradable(const std::optional<QString>& executable, const QString& directory);

// The new version, or why the candidate was refused.
std::variant<QString, Refusal> install(const QString& source, const QString& over, const QString& runningVersion,
                                       const std::function<bool(const QString&)>& verify,
                                       const std::function<std::optional<QString>(const QString&)>& readVersion);

}  // namespace helper::HelperUpgrade
