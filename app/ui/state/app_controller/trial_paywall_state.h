// The trial notices' run state: the one tick in flight and its queued
// re-run, the retry timer, the toast attempts of this run, the lines already
// logged, and the automatic paywall owed over an update. The persisted
// memory beside it is the notices topic's trial notices.
#pragma once

#include "core/shared_task.h"
#include "core/subscription.h"
#include "core/timers.h"
#include "core/trial_notices.h"
#include "ui/state/account_info.h"
#include "ui/state/app_controller/account_session_state.h"

#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

// What a trial-notice step must still find after a wait: the same session,
// the same account (id, status, end) and the same access block.
struct TrialNoticeGuard {
    SessionOperationContext context;
    std::optional<AccountInfo> account;
    std::optional<SubscriptionBlockKind> block;
};

struct TrialPaywallState {
    SharedTask<void> tick;
    bool tickAgain = false;
    std::unique_ptr<OneShotTimer> retryTimer;
    QMap<TrialNoticeKind, int> toastTries;
    QMap<TrialNoticeKind, QDateTime> toastTriedAt;
    QSet<int> reported;   // kinds reported as shown in this run
    QSet<QString> skipsLogged;
    std::optional<qint64> blockedKey;
    // The paywall is owed after an update (restored from the settings), and
    // the settings writer keeps saying so.
    bool paywallAfterUpdate = false;
    bool paywallAfterUpdateSaved = false;
    QSet<QString> heldCampaignsLogged;
};
