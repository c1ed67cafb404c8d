// The native end of "tarnwick/autostart". It owns its channel from the plugin's
// registration on; while it installs no handler, App's calls on the channel
// get the channel's "not implemented" answer.
#pragma once

#include "runtime/method_channel.h"

#include <QObject>

namespace tarnwick_macos {

inline constexpr char kAutostartChannelName[] = "tarnwick/autostart";

class AutostartBridge : public QObject {
    Q_OBJECT
public:
    explicit AutostartBridge(MethodChannel channel, QObject* parent = nullptr);

    const MethodChannel& channel() const { return channel_; }

private:
    MethodChannel channel_;
};

}  // namespace tarnwick_macos
