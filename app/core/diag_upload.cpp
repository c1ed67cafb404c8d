#include "core/diag_upload.h"

#include "core/diag_package.h"
#include "core/format_exception.h"
#include "core/json_read.h"
#include "core/state_error.h"
#include "core/time_limit.h"
#include "core/trial_api.h"
#include "core/type_name.h"

#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

bool isAsciiWordUnit(QChar c, bool allowDot)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-' ||
           (allowDot && u == '.');
}

// The reply's error word: "error" when present and not null, else "code";
// only a non-empty text counts, cleaned to ASCII word characters, at most 40.
std::optional<QString> errorWord(const QString& body)
{
    const QString trimmed = body.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const std::optional<Json> reply = json_read::parse(trimmed.toUtf8());
    if (!reply || !reply->is_object())
        return std::nullopt;
    const Json* word = json_read::member(*reply, "error");
    if (!word || word->is_null())
        word = json_read::member(*reply, "code");
    if (!word || !word->is_string())
        return std::nullopt;
    QString text = QString::fromStdString(word->get<std::string>());
    if (text.isEmpty())
        return std::nullopt;
    for (QChar& c : text)
        if (!isAsciiWordUnit(c, false))
            c = QLatin1Char('_');
    return text.left(40);
}

bool acknowledges(const QString& body, qint64 sentBytes)
{
    static const QRegularExpression idPattern(QStringLiteral("\\Adiag_[A-Za-z0-9_-]{1,128}\\z"));
    const std::optional<Json> reply = json_read::parse(body.trimmed().toUtf8());
    if (!reply || !reply->is_object())
        return false;
    const Json* id = json_read::member(*reply, "id");
    const Json* bytes = json_read::member(*reply, "bytes");
    if (!id || !id->is_string() || !idPattern.match(QString::fromStdString(id->get<std::string>())).hasMatch())
        return false;
    // A fraction such as 1024.0 is no count of bytes.
    if (!bytes || !bytes->is_number_integer())
        return false;
    const std::optional<int64_t> count = json_read::integer(*bytes);
    return count && *count >= 1 && *count <= 8'388'608 && *count == sentBytes;
}

DiagUploadDecision decision(DiagUploadOutcome outcome, QString detail)
{
    DiagUploadDecision d;
    d.outcome = outcome;
    d.detail = std::move(detail);
    return d;
}

QString httpWord(int status)
{
    return QStringLiteral("http_") + QString::number(status);
}

}  // namespace

DiagClock defaultDiagClock()
{
    return [] { return microTimeNow(); };
}

DiagRandom defaultDiagRandom()
{
    return [] { return QRandomGenerator::system()->generate(); };
}

// ---- The request ----

QString DiagUploadRequest::fileName() const
{
    return kind + QLatin1Char('-') + clipAttempt(attempt) + QStringLiteral(".zip");
}

QList<std::pair<QString, QString>> DiagUploadRequest::fields() const
{
    return {{QStringLiteral("kind"), kind},
            {QStringLiteral("attempt"), clipAttempt(attempt)},
            {QStringLiteral("ts_client"), isoUtcText(tsClient)},
            {QStringLiteral("summary"), clipSummary(summary)},
            {QStringLiteral("app_build"), appBuild},
            {QStringLiteral("app_version"), appVersion}};
}

QString DiagUploadRequest::clipAttempt(const QString& attempt)
{
    QString out = attempt;
    for (QChar& c : out)
        if (!isAsciiWordUnit(c, true))
            c = QLatin1Char('_');
    return out.left(32);
}

QString DiagUploadRequest::clipSummary(const QString& summary)
{
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n\\t]+"));
    QString out = summary;
    out.replace(breaks, QStringLiteral(" "));
    return out.trimmed().left(2000);
}

// ---- Classification ----

QString diagUploadOutcomeWire(DiagUploadOutcome outcome)
{
    switch (outcome) {
    case DiagUploadOutcome::sent:
        return QStringLiteral("sent");
    case DiagUploadOutcome::netError:
        return QStringLiteral("net_error");
    case DiagUploadOutcome::unsupported:
        return QStringLiteral("unsupported");
    case DiagUploadOutcome::tooLarge:
        return QStringLiteral("too_large");
    case DiagUploadOutcome::notZip:
        return QStringLiteral("not_zip");
    case DiagUploadOutcome::quotaServer:
        return QStringLiteral("quota_server");
    case DiagUploadOutcome::rejected:
        break;
    }
    return QStringLiteral("rejected");
}

DiagUploadDecision DiagUploadDecision::fromResponse(const QString& body, qint64 sentBytes, MicroTime now, int status)
{
    if (status == 201 && acknowledges(body, sentBytes)) {
        const Json reply = *json_read::parse(body.trimmed().toUtf8());
        DiagUploadDecision d = decision(DiagUploadOutcome::sent, QString());
        d.id = QString::fromStdString(reply["id"].get<std::string>());
        d.bytes = sentBytes;
        return d;
    }
    if (status == 200 || status == 201) {
        // The server may have stored it: it counts, and stays for a retry.
        DiagUploadDecision d = decision(DiagUploadOutcome::netError, QStringLiteral("invalid_ack"));
        d.countsAsSent = true;
        return d;
    }
    if (status == 404 || status == 405) {
        DiagUploadDecision d = decision(DiagUploadOutcome::unsupported, httpWord(status));
        d.backoffUntil = now + Micros(86'400'000'000LL);
        return d;
    }
    if (status == 413)
        return decision(DiagUploadOutcome::tooLarge, errorWord(body).value_or(httpWord(status)));
    if (status == 415)
        return decision(DiagUploadOutcome::notZip, errorWord(body).value_or(httpWord(status)));
    if (status == 429) {
        DiagUploadDecision d =
            decision(DiagUploadOutcome::quotaServer, errorWord(body).value_or(QStringLiteral("quota")));
        d.backoffUntil = DiagQuota::endOfUtcDay(now);
        return d;
    }
    if (status >= 500)
        return decision(DiagUploadOutcome::netError, httpWord(status));
    return decision(DiagUploadOutcome::rejected, errorWord(body).value_or(httpWord(status)));
}

DiagUploadDecision DiagUploadDecision::fromError(std::exception_ptr error)
{
    QString detail;
    try {
        std::rethrow_exception(error);
    } catch (const ApiUnreachable&) {
        detail = QStringLiteral("unreachable");
    } catch (const ApiTimeout&) {
        detail = QStringLiteral("timeout");
    } catch (const TimeLimitExceeded&) {
        detail = QStringLiteral("timeout");
    } catch (const StateError&) {
        detail = QStringLiteral("StateError");
    } catch (const FormatException&) {
        detail = QStringLiteral("FormatException");
    } catch (...) {
        detail = currentExceptionTypeName().remove(QLatin1Char(' '));
    }
    return decision(DiagUploadOutcome::netError, detail);
}

// ---- The body ----

QString generateDiagBoundary(const DiagRandom& random)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr quint32 kLetters = 62;
    // The largest multiple of 62 that fits in 32 bits: draws at or above it
    // are thrown away, so every letter is equally likely.
    constexpr quint64 kFair = (quint64(1) << 32) / kLetters * kLetters;
    QString out = QStringLiteral("tarnwick-diag-");
    while (out.size() < 38) {
        const quint32 value = random();
        if (value >= kFair)
            continue;
        out.append(QLatin1Char(kAlphabet[value % kLetters]));
    }
    return out;
}

QByteArray buildDiagMultipart(const DiagUploadRequest& request, const QString& boundary)
{
    const QByteArray crlf("\r\n");
    const QByteArray dash = "--" + boundary.toUtf8();
    QByteArray body;
    for (const auto& [name, value] : request.fields()) {
        body += dash + crlf;
        body += "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"" + crlf;
        body += crlf;
        body += value.toUtf8() + crlf;
    }
    QString fileName = request.fileName();
    for (QChar& c : fileName)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('"') || c == QLatin1Char('\\'))
            c = QLatin1Char('_');
    body += dash + crlf;
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + fileName.toUtf8() + "\"" + crlf;
    body += "Content-Type: application/zip" + crlf;
    body += crlf;
    body += request.zip;
    body += crlf + dash + "--" + crlf;
    return body;
}

// ---- The upload ----

DiagUploader::DiagUploader(QString baseUrl, Send send, HeaderProvider headers, DiagClock now, TimerFactory timers,
                           DiagRandom random)
    : baseUrl_(std::move(baseUrl)),
      send_(std::move(send)),
      headers_(std::move(headers)),
      now_(std::move(now)),
      timers_(std::move(timers)),
      random_(std::move(random))
{
}

QCoro::Task<DiagUploadDecision> DiagUploader::upload(DiagUploadRequest request) const
{
    // The uploader may be gone once this waits: everything it needs is copied first.
    const QString baseUrl = baseUrl_;
    const Send send = send_;
    const HeaderProvider headerProvider = headers_;
    const DiagClock now = now_;
    const TimerFactory timers = timers_;
    const QString boundary = generateDiagBoundary(random_);

    std::exception_ptr failure;
    try {
        const QUrl url(baseUrl + kDiagUploadPath);
        HttpHeaders headers = headerProvider ? headerProvider() : HttpHeaders();
        headers.set(QStringLiteral("Content-Type"), QStringLiteral("multipart/form-data; boundary=") + boundary);
        const QByteArray body = buildDiagMultipart(request, boundary);
        HttpBytesResult result;
        try {
            result = co_await withTimeLimit(send(QStringLiteral("POST"), url, headers, body), kUploadLimit, timers);
        } catch (const TimeLimitExceeded&) {
            throw ApiTimeout(QStringLiteral("diag upload"));
        }
        co_return DiagUploadDecision::fromResponse(QString::fromUtf8(result.body), request.zip.size(), now(),
                                                   result.status);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return DiagUploadDecision::fromError(failure);
}
