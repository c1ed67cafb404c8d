#include "ui/content/content_api.h"

#include "core/error_text.h"
#include "core/json_read.h"
#include "core/time_limit.h"
#include "tarnwick/build_settings.h"

#include <QUrl>
#include <QUrlQuery>

#include <cmath>

const QStringList& contentSlots()
{
    static const QStringList names = {"phone", "tv",       "tg",   "device2",     "site",
                                      "paywall", "home_promo", "bell", "legal_offer", "legal_privacy"};
    return names;
}

namespace {

// "retry_after_s" of the reply's "context": an integer as it is, another
// finite number rounded half away from zero, anything else nothing.
std::optional<qint64> retryAfter(const QString& body)
{
    const std::optional<Json> reply = json_read::parse(body.toUtf8());
    if (!reply || !reply->is_object())
        return std::nullopt;
    const Json* context = json_read::object(*reply, "context");
    const Json* value = context ? json_read::member(*context, "retry_after_s") : nullptr;
    if (!value || !value->is_number())
        return std::nullopt;
    if (value->is_number_integer())
        return json_read::integer(*value);
    const double d = value->get<double>();
    if (!std::isfinite(d) || std::abs(d) > 9.2e18)
        return std::nullopt;
    return static_cast<qint64>(std::round(d));
}

QString encoded(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

}  // namespace

ContentApi::ContentApi(Options options) : options_(std::move(options))
{
    if (options_.platformTag.isEmpty())
        options_.platformTag = QString::fromLatin1(build_settings::kPlatformTag);
    if (options_.version.isEmpty())
        options_.version = QString::fromLatin1(build_settings::kAppVersion);
}

ContentFetchResult ContentApi::interpret(int status, const QMap<QString, QString>& headers, const QString& body)
{
    ContentFetchResult result;
    if (status == 304) {
        result.kind = ContentFetchKind::notModified;
        return result;
    }
    if (status == 429) {
        result.error = QStringLiteral("rate_limited");
        result.retryAfterS = retryAfter(body);
        return result;
    }
    if (status == 200) {
        if (!headers.value(QStringLiteral("content-type")).toLower().startsWith(QLatin1String("application/json"))) {
            result.error = QStringLiteral("content-type");
            return result;
        }
        if (body.size() > kContentBodyLimit) {
            result.error = QStringLiteral("too big");
            return result;
        }
        result.kind = ContentFetchKind::ok;
        result.body = body;
        if (headers.contains(QStringLiteral("etag")))
            result.etag = headers.value(QStringLiteral("etag"));
        return result;
    }
    result.error = QStringLiteral("http ") + QString::number(status);
    return result;
}

QCoro::Task<ContentFetchResult> ContentApi::fetch(std::optional<QString> etag, std::optional<QString> hwid,
                                                  QString lang, std::optional<QString> token)
{
    // Built by hand so the slot list's commas travel encoded.
    const QString query = QStringLiteral("slots=") + encoded(contentSlots().join(QLatin1Char(','))) +
                          QStringLiteral("&build=") + encoded(options_.platformTag) + QStringLiteral("&ver=") +
                          encoded(options_.version) + QStringLiteral("&lang=") + encoded(lang);
    QUrl url(options_.baseUrl);
    url.setPath(url.path() + kPath);
    url.setQuery(query, QUrl::StrictMode);

    HttpHeaders headers;
    headers.set(QStringLiteral("X-Tw-App"), options_.platformTag + QLatin1Char('/') + options_.version);
    if (hwid && !hwid->isEmpty())
        headers.set(QStringLiteral("x-hwid"), *hwid);
    if (token && !token->isEmpty())
        headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token);
    if (etag && !etag->isEmpty())
        headers.set(QStringLiteral("If-None-Match"), *etag);

    HttpResult reply;
    try {
        QCoro::Task<HttpResult> sent = options_.http(QStringLiteral("GET"), url, headers, std::nullopt);
        QCoro::Task<HttpResult> limited = withTimeLimit(std::move(sent), kTimeLimit, options_.timers);
        reply = co_await std::move(limited);
    } catch (...) {
        ContentFetchResult failed;
        failed.error = errorText(std::current_exception());
        co_return failed;
    }
    co_return interpret(reply.status, reply.headers, reply.body);
}
