// What the account side's screens last said of themselves, and what the
// environment snapshot, the payments and the support feed left for them.
#pragma once

#include "core/pay_checks.h"
#include "core/tunnel_capability.h"

#include <QString>

#include <optional>

struct AccountScreensState {
    // The payment last seen through, kept in the settings document.
    LastPayMemory lastPay;
    bool renewSheetOpen = false;
    bool familyPlanListed = false;
    // The trial paywall waits for the update window to close (the source that asked).
    std::optional<QString> paywallHeldForUpdate;
    // What the last environment snapshot found in the way of the tunnel.
    TunnelCapability tunnelCapability;
    qint64 supportLastMessageId = 0;
};
