// The Telegram proxy: the local SOCKS server, the remembered port and the watch.
#pragma once

#include "core/serial_chain.h"
#include "core/telegram_proxy.h"
#include "core/timers.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

class TelegramSocksServer;

struct TelegramState {
    // The local proxy, made on first use.
    std::shared_ptr<TelegramSocksServer> telegramSocks;
    // Starts of the proxy run one after another.
    SerialChain telegramSocksChain;
    // The remembered port, 0 = none (settings key "tgProxyPort").
    int tgProxyPort = 0;
    bool tgAddRunning = false;
    // The set-up connects the VPN first (the Telegram screen shows it busy).
    bool tgProxyConnecting = false;
    bool telegramRestored = false;
    // The restore window after start: its 2 s timer and the ticks left.
    std::unique_ptr<OneShotTimer> telegramRestoreTimer;
    int telegramRestoreTicks = 0;
    TelegramProxyWatch watch;
    TelegramProxySnapshot lastSnapshot;
    std::unique_ptr<OneShotTimer> telegramWatchTimer;
    bool telegramCheckRunning = false;
    std::optional<QDateTime> telegramConfirmedAt;
    // The short notice that Telegram works again.
    bool telegramFixedNoticeUp = false;
    std::unique_ptr<OneShotTimer> telegramFixedTimer;
    std::optional<QString> telegramReportedVerdict;
    std::optional<QDateTime> telegramReportedAt;
    // "tg_present" was logged in this run.
    bool telegramSeen = false;
    std::optional<QString> telegramSnapshotIssue;
};
