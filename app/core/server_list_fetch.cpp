#include "core/server_list_fetch.h"

ServerListFetch interpretServerListAnswer(int status, const std::optional<QString>& contentType, const QString& body,
                                          const std::optional<QString>& etag, std::optional<qint64> retryAfterS,
                                          int maxBodyChars, bool noListOn204)
{
    using K = ServerListFetch::Kind;
    if (status == 304)
        return {K::notModified, {}, {}, {}, {}};
    if (status == 204 && noListOn204)
        return {K::noList, {}, {}, {}, {}};
    if (status == 429)
        return {K::failed, {}, {}, retryAfterS, QStringLiteral("rate_limited")};
    if (status != 200)
        return {K::failed, {}, {}, {}, QStringLiteral("http ") + QString::number(status)};
    if (!contentType.value_or(QString()).toLower().startsWith(QStringLiteral("application/json")))
        return {K::failed, {}, {}, {}, QStringLiteral("content-type")};
    if (body.size() > maxBodyChars)
        return {K::failed, {}, {}, {}, QStringLiteral("too big")};
    return {K::ok, body, etag, {}, {}};
}
