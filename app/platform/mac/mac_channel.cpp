#include "platform/mac/mac_channel.h"

#include "runtime/method_channel.h"

namespace {

QString textOf(const QVariantMap& map, const char* key)
{
    const QVariant v = map.value(QString::fromLatin1(key));
    return v.metaType().id() == QMetaType::QString ? v.toString() : QString();
}

}  // namespace

MacHardwareInfo MacHardwareInfo::fromMap(const QVariantMap& map)
{
    MacHardwareInfo info;
    info.platformUUID = textOf(map, "platformUUID");
    info.serial = textOf(map, "serial");
    return info;
}

QCoro::Task<MacHardwareInfo> readMacHardwareInfo(QString channel)
{
    MethodChannel mac(channel, ChannelSide::app);
    const QVariant reply = co_await mac.invokeMethod(QStringLiteral("hardwareInfo"));
    co_return MacHardwareInfo::fromMap(reply.toMap());
}
