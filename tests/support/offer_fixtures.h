// Promo offers as the server sends them: the reply body of /offer (or of
// /offer/public with a claim token) and the offer record read from it.
#pragma once

#include "core/json_read.h"
#include "core/offer_api.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <stdexcept>

struct OfferFixture {
    QString campaign = QStringLiteral("spring");
    QString title = QStringLiteral("Spring");
    std::optional<QDateTime> validUntil;
    std::optional<int> usesLeft;
    // A public offer carries a claim token instead of an offer token.
    bool personal = true;
    QString token = QStringLiteral("tok-1");
    // The "policy" object; the default policy when absent.
    std::optional<Json> policy;

    Json offerJson() const
    {
        Json offer = Json::object();
        offer["campaignId"] = campaign.toStdString();
        offer["title"] = title.toStdString();
        offer[personal ? "offerToken" : "claimToken"] = token.toStdString();
        offer["target"] = Json{{"planCode", "basic_1m"},
                               {"planTitle", "Basic"},
                               {"periods", Json::array({Json{{"periodCode", "1m"}, {"fullRub", 300}, {"offerRub", 200}}})}};
        if (validUntil)
            offer["validUntil"] = validUntil->toUTC().toString(Qt::ISODate).toStdString();
        if (usesLeft)
            offer["usesLeft"] = *usesLeft;
        return offer;
    }
    QString body() const
    {
        Json reply = Json::object();
        reply["offer"] = offerJson();
        if (policy)
            reply["policy"] = *policy;
        return QString::fromStdString(reply.dump());
    }
    PromoOffer offer() const
    {
        std::optional<PromoOffer> read = personal ? parseOfferBody(body()) : parsePublicOfferBody(body());
        if (!read)
            throw std::logic_error("offer fixture does not parse");
        return *read;
    }
};

inline OfferFixture testOfferFixture(const QString& campaign, const QString& title = QStringLiteral("Offer"),
                                     std::optional<QDateTime> validUntil = std::nullopt)
{
    OfferFixture f;
    f.campaign = campaign;
    f.title = title;
    f.validUntil = validUntil;
    return f;
}

inline PromoOffer testOffer(const QString& campaign, const QString& title = QStringLiteral("Offer"),
                            std::optional<QDateTime> validUntil = std::nullopt)
{
    return testOfferFixture(campaign, title, std::move(validUntil)).offer();
}

// The /offer reply that carries `testOffer`.
inline QString testOfferBody(const QString& campaign, const QString& title = QStringLiteral("Offer"),
                             std::optional<QDateTime> validUntil = std::nullopt)
{
    return testOfferFixture(campaign, title, std::move(validUntil)).body();
}

// A reply with no offer and, optionally, a policy.
inline QString noOfferBody(const std::optional<Json>& policy = std::nullopt)
{
    Json reply = Json::object();
    reply["offer"] = nullptr;
    if (policy)
        reply["policy"] = *policy;
    return QString::fromStdString(reply.dump());
}
