#include "ui/state/checkout_reason.h"

CheckoutReason checkoutReasonOf(std::optional<SubscriptionBlockKind> lastBlockKind, bool wasTrialAccount)
{
    if (lastBlockKind == SubscriptionBlockKind::trialDisabled)
        return CheckoutReason::paywall;
    if (wasTrialAccount || lastBlockKind == SubscriptionBlockKind::trialEnded)
        return CheckoutReason::trialEnded;
    return CheckoutReason::expired;
}
