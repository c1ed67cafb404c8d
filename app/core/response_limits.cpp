#include "core/response_limits.h"

namespace {

const QString kContentPath = QStringLiteral("/app/v1/content");
const QString kAttachmentsPath = QStringLiteral("/app/v1/chat/attachments");
const QString kUpdatePrefix = QStringLiteral("/app/v1/update/");

bool isGet(const QString& method)
{
    return method.compare(QStringLiteral("GET"), Qt::CaseInsensitive) == 0;
}

}  // namespace

QString bodyKindName(BodyKind kind)
{
    switch (kind) {
    case BodyKind::apiJson:
        return QStringLiteral("API JSON");
    case BodyKind::subscriptionPanel:
        return QStringLiteral("subscription panel");
    case BodyKind::contentDocument:
        return QStringLiteral("content document");
    case BodyKind::promoArt:
        return QStringLiteral("promo art");
    case BodyKind::chatAttachment:
        return QStringLiteral("chat attachment");
    case BodyKind::updateDocument:
        return QStringLiteral("update document");
    case BodyKind::controlApi:
        return QStringLiteral("control API");
    case BodyKind::controlConnections:
        return QStringLiteral("control API connections");
    }
    return QStringLiteral("answer");
}

ResponseLimits responseLimitsFor(const QString& method, const QUrl& url, bool bytes)
{
    const QString path = url.path();
    const bool attachments = path == kAttachmentsPath || path.startsWith(kAttachmentsPath + QLatin1Char('/'));
    if (bytes && attachments) {
        // The upload's reply is a small JSON record, but its request may take
        // as long as the file's transfer.
        if (isGet(method))
            return {BodyKind::chatAttachment, kChatAttachmentCapBytes, kChatTransferLimit};
        return {BodyKind::apiJson, kApiJsonCapBytes, kChatTransferLimit};
    }
    if (bytes && isGet(method))
        return {BodyKind::promoArt, kPromoArtCapBytes, kApiTransferLimit};
    if (path.startsWith(kUpdatePrefix))
        return {BodyKind::updateDocument, kUpdateDocumentCapBytes, kApiTransferLimit};
    if (path == kContentPath)
        return {BodyKind::contentDocument, kContentCapBytes, kApiTransferLimit};
    return {BodyKind::apiJson, kApiJsonCapBytes, kApiTransferLimit};
}

ResponseLimits panelLimits(Millis deadline)
{
    return {BodyKind::subscriptionPanel, kPanelCapBytes, deadline};
}
