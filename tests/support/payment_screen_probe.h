// The Plans tab's private state, for tests that set it up, run its steps
// and read what they left.
#pragma once

#include "support/controller_harness.h"
#include "support/parts_made.h"
#include "support/purchase_steps.h"

#include "ui/design_variants_plans.h"
#include "ui/screens/payment_screen.h"
#include "ui/widgets/layout.h"

#include <QLayout>
#include <QSize>

class PaymentScreenProbe {
public:
    using PayStage = PaymentScreen::PayStage;
    using PickView = PaymentScreen::PickView;

    explicit PaymentScreenProbe(PaymentScreen& screen) : s(screen) {}

    // ---- fields ----
    QList<Plan>& plans() { return s.plans_; }
    bool plansLive() const { return s.plansLive_; }
    bool plansFailed() const { return s.plansFailed_; }
    bool plansLoading() const { return s.plansLoading_; }
    const std::optional<QDateTime>& cachedAt() const { return s.cachedAt_; }
    std::optional<Plan>& selected() { return s.selected_; }
    bool& selectedByUser() { return s.selectedByUser_; }
    std::optional<QString>& family() { return s.family_; }
    bool familyByUser() const { return s.familyByUser_; }
    PickView& pickView() { return s.pickView_; }
    PayStage& stage() { return s.stage_; }
    bool& busy() { return s.busy_; }
    bool externalOrder() const { return s.externalOrder_; }
    std::optional<QString>& planChangeFirst() { return s.planChangeFirst_; }
    int planChangeEpoch() const { return s.planChangeEpoch_; }
    const QMap<QString, std::optional<PlanChange>>& planChanges() const { return s.planChanges_; }
    int planChangeRequests() const { return int(s.planChangeRequests_.size()); }
    std::optional<QString>& flash() { return s.flash_; }
    std::optional<QString> flashActionLabel() const
    {
        return s.flashAction_ ? std::optional<QString>(s.flashAction_->label) : std::nullopt;
    }
    std::optional<QString> flashActionSource() const
    {
        return s.flashAction_ ? s.flashAction_->source : std::nullopt;
    }
    const std::optional<QString>& goneCampaign() const { return s.goneCampaign_; }
    const QStringList& orderNotes() const { return s.orderNotes_; }
    const std::optional<Plan>& payingPlan() const { return s.payingPlan_; }
    const std::optional<QString>& presentUrl() const { return s.presentUrl_; }
    bool checking() const { return s.checking_; }
    bool checkingSlow() const { return s.checkingSlow_; }
    bool emailOpen() const { return s.emailOpen_; }
    QCoro::Task<> retryWithEmail(const Plan& plan, const QString& source) { return s.retryWithEmail(plan, source); }
    bool presenting() const { return s.presenting_; }
    bool& browserOpened() { return s.browserOpened_; }
    bool browserFailed() const { return s.browserFailed_; }
    bool openUnseen() const { return s.openUnseen_; }
    bool leftUnpaid() const { return s.leftUnpaid_; }
    bool showcaseBusy() const { return s.showcaseBusy_; }
    bool claimSaving() const { return s.claimSaving_; }
    const std::optional<QString>& claimNote() const { return s.claimNote_; }
    const std::optional<QString>& payLink() const { return s.payLink_; }
    const std::optional<QString>& pollPaymentId() const { return s.pollPaymentId_; }
    const std::optional<QString>& lastPaymentId() const { return s.lastPaymentId_; }
    const std::optional<QDateTime>& paidUntil() const { return s.paidUntil_; }
    bool polling() const { return s.pollTimer_ != nullptr; }
    bool refreshTimerActive() const { return s.refreshTimer_ && s.refreshTimer_->isActive(); }
    const QList<TopupItem>& topups() const { return s.topups_; }
    bool topupsLoading() const { return s.topupsLoading_; }
    std::optional<QString> selectedCode() const
    {
        return s.selected_ ? std::optional<QString>(s.selected_->code) : std::nullopt;
    }

    // ---- steps ----
    QCoro::Task<> loadPlans() { return s.loadPlans(); }
    void selectFamily(const QString& family) { s.selectFamily(family); }
    bool externalOrderOpening() const { return s.externalOrderOpening(); }
    bool hasMyPlan() const { return s.hasMyPlan(); }
    std::optional<PlanChangePreview> shownPlanChange(const QString& family) { return s.shownPlanChange(family); }
    QCoro::Task<std::optional<PlanChange>> planChangeAnswer(const QString& family)
    {
        return s.planChangeAnswer(family);
    }
    QCoro::Task<std::optional<PlanChangePreview>> planChangeBeforePay(const Plan& plan)
    {
        return s.planChangeBeforePay(plan);
    }
    std::optional<QString> planChangeLine(const std::optional<PlanChangePreview>& preview) const
    {
        return s.planChangeLine(preview);
    }
    QCoro::Task<bool> askDowngrade(const PlanChangePreview& preview, const QString& stage)
    {
        return s.askDowngrade(preview, stage, QString());
    }
    void resetPlanChange() { s.resetPlanChange(); }
    QCoro::Task<> startPayment(const Plan& plan, std::optional<OfferCheckout> offer = std::nullopt,
                               const QString& source = QStringLiteral("plans"))
    {
        return s.startPayment(plan, std::move(offer), source);
    }
    void showRequestError(std::exception_ptr error, bool topup, const std::optional<Plan>& plan,
                          const std::optional<QString>& campaignId = std::nullopt, bool savedPay = false,
                          const std::optional<QString>& token = std::nullopt)
    {
        s.showRequestError(error, topup, plan, campaignId, QStringLiteral("plans"), savedPay, AccountSnapshot{}, token);
    }
    std::optional<PromoOffer> showcaseOffer() const { return s.showcaseOffer(); }
    QCoro::Task<> payShowcase(const Plan& plan, const QString& source = QStringLiteral("plans"), bool external = false)
    {
        return s.payShowcase(plan, source, external);
    }
    bool needsClaim(const Plan& plan) const { return s.needsClaim(plan); }
    QCoro::Task<> presentPayment(const QString& url) { return s.presentPayment(url); }
    bool isReturnUrl(const QString& url) { return s.isReturnUrl(url); }
    void startPolling(const QString& token, const QString& id, std::optional<Plan> plan = std::nullopt)
    {
        s.startPolling(token, id, std::move(plan), AccountSnapshot{});
    }
    void onReturnFromPaymentPage() { s.onReturnFromPaymentPage(); }
    void onWindowFocused() { s.onWindowFocused(); }
    void cancelWaiting() { s.cancelWaiting(); }
    QCoro::Task<> loadTopups() { return s.loadTopups(); }
    // ---- my plan and top-up pages ----
    std::optional<TopupItem> topupChosen() const { return s.topupChosen(); }
    std::optional<QString>& topupCode() { return s.topupCode_; }
    void setTopups(QList<TopupItem> packs) { s.topups_ = std::move(packs); }
    bool& topupsLoadingRef() { return s.topupsLoading_; }
    void openTopup() { s.openTopup(); }
    QCoro::Task<> startTopup(const TopupItem& item) { return s.startTopup(item); }
    QMap<QString, OfferCheckout>& offerCheckouts() { return s.offerCheckouts_; }
    void setPayingPlan(const Plan& plan) { s.payingPlan_ = plan; }
    void setPresentUrl(std::optional<QString> url) { s.presentUrl_ = std::move(url); }
    void setOpenTracked(bool tracked) { s.openTracked_ = tracked; }
    void copyPaymentLink(const QString& address) { s.copyPaymentLink(address); }
    void connectAfterSuccess() { s.connectAfterSuccess(); }
    void installOnPhoneAfterSuccess() { s.installOnPhoneAfterSuccess(); }
    QString purchaseLine(const Plan& plan) const { return s.purchaseLine(s.strings(), plan); }
    // A state update: the page follows the fields set by hand.
    void applyModel() { s.applyModel(); }
    // The page the tab shows: the one widget its layout holds (a page on its
    // way out has left the layout already).
    QWidget* page() const { return plansPageShown(s); }
    PvHeader kassaHeader(double windowHeight = 800) const { return s.kassaHeader(s.strings(), windowHeight); }
    std::optional<QString> offerChipText() const { return s.offerChipText(s.strings()); }
    // The waiting page's flags, in the order its texts test them.
    struct WaitingFlags {
        bool checking = false, checkingSlow = false, presenting = false, browserFailed = false, openUnseen = false,
             browserOpened = false, inAppClosed = false;
    };
    void setWaiting(const WaitingFlags& f)
    {
        s.checking_ = f.checking;
        s.checkingSlow_ = f.checkingSlow;
        s.presenting_ = f.presenting;
        s.browserFailed_ = f.browserFailed;
        s.openUnseen_ = f.openUnseen;
        s.browserOpened_ = f.browserOpened;
        s.inAppClosed_ = f.inAppClosed;
    }
    void setPage(std::optional<QString> presentUrl, std::optional<QString> payLink)
    {
        s.presentUrl_ = std::move(presentUrl);
        s.payLink_ = std::move(payLink);
    }
    void setPaying(std::optional<Plan> plan, std::optional<QDateTime> paidUntil = std::nullopt)
    {
        s.payingPlan_ = std::move(plan);
        s.paidUntil_ = std::move(paidUntil);
    }
    QStringList& orderNotesRef() { return s.orderNotes_; }
    void setEmailFlash(const QString& text, const QString& label)
    {
        s.flash_ = text;
        s.flashAction_ = PaymentScreen::FlashAction{label, PaymentScreen::FlashActionKind::email, std::nullopt,
                                                    std::nullopt};
    }
    // The banner as a page without plan and source (my plan, top-up) draws it.
    QWidget* plainFlashBanner() { return s.flashBanner(s.strings()); }
    // ---- the plan picker ----
    QList<int> termMonths() const { return s.termMonths(); }
    std::optional<int> termSavingPercent(const QString& family, int months) const
    {
        return s.termSavingPercent(family, months);
    }
    bool showFamilyTabs() const { return s.showFamilyTabs(); }
    bool signInLinkShown() const { return s.signInLinkShown(); }
    void payCard(const Plan& plan) { s.payCard(plan); }
    void selectTerm(const QString& family, int months) { s.selectTerm(family, months); }
    void backToMyPlan() { s.backToMyPlan(); }
    bool& showcaseBusy() { return s.showcaseBusy_; }
    bool& emailOpen() { return s.emailOpen_; }
    // ---- the pick pages' back step and window-driven parts ----
    void stepBack() { s.stepBack(); }
    bool& stepFromMyPlan() { return s.stepFromMyPlan_; }
    void openRenew() { s.openRenew(); }
    // The plan picker's pane on the page shown, or null when another page shows.
    PvCenteredPane* pickerPane() const
    {
        QWidget* shown = page();
        return shown ? shown->findChild<PvCenteredPane*>(QStringLiteral("plans_picker")) : nullptr;
    }
    // Full builds of a picker's kit body since the probe was made (each makes its heading).
    int pickerBuilds() const { return pickerBuilds_.count(); }
    // The checkout the picker on screen draws, or null when another page shows.
    const PvCheckout* checkout() const
    {
        PvCenteredPane* pane = pickerPane();
        return pane ? &pane->body()->checkout() : nullptr;
    }

private:
    PaymentScreen& s;
    PartsMade pickerBuilds_{"PlansKassaBody", "PvHeading"};
};
