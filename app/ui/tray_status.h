// The close-button rule and the menu-bar icon's state reports: what the
// window wiring does when the window is closed and how the icon's reports
// become tray log lines.
#pragma once

#include "platform/window_rules.h"
#include "third_party/quillmark/quillmark_manager.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <utility>

// A code below 65,536 (negatives too) in decimal, a larger one as "0x" and
// eight upper-case hexadecimal digits; a value that is not an integer is 0.
QString trayErrorCode(const QVariant& value);

// The log key and line for an icon state report; nothing for other events.
std::optional<std::pair<QString, QString>> trayStatusLine(const QVariantMap& status, bool shownOnTaskbar);

// Hides the window when the icon is there (or nobody could tell), else
// minimises it so the user can still find the program.
QCoro::Task<> runWindowClose(std::function<QCoro::Task<TrayIconCheck>()> checkIcon,
                             std::function<QCoro::Task<>()> hideWindow, TrayLog trayLog,
                             std::function<QCoro::Task<>()> minimizeWindow);

// Logs an icon state report; when the icon gave up while the window is
// hidden, shows the window minimised first.
QCoro::Task<> runTrayStatus(std::function<QCoro::Task<std::optional<bool>>()> isWindowVisible, TrayLog trayLog,
                            std::function<QCoro::Task<>()> showWindowMinimized, QVariantMap status);
