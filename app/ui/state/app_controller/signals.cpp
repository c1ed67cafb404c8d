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

int AppController::requestPlansTab(std::optional<QString> planCode, bool renew, std::optional<QString> source,
                                   bool topup)
{
    return navSignals().requestPlansTab(std::move(planCode), renew, std::move(source), topup);
}

int AppController::requestOfferCheckout(const OfferCheckout& checkout)
{
    return navSignals().requestOfferCheckout(checkout);
}

void AppController::requestCheckoutSheet()
{
    navSignals().requestCheckoutSheet();
}

int AppController::requestSupportTab(const std::optional<QString>& draft)
{
    return navSignals().requestSupportTab(draft);
}

int AppController::requestAddDeviceTab()
{
    return navSignals().requestInstallTab(InstallPart::choose);
}

int AppController::requestMobileTab()
{
    return navSignals().requestInstallTab(InstallPart::phone);
}

int AppController::requestProfileTab()
{
    return navSignals().profileTabSignal().bump();
}

int AppController::requestWhitelistTab()
{
    return navSignals().whitelistTabSignal().bump();
}

int AppController::requestTgTab()
{
    return navSignals().tgTabSignal().bump();
}

int AppController::requestQuestTab()
{
    return navSignals().questTabSignal().bump();
}

int AppController::requestDevice2Tab()
{
    return navSignals().device2TabSignal().bump();
}

void AppController::requestSiteTab()
{
    if (siteDirectUrl()) {
        openSiteDirect();
        return;
    }
    navSignals().siteTabSignal().bump();
}

void AppController::requestEmailGate(const QString& source)
{
    if (!connectNeedsEmail())
        return;
    navSignals().requestEmailGate(source);
}

void AppController::setInstallPlatform(std::optional<QString> platform)
{
    navSignals().setInstallPlatform(std::move(platform));
}

void AppController::setInstallPart(InstallPart part)
{
    if (navSignals().setInstallPart(part))
        notifyListeners();
}

std::optional<EndedSessions> AppController::takeEndedSessions()
{
    std::optional<EndedSessions> taken = navSignals().takeEndedSessions();
    if (taken)
        log(taken->logLine());
    return taken;
}

std::optional<TrialPaywallRequest> AppController::takeTrialPaywallRequest()
{
    return navSignals().takeTrialPaywallRequest();
}

std::optional<BroadcastNotice> AppController::takeBroadcastPrompt()
{
    return navSignals().takeBroadcastPrompt();
}

std::optional<PromoOffer> AppController::takeStartupOffer()
{
    return navSignals().takeStartupOffer();
}

std::optional<QString> AppController::takeSupportDraft()
{
    return navSignals().takeSupportDraft();
}

std::optional<TrialPaywallOutcome> AppController::raiseTrialPaywall(TrialPaywallRequest request)
{
    noticesTopic_->takeTrialPaywallOutcome();
    // Nobody took it during the raise: withdrawn, and no answer.
    if (!navSignals().raiseTrialPaywall(std::move(request)))
        return std::nullopt;
    return noticesTopic_->takeTrialPaywallOutcome();
}

void AppController::noteEndedSessions(EndedSessions sessions, const QString& source)
{
    log(QStringLiteral("ended_sessions received (") + source + QStringLiteral(") reason=") + sessions.reason() +
        QStringLiteral(" n=") + QString::number(sessions.devices().size()));
    navSignals().noteEndedSessions(std::move(sessions));
}

void AppController::promptOffer(const PromoOffer& offer)
{
    navSignals().promptOffer(offer);
}

void AppController::noteSupportLastMessageId(qint64 id)
{
    if (id <= accountTopic_->screens().supportLastMessageId)
        return;
    accountTopic_->setSupportLastMessageId(id);
    navSignals().supportMessageSignal().bump();
}

// ---- the shell's reads -----------------------------------------------------------------

ValueNotifier& AppController::plansTabSignal() { return navSignals().plansTabSignal(); }
RequestSignal& AppController::checkoutSheetSignal() { return navSignals().checkoutSheetSignal(); }
ValueNotifier& AppController::supportTabSignal() { return navSignals().supportTabSignal(); }
ValueNotifier& AppController::installTabSignal() { return navSignals().installTabSignal(); }
ValueNotifier& AppController::profileTabSignal() { return navSignals().profileTabSignal(); }
ValueNotifier& AppController::whitelistTabSignal() { return navSignals().whitelistTabSignal(); }
ValueNotifier& AppController::tgTabSignal() { return navSignals().tgTabSignal(); }
ValueNotifier& AppController::questTabSignal() { return navSignals().questTabSignal(); }
ValueNotifier& AppController::device2TabSignal() { return navSignals().device2TabSignal(); }
ValueNotifier& AppController::siteTabSignal() { return navSignals().siteTabSignal(); }
ValueNotifier& AppController::emailGateSignal() { return navSignals().emailGateSignal(); }
ValueNotifier& AppController::endedSessionsSignal() { return navSignals().endedSessionsSignal(); }
ValueNotifier& AppController::trialPaywallSignal() { return navSignals().trialPaywallSignal(); }
ValueNotifier& AppController::broadcastPromptSignal() { return navSignals().broadcastPromptSignal(); }
ValueNotifier& AppController::offerPromptSignal() { return navSignals().offerPromptSignal(); }
ValueNotifier& AppController::trayHintBannerSignal() { return navSignals().trayHintBannerSignal(); }
ValueNotifier& AppController::windowFocusSignal() { return navSignals().windowFocusSignal(); }
ValueNotifier& AppController::paymentReturnSignal() { return navSignals().paymentReturnSignal(); }
ValueNotifier& AppController::supportMessageSignal() { return navSignals().supportMessageSignal(); }
ValueNotifier& AppController::offerChangedSignal() { return navSignals().offerChangedSignal(); }

const std::optional<QString>& AppController::plansRequestPlanCode() const
{
    return navSignals().plansRequestPlanCode();
}

bool AppController::plansRequestRenew() const
{
    return navSignals().plansRequestRenew();
}

const std::optional<QString>& AppController::plansRequestSource() const
{
    return navSignals().plansRequestSource();
}

bool AppController::plansRequestTopup() const
{
    return navSignals().plansRequestTopup();
}

const std::optional<OfferCheckout>& AppController::offerCheckout() const
{
    return navSignals().offerCheckout();
}

void AppController::clearOfferCheckout()
{
    navSignals().clearOfferCheckout();
}

void AppController::clearPlansRequestPlan()
{
    navSignals().clearPlansRequestPlan();
}

void AppController::clearPlansRequestTopup()
{
    navSignals().clearPlansRequestTopup();
}

void AppController::clearPlansRequestRenew()
{
    navSignals().clearPlansRequestRenew();
}

InstallPart AppController::installPart() const
{
    return navSignals().installPart();
}

const std::optional<QString>& AppController::installPlatform() const
{
    return navSignals().installPlatform();
}

const std::optional<QString>& AppController::emailGateSource() const
{
    return navSignals().emailGateSource();
}
