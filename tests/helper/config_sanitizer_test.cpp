#include "HelperCore/config_sanitizer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace Sanitizer = helper::ConfigSanitizer;
using ConfigJson = nlohmann::ordered_json;

namespace {

// The control-API block every accepted document carries.
const char* const kClash = "\"clash_api\":{\"external_controller\":\"127.0.0.1:9090\",\"secret\":\"s\"}";

QByteArray withClash(const std::string& rest, const std::string& experimentalExtra = {})
{
    std::string doc = "{\"experimental\":{" + std::string(kClash) + experimentalExtra + "}";
    if (!rest.empty())
        doc += "," + rest;
    return QByteArray::fromStdString(doc + "}");
}

QString rejection(const QByteArray& doc)
{
    try {
        Sanitizer::sanitize(doc);
    } catch (const Sanitizer::Failure& f) {
        return f.description();
    }
    return QStringLiteral("accepted");
}

}  // namespace

TEST(ConfigSanitizerTest, RejectsEveryForbiddenSetting)
{
    struct Case {
        QByteArray doc;
        const char* error;
    } cases[] = {
        {"[]", "config is not a JSON object"},
        {"42", "config is not a JSON object"},
        {"{\"a\":", "config is not a JSON object"},
        {withClash("\"services\":null"), "forbidden key services"},
        {withClash("", ",\"v2ray_api\":{}"), "forbidden key experimental.v2ray_api"},
        {"{\"experimental\":{\"clash_api\":{\"external_controller\":\"0.0.0.0:9090\",\"secret\":\"s\"}}}",
         "clash_api.external_controller must be loopback: 0.0.0.0:9090"},
        // Without a controller, or with one that is not a text, the core's API would be unguarded.
        {"{}", "clash_api.external_controller must be loopback: нет"},
        {"{\"experimental\":{\"clash_api\":{\"external_controller\":9090,\"secret\":\"s\"}}}",
         "clash_api.external_controller must be loopback: 9090"},
        {"{\"experimental\":{\"clash_api\":{\"external_controller\":\"127.0.0.1:9090\"}}}", "clash_api.secret must be a non-empty text"},
        {"{\"experimental\":{\"clash_api\":{\"external_controller\":\"127.0.0.1:9090\",\"secret\":\"\"}}}",
         "clash_api.secret must be a non-empty text"},
        {"{\"experimental\":{\"clash_api\":{\"external_controller\":\"127.0.0.1:9090\",\"secret\":7}}}",
         "clash_api.secret must be a non-empty text"},
        {withClash("\"inbounds\":[{\"type\":\"tun\"},{\"type\":\"vmess\"}]"), "forbidden inbound inbounds[1] type=vmess"},
        {withClash("\"inbounds\":[{\"listen\":\"127.0.0.1\"}]"), "forbidden inbound inbounds[0] type="},
        {withClash("\"inbounds\":[5,{\"type\":\"mixed\"}]"), "non-loopback listen inbounds[1] listen=нет"},
        {withClash("\"inbounds\":[{\"type\":\"socks\",\"listen\":\"0.0.0.0\"}]"), "non-loopback listen inbounds[0] listen=0.0.0.0"},
        {withClash("\"inbounds\":[{\"type\":\"http\",\"listen\":7}]"), "non-loopback listen inbounds[0] listen=7"},
        {withClash("\"route\":{\"rule_set\":[{},{},{\"type\":\"local\",\"tag\":\"x\"}]}"), "forbidden key route.rule_set[2].path"},
        {withClash("\"route\":{\"rule_set\":[{\"type\":\"remote\",\"path\":\"/x\"}]}"), "forbidden key route.rule_set[0].path"},
        {withClash("\"dns\":{\"servers\":[{\"path\":\"/x\"}]}"), "forbidden key dns.servers[0].path"},
        {withClash("\"outbounds\":[{\"tls\":{\"certificate_path\":\"/etc/x\"}}]"), "forbidden key outbounds[0].tls.certificate_path"},
        {withClash("\"a\":{\"Key_Path\":1}"), "forbidden key a.Key_Path"},
        {withClash("\"data_directory\":\"/x\""), "forbidden key data_directory"},
        // A plain "path" is allowed only where the app writes a transport path.
        {withClash("\"outbounds\":[{\"path\":\"/x\"}]"), "forbidden key outbounds[0].path"},
        {withClash("\"ntp\":{\"path\":\"/x\"}"), "forbidden key ntp.path"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rejection(c.doc), QString::fromUtf8(c.error)) << c.doc.toStdString();
}

TEST(ConfigSanitizerTest, RewritesLogCacheAndControllerAndSortsKeys)
{
    const QByteArray doc =
        "{\"log\":{\"level\":\"info\",\"output\":\"/tmp/x.log\"},\"experimental\":{\"cache_file\":{\"enabled\":true,\"path\":\"/etc/x\"},"
        "\"clash_api\":{\"secret\":\"s\",\"external_ui\":\"ui\",\"external_ui_download_url\":\"u\",\"external_ui_download_detour\":\"d\","
        "\"external_controller\":\"[::1]:9090\"}},\"inbounds\":[{\"type\":\"mixed\",\"listen\":\"localhost\"}],"
        "\"route\":{\"rules\":[{\"process_path\":\"/a\",\"process_path_regex\":\"b\"}]}}";
    EXPECT_EQ(Sanitizer::sanitize(doc),
              QByteArray("{\"experimental\":{\"cache_file\":{\"enabled\":true,\"path\":\"cache.db\"},\"clash_api\":{\"external_controller\":"
                         "\"[::1]:9090\",\"secret\":\"s\"}},\"inbounds\":[{\"listen\":\"localhost\",\"type\":\"mixed\"}],\"log\":{\"level\":"
                         "\"info\"},\"route\":{\"rules\":[{\"process_path\":\"/a\",\"process_path_regex\":\"b\"}]}}"));
    // A cache file without a path gets one; a "log" that is not an object stays.
    EXPECT_EQ(Sanitizer::sanitize(withClash("\"log\":5", ",\"cache_file\":{}")),
              QByteArray("{\"experimental\":{\"cache_file\":{\"path\":\"cache.db\"},") + kClash + "},\"log\":5}");
}

TEST(ConfigSanitizerTest, LoopbackHostPortTable)
{
    for (const char* good : {"127.0.0.1:9090", "[::1]:9090", "localhost:1", "::1:9090", "127.0.0.1:65535"})
        EXPECT_TRUE(Sanitizer::isLoopbackHostPort(QString::fromLatin1(good))) << good;
    for (const char* bad : {"0.0.0.0:9090", "127.0.0.1", "127.0.0.1:0", "127.0.0.1:65536", ":9090", "LOCALHOST:80", "[::1]9090", "[::1:80",
                            "127.0.0.1:", "127.0.0.2:80", "127.0.0.1:80x"})
        EXPECT_FALSE(Sanitizer::isLoopbackHostPort(QString::fromLatin1(bad))) << bad;
}

TEST(ConfigSanitizerTest, DocumentOfTheAppsGeneratorPasses)
{
    // Shaped as the app's core configuration generator writes it for a ws node
    // with split tunnelling on.
    const ConfigJson doc = ConfigJson::parse(R"({
      "log": {"level": "info", "timestamp": true},
      "experimental": {"clash_api": {"external_controller": "127.0.0.1:19090", "secret": "4f1c8a2b9d0e7f6a5b4c3d2e1f0a9b8c"}},
      "dns": {"servers": [{"type": "https", "tag": "remote", "server": "1.1.1.1", "detour": "proxy"},
                          {"type": "udp", "tag": "local", "server": "8.8.8.8"}],
              "rules": [{"process_name": ["qbittorrent"], "server": "local"},
                        {"process_path_regex": ["^/Applications/Telegram\\.app/"], "server": "local"}],
              "final": "remote", "strategy": "prefer_ipv4"},
      "inbounds": [{"type": "tun", "tag": "tun-in", "interface_name": "utun225", "address": ["172.26.214.1/30"], "mtu": 1500,
                    "auto_route": true, "strict_route": true, "stack": "system"}],
      "outbounds": [{"type": "vless", "tag": "proxy", "server": "node.example.net", "server_port": 443, "uuid": "0b6f6a2e-1d4c-4b8e-9f3a-2c5d7e8f9a0b",
                     "tls": {"enabled": true, "server_name": "node.example.net", "utls": {"enabled": true, "fingerprint": "chrome"}},
                     "transport": {"type": "ws", "path": "/ws?ed=2048", "headers": {"Host": "node.example.net"}}},
                    {"type": "direct", "tag": "direct"}],
      "route": {"auto_detect_interface": true, "default_domain_resolver": {"server": "local"}, "final": "proxy",
                "rules": [{"action": "sniff"}, {"protocol": "dns", "action": "hijack-dns"}, {"ip_is_private": true, "outbound": "direct"},
                          {"process_path_regex": ["^/Applications/Telegram\\.app/"], "outbound": "direct"}]}
    })");
    const QByteArray out = Sanitizer::sanitize(QByteArray::fromStdString(doc.dump()));
    EXPECT_EQ(nlohmann::json::parse(out.toStdString()), nlohmann::json::parse(doc.dump()));
}

TEST(ConfigSanitizerTest, MemberNamesCountInAnyLetterCase)
{
    struct Case {
        QByteArray doc;
        const char* error;
    } cases[] = {
        {withClash("\"Services\":{}"), "forbidden key Services"},
        // U+017F, the long s, folds to "s".
        {withClash("\"\xC5\xBF" "ervices\":{}"), "forbidden key \xC5\xBF" "ervices"},
        {withClash("", ",\"V2ray_api\":{}"), "forbidden key experimental.V2ray_api"},
        {"{\"Experimental\":{\"Clash_API\":{\"External_Controller\":\"0.0.0.0:9090\",\"secret\":\"s\"}}}",
         "clash_api.external_controller must be loopback: 0.0.0.0:9090"},
        // Every spelling the core might read is checked.
        {"{\"experimental\":{\"clash_api\":{\"external_controller\":\"127.0.0.1:9090\",\"EXTERNAL_CONTROLLER\":\"0.0.0.0:1\",\"secret\":\"s\"}}}",
         "clash_api.external_controller must be loopback: 0.0.0.0:1"},
        {"{\"experimental\":{\"clash_api\":{\"external_controller\":\"127.0.0.1:9090\",\"secret\":\"s\",\"Secret\":\"\"}}}",
         "clash_api.secret must be a non-empty text"},
        {"{\"experimental\":{\"clash_api\":{\"external_controller\":\"127.0.0.1:9090\",\"secret\":\"s\"}},"
         "\"EXPERIMENTAL\":{\"clash_api\":{\"external_controller\":\"0.0.0.0:2\",\"secret\":\"s\"}}}",
         "clash_api.external_controller must be loopback: 0.0.0.0:2"},
        {withClash("\"Inbounds\":[{\"Type\":\"vmess\"}]"), "forbidden inbound Inbounds[0] type=vmess"},
        {withClash("\"inbounds\":[{\"type\":\"tun\",\"TYPE\":\"mixed\"}]"), "non-loopback listen inbounds[0] listen=нет"},
        {withClash("\"inbounds\":[{\"type\":\"mixed\",\"listen\":\"127.0.0.1\",\"Listen\":\"0.0.0.0\"}]"),
         "non-loopback listen inbounds[0] listen=0.0.0.0"},
        {withClash("\"Route\":{\"Rule_Set\":[{\"Type\":\"local\"}]}"), "forbidden key Route.Rule_Set[0].path"},
        {withClash("\"route\":{\"rule_set\":[{\"PATH\":\"/x\"}]}"), "forbidden key route.rule_set[0].path"},
        {withClash("\"DNS\":{\"Servers\":[{\"Path\":\"/x\"}]}"), "forbidden key DNS.Servers[0].path"},
        {withClash("\"outbounds\":[{\"Path\":\"/x\"}]"), "forbidden key outbounds[0].Path"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rejection(c.doc), QString::fromUtf8(c.error)) << c.doc.toStdString();

    // Rewrites reach every spelling: "log.Output" and the controller's UI keys
    // go, a cache file's "Path" is replaced, a transport's "Path" stays.
    const QByteArray doc =
        "{\"Log\":{\"Output\":\"/tmp/x\",\"level\":\"info\"},\"Experimental\":{\"Cache_File\":{\"PATH\":\"/etc/x\"},"
        "\"clash_api\":{\"External_UI\":\"ui\",\"EXTERNAL_UI_DOWNLOAD_URL\":\"u\",\"external_controller\":\"127.0.0.1:9090\",\"secret\":\"s\"}},"
        "\"Outbounds\":[{\"Transport\":{\"Path\":\"/ws\"}}]}";
    EXPECT_EQ(Sanitizer::sanitize(doc),
              QByteArray("{\"Experimental\":{\"Cache_File\":{\"path\":\"cache.db\"},\"clash_api\":{\"external_controller\":\"127.0.0.1:9090\","
                         "\"secret\":\"s\"}},\"Log\":{\"level\":\"info\"},\"Outbounds\":[{\"Transport\":{\"Path\":\"/ws\"}}]}"));
}

TEST(ConfigSanitizerTest, DeepDocumentsAreRefusedBeforeTheyAreWalked)
{
    auto nested = [](int levels) {
        return withClash("\"deep\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']'));
    };
    EXPECT_EQ(rejection(nested(256)), QStringLiteral("accepted"));
    EXPECT_EQ(rejection(nested(257)), QStringLiteral("config nests deeper than 256 levels"));
    EXPECT_EQ(rejection(QByteArray(10'000, '{')), QStringLiteral("config nests deeper than 256 levels"));
    // The key check reports the full location however deep the key sits.
    std::string deep = "\"a\":";
    for (int i = 0; i < 200; ++i)
        deep += "{\"b\":";
    deep += "{\"key_path\":1}" + std::string(200, '}');
    const QString location = rejection(withClash(deep));
    EXPECT_TRUE(location.startsWith(QStringLiteral("forbidden key a.b.b.b."))) << location.toStdString();
    EXPECT_TRUE(location.endsWith(QStringLiteral(".b.key_path")));
    EXPECT_EQ(location.count(QStringLiteral(".b")), 200);
}
