#include "core/doh_answer.h"

#include "core/bypass_dns.h"
#include "core/json_read.h"

#include <QRegularExpression>

namespace {

const QByteArray kCrlf("\r\n");

bool allDigits(const QString& s)
{
    for (QChar c : s)
        if (c < u'0' || c > u'9')
            return false;
    return !s.isEmpty();
}

}  // namespace

QString DohProvider::query(const QString& name) const
{
    return path + QStringLiteral("?name=") + name + QStringLiteral("&type=A");
}

QList<DohProvider> defaultDohProviders()
{
    return {
        DohProvider{QStringLiteral("1.1.1.1"), QStringLiteral("cloudflare-dns.com"), QStringLiteral("/dns-query"), 443},
        DohProvider{QStringLiteral("8.8.8.8"), QStringLiteral("dns.google"), QStringLiteral("/resolve"), 443},
    };
}

QList<DohAttempt> dohAttempts(const QStringList& sources, const QList<DohProvider>& providers)
{
    QList<std::optional<QString>> distinct;
    for (const QString& s : sources) {
        if (distinct.size() == 2)
            break;
        if (!distinct.contains(std::optional<QString>(s)))
            distinct.append(s);
    }
    if (distinct.isEmpty())
        distinct.append(std::nullopt);
    QList<DohAttempt> attempts;
    for (const auto& source : distinct)
        for (const DohProvider& provider : providers)
            attempts.append(DohAttempt{source, provider});
    return attempts;
}

bool isIpv4Literal(const QString& text)
{
    // The same strict dotted-quad rule as the bypass DNS literals.
    return ipv4Bytes(text).has_value();
}

std::optional<QString> dohQueryName(const QString& name)
{
    static const QRegularExpression allowed(QStringLiteral("^[a-z0-9.-]{1,253}$"));
    QString n = name.trimmed().toLower();
    while (n.endsWith(u'.'))
        n.chop(1);
    if (!allowed.match(n).hasMatch())
        return std::nullopt;
    return n;
}

std::optional<QString> parseDohAnswer(const QString& body)
{
    const auto doc = json_read::parse(body.toUtf8());
    if (!doc || !doc->is_object())
        return std::nullopt;
    const Json* status = json_read::member(*doc, "Status");
    if (!status || !status->is_number() || status->get<double>() != 0)
        return std::nullopt;
    const Json* answers = json_read::array(*doc, "Answer");
    if (!answers)
        return std::nullopt;
    for (const Json& a : *answers) {
        if (!a.is_object())
            continue;
        const Json* type = json_read::member(a, "type");
        if (!type || !type->is_number() || type->get<double>() != 1)
            continue;
        const auto data = json_read::text(a, "data");
        if (data && isIpv4Literal(*data))
            return data;
    }
    return std::nullopt;
}

QByteArray dohRequestText(const DohProvider& provider, const QString& queryName)
{
    return (QStringLiteral("GET ") + provider.query(queryName) + QStringLiteral(" HTTP/1.1\r\nHost: ")
            + provider.tlsName + QStringLiteral("\r\nAccept: application/dns-json\r\nConnection: close\r\n\r\n"))
        .toLatin1();
}

DohChunks dohUnchunk(const QByteArray& bytes, qsizetype start, qsizetype end)
{
    static const QRegularExpression sizeLine(QStringLiteral("^[0-9a-fA-F]{1,8}$"));
    if (start < 0 || end > bytes.size() || end < start)
        return {std::nullopt, true};
    QByteArray data;
    qsizetype pos = start;
    while (true) {
        const qsizetype lineEnd = bytes.indexOf(kCrlf, pos);
        if (lineEnd < 0 || lineEnd + 2 > end)
            return {std::nullopt, false};
        QString line = QString::fromLatin1(bytes.mid(pos, lineEnd - pos));
        const int semicolon = line.indexOf(u';');
        if (semicolon >= 0)
            line = line.left(semicolon);
        line = line.trimmed();
        if (!sizeLine.match(line).hasMatch())
            return {std::nullopt, true};
        const qint64 size = line.toLongLong(nullptr, 16);
        if (size > kDohMaxReplyBytes)
            return {std::nullopt, true};
        if (size == 0)
            return {data, true};
        const qsizetype dataStart = lineEnd + 2;
        if (dataStart + size + 2 > end)
            return {std::nullopt, false};
        if (bytes.mid(dataStart + size, 2) != kCrlf)
            return {std::nullopt, true};
        data.append(bytes.mid(dataStart, size));
        if (data.size() > kDohMaxReplyBytes)
            return {std::nullopt, true};
        pos = dataStart + size + 2;
    }
}

DohBody dohHttpBody(const QByteArray& bytes, bool ended)
{
    const qsizetype headerEnd = bytes.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return {std::nullopt, ended};
    const QStringList lines = QString::fromLatin1(bytes.left(headerEnd)).split(QStringLiteral("\r\n"));
    const QStringList status = lines.value(0).split(u' ');
    if (status.size() < 2 || !status[0].startsWith(QStringLiteral("HTTP/1.")) || status[1] != QStringLiteral("200"))
        return {std::nullopt, true};
    bool chunked = false;
    std::optional<qint64> length;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        const int colon = line.indexOf(u':');
        if (colon < 1)
            continue;
        const QString name = line.left(colon).trimmed().toLower();
        const QString value = line.mid(colon + 1).trimmed();
        if (name == QStringLiteral("transfer-encoding")) {
            if (value.toLower().contains(QStringLiteral("chunked")))
                chunked = true;
        } else if (name == QStringLiteral("content-length")) {
            bool fits = false;
            const qulonglong n = value.toULongLong(&fits);
            // A run of digits too long for the number type is over the cap as well.
            if (!allDigits(value) || !fits || n > kDohMaxReplyBytes)
                return {std::nullopt, true};
            length = static_cast<qint64>(n);
        }
    }
    const qsizetype bodyStart = headerEnd + 4;
    QByteArray body;
    if (chunked) {
        const DohChunks chunks = dohUnchunk(bytes, bodyStart, bytes.size());
        if (!chunks.data)
            return {std::nullopt, chunks.complete ? true : ended};
        body = *chunks.data;
    } else if (length) {
        if (bytes.size() - bodyStart < *length)
            return {std::nullopt, ended};
        body = bytes.mid(bodyStart, *length);
    } else {
        if (!ended)
            return {std::nullopt, false};
        body = bytes.mid(bodyStart);
    }
    return {QString::fromUtf8(body), true};
}

QCoro::Task<std::optional<QString>> dohAsk(QString name, QStringList sources, DohFetch fetch,
                                           QList<DohProvider> providers)
{
    const QString trimmed = name.trimmed();
    if (isIpv4Literal(trimmed))
        co_return trimmed;
    const auto queryName = dohQueryName(name);
    if (!queryName)
        co_return std::nullopt;
    for (const DohAttempt& attempt : dohAttempts(sources, providers)) {
        std::optional<QString> body;
        try {
            body = co_await fetch(attempt.provider, attempt.source, *queryName);
        } catch (...) {
            body = std::nullopt;
        }
        if (!body)
            continue;
        if (auto address = parseDohAnswer(*body))
            co_return address;
    }
    co_return std::nullopt;
}
