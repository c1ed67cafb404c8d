// The browser proxy-extension check and its memories in the settings.
#pragma once

#include "core/browser_extensions.h"
#include "core/browser_recheck.h"
#include "core/timers.h"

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
    std::unique_ptr<OneShotTimer> browserFixedTimer;
    // The delayed first check of a run: scheduled once per run, and its timer while it waits.
    bool browserCheckStarted = false;
    std::unique_ptr<OneShotTimer> browserCheckTimer;
    bool browserCheckRunning = false;
    std::optional<QDateTime> browserCheckedAt;
    std::unique_ptr<OneShotTimer> browserRecheckTimer;
    // Rechecks run fast until then (after the notice's action).
    std::optional<QDateTime> browserFastUntil;
    std::optional<QDateTime> browserNoticeSince;
    std::optional<QString> browserUnreadKey;
    bool browserExtSentThisRun = false;
};
