// The Telegram proxy: the remembered port and the watch.
#pragma once

#include "core/telegram_proxy.h"

struct TelegramState {
    // The remembered port, 0 = none (settings key "tgProxyPort").
    int tgProxyPort = 0;
    TelegramProxyWatch watch;
    TelegramProxySnapshot lastSnapshot;
    bool telegramRestored = false;
    // The short notice that Telegram works again.
    bool telegramFixedNoticeUp = false;
};
