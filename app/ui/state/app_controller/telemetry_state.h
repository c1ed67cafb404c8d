// The owner telemetry is collected and sent under, the context the queue was
// handed, the privacy purge with its generation, the server's diagnostic
// levers, the heartbeat's long-poll wishes and push address, and the
// environment report.
#pragma once

#include "core/env_report.h"
#include "core/shared_task.h"
#include "core/timers.h"
#include "core/tunnel_capability.h"
#include "core/update_manager.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <utility>

struct TelemetryState {
    // Set once, when the start-up session restore has ended.
    bool diagnosticsActive = false;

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
    // The purge generation: bumped by every demand, so a run that began
    // before it is discarded.
    int purgeGeneration = 0;

    // ---- the server's diagnostic levers (debugLog, diagUpload), last seen ----
    std::optional<std::pair<bool, bool>> diagnosticLevers;
    // Counts their changes; the core-exit diagnostics compare it.
    int diagLeverEpoch = 0;

    // ---- the heartbeat ----
    std::optional<QUrl> pushUrl;
    bool billingScreenVisible = false;
    bool supportScreenVisible = false;

    // ---- the installer-log report (single flight) ----
    SharedTask<void> installerLogReport;
    // A report was asked for while one ran: it runs once more after it.
    bool installerLogAgain = false;
    // The id of the log whose lines are already in the local log: a log that
    // stays unqueued is taken again by later reports, but written once.
    std::optional<QString> installerLogWritten;

    // ---- the environment report ----
    // The last report, and whether a collection runs.
    std::optional<EnvReport> envReport;
    bool envReportRunning = false;
};

// The repair of the installation: whether one runs and what the last one
// prepared. The telemetry topic runs it and holds this.
struct RepairState {
    bool repairRunning = false;
    std::optional<RepairPrepareOutcome> repairOutcome;
};
