// The Plans tab: one screen that holds the whole purchase flow of the client.
// Its state lives as long as the tab's widget (tab switches only tell it
// whether it is shown); the plan list and the selection, the my-plan
// sub-pages, the pay and top-up transactions, the payment page with the
// status polling that follows it, and the success page all keep their
// fields here. Nobody calls the screen directly: other parts of the app
// leave a request on the controller and bump its plans-tab signal, and the
// screen takes the request when it is shown and idle.
//
// Every asynchronous step checks after each wait that the screen still
// exists and ends without touching it when it does not.
#pragma once

#include "core/billing_api.h"
#include "core/plan_change.h"
#include "core/shared_task.h"
#include "core/timers.h"
#include "ui/g1/g1_money_views.h"
#include "ui/main_shell.h"
#include "ui/screens/my_plan_view.h"
#include "core/offer_api.h"
#include "ui/state/payment_refresh_policy.h"
#include "ui/state/plans.h"
#include "ui/widgets/layout.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class AccountFacade;
class AppController;
class ConnectionFacade;
class ContentFacade;
class LocationsFacade;
class OffersFacade;
class OneShotTimer;
class ScreenFacade;
class ServicesFacade;
class SettingsFacade;
class SignalsFacade;
class SubscriptionFacade;
class TelemetryFacade;
class ScrollController;
class Strings;

// The tab's entry: the my-plan page for an active account, else the picker.
enum class PlansEntry { myPlan, showcase };

class KitButton;
class PaymentLegalLine;
class QScrollArea;
class TextLabel;
struct PvHeader;
struct PvCheckout;
class PvCenteredPane;

// What the pick stage shows while there is no plan list to pick from: a ring
// while the first load runs, else the offline note with its retry button.
class PlansUnavailable : public QWidget {
    Q_OBJECT
public:
    PlansUnavailable(const Strings& strings, bool retrying, bool loading, std::function<void()> onRetry,
                     QWidget* parent = nullptr);
    // A refresh of the same block: the retry button follows the running load.
    void setState(bool retrying, bool loading);

private:
    QString title() const;
    void build();
    void refresh();

    QString loadingTitle_;
    QString offlineTitle_;
    QString needPlans_;
    QString retryLabel_;
    bool retrying_;
    bool loading_;
    std::function<void()> onRetry_;
    QWidget* ring_ = nullptr;
    QWidget* icon_ = nullptr;
    TextLabel* title_ = nullptr;
    TextLabel* note_ = nullptr;
    KitButton* retry_ = nullptr;
};

class PaymentScreen : public QWidget, public ShellTab {
    Q_OBJECT
public:
    PaymentScreen(AppController& controller, std::function<void()> onGoHome, bool visible = false,
                  QWidget* parent = nullptr);
    ~PaymentScreen() override;

    // The shell's tab switch: the screen's new `visible` value.
    void setTabVisible(bool visible) override;

protected:
    // The heading caps follow the window's height.
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // ---- private types ----
    enum class PayStage { pick, waiting, success };
    enum class PickView { myPlan, renew, topup, upgrade };
    enum class FlashActionKind { auth, email, support };
    struct FlashAction {
        QString label;
        FlashActionKind kind = FlashActionKind::auth;
        std::optional<QString> planCode;   // email kind only
        std::optional<QString> source;     // email kind only
    };

    // ---- lifecycle ----
    void initState();
    void dispose();
    // A state update: the fields were set, the page follows them.
    void applyModel();
    void build();

    // ---- entries from elsewhere ----
    void onPlansTabRequested();
    void consumePendingOffer();
    void consumePendingPlan(bool loadFinished = false);
    void consumePendingTopup();
    void consumePendingRenew();
    QCoro::Task<> runExternal(QCoro::Task<> action);
    void ensureOfferAsked();
    void onWindowFocused();
    void onReturnFromPaymentPage();

    // ---- pages ----
    enum class PageKind { empty, opening, unavailable, picker, waiting, success };
    PageKind pageKind() const;
    // The page of the current kind, made anew only when the kind or the variant changes.
    QWidget* buildPage(const Strings& strings, PageKind kind);
    // What the success page and the small pages of the empty kind show: they
    // are made again only when it changes.
    QString successSignature(const Strings& strings) const;
    // The paid-until date the success page names: none when it has already passed.
    std::optional<QDateTime> shownPaidUntil() const;
    QString emptySignature() const;
    QWidget* buildOpening(const Strings& strings);
    QWidget* buildUnavailable(const Strings& strings);
    // The plain title of the showcase, the renew and the upgrade variants.
    QWidget* header(const Strings& strings) const;
    QString headerTitle(const Strings& strings) const;

    // ---- headings ----
    struct ShowcaseTitles {
        QStringList lines;
        QString title;
    };
    ShowcaseTitles showcaseTitles(const Strings& strings) const;
    // The picker's heading; `windowHeight` caps the paywall blocks under it.
    PvHeader kassaHeader(const Strings& strings, double windowHeight) const;
    // The heading above the plans-unavailable block.
    QWidget* showcaseHeading(const Strings& strings) const;
    bool paywalled() const;
    QWidget* paywallHeader() const;
    QWidget* cappedPaywall(QWidget* view, double windowHeight) const;
    QWidget* cappedHeading(QWidget* heading, double maxHeight) const;
    std::optional<QString> offerChipText(const Strings& strings) const;
    QWidget* offerChip(const Strings& strings) const;
    std::optional<QString> stampLine(const Strings& strings) const;

    // ---- waiting and success ----
    QWidget* buildWaiting(const Strings& strings);
    G1PayWaitingView::Inputs waitingInputs(const Strings& strings);
    std::optional<QString> g1PayingLine(const Strings& strings) const;
    QWidget* buildSuccess(const Strings& strings);
    // The banner of `flash_`; only a caller that knows the plan and the source
    // (the picker) gets the e-mail retry button.
    QWidget* flashBanner(const Strings& strings, const std::optional<Plan>& plan = std::nullopt,
                         const std::optional<QString>& source = std::nullopt);

    // ---- the plan picker ----
    QStringList pickerFamilies() const;
    std::optional<Plan> planOf(const QString& family, int months) const;
    QList<int> termMonths() const;
    bool showFamilyTabs() const;
    QStringList familyFactLines(const QString& family) const;
    std::optional<int> termSavingPercent(const QString& family, int months) const;
    bool signInLinkShown() const;
    void selectTerm(const QString& family, int months);
    // By value: the pay button's callback holds the plan, and the page that
    // follows the new selection replaces that callback while it runs.
    void payCard(Plan plan);
    bool planChangeLineFirst(const Plan& plan, const std::optional<QString>& shownLine);
    void backToMyPlan();
    PvCheckout pickerCheckout(const Strings& strings);
    QWidget* buildPicker(const Strings& strings);

    // ---- the pick pages' back step, fine print and window-driven parts ----
    // Back from a sub-page (renew, upgrade, top-up): to my plan when it was
    // opened there or nothing else can take the step, else the enclosing back.
    void stepBack();
    // `child` under the variant's own back pill ("plans_variant_back") while
    // renewing or upgrading; else `child` alone.
    QWidget* stepPage(const Strings& strings, QWidget* child);
    // Whether a back pill shows above the pick pages: the variant's own or the enclosing scope's.
    bool backPillShown() const;
    // The legal sentence under a pay button, its links opening the documents as sub-pages.
    PaymentLegalLine* legalLine(const Strings& strings);
    std::optional<QString> receiptNote(const Strings& strings) const;
    // The window's height in logical pixels (what the paywall cap reads).
    double windowHeight() const;
    // Re-applies the parts that follow the window and the enclosing back scope.
    void refreshHeadingCaps();
    // The height the plans-unavailable pane gives its heading and block.
    double unavailablePaneHeight(const ContentPane::Options& options) const;
    void refreshBackRoom();
    // The paying rings run only while the tab is shown.
    void holdAnimations();

    // ---- getters ----
    bool hasMyPlan() const;
    PlansEntry entry() const;
    bool upgradingFromMyPlan() const;
    bool renewingCurrentPlan() const;
    QString showcaseSource() const;
    bool externalOrderOpening() const;
    bool paidActive() const;

    // ---- navigation ----
    void noteStepOrigin();
    void openRenew();
    void openUpgrade();
    void openTopup();
    void openDevices();
    void openAuth();
    void openSupport();
    // The picker's family switch.
    void selectFamily(const QString& family);
    QString familyTitle(const QString& family) const;

    // ---- plan list loading and default selection ----
    QCoro::Task<> loadPlans();
    QCoro::Task<bool> restoreCachedPlans();
    void applyPlans(const QList<Plan>& plans, const QList<BillingPlan>& billingPlans);
    static QList<Plan> mapPlans(const QList<BillingPlan>& billingPlans);
    static QSet<QString> bestValueCodes(const QList<BillingPlan>& billingPlans);
    static QString familyOf(const QString& code);
    static bool hasSubscriptions(const QList<Plan>& plans);
    QList<Plan> subscriptionPlans() const;
    static std::optional<Plan> defaultPlan(const QList<Plan>& plans);
    std::optional<Plan> defaultPlanIn(const QList<Plan>& plans, const QString& family,
                                      const std::optional<Plan>& previous) const;
    QString preferredFamily(const QList<Plan>& subscriptionPlans) const;
    std::optional<PromoOffer> showcaseOffer() const;
    std::optional<qint64> offerPeriodFor(const Plan& plan) const;
    static std::optional<qint64> periodOfOffer(const std::optional<PromoOffer>& offer, const Plan& plan);
    ShownPrice priceOf(const Plan& plan) const;
    std::optional<QString> currentFamily() const;
    QString planNameFor(const QString& family, const QString& hint = {}) const;
    bool autoRenewAvailableFor(const Plan& plan) const;
    std::optional<Plan> renewPreview(const std::optional<QString>& family) const;
    void onOfferChanged();

    // ---- plan-change preview before paying ----
    QCoro::Task<std::optional<PlanChange>> planChangeAnswer(QString family);
    QCoro::Task<std::optional<PlanChange>> planChangeQuery(QString family, QString token, int epoch);
    std::optional<PlanChangePreview> shownPlanChange(const QString& family);
    std::optional<PlanChangePreview> previewOf(const QString& family, const std::optional<PlanChange>& answer) const;
    QCoro::Task<std::optional<PlanChangePreview>> planChangeBeforePay(Plan plan);
    std::optional<QString> planChangeLine(const std::optional<PlanChangePreview>& preview,
                                          const QString& toHint = {}) const;
    QCoro::Task<bool> askDowngrade(PlanChangePreview preview, QString stage, QString toHint);
    void resetPlanChange();

    // ---- the pay transaction ----
    QCoro::Task<bool> confirmRepeatPay(Strings strings);
    QCoro::Task<bool> ensurePaymentEmail(Plan plan);
    QCoro::Task<bool> confirmSavedCharge(OfferCheckout offer, Plan plan, Strings strings, std::optional<QString> line);
    // The plan to show as paid, or nothing to stop.
    QCoro::Task<std::optional<Plan>> confirmServerAmount(QString token, QString paymentId, Plan plan, Strings strings);
    QCoro::Task<bool> askPriceChanged(Plan plan, qint64 amount, Strings strings);
    // The one-line name of what is bought.
    QString purchaseLine(const Strings& strings, const Plan& plan) const;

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
    QCoro::Task<> retryWithEmail(Plan plan, QString source);
    QString retrySourceFor(const Plan& plan, const QString& source) const;
    // A payment page the app may open, offer or copy: https with a host and no user info.
    static bool isPaymentPage(const QString& address);
    void noteSavedChargeUnknown(const Strings& strings, const Plan& plan, const AccountSnapshot& snapshot);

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

    QCoro::Task<> startPayment(Plan plan, std::optional<OfferCheckout> offer = std::nullopt,
                               QString source = QStringLiteral("plans"));
    QCoro::Task<bool> askPaymentEmail(Plan plan);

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

    // ---- showcase offer payment ----
    QCoro::Task<> payShowcase(Plan plan, QString source, bool external = false);
    bool needsClaim(const Plan& plan) const;
    QCoro::Task<> claimShowcaseOffer();

    // ---- the payment page and status polling ----
    QCoro::Task<> presentPayment(QString url);
    // The embedded page (another platform only); true when it ended the wait's need for the browser.
    QCoro::Task<bool> showInAppPage(QString url);
    QCoro::Task<> openInBrowser(QString url);
    QCoro::Task<bool> openUrl(QString url);
    bool isReturnUrl(const QString& address);
    void startPolling(QString token, QString paymentId, std::optional<Plan> subscription, AccountSnapshot before);
    void armPoll(QString token, QString paymentId);
    QCoro::Task<> pollOnce(QString token, QString paymentId, bool force = false);
    void applyStatus(const PaymentStatusResponse& reply, const QString& paymentId);
    QCoro::Task<> checkStatusNow();
    void stopPolling();
    QCoro::Task<> recheckOutstanding(bool meOnPending = true);
    void noteOpenTrace(const PaymentStatusResponse& reply);
    std::optional<QString> pid8OfCurrent() const;
    void showSuccess(std::optional<QDateTime> paidUntil, QString paymentId);
    QCoro::Task<> refreshAfterPayment();
    void closeWebView();
    void cancelWaiting();
    // Takes the address by value: the button that asks may be rebuilt meanwhile.
    void copyPaymentLink(QString address);
    void copyToClipboard(const QString& text);
    void finishSuccess();
    void connectAfterSuccess();
    void installOnPhoneAfterSuccess();
    // The uptime the polling deadlines are measured on.
    Millis uptime() const;

    // ---- my plan and top-up pages ----
    // The my-plan page of an active account, or its top-up page; null for anything else.
    QWidget* buildMyPlan(const Strings& strings);
    // The my-plan page's inputs; nothing when that page is not the one to show.
    std::optional<G1MyPlanView::Inputs> myPlanInputs(const Strings& strings);
    QWidget* buildTopup(const Strings& strings);
    G1TopupView::Inputs topupInputs(const Strings& strings);
    // The pack the user chose, else the one with the fewest GB (the cheaper on a tie).
    std::optional<TopupItem> topupChosen() const;
    // The first device limit and the first monthly traffic among the family's
    // subscription plans; nothing without a family or such a plan.
    std::optional<int> deviceLimitFor(const std::optional<QString>& family) const;
    std::optional<int> trafficGbFor(const std::optional<QString>& family) const;

    // ---- top-ups ----
    QCoro::Task<> loadTopups();
    QCoro::Task<> startTopup(TopupItem item);
    static Plan topupAsPlan(const TopupItem& item);

    std::shared_ptr<BillingApiClient> billing();
    Strings strings() const;
    QDateTime nowUtc() const;
    void log(const QString& text);

    // ---- the screen's configuration ----
    // For what takes the whole controller: the change notification and the
    // screens and sheets the pages open.
    AppController& controller_;
    // The topics the tab reads and drives. Before every member that might
    // read one in its initialiser.
    ScreenFacade& screen_;
    AccountFacade& account_;
    SignalsFacade& signals_;
    OffersFacade& offers_;
    SettingsFacade& settings_;
    ConnectionFacade& connection_;
    SubscriptionFacade& subscription_;
    ContentFacade& content_;
    ServicesFacade& services_;
    LocationsFacade& locations_;
    TelemetryFacade& telemetry_;
    std::function<void()> onGoHome_;
    bool visible_ = false;

    // ---- plan list and selection ----
    std::shared_ptr<BillingApiClient> billing_;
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
    ScrollController* scroll_ = nullptr;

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
    QPointer<QWidget> webRoute_;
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

    // ---- wiring ----
    QList<QMetaObject::Connection> listeners_;
    bool disposed_ = false;

    // ---- pages ----
    QWidget* page_ = nullptr;
    std::optional<PageKind> shownKind_;
    std::optional<PickView> shownVariant_;
    QPointer<PlansUnavailable> unavailable_;
    QPointer<G1PayWaitingView> waitingView_;
    QPointer<PvCenteredPane> pickerPane_;
    QPointer<QWidget> pickerShift_;
    QPointer<ContentPane> unavailablePane_;
    QPointer<QScrollArea> unavailableHeading_;
    QPointer<G1PayWaitingView> openingView_;
    // The top-up page with packs, updated in place while it shows.
    QPointer<G1TopupView> topupView_;
    QPointer<QWidget> watchedWindow_;
    bool shownStep_ = false;
    // The language the page was made in: a switch makes it again in the new one.
    std::optional<AppLanguage> shownLanguage_;
    QString shownSignature_;
    std::optional<bool> backRoom_;
};
