// The trial request and the account's e-mail policy.
#pragma once

#include "core/trial_notices.h"
#include "ui/state/app_controller/log_stamp.h"

#include <QString>

#include <optional>

struct AccountTrialState {
    // One trial request at a time; sign-out and revocation bump the
    // generation, so a request still running ends without a trace.
    bool trialRunning = false;
    int trialGeneration = 0;
    // The UI text of the last failed request (the home screen's action slot).
    std::optional<QString> trialErrorText;
    // A short log detail of the last failure ("429 rate_limited, retry 60s", "unreachable, not sent", …).
    std::optional<QString> trialFailure;
    bool trialAuthRequired = false;
    // The failure text of a new-account or by-device request, shown only in the flow that asked.
    std::optional<QString> newAccountError;
    // When a new-account request may have created an account whose session was never saved.
    std::optional<MicroTime> newAccountUnconfirmedAt;
    AutoTrialGate autoTrialGate;

    // The account's e-mail policy: an e-mail is asked after a payment, or
    // before one (nothing while unknown). The account id that owes it is
    // the session's `emailAfterPayAccount`.
    bool paymentEmailAfterPay = false;
    std::optional<bool> emailRequired;
};
