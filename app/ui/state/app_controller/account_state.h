// The controller's own fields beside the account and notices topics: the
// telemetry and diagnostics epochs. The session, the trial, the e-mail flows,
// the payments and their screens' flags are the account topic's; the memories
// of notices, broadcasts and toasts are the notices topic's.
#pragma once

#include "core/trial_notices.h"
#include "core/tunnel_capability.h"
#include "ui/state/account_info.h"
#include "ui/state/app_controller/account_payment_state.h"
#include "ui/state/app_controller/telemetry_state.h"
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

// The topics' fields still held by the controller.
struct AccountState : RepairState {
};
