// The process facts: the start and its marks, the shutdown flag, the clock
// check, start-at-login, the focus re-read and the tray's memories.
#pragma once

#include "core/clock_check.h"
#include "core/launch_source.h"
#include "core/tray_hint.h"
#include "ui/state/app_controller/log_stamp.h"

#include <QDateTime>
#include <QString>

#include <optional>

struct LifecycleState {
    MicroTime startedAt{};
    MicroTime stateChangedAt{};
    qint64 launchCount = 0;
    // The "X-Tw-OS" value of this machine, "" when unknown.
    QString osHeader;
    LaunchSource launchSource = LaunchSource::manual;
    std::optional<ClockCheck> clockCheck;

    bool sessionRestoreStarted = false;
    // Shutdown has begun: connect refuses and reconnect work stops.
    bool shuttingDown = false;

    bool autostartTaskRefreshed = false;
    bool endpointProbeRunning = false;
    std::optional<MicroTime> lastFocusReread;

    // The tray's log throttle, on the controller's clock.
    std::optional<TrayLogGate> trayLog;
    TrayHintMemory trayHint;
};
