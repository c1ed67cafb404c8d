#include "core/device_lists.h"

#include "core/api_fields.h"

using namespace api_fields;

namespace {

// Objects of the "devices" list in order; other elements are skipped, and a
// missing or non-list "devices" is an empty list.
template <typename Record>
QList<Record> recordsOf(const Json& object, Record (*read)(const Json&))
{
    QList<Record> out;
    if (const Json* list = json_read::array(object, "devices")) {
        for (const Json& item : *list) {
            if (item.is_object())
                out.append(read(item));
        }
    }
    return out;
}

VpnDevice vpnDeviceOf(const Json& object)
{
    VpnDevice d;
    d.publicId = idText(object, "publicId");
    d.title = present(object, "title") ? strictText(object, "title") : strictText(object, "name");
    d.lastSeenAt = lenientDate(object, "lastSeenAt");
    d.platform = nonBlankText(object, "platform");
    return d;
}

AppDevice appDeviceOf(const Json& object)
{
    AppDevice d;
    d.publicId = idText(object, "publicId");
    d.appBuild = strictText(object, "appBuild");
    d.osName = strictText(object, "osName");
    d.osVersion = strictText(object, "osVersion");
    d.appOnline = strictBool(object, "appOnline").value_or(false);
    d.connectionState = strictText(object, "connectionState");
    d.currentSessionUpBytes = strictInt(object, "currentSessionUpBytes");
    d.currentSessionDownBytes = strictInt(object, "currentSessionDownBytes");
    d.uptimeS = strictInt(object, "uptimeS");
    d.firstSeenAt = lenientDate(object, "firstSeenAt");
    d.lastSeenAt = lenientDate(object, "lastSeenAt");
    d.isCurrent = lenientBool(object, "isCurrent") == true;
    d.platform = nonBlankText(object, "platform");
    d.deviceName = nonBlankText(object, "deviceName");
    d.vpnDeviceId = nonBlankText(object, "vpnDeviceId");
    (void)strictBool(object, "reportedConnected");   // accepted, not kept; must still be a boolean
    return d;
}

}  // namespace

VpnDevicesResponse VpnDevicesResponse::fromJson(const Json& object)
{
    requireObject(object);
    VpnDevicesResponse r;
    r.disabled = json_read::text(object, "status") == QLatin1String("disabled");
    r.devices = recordsOf(object, vpnDeviceOf);
    return r;
}

AppDevicesResponse AppDevicesResponse::fromJson(const Json& object)
{
    requireObject(object);
    (void)strictInt(object, "onlineWindowS");
    (void)strictBool(object, "truncated");
    return {recordsOf(object, appDeviceOf)};
}
