// The controller's functions of promo offers and the start-up offer.
//
// A base of AppController (see app_controller.h): its functions are the
// controller's own, declared apart so that the header stays readable.
#pragma once

#include "ui/state/app_controller/facade_base.h"

#include <QCoro/QCoroTask>

#include <optional>

enum class OfferClaimOutcome;
class PromoOffer;
class OfferStore;

class OffersFacade : public FacadeBase<OffersFacade> {
public:
    const std::optional<PromoOffer>& offer() const;
    bool offerLoaded() const;
    int offerAnswers() const;

    // Built on first use over the secure store.
    OfferStore& offerStore();

    // The personal offer with a session, else the public one; null on failure or when the session changed.
    QCoro::Task<std::optional<PromoOffer>> refreshOffer();
    QCoro::Task<OfferClaimOutcome> claimPublicOffer(QString claimToken);

    // The offer that may be shown now (the cached one before /offer answered in this run).
    QCoro::Task<std::optional<PromoOffer>> offerForDisplay();
    std::optional<PromoOffer> liveOfferForDisplayAt(const QDateTime& at) const;

    // The plan list's discount: null unless the policy applies offers to the showcase.
    std::optional<PromoOffer> showcaseOffer() const;
    QCoro::Task<> openOfferFromToast();
    void noteOfferShown(const QString& campaign);
    void noteOfferAccepted(const QString& campaign);
    void noteOfferDismissed(const QString& campaign);

    // The server refused this campaign's price (gone, revoked, not for this
    // account): every entry that offers a discount leaves it out from now on.
    void noteOfferRefused(const QString& campaign);
    bool offerRefused(const QString& campaign) const;
    void markOfferCampaignPaid(const QString& campaign);
    QCoro::Task<> maybeShowStartupOffer();

protected:
    OffersFacade() = default;
    ~OffersFacade() = default;
    OffersFacade(const OffersFacade&) = delete;
    OffersFacade& operator=(const OffersFacade&) = delete;
};
