#include "core/location_ping.h"

#include <QVariant>

QString wire(PingError error)
{
    switch (error) {
    case PingError::timeout:
        return QStringLiteral("timeout");
    case PingError::refused:
        return QStringLiteral("refused");
    case PingError::unreach:
        return QStringLiteral("unreach");
    case PingError::reset:
        return QStringLiteral("reset");
    case PingError::dns:
        return QStringLiteral("dns");
    case PingError::other:
    case PingError::intercepted:
        break;
    }
    return QStringLiteral("other");
}

Json NodePing::toJson() const
{
    Json out = Json::object();
    out["host"] = jsonText(host);
    out["ms"] = ms ? Json(*ms) : Json(nullptr);
    if (!ms)
        out["error"] = jsonText(wire(error.value_or(PingError::other)));
    return out;
}

std::optional<int> CountryPing::ms() const
{
    std::optional<int> best;
    for (const NodePing& n : nodes) {
        if (n.ms && (!best || *n.ms < *best))
            best = n.ms;
    }
    return best;
}

std::optional<PingError> CountryPing::error() const
{
    if (ms())
        return std::nullopt;
    for (const NodePing& n : nodes) {
        if (n.error && *n.error != PingError::intercepted)
            return n.error;
    }
    return nodes.isEmpty() ? PingError::other : PingError::intercepted;
}

Json CountryPing::toJson() const
{
    Json out = Json::object();
    out["code"] = jsonText(code);
    const std::optional<int> best = ms();
    out["ms"] = best ? Json(*best) : Json(nullptr);
    if (!best)
        out["error"] = jsonText(wire(*error()));
    Json list = Json::array();
    for (const NodePing& n : nodes)
        list.push_back(n.toJson());
    out["nodes"] = list;
    return out;
}

std::optional<CountryPing> PingRound::operator[](const QString& code) const
{
    const auto it = countries.constFind(code);
    if (it == countries.cend())
        return std::nullopt;
    return *it;
}

std::optional<CountryPing> PingRound::at(const QVariant& key) const
{
    if (key.typeId() != QMetaType::QString)
        return std::nullopt;
    return (*this)[key.toString()];
}
