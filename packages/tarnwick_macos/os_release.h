// The running system's version as three numbers, from os-release's VERSION_ID:
// "12" is 12.0.0, "22.04" is 22.4.0, "14.5" is 14.5.0; a missing or
// non-numeric part counts as 0.
#pragma once

#include <QString>

namespace tarnwick_macos {

inline constexpr char kOsReleasePath[] = "/etc/os-release";
inline constexpr char kOsReleaseFallbackPath[] = "/usr/lib/os-release";

// The value of `name` in a text of shell-style NAME=value lines (os-release,
// machine-info): surrounding quotes removed, a backslash taking the next
// character as it is; empty when absent.
QString shellFileValue(const QByteArray& text, const char* name);
// The VERSION_ID value of an os-release text (quotes removed), or empty.
QString osReleaseVersionId(const QByteArray& osRelease);
// "major.minor.patch" of a VERSION_ID value.
QString versionTriple(const QString& versionId);
// "major.minor.patch" of the file at `path` (the system's file by default,
// with its fallback location).
QString osVersionTriple(const QString& path = QString());

}  // namespace tarnwick_macos
