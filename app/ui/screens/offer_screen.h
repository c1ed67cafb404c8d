// The promo offer's shared pieces that the Plans tab uses as well: the
// labels of a public offer's pay button and note, and the claim that ties
// a public offer to the customer's account (signing in through the payment
// e-mail page first when there is no session).
#pragma once

#include "core/offer_api.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class AppController;

struct PublicOfferClaim {
    // The offer to show after a successful claim.
    std::optional<PromoOffer> offer;
    // A `Strings` key of the note, or none.
    std::optional<QString> messageKey;
    // The server accepted the claim.
    bool claimed = false;
    // The server refused it (as opposed to a network failure).
    bool refused = false;
};

// "offer_public_cta" without a session, else "offer_claim_cta".
QString publicOfferCtaKey(const AppController& controller);
// "offer_public_note" without a session, else "offer_claim_note".
QString publicOfferNoteKey(const AppController& controller);

// Claims `offer` (a public offer with a claim token) for the account.
QCoro::Task<PublicOfferClaim> claimPublicOfferInteractive(QWidget* context, AppController& controller,
                                                          PromoOffer offer);
