// What a customer sees when creating a payment or a top-up fails: one line
// in the flash banner, sometimes with one action (sign in, add or confirm
// the e-mail, support), and the log line and telemetry of every failure.
// An offer the server refuses falls back to the regular price and leaves
// the showcase.
#include "ui/state/payment_screen_state.h"

#include "core/shared_task.h"
#include "ui/format.h"
#include "ui/strings.h"

namespace {

std::optional<QString> offerRejectionKey(OfferPayRejection rejection)
{
    switch (rejection) {
    case OfferPayRejection::revoked:
        return QStringLiteral("pay_err_offer_revoked");
    case OfferPayRejection::unavailable:
        return QStringLiteral("pay_err_offer_unavailable");
    case OfferPayRejection::expired:
        return QStringLiteral("pay_err_offer_expired");
    }
    return std::nullopt;
}

}  // namespace

void PaymentScreenState::logPayFailure(std::exception_ptr error)
{
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const TrialApiException& e) {
        text = e.toString();
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("unknown");
    }
    account_->log(QStringLiteral("pay failed: ") + text, QStringLiteral("pay failed"));
    const auto reason = payFailReason(error);
    account_->trackPay(TelemetryEventType::payFail, reason ? QStringLiteral("create/") + *reason : QStringLiteral("create"),
                      std::nullopt, TelemetryLevel::error);
}

void PaymentScreenState::showRequestError(std::exception_ptr error, bool topup, std::optional<Plan> plan,
                                     std::optional<QString> campaignId, std::optional<QString> source, bool savedPay,
                                     const AccountSnapshot& snapshot, const std::optional<QString>& requestToken)
{
    const Strings s = strings();
    try {
        std::rethrow_exception(error);
    } catch (const ApiUnreachable&) {
        flash_ = s.get(QStringLiteral("pay_err_unreachable"));
    } catch (const ApiTimeout&) {
        if (!topup && savedPay && plan)
            noteSavedChargeUnknown(s, *plan, snapshot);
        else
            flash_ = s.get(QStringLiteral("pay_err_timeout"));
    } catch (const InvalidToken& e) {
        if (topup) {
            flash_ = s.get(QStringLiteral("pay_error"));
        } else {
            // The refused token goes along: a late refusal of an older session ends nothing newer.
            startDetached(account_->onSessionRevoked(QStringLiteral("pay"), e.revocation(), requestToken),
                          account_->logSink(), QStringLiteral("session revoked"));
            flash_ = s.get(QStringLiteral("pay_err_session"));
        }
    } catch (const UpstreamError&) {
        flash_ = s.get(QStringLiteral("pay_error"));
    } catch (const RateLimited& e) {
        flash_ = s.rateLimited(e.retryAfterS() ? std::optional<qint64>(*e.retryAfterS()) : std::nullopt);
    } catch (const ApiError& e) {
        if (topup && e.code() == QStringLiteral("topup_not_found")) {
            flash_ = s.get(QStringLiteral("pay_err_plan_gone"));
            flashAction_.reset();
            detach(loadTopups(), QStringLiteral("top-ups load"));
        } else if (topup) {
            applyPayError(e, s);
        } else {
            applyPayError(e, s, plan, campaignId, source);
        }
    } catch (...) {
        if (!topup && savedPay && plan)
            noteSavedChargeUnknown(s, *plan, snapshot);
        else
            flash_ = s.get(QStringLiteral("trial_err_network"));
    }
    emit flashChanged();
}

void PaymentScreenState::applyPayError(const ApiError& error, const Strings& strings, const std::optional<Plan>& plan,
                                  const std::optional<QString>& campaignId, const std::optional<QString>& source)
{
    const auto* refused = dynamic_cast<const OfferPayRejected*>(&error);
    const std::optional<OfferPayRejection> rejection =
        refused ? std::optional<OfferPayRejection>(refused->rejection()) : offerPayRejectionByWire(error.code());
    if (!rejection) {
        const QString& code = error.code();
        flashAction_.reset();
        if (code == QStringLiteral("need_email")) {
            const Json& context = error.context();
            const auto has = context.find("hasEmail");
            const bool hasEmail = has != context.end() && has->is_boolean() && has->get<bool>();
            flash_ = strings.get(hasEmail ? QStringLiteral("pay_err_need_email_verify")
                                          : QStringLiteral("pay_err_need_email"));
            FlashAction action;
            action.kind = FlashActionKind::email;
            action.label = strings.get(hasEmail ? QStringLiteral("pay_confirm_email") : QStringLiteral("pay_add_email"));
            action.planCode = plan ? std::optional<QString>(plan->code) : std::nullopt;
            action.source = source;
            flashAction_ = action;
        } else if (code == QStringLiteral("payments_disabled")) {
            flash_ = strings.get(QStringLiteral("pay_err_disabled"));
        } else if (code == QStringLiteral("user_banned")) {
            flash_ = strings.get(QStringLiteral("pay_err_banned"));
            flashAction_ = FlashAction{strings.get(QStringLiteral("pay_open_support")), FlashActionKind::support,
                                       std::nullopt, std::nullopt};
        } else if (code == QStringLiteral("price_changed")) {
            // A saved card is charged only at the amount the customer
            // confirmed: the server refused another, nothing was charged.
            flash_ = strings.get(QStringLiteral("pay_prices_changed"));
            detach(loadPlans(), QStringLiteral("plans load"));
        } else if (code == QStringLiteral("plan_not_found")) {
            flash_ = strings.get(QStringLiteral("pay_err_plan_gone"));
            detach(loadPlans(), QStringLiteral("plans load"));
        } else {
            flash_ = strings.get(QStringLiteral("pay_error"));
        }
        return;
    }
    // The server refused the offer's price: the showcase forgets that campaign.
    if (campaignId) {
        goneCampaign_ = campaignId;
    } else {
        const auto offer = showcaseOffer();
        goneCampaign_ = offer ? std::optional<QString>(offer->campaignId()) : std::nullopt;
    }
    // Not only this list: the renew sheet, the side column and the start-up
    // prompt would offer the refused price again.
    if (goneCampaign_)
        account_->noteOfferRefused(*goneCampaign_);
    const auto offer = showcaseOffer();
    offerCampaign_ = offer ? std::optional<QString>(offer->campaignId()) : std::nullopt;
    const std::optional<qint64> regular = refused ? refused->fullRub() : std::nullopt;
    if (refused && regular && plan) {
        applyFullPrice(*plan, *regular);
        // The note names the new price of the period the customer paid for:
        // that period stays chosen, so the pay button says the same price.
        for (const Plan& entry : plans_)
            if (entry.code == plan->code)
                selected_ = entry;
    }
    flash_ = strings.payOfferGone(*offerRejectionKey(*rejection),
                                  regular ? std::optional<QString>(formatRub(*regular)) : std::nullopt);
    flashAction_.reset();
    claimNote_.reset();
    claimNoteCampaign_.reset();
    emit plansChanged();
    emit selectionChanged();
}

void PaymentScreenState::applyFullPrice(const Plan& plan, qint64 price)
{
    for (Plan& entry : plans_) {
        if (entry.code == plan.code)
            entry = entry.withPriceRub(price);
    }
    if (selected_ && selected_->code == plan.code)
        selected_ = selected_->withPriceRub(price);
}

QString PaymentScreenState::retrySourceFor(const Plan& plan, const QString& source) const
{
    if (flashAction_ && flashAction_->source && flashAction_->planCode == plan.code)
        return *flashAction_->source;
    return source;
}

QCoro::Task<> PaymentScreenState::retryWithEmail(Plan plan, QString source)
{
    QPointer<PaymentScreenState> self(this);
    // The dialog names the price the customer will pay, offer price included.
    const ShownPrice price = priceOf(plan);
    Plan priced = plan.withPriceRub(price.totalRub);
    const bool answered = co_await askPaymentEmail(priced);
    if (!answered || !self)
        co_return;
    co_await payShowcase(plan, source);
}

void PaymentScreenState::noteSavedChargeUnknown(const Strings& strings, const Plan& plan, const AccountSnapshot& snapshot)
{
    // The card may or may not have been charged: treat it as a payment that
    // may show on the account, never as a success.
    account_->markPaymentStarted(snapshot, plan.isTopup() ? std::nullopt : std::optional<QString>(plan.code),
                                plan.title);
    startDetached(account_->refreshAfterPaymentSignal(), account_->logSink(),
                  QStringLiteral("after-payment refresh"));
    flash_ = strings.get(QStringLiteral("pay_err_saved_timeout"));
}
