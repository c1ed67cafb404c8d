#include "core/connect_verify.h"

bool provesConnectivity(const QString& code)
{
    return code == QStringLiteral("no_204") || code == QStringLiteral("http_5xx") ||
           code == QStringLiteral("probe_5xx") || code == QStringLiteral("tls") ||
           code == QStringLiteral("refused") || code == QStringLiteral("reset");
}

namespace {

constexpr qsizetype kPrintableLimit = 64;

// Only the first 64 codes are looked at; the ones outside 32..126 become ".".
QChar printable(uint code)
{
    return code >= 32 && code <= 126 ? QChar(static_cast<char16_t>(code)) : QLatin1Char('.');
}

ProbeOutcome http5xx(QString code, const QByteArray& body, qint64 ms, const std::optional<QString>& server,
                     int status)
{
    ProbeFailureDetails details;
    details.statusCode = status;
    details.respServer = sanitizeRespServer(server);
    details.respHead = sanitizeRespHead(body);
    return ProbeOutcome::failure(std::move(code), ms, std::move(details));
}

}  // namespace

std::optional<QString> sanitizeRespHead(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    QString out;
    for (qsizetype i = 0; i < std::min(bytes.size(), kPrintableLimit); ++i)
        out.append(printable(static_cast<uchar>(bytes.at(i))));
    return out;
}

std::optional<QString> sanitizeRespServer(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QString out;
    for (qsizetype i = 0; i < std::min(trimmed.size(), kPrintableLimit); ++i)
        out.append(printable(trimmed.at(i).unicode()));
    return out;
}

QString classifyHttp5xxOrigin(const std::optional<QString>& body, const std::optional<QString>& server)
{
    const QString serverText = server.value_or(QString()).trimmed().toLower();
    QString bodyText = body.value_or(QString()).toLower();
    qsizetype first = 0;
    while (first < bodyText.size() && bodyText.at(first).isSpace())
        ++first;
    bodyText = bodyText.mid(first);
    if (serverText.startsWith(QLatin1String("nginx")) &&
        (bodyText.isEmpty() || bodyText.startsWith(QLatin1String("<html"))))
        return probe_code::kProbe5xx;
    return probe_code::kHttp5xx;
}

ProbeOutcome classifyTunnelHttpProbe(const QByteArray& body, qint64 ms, bool bodyIsEmpty,
                                     const std::optional<QString>& server, int status)
{
    if (status == 204 && bodyIsEmpty)
        return ProbeOutcome::success(ms);
    if (status < 500)
        return ProbeOutcome::failure(probe_code::kNo204, ms);
    return http5xx(probe_code::kHttp5xx, body, ms, server, status);
}

ProbeOutcome classifyPrimaryTunnelHttpProbe(const QByteArray& body, qint64 ms, bool bodyIsEmpty,
                                            const std::optional<QString>& server, int status,
                                            const std::optional<QString>& viaTunnel)
{
    if (status == 204 && bodyIsEmpty && viaTunnel && viaTunnel->trimmed() == QLatin1String("1"))
        return ProbeOutcome::success(ms);
    if (status < 500)
        return ProbeOutcome::failure(probe_code::kNo204, ms);
    return http5xx(classifyHttp5xxOrigin(sanitizeRespHead(body), sanitizeRespServer(server)), body, ms, server,
                   status);
}

ProbeOutcome classifyPinnedHead(const HttpHead& head, qint64 ms)
{
    bool numeric = false;
    const std::optional<QString> length = head.header(QStringLiteral("content-length"));
    const qint64 declared = length ? length->trimmed().toLongLong(&numeric) : 0;
    const bool bodyIsEmpty = !head.bodySeen() && (!length || !numeric || declared == 0);
    return classifyPrimaryTunnelHttpProbe(head.body, ms, bodyIsEmpty, head.header(QStringLiteral("server")),
                                          head.statusCode(), head.header(QStringLiteral("x-via-tunnel")));
}
