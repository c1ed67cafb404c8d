// How this process was started, and the first line of every app log. The
// login item starts the app with "--minimized"; every other start is manual.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// In this order.
enum class LaunchSource { windowsLogon, manual };

// windowsLogon when one argument is exactly "--minimized".
LaunchSource launchSourceFromArguments(const QStringList& arguments);

// "app_start Tarnwick 0.1.10 (macos-legacy, <arch> на <os>), запуск: <word>"
// and ", since_boot_s=<n>" when the seconds are known. Without an
// architecture the platform part is "macos-legacy, <os>". The start word of
// a login-item start is "Windows при входе" on every platform: the backend
// reads that word.
QString formatAppStartLine(const QString& architecture, const QString& osText, std::optional<int64_t> sinceBootSeconds,
                           LaunchSource source);
