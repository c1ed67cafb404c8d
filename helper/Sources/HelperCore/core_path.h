// Which file is the proxy core.
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace helper::CorePath {

enum class Source { argument, bundle, applications };

inline constexpr char applicationsCore[] = "/Applications/Tarnwick.app/Contents/MacOS/tarnwick-core";

QString sourceText(Source source);

struct Resolved {
    QString path;
    Source source;
};

Resolved resolve(const std::optional<QString>& argument, const QString& executableDir,
                 const std::function<bool(const QString&)>& isExecutable);

// Whether a path names an executable regular file.
bool isExecutableFile(const QString& path);

}  // namespace helper::CorePath
