// The account side's fields: the session, the account, the consent and
// diagnostics epochs, updates and the settings memory of payments.
// The account side sets these; the connection side reads them.
#pragma once

#include "core/trial_notices.h"
#include "core/chat_action_memory.h"
#include "core/tunnel_capability.h"
#include "ui/state/account_info.h"
#include "ui/state/app_controller/account_auth_state.h"
#include "ui/state/app_controller/account_flows_state.h"
#include "ui/state/app_controller/account_payment_state.h"
#include "ui/state/app_controller/account_session_state.h"
#include "ui/state/app_controller/account_telemetry_state.h"
#include "ui/state/app_controller/account_trial_state.h"
#include "ui/state/app_controller/log_stamp.h"
#include "core/broadcast_notice.h"
#include "core/sub_notices.h"
#include "core/trial_notices.h"
#include "core/notification_auth.h"
#include "core/pay_checks.h"
#include "core/system_toasts.h"
#include "ui/state/app_controller/signals_state.h"
#include "ui/state/notices.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

// The topics' fields; the session is in account_session_state.h.
struct AccountState : AccountSessionState, AccountTrialState, AccountAuthState, AccountTelemetryState,
                      AccountFlowsState {
    // ---- telemetry and diagnostics ----
    bool diagnosticsActive = false;
    int diagEpoch = 0;
    int diagLeverEpoch = 0;

    // ---- screens' flags ----
    bool renewSheetOpen = false;
    bool billingScreenVisible = false;
    bool familyPlanListed = false;
    std::optional<QString> paywallHeldForUpdate;
    // What the last environment snapshot found in the way of the tunnel.
    TunnelCapability tunnelCapability;
    qint64 supportLastMessageId = 0;

    // ---- persisted in the settings document ----
    LastPayMemory lastPay;
};
