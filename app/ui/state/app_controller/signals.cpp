// The navigation signals: a request stores its payload on the controller and
// raises the signal; the shell's listener runs inside the raise and takes
// the payload exactly once.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/notices_topic.h"

int AppController::requestPlansTab(std::optional<QString> planCode, bool renew, std::optional<QString> source,
                                   bool topup)
{
    signals_.plansRequestPlanCode = std::move(planCode);
    signals_.plansRequestRenew = renew;
    signals_.plansRequestSource = std::move(source);
    signals_.plansRequestTopup = topup;
    return signals_.plansTabSignal.bump();
}

int AppController::requestOfferCheckout(const OfferCheckout& checkout)
{
    signals_.offerCheckout = checkout;
    signals_.plansRequestPlanCode.reset();
    signals_.plansRequestSource.reset();
    signals_.plansRequestRenew = false;
    signals_.plansRequestTopup = false;
    return signals_.plansTabSignal.bump();
}

void AppController::requestCheckoutSheet()
{
    // Without a shell listening the plans tab is the way to the checkout.
    if (!signals_.checkoutSheetSignal.hasListeners()) {
        requestPlansTab();
        return;
    }
    signals_.checkoutSheetSignal.bump();
}

int AppController::requestSupportTab(const std::optional<QString>& draft)
{
    // An empty draft leaves a waiting one in place.
    if (draft && !draft->isEmpty())
        signals_.supportDraft = *draft;
    return signals_.supportTabSignal.bump();
}

int AppController::requestAddDeviceTab()
{
    signals_.installPlatform.reset();
    signals_.installPart = InstallPart::choose;
    return signals_.installTabSignal.bump();
}

int AppController::requestMobileTab()
{
    signals_.installPlatform.reset();
    signals_.installPart = InstallPart::phone;
    return signals_.installTabSignal.bump();
}

int AppController::requestProfileTab()
{
    return signals_.profileTabSignal.bump();
}

int AppController::requestWhitelistTab()
{
    return signals_.whitelistTabSignal.bump();
}

int AppController::requestTgTab()
{
    return signals_.tgTabSignal.bump();
}

int AppController::requestQuestTab()
{
    return signals_.questTabSignal.bump();
}

int AppController::requestDevice2Tab()
{
    return signals_.device2TabSignal.bump();
}

void AppController::requestSiteTab()
{
    if (siteDirectUrl()) {
        openSiteDirect();
        return;
    }
    signals_.siteTabSignal.bump();
}

void AppController::requestEmailGate(const QString& source)
{
    if (!connectNeedsEmail())
        return;
    signals_.emailGateSource = source;
    signals_.emailGateSignal.bump();
}

void AppController::setInstallPlatform(std::optional<QString> platform)
{
    signals_.installPlatform = std::move(platform);
}

void AppController::setInstallPart(InstallPart part)
{
    if (signals_.installPart == part)
        return;
    signals_.installPart = part;
    notifyListeners();
}

std::optional<EndedSessions> AppController::takeEndedSessions()
{
    std::optional<EndedSessions> taken = std::exchange(signals_.endedSessions, std::nullopt);
    if (taken)
        log(taken->logLine());
    return taken;
}

std::optional<TrialPaywallRequest> AppController::takeTrialPaywallRequest()
{
    return std::exchange(signals_.trialPaywallRequest, std::nullopt);
}

std::optional<BroadcastNotice> AppController::takeBroadcastPrompt()
{
    return std::exchange(signals_.broadcastPrompt, std::nullopt);
}

std::optional<PromoOffer> AppController::takeStartupOffer()
{
    return std::exchange(signals_.startupOffer, std::nullopt);
}

std::optional<QString> AppController::takeSupportDraft()
{
    return std::exchange(signals_.supportDraft, std::nullopt);
}

std::optional<TrialPaywallOutcome> AppController::raiseTrialPaywall(TrialPaywallRequest request)
{
    noticesTopic_->takeTrialPaywallOutcome();
    signals_.trialPaywallRequest = std::move(request);
    signals_.trialPaywallSignal.bump();
    if (signals_.trialPaywallRequest) {
        // Nobody took it during the raise: withdrawn, and no answer.
        signals_.trialPaywallRequest.reset();
        return std::nullopt;
    }
    return noticesTopic_->takeTrialPaywallOutcome();
}

void AppController::noteEndedSessions(EndedSessions sessions, const QString& source)
{
    log(QStringLiteral("ended_sessions received (") + source + QStringLiteral(") reason=") + sessions.reason() +
        QStringLiteral(" n=") + QString::number(sessions.devices().size()));
    signals_.endedSessions = std::move(sessions);
    signals_.endedSessionsSignal.bump();
}

void AppController::promptBroadcast(const BroadcastNotice& notice)
{
    signals_.broadcastPrompt = notice;
    signals_.broadcastPromptSignal.bump();
}

void AppController::promptOffer(const PromoOffer& offer)
{
    signals_.startupOffer = offer;
    signals_.offerPromptSignal.bump();
}

void AppController::noteSupportLastMessageId(qint64 id)
{
    if (id <= accountTopic_->screens().supportLastMessageId)
        return;
    accountTopic_->setSupportLastMessageId(id);
    signals_.supportMessageSignal.bump();
}
