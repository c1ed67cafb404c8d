#include "tarnwick_macos/network_state.h"

#include <QHostAddress>
#include <QList>

namespace tarnwick_macos {

namespace {

constexpr quint32 kRouteUp = 0x0001;
constexpr quint32 kRouteGateway = 0x0002;
constexpr quint32 kRouteReject = 0x0200;

const QString kGlobalIPv4 = QStringLiteral("State:/Network/Global/IPv4");
const QString kGlobalIPv6 = QStringLiteral("State:/Network/Global/IPv6");
const QString kGlobalDns = QStringLiteral("State:/Network/Global/DNS");
const QString kInterfacePrefix = QStringLiteral("State:/Network/Interface/");
const QString kServicePrefix = QStringLiteral("Setup:/Network/Service/");

bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

std::optional<quint32> hex32(const QByteArray& text)
{
    bool ok = false;
    const quint32 value = text.toUInt(&ok, 16);
    return ok ? std::optional<quint32>(value) : std::nullopt;
}

// A name that can stand in a key and in a path: no "/" and not "." or "..".
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") && name != QLatin1String("..");
}

// Keeps the route with the lowest metric; the first listed wins a tie.
void keepBest(std::optional<DefaultRoute>& best, DefaultRoute route)
{
    if (!best || route.metric < best->metric)
        best = std::move(route);
}

}  // namespace

namespace NetworkState {

QVariantMap plain(const QVariantMap& dictionary)
{
    QVariantMap out;
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it) {
        const QVariant& value = it.value();
        if (value.typeId() == QMetaType::QString || isNumber(value)) {
            out.insert(it.key(), value);
        } else if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
            QStringList texts;
            bool allText = true;
            for (const QVariant& item : value.toList()) {
                if (item.typeId() != QMetaType::QString) {
                    allText = false;
                    break;
                }
                texts.append(item.toString());
            }
            if (allText)
                out.insert(it.key(), texts);
        }
    }
    return out;
}

QVariantMap snapshot(const NetworkStoreOpener& open)
{
    const std::unique_ptr<NetworkStore> store = open ? open() : nullptr;
    if (!store)
        return QVariantMap{{QStringLiteral("ok"), false}};
    QVariantMap result{{QStringLiteral("ok"), true}};

    const auto dictionary = [&store](const QString& key) -> std::optional<QVariantMap> {
        const QVariant value = store->value(key);
        if (value.typeId() != QMetaType::QVariantMap)
            return std::nullopt;
        return value.toMap();
    };
    const std::optional<QVariantMap> ipv4 = dictionary(kGlobalIPv4);
    const std::optional<QVariantMap> ipv6 = dictionary(kGlobalIPv6);
    if (ipv4)
        result.insert(QStringLiteral("ipv4"), plain(*ipv4));
    if (ipv6)
        result.insert(QStringLiteral("ipv6"), plain(*ipv6));
    if (const auto dns = dictionary(kGlobalDns))
        result.insert(QStringLiteral("dns"), plain(*dns));

    // Each family's own primary interface.
    const auto primary = [&](const std::optional<QVariantMap>& global, const char* suffix, const char* key) {
        if (!global || global->isEmpty())
            return;
        const QVariant name = global->value(QStringLiteral("PrimaryInterface"));
        if (name.typeId() != QMetaType::QString)
            return;
        if (const auto found = dictionary(kInterfacePrefix + name.toString() + QLatin1String(suffix)))
            result.insert(QLatin1String(key), plain(*found));
    };
    primary(ipv4, "/IPv4", "primaryIPv4");
    primary(ipv6, "/IPv6", "primaryIPv6");

    // The service from IPv4, else from IPv6; a found value that is not text ends the search.
    const QString serviceKey = QStringLiteral("PrimaryService");
    std::optional<QVariant> service;
    if (ipv4 && !ipv4->isEmpty() && ipv4->contains(serviceKey))
        service = ipv4->value(serviceKey);
    else if (ipv6 && ipv6->contains(serviceKey))
        service = ipv6->value(serviceKey);
    if (service && service->typeId() == QMetaType::QString) {
        if (const auto found = dictionary(kServicePrefix + service->toString() + QStringLiteral("/Interface")))
            result.insert(QStringLiteral("primaryServiceInterface"), plain(*found));
    }
    return result;
}

}  // namespace NetworkState

std::optional<DefaultRoute> defaultIPv4Route(const QByteArray& table)
{
    std::optional<DefaultRoute> best;
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {   // the first line names the columns
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 8)
            continue;
        const auto destination = hex32(fields[1]);
        const auto gateway = hex32(fields[2]);
        const auto flags = hex32(fields[3]);
        const auto mask = hex32(fields[7]);
        bool metricOk = false;
        const quint32 metric = fields[6].toUInt(&metricOk);
        if (!destination || !gateway || !flags || !mask || !metricOk || *destination != 0 || *mask != 0 || !(*flags & kRouteUp))
            continue;
        QString router;
        // The table prints the address as a host-order number of network-order bytes.
        if ((*flags & kRouteGateway) && *gateway != 0)
            router = QStringLiteral("%1.%2.%3.%4")
                         .arg(*gateway & 0xff)
                         .arg((*gateway >> 8) & 0xff)
                         .arg((*gateway >> 16) & 0xff)
                         .arg((*gateway >> 24) & 0xff);
        keepBest(best, DefaultRoute{QString::fromLocal8Bit(fields[0]), router, metric});
    }
    return best;
}

std::optional<DefaultRoute> defaultIPv6Route(const QByteArray& table)
{
    static const QByteArray kZero(32, '0');
    std::optional<DefaultRoute> best;
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 10 || fields[0] != kZero || fields[1] != "00")
            continue;
        const auto metric = hex32(fields[5]);
        const auto flags = hex32(fields[8]);
        const QString interface = QString::fromLocal8Bit(fields[9]);
        if (!metric || !flags || !(*flags & kRouteUp) || (*flags & kRouteReject) || interface == QLatin1String("lo"))
            continue;
        QString router;
        const QByteArray hop = QByteArray::fromHex(fields[4]);
        if (fields[4] != kZero && hop.size() == 16)
            router = QHostAddress(reinterpret_cast<const quint8*>(hop.constData())).toString();
        keepBest(best, DefaultRoute{interface, router, *metric});
    }
    return best;
}

QStringList nameServers(const QByteArray& resolvConf)
{
    QStringList servers;
    for (const QByteArray& line : resolvConf.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 2 && fields[0] == "nameserver")
            servers.append(QString::fromLatin1(fields[1]));
    }
    return servers;
}

std::unique_ptr<LinuxNetworkStore> LinuxNetworkStore::open(const SystemFiles& files, const InterfaceAddressReader& addresses)
{
    const std::optional<QByteArray> routes = files.read(QStringLiteral("proc/net/route"), 1024 * 1024);
    if (!routes)
        return nullptr;
    std::unique_ptr<LinuxNetworkStore> store(new LinuxNetworkStore(files, addresses ? addresses() : std::vector<InterfaceAddress>()));
    store->ipv4_ = defaultIPv4Route(*routes);
    if (const auto routes6 = files.read(QStringLiteral("proc/net/ipv6_route"), 1024 * 1024))
        store->ipv6_ = defaultIPv6Route(*routes6);
    const QString resolved = QStringLiteral("run/systemd/resolve/resolv.conf");
    if (const auto resolv = files.read(files.exists(resolved) ? resolved : QStringLiteral("etc/resolv.conf")))
        store->dns_ = nameServers(*resolv);
    return store;
}

QVariant LinuxNetworkStore::global(const std::optional<DefaultRoute>& route) const
{
    if (!route)
        return QVariant();
    QVariantMap dictionary{{QStringLiteral("PrimaryInterface"), route->interface},
                           {QStringLiteral("PrimaryService"), route->interface}};
    if (!route->router.isEmpty())
        dictionary.insert(QStringLiteral("Router"), route->router);
    return dictionary;
}

QVariant LinuxNetworkStore::interfaceAddresses(const QString& interface, bool ipv6) const
{
    QStringList found;
    for (const InterfaceAddress& a : addresses_)
        if (a.interface == interface && a.ipv6 == ipv6)
            found.append(a.address);
    if (found.isEmpty())
        return QVariant();
    return QVariantMap{{QStringLiteral("Addresses"), found}};
}

QVariant LinuxNetworkStore::serviceInterface(const QString& service) const
{
    const QString device = QStringLiteral("sys/class/net/") + service;
    if (!isPlainName(service) || !files_.exists(device))
        return QVariant();
    QString devType;
    if (const auto uevent = files_.read(device + QStringLiteral("/uevent"))) {
        for (const QByteArray& line : uevent->split('\n'))
            if (line.startsWith("DEVTYPE="))
                devType = QString::fromLatin1(line.mid(8)).trimmed();
    }
    const QString linkType = files_.fact(device + QStringLiteral("/type")).value_or(QString());

    QVariantMap dictionary{{QStringLiteral("DeviceName"), service}};
    const auto kind = [&dictionary](const char* hardware, const char* type) {
        if (hardware)
            dictionary.insert(QStringLiteral("Hardware"), QString::fromLatin1(hardware));
        dictionary.insert(QStringLiteral("Type"), QString::fromLatin1(type));
    };
    if (devType == QLatin1String("wlan") || files_.exists(device + QStringLiteral("/wireless"))
        || files_.exists(device + QStringLiteral("/phy80211")))
        kind("AirPort", "Ethernet");
    else if (devType == QLatin1String("wwan"))
        kind("WWAN", "WWAN");
    else if (linkType == QLatin1String("512"))   // ARPHRD_PPP
        kind(nullptr, "PPP");
    else if (linkType == QLatin1String("1"))   // ARPHRD_ETHER
        kind("Ethernet", "Ethernet");
    return dictionary;
}

QVariant LinuxNetworkStore::value(const QString& key) const
{
    if (key == kGlobalIPv4)
        return global(ipv4_);
    if (key == kGlobalIPv6)
        return global(ipv6_);
    if (key == kGlobalDns)
        return dns_ ? QVariant(QVariantMap{{QStringLiteral("ServerAddresses"), *dns_}}) : QVariant();
    if (key.startsWith(kInterfacePrefix)) {
        const QStringList parts = key.mid(kInterfacePrefix.size()).split(QLatin1Char('/'));
        if (parts.size() == 2 && isPlainName(parts[0]) && (parts[1] == QLatin1String("IPv4") || parts[1] == QLatin1String("IPv6")))
            return interfaceAddresses(parts[0], parts[1] == QLatin1String("IPv6"));
        return QVariant();
    }
    if (key.startsWith(kServicePrefix)) {
        const QStringList parts = key.mid(kServicePrefix.size()).split(QLatin1Char('/'));
        if (parts.size() == 2 && parts[1] == QLatin1String("Interface"))
            return serviceInterface(parts[0]);
    }
    return QVariant();
}

NetworkStoreOpener linuxNetworkStore(SystemFiles files, InterfaceAddressReader addresses)
{
    return [files = std::move(files), addresses = std::move(addresses)]() -> std::unique_ptr<NetworkStore> {
        return LinuxNetworkStore::open(files, addresses);
    };
}

}  // namespace tarnwick_macos
