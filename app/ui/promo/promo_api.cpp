#include "ui/promo/promo_api.h"

#include "core/image_sniff.h"
#include "core/iso_time.h"
#include "core/time_limit.h"
#include "core/type_name.h"
#include "tarnwick/build_settings.h"
#include "ui/promo/sidebar_promo.h"

#include <cmath>

namespace {

QString encoded(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// The time of an event or a cache entry on the wire: UTC, "T", milliseconds, "Z".
QString wireTime(const QDateTime& t)
{
    return isoUtcText(t.toUTC());
}

}  // namespace

// ---- events and documents ---------------------------------------------------------

Json PromoEvent::toJson() const
{
    Json out = Json::object();
    out["id"] = jsonText(id);
    out["slide"] = jsonText(slide);
    out["type"] = jsonText(type);
    out["ver"] = ver;
    out["rev"] = rev;
    if (button)
        out["button"] = *button;
    if (link)
        out["link"] = *link;
    if (pos)
        out["pos"] = *pos;
    if (autoShown)
        out["auto"] = *autoShown;
    if (campaign)
        out["campaign"] = jsonText(*campaign);
    out["at"] = jsonText(wireTime(at));
    return out;
}

QString PromoCache::encode() const
{
    Json out = Json::object();
    out["v"] = 1;
    out["body"] = jsonText(body);
    out["bucket"] = jsonText(bucket);
    if (etag)
        out["etag"] = jsonText(*etag);
    out["at"] = jsonText(wireTime(at));
    return jsonCompact(out);
}

std::optional<PromoCache> PromoCache::decode(const QString& text)
{
    if (text.isEmpty() || text.size() > kTextLimit)
        return std::nullopt;
    const std::optional<Json> doc = json_read::parse(text.toUtf8());
    if (!doc || !doc->is_object())
        return std::nullopt;
    const Json* v = json_read::member(*doc, "v");
    if (!v || !v->is_number_integer() || v->get<std::int64_t>() != 1)
        return std::nullopt;
    const Json* body = json_read::member(*doc, "body");
    const Json* bucket = json_read::member(*doc, "bucket");
    const Json* at = json_read::member(*doc, "at");
    if (!body || !body->is_string() || !bucket || !bucket->is_string() || !at || !at->is_string())
        return std::nullopt;
    const std::optional<MicroTime> when = parseIsoDateTime(QString::fromStdString(at->get<std::string>()));
    if (!when)
        return std::nullopt;
    PromoCache cache;
    cache.body = QString::fromStdString(body->get<std::string>());
    cache.bucket = QString::fromStdString(bucket->get<std::string>());
    cache.at = dateTimeOf(*when);
    if (const Json* etag = json_read::member(*doc, "etag"); etag && etag->is_string())
        cache.etag = QString::fromStdString(etag->get<std::string>());
    return cache;
}

QString encodePromoHidden(const PromoHiddenIds& ids)
{
    Json map = Json::object();
    for (const auto& [key, at] : ids)
        map[key.toStdString()] = jsonText(at);
    Json out = Json::object();
    out["v"] = 1;
    out["ids"] = std::move(map);
    return jsonCompact(out);
}

PromoHiddenIds decodePromoHidden(const std::optional<QString>& text)
{
    PromoHiddenIds ids;
    if (!text || text->isEmpty())
        return ids;
    const std::optional<Json> doc = json_read::parse(text->toUtf8());
    if (!doc || !doc->is_object())
        return ids;
    const Json* v = json_read::member(*doc, "v");
    const Json* map = json_read::object(*doc, "ids");
    if (!v || !v->is_number_integer() || v->get<std::int64_t>() != 1 || !map)
        return ids;
    for (const auto& [key, value] : map->items()) {
        const QString at = value.is_string() ? QString::fromStdString(value.get<std::string>())
                                             : QString::fromStdString(value.dump());
        ids.emplace_back(QString::fromStdString(key), at);
    }
    return ids;
}

QString promoCaps(bool questTab, bool tgDocument)
{
    QStringList caps = {"card", "offer", "emoji", "icon", "badge", "ends_at", "url", "modal", "image:webp", "image:art"};
    if (questTab)
        caps << "screen:referral";
    caps << "screen:devices" << "screen:plans" << "screen:offer" << "screen:support";
    if (tgDocument)
        caps << "screen:tg";
    caps << "text:spans" << "modal:any_url";
    return caps.join(QLatin1Char(','));
}

// ---- the client ----------------------------------------------------------------------

PromoApi::PromoApi(Options options) : options_(std::move(options))
{
    if (options_.version.isEmpty())
        options_.version = QString::fromLatin1(build_settings::kAppVersion);
}

HttpHeaders PromoApi::headers(const HttpHeaders& deviceHeaders, const std::optional<QString>& token)
{
    HttpHeaders out = deviceHeaders;
    out.set(QStringLiteral("Accept"), QStringLiteral("application/json"));
    if (token && !token->isEmpty())
        out.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token);
    return out;
}

QUrl PromoApi::feedUri(const QString& caps, const QString& language) const
{
    // Built by hand: the capabilities travel as they stand, commas and colons included.
    const QString query = QStringLiteral("place=sidebar&build=") + encoded(QString::fromLatin1(build_settings::kPlatformTag)) +
                          QStringLiteral("&ver=") + encoded(options_.version) +
                          QStringLiteral("&lang=") + encoded(language) + QStringLiteral("&caps=") + caps;
    QUrl url(options_.baseUrl);
    url.setPath(url.path() + kFeedPath);
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

std::optional<qint64> PromoApi::retryAfter(const HttpResult& result)
{
    if (const std::optional<Json> reply = json_read::parse(result.body.toUtf8()); reply && reply->is_object()) {
        if (const Json* context = json_read::object(*reply, "context")) {
            const Json* value = json_read::member(*context, "retry_after_s");
            if (!value)
                value = json_read::member(*context, "retryAfterS");
            if (value && value->is_number_integer())
                return json_read::integer(*value);
            if (value && value->is_number_float()) {
                const double d = value->get<double>();
                if (std::isfinite(d) && std::abs(d) < 9.0e18)
                    return static_cast<qint64>(std::llround(d));
            }
        }
    }
    const std::optional<QString> header = result.header(QStringLiteral("retry-after"));
    if (!header)
        return std::nullopt;
    bool ok = false;
    const qint64 seconds = header->trimmed().toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return seconds;
}

PromoFetch PromoApi::fetchOf(const HttpResult& result)
{
    PromoFetch out;
    out.status = result.status;
    switch (result.status) {
    case 200:
        if (!result.header(QStringLiteral("content-type"))
                 .value_or(QString())
                 .toLower()
                 .startsWith(QLatin1String("application/json"))) {
            out.error = QStringLiteral("content-type");
        } else if (result.body.size() > kPromoFeedBodyLimit) {
            out.error = QStringLiteral("too big");
        } else {
            out.kind = PromoFetchKind::ok;
            out.body = result.body;
            out.etag = result.header(QStringLiteral("etag"));
        }
        return out;
    case 304:
        out.kind = PromoFetchKind::notModified;
        return out;
    case 404:
    case 405:
        out.kind = PromoFetchKind::noEndpoint;
        out.error = QStringLiteral("http ") + QString::number(result.status);
        return out;
    case 429:
        out.retryAfterS = retryAfter(result);
        out.error = QStringLiteral("rate_limited");
        return out;
    default:
        out.error = QStringLiteral("http ") + QString::number(result.status);
        return out;
    }
}

QCoro::Task<PromoFetch> PromoApi::fetch(QString caps, HttpHeaders deviceHeaders, std::optional<QString> etag,
                                        QString language, std::optional<QString> token)
{
    const QUrl url = feedUri(caps, language);
    HttpHeaders sent = headers(deviceHeaders, token);
    if (etag && !etag->isEmpty())
        sent.set(QStringLiteral("If-None-Match"), *etag);
    HttpResult reply;
    try {
        QCoro::Task<HttpResult> request = options_.http(QStringLiteral("GET"), url, sent, std::nullopt);
        QCoro::Task<HttpResult> limited = withTimeLimit(std::move(request), kTimeLimit, options_.timers);
        reply = co_await std::move(limited);
    } catch (const TimeLimitExceeded&) {
        PromoFetch failed;
        failed.error = QStringLiteral("timeout");
        co_return failed;
    } catch (...) {
        PromoFetch failed;
        failed.error = currentExceptionTypeName();
        co_return failed;
    }
    co_return fetchOf(reply);
}

QCoro::Task<std::optional<QByteArray>> PromoApi::image(QString url)
{
    if (!isAllowedPromoImageUrl(url))
        co_return std::nullopt;
    const HttpHeaders sent{{QStringLiteral("Accept"), QStringLiteral("image/webp")}};
    HttpBytesResult reply;
    try {
        QCoro::Task<HttpBytesResult> request = options_.bytes(QStringLiteral("GET"), QUrl(url), std::nullopt, sent);
        QCoro::Task<HttpBytesResult> limited = withTimeLimit(std::move(request), kTimeLimit, options_.timers);
        reply = co_await std::move(limited);
    } catch (...) {
        co_return std::nullopt;
    }
    if (reply.status != 200 || reply.body.size() > kImageLimit || sniffImage(reply.body) != SniffedImage::webp)
        co_return std::nullopt;
    co_return reply.body;
}

QCoro::Task<PromoSendResult> PromoApi::sendEvents(HttpHeaders deviceHeaders, QList<PromoEvent> events,
                                                  std::optional<QString> token)
{
    QUrl url(options_.baseUrl);
    url.setPath(url.path() + kEventsPath);
    HttpHeaders sent = headers(deviceHeaders, token);
    sent.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    Json list = Json::array();
    for (const PromoEvent& e : events)
        list.push_back(e.toJson());
    Json doc = Json::object();
    doc["events"] = std::move(list);
    const QString body = jsonCompact(doc);
    HttpResult reply;
    try {
        QCoro::Task<HttpResult> request = options_.http(QStringLiteral("POST"), url, sent, body);
        QCoro::Task<HttpResult> limited = withTimeLimit(std::move(request), kTimeLimit, options_.timers);
        reply = co_await std::move(limited);
    } catch (...) {
        co_return PromoSendResult::retryLater;
    }
    const int s = reply.status;
    if (s >= 200 && s <= 299)
        co_return PromoSendResult::sent;
    if (s == 404 || s == 405)
        co_return PromoSendResult::noEndpoint;
    if (s == 401 || s == 408 || s == 429 || s >= 500)
        co_return PromoSendResult::retryLater;
    co_return PromoSendResult::rejected;
}
