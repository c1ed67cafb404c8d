#include "ui/screens/offer_screen.h"

#include "ui/screens/payment_email_screen.h"
#include "ui/state/app_controller.h"

QString publicOfferCtaKey(const AppController& controller)
{
    return controller.clientToken() ? QStringLiteral("offer_claim_cta") : QStringLiteral("offer_public_cta");
}

QString publicOfferNoteKey(const AppController& controller)
{
    return controller.clientToken() ? QStringLiteral("offer_claim_note") : QStringLiteral("offer_public_note");
}

QCoro::Task<PublicOfferClaim> claimPublicOfferInteractive(QWidget* context, AppController& controller,
                                                          PromoOffer offer)
{
    if (!offer.claimToken())
        co_return PublicOfferClaim{};
    QPointer<QWidget> caller(context);
    AppController* c = &controller;
    if (!c->clientToken()) {
        // Signing in (or a new account) comes first: the claim belongs to an account.
        QCoro::Task<std::optional<PaymentEmailResult>> page = pushPaymentEmailScreen(context, *c, false);
        const std::optional<PaymentEmailResult> signedIn = co_await std::move(page);
        if (!caller || !signedIn)
            co_return PublicOfferClaim{};
    }
    if (!c->clientToken())
        co_return PublicOfferClaim{std::nullopt, QStringLiteral("offer_claim_failed"), false, false};
    const QString shown = offer.campaignId();
    const QString claimToken = *offer.claimToken();
    QCoro::Task<OfferClaimOutcome> claiming = c->claimPublicOffer(claimToken);
    const OfferClaimOutcome outcome = co_await std::move(claiming);
    c->logUi(QStringLiteral("offer claim: показывали %1 → %2").arg(shown, offerClaimOutcomeName(outcome)));
    if (outcome == OfferClaimOutcome::ok) {
        const std::optional<PromoOffer>& now = c->offer();
        if (!now)
            co_return PublicOfferClaim{std::nullopt, QStringLiteral("offer_refresh_failed"), true, false};
        if (now->campaignId() == shown && !now->offerToken())
            co_return PublicOfferClaim{std::nullopt, QStringLiteral("offer_claim_failed"), true, false};
        if (now->campaignId() == shown)
            co_return PublicOfferClaim{now, QStringLiteral("offer_claim_saved"), true, false};
        c->logUi(QStringLiteral("offer claim: /offer вернул другую кампанию %1 — результатом claim не показываем")
                   .arg(now->campaignId()));
        co_return PublicOfferClaim{std::nullopt, QStringLiteral("offer_updated_recheck"), true, false};
    }
    QString key;
    switch (outcome) {
    case OfferClaimOutcome::claimInvalid:
        key = QStringLiteral("offer_claim_link_stale");
        break;
    case OfferClaimOutcome::claimExpired:
        key = QStringLiteral("offer_claim_gone");
        break;
    case OfferClaimOutcome::claimNotEligible:
        key = QStringLiteral("offer_claim_not_eligible");
        break;
    default:
        key = QStringLiteral("offer_claim_failed");
        break;
    }
    co_return PublicOfferClaim{std::nullopt, key, false, outcome != OfferClaimOutcome::networkError};
}
