#include "core/proxy_links.h"

#include <gtest/gtest.h>

#include <QByteArray>

namespace {

QString b64(const QString& text, bool urlSafeNoPad = false)
{
    const auto options = urlSafeNoPad ? QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals
                                      : QByteArray::Base64Encoding;
    return QString::fromLatin1(text.toUtf8().toBase64(options));
}

QString vmess(const QString& json)
{
    return QStringLiteral("vmess://") + b64(json);
}

// --- accepted links ---

struct GoodCase {
    const char* name;
    QString link;
    VlessLink expected;
};

VlessLink base(const char* protocol)
{
    VlessLink l;
    l.protocol = QString::fromLatin1(protocol);
    return l;
}

std::vector<GoodCase> goodCases()
{
    std::vector<GoodCase> cases;
    {
        VlessLink l = base("vless");
        l.uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
        l.host = "nl1.example.net";
        l.port = 443;
        l.security = "reality";
        l.type = "tcp";
        l.sni = "www.microsoft.com";
        l.fp = "chrome";
        l.pbk = "Zc6cNmDdbEwm1wq4ZCZM9Ro2Gq6yDzH1Sx9Y5cgJbXc";
        l.sid = "6ba85179e30d4fc2";
        l.spx = "/";
        l.flow = "xtls-rprx-vision";
        l.remark = "Нидерланды 🇳🇱";
        cases.push_back({"vless_reality",
                         "VLESS://b831381d-6324-4d53-ad4f-8cda48b30811@nl1.example.net:443?type=tcp&security=reality"
                         "&SNI=www.microsoft.com&fp=chrome&pbk=Zc6cNmDdbEwm1wq4ZCZM9Ro2Gq6yDzH1Sx9Y5cgJbXc"
                         "&sid=6ba85179e30d4fc2&spx=%2F&flow=xtls-rprx-vision"
                         "#%D0%9D%D0%B8%D0%B4%D0%B5%D1%80%D0%BB%D0%B0%D0%BD%D0%B4%D1%8B%20%F0%9F%87%B3%F0%9F%87%B1",
                         l});
    }
    {
        VlessLink l = base("vless");
        l.uuid = "u-1";
        l.host = "2001:db8::1";
        l.port = 8443;
        l.security = "tls";
        l.type = "ws";
        l.path = "/ws?ed=2048";
        l.hostHeader = "cdn.example.com";
        l.sni = "cdn.example.com";
        l.alpn = QStringList{"h2", "http/1.1"};
        l.allowInsecure = true;
        l.headerType = "http";
        l.remark = "v6";
        cases.push_back({"vless_ws_ipv6_path_before_query",
                         "vless://u-1@[2001:db8::1]:8443/?type=websocket&security=tls&path=%2Fws%3Fed%3D2048"
                         "&host=cdn.example.com&sni=cdn.example.com&alpn=h2,%20http/1.1,&insecure=1&headerType=http#v6",
                         l});
    }
    {
        VlessLink l = base("vless");
        l.uuid = "id";
        l.host = "g.example.org";
        l.port = 2053;
        l.security = "reality";
        l.type = "grpc";
        l.serviceName = "svc";
        l.mode = "multi";
        l.encryption = "none";
        cases.push_back({"vless_grpc_gun_alias",
                         "vless://id@g.example.org:2053?type=gun&security=Reality&serviceName=svc&mode=multi"
                         "&encryption=",
                         l});
    }
    {
        VlessLink l = base("vmess");
        l.uuid = "0c9a6c1e-3d5b-4a7c-9f1e-1a2b3c4d5e6f";
        l.host = "vm.example.com";
        l.port = 443;
        l.alterId = 0;
        l.type = "ws";
        l.security = "tls";
        l.path = "/vm";
        l.hostHeader = "vm.example.com";
        l.sni = "vm.example.com";
        l.alpn = QStringList{"http/1.1"};
        l.vmessSecurity = "auto";
        l.remark = "Germany";
        cases.push_back({"vmess_ws_tls_float_port",
                         vmess(R"({"v":"2","ps":" Germany ","add":"vm.example.com","port":443.0,)"
                               R"("id":"0c9a6c1e-3d5b-4a7c-9f1e-1a2b3c4d5e6f","aid":"0","net":"ws","type":"none",)"
                               R"("host":"vm.example.com","path":"/vm","tls":"tls","sni":"vm.example.com",)"
                               R"("alpn":"http/1.1"})") + "#ignored",
                         l});
    }
    {
        VlessLink l = base("vmess");
        l.uuid = "id-2";
        l.host = "2001:db8::2";
        l.port = 8080;
        l.alterId = 4;
        l.type = "grpc";
        l.security = "none";
        l.serviceName = "grpcsvc";
        l.mode = "gun";
        l.vmessSecurity = "aes-128-gcm";
        l.allowInsecure = true;
        cases.push_back({"vmess_grpc_ipv6",
                         vmess(R"({"add":"[2001:db8::2]","port":"8080","id":"id-2","aid":4,"net":"grpc",)"
                               R"("type":"gun","path":"grpcsvc","scy":"AES-128-GCM","insecure":true})"),
                         l});
    }
    {
        VlessLink l = base("vmess");
        l.uuid = "id-3";
        l.host = "tcp.example.com";
        l.port = 10086;
        l.type = "tcp";
        l.security = "none";
        l.headerType = "none";
        l.vmessSecurity = "auto";
        cases.push_back({"vmess_tcp_header_none",
                         vmess(R"({"add":"tcp.example.com","port":10086,"id":"id-3","net":"tcp","type":"none"})"),
                         l});
    }
    {
        VlessLink l = base("trojan");
        l.password = "p@ss word";
        l.host = "tr.example.com";
        l.port = 443;
        l.security = "tls";
        l.type = "tcp";
        l.sni = "peer.example.com";
        l.alpn = QStringList{"h2"};
        l.remark = "Trojan #1";
        cases.push_back({"trojan_default_tls_peer",
                         "trojan://p%40ss%20word@tr.example.com:443/some/path?peer=peer.example.com&alpn=h2"
                         "#Trojan%20%231",
                         l});
    }
    {
        VlessLink l = base("trojan");
        l.password = "pw";
        l.host = "tr2.example.com";
        l.port = 8443;
        l.security = "tls";
        l.type = "ws";
        l.path = "/t";
        l.hostHeader = "h.example.com";
        l.sni = "s.example.com";
        l.allowInsecure = true;
        cases.push_back({"trojan_ws",
                         "trojan://pw@tr2.example.com:8443?type=ws&path=/t&host=h.example.com&sni=s.example.com"
                         "&peer=ignored.example.com&allowInsecure=true",
                         l});
    }
    {
        VlessLink l = base("ss");
        l.method = "chacha20-ietf-poly1305";
        l.password = "secret:with:colons";
        l.host = "ss.example.com";
        l.port = 8388;
        l.remark = "SS";
        cases.push_back({"ss_sip002_base64_userinfo",
                         "ss://" + b64("chacha20-ietf-poly1305:secret:with:colons", true)
                             + "@ss.example.com:8388/?#SS",
                         l});
    }
    {
        VlessLink l = base("ss");
        l.method = "2022-blake3-aes-128-gcm";
        l.password = "k+/=";
        l.host = "ss2.example.com";
        l.port = 443;
        cases.push_back({"ss_sip002_plain_userinfo",
                         "ss://2022-BLAKE3-AES-128-GCM:k%2B%2F%3D@ss2.example.com:443", l});
    }
    {
        VlessLink l = base("ss");
        l.method = "aes-256-gcm";
        l.password = "pass";
        l.host = "2001:db8::3";
        l.port = 8389;
        l.remark = "Legacy ✓";
        cases.push_back({"ss_legacy_ipv6",
                         "ss://" + b64("aes-256-gcm:pass@[2001:db8::3]:8389") + "/?type=tcp#Legacy%20%E2%9C%93", l});
    }
    {
        VlessLink l = base("hy2");
        l.password = "hy pass";
        l.host = "hy.example.com";
        l.port = 443;
        l.security = "tls";
        l.type = "quic";
        l.sni = "hy.example.com";
        l.obfs = "salamander";
        l.obfsPassword = "obfspw";
        l.alpn = QStringList{"h3"};
        l.remark = "HY2";
        cases.push_back({"hysteria2_default_port_obfs",
                         "hysteria2://hy%20pass@hy.example.com/?obfs=Salamander&obfs_password=obfspw"
                         "&sni=hy.example.com&alpn=h3&pinSHA256=AA:BB#HY2",
                         l});
    }
    {
        VlessLink l = base("hy2");
        l.password = "";
        l.host = "hy2.example.com";
        l.port = 8443;
        l.security = "tls";
        l.type = "quic";
        l.allowInsecure = true;
        cases.push_back({"hy2_insecure_obfs_none", "hy2://hy2.example.com:8443?insecure=1&obfs=none&obfs-password=x",
                         l});
    }
    {
        VlessLink l = base("tuic");
        l.uuid = "2dd6b4d3-5c6e-4a8e-9d1f-0a1b2c3d4e5f";
        l.password = "tu:ic";
        l.host = "tuic.example.com";
        l.port = 443;
        l.security = "tls";
        l.type = "quic";
        l.sni = "tuic.example.com";
        l.alpn = QStringList{"h3", "spdy/3.1"};
        l.congestionControl = "bbr";
        l.udpRelayMode = "native";
        l.allowInsecure = true;
        l.remark = "TUIC";
        cases.push_back({"tuic",
                         "tuic://2dd6b4d3-5c6e-4a8e-9d1f-0a1b2c3d4e5f:tu%3Aic@tuic.example.com:443"
                         "?congestion_control=BBR&udp-relay-mode=Native&alpn=h3,spdy/3.1&sni=tuic.example.com"
                         "&allow_insecure=1&insecure=0#TUIC",
                         l});
    }
    {
        VlessLink l = base("anytls");
        l.password = "any";
        l.host = "any.example.com";
        l.port = 443;
        l.security = "reality";
        l.type = "tcp";
        l.sni = "www.apple.com";
        l.fp = "safari";
        l.pbk = "pub";
        l.sid = "ab";
        l.remark = "%E0%A4";   // not UTF-8: kept as written
        cases.push_back({"anytls_reality_bad_remark",
                         "anytls://any@any.example.com:443?security=reality&sni=www.apple.com&fp=safari&pbk=pub"
                         "&sid=ab#%E0%A4",
                         l});
    }
    return cases;
}

void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class ParseGood : public ::testing::TestWithParam<GoodCase> {};

TEST_P(ParseGood, FillsTheFieldsOfTheProtocol)
{
    const GoodCase& c = GetParam();
    const VlessLink parsed = ProxyLinks::parse(c.link);
    EXPECT_EQ(parsed.differingFields(c.expected), QStringList()) << parsed.toString().toStdString();
    EXPECT_EQ(parsed, c.expected);
}

INSTANTIATE_TEST_SUITE_P(AllProtocols, ParseGood, ::testing::ValuesIn(goodCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- rejected links ---

struct BadCase {
    QString link;
    const char* message;
    const char* label;   // empty: a plain VlessParseException
};

std::vector<BadCase> badCases()
{
    return {
        {"http://example.com", "unsupported link scheme", ""},
        {"no scheme at all", "unsupported link scheme", ""},
        {"vless://@host:443", "missing UUID before \"@\"", ""},
        {"vless://host:443", "missing UUID before \"@\"", ""},
        {"vless://id@host", "missing host or port", ""},
        {"vless://id@host:", "missing host or port", ""},
        {"vless://id@:443", "missing host or port", ""},
        {"vless://id@host:0", "invalid port", ""},
        {"vless://id@host:70000", "invalid port", ""},
        {"vless://id@host:44x3/?type=ws", "invalid port", ""},
        {"vless://id@[]:443", "empty host", ""},
        {"vless://id@host:443?sni=%zz", "malformed query encoding", ""},
        {"vless://id@host:443?sni=%C3%28", "malformed query encoding", ""},
        {"vless://id@host:443?type=kcp", "unsupported transport kcp/none", "kcp/none"},
        {"vless://id@host:443?security=xtls", "unsupported transport tcp/xtls", "tcp/xtls"},
        {"vless://id@host:443?type=splithttp&security=tls", "unsupported transport xhttp/tls", "xhttp/tls"},
        {"trojan://@host:443", "trojan: missing password", ""},
        {"trojan://pw@host", "missing host or port", ""},
        {"trojan://pw@[::1:443", "invalid IPv6 host", ""},
        {"trojan://pw@[::1]x443", "invalid IPv6 host", ""},
        {"trojan://pw@host:443,444", "invalid port", ""},
        {"trojan://pw@ :443", "empty host", ""},
        {"trojan://pw@host:443?headerType=http", "unsupported transport tcp-http/tls", "trojan:tcp-http/tls"},
        {"trojan://pw@host:443?type=kcp", "unsupported transport kcp/tls", "trojan:kcp/tls"},
        {"anytls://@host:443", "anytls: missing password", ""},
        {"anytls://pw@host:443?security=none", "unsupported transport tcp/none", "anytls:tcp/none"},
        {"vmess://%%%", "vmess: payload is not base64", ""},
        {"vmess://" + b64("not json"), "vmess: payload is not JSON", ""},
        {"vmess://" + b64("[1,2]"), "vmess: payload is not a JSON object", ""},
        {vmess(R"({"port":443,"id":"x"})"), "empty host", ""},
        {vmess(R"({"add":"h","port":443.5,"id":"x"})"), "invalid port", ""},
        {vmess(R"({"add":"h","port":443})"), "empty UUID", ""},
        {vmess(R"({"add":"h","port":443,"id":"x","aid":-1})"), "vmess: invalid aid", ""},
        {vmess(R"({"add":"h","port":443,"id":"x","aid":"one"})"), "vmess: invalid aid", ""},
        {vmess(R"({"add":"h","port":443,"id":"x","net":"tcp","type":"http"})"),
         "unsupported transport tcp-http/none", "vmess:tcp-http/none"},
        {vmess(R"({"add":"h","port":443,"id":"x","net":"kcp"})"), "unsupported transport kcp/none",
         "vmess:kcp/none"},
        {"ss://" + b64("nocolon") + "@host:443", "ss: userinfo is not method:password", ""},
        {"ss://:pw@host:443", "ss: missing method", ""},
        {"ss://" + b64("aes-256-gcm:pw-host-443"), "ss: payload is not base64 of method:password@host:port", ""},
        {"ss://!!!", "ss: payload is not base64 of method:password@host:port", ""},
        {"ss://" + b64("aes-256-gcm:pw@host:443") + "?plugin=obfs-local%3Bobfs%3Dhttp",
         "unsupported ss option plugin", "ss:plugin"},
        {"ss://" + b64("aes-256-gcm:pw@host:443") + "?type=ws", "unsupported transport ws/none", "ss:ws/none"},
        {"ss://aes-256-gcm:pw@host:443?headertype=http", "unsupported transport tcp-http/none", "ss:tcp-http/none"},
        {"ss://aes-256-gcm:pw@host:443?security=tls", "unsupported transport tcp/tls", "ss:tcp/tls"},
        {"hysteria2://pw@host:443,8443", "unsupported hy2 option ports", "hy2:ports"},
        {"hy2://pw@host:20000-30000", "unsupported hy2 option ports", "hy2:ports"},
        {"hy2://pw@host:443?obfs=salamander", "unsupported hy2 option obfs", "hy2:obfs"},
        {"hy2://pw@host:443?obfs=other&obfs-password=x", "unsupported hy2 option obfs", "hy2:obfs"},
        {"hy2://pw@host:443?insecure=1&pinSHA256=abcd", "unsupported hy2 option pin", "hy2:pin"},
        {"tuic://:pw@host:443", "empty UUID", ""},
        {"tuic://id:pw@host", "missing host or port", ""},
    };
}

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.message; }

class ParseBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(ParseBad, FailsWithItsMessage)
{
    const BadCase& c = GetParam();
    try {
        ProxyLinks::parse(c.link);
        FAIL() << "accepted " << c.link.toStdString();
    } catch (const UnsupportedTransportException& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        EXPECT_EQ(e.label(), QString::fromUtf8(c.label));
        // The label leads with the protocol word unless it is a vless transport.
        EXPECT_TRUE(e.protocol() == "vless" || e.label().startsWith(e.protocol() + ":")) << e.protocol().toStdString();
        EXPECT_EQ(std::string(e.what()), "UnsupportedTransportException: " + std::string(c.message));
    } catch (const VlessParseException& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        EXPECT_STREQ(c.label, "") << "expected an unsupported transport";
        EXPECT_EQ(std::string(e.what()), "VlessParseException: " + std::string(c.message));
    }
}

INSTANTIATE_TEST_SUITE_P(Malformed, ParseBad, ::testing::ValuesIn(badCases()), [](const auto& info) {
    std::string name = std::to_string(info.index) + "_";
    for (const char c : std::string(info.param.message))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

TEST(VlessLinkParse, RejectsOtherSchemesAndNeverQuotesTheLinkInErrors)
{
    EXPECT_THROW(VlessLink::parse("trojan://pw@h:1"), VlessParseException);
    const QString secretLink = "vless://very-secret-uuid@host:99999?pbk=secret-key";
    try {
        ProxyLinks::parse(secretLink);
        FAIL();
    } catch (const VlessParseException& e) {
        EXPECT_EQ(QString::fromStdString(e.what()).indexOf("secret"), -1);
    }
}

TEST(ProxyLinksText, SchemesAndQueries)
{
    EXPECT_EQ(ProxyLinks::supportedSchemeOf("  HYSTERIA2://x@h"), "hysteria2");
    EXPECT_EQ(ProxyLinks::supportedSchemeOf("socks5://h:1"), std::nullopt);
    EXPECT_EQ(VlessLink::schemeOf("://x"), std::nullopt);
    EXPECT_EQ(VlessLink::schemeOf("1ab://x"), std::nullopt);
    EXPECT_EQ(VlessLink::schemeOf("a+b.c-d://x"), "a+b.c-d");
    EXPECT_TRUE(VlessLink::hasScheme("  VLess://x"));

    const LinkQuery q(VlessLink::parseQuery("&SNI=a&sni=b&%20Key%20=%20v%20&flag&=x&&"));
    EXPECT_EQ(q.get("sni"), "b");
    EXPECT_EQ(q.get("key"), " v ");
    EXPECT_EQ(q.get("flag"), "");
    EXPECT_EQ(VlessLink::decodeStrict("a+b"), "a+b");
    EXPECT_THROW(VlessLink::decodeStrict("a%2"), VlessParseException);

    EXPECT_TRUE(VlessLink::isTruthy(QString(" YES ")));
    EXPECT_FALSE(VlessLink::isTruthy(QString("on")));
    EXPECT_FALSE(VlessLink::isTruthy(std::nullopt));
    EXPECT_EQ(VlessLink::splitAlpn(QString(" , ")), QStringList());

    EXPECT_EQ(VlessLink::normalizeNetwork(" H2C "), "http");
    EXPECT_EQ(VlessLink::normalizeNetwork("ds"), "domainsocket");
    EXPECT_EQ(VlessLink::normalizeNetwork("Weird"), "weird");
    EXPECT_EQ(VlessLink::normalizeSecurity(""), "none");
}

// The vmess payload is read as lenient base64: either alphabet, padding and
// whitespace optional, but never a length, character or byte sequence that a
// strict decoder would refuse.
TEST(ProxyLinksText, VmessPayloadBase64IsLenientButNotLoose)
{
    // Runs of '?' and '>' put '/' and '+' (or '_' and '-') into the encoding.
    const QString json = R"({"add":"b64.example.com","port":443,"id":"id-64","ps":"??????>>>>>>?"})";
    const QString standard = b64(json);
    const QString urlSafe = b64(json, true);
    ASSERT_TRUE(standard.endsWith('=')) << "the case needs padding to drop";
    ASSERT_TRUE(urlSafe.contains('-') && urlSafe.contains('_')) << "the case needs both URL letters";
    QString spaced = standard;
    spaced.insert(8, "\n  ").insert(20, " \t");
    QString oneOver = QString(standard).remove('=');
    while (oneOver.size() % 4 != 1)
        oneOver += 'A';
    const QString notUtf8 = QString::fromLatin1((QByteArray("\xff") + json.toUtf8()).toBase64());

    struct Case {
        const char* name;
        QString payload;
        bool accepted;
    };
    const Case cases[] = {
        {"standard, padded", standard, true},
        {"standard, unpadded", QString(standard).remove('='), true},
        {"URL alphabet, unpadded", urlSafe, true},
        {"URL alphabet, padded", urlSafe + "==", true},
        {"whitespace inside", spaced, true},
        {"one letter past a full quantum", oneOver, false},
        {"padding only", "====", false},
        {"a letter outside both alphabets", QString(standard).replace(4, 1, "*"), false},
        {"a letter outside ASCII", QString(standard).replace(4, 1, QChar(0x00e9)), false},
        {"JSON behind a byte that is not UTF-8", notUtf8, false},
    };
    for (const Case& c : cases) {
        const QString link = QStringLiteral("vmess://") + c.payload + QStringLiteral("#r");
        if (c.accepted) {
            EXPECT_EQ(ProxyLinks::parse(link).host, "b64.example.com") << c.name;
            continue;
        }
        try {
            ProxyLinks::parse(link);
            ADD_FAILURE() << "accepted: " << c.name;
        } catch (const VlessParseException& e) {
            EXPECT_STREQ(e.what(), "VlessParseException: vmess: payload is not base64") << c.name;
        }
    }
}

}  // namespace
