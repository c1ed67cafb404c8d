#include "ui/state/checkout_reason.h"

#include "ui/state/app_controller.h"

CheckoutReason checkoutReasonOf(std::optional<SubscriptionBlockKind> lastBlockKind, bool wasTrialAccount)
{
    if (lastBlockKind == SubscriptionBlockKind::trialDisabled)
        return CheckoutReason::paywall;
    if (wasTrialAccount || lastBlockKind == SubscriptionBlockKind::trialEnded)
        return CheckoutReason::trialEnded;
    return CheckoutReason::expired;
}

CheckoutReason checkoutReasonOf(const AppController& controller)
{
    const std::optional<SubscriptionBlocked>& block = controller.subscriptionBlock();
    return checkoutReasonOf(block ? std::optional(block->kind()) : std::nullopt, controller.wasTrialAccount());
}
