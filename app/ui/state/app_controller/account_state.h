// The account, payment and notice types the controller's facade names. Their
// state is the topics': the session, the trial, the e-mail flows, the payments
// and their screens' flags the account topic's; telemetry, diagnostics and the
// repair the telemetry topic's; the memories of notices, broadcasts and toasts
// the notices topic's.
#pragma once

// The controller's header reads the account, payment and notice types through here.
#include "core/trial_notices.h"
#include "ui/state/account_info.h"
#include "ui/state/app_controller/account_payment_state.h"
#include "ui/state/app_controller/telemetry_state.h"
#include "ui/state/notices.h"
