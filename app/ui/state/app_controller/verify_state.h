// Tunnel verification and the connected announcement.
#pragma once

#include "ui/state/app_controller/log_stamp.h"

#include <optional>

struct VerifyState {
    // When the last verified connect was announced.
    std::optional<MicroTime> lastVerifiedAt;
};
