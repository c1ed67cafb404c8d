#include "platform/mac/mac_network.h"

#include "core/adapter_inventory.h"
#include "runtime/method_channel.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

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

QString orDash(const std::optional<QString>& value)
{
    return value ? *value : QStringLiteral("-");
}

bool isActiveVpnStatus(const QString& status)
{
    return status == QLatin1String("Connected") || status == QLatin1String("Connecting");
}

std::optional<QString> firstActiveVpnName(const std::optional<QList<MacVpnService>>& services)
{
    if (!services)
        return std::nullopt;
    for (const MacVpnService& service : *services) {
        if (isActiveVpnStatus(service.status))
            return service.name;
    }
    return std::nullopt;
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

QCoro::Task<std::optional<QVariantMap>> invokeMacOk(MacInvoke invoke, QString method)
{
    QVariant reply;
    try {
        reply = co_await invoke(std::move(method), QVariant());
    } catch (...) {
        co_return std::nullopt;
    }
    if (reply.typeId() != QMetaType::QVariantMap)
        co_return std::nullopt;
    QVariantMap map = reply.toMap();
    const QVariant ok = map.value(QStringLiteral("ok"));
    if (ok.typeId() != QMetaType::Bool || !ok.toBool())
        co_return std::nullopt;
    co_return map;
}

QCoro::Task<std::optional<MacNetworkState>> readMacNetworkState(MacInvoke invoke)
{
    const std::optional<QVariantMap> reply = co_await invokeMacOk(std::move(invoke), QStringLiteral("networkState"));
    if (!reply)
        co_return std::nullopt;
    co_return MacNetworkState::fromMap(*reply);
}

QString MacNetworkState::signature() const
{
    QStringList lines = {
        QStringLiteral("if4=") + orDash(ipv4Interface),
        QStringLiteral("gw4=") + orDash(ipv4Router),
        QStringLiteral("if6=") + orDash(ipv6Interface),
        QStringLiteral("gw6=") + orDash(ipv6Router),
    };
    QStringList v4 = ipv4Addresses;
    v4.sort();
    for (const QString& address : v4)
        lines.append(QStringLiteral("a4=") + address);
    QSet<QString> prefixes;
    for (const QString& address : ipv6Addresses) {
        if (const auto prefix = ipv6Prefix64(address))
            prefixes.insert(*prefix);
    }
    QStringList p6(prefixes.begin(), prefixes.end());
    p6.sort();
    for (const QString& prefix : p6)
        lines.append(QStringLiteral("p6=") + prefix);
    return lines.join(QLatin1Char('\n'));
}

bool MacNetworkState::hasUplink() const
{
    return (ipv4Interface && ipv4Router) || (ipv6Interface && ipv6Router);
}

std::optional<QString> MacNetworkState::uplinkInterface() const
{
    return ipv4Interface ? ipv4Interface : ipv6Interface;
}

QString MacNetworkState::uplinkLine() const
{
    if (!hasUplink())
        return QStringLiteral("uplink n=0");
    const QString word = uplinkTypeWordMac(uplinkInterface(), hardware);
    return QStringLiteral("uplink n=1 types=%1 first=%1 mtu=0 gw4=%2 gw6=%3 v4=%4")
        .arg(word, ipv4Router ? QStringLiteral("1") : QStringLiteral("0"),
             ipv6Router ? QStringLiteral("1") : QStringLiteral("0"), QString::number(ipv4Addresses.size()));
}

QString MacNetworkState::routeWord() const
{
    return hasUplink() ? uplinkTypeWordMac(uplinkInterface(), hardware) : QStringLiteral("none");
}

bool MacNetworkState::fakeIpDns() const
{
    return std::any_of(dnsServers.begin(), dnsServers.end(), isFakeIpAddress);
}

bool MacNetworkState::foreignTunnelIsPrimary() const
{
    const bool tunnelPrimary = isTunnelInterface(ipv4Interface) || (!ipv4Interface && isTunnelInterface(ipv6Interface));
    if (!tunnelPrimary)
        return false;
    return std::none_of(ipv4Addresses.begin(), ipv4Addresses.end(), isTarnwickTunAddress);
}

bool isTunnelInterface(const std::optional<QString>& name)
{
    return name && (name->startsWith(QLatin1String("utun")) || name->startsWith(QLatin1String("ipsec")));
}

QString uplinkTypeWordMac(const std::optional<QString>& interface, const std::optional<QString>& hardware)
{
    if (isTunnelInterface(interface))
        return QStringLiteral("tunnel");
    if (interface && interface->startsWith(QLatin1String("ppp")))
        return QStringLiteral("ppp");
    const QString kind = hardware.value_or(QString());
    if (kind == QLatin1String("AirPort") || kind == QLatin1String("IEEE80211"))
        return QStringLiteral("wifi");
    if (kind == QLatin1String("Ethernet"))
        return QStringLiteral("eth");
    if (kind == QLatin1String("Modem") || kind == QLatin1String("WWAN"))
        return QStringLiteral("wwan");
    return QStringLiteral("other");
}

bool isFakeIpAddress(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    return parts.at(0) == QLatin1String("198")
           && (parts.at(1) == QLatin1String("18") || parts.at(1) == QLatin1String("19"));
}

std::optional<QString> ipv6Prefix64(const QString& address)
{
    const QString bare = address.section(QLatin1Char('%'), 0, 0);
    if (!bare.contains(QLatin1Char(':')))
        return std::nullopt;
    QHostAddress parsed;
    if (!parsed.setAddress(bare) || parsed.protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    const Q_IPV6ADDR bytes = parsed.toIPv6Address();
    QStringList groups;
    for (int i = 0; i < 8; i += 2)
        groups.append(QString::number((bytes[i] << 8) | bytes[i + 1], 16));
    return groups.join(QLatin1Char(':'));
}

QCoro::Task<std::optional<QString>> describeUplink(MacInvoke invoke)
{
    const std::optional<MacNetworkState> state = co_await readMacNetworkState(std::move(invoke));
    if (!state)
        co_return std::nullopt;
    co_return state->uplinkLine();
}

QList<MacVpnService> parseScutilNcList(const QString& text)
{
    static const QRegularExpression line(QStringLiteral(
        R"re(^\s*\*?\s*\(([^)]+)\)\s+[0-9A-Fa-f-]{36}\s+(.*?)\s+"(.*)"\s+\[[^\]]*\]\s*$)re"));
    QList<MacVpnService> services;
    for (const QString& row : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(row);
        if (m.hasMatch())
            services.append({m.captured(1).trimmed(), m.captured(3)});
    }
    return services;
}

QCoro::Task<std::optional<QList<MacVpnService>>> readMacVpnServices(std::shared_ptr<ProcessRunner> runner,
                                                                    Millis timeout)
{
    const QString program = QStringLiteral("/usr/sbin/scutil");
    const QStringList args = {QStringLiteral("--nc"), QStringLiteral("list")};
    try {
        const ProcessOutcome outcome = co_await runner->run(program, args, timeout);
        if (!outcome.exitedWith(0))
            co_return std::nullopt;
        co_return parseScutilNcList(QString::fromUtf8(outcome.output));
    } catch (...) {
        co_return std::nullopt;
    }
}

std::optional<QStringList> macConflictingVpns(const std::optional<MacNetworkState>& state,
                                              const std::optional<QList<MacVpnService>>& services)
{
    if (!state && !services)
        return std::nullopt;
    QStringList names;
    if (services) {
        for (const MacVpnService& service : *services) {
            if (isActiveVpnStatus(service.status))
                names.append(service.name);
        }
    }
    if (names.isEmpty() && state && state->foreignTunnelIsPrimary())
        names.append(state->uplinkInterface().value_or(QStringLiteral("utun")));
    return names;
}

std::optional<MacForeignVpn> foreignVpnHoldingDefaultRoute(const MacNetworkState& state,
                                                           const std::optional<QList<MacVpnService>>& services)
{
    if (!state.foreignTunnelIsPrimary())
        return std::nullopt;
    return MacForeignVpn{firstActiveVpnName(services), state.fakeIpDns()};
}
