// What the purchase flow of the Plans tab reads of the rest of the app and
// tells it: the session and the account, the promo offer, the requests other
// screens leave for the tab, the payment marks and telemetry, the log and the
// clocks. Nothing more, so that the flow can be driven without a controller
// or a window; `of` adapts the application controller.
#pragma once

#include "core/offer_api.h"
#include "core/pay_checks.h"
#include "core/session_end.h"
#include "core/telemetry.h"
#include "core/timers.h"
#include "ui/state/account_info.h"
#include "ui/state/payment_refresh_policy.h"
#include "ui/strings.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AppController;
class PlansCache;
struct OfferCheckout;

class PaymentAccountPort {
public:
    virtual ~PaymentAccountPort() = default;

    // The controller's topics behind this port.
    static std::shared_ptr<PaymentAccountPort> of(AppController& controller);

    // ---- the session and the account ----
    virtual const std::optional<QString>& clientToken() const = 0;
    virtual const std::optional<AccountInfo>& account() const = 0;
    virtual const std::optional<QString>& accountEmail() const = 0;
    // The account's policy asks for the payment e-mail only after paying.
    virtual bool paymentEmailAfterPay() const = 0;
    virtual const std::optional<QString>& payInstallId() const = 0;
    // The last successful payment of this account within 30 minutes.
    virtual std::optional<RecentPay> recentPayment() const = 0;
    // A payment was started less than 30 minutes ago and has not settled.
    virtual bool paymentOutstanding() const = 0;
    virtual QCoro::Task<> onSessionRevoked(std::optional<QString> where, std::optional<SessionRevocation> revocation,
                                           std::optional<QString> token) = 0;

    // ---- the payment marks and telemetry ----
    virtual void trackPay(TelemetryEventType type, const QString& step, const std::optional<QString>& paymentId = std::nullopt,
                          TelemetryLevel level = TelemetryLevel::info) = 0;
    virtual void notePayClicked(const QString& source) = 0;
    virtual void noteCheckoutStarted(const QString& source) = 0;
    virtual void markPaymentStarted(const AccountSnapshot& before, std::optional<QString> planCode,
                                    std::optional<QString> planTitle) = 0;
    virtual void markPaymentSettled() = 0;
    virtual void notePaySucceeded(const QString& planCode, const QString& planTitle,
                                  const std::optional<QDateTime>& paidUntil) = 0;
    virtual QCoro::Task<> noteEmailAfterPayNeeded() = 0;
    virtual QCoro::Task<> refreshAfterPaymentSignal(bool settledByScreen = false) = 0;
    virtual QCoro::Task<> refreshAccount() = 0;
    virtual void setBillingScreenVisible(bool visible) = 0;
    virtual void noteUiClick(const QString& button, const QString& screen) = 0;

    // ---- the plan list's keychain copy ----
    virtual PlansCache& plansCache() = 0;
    virtual QCoro::Task<> refreshPlanAnchor() = 0;

    // ---- the promo offer ----
    virtual const std::optional<PromoOffer>& offer() const = 0;
    virtual bool offerLoaded() const = 0;
    // Counts the server's answers to offer reads (a "no offer" answer too).
    virtual int offerAnswers() const = 0;
    virtual std::optional<PromoOffer> showcaseOffer() const = 0;
    virtual QCoro::Task<std::optional<PromoOffer>> refreshOffer() = 0;
    virtual void noteOfferAccepted(const QString& campaign) = 0;
    virtual void noteOfferRefused(const QString& campaign) = 0;
    virtual void markOfferCampaignPaid(const QString& campaign) = 0;

    // ---- the requests other screens leave for the tab ----
    virtual const std::optional<QString>& plansRequestPlanCode() const = 0;
    virtual const std::optional<QString>& plansRequestSource() const = 0;
    virtual bool plansRequestTopup() const = 0;
    virtual bool plansRequestRenew() const = 0;
    virtual const std::optional<OfferCheckout>& offerCheckout() const = 0;
    virtual void clearOfferCheckout() = 0;
    virtual void clearPlansRequestPlan() = 0;
    virtual void clearPlansRequestTopup() = 0;
    virtual void clearPlansRequestRenew() = 0;

    // ---- texts, the log, the clocks and the browser ----
    virtual Strings strings() const = 0;
    virtual void log(const QString& text) = 0;
    // `wire` is the line's off-box form.
    virtual void log(const QString& text, const QString& wire) = 0;
    // Where a task nobody awaits reports what it threw.
    virtual std::function<void(const QString&)> logSink() = 0;
    virtual QDateTime nowUtc() const = 0;
    virtual QTimeZone localZone() const = 0;
    virtual Millis uptime() const = 0;
    virtual TimerFactory timerFactory() const = 0;
    // True when the system browser was started with the address.
    virtual QCoro::Task<bool> openUrlInBrowser(QString url) = 0;
};
