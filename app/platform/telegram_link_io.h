// Handing the "tg" link to the system so that Telegram Desktop adds the
// local proxy, and whether Telegram Desktop is installed.
#pragma once

#include "platform/mac/mac_open.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

// A "tg" link with nothing in it that the system's opener could read as
// more than one argument: no control characters, blanks or quotes.
bool isOpenableTelegramLink(const QString& link);

// True when the system took the link (opened, or still busy at its limit).
QCoro::Task<bool> openTelegramLink(QString link, std::shared_ptr<ProcessRunner> runner = defaultProcessRunner());

bool telegramDesktopInstalled();

// How the one-button add of the proxy to Telegram ended, in declaration order.
enum class TelegramProxyAddResult { opened, noTelegram, openFailed, listenerDown };

// The word sent as the telemetry field "result": "opened", "no_telegram",
// "open_failed" or "listener_down".
QString telegramProxyAddResultWire(TelegramProxyAddResult result);

// The answer of the add, read by the Telegram screen.
struct TelegramProxyAddOutcome {
    TelegramProxyAddResult result = TelegramProxyAddResult::openFailed;
    int port = 0;                     // the local SOCKS port, 0 when none
    bool autostartFailed = false;     // turning start-at-login on failed during the add
    bool vpnConnected = false;        // the VPN was connected when Telegram was opened
    bool droppedForPaywall = false;   // nothing opened: not connected and the trial is switched off
    // The add connected the VPN first (it was off and no sign-in stood in the
    // way): only then can a VPN that is still off be told as a failed connect.
    bool connectTried = false;

    bool operator==(const TelegramProxyAddOutcome&) const = default;
};
