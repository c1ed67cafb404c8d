// The navigation signals' memory: the signals through which any part of the
// app asks the main shell to open a tab or a modal, and the payloads that
// wait here until the shell takes them (once). A request stores its payload
// and raises its signal; the shell's listener runs inside the raise.
#pragma once

#include "ui/state/app_controller/signals_state.h"

#include <optional>
#include <utility>

class NavigationSignals {
public:
    NavigationSignals() = default;
    NavigationSignals(const NavigationSignals&) = delete;
    NavigationSignals& operator=(const NavigationSignals&) = delete;

    ValueNotifier& plansTabSignal() { return state_.plansTabSignal; }
    RequestSignal& checkoutSheetSignal() { return state_.checkoutSheetSignal; }
    ValueNotifier& supportTabSignal() { return state_.supportTabSignal; }
    ValueNotifier& installTabSignal() { return state_.installTabSignal; }
    ValueNotifier& profileTabSignal() { return state_.profileTabSignal; }
    ValueNotifier& whitelistTabSignal() { return state_.whitelistTabSignal; }
    ValueNotifier& tgTabSignal() { return state_.tgTabSignal; }
    ValueNotifier& questTabSignal() { return state_.questTabSignal; }
    ValueNotifier& device2TabSignal() { return state_.device2TabSignal; }
    ValueNotifier& siteTabSignal() { return state_.siteTabSignal; }
    ValueNotifier& emailGateSignal() { return state_.emailGateSignal; }
    ValueNotifier& endedSessionsSignal() { return state_.endedSessionsSignal; }
    ValueNotifier& trialPaywallSignal() { return state_.trialPaywallSignal; }
    ValueNotifier& broadcastPromptSignal() { return state_.broadcastPromptSignal; }
    ValueNotifier& offerPromptSignal() { return state_.offerPromptSignal; }
    ValueNotifier& trayHintBannerSignal() { return state_.trayHintBannerSignal; }
    ValueNotifier& windowFocusSignal() { return state_.windowFocusSignal; }
    ValueNotifier& paymentReturnSignal() { return state_.paymentReturnSignal; }
    ValueNotifier& supportMessageSignal() { return state_.supportMessageSignal; }
    ValueNotifier& offerChangedSignal() { return state_.offerChangedSignal; }
    ValueNotifier& notOpenedSignal() { return state_.notOpenedSignal; }

    // ---- the plans tab's request ----
    const std::optional<QString>& plansRequestPlanCode() const { return state_.plansRequestPlanCode; }
    bool plansRequestRenew() const { return state_.plansRequestRenew; }
    const std::optional<QString>& plansRequestSource() const { return state_.plansRequestSource; }
    bool plansRequestTopup() const { return state_.plansRequestTopup; }
    const std::optional<OfferCheckout>& offerCheckout() const { return state_.offerCheckout; }
    int requestPlansTab(std::optional<QString> planCode, bool renew, std::optional<QString> source, bool topup);
    // An offer's checkout replaces every other plans request.
    int requestOfferCheckout(const OfferCheckout& checkout);
    // Without a shell listening the plans tab is the way to the checkout.
    void requestCheckoutSheet();
    void clearOfferCheckout() { state_.offerCheckout.reset(); }
    // The plan code and the source of the request.
    void clearPlansRequestPlan();
    void clearPlansRequestTopup() { state_.plansRequestTopup = false; }
    void clearPlansRequestRenew() { state_.plansRequestRenew = false; }
    // The offer's checkout and the start-up offer, when the offers go.
    void clearOfferPayloads();

    // ---- the other tabs ----
    // An empty draft leaves a waiting one in place.
    int requestSupportTab(const std::optional<QString>& draft);
    std::optional<QString> takeSupportDraft();
    // The add-device tab at `part`, with no phone platform chosen.
    int requestInstallTab(InstallPart part);
    InstallPart installPart() const { return state_.installPart; }
    // False when the tab already showed `part`.
    bool setInstallPart(InstallPart part);
    const std::optional<QString>& installPlatform() const { return state_.installPlatform; }
    void setInstallPlatform(std::optional<QString> platform) { state_.installPlatform = std::move(platform); }
    void requestEmailGate(const QString& source);
    const std::optional<QString>& emailGateSource() const { return state_.emailGateSource; }

    // ---- the modals ----
    void noteEndedSessions(EndedSessions sessions);
    void forgetEndedSessions() { state_.endedSessions.reset(); }
    std::optional<EndedSessions> takeEndedSessions();
    // Raises the trial paywall; false when nobody took the request during the
    // raise (it is withdrawn then).
    bool raiseTrialPaywall(TrialPaywallRequest request);
    std::optional<TrialPaywallRequest> takeTrialPaywallRequest();
    const std::optional<BroadcastNotice>& broadcastPrompt() const { return state_.broadcastPrompt; }
    void promptBroadcast(const BroadcastNotice& notice);
    void dropBroadcastPrompt() { state_.broadcastPrompt.reset(); }
    std::optional<BroadcastNotice> takeBroadcastPrompt();
    void promptOffer(const PromoOffer& offer);
    std::optional<PromoOffer> takeStartupOffer();

    // ---- what the desktop would not open ----
    // The newest one replaces one the window has not taken yet.
    void tellNotOpened(NotOpened what)
    {
        state_.notOpened = std::move(what);
        state_.notOpenedSignal.bump();
    }
    std::optional<NotOpened> takeNotOpened() { return std::exchange(state_.notOpened, std::nullopt); }

private:
    SignalsState state_;
};
