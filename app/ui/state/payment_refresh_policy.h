// Whether a payment already shows on the account. The server applies a
// payment to the account on its own time, so the client keeps a small
// snapshot of the account from before paying and compares the account as
// re-read afterwards; the policy also holds the numbers of the refresh that
// follows a payment.
#pragma once

#include "core/timers.h"
#include "ui/state/account_info.h"

#include <QDateTime>
#include <QString>

#include <optional>

struct AccountSnapshot {
    std::optional<AccountStatus> status;
    std::optional<QDateTime> expiresAt;
    std::optional<qint64> trafficLimitGb;
    std::optional<QString> planCode;

    // The four facts of the account; all absent without one.
    static AccountSnapshot of(const std::optional<AccountInfo>& account);
};

struct PaymentRefreshPolicy {
    // Account re-reads after a payment signal before giving up.
    int meAttempts = 5;
    // Between two account re-reads and between two subscription re-reads; none before the first.
    Millis attemptGap{2000};
    // Subscription re-reads once the payment showed on the account.
    int subscriptionAttempts = 3;
    // A subscription body served from a cached copy older than this is read again.
    Millis maxBodyAge{3'600'000};

    // Whether `after` shows a payment made since `before`.
    static bool applied(const AccountSnapshot& before, const AccountSnapshot& after);
};

// The controller's one policy.
inline constexpr PaymentRefreshPolicy kPaymentRefreshPolicy{};
