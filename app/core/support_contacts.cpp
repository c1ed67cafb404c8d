#include "core/support_contacts.h"

#include "core/json_read.h"
#include "core/time_limit.h"

#include <QUrl>

#include <climits>
#include <cstdint>

namespace {

constexpr qsizetype kTextLimit = 200;

// Control characters as blanks, trimmed, at most 200 units; not a text: empty.
QString textOf(const Json& object, std::string_view key)
{
    const Json* v = json_read::member(object, key);
    if (!v || !v->is_string())
        return {};
    QString s = QString::fromStdString(v->get<std::string>());
    for (QChar& c : s) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    }
    return s.trimmed().left(kTextLimit);
}

std::optional<SupportContactLink> linkOf(const Json& reply, std::string_view key, std::string_view labelKey)
{
    const Json* v = json_read::object(reply, key);
    if (!v)
        return std::nullopt;
    SupportContactLink link{textOf(*v, "url"), textOf(*v, labelKey), textOf(*v, "title")};
    if (!isOpenableSupportUrl(link.url) || !link.hasLabel())
        return std::nullopt;
    return link;
}

SupportContactsFetchResult failed(QString detail)
{
    return {SupportContactsFetchKind::failed, QString(), std::move(detail)};
}

}  // namespace

bool isOpenableSupportUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return !url.host().isEmpty() && url.userInfo().isEmpty();
    if (scheme == QLatin1String("mailto"))
        return !url.path().trimmed().isEmpty();
    return false;
}

std::optional<SupportContacts> parseSupportContactsBody(const QString& body)
{
    if (body.isEmpty() || body.size() > kSupportContactsBodyLimit)
        return std::nullopt;
    const auto parsed = json_read::parse(body.toUtf8());
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    SupportContacts contacts{linkOf(*parsed, "telegram", "username"), linkOf(*parsed, "email", "address"),
                             textOf(*parsed, "hours"), textOf(*parsed, "responseTime")};
    if (!contacts.telegram && !contacts.email && contacts.hours.isEmpty() && contacts.responseTime.isEmpty())
        return std::nullopt;
    return contacts;
}

std::optional<SupportContactsCacheEntry> decodeSupportContactsCache(const QString& text)
{
    if (text.isEmpty() || text.size() > kSupportContactsCacheLimit)
        return std::nullopt;
    const auto parsed = json_read::parse(text.toUtf8());
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const Json* schema = json_read::member(*parsed, "schema");
    if (!schema || !schema->is_number_integer() || schema->get<std::int64_t>() != 1)
        return std::nullopt;
    const Json* body = json_read::member(*parsed, "body");
    if (!body || !body->is_string())
        return std::nullopt;
    const QString bodyText = QString::fromStdString(body->get<std::string>());
    auto contacts = parseSupportContactsBody(bodyText);
    if (!contacts)
        return std::nullopt;
    qint64 ms = 0;
    if (const Json* at = json_read::member(*parsed, "fetchedAtMs"); at && at->is_number_integer()) {
        if (at->is_number_unsigned() && at->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        ms = at->get<std::int64_t>();
    }
    // The representable range of a date-time, about ±292 million years.
    constexpr qint64 kMaxMs = 8'640'000'000'000'000LL;
    if (ms > kMaxMs || ms < -kMaxMs)
        return std::nullopt;
    const QDateTime fetchedAt = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    if (!fetchedAt.isValid())
        return std::nullopt;
    return SupportContactsCacheEntry{std::move(*contacts), bodyText, fetchedAt};
}

SupportContactsApi::SupportContactsApi(ApiHttpFunction http, QString baseUrl, ClientIdentity identity,
                                       TimerFactory timers)
    : http_(std::move(http)), baseUrl_(std::move(baseUrl)), identity_(std::move(identity)), timers_(std::move(timers))
{
}

QCoro::Task<SupportContactsFetchResult> SupportContactsApi::fetch()
{
    // Copied before the first wait: the client may be gone after it.
    const ApiHttpFunction http = http_;
    const QUrl url(baseUrl_ + QStringLiteral("/app/v1/contacts"));
    const HttpHeaders headers{{QStringLiteral("X-Tw-App"), identity_.platformTag + QLatin1Char('/') + identity_.appVersion}};
    const TimerFactory timers = timers_;
    HttpResult result;
    try {
        auto request = http(QStringLiteral("GET"), url, headers, std::nullopt);
        auto limited = withTimeLimit(std::move(request), kLimit, timers);
        result = co_await std::move(limited);
    } catch (const TimeLimitExceeded&) {
        co_return failed(QStringLiteral("timed out"));
    } catch (const std::exception& e) {
        co_return failed(QString::fromUtf8(e.what()));
    }
    if (result.status != 200)
        co_return failed(QStringLiteral("http %1").arg(result.status));
    const QString type = result.headers.value(QStringLiteral("content-type"));
    if (!type.isEmpty() && !type.toLower().startsWith(QLatin1String("application/json")))
        co_return failed(QStringLiteral("content-type"));
    if (result.body.size() > kSupportContactsBodyLimit)
        co_return failed(QStringLiteral("too big"));
    co_return SupportContactsFetchResult{SupportContactsFetchKind::ok, result.body, QString()};
}
