#include "backend_double/promo_endpoints.h"

namespace backend_double {

namespace {

// The least a WebP sniffer looks at: "RIFF", a size, "WEBP", a chunk name.
QByteArray webpBytes(int size)
{
    QByteArray out = "RIFF" + QByteArray(4, '\0') + "WEBPVP8 ";
    if (out.size() < size)
        out.append(QByteArray(size - out.size(), '\x11'));
    return out;
}

}  // namespace

PromoEndpoints::PromoEndpoints(BackendDouble& server) : server_(server)
{
    server_.answerWith("GET", kFeedPath, [this](const RecordedRequest& r) {
        if (etag && r.header("If-None-Match") == *etag) {
            Answer answer = Answer::empty(304);
            answer.headers.append({"ETag", *etag});
            return answer;
        }
        Answer answer = Answer::text(200, feed, contentType);
        if (etag)
            answer.headers.append({"ETag", *etag});
        return answer;
    });
    server_.answerWith("POST", kEventsPath, [this](const RecordedRequest& r) {
        const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(r.body.toStdString(), nullptr, false);
        if (doc.is_object() && doc.contains("events"))
            batches.append(doc["events"]);
        const int status = eventStatuses.isEmpty() ? 200 : eventStatuses.takeFirst();
        return Answer::json(status, status < 300 ? QByteArray("{}") : QByteArray(R"({"code":"error"})"));
    });
    server_.answerWith("GET", "/art/a.webp", [](const RecordedRequest&) {
        return Answer::text(200, webp(), "image/webp");
    });
    server_.answerWith("GET", "/art/big.webp", [](const RecordedRequest&) {
        return Answer::text(200, webp(262'145), "image/webp");
    });
    server_.answerWith("GET", "/art/pic.png", [](const RecordedRequest&) {
        return Answer::text(200, png(), "image/png");
    });
    server_.answerWith("GET", "/art/partial.webp", [](const RecordedRequest&) {
        return Answer::text(206, webp(), "image/webp");
    });
}

QByteArray PromoEndpoints::webp(int size)
{
    return webpBytes(size);
}

QByteArray PromoEndpoints::png()
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(56, '\x22');
}

Answer PromoEndpoints::rateLimitedBody(const QByteArray& retryAfterS)
{
    return Answer::json(429, R"({"code":"rate_limited","context":{"retry_after_s":)" + retryAfterS + "}}");
}

Answer PromoEndpoints::rateLimitedHeader(const QByteArray& retryAfter)
{
    return Answer::json(429, R"({"code":"rate_limited"})").withHeader("Retry-After", retryAfter);
}

Answer PromoEndpoints::status(int status)
{
    return Answer::json(status, R"({"code":"error"})");
}

}  // namespace backend_double
