#include "core/clash_api_endpoint.h"
#include "core/invalid_argument.h"
#include "core/proxy_links.h"
#include "core/singbox_config.h"

#include "support/thrown_text.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QUrl>

namespace {

const char* const kPbk = "Zc6cNmDdbEwm1wq4ZCZM9Ro2Gq6yDzH1Sx9Y5cgJbXc";
const char* const kController = "127.0.0.1:9090";
const char* const kSecret = "5f1d3c9a0b7e4d2c8a6f1e3b9d0c7a4e";

ServiceHosts testHosts()
{
    ServiceHosts h;
    h.probeHost = "probe.test.example";
    h.captiveHost = "captive.test.example";
    h.probeIpv4 = "198.51.100.7";
    h.webSiteUrl = "https://web.test.example";
    h.serviceDomains = {"web.test.example", "bot.test.example", "alt.test.example"};
    return h;
}

SingboxConfigGenerator generator(QString secret = kSecret, QString controller = kController)
{
    return SingboxConfigGenerator(controller, secret, testHosts());
}

// The document as the core reads it: the generator's text, parsed back.
Json built(const SingboxConfigGenerator& g, const CoreConfigInputs& in)
{
    return *json_read::parse(g.buildJson(in).toUtf8());
}

VlessLink link(const QString& text)
{
    return ProxyLinks::parse(text);
}

VlessLink realityLink()
{
    return link(QStringLiteral("vless://11111111-2222-3333-4444-555555555555@nl.node.example:443?type=tcp"
                               "&security=reality&sni=www.microsoft.com&fp=chrome&pbk=%1&sid=ab12"
                               "&flow=xtls-rprx-vision#NL")
                    .arg(kPbk));
}

CoreConfigInputs minimalInputs()
{
    CoreConfigInputs in;
    in.links = {realityLink()};
    in.tunMtu = 1500;
    return in;
}

// Prints the JSON patch that turns `actual` into `expected`.
void expectSameDocument(const Json& actual, const Json& expected)
{
    if (actual == expected)
        return;
    ADD_FAILURE() << "documents differ; patch from actual to expected:\n"
                  << Json::diff(actual, expected).dump(2) << "\nactual:\n"
                  << actual.dump(2);
}

QStringList texts(const Json& array)
{
    QStringList out;
    for (const Json& item : array)
        out.append(QString::fromStdString(item.get<std::string>()));
    return out;
}

// What must hold for every document the generator writes.
void checkInvariants(const QString& text)
{
    const std::optional<Json> parsed = json_read::parse(text.toUtf8());
    ASSERT_TRUE(parsed && parsed->is_object()) << "output does not parse back";
    const Json& doc = *parsed;

    std::vector<std::string> keys;
    for (const auto& [k, v] : doc.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"log", "experimental", "dns", "inbounds", "outbounds", "route"}));

    const Json& api = doc["experimental"]["clash_api"];
    EXPECT_TRUE(isValidClashApiController(QString::fromStdString(api["external_controller"].get<std::string>())));
    ASSERT_TRUE(api.contains("secret"));
    EXPECT_FALSE(api["secret"].get<std::string>().empty());

    QSet<QString> tags;
    for (const Json& o : doc["outbounds"])
        tags.insert(QString::fromStdString(o["tag"].get<std::string>()));
    EXPECT_EQ(tags.size(), static_cast<qsizetype>(doc["outbounds"].size())) << "duplicate outbound tags";
    EXPECT_TRUE(tags.contains("proxy"));
    EXPECT_TRUE(tags.contains("direct"));
    for (const Json& o : doc["outbounds"]) {
        if (o["type"] == "selector") {
            for (const QString& t : texts(o["outbounds"]))
                EXPECT_TRUE(tags.contains(t)) << t.toStdString();
            EXPECT_TRUE(tags.contains(QString::fromStdString(o["default"].get<std::string>())));
        }
    }
    for (const Json& r : doc["route"]["rules"]) {
        if (r.contains("outbound")) {
            EXPECT_TRUE(tags.contains(QString::fromStdString(r["outbound"].get<std::string>()))) << r.dump();
        }
    }
    EXPECT_TRUE(tags.contains(QString::fromStdString(doc["route"]["final"].get<std::string>())));

    QSet<QString> dnsTags;
    for (const Json& s : doc["dns"]["servers"]) {
        dnsTags.insert(QString::fromStdString(s["tag"].get<std::string>()));
        if (s["tag"] == "remote") {
            EXPECT_EQ(s["detour"], "proxy") << "the remote DNS server must go through the tunnel";
        }
        if (s.contains("detour")) {
            EXPECT_TRUE(tags.contains(QString::fromStdString(s["detour"].get<std::string>())));
        }
    }
    for (const Json& r : doc["dns"]["rules"])
        EXPECT_TRUE(dnsTags.contains(QString::fromStdString(r["server"].get<std::string>()))) << r.dump();
    EXPECT_TRUE(dnsTags.contains(QString::fromStdString(doc["dns"]["final"].get<std::string>())));
}

TEST(SingboxConfig, WholeDocumentWithSeveralProtocolsAndASplitTunnel)
{
    CoreConfigInputs in;
    in.links = {
        realityLink(),
        link("trojan://trojan-pw@de.node.example:8443?type=ws&path=/tw&host=cdn.node.example&sni=de.node.example"
             "&alpn=h2,http/1.1&fp=firefox#DE"),
        link("ss://aes-256-gcm:ss-pw@203.0.113.5:8388#RAW"),
    };
    in.bypassDns = "192.168.1.1";
    in.coreLog = CoreLogMode::full;
    in.dialAddresses = {{"de.node.example", "198.51.100.20"}, {"nl.node.example", "127.0.0.1"}};
    in.dnsRemote = RemoteDnsMode::doh;
    in.selectedIndex = 1;
    in.subscriptionUrl = "https://panel.other.example/sub/abc";
    in.tunMtu = 1400;
    in.splitTunnel = SplitTunnelRules{}.copyWith({
        .apps = QStringList{"/Applications/Telegram.app", "Steam.app", "bad:name"},
        .sites = QStringList{"example.org", "shared.example"},
        .serverEntries = QList<ServerBypassEntry>{{"*.ru", ServerBypassMatch::suffix, ServerBypassCategory::gov},
                                                  {"shared.example", ServerBypassMatch::suffix,
                                                   ServerBypassCategory::shop},
                                                  {"bank.example", ServerBypassMatch::exact, ServerBypassCategory::bank},
                                                  {"news.example", ServerBypassMatch::exact,
                                                   ServerBypassCategory::media}},
        .serverApps = QList<ServerBypassApp>{{"Telegram.app", ServerBypassCategory::service, true},
                                             {"Discord.app", ServerBypassCategory::service, true}},
        .serverKeep = QList<ServerBypassEntry>{{"keep.example", ServerBypassMatch::exact, ServerBypassCategory::other}},
        .serverIpRanges = QStringList{"5.0.0.0/8", "5.0.0.1/8"},
        .disabledCategories = QList<ServerBypassCategory>{ServerBypassCategory::media},
    });

    const Json expected = Json::parse(QStringLiteral(R"JSON({
  "log": {"level": "info", "timestamp": true},
  "experimental": {"clash_api": {"external_controller": "127.0.0.1:9090", "secret": "%1"}},
  "dns": {
    "servers": [
      {"type": "https", "tag": "remote", "server": "1.1.1.1", "detour": "proxy"},
      {"type": "udp", "tag": "local", "server": "8.8.8.8"},
      {"type": "udp", "tag": "bypass", "server": "192.168.1.1"}
    ],
    "rules": [
      {"process_name": "TORRENT", "server": "local"},
      {"domain": ["probe.test.example", "captive.test.example"], "server": "remote"},
      {"domain_suffix": ["web.test.example", "bot.test.example", "alt.test.example"],
       "domain": ["panel.other.example"], "server": "local"},
      {"process_path_regex": ["(?i)/telegram\\.app/", "(?i)/steam\\.app/", "(?i)/steam\\.appbundle/"],
       "server": "bypass"},
      {"domain_suffix": ["example.org", "shared.example"], "server": "bypass"},
      {"domain": ["keep.example"], "server": "remote"},
      {"process_path_regex": ["(?i)/discord\\.app/"], "server": "bypass"},
      {"domain_suffix": ["ru"], "domain": ["bank.example"], "server": "bypass"}
    ],
    "final": "remote",
    "strategy": "prefer_ipv4"
  },
  "inbounds": [
    {"type": "tun", "tag": "tun-in", "interface_name": "tarnwick-tun", "address": ["172.26.214.1/30"],
     "mtu": 1400, "auto_route": true, "strict_route": true, "stack": "system"}
  ],
  "outbounds": [
    {"type": "selector", "tag": "proxy", "outbounds": ["proxy-1", "proxy-2", "proxy-3"], "default": "proxy-2"},
    {"type": "vless", "tag": "proxy-1", "server": "nl.node.example", "server_port": 443,
     "domain_resolver": {"server": "local", "strategy": "ipv4_only"},
     "uuid": "11111111-2222-3333-4444-555555555555", "flow": "xtls-rprx-vision", "packet_encoding": "xudp",
     "tls": {"enabled": true, "server_name": "www.microsoft.com", "utls": {"enabled": true, "fingerprint": "chrome"},
             "reality": {"enabled": true, "public_key": "%2", "short_id": "ab12"}}},
    {"type": "trojan", "tag": "proxy-2", "server": "198.51.100.20", "server_port": 8443, "password": "trojan-pw",
     "tls": {"enabled": true, "server_name": "de.node.example", "alpn": ["h2", "http/1.1"],
             "utls": {"enabled": true, "fingerprint": "firefox"}},
     "transport": {"type": "ws", "path": "/tw", "headers": {"Host": "cdn.node.example"}}},
    {"type": "shadowsocks", "tag": "proxy-3", "server": "203.0.113.5", "server_port": 8388,
     "method": "aes-256-gcm", "password": "ss-pw"},
    {"type": "direct", "tag": "direct"}
  ],
  "route": {
    "auto_detect_interface": true,
    "default_domain_resolver": {"server": "local"},
    "final": "proxy",
    "rules": [
      {"action": "sniff"},
      {"protocol": "dns", "action": "hijack-dns"},
      {"process_name": "TORRENT", "outbound": "direct"},
      {"domain": ["probe.test.example", "captive.test.example"], "outbound": "proxy"},
      {"ip_cidr": ["198.51.100.7/32"], "outbound": "proxy"},
      {"ip_is_private": true, "outbound": "direct"},
      {"domain_suffix": ["web.test.example", "bot.test.example", "alt.test.example"],
       "domain": ["panel.other.example"], "outbound": "direct"},
      {"protocol": "bittorrent", "network": "tcp", "outbound": "direct"},
      {"process_path_regex": ["(?i)/telegram\\.app/", "(?i)/steam\\.app/", "(?i)/steam\\.appbundle/"],
       "outbound": "direct"},
      {"domain_suffix": ["example.org", "shared.example"], "outbound": "direct"},
      {"domain": ["keep.example"], "outbound": "proxy"},
      {"process_path_regex": ["(?i)/discord\\.app/"], "outbound": "direct"},
      {"domain_suffix": ["ru"], "domain": ["bank.example"], "outbound": "direct"},
      {"ip_cidr": ["5.0.0.0/8"], "outbound": "direct"}
    ]
  }
})JSON")
                                          .arg(kSecret, kPbk)
                                          .toStdString());
    Json want = expected;
    Json torrent = Json::array();
    for (const QString& n : SingboxConfigGenerator::torrentProcessNames())
        torrent.push_back(n.toStdString());
    want["dns"]["rules"][0]["process_name"] = torrent;
    want["route"]["rules"][2]["process_name"] = torrent;

    const QString text = generator().buildJson(in);
    checkInvariants(text);
    expectSameDocument(*json_read::parse(text.toUtf8()), want);
    EXPECT_TRUE(text.startsWith("{\n  \"log\": {\n    \"level\""));   // two-space indent
    EXPECT_EQ(SingboxConfigGenerator::torrentProcessNames().size(), 83);
}

TEST(SingboxConfig, PlainDocumentHasOnlyTheFixedRules)
{
    const Json doc = built(generator(), minimalInputs());
    std::vector<std::string> dnsShape;
    for (const Json& r : doc["dns"]["rules"])
        dnsShape.push_back(r.begin().key());
    EXPECT_EQ(dnsShape, (std::vector<std::string>{"process_name", "domain", "domain_suffix"}));
    std::vector<std::string> routeShape;
    for (const Json& r : doc["route"]["rules"])
        routeShape.push_back(r.begin().key());
    EXPECT_EQ(routeShape, (std::vector<std::string>{"action", "protocol", "process_name", "domain", "ip_is_private",
                                                    "domain_suffix", "protocol"}));
    EXPECT_EQ(doc["outbounds"].size(), 2u);
    EXPECT_EQ(doc["outbounds"][0]["tag"], "proxy");
    EXPECT_EQ(doc["dns"]["servers"].size(), 2u);
    EXPECT_EQ(doc["dns"]["servers"][0]["type"], "tcp");
    EXPECT_EQ(doc["log"]["level"], "info");   // redacted by default
}

TEST(SingboxConfig, InvariantsHoldAcrossInputs)
{
    std::vector<CoreConfigInputs> variants;
    variants.push_back(minimalInputs());
    CoreConfigInputs many = minimalInputs();
    many.links.append(link("hy2://pw@hy.node.example?sni=hy.node.example"));
    many.links.append(link("tuic://2dd6b4d3-5c6e-4a8e-9d1f-0a1b2c3d4e5f:pw@203.0.113.9:443?congestion_control=bbr"));
    many.links.append(link("anytls://pw@any.node.example:443"));
    many.links.append(
        link("vmess://" + QString::fromLatin1(QByteArray(R"({"add":"vm.node.example","port":443,"id":"i","aid":2,)"
                                                         R"("net":"grpc","path":"svc","tls":"tls"})")
                                                  .toBase64())));
    many.selectedIndex = -3;
    many.coreLog = CoreLogMode::off;
    variants.push_back(many);
    CoreConfigInputs ranges = minimalInputs();
    ranges.splitTunnel = SplitTunnelRules{}.copyWith({.enabled = false,
                                                      .apps = QStringList{"x.app"},
                                                      .serverIpRanges = QStringList{"10.0.0.0/8"}});
    variants.push_back(ranges);
    for (const CoreConfigInputs& in : variants) {
        SCOPED_TRACE(in.links.size());
        checkInvariants(generator().buildJson(in));
    }
    const Json doc = built(generator(), many);
    EXPECT_EQ(doc["outbounds"][0]["default"], "proxy-1");
    EXPECT_EQ(doc["log"]["level"], "warn");
}

TEST(SingboxConfig, SelectorStartsOnTheSelectedLinkOrElseTheFirst)
{
    CoreConfigInputs in = minimalInputs();
    in.links.append(link("trojan://pw@de.node.example:443#DE"));
    in.links.append(link("ss://aes-256-gcm:pw@203.0.113.5:8388#RAW"));
    const std::pair<int, const char*> cases[] = {{5, "proxy-1"}, {3, "proxy-1"}, {-1, "proxy-1"},
                                                 {0, "proxy-1"}, {2, "proxy-3"}};
    for (const auto& [index, tag] : cases) {
        in.selectedIndex = index;
        EXPECT_EQ(built(generator(), in)["outbounds"][0]["default"], tag) << "selectedIndex " << index;
    }
}

TEST(SingboxConfig, ContractViolationsFailWithoutADocument)
{
    struct Case {
        std::function<void(CoreConfigInputs&)> change;
        QString secret;
        QString controller;
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {[](CoreConfigInputs& in) { in.links.clear(); }, kSecret, kController, "",
         "at least one vless link is required"},
        {[](CoreConfigInputs& in) { in.tunMtu = 575; }, kSecret, kController, "tunMtu", "must be within 576..9000"},
        {[](CoreConfigInputs& in) { in.tunMtu = 9001; }, kSecret, kController, "tunMtu", "must be within 576..9000"},
        {[](CoreConfigInputs& in) { in.tunInterfaceName = "tarnwick-tun 1"; }, kSecret, kController,
         "tunInterfaceName", "must be a canonical Tarnwick TUN name"},
        {[](CoreConfigInputs&) {}, kSecret, "0.0.0.0:9090", "clashApiController",
         "must be canonical 127.0.0.1:<1..65535>"},
        {[](CoreConfigInputs&) {}, "", kController, "secret", "must not be empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CoreConfigInputs in = minimalInputs();
        c.change(in);
        try {
            built(generator(c.secret, c.controller), in);
            ADD_FAILURE() << "built a document";
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(refusedArgument(e), QString::fromLatin1(c.name) + ": " + QString::fromLatin1(c.message));
        }
    }
    for (int mtu : {576, 9000}) {
        CoreConfigInputs in = minimalInputs();
        in.tunMtu = mtu;
        EXPECT_EQ(built(generator(), in)["inbounds"][0]["mtu"], mtu);
    }
    CoreConfigInputs numbered = minimalInputs();
    numbered.tunInterfaceName = "tarnwick-tun 32";
    EXPECT_EQ(built(generator(), numbered)["inbounds"][0]["interface_name"], "tarnwick-tun 32");

    CoreConfigInputs unsupported = minimalInputs();
    unsupported.links.append(link("vless://u@h.example:443?security=reality&pbk=short"));
    try {
        built(generator(), unsupported);
        ADD_FAILURE();
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(e.message(), "unsupported link tcp/reality (reality_public_key)");
    }
}

TEST(SingboxConfig, BypassDnsServerOnlyWhenUsableAndNeeded)
{
    CoreConfigInputs in = minimalInputs();
    in.splitTunnel = SplitTunnelRules{}.copyWith({.sites = QStringList{"example.org"}});
    for (const char* unusable : {"127.0.0.1", "169.254.1.1", "224.0.0.1", "172.26.214.9", "1.2.3"}) {
        in.bypassDns = QString::fromLatin1(unusable);
        const Json doc = built(generator(), in);
        EXPECT_EQ(doc["dns"]["servers"].size(), 2u) << unusable;
        EXPECT_EQ(doc["dns"]["rules"][3]["server"], "local") << unusable;
    }
    in.bypassDns = "9.9.9.9";
    EXPECT_EQ(built(generator(), in)["dns"]["rules"][3]["server"], "bypass");

    CoreConfigInputs noRules = minimalInputs();
    noRules.bypassDns = "9.9.9.9";
    EXPECT_EQ(built(generator(), noRules)["dns"]["servers"].size(), 2u);

    EXPECT_FALSE(SingboxConfigGenerator::hasBypassDnsRules(
        SplitTunnelRules{}.copyWith({.serverIpRanges = QStringList{"10.0.0.0/8"}})));
    EXPECT_FALSE(SingboxConfigGenerator::hasBypassDnsRules(
        SplitTunnelRules{}.copyWith({.enabled = false, .sites = QStringList{"example.org"}})));
    EXPECT_TRUE(SingboxConfigGenerator::hasBypassDnsRules(SplitTunnelRules{}.copyWith(
        {.serverEntries = QList<ServerBypassEntry>{{"*.ru", ServerBypassMatch::suffix, ServerBypassCategory::gov}}})));
}

// --- outbound blocks ---

Json outboundOf(const VlessLink& l, QHash<QString, QString> dial = {})
{
    CoreConfigInputs in = minimalInputs();
    in.links = {l};
    in.dialAddresses = std::move(dial);
    return built(generator(), in)["outbounds"][0];
}

TEST(SingboxOutbounds, DialAddressesAreStrictAndUsable)
{
    const VlessLink tls = link("vless://u@node.example:443?security=tls&type=grpc&serviceName=s");
    EXPECT_EQ(outboundOf(tls, {{"node.example", "198.51.100.1"}})["server"], "198.51.100.1");
    EXPECT_FALSE(outboundOf(tls, {{"node.example", "198.51.100.1"}}).contains("domain_resolver"));
    EXPECT_EQ(outboundOf(tls)["server"], "node.example");
    EXPECT_TRUE(outboundOf(tls).contains("domain_resolver"));
    for (const char* bad : {"010.1.1.1", "127.0.0.1", "172.26.214.3", "node2.example"})
        EXPECT_EQ(outboundOf(tls, {{"node.example", bad}})["server"], "node.example") << bad;
    const VlessLink plainGrpc = link("vless://u@node.example:443?type=grpc&serviceName=s");
    EXPECT_EQ(outboundOf(plainGrpc, {{"node.example", "198.51.100.1"}})["server"], "node.example");
    EXPECT_EQ(SingboxConfigGenerator::dialAddressFor(link("vless://u@203.0.113.1:443"), {{"203.0.113.1", "1.1.1.1"}}),
              std::nullopt);
}

TEST(SingboxOutbounds, FlowTlsAndTransports)
{
    const VlessLink vision = link("vless://u@n.example:443?security=tls&flow=%20XTLS-RPRX-Vision%20&fp=chrome");
    EXPECT_EQ(outboundOf(vision)["flow"], "xtls-rprx-vision");
    EXPECT_EQ(outboundOf(vision)["tls"]["utls"]["fingerprint"], "chrome");
    const VlessLink overWs = link("vless://u@n.example:443?security=tls&flow=xtls-rprx-vision&type=ws");
    EXPECT_FALSE(outboundOf(overWs).contains("flow"));

    const VlessLink quic = link("vless://u@n.example:443?security=tls&type=quic&fp=chrome&allowInsecure=1");
    const Json q = outboundOf(quic);
    EXPECT_FALSE(q["tls"].contains("utls"));
    EXPECT_EQ(q["tls"]["insecure"], true);
    EXPECT_EQ(q["transport"], Json::parse(R"({"type":"quic"})"));

    const QString twoHosts = "&host=a.example,%20b.example&path=/p";
    EXPECT_EQ(outboundOf(link("vless://u@n.example:443?security=tls&type=http" + twoHosts))["transport"],
              Json::parse(R"({"type":"http","host":["a.example","b.example"],"path":"/p"})"));
    EXPECT_EQ(outboundOf(link("vless://u@n.example:443?security=tls&type=ws" + twoHosts))["transport"],
              Json::parse(R"({"type":"ws","path":"/p","headers":{"Host":"a.example"}})"));
    EXPECT_EQ(outboundOf(link("vless://u@n.example:443?type=httpupgrade&sni=s.example"))["transport"],
              Json::parse(R"({"type":"httpupgrade","host":"s.example"})"));

    const Json bare = outboundOf(link("vless://u@203.0.113.4:443?security=tls&type=ws"));
    EXPECT_EQ(bare["tls"]["server_name"], "");
    EXPECT_FALSE(bare["transport"].contains("headers"));
    EXPECT_FALSE(bare.contains("domain_resolver"));

    const Json vmess = outboundOf(link("vmess://" + QString::fromLatin1(
                                                        QByteArray(R"({"add":"v.example","port":1,"id":"i"})").toBase64())));
    EXPECT_EQ(vmess["security"], "auto");
    EXPECT_FALSE(vmess.contains("alter_id"));
    EXPECT_FALSE(vmess.contains("tls"));

    const Json hy2 = outboundOf(link("hy2://pw@h.example:443?sni=h.example"));
    EXPECT_FALSE(hy2.contains("obfs"));
    EXPECT_EQ(hy2["tls"]["server_name"], "h.example");
    const Json tuic = outboundOf(link("tuic://2dd6b4d3-5c6e-4a8e-9d1f-0a1b2c3d4e5f@t.example:443"));
    EXPECT_FALSE(tuic.contains("password"));
    EXPECT_FALSE(tuic.contains("congestion_control"));
}

// --- support check ---

TEST(LinkSupport, ReasonWords)
{
    struct Case {
        QString link;
        std::function<void(VlessLink&)> tweak;
        std::optional<QString> reason;
    };
    const QString reality = QStringLiteral("vless://u@h.example:443?security=reality&pbk=%1").arg(kPbk);
    const QString key16 = QString::fromLatin1(QByteArray(16, 'k').toBase64());
    const QString key32 = QString::fromLatin1(QByteArray(32, 'k').toBase64());
    const auto none = [](VlessLink&) {};
    const Case cases[] = {
        {reality, none, std::nullopt},
        {reality + "&fp=chrome&sid=0123456789abcdef", none, std::nullopt},
        {reality + "&fp=Chrome", none, "reality_fingerprint"},
        {reality + "&sid=0123456789abcdef0", none, "reality_short_id"},
        {reality + "&sid=abc", none, "reality_short_id"},
        {reality + "&sid=zzzz", none, "reality_short_id"},
        {"vless://u@h.example:443?security=reality&pbk=abc", none, "reality_public_key"},
        {"vless://u@h.example:443?security=tls&fp=netscape", none, "tls_fingerprint"},
        {"vless://u@h.example:443?security=tls&type=quic&fp=netscape", none, std::nullopt},
        {"vless://u@h.example:443?type=quic", none, "quic_needs_tls"},
        {"vless://u@h.example:443", [](VlessLink& l) { l.type = "kcp"; }, "network"},
        {"vless://u@h.example:443", [](VlessLink& l) { l.security = "xtls"; }, "security"},
        {"trojan://p@h.example:443?type=grpc", none, std::nullopt},
        {"vless://u@h.example:443", [](VlessLink& l) { l.protocol = "socks"; }, "protocol"},
        {"vless://u@h.example:443",
         [](VlessLink& l) {
             l.protocol = "vmess";
             l.type = "xhttp";
             l.vmessSecurity = "bogus";
         },
         "network"},
        {"vless://u@h.example:443",
         [](VlessLink& l) {
             l.protocol = "vmess";
             l.vmessSecurity = "bogus";
         },
         "vmess_security"},
        {"vless://u@h.example:443",
         [](VlessLink& l) {
             l.protocol = "vmess";
             l.alterId = -1;
         },
         "vmess_alter_id"},
        {"ss://aes-256-gcm:anything@h.example:1", none, std::nullopt},
        {"ss://rc4-md5:pw@h.example:1", none, "ss_method"},
        {"ss://aes-256-gcm:@h.example:1", none, "ss_password"},
        {"ss://2022-blake3-aes-128-gcm:" + QUrl::toPercentEncoding(key16) + "@h.example:1", none, std::nullopt},
        {"ss://2022-blake3-aes-128-gcm:" + QUrl::toPercentEncoding(key16 + ":" + key16) + "@h.example:1", none,
         std::nullopt},
        {"ss://2022-blake3-aes-256-gcm:" + QUrl::toPercentEncoding(key16) + "@h.example:1", none, "ss_key"},
        {"ss://2022-blake3-chacha20-poly1305:" + QUrl::toPercentEncoding(key32 + ":" + key32) + "@h.example:1", none,
         "ss_key"},
        {"ss://2022-blake3-aes-128-gcm:" + QUrl::toPercentEncoding(QString(key16).replace('+', '-').replace('/', '_'))
             + "@h.example:1",
         [](VlessLink& l) { l.password = "a2tra2tra2tra2tra2tra2-_"; }, "ss_key"},
        {"hy2://pw@h.example?sni=x&fp=netscape", [](VlessLink& l) { l.fp = "netscape"; }, std::nullopt},
        {"hy2://pw@h.example", [](VlessLink& l) { l.security = "none"; }, "hy2_needs_tls"},
        {"hy2://pw@h.example", [](VlessLink& l) { l.obfs = "salamander"; }, "hy2_obfs"},
        {"tuic://2dd6b4d3-5c6e-4a8e-9d1f-0a1b2c3d4e5f@h.example:1", none, std::nullopt},
        {"tuic://2DD6B4D35C6E4A8E9D1F0A1B2C3D4E5F@h.example:1?congestion_control=cubic&udp_relay_mode=quic", none,
         std::nullopt},
        {"tuic://not-a-uuid@h.example:1", none, "tuic_uuid"},
        {"tuic://2dd6b4d3-5c6e-4a8e-9d1f-0a1b2c3d4e5f@h.example:1?congestion_control=reno", none, "tuic_congestion"},
        {"tuic://2dd6b4d3-5c6e-4a8e-9d1f-0a1b2c3d4e5f@h.example:1?udp_relay_mode=tcp", none, "tuic_udp_relay"},
        {"tuic://2dd6b4d3-5c6e-4a8e-9d1f-0a1b2c3d4e5f@h.example:1", [](VlessLink& l) { l.security = "none"; },
         "tuic_needs_tls"},
        {"anytls://pw@h.example:1", [](VlessLink& l) { l.security = "none"; }, "anytls_needs_tls"},
        {"anytls://pw@h.example:1?fp=netscape", none, "tls_fingerprint"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        VlessLink l = link(c.link);
        c.tweak(l);
        EXPECT_EQ(SingboxConfigGenerator::unsupportedReason(l), c.reason);
    }
}

TEST(LinkSupport, SelectSupportedKeepsOrderAndDropsLabelsOnce)
{
    const QList<VlessLink> links = {
        link("vless://a@h.example:1?type=quic"),
        link("ss://aes-256-gcm:pw@h.example:2"),
        link("vless://b@h.example:3?type=quic"),
        link("ss://rc4-md5:pw@h.example:4"),
        link("trojan://p@h.example:5"),
    };
    const SupportedLinkSet set = SingboxConfigGenerator::selectSupported(links);
    ASSERT_EQ(set.supported().size(), 2);
    EXPECT_EQ(set.supported()[0].port, 2);
    EXPECT_EQ(set.supported()[1].port, 5);
    EXPECT_TRUE(set.anyDropped());
    EXPECT_EQ(set.droppedSummary(), "quic/none,ss");
}

// --- API direct hosts and the controller address ---

TEST(ApiDirectHostsTest, ServiceDomainsAndSubscriptionHost)
{
    const QStringList service = {"web.test.example", "bot.test.example", "alt.test.example"};
    const ApiDirectHosts sub = ApiDirectHosts::from(QString("https://x.bot.test.example/s"),
                                                    "https://Web.Test.Example", service);
    EXPECT_EQ(sub.domainSuffix, service);
    EXPECT_TRUE(sub.domain.isEmpty());
    EXPECT_EQ(ApiDirectHosts::from(QString("https://Panel.Other.example:8443/s"), "https://web.test.example", service)
                  .domain,
              QStringList{"panel.other.example"});
    EXPECT_TRUE(ApiDirectHosts::from(std::nullopt, "", {}).isEmpty());
    EXPECT_EQ(ApiDirectHosts::from(QString("https://only.example"), "", {}).asRule("outbound", "direct"),
              Json::parse(R"({"domain":["only.example"],"outbound":"direct"})"));
}

TEST(ClashApiEndpoint, CanonicalFormOnly)
{
    EXPECT_TRUE(isValidClashApiController("127.0.0.1:9090"));
    EXPECT_TRUE(isValidClashApiController("127.0.0.1:65535"));
    for (const char* bad : {"127.0.0.1:0", "127.0.0.1:09090", "127.0.0.1:65536", "localhost:9090",
                            "127.0.0.1:9090 ", "127.0.0.1:9090\n", "127.0.0.1:123456"})
        EXPECT_FALSE(isValidClashApiController(bad)) << bad;
    EXPECT_EQ(clashApiControllerForPort(9090), "127.0.0.1:9090");
    EXPECT_THROW(clashApiControllerForPort(0), InvalidArgument);
    EXPECT_THROW(clashApiControllerForPort(65536), InvalidArgument);
    EXPECT_THROW(requireValidClashApiController("0.0.0.0:1"), InvalidArgument);
}

}  // namespace
