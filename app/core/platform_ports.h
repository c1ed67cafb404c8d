// Small platform-neutral rules about the machine: which device ids the
// backend must never receive, and the display name of a macOS version.
#pragma once

#include <QString>

class UnusableDeviceIds {
public:
    // 64 lower-case hexadecimal digits and not one of the known constants.
    static bool isUsable(const QString& id);
    // One of the ids that broken firmware or empty inputs produce on many machines.
    static bool isUnusable(const QString& id);
};

// "macOS 14.2.1 (23C71)" from a version text such as "Version 14.2.1 (Build 23C71)"; "macOS" when none is found.
QString macOsDisplayName(const QString& osVersionText);
