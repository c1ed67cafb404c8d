// The navigation signals through which any part of the app asks the main
// shell to open a tab or a modal, and the payloads that wait on the
// controller until the shell takes them (once).
#pragma once

#include "core/broadcast_notice.h"
#include "core/offer_api.h"
#include "core/session_end.h"
#include "ui/screens/install_part.h"
#include "ui/state/app_controller/not_opened.h"
#include "ui/state/value_notifier.h"

#include <QString>

#include <optional>

// The payload of the trial-paywall signal: the offer to show, if any.
struct TrialPaywallRequest {
    std::optional<PromoOffer> offer;
};

// What the shell did with an automatic trial paywall, left for the
// controller while it handles the signal: shown (with where: "offer",
// "sheet" or "plans"), or not shown with the reason ("update", "payment",
// "broadcast" or "renew_open").
struct TrialPaywallOutcome {
    bool shown = false;
    std::optional<QString> target;
    std::optional<QString> reason;
};

struct SignalsState {
    ValueNotifier plansTabSignal;
    RequestSignal checkoutSheetSignal;
    ValueNotifier supportTabSignal;
    ValueNotifier installTabSignal;
    ValueNotifier profileTabSignal;
    ValueNotifier whitelistTabSignal;
    ValueNotifier tgTabSignal;
    ValueNotifier questTabSignal;
    ValueNotifier device2TabSignal;
    ValueNotifier siteTabSignal;
    ValueNotifier emailGateSignal;
    ValueNotifier endedSessionsSignal;
    ValueNotifier trialPaywallSignal;
    ValueNotifier broadcastPromptSignal;
    ValueNotifier offerPromptSignal;
    ValueNotifier trayHintBannerSignal;
    ValueNotifier windowFocusSignal;
    ValueNotifier paymentReturnSignal;
    ValueNotifier supportMessageSignal;
    ValueNotifier offerChangedSignal;
    ValueNotifier notOpenedSignal;

    // Payloads.
    std::optional<QString> plansRequestPlanCode;
    bool plansRequestRenew = false;
    std::optional<QString> plansRequestSource;
    bool plansRequestTopup = false;
    std::optional<OfferCheckout> offerCheckout;
    std::optional<QString> supportDraft;
    std::optional<QString> installPlatform;
    InstallPart installPart = InstallPart::choose;
    std::optional<QString> emailGateSource;
    std::optional<EndedSessions> endedSessions;
    std::optional<TrialPaywallRequest> trialPaywallRequest;
    std::optional<BroadcastNotice> broadcastPrompt;
    std::optional<PromoOffer> startupOffer;
    std::optional<NotOpened> notOpened;
};
