// The bundle stand-in: the folder of the running program holds the program,
// libApp.so, the runtime library and "bundle-info.json" with the bundle's
// facts ("CFBundleIdentifier", "CFBundleExecutable",
// "CFBundleShortVersionString"). The folder is also the frameworks folder.
#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tarnwick_macos {

inline constexpr char kBundleInfoFileName[] = "bundle-info.json";

class BundleInfo {
public:
    // The folder of the running program.
    static QString mainBundleFolder();
    // The bundle's facts; nothing when the file is missing or not a JSON object.
    static std::optional<QJsonObject> read(const QString& bundleFolder);
    // A text value of the bundle's facts; nothing when absent or not a text.
    static std::optional<QString> text(const QString& bundleFolder, const QString& key);
};

}  // namespace tarnwick_macos
