#include "ui/state/payment_refresh_policy.h"

AccountSnapshot AccountSnapshot::of(const std::optional<AccountInfo>& account)
{
    if (!account)
        return {};
    AccountSnapshot s;
    s.status = account->status;
    s.expiresAt = account->expiry;
    if (account->trafficLimitGb)
        s.trafficLimitGb = qint64(*account->trafficLimitGb);
    s.planCode = account->planCode;
    return s;
}

bool PaymentRefreshPolicy::applied(const AccountSnapshot& before, const AccountSnapshot& after)
{
    const bool afterLive = after.status == AccountStatus::active || after.status == AccountStatus::trial;
    if (after.status == AccountStatus::active && before.status != AccountStatus::active)
        return true;
    if (after.expiresAt && (!before.expiresAt || *after.expiresAt > *before.expiresAt))
        return afterLive;
    if (before.planCode && after.planCode && *before.planCode != *after.planCode)
        return afterLive;
    return before.trafficLimitGb && after.trafficLimitGb && *after.trafficLimitGb > *before.trafficLimitGb;
}
