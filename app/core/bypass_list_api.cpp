#include "core/bypass_list_api.h"

QString toString(BypassFetchKind kind)
{
    switch (kind) {
    case BypassFetchKind::ok: return QStringLiteral("BypassFetchKind.ok");
    case BypassFetchKind::notModified: return QStringLiteral("BypassFetchKind.notModified");
    case BypassFetchKind::failed: return QStringLiteral("BypassFetchKind.failed");
    }
    return QStringLiteral("BypassFetchKind.failed");
}

ServerListFetch BypassFetchResult::toServerListFetch() const
{
    ServerListFetch out{ServerListFetch::Kind::failed, body, etag, retryAfterS, detail};
    if (kind == BypassFetchKind::ok)
        out.kind = ServerListFetch::Kind::ok;
    else if (kind == BypassFetchKind::notModified)
        out.kind = ServerListFetch::Kind::notModified;
    return out;
}

BypassFetchResult interpretBypassAnswer(int status, const std::optional<QString>& contentType, const QString& body,
                                        const std::optional<QString>& etag, std::optional<qint64> retryAfterS)
{
    const ServerListFetch f =
        interpretServerListAnswer(status, contentType, body, etag, retryAfterS, kBypassBodyMaxChars, false);
    const BypassFetchKind kind = f.kind == ServerListFetch::Kind::ok            ? BypassFetchKind::ok
                                 : f.kind == ServerListFetch::Kind::notModified ? BypassFetchKind::notModified
                                                                                : BypassFetchKind::failed;
    return {kind, f.body, f.etag, f.retryAfterS, f.detail};
}
