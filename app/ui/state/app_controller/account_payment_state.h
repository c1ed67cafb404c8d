// Payment signals seen by the account side: the outstanding payment, the
// re-read of the account after a payment signal, the funnel lines of this
// run and the plan-list cache behind the plans anchor.
#pragma once

#include "core/billing_api.h"
#include "core/shared_task.h"
#include "ui/state/app_controller/log_stamp.h"
#include "ui/state/payment_refresh_policy.h"
#include "ui/state/plans.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

// The payment the payment screen started, with the account as it was before paying.
struct PendingPayment {
    AccountSnapshot before;
    QString planCode;
    std::optional<QString> planTitle;
};

struct AccountPaymentState {
    // A payment was started and not settled.
    std::optional<QDateTime> paymentStartedAt;
    // When a payment screen last confirmed a payment of this account.
    std::optional<MicroTime> paymentConfirmedByScreenAt;
    std::optional<PendingPayment> pendingPayment;
    // The account re-read after a payment signal, while it runs.
    SharedTask<void> paymentRefresh;
    // It runs (it refreshes the links itself).
    bool afterPaymentRefreshRunning = false;
    // "<step>:<source>" keys whose funnel line was logged in this run.
    QSet<QString> funnelLinesLogged;
    std::unique_ptr<PlansCache> plansCache;
    // The keys of payment attempts whose outcome is still open, shared by
    // every billing client the screens take and kept in the secure store, so
    // a pay press after a lost answer repeats the same attempt, in this run
    // or the next. Made with the first billing client.
    std::shared_ptr<PayAttemptKeys> payAttemptKeys;
};
