// The trial and the account's e-mail policy.
#pragma once

#include <optional>

struct AccountTrialState {
    // The account's e-mail policy: an e-mail is asked after a payment, or
    // before one (nothing while unknown). The account id that owes it is
    // the session's `emailAfterPayAccount`.
    bool paymentEmailAfterPay = false;
    std::optional<bool> emailRequired;
};
