#include "platform/mac/mac_core_config.h"

#include "core/json_read.h"
#include "core/singbox_config.h"

namespace {

Json ipv6RejectRule()
{
    return Json::parse(
        R"({"type":"logical","mode":"and","rules":[{"ip_version":6},{"port":53,"invert":true}],"action":"reject"})");
}

Json macTorrentPatterns()
{
    return Json::array({"(?i)/(qbittorrent|transmission|utorrent|utorrent web|µtorrent|µtorrent web|bittorrent|"
                        "bittorrent web|deluge|folx|motrix|webtorrent|biglybt|vuze|azureus|frostwire|mediaget|zona|"
                        "stremio)\\.app/",
                        "(?i)/(transmission-daemon|qbittorrent-nox|deluged|aria2c|utweb)$"});
}

Json addressList(const Json* address)
{
    Json list = Json::array();
    if (address && address->is_array()) {
        for (const Json& item : *address)
            list.push_back(item.is_string() ? item : Json(item.dump()));
    } else if (address && address->is_string()) {
        list.push_back(*address);
    }
    return list;
}

bool isTorrentRule(const Json& rule)
{
    const Json* names = json_read::member(rule, "process_name");
    if (!names || !names->is_array())
        return false;
    const QStringList& torrent = SingboxConfigGenerator::torrentProcessNames();
    if (names->size() != static_cast<size_t>(torrent.size()))
        return false;
    for (size_t i = 0; i < names->size(); ++i) {
        const Json& n = (*names)[i];
        if (!n.is_string() || QString::fromStdString(n.get<std::string>()) != torrent[static_cast<qsizetype>(i)])
            return false;
    }
    return true;
}

}  // namespace

QString macCoreConfig(const QString& text)
{
    std::optional<Json> parsed = json_read::parse(text.toUtf8());
    if (!parsed || !parsed->is_object())
        return text;
    Json& doc = *parsed;

    bool tunChanged = false;
    if (doc.contains("inbounds") && doc["inbounds"].is_array()) {
        for (Json& inbound : doc["inbounds"]) {
            const Json* type = json_read::member(inbound, "type");
            if (!type || *type != "tun")
                continue;
            inbound.erase("interface_name");
            Json addresses = addressList(json_read::member(inbound, "address"));
            bool hasIpv6 = false;
            for (const Json& a : addresses)
                hasIpv6 = hasIpv6 || a.get<std::string>().find(':') != std::string::npos;
            if (!hasIpv6)
                addresses.push_back(kMacTunIpv6Address);
            inbound["address"] = addresses;
            tunChanged = true;
        }
    }

    if (tunChanged && doc.contains("route") && doc["route"].is_object()) {
        Json& route = doc["route"];
        Json rules = route.contains("rules") && route["rules"].is_array() ? route["rules"] : Json::array();
        const std::string reject = ipv6RejectRule().dump();
        bool present = false;
        for (const Json& r : rules)
            present = present || r.dump() == reject;
        if (!present)
            rules.insert(rules.begin(), ipv6RejectRule());
        route["rules"] = rules;
    }

    for (const char* sectionName : {"route", "dns"}) {
        if (!doc.contains(sectionName) || !doc[sectionName].is_object())
            continue;
        Json& section = doc[sectionName];
        if (!section.contains("rules") || !section["rules"].is_array())
            continue;
        for (Json& rule : section["rules"]) {
            if (!rule.is_object() || !isTorrentRule(rule))
                continue;
            rule.erase("process_name");
            rule["process_path_regex"] = macTorrentPatterns();
        }
    }
    return jsonCompact(doc);
}
