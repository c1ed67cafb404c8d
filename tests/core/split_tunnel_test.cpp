#include "core/split_tunnel.h"

#include <gtest/gtest.h>

namespace {

using Cat = ServerBypassCategory;
using Match = ServerBypassMatch;

TEST(SplitTunnelNormalize, Apps)
{
    struct Case {
        QString in;
        std::optional<QString> out;
    };
    const Case cases[] = {
        {"/Applications/Telegram.app/Contents/MacOS/Telegram", "telegram.app"},
        {"  \"Google Chrome.app\"  ", "google chrome.app"},
        {"Telegram", "telegram"},
        {"setup.exe", "setup.app"},
        {"/usr/local/bin/tool/", "tool"},
        {QString::fromUtf8("Kſ.app"), "ks.app"},
        {QString::fromUtf8("\u212Aey"), "key"},
        {"\"\"", std::nullopt},
        {"...", std::nullopt},
        {".app", std::nullopt},
        {"bad:name", std::nullopt},
        {"tab\tname", std::nullopt},
        {"https://example.com/app", std::nullopt},
        {" / / ", std::nullopt},
        {QString(256, 'a'), std::nullopt},
        {QString(255, 'a'), QString(255, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(SplitTunnelRules::normalizeApp(c.in), c.out);
    }
}

TEST(SplitTunnelNormalize, SitesAndZones)
{
    struct Case {
        QString in;
        bool keepWww;
        std::optional<QString> out;
    };
    const Case cases[] = {
        {"https://user:pw@www.Example.COM:8443/path?q=1#frag", false, "example.com"},
        {"www.example.com", false, "example.com"},
        {"www.example.com", true, "www.example.com"},
        {"*.example.com.", false, "example.com"},
        {"*.*.sub.example.org", false, "sub.example.org"},
        {"xn--80ak6aa92e.xn--p1ai", false, "xn--80ak6aa92e.xn--p1ai"},
        {"localhost", false, std::nullopt},
        {"192.168.1.1", false, std::nullopt},
        {"a", false, std::nullopt},
        {QString::fromUtf8("пример.рф"), false, std::nullopt},
        {"-bad.example.com", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(SplitTunnelRules::normalizeSite(c.in, c.keepWww), c.out);
    }
    EXPECT_EQ(SplitTunnelRules::normalizeServerZone(" *.RU "), "*.ru");
    for (const char* bad : {"*.co.uk", "*.123", "*ru", "ru", "*.-x-"})
        EXPECT_EQ(SplitTunnelRules::normalizeServerZone(bad), std::nullopt) << bad;
}

TEST(SplitTunnelNormalize, Ipv4RangesAreCanonicalOnly)
{
    EXPECT_EQ(SplitTunnelRules::cleanIpv4Ranges({"1.2.3.0/24", "  1.2.3.0/24 ", "1.2.3.4/24"}),
              QStringList{"1.2.3.0/24"});
    EXPECT_EQ(SplitTunnelRules::cleanIpv4Ranges({"10.0.0.0/8", "10.0.0.1/8", "10.0.0.0/7", "010.0.0.0/8", "10.0.0.0",
                                                 "10.0.0.0/08", "1.2.3.4/32", "0.0.0.0/8", "256.0.0.0/8",
                                                 "/8", "1.2.3/24"}),
              (QStringList{"10.0.0.0/8", "1.2.3.4/32", "0.0.0.0/8"}));

    QStringList many;
    for (int i = 0; i < 20100; ++i)
        many.append(QStringLiteral("%1.%2.%3.0/24").arg(1 + i / 65536).arg((i / 256) % 256).arg(i % 256));
    const QStringList capped = SplitTunnelRules::cleanIpv4Ranges(many);
    EXPECT_EQ(capped.size(), 20000);
    // The same list again, or the result itself, comes back from the memo.
    EXPECT_EQ(SplitTunnelRules::cleanIpv4Ranges(many).constData(), capped.constData());
    EXPECT_EQ(SplitTunnelRules::cleanIpv4Ranges(capped).constData(), capped.constData());
    // A changed list is recomputed, not served from the memo.
    QStringList changed = many;
    changed[0] = "9.9.9.9/24";
    EXPECT_EQ(SplitTunnelRules::cleanIpv4Ranges(changed).first(), "1.0.1.0/24");
}

TEST(SplitTunnelJson, RoundTripAndCaps)
{
    EXPECT_EQ(SplitTunnelRules::fromJson(Json::object()), SplitTunnelRules{});
    EXPECT_TRUE(SplitTunnelRules::fromJson(Json::parse(R"({"enabled":"no","serverEnabled":1})")).enabled);

    Json in = Json::parse(R"({"enabled":false,"serverEnabled":false,"categoriesOff":["media","bogus",3,"bank","media"],
                              "sites":["WWW.Example.com","example.com",7,"bad"],"unknown":1})");
    Json apps = Json::array();
    apps.push_back("Telegram.app");
    apps.push_back("/Applications/Telegram.app");
    for (int i = 0; i < 250; ++i)
        apps.push_back("App" + std::to_string(i) + ".app");
    in["apps"] = apps;

    const SplitTunnelRules rules = SplitTunnelRules::fromJson(in);
    EXPECT_FALSE(rules.enabled);
    EXPECT_FALSE(rules.serverEnabled);
    EXPECT_EQ(rules.apps.size(), 200);
    EXPECT_EQ(rules.apps.first(), "telegram.app");
    EXPECT_EQ(rules.apps[1], "app0.app");
    EXPECT_EQ(rules.sites, QStringList{"example.com"});
    EXPECT_EQ(rules.disabledCategories, (QList<Cat>{Cat::bank, Cat::media}));

    const Json out = rules.toJson();
    std::vector<std::string> keys;
    for (const auto& [k, v] : out.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "serverEnabled", "apps", "sites", "categoriesOff"}));
    EXPECT_EQ(out["categoriesOff"], Json::parse(R"(["bank","media"])"));
    EXPECT_EQ(SplitTunnelRules::fromJson(out), rules);

    EXPECT_EQ(SplitTunnelRules{}.toJson().size(), 4u);

    QStringList sites;
    for (int i = 0; i < 600; ++i)
        sites.append(QStringLiteral("site%1.example.com").arg(i));
    EXPECT_EQ(SplitTunnelRules{}.copyWith({.sites = sites}).sanitized().sites.size(), 500);
}

TEST(SplitTunnelServerLists, ProtectedAndForeignAppsAreNeverRouted)
{
    const QList<ServerBypassApp> raw = {
        {"Safari", Cat::other, true},          {"Google Chrome Canary", Cat::other, true},
        {"com.apple.Music", Cat::media, true}, {"tarnwick.app", Cat::other, true},
        {"Yandex Music", Cat::media, true},    {"operator.app", Cat::service, true},
        {"tool.exe", Cat::other, true},        {"Telegram.app", Cat::service, false},
        {"/Applications/Telegram.app", Cat::game, true}, {"mDNSResponder", Cat::other, true},
        {"Tor", Cat::other, true},             {"Torrent Client.app", Cat::other, true},
    };
    const QList<ServerBypassApp> clean = SplitTunnelRules::cleanServerApps(raw);
    EXPECT_EQ(clean, (QList<ServerBypassApp>{{"operator.app", Cat::service, true},
                                             {"telegram.app", Cat::service, false},
                                             {"torrent client.app", Cat::other, true}}));
    EXPECT_EQ(SplitTunnelRules::protectedServerAppNames(raw),
              (QStringList{"safari", "google chrome canary", "com.apple.music", "tarnwick.app", "yandex music",
                           "mdnsresponder", "tor"}));
    EXPECT_TRUE(SplitTunnelRules::isForeignServerApp(" TOOL.EXE "));
}

TEST(SplitTunnelServerLists, EntriesAndZones)
{
    const QList<ServerBypassEntry> raw = {
        {"*.RU", Match::suffix, Cat::gov},
        {"*.ru", Match::exact, Cat::gov},
        {"www.Bank.example", Match::exact, Cat::bank},
        {"www.shop.example", Match::suffix, Cat::shop},
        {"bank.example", Match::suffix, Cat::bank},
        {"shop.example", Match::exact, Cat::other},   // same domain as the suffix entry above: first wins
        {"not a domain", Match::suffix, Cat::other},
    };
    EXPECT_EQ(SplitTunnelRules::cleanServerEntries(raw),
              (QList<ServerBypassEntry>{{"*.ru", Match::suffix, Cat::gov},
                                        {"www.bank.example", Match::exact, Cat::bank},
                                        {"shop.example", Match::suffix, Cat::shop},
                                        {"bank.example", Match::suffix, Cat::bank}}));
    const QList<ServerBypassEntry> noZones = SplitTunnelRules::cleanServerEntries(raw, 200, false);
    EXPECT_TRUE(std::none_of(noZones.begin(), noZones.end(), [](const auto& e) { return e.isZone(); }));
    EXPECT_EQ(SplitTunnelRules::cleanServerEntries(raw, 2).size(), 2);
}

TEST(SplitTunnelViews, CategoriesSwitchesAndKeep)
{
    const SplitTunnelRules rules = SplitTunnelRules{}
                                       .copyWith({.sites = QStringList{"mine.example"},
                                                  .serverEntries = QList<ServerBypassEntry>{
                                                      {"*.ru", Match::suffix, Cat::gov},
                                                      {"example.com", Match::suffix, Cat::game},
                                                      {"exact.example", Match::exact, Cat::bank}},
                                                  .serverApps = QList<ServerBypassApp>{
                                                      {"a.app", Cat::bank, true},
                                                      {"b.app", Cat::game, true},
                                                      {"c.app", Cat::bank, false}},
                                                  .serverKeep = QList<ServerBypassEntry>{
                                                      {"keep.example", Match::exact, Cat::other},
                                                      {"keepall.example", Match::suffix, Cat::other}}})
                                       .withCategory(Cat::game, false)
                                       .withCategory(Cat::game, false)
                                       .sanitized();
    EXPECT_EQ(rules.disabledCategories, QList<Cat>{Cat::game});
    EXPECT_FALSE(rules.categoryEnabled(Cat::game));
    EXPECT_EQ(rules.serverSuffixDomains(), QStringList{"ru"});
    EXPECT_EQ(rules.serverExactDomains(), QStringList{"exact.example"});
    EXPECT_EQ(rules.serverActiveCount(), 2);
    EXPECT_EQ(rules.activeServerApps(), QStringList{"a.app"});
    EXPECT_EQ(rules.keepExactDomains(), QStringList{"keep.example"});
    EXPECT_EQ(rules.keepSuffixDomains(), QStringList{"keepall.example"});

    const SplitTunnelRules gameBack = rules.withCategory(Cat::game, true);
    EXPECT_EQ(gameBack.serverSuffixDomains(), (QStringList{"ru", "example.com"}));

    const SplitTunnelRules serverOff = rules.copyWith({.serverEnabled = false});
    EXPECT_TRUE(serverOff.serverSuffixDomains().isEmpty());
    EXPECT_TRUE(serverOff.activeServerApps().isEmpty());
    EXPECT_TRUE(serverOff.activeKeep().isEmpty());
    EXPECT_EQ(serverOff.sites, QStringList{"mine.example"});
    EXPECT_FALSE(serverOff.isEmpty());
}

TEST(SplitTunnelRulesValue, EqualityHashAndText)
{
    const SplitTunnelRules a = SplitTunnelRules{}.copyWith({.apps = QStringList{"x.app"},
                                                            .serverIpRanges = QStringList{"1.0.0.0/8"}});
    SplitTunnelRules b = a.copyWith({.serverIpRanges = QStringList{"2.0.0.0/8"}});
    EXPECT_NE(a, b);
    EXPECT_EQ(a.hashCode(), b.hashCode());   // ranges are counted, not hashed
    b = a.copyWith({});
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_EQ(a.withCategory(Cat::media, false).withCategory(Cat::bank, false).toString(),
              "SplitTunnelRules(enabled: true, apps: 1, sites: 0, serverEnabled: true, server: 0, serverApps: 0, "
              "keep: 0, ipRanges: 1, off: media,bank)");
    EXPECT_EQ(toString(Cat::telecom), "ServerBypassCategory.telecom");
    EXPECT_EQ(toString(Match::exact), "ServerBypassMatch.exact");
    EXPECT_EQ(tryParseCategory("shop"), Cat::shop);
    EXPECT_EQ(tryParseCategory("Shop"), std::nullopt);
    EXPECT_EQ((ServerBypassEntry{"*.ru", Match::suffix, Cat::gov}).toString(), "ServerBypassEntry(*.ru, suffix, gov)");
    EXPECT_EQ((ServerBypassApp{"a.app", Cat::bank, false}).toString(), "ServerBypassApp(a.app, bank, enabled: false)");
}

TEST(SplitTunnelProcessPath, Patterns)
{
    EXPECT_EQ(SplitTunnelRules::processPathRegex("telegram"), "(?i)[\\\\/]telegram$");
    EXPECT_EQ(SplitTunnelRules::processPathRegex("google chrome.app"), "(?i)/google\\ chrome\\.app/");
    EXPECT_EQ(SplitTunnelRules::processPathRegex(QString::fromUtf8("тест_1.app")),
              QString::fromUtf8("(?i)/тест\\_1\\.app/"));
}

}  // namespace
