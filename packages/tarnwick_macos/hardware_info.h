// The "hardwareInfo" answer: identity facts about the computer and the
// running system, always all eight keys, a fact that cannot be read giving
// its fallback.
//
// On this platform:
//   "platformUUID"  an id derived for this application from the machine id
//                   (HMAC-SHA256 keyed by it over "ru.tarnwick.mac", written
//                   as an upper-case UUID): stable per machine, useless to
//                   link the machine across applications; the machine id
//                   itself never leaves this file
//   "serial"        the DMI product serial, when readable and not a vendor's
//                   placeholder
//   "model"         the DMI product name, else the device-tree model
//   "osVersion"     os-release's VERSION_ID as three numbers
//   "osBuild"       the kernel release
//   "arch"          "arm64" on aarch64, else "x64"
//   "translated"    false: nothing here runs under binary translation
//   "computerName"  the pretty host name, else the host name
#pragma once

#include "tarnwick_macos/system_files.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

namespace tarnwick_macos {

inline constexpr char kPlatformIdMessage[] = "ru.tarnwick.mac";

namespace HardwareInfo {

QVariantMap collect(const SystemFiles& files = SystemFiles());

// The application's id for a machine id of 32 hex digits; empty for anything else.
QString platformUuid(const QString& machineId);
// A serial number a vendor left as filler ("To Be Filled By O.E.M.", "0000000", ...).
bool isPlaceholderSerial(const QString& serial);
// "arm64" for "aarch64" (and "arm64"), else "x64".
QString archWord(const QString& machine);
// PRETTY_HOSTNAME of a machine-info text, quotes removed; empty when absent.
QString prettyHostName(const QByteArray& machineInfo);

}  // namespace HardwareInfo

}  // namespace tarnwick_macos
