#include "backend_double/offer_endpoints.h"

#include <QDateTime>

namespace backend_double {

namespace {

Answer jsonAnswer(int status, const Json& body, HeaderList headers = {})
{
    return Answer::json(status, jsonCompactBytes(body), std::move(headers));
}

}  // namespace

std::optional<Answer> OfferEndpoints::refusedToken(const RecordedRequest& request) const
{
    if (request.header("Authorization") == QByteArray("Bearer " + sessionToken.toUtf8()))
        return std::nullopt;
    Json body{{"code", "invalid_token"}, {"detail", "session token refused"}};
    if (revocationReason)
        body["context"] = Json{{"reason", revocationReason->toStdString()}};
    return jsonAnswer(401, body);
}

OfferEndpoints::OfferEndpoints(BackendDouble& server) : server_(server)
{
    // The personal offer runs for a month from today.
    offer["validUntil"] = jsonText(QDateTime::currentDateTimeUtc().addDays(30).toString(Qt::ISODate));
    server_.answerWith("GET", "/app/v1/offer", [this](const RecordedRequest& r) {
        if (auto refused = refusedToken(r))
            return *refused;
        if (failStatus)
            return jsonAnswer(*failStatus, Json::object());
        if (rotateToken && offer.is_object()) {
            const QString token = QStringLiteral("ot-%1").arg(++tokensIssued_);
            offer["offerToken"] = jsonText(token);
            if (tokenIssued)
                tokenIssued(token);
        }
        return jsonAnswer(200, Json{{"offer", offer}, {"policy", policy}}, {{"ETag", offerEtag.toUtf8()}});
    });
    server_.answerWith("GET", "/app/v1/offer/public", [this](const RecordedRequest& r) {
        if (failStatus)
            return jsonAnswer(*failStatus, Json::object());
        if (!r.header("X-Hwid") || r.header("X-Hwid")->isEmpty())
            return jsonAnswer(400, Json{{"code", "hwid_required"}});
        if (r.header("If-None-Match") == publicEtag.toUtf8()) {
            Answer answer = Answer::empty(304);
            if (etagOnNotModified)
                answer.headers.append({"ETag", publicEtag.toUtf8()});
            return answer;
        }
        return jsonAnswer(200, Json{{"offer", publicOffer}, {"policy", policy}}, {{"ETag", publicEtag.toUtf8()}});
    });
    server_.answerWith("POST", "/app/v1/offer/claim", [this](const RecordedRequest& r) {
        if (claimServerError)
            return Answer::text(500, "<html><body>Bad gateway</body></html>", "text/html");
        if (auto refused = refusedToken(r))
            return *refused;
        const auto body = json_read::parse(r.body);
        const auto token = body ? json_read::text(*body, "claimToken") : std::nullopt;
        if (!token)
            return jsonAnswer(422, Json{{"code", "validation_error"}});
        const QString code = claims.value(*token, QStringLiteral("claim_invalid"));
        if (code == QStringLiteral("ok"))
            return jsonAnswer(200, Json{{"ok", true}});
        const int status = code == QStringLiteral("claim_not_eligible") ? 403 : 409;
        return jsonAnswer(status, Json{{"code", code.toStdString()}, {"detail", "claim refused"}});
    });
    server_.answerWith("POST", "/app/v1/offer/retention", [this](const RecordedRequest&) {
        if (!retentionAvailable)
            return jsonAnswer(200, Json{{"available", false}, {"reason", retentionReason.toStdString()}});
        return jsonAnswer(200, retention);
    });
}

}  // namespace backend_double
