#include "tarnwick_macos/notify_bridge.h"

namespace tarnwick_macos {

NotifyBridge::NotifyBridge(MethodChannel channel, QObject* parent) : QObject(parent), channel_(std::move(channel)) {}

}  // namespace tarnwick_macos
