// The controller's own account-side fields: the repair of the installation
// and its outcome. The session, the trial, the e-mail flows, the payments and
// their screens' flags are the account topic's; telemetry and diagnostics are
// the telemetry topic's; the memories of notices, broadcasts and toasts are the
// notices topic's.
#pragma once

// The controller's header reads the account, payment and notice types through here.
#include "core/trial_notices.h"
#include "ui/state/account_info.h"
#include "ui/state/app_controller/account_payment_state.h"
#include "ui/state/app_controller/telemetry_state.h"
#include "ui/state/notices.h"

struct AccountState : RepairState {
};
