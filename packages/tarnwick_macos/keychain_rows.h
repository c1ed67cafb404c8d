// The keychain rows of "tarnwick/mac": "keychainRead", "keychainWrite",
// "keychainDelete" and "keychainPlace" (which keychain holds the items),
// answered by one KeychainStore on one worker thread.
#pragma once

#include <QString>

namespace tarnwick_macos {

class TarnwickMacosPlugin;

struct KeychainSettings {
    // The bus to look for a Secret Service on; empty: the user's session bus.
    QString busAddress;
    // The private folder of the file used where no Secret Service answers.
    QString fileFolder = defaultFolder();

private:
    // "Tarnwick/keychain" in the user's data folder.
    static QString defaultFolder();
};

void bindKeychainRows(TarnwickMacosPlugin& plugin, KeychainSettings settings = {});

}  // namespace tarnwick_macos
