// An account as part of a page's build key: every field a page may show.
#pragma once

#include "ui/state/account_info.h"
#include "ui/widgets/keyed_list.h"

#include <optional>

inline BuildKey& operator<<(BuildKey& key, const std::optional<AccountInfo>& account)
{
    if (!account)
        return key << "no account";
    const AccountInfo& a = *account;
    return key << a.status << a.planTitle << a.expiry << a.daysLeft << a.grantedDays << a.accountId << a.deviceLimit
               << a.devicesUsed << a.deviceName << a.osName << a.hwid << a.autoRenew << a.planCode
               << a.trafficUsedBytes << a.trafficLimitGb << a.trafficResetAt << a.serverSupportCode;
}
