// The rows of "tarnwick/mac" that read facts of the system: "hardwareInfo",
// "networkState", "powerState", and "tunnelActivity" with its token. All
// answer on the main thread at once.
#pragma once

#include "tarnwick_macos/interface_addresses.h"
#include "tarnwick_macos/network_state.h"

#include <QString>

namespace tarnwick_macos {

class TarnwickMacosPlugin;

struct SystemFactSources {
    // Every system file is read below this folder.
    QString root = QStringLiteral("/");
    InterfaceAddressReader addresses = systemInterfaceAddresses();
    // The network configuration; empty: built from the files and the addresses.
    NetworkStoreOpener networkStore;
};

void bindSystemFactRows(TarnwickMacosPlugin& plugin, SystemFactSources sources = {});

}  // namespace tarnwick_macos
