#include "locations_body.h"

namespace {

Json localizedJson(const QString& ru, const std::optional<QString>& en)
{
    if (!en)
        return ru.toStdString();
    return Json{{"ru", ru.toStdString()}, {"en", en->toStdString()}};
}

const char* statusWord(LocationStatus status)
{
    switch (status) {
    case LocationStatus::ok: return "ok";
    case LocationStatus::busy: return "busy";
    case LocationStatus::down: return "down";
    }
    return "down";
}

const char* loadWord(LocationLoad load)
{
    switch (load) {
    case LocationLoad::low: return "low";
    case LocationLoad::mid: return "mid";
    case LocationLoad::high: return "high";
    }
    return "low";
}

}  // namespace

QString locationsBodyOf(const LocationsCatalog& catalog)
{
    Json locations = Json::array();
    for (const ServerLocation& l : catalog.locations()) {
        Json entry = Json::object();
        entry["code"] = l.code.toStdString();
        entry["name"] = localizedJson(l.nameRu, l.nameEn);
        if (l.cityRu)
            entry["city"] = localizedJson(*l.cityRu, l.cityEn);
        entry["status"] = statusWord(l.status);
        if (l.load)
            entry["load"] = loadWord(*l.load);
        Json nodes = Json::array();
        for (const LocationNode& n : l.nodes)
            nodes.push_back(Json{{"host", n.host.toStdString()}, {"port", n.port}});
        entry["nodes"] = nodes;
        locations.push_back(entry);
    }
    const Json body{{"locations", locations}, {"request", Json{{"enabled", catalog.requestEnabled()}}}};
    return QString::fromStdString(body.dump());
}
