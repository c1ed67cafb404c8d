#include "core/singbox_config.h"

#include "core/adapter_inventory.h"
#include "core/bypass_dns.h"
#include "core/clash_api_endpoint.h"
#include "core/invalid_argument.h"

#include "tarnwick/build_settings.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace {

constexpr int kMinTunMtu = 576;
constexpr int kMaxTunMtu = 9000;
const char* const kTunAddress = "172.26.214.1/30";

Json obj(std::initializer_list<std::pair<const char*, Json>> members)
{
    Json out = Json::object();
    for (const auto& [k, v] : members)
        out[k] = v;
    return out;
}

QStringList without(const QStringList& list, const QStringList& drop)
{
    const QSet<QString> dropSet(drop.cbegin(), drop.cend());
    QStringList out;
    for (const QString& s : list) {
        if (!dropSet.contains(s))
            out.append(s);
    }
    return out;
}

// Apps whose processes live outside their bundle's own path.
QStringList appPatterns(const QString& app)
{
    QStringList patterns{SplitTunnelRules::processPathRegex(app)};
    if (app == QLatin1String("steam.app"))
        patterns.append(QStringLiteral("(?i)/steam\\.appbundle/"));
    return patterns;
}

// A rule with an optional suffix list and an optional exact list.
Json domainRule(const QStringList& suffix, const QStringList& exact, const char* key, const QString& value)
{
    Json rule = Json::object();
    if (!suffix.isEmpty())
        rule["domain_suffix"] = jsonTextArray(suffix);
    if (!exact.isEmpty())
        rule["domain"] = jsonTextArray(exact);
    rule[key] = jsonText(value);
    return rule;
}

// Loose: anything with a colon (IPv6) or shaped like a dotted quad.
bool isIpLiteral(const QString& text)
{
    static const QRegularExpression quad(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}\\z"));
    return text.contains(QLatin1Char(':')) || quad.match(text).hasMatch();
}

QString firstHostHeader(const VlessLink& link)
{
    return link.hostHeader.section(QLatin1Char(','), 0, 0).trimmed();
}

QString wireName(const VlessLink& link)
{
    if (!link.sni.isEmpty())
        return link.sni;
    if (!link.hostHeader.isEmpty())
        return firstHostHeader(link);
    return isIpLiteral(link.host) ? QString() : link.host;
}

QString httpHost(const VlessLink& link)
{
    if (!link.hostHeader.isEmpty())
        return firstHostHeader(link);
    if (!link.sni.isEmpty())
        return link.sni;
    return isIpLiteral(link.host) ? QString() : link.host;
}

QStringList httpHosts(const VlessLink& link)
{
    QStringList hosts;
    for (const QString& part : link.hostHeader.split(QLatin1Char(','))) {
        const QString h = part.trimmed();
        if (!h.isEmpty())
            hosts.append(h);
    }
    if (hosts.isEmpty()) {
        const QString h = httpHost(link);
        if (!h.isEmpty())
            hosts.append(h);
    }
    return hosts;
}

// --- support check ---

bool knownFingerprint(const QString& fp)
{
    static const QStringList known = {
        QStringLiteral("chrome_psk"), QStringLiteral("chrome_psk_shuffle"),
        QStringLiteral("chrome_padding_psk_shuffle"), QStringLiteral("chrome_pq"), QStringLiteral("chrome_pq_psk"),
        QStringLiteral("chrome"), QStringLiteral("firefox"), QStringLiteral("edge"), QStringLiteral("safari"),
        QStringLiteral("360"), QStringLiteral("qq"), QStringLiteral("ios"), QStringLiteral("android"),
        QStringLiteral("random"), QStringLiteral("randomized")};
    return known.contains(fp);
}

bool isBase64Url32(const QString& key)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{43}\\z"));
    return pattern.match(key).hasMatch();
}

bool isShortId(const QString& sid)
{
    static const QRegularExpression pattern(QStringLiteral("^(?:[0-9a-fA-F]{2}){0,8}\\z"));
    return pattern.match(sid).hasMatch();
}

std::optional<int> stdBase64Length(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9+/]+={0,2}\\z"));
    if (text.isEmpty() || text.size() % 4 != 0 || !pattern.match(text).hasMatch())
        return std::nullopt;
    const QByteArray::FromBase64Result r =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!r)
        return std::nullopt;
    return static_cast<int>(r.decoded.size());
}

std::optional<QString> reason(const char* word)
{
    return QString::fromLatin1(word);
}

std::optional<QString> securityReason(const VlessLink& link)
{
    if (link.security == QLatin1String("reality")) {
        if (!link.fp.isEmpty() && !knownFingerprint(link.fp))
            return reason("reality_fingerprint");
        if (!isBase64Url32(link.pbk))
            return reason("reality_public_key");
        if (!isShortId(link.sid))
            return reason("reality_short_id");
    } else if (link.security == QLatin1String("tls")) {
        if (!link.fp.isEmpty() && !link.isUdpBased() && !knownFingerprint(link.fp))
            return reason("tls_fingerprint");
    }
    return std::nullopt;
}

std::optional<QString> v2rayReason(const VlessLink& link)
{
    if (!VlessLink::isSupportedNetwork(link.type))
        return reason("network");
    if (!VlessLink::isSupportedSecurity(link.security))
        return reason("security");
    if (link.type == QLatin1String("quic") && link.security != QLatin1String("tls"))
        return reason("quic_needs_tls");
    return securityReason(link);
}

std::optional<QString> vmessReason(const VlessLink& link)
{
    static const QStringList ciphers = {QStringLiteral("auto"), QStringLiteral("none"), QStringLiteral("zero"),
                                        QStringLiteral("aes-128-gcm"), QStringLiteral("chacha20-poly1305"),
                                        QStringLiteral("aes-128-cfb")};
    const QString cipher = link.vmessSecurity.isEmpty() ? QStringLiteral("auto") : link.vmessSecurity;
    if (!ciphers.contains(cipher))
        return reason("vmess_security");
    if (link.alterId < 0)
        return reason("vmess_alter_id");
    return std::nullopt;
}

std::optional<QString> shadowsocksReason(const VlessLink& link)
{
    static const QStringList methods = {
        QStringLiteral("aes-128-gcm"), QStringLiteral("aes-192-gcm"), QStringLiteral("aes-256-gcm"),
        QStringLiteral("chacha20-ietf-poly1305"), QStringLiteral("xchacha20-ietf-poly1305"),
        QStringLiteral("2022-blake3-aes-128-gcm"), QStringLiteral("2022-blake3-aes-256-gcm"),
        QStringLiteral("2022-blake3-chacha20-poly1305")};
    if (!methods.contains(link.method))
        return reason("ss_method");
    if (link.password.isEmpty())
        return reason("ss_password");
    int keyLength = 0;
    if (link.method == QLatin1String("2022-blake3-aes-128-gcm"))
        keyLength = 16;
    else if (link.method == QLatin1String("2022-blake3-aes-256-gcm")
             || link.method == QLatin1String("2022-blake3-chacha20-poly1305"))
        keyLength = 32;
    if (keyLength == 0)
        return std::nullopt;
    const QStringList keys = link.password.split(QLatin1Char(':'));
    if (link.method == QLatin1String("2022-blake3-chacha20-poly1305") && keys.size() > 1)
        return reason("ss_key");
    for (const QString& key : keys) {
        if (stdBase64Length(key) != keyLength)
            return reason("ss_key");
    }
    return std::nullopt;
}

std::optional<QString> tuicReason(const VlessLink& link)
{
    static const QRegularExpression uuid(QStringLiteral(
        "^([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}|[0-9a-fA-F]{32})\\z"));
    static const QStringList congestion = {QString(), QStringLiteral("cubic"), QStringLiteral("new_reno"),
                                           QStringLiteral("bbr")};
    static const QStringList relay = {QString(), QStringLiteral("native"), QStringLiteral("quic")};
    if (!uuid.match(link.uuid).hasMatch())
        return reason("tuic_uuid");
    if (!congestion.contains(link.congestionControl))
        return reason("tuic_congestion");
    if (!relay.contains(link.udpRelayMode))
        return reason("tuic_udp_relay");
    return std::nullopt;
}

}  // namespace

// --- ApiDirectHosts ---

namespace {

std::optional<QString> hostOf(const std::optional<QString>& url)
{
    if (!url || url->isEmpty())
        return std::nullopt;
    const QUrl parsed(*url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return std::nullopt;
    return parsed.host().toLower();
}

}  // namespace

ApiDirectHosts ApiDirectHosts::from(const std::optional<QString>& subscriptionUrl, const QString& webSiteUrl,
                                    const QStringList& serviceDomains)
{
    ApiDirectHosts hosts;
    const std::optional<QString> web = hostOf(webSiteUrl);
    const std::optional<QString> sub = hostOf(subscriptionUrl);
    if (!web && !sub)
        return hosts;
    if (web)
        hosts.domainSuffix.append(*web);
    for (const QString& d : serviceDomains) {
        const QString name = d.toLower();
        if (name != web && !name.isEmpty())
            hosts.domainSuffix.append(name);
    }
    if (sub) {
        bool covered = false;
        for (const QString& s : hosts.domainSuffix)
            covered = covered || *sub == s || sub->endsWith(QLatin1Char('.') + s);
        if (!covered)
            hosts.domain.append(*sub);
    }
    return hosts;
}

Json ApiDirectHosts::asRule(const QString& key, const QString& value) const
{
    return domainRule(domainSuffix, domain, key.toUtf8().constData(), value);
}

ServiceHosts ServiceHosts::fromBuildSettings()
{
    ServiceHosts h;
    h.probeHost = QString::fromUtf8(build_settings::kProbeHost);
    h.captiveHost = QString::fromUtf8(build_settings::kCaptiveHost);
    h.probeIpv4 = QString::fromUtf8(build_settings::kProbeIpv4);
    h.webSiteUrl = QStringLiteral("https://") + QString::fromUtf8(build_settings::kMainSite);
    // The web domain, then the API hosts: the service's own names.
    h.serviceDomains.append(QString::fromUtf8(build_settings::kMainSite));
    for (const char* host : build_settings::kApiHosts) {
        const QString name = QString::fromUtf8(host);
        if (!h.serviceDomains.contains(name))
            h.serviceDomains.append(name);
    }
    return h;
}

// --- generator ---

SingboxConfigGenerator::SingboxConfigGenerator(QString externalController, QString secret, ServiceHosts hosts)
    : externalController_(std::move(externalController)), secret_(std::move(secret)), hosts_(std::move(hosts))
{
}

const QStringList& SingboxConfigGenerator::torrentProcessNames()
{
    static const QStringList names = {
    QStringLiteral("qbittorrent.exe"), QStringLiteral("qbittorrent"), QStringLiteral("uTorrent.exe"),
    QStringLiteral("utorrent.exe"), QStringLiteral("BitTorrent.exe"), QStringLiteral("bittorrent.exe"),
    QStringLiteral("transmission.exe"), QStringLiteral("transmission-qt.exe"),
    QStringLiteral("transmission-daemon.exe"), QStringLiteral("deluge.exe"), QStringLiteral("deluged.exe"),
    QStringLiteral("tixati.exe"), QStringLiteral("MediaGet.exe"), QStringLiteral("mediaget.exe"),
    QStringLiteral("Zona.exe"), QStringLiteral("zona.exe"), QStringLiteral("ace_engine.exe"),
    QStringLiteral("BiglyBT.exe"), QStringLiteral("biglybt.exe"), QStringLiteral("PicoTorrent.exe"),
    QStringLiteral("picotorrent.exe"), QStringLiteral("qbittorrent-nox.exe"), QStringLiteral("utweb.exe"),
    QStringLiteral("uTorrentWeb.exe"), QStringLiteral("utorrentweb.exe"), QStringLiteral("Vuze.exe"),
    QStringLiteral("vuze.exe"), QStringLiteral("Azureus.exe"), QStringLiteral("azureus.exe"),
    QStringLiteral("FrostWire.exe"), QStringLiteral("frostwire.exe"), QStringLiteral("Folx.exe"),
    QStringLiteral("folx.exe"), QStringLiteral("WebTorrent.exe"), QStringLiteral("webtorrent.exe"),
    QStringLiteral("WebTorrent Desktop.exe"), QStringLiteral("webtorrent desktop.exe"), QStringLiteral("Motrix.exe"),
    QStringLiteral("motrix.exe"), QStringLiteral("aria2c.exe"), QStringLiteral("Stremio.exe"),
    QStringLiteral("stremio.exe"), QStringLiteral("stremio-service.exe"), QStringLiteral("StremioService.exe"),
    QStringLiteral("stremioservice.exe"), QStringLiteral("ace_stream.exe"), QStringLiteral("AceStream.exe"),
    QStringLiteral("acestream.exe"), QStringLiteral("TorrentStream.exe"), QStringLiteral("torrentstream.exe"),
    QStringLiteral("Thunder.exe"), QStringLiteral("thunder.exe"), QStringLiteral("ThunderPlatform.exe"),
    QStringLiteral("thunderplatform.exe"), QStringLiteral("Halite.exe"), QStringLiteral("halite.exe"),
    QStringLiteral("torrex.exe"), QStringLiteral("Torrex.exe"), QStringLiteral("qbittorrent4.exe"),
    QStringLiteral("Transmission"), QStringLiteral("transmission"), QStringLiteral("transmission-daemon"),
    QStringLiteral("uTorrent"), QStringLiteral("utorrent"), QStringLiteral("BitTorrent"),
    QStringLiteral("bittorrent"), QStringLiteral("Deluge"), QStringLiteral("deluge"), QStringLiteral("deluged"),
    QStringLiteral("Folx"), QStringLiteral("folx"), QStringLiteral("Motrix"), QStringLiteral("motrix"),
    QStringLiteral("BiglyBT"), QStringLiteral("biglybt"), QStringLiteral("Vuze"), QStringLiteral("vuze"),
    QStringLiteral("WebTorrent"), QStringLiteral("webtorrent"), QStringLiteral("aria2c"),
    QStringLiteral("qbittorrent-nox"), QStringLiteral("Stremio"), QStringLiteral("stremio")
    };
    return names;
}

bool SingboxConfigGenerator::hasBypassDnsRules(const SplitTunnelRules& rules)
{
    return hasBypassDnsRulesOf(rules.sanitized());
}

bool SingboxConfigGenerator::hasBypassDnsRulesOf(const SplitTunnelRules& cleaned)
{
    if (cleaned.enabled && (!cleaned.apps.isEmpty() || !cleaned.sites.isEmpty()))
        return true;
    return !cleaned.activeServerApps().isEmpty() || !cleaned.serverSuffixDomains().isEmpty()
           || !cleaned.serverExactDomains().isEmpty();
}

Json SingboxConfigGenerator::build(const CoreConfigInputs& in) const
{
    if (in.links.isEmpty())
        throw InvalidArgument(QString(), QStringLiteral("at least one vless link is required"), QString());
    if (in.tunMtu < kMinTunMtu || in.tunMtu > kMaxTunMtu)
        throw InvalidArgument(QStringLiteral("tunMtu"), QStringLiteral("must be within 576..9000"),
                              QString::number(in.tunMtu));
    if (!isSelectableTarnwickInterfaceName(in.tunInterfaceName))
        throw InvalidArgument(QStringLiteral("tunInterfaceName"),
                              QStringLiteral("must be a canonical Tarnwick TUN name"), in.tunInterfaceName);
    requireValidClashApiController(externalController_);
    // An open controller on 127.0.0.1 would let any local process switch nodes.
    if (secret_.isEmpty())
        throw InvalidArgument(QStringLiteral("secret"), QStringLiteral("must not be empty"), QString());

    const SplitTunnelRules rules = in.splitTunnel.sanitized();
    const QStringList ownApps = rules.enabled ? rules.apps : QStringList();
    const QStringList ownSites = rules.enabled ? rules.sites : QStringList();
    QStringList ownAppPatterns;
    for (const QString& app : ownApps)
        ownAppPatterns += appPatterns(app);
    const QStringList serverSuffix = without(rules.serverSuffixDomains(), ownSites);
    const QStringList serverExact = without(without(rules.serverExactDomains(), ownSites), serverSuffix);
    QStringList serverAppPatterns;
    for (const QString& app : rules.activeServerApps()) {
        if (!ownApps.contains(app))
            serverAppPatterns += appPatterns(app);
    }
    const QStringList keepSuffix = rules.keepSuffixDomains();
    const QStringList keepExact = rules.keepExactDomains();
    const QStringList serverRanges = rules.serverEnabled ? rules.serverIpRanges : QStringList();
    const ApiDirectHosts api = ApiDirectHosts::from(in.subscriptionUrl, hosts_.webSiteUrl, hosts_.serviceDomains);
    const bool probeRules = !api.isEmpty() || !ownAppPatterns.isEmpty() || !serverAppPatterns.isEmpty()
                            || !ownSites.isEmpty() || !serverSuffix.isEmpty() || !serverExact.isEmpty()
                            || !serverRanges.isEmpty();
    std::optional<QString> bypassServer;
    if (in.bypassDns && isUsableBypassDnsLiteral(*in.bypassDns) && hasBypassDnsRulesOf(rules))
        bypassServer = in.bypassDns;
    const QString directDns = bypassServer ? QStringLiteral("bypass") : QStringLiteral("local");
    const QStringList probeHosts{hosts_.probeHost, hosts_.captiveHost};
    const bool keepRules = !keepSuffix.isEmpty() || !keepExact.isEmpty();
    const bool serverDomainRules = !serverSuffix.isEmpty() || !serverExact.isEmpty();

    Json outboundList = outbounds(in.links, in.selectedIndex, in.dialAddresses);

    Json doc = Json::object();
    const bool quietLog = in.coreLog == CoreLogMode::stats || in.coreLog == CoreLogMode::off;
    doc["log"] = obj({{"level", quietLog ? "warn" : "info"}, {"timestamp", true}});
    doc["experimental"] = obj({{"clash_api", obj({{"external_controller", jsonText(externalController_)},
                                                   {"secret", jsonText(secret_)}})}});

    Json servers = Json::array();
    servers.push_back(obj({{"type", in.dnsRemote == RemoteDnsMode::doh ? "https" : "tcp"},
                           {"tag", "remote"},
                           {"server", "1.1.1.1"},
                           {"detour", "proxy"}}));
    servers.push_back(obj({{"type", "udp"}, {"tag", "local"}, {"server", "8.8.8.8"}}));
    if (bypassServer)
        servers.push_back(obj({{"type", "udp"}, {"tag", "bypass"}, {"server", jsonText(*bypassServer)}}));

    Json dnsRules = Json::array();
    dnsRules.push_back(obj({{"process_name", jsonTextArray(torrentProcessNames())}, {"server", "local"}}));
    if (probeRules)
        dnsRules.push_back(obj({{"domain", jsonTextArray(probeHosts)}, {"server", "remote"}}));
    if (!api.isEmpty())
        dnsRules.push_back(api.asRule(QStringLiteral("server"), QStringLiteral("local")));
    if (!ownAppPatterns.isEmpty())
        dnsRules.push_back(obj({{"process_path_regex", jsonTextArray(ownAppPatterns)}, {"server", jsonText(directDns)}}));
    if (!ownSites.isEmpty())
        dnsRules.push_back(obj({{"domain_suffix", jsonTextArray(ownSites)}, {"server", jsonText(directDns)}}));
    if (keepRules)
        dnsRules.push_back(domainRule(keepSuffix, keepExact, "server", QStringLiteral("remote")));
    if (!serverAppPatterns.isEmpty())
        dnsRules.push_back(
            obj({{"process_path_regex", jsonTextArray(serverAppPatterns)}, {"server", jsonText(directDns)}}));
    if (serverDomainRules)
        dnsRules.push_back(domainRule(serverSuffix, serverExact, "server", directDns));

    Json dns = Json::object();
    dns["servers"] = servers;
    dns["rules"] = dnsRules;
    dns["final"] = "remote";
    dns["strategy"] = "prefer_ipv4";
    doc["dns"] = dns;

    Json inbounds = Json::array();
    inbounds.push_back(obj({{"type", "tun"},
                            {"tag", "tun-in"},
                            {"interface_name", jsonText(in.tunInterfaceName)},
                            {"address", Json::array({kTunAddress})},
                            {"mtu", in.tunMtu},
                            {"auto_route", true},
                            {"strict_route", true},
                            {"stack", "system"}}));
    doc["inbounds"] = inbounds;
    doc["outbounds"] = outboundList;

    Json routeRules = Json::array();
    routeRules.push_back(obj({{"action", "sniff"}}));
    routeRules.push_back(obj({{"protocol", "dns"}, {"action", "hijack-dns"}}));
    routeRules.push_back(obj({{"process_name", jsonTextArray(torrentProcessNames())}, {"outbound", "direct"}}));
    if (probeRules)
        routeRules.push_back(obj({{"domain", jsonTextArray(probeHosts)}, {"outbound", "proxy"}}));
    if (!serverRanges.isEmpty())
        routeRules.push_back(
            obj({{"ip_cidr", jsonTextArray({hosts_.probeIpv4 + QStringLiteral("/32")})}, {"outbound", "proxy"}}));
    routeRules.push_back(obj({{"ip_is_private", true}, {"outbound", "direct"}}));
    if (!api.isEmpty())
        routeRules.push_back(api.asRule(QStringLiteral("outbound"), QStringLiteral("direct")));
    routeRules.push_back(obj({{"protocol", "bittorrent"}, {"network", "tcp"}, {"outbound", "direct"}}));
    if (!ownAppPatterns.isEmpty())
        routeRules.push_back(obj({{"process_path_regex", jsonTextArray(ownAppPatterns)}, {"outbound", "direct"}}));
    if (!ownSites.isEmpty())
        routeRules.push_back(obj({{"domain_suffix", jsonTextArray(ownSites)}, {"outbound", "direct"}}));
    if (keepRules)
        routeRules.push_back(domainRule(keepSuffix, keepExact, "outbound", QStringLiteral("proxy")));
    if (!serverAppPatterns.isEmpty())
        routeRules.push_back(obj({{"process_path_regex", jsonTextArray(serverAppPatterns)}, {"outbound", "direct"}}));
    if (serverDomainRules)
        routeRules.push_back(domainRule(serverSuffix, serverExact, "outbound", QStringLiteral("direct")));
    if (!serverRanges.isEmpty())
        routeRules.push_back(obj({{"ip_cidr", jsonTextArray(serverRanges)}, {"outbound", "direct"}}));

    Json route = Json::object();
    route["auto_detect_interface"] = true;
    route["default_domain_resolver"] = obj({{"server", "local"}});
    route["final"] = "proxy";
    route["rules"] = routeRules;
    doc["route"] = route;
    return doc;
}

QString SingboxConfigGenerator::buildJson(const CoreConfigInputs& in) const
{
    return jsonIndented(build(in));
}

// --- support check ---

SupportedLinkSet SingboxConfigGenerator::selectSupported(const QList<VlessLink>& links)
{
    QList<VlessLink> supported;
    QStringList dropped;
    for (const VlessLink& link : links) {
        if (!unsupportedReason(link)) {
            supported.append(link);
            continue;
        }
        const QString label = link.transportLabel();
        if (!dropped.contains(label))
            dropped.append(label);
    }
    return SupportedLinkSet(std::move(supported), std::move(dropped));
}

std::optional<QString> SingboxConfigGenerator::unsupportedReason(const VlessLink& link)
{
    const QString& p = link.protocol;
    if (p == QLatin1String("vless") || p == QLatin1String("trojan"))
        return v2rayReason(link);
    if (p == QLatin1String("vmess")) {
        if (std::optional<QString> r = v2rayReason(link))
            return r;
        return vmessReason(link);
    }
    if (p == QLatin1String("ss"))
        return shadowsocksReason(link);
    if (p == QLatin1String("hy2")) {
        if (link.security != QLatin1String("tls"))
            return reason("hy2_needs_tls");
        if (!link.obfs.isEmpty() && (link.obfs != QLatin1String("salamander") || link.obfsPassword.isEmpty()))
            return reason("hy2_obfs");
        return std::nullopt;
    }
    if (p == QLatin1String("tuic")) {
        if (link.security != QLatin1String("tls"))
            return reason("tuic_needs_tls");
        return tuicReason(link);
    }
    if (p == QLatin1String("anytls")) {
        if (link.security != QLatin1String("tls") && link.security != QLatin1String("reality"))
            return reason("anytls_needs_tls");
        return securityReason(link);
    }
    return reason("protocol");
}

// --- outbounds ---

QString SingboxConfigGenerator::flowFor(const VlessLink& link)
{
    const bool vision = link.protocol == QLatin1String("vless")
                        && link.flow.trimmed().toLower() == QLatin1String("xtls-rprx-vision")
                        && link.type == QLatin1String("tcp")
                        && (link.security == QLatin1String("reality") || link.security == QLatin1String("tls"));
    return vision ? QStringLiteral("xtls-rprx-vision") : QString();
}

bool SingboxConfigGenerator::isIpv4Literal(const QString& text)
{
    return ipv4Bytes(text).has_value();
}

std::optional<QString> SingboxConfigGenerator::dialAddressFor(const VlessLink& link,
                                                              const QHash<QString, QString>& dialAddresses)
{
    if (dialAddresses.isEmpty() || isIpLiteral(link.host))
        return std::nullopt;
    const auto it = dialAddresses.constFind(link.host);
    if (it == dialAddresses.cend() || !isIpv4Literal(*it) || !isUsableBypassDnsLiteral(*it))
        return std::nullopt;
    if (link.type == QLatin1String("grpc") && link.security == QLatin1String("none"))
        return std::nullopt;
    return *it;
}

Json SingboxConfigGenerator::outbounds(const QList<VlessLink>& links, int selectedIndex,
                                       const QHash<QString, QString>& dialAddresses)
{
    Json list = Json::array();
    const Json direct = obj({{"type", "direct"}, {"tag", "direct"}});
    if (links.size() == 1) {
        list.push_back(outbound(links.first(), QStringLiteral("proxy"), dialAddressFor(links.first(), dialAddresses)));
        list.push_back(direct);
        return list;
    }
    QStringList tags;
    for (qsizetype i = 0; i < links.size(); ++i)
        tags.append(QStringLiteral("proxy-") + QString::number(i + 1));
    const qsizetype chosen = selectedIndex < 0 || selectedIndex >= links.size() ? 0 : selectedIndex;
    list.push_back(obj({{"type", "selector"},
                        {"tag", "proxy"},
                        {"outbounds", jsonTextArray(tags)},
                        {"default", jsonText(tags[chosen])}}));
    for (qsizetype i = 0; i < links.size(); ++i)
        list.push_back(outbound(links[i], tags[i], dialAddressFor(links[i], dialAddresses)));
    list.push_back(direct);
    return list;
}

Json SingboxConfigGenerator::outbound(const VlessLink& link, const QString& tag,
                                      const std::optional<QString>& dialAddress)
{
    if (const std::optional<QString> why = unsupportedReason(link))
        throw InvalidArgument(QStringLiteral("links"),
                              QStringLiteral("unsupported link %1 (%2)").arg(link.transportLabel(), *why),
                              link.transportLabel());
    const QString& p = link.protocol;
    if (p == QLatin1String("vmess")) {
        Json o = serverBlock(QStringLiteral("vmess"), link, tag, dialAddress);
        o["uuid"] = jsonText(link.uuid);
        o["security"] = jsonText(link.vmessSecurity.isEmpty() ? QStringLiteral("auto") : link.vmessSecurity);
        if (link.alterId > 0)
            o["alter_id"] = link.alterId;
        o["packet_encoding"] = "xudp";
        withTlsAndTransport(o, link);
        return o;
    }
    if (p == QLatin1String("trojan")) {
        Json o = serverBlock(QStringLiteral("trojan"), link, tag, dialAddress);
        o["password"] = jsonText(link.password);
        withTlsAndTransport(o, link);
        return o;
    }
    if (p == QLatin1String("ss")) {
        Json o = serverBlock(QStringLiteral("shadowsocks"), link, tag, dialAddress);
        o["method"] = jsonText(link.method);
        o["password"] = jsonText(link.password);
        return o;
    }
    if (p == QLatin1String("hy2")) {
        Json o = serverBlock(QStringLiteral("hysteria2"), link, tag, dialAddress);
        if (!link.obfs.isEmpty())
            o["obfs"] = obj({{"type", jsonText(link.obfs)}, {"password", jsonText(link.obfsPassword)}});
        if (!link.password.isEmpty())
            o["password"] = jsonText(link.password);
        o["tls"] = *tls(link);
        return o;
    }
    if (p == QLatin1String("tuic")) {
        Json o = serverBlock(QStringLiteral("tuic"), link, tag, dialAddress);
        o["uuid"] = jsonText(link.uuid);
        if (!link.password.isEmpty())
            o["password"] = jsonText(link.password);
        if (!link.congestionControl.isEmpty())
            o["congestion_control"] = jsonText(link.congestionControl);
        if (!link.udpRelayMode.isEmpty())
            o["udp_relay_mode"] = jsonText(link.udpRelayMode);
        o["tls"] = *tls(link);
        return o;
    }
    if (p == QLatin1String("anytls")) {
        Json o = serverBlock(QStringLiteral("anytls"), link, tag, dialAddress);
        o["password"] = jsonText(link.password);
        o["tls"] = *tls(link);
        return o;
    }
    Json o = serverBlock(QStringLiteral("vless"), link, tag, dialAddress);
    o["uuid"] = jsonText(link.uuid);
    const QString flow = flowFor(link);
    if (!flow.isEmpty())
        o["flow"] = jsonText(flow);
    o["packet_encoding"] = "xudp";
    withTlsAndTransport(o, link);
    return o;
}

Json SingboxConfigGenerator::serverBlock(const QString& type, const VlessLink& link, const QString& tag,
                                         const std::optional<QString>& dialAddress)
{
    const QString server = dialAddress.value_or(link.host);
    Json o = Json::object();
    o["type"] = jsonText(type);
    o["tag"] = jsonText(tag);
    o["server"] = jsonText(server);
    o["server_port"] = link.port;
    if (!isIpLiteral(server))
        o["domain_resolver"] = obj({{"server", "local"}, {"strategy", "ipv4_only"}});
    return o;
}

void SingboxConfigGenerator::withTlsAndTransport(Json& object, const VlessLink& link)
{
    if (std::optional<Json> t = tls(link))
        object["tls"] = *t;
    if (std::optional<Json> t = transport(link))
        object["transport"] = *t;
}

std::optional<Json> SingboxConfigGenerator::tls(const VlessLink& link)
{
    if (link.security == QLatin1String("reality")) {
        return obj({{"enabled", true},
                    {"server_name", jsonText(wireName(link))},
                    {"utls", obj({{"enabled", true}, {"fingerprint", jsonText(link.fp)}})},
                    {"reality", obj({{"enabled", true},
                                     {"public_key", jsonText(link.pbk)},
                                     {"short_id", jsonText(link.sid)}})}});
    }
    if (link.security == QLatin1String("tls")) {
        Json o = obj({{"enabled", true}, {"server_name", jsonText(wireName(link))}});
        if (!link.alpn.isEmpty())
            o["alpn"] = jsonTextArray(link.alpn);
        if (link.allowInsecure)
            o["insecure"] = true;
        if (!link.fp.isEmpty() && !link.isUdpBased())
            o["utls"] = obj({{"enabled", true}, {"fingerprint", jsonText(link.fp)}});
        return o;
    }
    return std::nullopt;
}

std::optional<Json> SingboxConfigGenerator::transport(const VlessLink& link)
{
    const QString& t = link.type;
    if (t == QLatin1String("grpc")) {
        return obj({{"type", "grpc"},
                    {"service_name", jsonText(link.serviceName)},
                    {"idle_timeout", "6m"},
                    {"ping_timeout", "20s"}});
    }
    if (t == QLatin1String("ws")) {
        Json o = obj({{"type", "ws"}});
        if (!link.path.isEmpty())
            o["path"] = jsonText(link.path);
        const QString host = httpHost(link);
        if (!host.isEmpty())
            o["headers"] = obj({{"Host", jsonText(host)}});
        return o;
    }
    if (t == QLatin1String("http")) {
        Json o = obj({{"type", "http"}});
        const QStringList hosts = httpHosts(link);
        if (!hosts.isEmpty())
            o["host"] = jsonTextArray(hosts);
        if (!link.path.isEmpty())
            o["path"] = jsonText(link.path);
        return o;
    }
    if (t == QLatin1String("httpupgrade")) {
        Json o = obj({{"type", "httpupgrade"}});
        const QString host = httpHost(link);
        if (!host.isEmpty())
            o["host"] = jsonText(host);
        if (!link.path.isEmpty())
            o["path"] = jsonText(link.path);
        return o;
    }
    if (t == QLatin1String("quic"))
        return obj({{"type", "quic"}});
    return std::nullopt;
}
