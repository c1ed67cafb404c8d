// The owner telemetry is collected and sent under, the context the queue was
// handed, the privacy purge, the diagnostic levers, the repair of the
// installation and the attribution of this run.
#pragma once

#include "core/env_report.h"
#include "core/shared_task.h"
#include "core/timers.h"
#include "core/update_manager.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>


struct AccountTelemetryState {
    // "account:" + the account id of the current session; nothing while unknown.
    std::optional<QString> telemetryOwner;
    // The JSON text of the context last handed to the queue, "signed-out"
    // when none was handed, nothing to force a new hand-over.
    std::optional<QString> telemetryContextKey;
    bool telemetryContextReady = false;
    std::unique_ptr<OneShotTimer> telemetryContextRetry;

    // ---- the privacy purge ----
    // The switch moved while the stored choice was not known yet.
    bool consentChangePending = false;
    // The running purge (single flight).
    SharedTask<void> privacyPurge;

    // ---- the server's diagnostic levers (debugLog, diagUpload), last seen ----
    std::optional<std::pair<bool, bool>> diagnosticLevers;

    // ---- the heartbeat ----
    std::optional<QUrl> pushUrl;
    bool supportScreenVisible = false;

    // ---- the installer-log report (single flight) ----
    SharedTask<void> installerLogReport;

    // ---- repair ----
    bool repairRunning = false;
    std::optional<RepairPrepareOutcome> repairOutcome;
    // The last environment report, and whether a collection runs.
    std::optional<EnvReport> envReport;
    bool envReportRunning = false;
};

// The attribution of this run.
struct AccountAttributionState {
    // The first-open staging of this run; unset until attribution started.
    std::shared_ptr<SharedTask<void>> attributionStart;
    std::optional<QString> deferredBindToken;
    bool payInstallIdPrimed = false;
    std::optional<QString> payInstallId;
};
