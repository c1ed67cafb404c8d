#include "core/ip_ranges_list.h"

#include "core/bypass_list.h"
#include "core/json_read.h"
#include "core/split_tunnel.h"

#include <QRegularExpression>

QString toString(IpRangesFetchKind kind)
{
    static const char* const names[] = {"ok", "notModified", "noList", "failed"};   // in declaration order
    return QStringLiteral("IpRangesFetchKind.") + QLatin1String(names[static_cast<int>(kind)]);
}

namespace {

QCoro::Task<ServerListFetch> fetchRangesForService(IpRangesApi api, std::optional<QString> etag)
{
    const IpRangesFetchResult r = co_await api.fetch(std::move(etag));
    static constexpr ServerListFetch::Kind kinds[] = {ServerListFetch::Kind::ok, ServerListFetch::Kind::notModified,
                                                      ServerListFetch::Kind::noList, ServerListFetch::Kind::failed};
    co_return ServerListFetch{kinds[static_cast<int>(r.kind)], r.body, r.etag, r.retryAfterS, r.detail};
}

}  // namespace

bool ServerIpRanges::operator==(const ServerIpRanges& o) const
{
    if (version_ != o.version_ || ttlSeconds_ != o.ttlSeconds_ || updatedAt_ != o.updatedAt_ || rejected_ != o.rejected_)
        return false;
    // The same list object is equal at once: no need to walk 20,000 ranges.
    if (v4_.constData() == o.v4_.constData() && v4_.size() == o.v4_.size())
        return true;
    return v4_ == o.v4_;
}

QString ServerIpRanges::toString() const
{
    return QStringLiteral("ServerIpRanges(%1, %2 v4, ttl=%3)")
        .arg(version_, QString::number(v4_.size()), QString::number(ttlSeconds_));
}

std::optional<ServerIpRanges> parseIpRangesBody(const QString& body)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s"));
    if (body.isEmpty() || body.size() > kIpRangesBodyMaxChars)
        return std::nullopt;
    const auto doc = json_read::parse(body.toUtf8());
    if (!doc || !doc->is_object())
        return std::nullopt;
    const Json* version = json_read::member(*doc, "version");
    if (!version || !version->is_string())
        return std::nullopt;
    const QString v = QString::fromStdString(version->get<std::string>()).trimmed();
    if (v.isEmpty() || v.size() > 64 || v.contains(whiteSpace))
        return std::nullopt;
    const Json* country = json_read::member(*doc, "country");
    if (!country || !country->is_string() || country->get<std::string>() != "RU")
        return std::nullopt;
    const Json* v4 = json_read::array(*doc, "v4");
    if (!v4)
        return std::nullopt;
    ServerIpRanges ranges;
    ranges.version_ = v;
    ranges.ttlSeconds_ = static_cast<int>(json_read::integer(*doc, "ttlSeconds", 60, 86'400).value_or(21'600));
    QStringList texts;
    for (const Json& item : *v4)
        if (item.is_string())
            texts.append(QString::fromStdString(item.get<std::string>()));
    ranges.v4_ = SplitTunnelRules::cleanIpv4Ranges(texts);
    ranges.rejected_ = static_cast<int>(v4->size()) - static_cast<int>(ranges.v4_.size());
    const Json* updatedAt = json_read::member(*doc, "updatedAt");
    ranges.updatedAt_ = updatedAt ? parseBypassUpdatedAt(*updatedAt) : std::nullopt;
    return ranges;
}

IpRangesApi::IpRangesApi(ApiHttpFunction http, QString baseUrl, QString appTag, TimerFactory timers, Millis timeout)
    : request_{std::move(http), QUrl(baseUrl + QStringLiteral("/app/v1/bypass/ipranges")), std::move(appTag), timeout,
               std::move(timers)}
{
}

QCoro::Task<IpRangesFetchResult> IpRangesApi::fetch(std::optional<QString> etag) const
{
    return fetchServerListAs<IpRangesFetchResult>(request_, std::move(etag), &IpRangesApi::interpret);
}

IpRangesFetchResult IpRangesApi::interpret(const HttpResult& result)
{
    const ServerListFetch f = interpretServerListResult(result, kIpRangesBodyMaxChars, true);
    static constexpr IpRangesFetchKind kinds[] = {IpRangesFetchKind::ok, IpRangesFetchKind::notModified,
                                                  IpRangesFetchKind::noList, IpRangesFetchKind::failed};
    return {kinds[static_cast<int>(f.kind)], f.body, f.etag, f.retryAfterS, f.detail};
}

ServerListFetcher IpRangesApi::fetcher() const
{
    return [api = *this](std::optional<QString> etag) { return fetchRangesForService(api, std::move(etag)); };
}
