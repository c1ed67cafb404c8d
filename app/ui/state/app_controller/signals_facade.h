// The controller's navigation signals: a request stores its payload and raises
// the signal; the shell's listener takes the payload once.
//
// A base of AppController (see app_controller.h): its functions are the
// controller's own, declared apart so that the header stays readable.
#pragma once

#include "ui/state/app_controller/facade_base.h"

#include <QCoro/QCoroTask>

#include <optional>

struct OfferCheckout;
struct BroadcastNotice;
class PromoOffer;
class EndedSessions;
class ValueNotifier;
class RequestSignal;
struct TrialPaywallRequest;
struct TrialPaywallOutcome;
struct NotOpened;
enum class InstallPart;

class SignalsFacade : public FacadeBase<SignalsFacade> {
public:
    // ---- the requests: each stores its payload and raises its signal ----
    int requestPlansTab(std::optional<QString> planCode = std::nullopt, bool renew = false,
                        std::optional<QString> source = std::nullopt, bool topup = false);
    int requestOfferCheckout(const OfferCheckout& checkout);
    void requestCheckoutSheet();
    int requestSupportTab(const std::optional<QString>& draft = std::nullopt);
    int requestAddDeviceTab();
    int requestMobileTab();
    int requestProfileTab();
    int requestWhitelistTab();
    int requestTgTab();
    int requestQuestTab();
    int requestDevice2Tab();
    void requestSiteTab();
    void requestEmailGate(const QString& source);
    void setInstallPart(InstallPart part);

    // The phone platform the add-device tab hands to the phone wizard (which clears it).
    void setInstallPlatform(std::optional<QString> platform);

    // ---- the payloads, each taken once ----
    std::optional<EndedSessions> takeEndedSessions();
    std::optional<TrialPaywallRequest> takeTrialPaywallRequest();
    std::optional<BroadcastNotice> takeBroadcastPrompt();
    std::optional<PromoOffer> takeStartupOffer();
    std::optional<QString> takeSupportDraft();
    // A link or folder the desktop would not open, for the window to tell
    // (the newest replaces one not yet taken).
    void tellNotOpened(const NotOpened& what);
    std::optional<NotOpened> takeNotOpened();

    // The account side's automatic trial paywall: raises the signal and
    // answers what the shell left when it took the request during the raise.
    std::optional<TrialPaywallOutcome> raiseTrialPaywall(TrialPaywallRequest request);

    // ---- the signals the shell listens to ----
    ValueNotifier& plansTabSignal();
    RequestSignal& checkoutSheetSignal();
    ValueNotifier& supportTabSignal();
    ValueNotifier& installTabSignal();
    ValueNotifier& profileTabSignal();
    ValueNotifier& whitelistTabSignal();
    ValueNotifier& tgTabSignal();
    ValueNotifier& questTabSignal();
    ValueNotifier& device2TabSignal();
    ValueNotifier& siteTabSignal();
    ValueNotifier& emailGateSignal();
    ValueNotifier& endedSessionsSignal();
    ValueNotifier& trialPaywallSignal();
    ValueNotifier& broadcastPromptSignal();
    ValueNotifier& offerPromptSignal();
    ValueNotifier& trayHintBannerSignal();
    ValueNotifier& windowFocusSignal();
    ValueNotifier& paymentReturnSignal();
    ValueNotifier& supportMessageSignal();
    ValueNotifier& offerChangedSignal();
    ValueNotifier& notOpenedSignal();

    // ---- the Plans tab's and the install tab's requests ----
    const std::optional<QString>& plansRequestPlanCode() const;
    bool plansRequestRenew() const;
    const std::optional<QString>& plansRequestSource() const;
    bool plansRequestTopup() const;
    const std::optional<OfferCheckout>& offerCheckout() const;

    // The Plans tab takes each request once: it clears what it took or dropped.
    void clearOfferCheckout();
    void clearPlansRequestPlan();
    void clearPlansRequestTopup();
    void clearPlansRequestRenew();
    InstallPart installPart() const;
    const std::optional<QString>& installPlatform() const;
    const std::optional<QString>& emailGateSource() const;

    void promptOffer(const PromoOffer& offer);

protected:
    SignalsFacade() = default;
    ~SignalsFacade() = default;
    SignalsFacade(const SignalsFacade&) = delete;
    SignalsFacade& operator=(const SignalsFacade&) = delete;
};
