#include "platform/mac/mac_network.h"

#include "runtime/method_channel.h"

namespace {

QVariantMap section(const QVariantMap& reply, const char* key)
{
    const QVariant v = reply.value(QString::fromLatin1(key));
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

std::optional<QString> text(const QVariantMap& map, const char* key)
{
    const QVariant v = map.value(QString::fromLatin1(key));
    if (v.typeId() != QMetaType::QString || v.toString().isEmpty())
        return std::nullopt;
    return v.toString();
}

QStringList texts(const QVariantMap& map, const char* key)
{
    QStringList out;
    const QVariant v = map.value(QString::fromLatin1(key));
    if (v.typeId() != QMetaType::QVariantList && v.typeId() != QMetaType::QStringList)
        return out;
    for (const QVariant& item : v.toList()) {
        if (item.typeId() == QMetaType::QString)
            out.append(item.toString());
    }
    return out;
}

}  // namespace

MacNetworkState MacNetworkState::fromMap(const QVariantMap& reply)
{
    const QVariantMap ipv4 = section(reply, "ipv4");
    const QVariantMap ipv6 = section(reply, "ipv6");
    const QVariantMap service = section(reply, "primaryServiceInterface");
    MacNetworkState s;
    s.ipv4Interface = text(ipv4, "PrimaryInterface");
    s.ipv4Router = text(ipv4, "Router");
    s.ipv6Interface = text(ipv6, "PrimaryInterface");
    s.ipv6Router = text(ipv6, "Router");
    s.ipv4Addresses = texts(section(reply, "primaryIPv4"), "Addresses");
    s.ipv6Addresses = texts(section(reply, "primaryIPv6"), "Addresses");
    s.dnsServers = texts(section(reply, "dns"), "ServerAddresses");
    s.hardware = text(service, "Hardware");
    if (!s.hardware)
        s.hardware = text(service, "Type");
    return s;
}

QCoro::Task<QVariant> invokeMac(QString method, QVariant arguments)
{
    MethodChannel channel(QStringLiteral("tarnwick/mac"), ChannelSide::app);
    co_return co_await channel.invokeMethod(std::move(method), std::move(arguments));
}

QCoro::Task<std::optional<MacNetworkState>> readMacNetworkState(MacInvoke invoke)
{
    try {
        const QVariant reply = co_await invoke(QStringLiteral("networkState"), QVariant());
        if (reply.typeId() != QMetaType::QVariantMap)
            co_return std::nullopt;
        const QVariantMap map = reply.toMap();
        const QVariant ok = map.value(QStringLiteral("ok"));
        if (ok.typeId() != QMetaType::Bool || !ok.toBool())
            co_return std::nullopt;
        co_return MacNetworkState::fromMap(map);
    } catch (...) {
        co_return std::nullopt;
    }
}
