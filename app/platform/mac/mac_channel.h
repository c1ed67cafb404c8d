// The hardware facts the window program reads for App over "tarnwick/mac".
#pragma once

#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

inline constexpr const char* kMacChannelName = "tarnwick/mac";

// What the device id takes of the reply of "hardwareInfo". A missing field,
// or one of another type, reads as the empty text.
struct MacHardwareInfo {
    QString platformUUID;
    QString serial;

    static MacHardwareInfo fromMap(const QVariantMap& map);
};

// Calls "hardwareInfo" without arguments; a null reply reads as an empty map.
// A channel error reaches the caller as ChannelCallError.
QCoro::Task<MacHardwareInfo> readMacHardwareInfo(QString channel = QString::fromLatin1(kMacChannelName));
