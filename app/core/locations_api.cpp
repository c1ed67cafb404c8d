#include "core/locations_api.h"

#include "core/session_end.h"
#include "core/time_limit.h"

#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace {

std::optional<QString> displayText(const Json* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    // simplified() folds every Unicode whitespace run, not only blanks.
    QString text = QString::fromStdString(value->get<std::string>()).simplified();
    if (text.isEmpty())
        return std::nullopt;
    return text.left(48);
}

// "name"/"city": a text (the Russian one) or an object with "ru" and "en".
std::pair<std::optional<QString>, std::optional<QString>> localized(const Json* value)
{
    if (!value)
        return {};
    if (value->is_string())
        return {displayText(value), std::nullopt};
    if (!value->is_object())
        return {};
    return {displayText(json_read::member(*value, "ru")), displayText(json_read::member(*value, "en"))};
}

QList<LocationNode> nodesOf(const Json* value)
{
    QList<LocationNode> nodes;
    if (!value || !value->is_array())
        return nodes;
    QSet<QString> hosts;
    for (const Json& entry : *value) {
        if (nodes.size() >= kMaxLocationNodes)
            break;
        if (!entry.is_object())
            continue;
        const Json* host = json_read::member(entry, "host");
        if (!host || !host->is_string())
            continue;
        const auto normalized = normalizeNodeHost(QString::fromStdString(host->get<std::string>()));
        if (!normalized)
            continue;
        const Json* port = json_read::member(entry, "port");
        // Only a JSON integer is a port; 443.0 and "443" are refused.
        if (!port || !port->is_number_integer())
            continue;
        const int64_t p = port->is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(port->get<uint64_t>(), 70000))
                                                     : port->get<int64_t>();
        if (p < 1 || p > 65535 || hosts.contains(*normalized))
            continue;
        hosts.insert(*normalized);
        nodes.append(LocationNode{*normalized, static_cast<int>(p)});
    }
    return nodes;
}

LocationStatus statusOf(const Json* value)
{
    if (!value || value->is_null())
        return LocationStatus::ok;
    if (value->is_string()) {
        const std::string s = value->get<std::string>();
        if (s == "ok")
            return LocationStatus::ok;
        if (s == "busy")
            return LocationStatus::busy;
    }
    return LocationStatus::down;
}

std::optional<LocationLoad> loadOf(const Json* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    const std::string s = value->get<std::string>();
    if (s == "low")
        return LocationLoad::low;
    if (s == "mid")
        return LocationLoad::mid;
    if (s == "high")
        return LocationLoad::high;
    return std::nullopt;
}

std::optional<QString> headerValue(const QMap<QString, QString>& headers, const QString& lowerName)
{
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        if (it.key().toLower() == lowerName)
            return it.value();
    return std::nullopt;
}

}  // namespace

QString wireWord(LocationReasonKind kind)
{
    switch (kind) {
    case LocationReasonKind::games: return QStringLiteral("games");
    case LocationReasonKind::service: return QStringLiteral("service");
    case LocationReasonKind::speed: return QStringLiteral("speed");
    case LocationReasonKind::work: return QStringLiteral("work");
    case LocationReasonKind::other: return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

QString telemetryWord(LocationRequestOutcome outcome)
{
    switch (outcome) {
    case LocationRequestOutcome::ok: return QStringLiteral("ok");
    case LocationRequestOutcome::rateLimited: return QStringLiteral("rate_limited");
    case LocationRequestOutcome::rejected: return QStringLiteral("rejected");
    case LocationRequestOutcome::unavailable: return QStringLiteral("unavailable");
    }
    return QStringLiteral("unavailable");
}

// --- Catalogue -------------------------------------------------------------

LocationsCatalog::LocationsCatalog(QList<ServerLocation> locations, bool requestEnabled)
    : locations_(std::move(locations)), requestEnabled_(requestEnabled)
{
}

std::optional<ServerLocation> LocationsCatalog::byCode(const std::optional<QString>& code) const
{
    if (!code)
        return std::nullopt;
    for (const ServerLocation& l : locations_)
        if (l.code == *code)
            return l;
    return std::nullopt;
}

std::optional<QString> LocationsCatalog::countryOfHost(const QString& host) const
{
    const auto normalized = normalizeNodeHost(host);
    if (!normalized)
        return std::nullopt;
    for (const ServerLocation& l : locations_)
        for (const LocationNode& n : l.nodes)
            if (n.host == *normalized)
                return l.code;
    return std::nullopt;
}

bool LocationsCatalog::hasNodes() const
{
    for (const ServerLocation& l : locations_)
        if (!l.nodes.isEmpty())
            return true;
    return false;
}

std::optional<QString> normalizeLocationCode(const QString& value)
{
    static const QRegularExpression kCode(QStringLiteral("^[a-z]{2}$"));
    const QString code = value.trimmed().toLower();
    if (!kCode.match(code).hasMatch())
        return std::nullopt;
    return code;
}

std::optional<QString> normalizeLocationCode(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    return normalizeLocationCode(QString::fromStdString(value.get<std::string>()));
}

std::optional<QString> normalizeNodeHost(const std::optional<QString>& text)
{
    static const QRegularExpression kHost(
        QStringLiteral("^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*$"));
    if (!text)
        return std::nullopt;
    QString host = text->trimmed().toLower();
    while (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    if (host.isEmpty() || host.size() > 253 || !kHost.match(host).hasMatch())
        return std::nullopt;
    return host;
}

std::optional<LocationsCatalog> parseLocationsBody(const QString& text)
{
    if (text.size() > kMaxLocationsBodyChars)
        return std::nullopt;
    const auto parsed = json_read::parse(text.toUtf8());
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const Json& root = *parsed;

    QList<ServerLocation> locations;
    if (const Json* list = json_read::array(root, "locations")) {
        QSet<QString> seen;
        for (const Json& entry : *list) {
            if (locations.size() >= kMaxLocations)
                break;
            if (!entry.is_object())
                continue;
            const Json* rawCode = json_read::member(entry, "code");
            const auto code = rawCode ? normalizeLocationCode(*rawCode) : std::nullopt;
            if (!code || seen.contains(*code))
                continue;
            // A repeated code is skipped even when its first entry is dropped below.
            seen.insert(*code);
            const auto [nameRu, nameEn] = localized(json_read::member(entry, "name"));
            if (!nameRu && !nameEn)
                continue;
            const auto [cityRu, cityEn] = localized(json_read::member(entry, "city"));
            ServerLocation location;
            location.code = *code;
            location.nameRu = nameRu ? *nameRu : *nameEn;
            location.nameEn = nameEn;
            location.cityRu = cityRu ? cityRu : cityEn;
            location.cityEn = cityEn;
            location.status = statusOf(json_read::member(entry, "status"));
            location.load = loadOf(json_read::member(entry, "load"));
            location.nodes = nodesOf(json_read::member(entry, "nodes"));
            locations.append(std::move(location));
        }
    }
    bool requestEnabled = false;
    if (const Json* request = json_read::object(root, "request")) {
        const Json* enabled = json_read::member(*request, "enabled");
        requestEnabled = enabled && enabled->is_boolean() && enabled->get<bool>();
    }
    return LocationsCatalog(std::move(locations), requestEnabled);
}

// --- Served location -------------------------------------------------------

ServedLocation ServedLocation::parse(const QMap<QString, QString>& headers)
{
    ServedLocation served;
    if (const auto value = headerValue(headers, QStringLiteral("x-tw-location"))) {
        const QString v = value->trimmed().toLower();
        served.locServed = v == QStringLiteral("auto") ? std::optional<QString>(v) : normalizeLocationCode(v);
    }
    if (const auto value = headerValue(headers, QStringLiteral("x-tw-location-fallback"))) {
        const QString v = value->trimmed().toLower();
        if (v == QStringLiteral("down"))
            served.fallback = LocationFallback::down;
        else if (v == QStringLiteral("unknown"))
            served.fallback = LocationFallback::unknown;
        else if (v == QStringLiteral("empty"))
            served.fallback = LocationFallback::empty;
        else if (!v.isEmpty())
            served.fallback = LocationFallback::other;
    }
    return served;
}

// --- Request form ----------------------------------------------------------

QString LocationRequestInput::countryTrimmed() const
{
    return country.simplified();
}

QString LocationRequestInput::reasonTrimmed() const
{
    return reason.trimmed();
}

std::optional<LocationRequestProblem> LocationRequestInput::problem() const
{
    const QString c = countryTrimmed();
    if (c.isEmpty())
        return LocationRequestProblem::noCountry;
    if (c.size() > 64)
        return LocationRequestProblem::countryTooLong;
    if (!reasonKind)
        return LocationRequestProblem::noReason;
    const QString r = reasonTrimmed();
    if (*reasonKind == LocationReasonKind::other && r.size() < 3)
        return LocationRequestProblem::noReasonText;
    if (r.size() > 500)
        return LocationRequestProblem::reasonTooLong;
    return std::nullopt;
}

Json LocationRequestInput::toJson() const
{
    Json out = Json::object();
    out["country"] = jsonText(countryTrimmed());
    const auto normalized = code ? normalizeLocationCode(*code) : std::nullopt;
    out["code"] = normalized ? jsonText(*normalized) : Json(nullptr);
    out["reasonKind"] = reasonKind ? jsonText(wireWord(*reasonKind)) : Json(nullptr);
    if (const QString r = reasonTrimmed(); !r.isEmpty())
        out["reason"] = jsonText(r);
    return out;
}

// --- Errors ----------------------------------------------------------------

LocationsApiError::LocationsApiError(QString code, int status, std::optional<int> retryAfterS)
    : ApiError(QStringLiteral("LocationsApiError"),
               QStringLiteral("locations: HTTP %1 %2").arg(QString::number(status), code), code, status, Json::object()),
      retryAfterS_(retryAfterS)
{
}

LocationsApiError LocationsApiError::fromAnswer(int status, const QString& body)
{
    const auto parsed = json_read::parse(body.toUtf8());
    const Json* object = parsed && parsed->is_object() ? &*parsed : nullptr;
    QString code;
    std::optional<int> retryAfter;
    if (object) {
        const Json* raw = json_read::member(*object, "code");
        if (!raw || raw->is_null())
            raw = json_read::member(*object, "error");
        if (raw && raw->is_string())
            code = QString::fromStdString(raw->get<std::string>()).trimmed();
        if (const Json* context = json_read::object(*object, "context")) {
            const Json* r = json_read::member(*context, "retry_after_s");
            if (!r || r->is_null())
                r = json_read::member(*context, "retryAfterS");
            if (r && r->is_number()) {
                const double v = r->get<double>();
                if (std::isfinite(v) && v >= 0)
                    retryAfter = static_cast<int>(std::min(std::trunc(v), 86'400.0));
            }
        }
    }
    if (code.isEmpty())
        code = status == 422   ? QStringLiteral("validation")
               : status == 429 ? QStringLiteral("rate_limited")
                               : QStringLiteral("http_%1").arg(status);
    return LocationsApiError(code, status, retryAfter);
}

// --- Client ----------------------------------------------------------------

LocationsApiClient::LocationsApiClient(QString base, ApiHttpFunction http, QString appTag, TimerFactory timers,
                                       Millis limit)
    : base_(std::move(base)), http_(std::move(http)), appTag_(std::move(appTag)), timers_(std::move(timers)),
      limit_(limit)
{
}

QCoro::Task<LocationsFetch> LocationsApiClient::fetch(std::optional<QString> etag, QString hwid, QString token)
{
    HttpHeaders headers{{QStringLiteral("X-Tw-App"), appTag_}};
    if (!hwid.isEmpty())
        headers.set(QStringLiteral("x-hwid"), hwid);
    if (!token.isEmpty())
        headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    if (etag && !etag->isEmpty())
        headers.set(QStringLiteral("If-None-Match"), *etag);
    HttpResult result;
    try {
        result = co_await withTimeLimit(http_(QStringLiteral("GET"), QUrl(base_ + QStringLiteral("/app/v1/locations")),
                                              headers, std::nullopt),
                                        limit_, timers_);
    } catch (const TimeLimitExceeded&) {
        throw ApiTimeout(QStringLiteral("GET /locations timed out"));
    }
    if (result.status >= 200 && result.status <= 299) {
        auto catalog = parseLocationsBody(result.body);
        if (!catalog)
            throw UpstreamError(QStringLiteral("GET /locations: invalid body"));
        LocationsFetch out;
        out.catalog = std::move(catalog);
        if (auto tag = result.header(QStringLiteral("etag")); tag && !tag->isEmpty())
            out.etag = *tag;
        out.body = result.body;
        co_return out;
    }
    if (result.status == 304)
        co_return LocationsFetch{true, std::nullopt, std::nullopt, std::nullopt};
    if (result.status == 404)
        co_return LocationsFetch{false, LocationsCatalog(), std::nullopt, std::nullopt};
    throw UpstreamError(QStringLiteral("GET /locations: HTTP %1").arg(result.status));
}

QCoro::Task<> LocationsApiClient::reportPings(QString token, Json report, QString hwid)
{
    co_await post(QStringLiteral("ping"), token, jsonCompact(report), hwid);
}

QCoro::Task<> LocationsApiClient::request(QString token, LocationRequestInput input, QString hwid)
{
    co_await post(QStringLiteral("request"), token, jsonCompact(input.toJson()), hwid);
}

QCoro::Task<> LocationsApiClient::post(QString what, QString token, QString body, QString hwid)
{
    HttpHeaders headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                        {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token},
                        {QStringLiteral("X-Tw-App"), appTag_}};
    if (!hwid.isEmpty())
        headers.set(QStringLiteral("x-hwid"), hwid);
    HttpResult result;
    try {
        result = co_await withTimeLimit(
            http_(QStringLiteral("POST"), QUrl(base_ + QStringLiteral("/app/v1/locations/") + what), headers, body),
            limit_, timers_);
    } catch (const TimeLimitExceeded&) {
        throw ApiTimeout(QStringLiteral("POST /locations/%1 timed out").arg(what));
    }
    if (result.status >= 200 && result.status <= 299)
        co_return;
    if (result.status == 401)
        throw InvalidToken(QStringLiteral("locations/%1: invalid token").arg(what),
                           SessionRevocation::fromErrorBody(result.body));
    if (result.status < 500)
        throw LocationsApiError::fromAnswer(result.status, result.body);
    throw UpstreamError(QStringLiteral("POST /locations/%1: HTTP %2").arg(what, QString::number(result.status)));
}
