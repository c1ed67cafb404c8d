// Payment signals seen by the account side.
#pragma once

#include "ui/state/app_controller/log_stamp.h"

#include <optional>

struct AccountPaymentState {
    // When a payment screen last confirmed a payment of this account.
    std::optional<MicroTime> paymentConfirmedByScreenAt;
};
