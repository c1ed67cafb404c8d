// Tunnel verification and the connected announcement.
#pragma once

#include "ui/state/app_controller/log_stamp.h"

#include <QDateTime>

#include <optional>

struct VerifyState {
    // When the last verified connect was announced.
    std::optional<MicroTime> lastVerifiedAt;
    // Local time of the last verified connect; cleared when the core stops.
    std::optional<QDateTime> connectedAt;
};
