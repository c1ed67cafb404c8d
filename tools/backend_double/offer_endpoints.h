// The promo-offer endpoints of the backend double: the personal offer (by
// bearer), the public offer (by device, with an ETag that a matching
// "If-None-Match" turns into 304), the claim of a public offer after
// sign-in, and the uninstall retention offer. Tests change the public state
// between calls.
#pragma once

#include "backend_double/backend_double.h"
#include "core/json_read.h"

#include <QMap>
#include <QString>

#include <functional>

#include <optional>

namespace backend_double {

class OfferEndpoints {
public:
    // Registers the endpoints on `server`, which must outlive this object.
    explicit OfferEndpoints(BackendDouble& server);

    // Personal and claim requests with another bearer get 401 "invalid_token"
    // with a revocation naming `revocationReason` when it is set.
    QString sessionToken = QStringLiteral("session-1");
    std::optional<QString> revocationReason;

    // The "offer" member of the personal reply (null for none) and its ETag;
    // "validUntil" is set at construction, a month from the present.
    Json offer = Json::parse(R"({"campaignId": "spring-1", "title": "Весна", "offerToken": "ot-1",
        "discountPercent": 30, "validUntil": null, "usesLeft": 5,
        "target": {"planCode": "personal", "planTitle": "Личная"},
        "targets": [{"periodCode": "1m", "code": "personal_1m", "regularPriceRub": 299, "priceRub": 199},
                    {"periodCode": "12m", "code": "personal_12m", "regularPriceRub": 2990, "priceRub": 1990}]})");
    QString offerEtag = QStringLiteral("\"offer-1\"");
    // On: every personal fetch hands out a fresh "offerToken" ("ot-2", "ot-3", …),
    // as a server that mints a token per read; `tokenIssued` hears each one.
    bool rotateToken = false;
    std::function<void(const QString& token)> tokenIssued;
    // The "offer" member of the public reply and its ETag.
    Json publicOffer = Json::parse(R"({"campaignId": "spring-1", "title": "Весна", "claimToken": "ct-1",
        "target": {"planCode": "personal", "periods": [{"periodCode": "1m", "fullRub": 299, "offerRub": 199}]}})");
    QString publicEtag = QStringLiteral("\"public-1\"");
    // Off: a 304 goes out without an ETag header.
    bool etagOnNotModified = true;
    // The policy both replies carry.
    Json policy = Json::parse(R"({"policyVersion": 1, "screen": {"mode": "once"}})");
    // Personal and public fetches answer this status with an empty JSON object when set.
    std::optional<int> failStatus;

    // Claim tokens and the refusal code each gets; "ok" accepts. Unknown tokens get "claim_invalid".
    QMap<QString, QString> claims{{QStringLiteral("ct-1"), QStringLiteral("ok")}};
    // On: a claim answers 500 with a gateway's HTML page.
    bool claimServerError = false;

    // The retention reply: available with `retention`, or declined with `retentionReason`.
    bool retentionAvailable = true;
    QString retentionReason = QStringLiteral("not_eligible");
    Json retention = Json::parse(R"({"available": true, "campaignId": "stay-1", "title": "Останьтесь",
        "body": "Скидка на продление", "offerToken": "rt-1", "discountPercent": 40, "autoRenew": true,
        "periods": [{"code": "personal_1m", "periodCode": "1m", "fullRub": 299, "offerRub": 179},
                    {"code": "personal_12m", "periodCode": "12m", "fullRub": 2990, "offerRub": 1790}]})");

private:
    std::optional<Answer> refusedToken(const RecordedRequest& request) const;

    int tokensIssued_ = 1;

    BackendDouble& server_;
};

}  // namespace backend_double
