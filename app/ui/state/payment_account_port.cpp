// The purchase flow's port over the application controller: each function
// is the topic's own, reached through the controller's facades.
#include "ui/state/payment_account_port.h"

#include "ui/state/app_controller.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/offers_facade.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/signals_facade.h"
#include "ui/state/app_controller/telemetry_facade.h"

namespace {

class ControllerPaymentAccount final : public PaymentAccountPort {
public:
    explicit ControllerPaymentAccount(AppController& controller)
        : account_(facadeOf<AccountFacade>(controller)),
          offers_(facadeOf<OffersFacade>(controller)),
          signals_(facadeOf<SignalsFacade>(controller)),
          screen_(facadeOf<ScreenFacade>(controller)),
          telemetry_(facadeOf<TelemetryFacade>(controller))
    {
    }

    const std::optional<QString>& clientToken() const override { return account_.clientToken(); }
    const std::optional<AccountInfo>& account() const override { return account_.account(); }
    const std::optional<QString>& accountEmail() const override { return account_.accountEmail(); }
    bool paymentEmailAfterPay() const override { return account_.paymentEmailAfterPay(); }
    const std::optional<QString>& payInstallId() const override { return account_.payInstallId(); }
    std::optional<RecentPay> recentPayment() const override { return account_.recentPayment(); }
    bool paymentOutstanding() const override { return account_.paymentOutstanding(); }
    QCoro::Task<> onSessionRevoked(std::optional<QString> where, std::optional<SessionRevocation> revocation,
                                   std::optional<QString> token) override
    {
        return account_.onSessionRevoked(std::move(where), std::move(revocation), std::move(token));
    }

    void trackPay(TelemetryEventType type, const QString& step, const std::optional<QString>& paymentId,
                  TelemetryLevel level) override
    {
        account_.trackPay(type, step, paymentId, level);
    }
    void notePayClicked(const QString& source) override { account_.notePayClicked(source); }
    void noteCheckoutStarted(const QString& source) override { account_.noteCheckoutStarted(source); }
    void markPaymentStarted(const AccountSnapshot& before, std::optional<QString> planCode,
                            std::optional<QString> planTitle) override
    {
        account_.markPaymentStarted(before, std::move(planCode), std::move(planTitle));
    }
    void markPaymentSettled() override { account_.markPaymentSettled(); }
    void notePaySucceeded(const QString& planCode, const QString& planTitle,
                          const std::optional<QDateTime>& paidUntil) override
    {
        account_.notePaySucceeded(planCode, planTitle, paidUntil);
    }
    QCoro::Task<> noteEmailAfterPayNeeded() override { return account_.noteEmailAfterPayNeeded(); }
    QCoro::Task<> refreshAfterPaymentSignal(bool settledByScreen) override
    {
        return account_.refreshAfterPaymentSignal(settledByScreen);
    }
    QCoro::Task<> refreshAccount() override { return account_.refreshAccount(); }
    void setBillingScreenVisible(bool visible) override { telemetry_.setBillingScreenVisible(visible); }
    void noteUiClick(const QString& button, const QString& screen) override { screen_.noteUiClick(button, screen); }

    PlansCache& plansCache() override { return account_.plansCache(); }
    QCoro::Task<> refreshPlanAnchor() override { return account_.refreshPlanAnchor(); }

    const std::optional<PromoOffer>& offer() const override { return offers_.offer(); }
    bool offerLoaded() const override { return offers_.offerLoaded(); }
    int offerAnswers() const override { return offers_.offerAnswers(); }
    std::optional<PromoOffer> showcaseOffer() const override { return offers_.showcaseOffer(); }
    QCoro::Task<std::optional<PromoOffer>> refreshOffer() override { return offers_.refreshOffer(); }
    void noteOfferAccepted(const QString& campaign) override { offers_.noteOfferAccepted(campaign); }
    void noteOfferRefused(const QString& campaign) override { offers_.noteOfferRefused(campaign); }
    void markOfferCampaignPaid(const QString& campaign) override { offers_.markOfferCampaignPaid(campaign); }

    const std::optional<QString>& plansRequestPlanCode() const override { return signals_.plansRequestPlanCode(); }
    const std::optional<QString>& plansRequestSource() const override { return signals_.plansRequestSource(); }
    bool plansRequestTopup() const override { return signals_.plansRequestTopup(); }
    bool plansRequestRenew() const override { return signals_.plansRequestRenew(); }
    const std::optional<OfferCheckout>& offerCheckout() const override { return signals_.offerCheckout(); }
    void clearOfferCheckout() override { signals_.clearOfferCheckout(); }
    void clearPlansRequestPlan() override { signals_.clearPlansRequestPlan(); }
    void clearPlansRequestTopup() override { signals_.clearPlansRequestTopup(); }
    void clearPlansRequestRenew() override { signals_.clearPlansRequestRenew(); }

    Strings strings() const override { return screen_.strings(); }
    void log(const QString& text) override { screen_.logUi(text); }
    void log(const QString& text, const QString& wire) override { screen_.logUi(text, wire); }
    std::function<void(const QString&)> logSink() override { return screen_.logSink(); }
    QDateTime nowUtc() const override { return screen_.nowUtc(); }
    QTimeZone localZone() const override { return screen_.localZone(); }
    Millis uptime() const override { return screen_.uptime(); }
    TimerFactory timerFactory() const override { return screen_.timerFactory(); }
    QCoro::Task<bool> openUrlInBrowser(QString url) override { return screen_.openUrlInBrowser(std::move(url)); }

private:
    AccountFacade& account_;
    OffersFacade& offers_;
    SignalsFacade& signals_;
    ScreenFacade& screen_;
    TelemetryFacade& telemetry_;
};

}  // namespace

std::shared_ptr<PaymentAccountPort> PaymentAccountPort::of(AppController& controller)
{
    return std::make_shared<ControllerPaymentAccount>(controller);
}
