// The two device lists of an account as the devices endpoints send them: the
// VPN devices that count against the plan's limit, and every signed-in copy
// of the client with its live state.
#pragma once

#include "core/json_read.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

struct VpnDevice {
    QString publicId;
    std::optional<QString> title;      // "title", or "name" when the title is absent or null
    std::optional<QDateTime> lastSeenAt;
    std::optional<QString> platform;   // non-blank text as sent
};

struct VpnDevicesResponse {
    bool disabled = false;   // the account's VPN access is switched off
    QList<VpnDevice> devices;

    static VpnDevicesResponse fromJson(const Json& object);
};

struct AppDevice {
    QString publicId;
    std::optional<QString> appBuild;
    std::optional<QString> osName;
    std::optional<QString> osVersion;
    bool appOnline = false;
    std::optional<QString> connectionState;
    std::optional<int64_t> currentSessionUpBytes;
    std::optional<int64_t> currentSessionDownBytes;
    std::optional<int64_t> uptimeS;
    std::optional<QDateTime> firstSeenAt;
    std::optional<QDateTime> lastSeenAt;
    bool isCurrent = false;
    std::optional<QString> platform;
    std::optional<QString> deviceName;
    std::optional<QString> vpnDeviceId;   // the linked VPN device's public id
};

struct AppDevicesResponse {
    QList<AppDevice> devices;

    static AppDevicesResponse fromJson(const Json& object);
};
