// The constant facts about this computer that account requests send: the
// device name the user recognises and the display name of the system.
#pragma once

#include <QString>

struct MacDeviceInfo {
    QString name;   // the local host name without ".local"; "Mac" when that is empty
    QString os;     // "macOS <version> (<build>)", "macOS <version>" or "macOS"; on
                    // other systems current() names the running system instead

    // Read from the running system.
    static MacDeviceInfo current();
    static MacDeviceInfo of(const QString& hostName, const QString& osVersionText);
};
