// The settings document's own state: the one-time restore, the serial write
// queue, the preferences set before the restore ended, and the trust in the
// stored document.
#pragma once

#include "core/shared_task.h"
#include "ui/state/app_controller/preferences_state.h"

#include <QString>

#include <memory>
#include <optional>

class OneShotSignal;

struct SettingsState {
    bool restored = false;
    SharedTask<void> restoreFlight;
    // Completes when the last queued write has ended; never fails.
    std::shared_ptr<OneShotSignal> writeTail;

    // Set before the restore finished; they win over the stored values.
    std::optional<ThemeMode> pendingThemeMode;
    std::optional<AppLanguage> pendingLanguage;
    std::optional<bool> pendingAutoConnect;
    std::optional<bool> pendingTelemetry;
    std::optional<bool> pendingPromoNotices;

    // The stored document is not trusted: ordinary writes are refused.
    bool tunRecoveryInvalid = false;
    // The first reason: "empty_blob", "not_a_map", "bad_blob", "read_failed" or "boundary_failed".
    std::optional<QString> tunRecoveryCause;

    bool diagConsentProven = false;
    bool diagConsentBlocked = false;
    bool purgeKeepsLaunchBuffer = false;

    // The privacy purges owed (the stored flags).
    bool diagnosticPurgeRequired = false;
    bool telemetryPurgeRequired = false;
};
