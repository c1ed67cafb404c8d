// Tunnel verification and the connected announcement.
#pragma once

#include "core/connect_verify.h"
#include "ui/state/app_controller/log_stamp.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

struct VerifyState {
    // When the last verified connect was announced.
    std::optional<MicroTime> lastVerifiedAt;
    // Local time of the last verified connect; cleared when the core stops.
    std::optional<QDateTime> connectedAt;
    // The running verifier; at most one lives.
    std::shared_ptr<ConnectVerifier> verifier;
    // The word of the last verification verdict; "verified" after success.
    std::optional<QString> lastVerdict;
};
