// Core stop and exit: what an exit snapshot and its diagnosis hold, and the
// retirement of the last run.
#pragma once

#include "core/connect_verify.h"
#include "core/core_failure.h"
#include "core/core_run.h"
#include "core/failover.h"
#include "core/fast_check.h"
#include "core/vless_link.h"

#include <QDateTime>
#include <QString>

#include <optional>

// What the controller knew at the moment a core exited.
struct CoreExitSnapshot {
    CoreExitEvent event;
    int connectGeneration = 0;
    int sessionEpoch = 0;
    int diagEpoch = 0;
    int diagLeverEpoch = 0;
    std::optional<QString> telemetryScope;
    bool telemetryConsent = false;
    QString traceId;
    std::optional<QDateTime> coreStartedAt;
    std::optional<VlessLink> activeProfile;
    int tried = 0;
    qint64 attemptMs = 0;
    int tunSlot = 1;
};

struct CoreExitDiagnosis {
    CoreFailureKind kind = CoreFailureKind::unknown;
};

// What the adapter-death probe found.
struct AdapterDeathProbe {
    std::optional<QString> foreignVpnName;
    bool needsReboot = false;
};

struct CoreExitState {
    bool retirementRunning = false;
};
