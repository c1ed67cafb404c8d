// Commands that reach the app from outside: a "tarnwick://" link among the
// launch arguments, and the messages of the "tarnwick/uri" channel from the
// native window program.
#pragma once

#include "core/sinks.h"
#include "runtime/method_channel.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

enum class UriCommand { show, paid };

QString uriCommandName(UriCommand command);

// The first argument beginning with "tarnwick://" (case-sensitive): "paid"
// (trailing slashes and blanks dropped, any case) is `paid`, anything else `show`.
std::optional<UriCommand> uriCommandFromArguments(const QStringList& arguments);

// Brings the main window to the front. The shell sets it to showAppWindow;
// every failure is ignored.
extern std::function<void()> uriCommandRaiseWindow;

struct UriListenOptions {
    // Asked on "shutdown": true when the app should now run its own shutdown,
    // false when it had already finished it (and answered "shutdownComplete").
    std::function<bool()> shellAsksToQuit;
    LogSink log;
    ChannelBus* bus = ChannelBus::instance();
};

// Installs the "tarnwick/uri" handler and announces readiness with "ready".
// `onRelaunch` is kept for the shared entry code and not called on this
// platform: a relaunch arrives as "relaunch" and is handled like "show".
void listenUriCommands(std::function<void(UriCommand)> onCommand, std::function<void()> onRelaunch,
                       std::function<void()> onShutdown, UriListenOptions options = {});
