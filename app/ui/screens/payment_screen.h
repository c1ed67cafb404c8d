// The Plans tab: the pages of the purchase flow. The flow itself (the plan
// list and the selection, the my-plan sub-pages, the pay and top-up
// transactions, the payment page with the status polling that follows it,
// the success step) is PaymentScreenState, which lives as long as the tab's
// widget; the screen shows its fields, answers its questions with dialogs
// and hands it the user's taps. Nobody calls the screen directly: other
// parts of the app leave a request on the controller and bump its plans-tab
// signal, and the flow takes the request when the tab is shown and idle.
#pragma once

#include "core/billing_api.h"
#include "core/plan_change.h"
#include "core/timers.h"
#include "ui/g1/g1_money_views.h"
#include "ui/main_shell.h"
#include "ui/screens/my_plan_view.h"
#include "core/offer_api.h"
#include "ui/state/payment_refresh_policy.h"
#include "ui/state/payment_screen_state.h"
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

#include <functional>
#include <memory>
#include <optional>

class AccountFacade;
class AppController;
class ConnectionFacade;
class ContentFacade;
class LocationsFacade;
class OffersFacade;
class ScreenFacade;
class ServicesFacade;
class SettingsFacade;
class SignalsFacade;
class SubscriptionFacade;
class TelemetryFacade;
class ScrollController;
class Strings;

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

class PaymentScreen : public QWidget, public ShellTab, private PaymentPrompts {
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
    using PayStage = PaymentScreenState::PayStage;
    using PickView = PaymentScreenState::PickView;
    using FlashActionKind = PaymentScreenState::FlashActionKind;

    // ---- lifecycle ----
    void initState();
    void dispose();
    // The flow's fields changed: the page follows them.
    void applyModel();
    void build();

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
    QList<int> termMonths() const;
    bool showFamilyTabs() const;
    QStringList familyFactLines(const QString& family) const;
    std::optional<int> termSavingPercent(const QString& family, int months) const;
    bool signInLinkShown() const;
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

    // ---- navigation the screen does itself ----
    void openDevices();
    void openAuth();
    void openSupport();
    // By value: the pay button's callback holds the plan, and the page that
    // follows the new selection replaces that callback while it runs.
    void payCard(Plan plan);
    // Takes the address by value: the button that asks may be rebuilt meanwhile.
    void copyPaymentLink(QString address);
    void copyToClipboard(const QString& text);
    void finishSuccess();
    void connectAfterSuccess();
    void installOnPhoneAfterSuccess();

    // ---- my plan and top-up pages ----
    // The my-plan page of an active account, or its top-up page; null for anything else.
    QWidget* buildMyPlan(const Strings& strings);
    // The my-plan page's inputs; nothing when that page is not the one to show.
    std::optional<G1MyPlanView::Inputs> myPlanInputs(const Strings& strings);
    QWidget* buildTopup(const Strings& strings);
    G1TopupView::Inputs topupInputs(const Strings& strings);

    // ---- the flow's questions (PaymentPrompts) ----
    QCoro::Task<bool> confirmRepeatPay(RecentPay recent, std::optional<QDateTime> date) override;
    QCoro::Task<bool> askPaymentEmail(Plan plan) override;
    QCoro::Task<bool> confirmSavedCharge(OfferCheckout offer, Plan plan, std::optional<QString> line) override;
    QCoro::Task<bool> askPriceChanged(Plan plan, qint64 amount) override;
    QCoro::Task<bool> askDowngrade(PlanChangePreview preview, QString fromName, QString toName) override;
    QCoro::Task<PublicOfferClaimNote> claimPublicOffer(PromoOffer offer) override;
    QCoro::Task<bool> showInAppPage(QString url, InAppPageHooks hooks) override;
    bool inAppPageOpen() const override;
    void closeInAppPage() override;

    Strings strings() const;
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
    ScrollController* scroll_ = nullptr;
    // The purchase flow the pages show; the only writer of its fields.
    std::unique_ptr<PaymentScreenState> state_;
    // The embedded payment page while it is pushed (another platform only).
    QPointer<QWidget> webRoute_;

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
