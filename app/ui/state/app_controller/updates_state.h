// The update orchestration's fields: what outlives the run in the "settings"
// document (the notice, its counter, the skipped version, the mandatory try
// counter and the resume after an install), and what lives for one run (the
// start-up check with its retries and uplink nudges, the periodic check, what
// was reported in this run and the silent mandatory install).
#pragma once

#include "core/timers.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct UpdatesState {
    // ---- kept in the settings document ----
    // The newest offered version newer than the running one.
    std::optional<QString> notice;
    // How often a notice was reported as shown for the current notice.
    int noticeShown = 0;
    // The version the user put off in the dialog.
    std::optional<QString> skipped;
    // The version, "|" and the image's SHA-256 of the last silent install handed to the installer,
    // its try number and when it was made.
    std::optional<QString> mandatoryRetryKey;
    int mandatoryRetryCount = 1;
    std::optional<QDateTime> mandatoryRetryAt;
    // A tunnel was up or coming when the app quit for an update.
    bool resumeAfterUpdate = false;

    // ---- this run ----
    // A download-and-install started by the app itself runs; connects wait for it.
    bool installing = false;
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
};
