#include "core/ip_ranges_list.h"

QString toString(IpRangesFetchKind kind)
{
    switch (kind) {
    case IpRangesFetchKind::ok: return QStringLiteral("IpRangesFetchKind.ok");
    case IpRangesFetchKind::notModified: return QStringLiteral("IpRangesFetchKind.notModified");
    case IpRangesFetchKind::noList: return QStringLiteral("IpRangesFetchKind.noList");
    case IpRangesFetchKind::failed: return QStringLiteral("IpRangesFetchKind.failed");
    }
    return QStringLiteral("IpRangesFetchKind.failed");
}

// Both kinds list the same outcomes in the same order.
static_assert(static_cast<int>(IpRangesFetchKind::noList) == static_cast<int>(ServerListFetch::Kind::noList)
              && static_cast<int>(IpRangesFetchKind::failed) == static_cast<int>(ServerListFetch::Kind::failed));

ServerListFetch IpRangesFetchResult::toServerListFetch() const
{
    static constexpr ServerListFetch::Kind kinds[] = {ServerListFetch::Kind::ok, ServerListFetch::Kind::notModified,
                                                      ServerListFetch::Kind::noList, ServerListFetch::Kind::failed};
    return ServerListFetch{kinds[static_cast<int>(kind)], body, etag, retryAfterS, detail};
}

IpRangesFetchResult interpretIpRangesAnswer(int status, const std::optional<QString>& contentType,
                                            const QString& body, const std::optional<QString>& etag,
                                            std::optional<qint64> retryAfterS)
{
    static constexpr IpRangesFetchKind kinds[] = {IpRangesFetchKind::ok, IpRangesFetchKind::notModified,
                                                  IpRangesFetchKind::noList, IpRangesFetchKind::failed};
    const ServerListFetch f =
        interpretServerListAnswer(status, contentType, body, etag, retryAfterS, kIpRangesBodyMaxChars, true);
    return {kinds[static_cast<int>(f.kind)], f.body, f.etag, f.retryAfterS, f.detail};
}
