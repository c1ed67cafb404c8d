// The promo offer as this run knows it: the last personal or public offer
// read, the display policy in force, the offer-id of the pulse, the campaigns
// known to be paid and the durable offer memory with its API client (both
// built on first use).
#pragma once

#include "core/offer_api.h"
#include "ui/state/offer_store.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

// What the offer check of a support chat action found.
struct ChatOfferCheck {
    bool answered = false;
    std::optional<PromoOffer> offer;
};

struct OffersState {
    // The offer read in this run; whether /offer (or /offer/public) answered in this run.
    std::optional<PromoOffer> offer;
    bool offerLoaded = false;
    // Every offer answer, not-modified ones too.
    int offerAnswers = 0;
    OfferPolicy policy = kDefaultOfferPolicy;
    // When the last personal /offer read of this run started (UTC).
    std::optional<QDateTime> offerReadAt;
    std::optional<QString> publicOfferEtag;
    // The pulse's last offer id, and whether one was seen in this run.
    std::optional<QString> offerId;
    bool offerIdSeen = false;
    // The start-up offer was put on screen in this run.
    bool startupOfferShown = false;
    // The start-up offer decision has finished; no trial-ended handling or broadcast modal comes before it.
    bool startupSettled = false;
    // Campaigns known to be paid, and those already looked up.
    QSet<QString> paidCampaigns;
    QSet<QString> campaignsChecked;
    // Campaigns whose offer screen was shown in this run.
    QSet<QString> offerScreenCampaigns;
    // Campaigns whose price the server refused in this run: no entry offers them again.
    QSet<QString> refusedCampaigns;
    std::unique_ptr<OfferStore> store;
    std::shared_ptr<OfferApiClient> api;
};
