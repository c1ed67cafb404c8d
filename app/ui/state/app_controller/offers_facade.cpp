// The controller functions of promo offers and the start-up offer: each
// forwards to the topic that owns that state.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/offers_topic.h"

const std::optional<PromoOffer>& AppController::offer() const
{
    return offersTopic_->offer();
}

bool AppController::offerLoaded() const
{
    return offersTopic_->offerLoaded();
}

int AppController::offerAnswers() const
{
    return offersTopic_->offerAnswers();
}

const OfferPolicy& AppController::offerPolicy() const
{
    return offersTopic_->policy();
}

bool AppController::offerRefused(const QString& campaign) const
{
    return offersTopic_->offerRefused(campaign);
}

OfferStore& AppController::offerStore()
{
    return offersTopic_->store();
}

QCoro::Task<std::optional<PromoOffer>> AppController::refreshOffer()
{
    return offersTopic_->refreshOffer();
}

QCoro::Task<OfferClaimOutcome> AppController::claimPublicOffer(QString claimToken)
{
    return offersTopic_->claimPublicOffer(std::move(claimToken));
}

QCoro::Task<std::optional<PromoOffer>> AppController::offerForDisplay()
{
    return offersTopic_->offerForDisplay();
}

std::optional<PromoOffer> AppController::liveOfferForDisplayAt(const QDateTime& at) const
{
    return offersTopic_->liveOfferForDisplayAt(at);
}

std::optional<PromoOffer> AppController::showcaseOffer() const
{
    return offersTopic_->showcaseOffer();
}

QCoro::Task<> AppController::openOfferFromToast()
{
    return offersTopic_->openOfferFromToast();
}

void AppController::noteOfferShown(const QString& campaign)
{
    offersTopic_->noteOfferShown(campaign);
}

void AppController::noteOfferAccepted(const QString& campaign)
{
    offersTopic_->noteOfferAccepted(campaign);
}

void AppController::noteOfferDismissed(const QString& campaign)
{
    offersTopic_->noteOfferDismissed(campaign);
}

void AppController::noteOfferRefused(const QString& campaign)
{
    offersTopic_->noteOfferRefused(campaign);
}

void AppController::markOfferCampaignPaid(const QString& campaign)
{
    offersTopic_->markOfferCampaignPaid(campaign);
}

QCoro::Task<> AppController::maybeShowStartupOffer()
{
    return offersTopic_->maybeShowStartupOffer();
}
