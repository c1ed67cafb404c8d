#include "tarnwick_macos/autostart_bridge.h"

namespace tarnwick_macos {

AutostartBridge::AutostartBridge(MethodChannel channel, QObject* parent) : QObject(parent), channel_(std::move(channel)) {}

}  // namespace tarnwick_macos
