// Paying a plan from the picker: at its regular price it is paid at once;
// at an offer price the offer is read again and paid only when nothing about
// it changed, and a public offer is first claimed for the account.
#include "ui/state/payment_screen_state.h"

#include "core/shared_task.h"
#include "ui/strings.h"

bool PaymentScreenState::needsClaim(const Plan& plan) const
{
    const std::optional<PromoOffer> offer = showcaseOffer();
    return offer && !offer->offerToken() && priceOf(plan).fullRub.has_value();
}

QCoro::Task<> PaymentScreenState::payShowcase(Plan plan, QString source, bool external)
{
    if (busy_ || showcaseBusy_)
        co_return;
    const bool claim = needsClaim(plan);
    if (!claim && !external) {
        account_->noteUiClick(QStringLiteral("pay"), QStringLiteral("plans"));
        account_->notePayClicked(source);
    }
    const ShownPrice price = priceOf(plan);
    showcaseBusy_ = true;
    claimNote_.reset();
    claimNoteCampaign_.reset();
    emit busyChanged();
    emit flashChanged();
    QPointer<PaymentScreenState> self(this);
    const std::shared_ptr<PaymentAccountPort> offers = account_;
    BusyMark mark{[self] {
        if (self) {
            self->showcaseBusy_ = false;
            emit self->busyChanged();
        }
    }};

    if (!price.fullRub) {
        QCoro::Task<> paying = startPayment(plan, std::nullopt, source);
        co_await std::move(paying);
        co_return;
    }
    if (claim) {
        // The customer pays with a second press, once the claim gave the account an offer token.
        co_await claimShowcaseOffer();
        co_return;
    }
    const std::optional<PromoOffer> shown = showcaseOffer();
    const std::optional<QString> campaign = shown ? std::optional<QString>(shown->campaignId()) : std::nullopt;
    // The offer is read again from the server: the price the customer saw is
    // paid only while the server still offers exactly that.
    const int answersBefore = offers->offerAnswers();
    QCoro::Task<std::optional<PromoOffer>> reading = offers->refreshOffer();
    const std::optional<PromoOffer> offer = co_await std::move(reading);
    if (!self)
        co_return;
    const bool answered = offers->offerAnswers() != answersBefore;
    const std::optional<qint64> offerRub = periodOfOffer(offer, plan);
    const bool unchanged = offer && offerRub && offer->offerToken() && campaign && offer->campaignId() == *campaign &&
                           !offer->expiredAt(nowUtc()) && *offerRub == price.totalRub;
    if (unchanged) {
        account_->noteOfferAccepted(offer->campaignId());
        OfferCheckout checkout;
        checkout.campaignId = offer->campaignId();
        checkout.offerToken = *offer->offerToken();
        checkout.plan = plan.code;
        checkout.planTitle = offer->planTitle().isEmpty() ? offer->title() : offer->planTitle();
        checkout.months = plan.months;
        checkout.offerRub = *offerRub;
        checkout.saved = false;
        const Plan atOffer = plan.withPriceRub(*offerRub);
        QCoro::Task<> paying = startPayment(atOffer, checkout, source);
        co_await std::move(paying);
        co_return;
    }
    flash_ = strings().get(offer || answered ? QStringLiteral("offer_updated_recheck")
                                             : QStringLiteral("offer_refresh_failed"));
    flashAction_.reset();
    emit flashChanged();
}

QCoro::Task<> PaymentScreenState::claimShowcaseOffer()
{
    const std::optional<PromoOffer> offer = showcaseOffer();
    if (!offer)
        co_return;
    claimSaving_ = true;
    emit busyChanged();
    QPointer<PaymentScreenState> self(this);
    std::exception_ptr failure;
    PublicOfferClaimNote claim;
    try {
        QCoro::Task<PublicOfferClaimNote> claiming = prompts_.claimPublicOffer(*offer);
        claim = co_await std::move(claiming);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self) {
            claimSaving_ = false;
            emit busyChanged();
        }
        std::rethrow_exception(failure);
    }
    if (!self)
        co_return;
    claimSaving_ = false;
    const std::optional<QString> note =
        claim.messageKey ? std::optional<QString>(strings().get(*claim.messageKey)) : std::nullopt;
    if (claim.claimed) {
        claimNote_ = note;
        claimNoteCampaign_ = offer->campaignId();
        flash_.reset();
    } else {
        claimNote_.reset();
        claimNoteCampaign_.reset();
        flash_ = note;
    }
    flashAction_.reset();
    emit busyChanged();
    emit flashChanged();
}
