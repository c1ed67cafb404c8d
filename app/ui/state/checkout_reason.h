// Why a checkout opens, which decides its heading and wording.
#pragma once

#include "core/subscription.h"

#include <optional>

enum class CheckoutReason { expired, trialEnded, paywall };

// `paywall` for a trial the server does not give; `trialEnded` after a
// trial; else `expired`. Takes the kind of the last subscription block and
// whether the account was on a trial.
CheckoutReason checkoutReasonOf(std::optional<SubscriptionBlockKind> lastBlockKind, bool wasTrialAccount);

class AppController;

// The same for the controller's last subscription refusal and its trial memory.
CheckoutReason checkoutReasonOf(const AppController& controller);
