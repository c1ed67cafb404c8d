// The purchase flow of the Plans tab, apart from its pages: the plan list
// with its keychain fall-back and the default selection, the my-plan
// sub-pages, the pay and top-up transactions with their retries, the
// showcase offer payment, the plan-change preview, the external payment
// page with the status polling that follows it, and the success step.
//
// It lives as long as the tab's widget (tab switches only tell it whether
// the tab is shown) and is the only writer of its fields; the screen reads
// them through the accessors, follows the change signals (one per fact),
// and calls the actions below for the user's taps. What needs a person's
// answer (a confirmation, the payment e-mail, the embedded page) it asks
// through PaymentPrompts, which the screen implements with its dialogs.
//
// Every asynchronous step checks after each wait that the state still
// exists and ends without touching it when it does not.
#pragma once

#include "core/billing_api.h"
#include "core/offer_api.h"
#include "core/plan_change.h"
#include "core/shared_task.h"
#include "core/timers.h"
#include "ui/state/payment_account_port.h"
#include "ui/state/payment_refresh_policy.h"
#include "ui/state/plans.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class OneShotTimer;
class Strings;

// The tab's entry: the my-plan page for an active account, else the picker.
enum class PlansEntry { myPlan, showcase };

// The one-line name of what is bought ("Personal · 12 months", "10 GB").
QString purchaseLine(const Strings& strings, const Plan& plan);

// What a public offer's claim gave: the note to show and whether the server accepted it.
struct PublicOfferClaimNote {
    std::optional<QString> messageKey;   // a Strings key, or none
    bool claimed = false;
};

// The embedded payment page's hooks (another platform only): the flow's
// answers to its return address, its buttons and its events.
struct InAppPageHooks {
    QStringList notes;
    std::function<void()> onReturned;
    std::function<void()> onOpenInBrowser;
    std::function<void(QString)> onFailed;
    std::function<void()> onReady;
    std::function<void()> onFirstNavigation;
    std::function<void()> onClosedByHand;
    // The page is on screen.
    std::function<void()> onShown;
};

// The questions of the flow, asked by the screen that shows it. Each answer
// that is not a yes (a dismissed dialog too) counts as no.
class PaymentPrompts {
public:
    virtual ~PaymentPrompts() = default;
    // Another payment within 30 minutes of the last successful one.
    virtual QCoro::Task<bool> confirmRepeatPay(RecentPay recent, std::optional<QDateTime> date) = 0;
    // The payment e-mail dialog and, when it gave a result, its notice; whether it was answered.
    virtual QCoro::Task<bool> askPaymentEmail(Plan plan) = 0;
    virtual QCoro::Task<bool> confirmSavedCharge(OfferCheckout offer, Plan plan, std::optional<QString> line) = 0;
    // The server will charge more than the price shown.
    virtual QCoro::Task<bool> askPriceChanged(Plan plan, qint64 amount) = 0;
    virtual QCoro::Task<bool> askDowngrade(PlanChangePreview preview, QString fromName, QString toName) = 0;
    virtual QCoro::Task<PublicOfferClaimNote> claimPublicOffer(PromoOffer offer) = 0;
    // True when the page ended the wait's need for the browser.
    virtual QCoro::Task<bool> showInAppPage(QString url, InAppPageHooks hooks) = 0;
    virtual bool inAppPageOpen() const = 0;
    virtual void closeInAppPage() = 0;
};

class PaymentScreenState : public QObject {
    Q_OBJECT
public:
    enum class PayStage { pick, waiting, success };
    enum class PickView { myPlan, renew, topup, upgrade };
    enum class FlashActionKind { auth, email, support };
    struct FlashAction {
        QString label;
        FlashActionKind kind = FlashActionKind::auth;
        std::optional<QString> planCode;   // email kind only
        std::optional<QString> source;     // email kind only
    };

    PaymentScreenState(std::shared_ptr<BillingApiClient> billing, std::shared_ptr<PaymentAccountPort> account,
                       PaymentPrompts& prompts, bool visible, QObject* parent = nullptr);
    ~PaymentScreenState() override;

    // ---- lifecycle and entries from elsewhere ----
    // The shell's tab switch.
    void setTabVisible(bool visible);
    bool tabVisible() const { return visible_; }
    // The listeners of the controller's plans-tab, window-focus and payment-return signals.
    void onPlansTabRequested();
    void onWindowFocused();
    void onReturnFromPaymentPage();
    // Runs on every controller notification: a new showcase offer may move the default term.
    void onOfferChanged();

    // ---- getters ----
    bool hasMyPlan() const;
    PlansEntry entry() const;
    bool upgradingFromMyPlan() const;
    bool renewingCurrentPlan() const;
    QString showcaseSource() const;
    bool externalOrderOpening() const;
    bool paidActive() const;

    // ---- navigation ----
    void openRenew();
    void openUpgrade();
    void openTopup();
    void backToMyPlan();
    // The picker's family switch and term cards.
    void selectFamily(const QString& family);
    void selectTerm(const QString& family, int months);
    void selectTopup(const QString& code);
    void clearFlash();
    // The success page's done step where no route can be popped.
    void returnToPick();

    // ---- the plan list ----
    QCoro::Task<> loadPlans();
    static QString familyOf(const QString& code);
    QList<Plan> subscriptionPlans() const;
    // The subscription plan of the family with that term.
    std::optional<Plan> planOf(const QString& family, int months) const;
    std::optional<PromoOffer> showcaseOffer() const;
    ShownPrice priceOf(const Plan& plan) const;
    std::optional<QString> currentFamily() const;
    // The family's title as the picker shows it; empty when it offers none.
    QString familyTitle(const QString& family) const;
    QString planNameFor(const QString& family, const QString& hint = {}) const;
    bool autoRenewAvailableFor(const Plan& plan) const;
    std::optional<Plan> renewPreview(const std::optional<QString>& family) const;
    // The first device limit and the first monthly traffic among the family's
    // subscription plans; nothing without a family or such a plan.
    std::optional<int> deviceLimitFor(const std::optional<QString>& family) const;
    std::optional<int> trafficGbFor(const std::optional<QString>& family) const;

    // ---- the plan-change preview ----
    // For the picker; never waits (a missing answer is asked on the next turn).
    std::optional<PlanChangePreview> shownPlanChange(const QString& family);
    std::optional<QString> planChangeLine(const std::optional<PlanChangePreview>& preview,
                                          const QString& toHint = {}) const;

    // ---- paying ----
    // A pay card's tap (by value: the card's callback holds the plan).
    void payCard(Plan plan);
    QCoro::Task<> payShowcase(Plan plan, QString source, bool external = false);
    bool needsClaim(const Plan& plan) const;
    // The banner's e-mail retry.
    QCoro::Task<> retryWithEmail(Plan plan, QString source);
    QString retrySourceFor(const Plan& plan, const QString& source) const;
    // A payment page the app may open, offer or copy: https with a host and no user info.
    static bool isPaymentPage(const QString& address);

    // ---- top-ups ----
    QCoro::Task<> loadTopups();
    QCoro::Task<> startTopup(TopupItem item);
    // The pack the user chose, else the one with the fewest GB (the cheaper on a tie).
    std::optional<TopupItem> topupChosen() const;
    // The my-plan page asks once for the packs, after the frame that asks,
    // so its traffic row knows whether to offer them.
    void ensureTopupsAsked();

    // ---- the payment page and the wait ----
    QCoro::Task<> presentPayment(QString url);
    void cancelWaiting();
    // The copy-link button (the screen puts the address on the clipboard).
    void noteLinkCopied();
    // The origin of the billing service, whose return address ends a payment page.
    QString billingBaseUrl() const { return billing_->baseUrl(); }
    // The short tag of the followed (else the last) payment.
    std::optional<QString> pid8OfCurrent() const;

    // ---- what the pages read ----
    const QList<Plan>& plans() const { return plans_; }
    bool plansLive() const { return plansLive_; }
    bool plansFailed() const { return plansFailed_; }
    bool plansLoading() const { return plansLoading_; }
    const std::optional<QDateTime>& cachedAt() const { return cachedAt_; }
    const std::optional<Plan>& selected() const { return selected_; }
    bool selectedByUser() const { return selectedByUser_; }
    const std::optional<QString>& family() const { return family_; }
    PickView pickView() const { return pickView_; }
    bool stepFromMyPlan() const { return stepFromMyPlan_; }
    PayStage stage() const { return stage_; }
    bool busy() const { return busy_; }
    bool showcaseBusy() const { return showcaseBusy_; }
    bool emailOpen() const { return emailOpen_; }
    bool claimSaving() const { return claimSaving_; }
    const std::optional<QString>& flash() const { return flash_; }
    const std::optional<FlashAction>& flashAction() const { return flashAction_; }
    const std::optional<QString>& claimNote() const { return claimNote_; }
    const std::optional<QString>& claimNoteCampaign() const { return claimNoteCampaign_; }
    const std::optional<Plan>& payingPlan() const { return payingPlan_; }
    const QStringList& orderNotes() const { return orderNotes_; }
    const std::optional<QString>& presentUrl() const { return presentUrl_; }
    const std::optional<QString>& payLink() const { return payLink_; }
    bool presenting() const { return presenting_; }
    bool checking() const { return checking_; }
    bool checkingSlow() const { return checkingSlow_; }
    bool inAppClosed() const { return inAppClosed_; }
    bool browserOpened() const { return browserOpened_; }
    bool browserFailed() const { return browserFailed_; }
    bool openUnseen() const { return openUnseen_; }
    bool leftUnpaid() const { return leftUnpaid_; }
    const std::optional<QDateTime>& paidUntil() const { return paidUntil_; }
    const QList<TopupItem>& topups() const { return topups_; }
    bool topupsLoading() const { return topupsLoading_; }

signals:
    // The plan list or its load state (live, failed, loading, cached).
    void plansChanged();
    // The selected family or term.
    void selectionChanged();
    // The sub-page of the my-plan area, or an external order opening.
    void pickViewChanged();
    // A pay, showcase or claim step runs, or the e-mail dialog is open.
    void busyChanged();
    // The flash banner, its action or the claim note.
    void flashChanged();
    // The top-level stage and what it shows (the plan paid, the notes, the paid-until date).
    void stageChanged();
    // The waiting page's sub-state (presenting, checking, browser, page seen).
    void waitingChanged();
    void topupsChanged();
    // An answer of the plan-change query arrived.
    void planChangesChanged();

private:
    // ---- entries from elsewhere ----
    void consumePendingOffer();
    void consumePendingPlan(bool loadFinished = false);
    // The top-up and renew requests: their page opens for an active account.
    void consumePendingSteps();
    QCoro::Task<> runExternal(QCoro::Task<> action);
    void ensureOfferAsked();
    void noteStepOrigin();
    // The picker in the renew or upgrade flavour, on `family` when it offers it.
    void openVariant(PickView view, const std::optional<QString>& family);

    // ---- plan list loading and default selection ----
    QCoro::Task<bool> restoreCachedPlans();
    void applyPlans(const QList<Plan>& plans, const QList<BillingPlan>& billingPlans);
    static bool hasSubscriptions(const QList<Plan>& plans);
    std::optional<Plan> defaultPlanIn(const QList<Plan>& plans, const QString& family,
                                      const std::optional<Plan>& previous) const;
    QString preferredFamily(const QList<Plan>& subscriptionPlans) const;
    std::optional<qint64> offerPeriodFor(const Plan& plan) const;
    static std::optional<qint64> periodOfOffer(const std::optional<PromoOffer>& offer, const Plan& plan);

    // ---- plan-change preview before paying ----
    QCoro::Task<std::optional<PlanChange>> planChangeAnswer(QString family);
    QCoro::Task<std::optional<PlanChange>> planChangeQuery(QString family, QString token, int epoch);
    std::optional<PlanChangePreview> previewOf(const QString& family, const std::optional<PlanChange>& answer) const;
    QCoro::Task<std::optional<PlanChangePreview>> planChangeBeforePay(Plan plan);
    bool planChangeLineFirst(const Plan& plan, const std::optional<QString>& shownLine);
    QCoro::Task<bool> askDowngrade(PlanChangePreview preview, QString stage, QString toHint);
    void resetPlanChange();

    // ---- the pay transaction ----
    // One plan bought from the press to the waiting page (or the reason it stopped).
    QCoro::Task<> startPayment(Plan plan, std::optional<OfferCheckout> offer = std::nullopt,
                               QString source = QStringLiteral("plans"));
    QCoro::Task<bool> confirmRepeatPay();
    // The receipt e-mail and the session a payment needs: the session's token,
    // or nothing (without a session the banner leads to signing in).
    QCoro::Task<std::optional<QString>> sessionToPay(Plan plan);
    QCoro::Task<bool> ensurePaymentEmail(Plan plan);
    QCoro::Task<bool> askPaymentEmail(Plan plan);
    // The plan to show as paid, or nothing to stop.
    QCoro::Task<std::optional<Plan>> confirmServerAmount(QString token, QString paymentId, Plan plan, Strings strings);

    // A saved-card charge whose answer was lost: what it asked for, so that
    // its open attempt can be asked again (same key, same body) until the
    // server names the payment, whose status then decides.
    struct OpenCharge {
        QString token;
        Plan plan;
        std::optional<OfferCheckout> offer;
        bool autoRenew = false;
        std::optional<QString> offerToken;
        std::optional<QString> installId;
        AccountSnapshot snapshot;
        QString source;
    };
    // A created payment whose page is not one the app may open ends with the
    // error banner (false); an open-tracking address that is not drops.
    bool keepPaymentPages(PayResponse& reply, const Strings& s);
    // The purchase a pay request names: the offer's campaign and the price confirmed.
    static PayPurchase purchaseOf(const Plan& plan, const std::optional<OfferCheckout>& offer);
    // The checking state of a charge that may have gone through.
    void checkOpenCharge(OpenCharge charge);
    void armChargeCheck(OpenCharge charge);
    QCoro::Task<> resolveOpenCharge(OpenCharge charge);
    // The waiting stage of a created payment: its page, or the check when a card was charged without one.
    void showWaiting(const PayResponse& reply, const Plan& paidPlan, QStringList notes);
    // The created payment enters the waiting stage and its status polling.
    void enterWaiting(const PayResponse& reply, const Plan& paidPlan, const std::optional<OfferCheckout>& offer,
                      const QString& token, const AccountSnapshot& snapshot, QStringList notes);
    // Runs `clear` when a step ends, however it ends (busy flags of a running payment).
    struct BusyMark {
        std::function<void()> clear;
        ~BusyMark()
        {
            if (clear)
                clear();
        }
    };
    // Marks a payment step running (busy, no banner) until the mark goes.
    BusyMark markBusy();
    // A payment asked without a session: the banner that leads to signing in.
    void flashNoSession(const Strings& s);

    // ---- pay error mapping ----
    void logPayFailure(std::exception_ptr error);
    // The banner of a failed pay (or top-up) request. `requestToken` is the
    // session token the request carried.
    void showRequestError(std::exception_ptr error, bool topup, std::optional<Plan> plan,
                          std::optional<QString> campaignId, std::optional<QString> source, bool savedPay,
                          const AccountSnapshot& snapshot, const std::optional<QString>& requestToken);
    void applyPayError(const ApiError& error, const Strings& strings, const std::optional<Plan>& plan = std::nullopt,
                       const std::optional<QString>& campaignId = std::nullopt,
                       const std::optional<QString>& source = std::nullopt);
    void applyFullPrice(const Plan& plan, qint64 price);
    void noteSavedChargeUnknown(const Strings& strings, const Plan& plan, const AccountSnapshot& snapshot);

    // ---- showcase offer payment ----
    QCoro::Task<> claimShowcaseOffer();

    // ---- the payment page and status polling ----
    // The embedded page (another platform only); true when it ended the wait's need for the browser.
    QCoro::Task<bool> showInAppPage(QString url);
    QCoro::Task<> openInBrowser(QString url);
    QCoro::Task<bool> openUrl(QString url);
    void startPolling(QString token, QString paymentId, std::optional<Plan> subscription, AccountSnapshot before);
    void armPoll(QString token, QString paymentId);
    QCoro::Task<> pollOnce(QString token, QString paymentId, bool force = false);
    void applyStatus(const PaymentStatusResponse& reply, const QString& paymentId);
    QCoro::Task<> checkStatusNow();
    void stopPolling();
    QCoro::Task<> recheckOutstanding(bool meOnPending = true);
    void noteOpenTrace(const PaymentStatusResponse& reply);
    void showSuccess(std::optional<QDateTime> paidUntil, QString paymentId);
    QCoro::Task<> refreshAfterPayment();
    void closeWebView();

    Strings strings() const;
    QDateTime nowUtc() const;
    void log(const QString& text);
    void detach(QCoro::Task<> task, const QString& what);

    // ---- what the flow is given ----
    std::shared_ptr<BillingApiClient> billing_;
    std::shared_ptr<PaymentAccountPort> account_;
    PaymentPrompts& prompts_;
    bool visible_ = false;

    // ---- plan list and selection ----
    QList<Plan> plans_;
    QMap<QString, bool> autoRenew_;
    bool plansLive_ = false;
    bool plansFailed_ = false;
    bool plansLoading_ = false;
    std::optional<QDateTime> cachedAt_;
    std::optional<Plan> selected_;
    bool selectedByUser_ = false;
    std::optional<QString> family_;
    bool familyByUser_ = false;
    std::optional<QString> offerCampaign_;

    // ---- entries and sub-pages ----
    PickView pickView_ = PickView::myPlan;
    bool stepFromMyPlan_ = false;
    bool externalOrder_ = false;
    bool offerAsked_ = false;
    bool topupsAsked_ = false;

    // ---- transaction ----
    PayStage stage_ = PayStage::pick;
    bool busy_ = false;
    bool showcaseBusy_ = false;
    bool emailOpen_ = false;
    bool claimSaving_ = false;
    std::optional<QString> flash_;
    std::optional<FlashAction> flashAction_;
    std::optional<QString> claimNote_;
    std::optional<QString> claimNoteCampaign_;
    std::optional<QString> goneCampaign_;
    std::optional<Plan> payingPlan_;
    QStringList orderNotes_;
    QMap<QString, OfferCheckout> offerCheckouts_;
    QMap<QString, std::optional<PlanChange>> planChanges_;
    QMap<QString, std::shared_ptr<SharedTask<std::optional<PlanChange>>>> planChangeRequests_;
    int planChangeEpoch_ = 0;
    std::optional<QString> planChangeFirst_;

    // ---- payment page and polling ----
    std::optional<QString> presentUrl_;
    std::optional<QString> payLink_;
    bool openTracked_ = false;
    bool presenting_ = false;
    bool checking_ = false;
    bool checkingSlow_ = false;
    bool inAppShown_ = false;
    bool inAppClosed_ = false;
    bool browserOpened_ = false;
    bool browserFailed_ = false;
    std::unique_ptr<OneShotTimer> pollTimer_;
    bool pollInFlight_ = false;
    int pollTicks_ = 0;
    bool openUnseen_ = false;
    bool openTraceDone_ = false;
    // On the uptime clock.
    std::optional<Millis> softDeadline_;
    std::optional<Millis> hardDeadline_;
    std::optional<Millis> pollErrorLoggedAt_;
    // Until when a saved-card charge whose answer was lost is asked for again.
    std::optional<Millis> chargeCheckUntil_;
    std::optional<QString> pollToken_;
    std::optional<QString> pollPaymentId_;
    std::optional<QString> lastPayToken_;
    std::optional<QString> lastPaymentId_;
    bool leftUnpaid_ = false;
    std::optional<QDateTime> paidUntil_;
    std::unique_ptr<OneShotTimer> refreshTimer_;

    // ---- top-ups ----
    QList<TopupItem> topups_;
    bool topupsLoading_ = false;
    std::optional<QString> topupCode_;
};
