// The navigation signals: a request stores its payload and raises the
// signal; the shell's listener runs inside the raise and takes the payload
// exactly once. The controller's requests that first ask another part
// (the site link, the e-mail gate, the trial paywall's outcome, support's
// message id) ask it here and then raise.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/navigation_signals.h"
#include "ui/state/app_controller/notices_topic.h"

int NavigationSignals::requestPlansTab(std::optional<QString> planCode, bool renew, std::optional<QString> source,
                                       bool topup)
{
    state_.plansRequestPlanCode = std::move(planCode);
    state_.plansRequestRenew = renew;
    state_.plansRequestSource = std::move(source);
    state_.plansRequestTopup = topup;
    return state_.plansTabSignal.bump();
}

int NavigationSignals::requestOfferCheckout(const OfferCheckout& checkout)
{
    state_.offerCheckout = checkout;
    state_.plansRequestPlanCode.reset();
    state_.plansRequestSource.reset();
    state_.plansRequestRenew = false;
    state_.plansRequestTopup = false;
    return state_.plansTabSignal.bump();
}

void NavigationSignals::requestCheckoutSheet()
{
    if (!state_.checkoutSheetSignal.hasListeners()) {
        requestPlansTab(std::nullopt, false, std::nullopt, false);
        return;
    }
    state_.checkoutSheetSignal.bump();
}

void NavigationSignals::clearPlansRequestPlan()
{
    state_.plansRequestPlanCode.reset();
    state_.plansRequestSource.reset();
}

void NavigationSignals::clearOfferPayloads()
{
    state_.offerCheckout.reset();
    state_.startupOffer.reset();
}

int NavigationSignals::requestSupportTab(const std::optional<QString>& draft)
{
    if (draft && !draft->isEmpty())
        state_.supportDraft = *draft;
    return state_.supportTabSignal.bump();
}

std::optional<QString> NavigationSignals::takeSupportDraft()
{
    return std::exchange(state_.supportDraft, std::nullopt);
}

int NavigationSignals::requestInstallTab(InstallPart part)
{
    state_.installPlatform.reset();
    state_.installPart = part;
    return state_.installTabSignal.bump();
}

bool NavigationSignals::setInstallPart(InstallPart part)
{
    if (state_.installPart == part)
        return false;
    state_.installPart = part;
    return true;
}

void NavigationSignals::requestEmailGate(const QString& source)
{
    state_.emailGateSource = source;
    state_.emailGateSignal.bump();
}

void NavigationSignals::noteEndedSessions(EndedSessions sessions)
{
    state_.endedSessions = std::move(sessions);
    state_.endedSessionsSignal.bump();
}

std::optional<EndedSessions> NavigationSignals::takeEndedSessions()
{
    return std::exchange(state_.endedSessions, std::nullopt);
}

bool NavigationSignals::raiseTrialPaywall(TrialPaywallRequest request)
{
    state_.trialPaywallRequest = std::move(request);
    state_.trialPaywallSignal.bump();
    if (state_.trialPaywallRequest) {
        state_.trialPaywallRequest.reset();
        return false;
    }
    return true;
}

std::optional<TrialPaywallRequest> NavigationSignals::takeTrialPaywallRequest()
{
    return std::exchange(state_.trialPaywallRequest, std::nullopt);
}

void NavigationSignals::promptBroadcast(const BroadcastNotice& notice)
{
    state_.broadcastPrompt = notice;
    state_.broadcastPromptSignal.bump();
}

std::optional<BroadcastNotice> NavigationSignals::takeBroadcastPrompt()
{
    return std::exchange(state_.broadcastPrompt, std::nullopt);
}

void NavigationSignals::promptOffer(const PromoOffer& offer)
{
    state_.startupOffer = offer;
    state_.offerPromptSignal.bump();
}

std::optional<PromoOffer> NavigationSignals::takeStartupOffer()
{
    return std::exchange(state_.startupOffer, std::nullopt);
}

// ---- the controller's requests ------------------------------------------------------

int SignalsFacade::requestPlansTab(std::optional<QString> planCode, bool renew, std::optional<QString> source,
                                   bool topup)
{
    return self().navSignals().requestPlansTab(std::move(planCode), renew, std::move(source), topup);
}

int SignalsFacade::requestOfferCheckout(const OfferCheckout& checkout)
{
    return self().navSignals().requestOfferCheckout(checkout);
}

void SignalsFacade::requestCheckoutSheet()
{
    self().navSignals().requestCheckoutSheet();
}

int SignalsFacade::requestSupportTab(const std::optional<QString>& draft)
{
    return self().navSignals().requestSupportTab(draft);
}

int SignalsFacade::requestAddDeviceTab()
{
    return self().navSignals().requestInstallTab(InstallPart::choose);
}

int SignalsFacade::requestMobileTab()
{
    return self().navSignals().requestInstallTab(InstallPart::phone);
}

int SignalsFacade::requestProfileTab()
{
    return self().navSignals().profileTabSignal().bump();
}

int SignalsFacade::requestWhitelistTab()
{
    return self().navSignals().whitelistTabSignal().bump();
}

int SignalsFacade::requestTgTab()
{
    return self().navSignals().tgTabSignal().bump();
}

int SignalsFacade::requestQuestTab()
{
    return self().navSignals().questTabSignal().bump();
}

int SignalsFacade::requestDevice2Tab()
{
    return self().navSignals().device2TabSignal().bump();
}

void SignalsFacade::requestSiteTab()
{
    if (self().siteDirectUrl()) {
        self().openSiteDirect();
        return;
    }
    self().navSignals().siteTabSignal().bump();
}

void SignalsFacade::requestEmailGate(const QString& source)
{
    if (!self().connectNeedsEmail())
        return;
    self().navSignals().requestEmailGate(source);
}

void SignalsFacade::setInstallPlatform(std::optional<QString> platform)
{
    self().navSignals().setInstallPlatform(std::move(platform));
}

void SignalsFacade::setInstallPart(InstallPart part)
{
    if (self().navSignals().setInstallPart(part))
        self().notifyListeners();
}

std::optional<EndedSessions> SignalsFacade::takeEndedSessions()
{
    std::optional<EndedSessions> taken = self().navSignals().takeEndedSessions();
    if (taken)
        self().log(taken->logLine());
    return taken;
}

std::optional<TrialPaywallRequest> SignalsFacade::takeTrialPaywallRequest()
{
    return self().navSignals().takeTrialPaywallRequest();
}

std::optional<BroadcastNotice> SignalsFacade::takeBroadcastPrompt()
{
    return self().navSignals().takeBroadcastPrompt();
}

std::optional<PromoOffer> SignalsFacade::takeStartupOffer()
{
    return self().navSignals().takeStartupOffer();
}

std::optional<QString> SignalsFacade::takeSupportDraft()
{
    return self().navSignals().takeSupportDraft();
}

void SignalsFacade::tellNotOpened(const NotOpened& what)
{
    self().navSignals().tellNotOpened(what);
}

std::optional<NotOpened> SignalsFacade::takeNotOpened()
{
    return self().navSignals().takeNotOpened();
}

std::optional<TrialPaywallOutcome> SignalsFacade::raiseTrialPaywall(TrialPaywallRequest request)
{
    self().noticesTopic_->takeTrialPaywallOutcome();
    // Nobody took it during the raise: withdrawn, and no answer.
    if (!self().navSignals().raiseTrialPaywall(std::move(request)))
        return std::nullopt;
    return self().noticesTopic_->takeTrialPaywallOutcome();
}

void AppController::noteEndedSessions(EndedSessions sessions, const QString& source)
{
    log(QStringLiteral("ended_sessions received (") + source + QStringLiteral(") reason=") + sessions.reason() +
        QStringLiteral(" n=") + QString::number(sessions.devices().size()));
    navSignals().noteEndedSessions(std::move(sessions));
}

void SignalsFacade::promptOffer(const PromoOffer& offer)
{
    self().navSignals().promptOffer(offer);
}

void AppController::noteSupportLastMessageId(qint64 id)
{
    if (id <= accountTopic_->screens().supportLastMessageId)
        return;
    accountTopic_->setSupportLastMessageId(id);
    navSignals().supportMessageSignal().bump();
}

// ---- the shell's reads -----------------------------------------------------------------

ValueNotifier& SignalsFacade::plansTabSignal() { return self().navSignals().plansTabSignal(); }
RequestSignal& SignalsFacade::checkoutSheetSignal() { return self().navSignals().checkoutSheetSignal(); }
ValueNotifier& SignalsFacade::supportTabSignal() { return self().navSignals().supportTabSignal(); }
ValueNotifier& SignalsFacade::installTabSignal() { return self().navSignals().installTabSignal(); }
ValueNotifier& SignalsFacade::profileTabSignal() { return self().navSignals().profileTabSignal(); }
ValueNotifier& SignalsFacade::whitelistTabSignal() { return self().navSignals().whitelistTabSignal(); }
ValueNotifier& SignalsFacade::tgTabSignal() { return self().navSignals().tgTabSignal(); }
ValueNotifier& SignalsFacade::questTabSignal() { return self().navSignals().questTabSignal(); }
ValueNotifier& SignalsFacade::device2TabSignal() { return self().navSignals().device2TabSignal(); }
ValueNotifier& SignalsFacade::siteTabSignal() { return self().navSignals().siteTabSignal(); }
ValueNotifier& SignalsFacade::emailGateSignal() { return self().navSignals().emailGateSignal(); }
ValueNotifier& SignalsFacade::endedSessionsSignal() { return self().navSignals().endedSessionsSignal(); }
ValueNotifier& SignalsFacade::trialPaywallSignal() { return self().navSignals().trialPaywallSignal(); }
ValueNotifier& SignalsFacade::broadcastPromptSignal() { return self().navSignals().broadcastPromptSignal(); }
ValueNotifier& SignalsFacade::offerPromptSignal() { return self().navSignals().offerPromptSignal(); }
ValueNotifier& SignalsFacade::trayHintBannerSignal() { return self().navSignals().trayHintBannerSignal(); }
ValueNotifier& SignalsFacade::windowFocusSignal() { return self().navSignals().windowFocusSignal(); }
ValueNotifier& SignalsFacade::paymentReturnSignal() { return self().navSignals().paymentReturnSignal(); }
ValueNotifier& SignalsFacade::supportMessageSignal() { return self().navSignals().supportMessageSignal(); }
ValueNotifier& SignalsFacade::offerChangedSignal() { return self().navSignals().offerChangedSignal(); }
ValueNotifier& SignalsFacade::notOpenedSignal() { return self().navSignals().notOpenedSignal(); }

const std::optional<QString>& SignalsFacade::plansRequestPlanCode() const
{
    return self().navSignals().plansRequestPlanCode();
}

bool SignalsFacade::plansRequestRenew() const
{
    return self().navSignals().plansRequestRenew();
}

const std::optional<QString>& SignalsFacade::plansRequestSource() const
{
    return self().navSignals().plansRequestSource();
}

bool SignalsFacade::plansRequestTopup() const
{
    return self().navSignals().plansRequestTopup();
}

const std::optional<OfferCheckout>& SignalsFacade::offerCheckout() const
{
    return self().navSignals().offerCheckout();
}

void SignalsFacade::clearOfferCheckout()
{
    self().navSignals().clearOfferCheckout();
}

void SignalsFacade::clearPlansRequestPlan()
{
    self().navSignals().clearPlansRequestPlan();
}

void SignalsFacade::clearPlansRequestTopup()
{
    self().navSignals().clearPlansRequestTopup();
}

void SignalsFacade::clearPlansRequestRenew()
{
    self().navSignals().clearPlansRequestRenew();
}

InstallPart SignalsFacade::installPart() const
{
    return self().navSignals().installPart();
}

const std::optional<QString>& SignalsFacade::installPlatform() const
{
    return self().navSignals().installPlatform();
}

const std::optional<QString>& SignalsFacade::emailGateSource() const
{
    return self().navSignals().emailGateSource();
}
