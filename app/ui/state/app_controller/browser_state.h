// The browser proxy-extension check and its memories in the settings.
#pragma once

#include "core/timers.h"
#include "ui/state/app_controller/standins.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct BrowserState {
    static constexpr int kModalShownMax = 20;

    // When and with which holder the last browser verdict was sent.
    std::optional<QDateTime> browserExtAt;
    std::optional<QString> browserExtHolder;
    // Holders whose modal was shown, oldest first, at most 20.
    QStringList browserExtModalShown;
    BrowserExtensionVerdict browserVerdict;
    // The short notice that the browser goes through the tunnel again.
    bool browserFixedNoticeUp = false;
    // The delayed first check of a run, while it waits.
    std::unique_ptr<OneShotTimer> browserCheckTimer;
};
