// The window port's rules that belong to the screens: the smallest window
// for a work area (ui/window_fit), what the close button does and how the
// menu-bar icon's state reports are handled (ui/tray_status). The screens
// set them when the library loads; the port applies them. Unset, the port
// leaves the minimum size alone and does nothing on a close or a report.
#pragma once

#include "third_party/quillmark/quillmark_manager.h"

#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

using TrayLog = std::function<void(const QString& key, const QString& line)>;

struct AppWindowRules {
    std::function<QSizeF(QSizeF area)> minimumSize;
    std::function<QCoro::Task<>(std::function<QCoro::Task<TrayIconCheck>()> checkIcon,
                                std::function<QCoro::Task<>()> hideWindow, TrayLog trayLog,
                                std::function<QCoro::Task<>()> minimizeWindow)>
        windowClose;
    std::function<QCoro::Task<>(std::function<QCoro::Task<std::optional<bool>>()> isWindowVisible, TrayLog trayLog,
                                std::function<QCoro::Task<>()> showWindowMinimized, QVariantMap status)>
        trayStatus;
};

void setAppWindowRules(AppWindowRules rules);
const AppWindowRules& appWindowRules();
