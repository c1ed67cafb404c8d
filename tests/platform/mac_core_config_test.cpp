#include "core/proxy_links.h"
#include "core/singbox_config.h"
#include "platform/mac/mac_core_config.h"
#include "support/core_config_fixture.h"

#include <gtest/gtest.h>

namespace {

QString generated() { return generatedCoreConfig(); }

const Json kReject = Json::parse(
    R"({"type":"logical","mode":"and","rules":[{"ip_version":6},{"port":53,"invert":true}],"action":"reject"})");
const Json kMacTorrent = Json::parse(QString::fromUtf8(R"([
  "(?i)/(qbittorrent|transmission|utorrent|utorrent web|µtorrent|µtorrent web|bittorrent|bittorrent web|deluge|folx|motrix|webtorrent|biglybt|vuze|azureus|frostwire|mediaget|zona|stremio)\\.app/",
  "(?i)/(transmission-daemon|qbittorrent-nox|deluged|aria2c|utweb)$"])")
                                         .toStdString());

TEST(MacCoreConfig, RewritesTheGeneratedDocument)
{
    const QString text = generated();
    const QString rewritten = macCoreConfig(text);
    EXPECT_FALSE(rewritten.contains('\n'));   // compact
    const Json doc = Json::parse(rewritten.toStdString());

    Json expectedTun = Json::parse(R"({"type":"tun","tag":"tun-in","address":["172.26.214.1/30",
        "fd70:7278:6c61::1/126"],"mtu":1500,"auto_route":true,"strict_route":true,"stack":"system"})");
    EXPECT_EQ(doc["inbounds"][0], expectedTun);
    EXPECT_EQ(doc["inbounds"][0].dump(), expectedTun.dump());   // key order kept

    const Json& routeRules = doc["route"]["rules"];
    EXPECT_EQ(routeRules[0], kReject);
    EXPECT_EQ(routeRules[1], Json::parse(R"({"action":"sniff"})"));
    EXPECT_EQ(routeRules[3], (Json{{"outbound", "direct"}, {"process_path_regex", kMacTorrent}}));
    EXPECT_EQ(routeRules[3].begin().key(), "outbound");   // the new key comes last
    EXPECT_EQ(doc["dns"]["rules"][0], (Json{{"server", "local"}, {"process_path_regex", kMacTorrent}}));

    // A second pass finds its own changes and adds nothing.
    EXPECT_EQ(macCoreConfig(rewritten), rewritten);
}

TEST(MacCoreConfig, LeavesOtherShapesAlone)
{
    EXPECT_EQ(macCoreConfig("not json"), "not json");
    EXPECT_EQ(macCoreConfig("[1,2]"), "[1,2]");

    Json torrent = Json::array();
    for (const QString& n : SingboxConfigGenerator::torrentProcessNames())
        torrent.push_back(n.toStdString());
    Json shortened = torrent;
    shortened.erase(shortened.size() - 1);
    Json reordered = torrent;
    std::swap(reordered[0], reordered[1]);
    Json doc = Json::object();
    doc["inbounds"] = Json::array({Json{{"type", "mixed"}}});
    doc["route"] = Json{{"rules", Json::array({Json{{"process_name", torrent}, {"outbound", "direct"}},
                                               Json{{"process_name", shortened}, {"outbound", "direct"}},
                                               Json{{"process_name", reordered}, {"outbound", "direct"}}})}};
    const Json out = Json::parse(macCoreConfig(QString::fromStdString(doc.dump())).toStdString());
    EXPECT_EQ(out["route"]["rules"].size(), 3u);   // no tun inbound: no reject rule
    EXPECT_TRUE(out["route"]["rules"][0].contains("process_path_regex"));
    EXPECT_EQ(out["route"]["rules"][1]["process_name"], shortened);
    EXPECT_EQ(out["route"]["rules"][2]["process_name"], reordered);

    // A tun inbound with a single text address and no route rules yet.
    const Json single = Json::parse(macCoreConfig(
        R"({"inbounds":[{"type":"tun","interface_name":"x","address":"10.0.0.1/30"}],"route":{}})").toStdString());
    EXPECT_EQ(single["inbounds"][0], Json::parse(R"({"type":"tun","address":["10.0.0.1/30","fd70:7278:6c61::1/126"]})"));
    EXPECT_EQ(single["route"]["rules"], Json::array({kReject}));
}

}  // namespace
