// The update orchestration's fields on the controller that live for one run:
// the start-up check with its retries and uplink nudges, the periodic check,
// what was reported in this run and the silent mandatory install. What
// outlives the run (the notice, its counter, the skipped version and the
// mandatory try counter) is kept with the account's settings memories.
#pragma once

#include "core/timers.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct UpdatesState {
    // A check of this run got a manifest answer (an update or up to date).
    bool checkAnswered = false;
    int startupRetries = 0;
    // The next start-up check: a 300 s retry or a 4 s uplink nudge.
    std::unique_ptr<OneShotTimer> startupRetryTimer;
    bool uplinkNudgePending = false;
    std::optional<Millis> lastUplinkNudgeAt;   // uptime
    std::unique_ptr<OneShotTimer> periodicTimer;
    // Failure causes already sent as telemetry in this run, at most 16.
    QStringList reportedCauses;
    std::optional<QString> promptReportedVersion;
    std::optional<QString> pulseVersion;
    bool mandatoryAutoRunning = false;
    // The pre-update disconnect runs.
    bool exitDisconnect = false;
};
