// The account side's fields: the session, the account, the consent and
// diagnostics epochs, quests, content, updates and the settings memories of
// notices, broadcasts, toasts and payments. The account side sets these;
// the connection side reads them.
#pragma once

#include "core/trial_notices.h"
#include "core/chat_action_memory.h"
#include "core/tunnel_capability.h"
#include "ui/state/account_info.h"
#include "ui/state/app_controller/account_auth_state.h"
#include "ui/state/app_controller/account_flows_state.h"
#include "ui/state/app_controller/account_payment_state.h"
#include "ui/state/app_controller/account_session_state.h"
#include "ui/state/app_controller/account_trial_state.h"
#include "ui/state/app_controller/telemetry_state.h"
#include "ui/state/app_controller/log_stamp.h"
#include "core/broadcast_notice.h"
#include "core/sub_notices.h"
#include "core/trial_notices.h"
#include "core/notification_auth.h"
#include "core/pay_checks.h"
#include "core/system_toasts.h"
#include "ui/state/app_controller/signals_state.h"
#include "ui/state/app_controller/subscription_notices_state.h"
#include "ui/state/notices.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

// The topics' fields; the session is in account_session_state.h.
struct AccountState : AccountSessionState, AccountTrialState, AccountAuthState, AccountFlowsState, RepairState {
    // ---- notifications ----
    // The last known notification permission.
    std::optional<NotificationAuth> notificationAuth;
    SubNoticeRunState subNoticeRun;

    // ---- screens' flags ----
    bool renewSheetOpen = false;
    bool familyPlanListed = false;
    std::optional<QString> paywallHeldForUpdate;
    std::optional<TrialPaywallOutcome> trialPaywallOutcome;
    qint64 supportLastMessageId = 0;

    // ---- persisted in the settings document ----
    bool questTab = false;
    std::optional<QString> questTabTitle;
    QMap<QString, int> questClicks;
    std::optional<qint64> questBadgeRev;
    QStringList contentDismissed;   // newest last, at most 40
    bool trialPaywallAfterUpdate = false;

    NoticeReadState notices;
    SystemToastState sysToasts;
    TrialNoticeState trialNotices;
    SubNoticeLedger subNotices;
    BroadcastLedger broadcasts;
    BroadcastStore broadcastsReceived;
    LastPayMemory lastPay;
};
