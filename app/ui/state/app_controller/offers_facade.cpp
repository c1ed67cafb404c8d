// The controller functions of promo offers and the start-up offer: each
// forwards to the topic that owns that state.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/offers_topic.h"

const std::optional<PromoOffer>& OffersFacade::offer() const
{
    return self().offersTopic_->offer();
}

bool OffersFacade::offerLoaded() const
{
    return self().offersTopic_->offerLoaded();
}

int OffersFacade::offerAnswers() const
{
    return self().offersTopic_->offerAnswers();
}

bool OffersFacade::offerRefused(const QString& campaign) const
{
    return self().offersTopic_->offerRefused(campaign);
}

OfferStore& OffersFacade::offerStore()
{
    return self().offersTopic_->store();
}

QCoro::Task<std::optional<PromoOffer>> OffersFacade::refreshOffer()
{
    return self().offersTopic_->refreshOffer();
}

QCoro::Task<OfferClaimOutcome> OffersFacade::claimPublicOffer(QString claimToken)
{
    return self().offersTopic_->claimPublicOffer(std::move(claimToken));
}

QCoro::Task<std::optional<PromoOffer>> OffersFacade::offerForDisplay()
{
    return self().offersTopic_->offerForDisplay();
}

std::optional<PromoOffer> OffersFacade::liveOfferForDisplayAt(const QDateTime& at) const
{
    return self().offersTopic_->liveOfferForDisplayAt(at);
}

std::optional<PromoOffer> OffersFacade::showcaseOffer() const
{
    return self().offersTopic_->showcaseOffer();
}

QCoro::Task<> OffersFacade::openOfferFromToast()
{
    return self().offersTopic_->openOfferFromToast();
}

void OffersFacade::noteOfferShown(const QString& campaign)
{
    self().offersTopic_->noteOfferShown(campaign);
}

void OffersFacade::noteOfferAccepted(const QString& campaign)
{
    self().offersTopic_->noteOfferAccepted(campaign);
}

void OffersFacade::noteOfferDismissed(const QString& campaign)
{
    self().offersTopic_->noteOfferDismissed(campaign);
}

void OffersFacade::noteOfferRefused(const QString& campaign)
{
    self().offersTopic_->noteOfferRefused(campaign);
}

void OffersFacade::markOfferCampaignPaid(const QString& campaign)
{
    self().offersTopic_->markOfferCampaignPaid(campaign);
}

QCoro::Task<> OffersFacade::maybeShowStartupOffer()
{
    return self().offersTopic_->maybeShowStartupOffer();
}
