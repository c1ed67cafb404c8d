// The process facts and the life around the connection work: when the app
// started and last changed state, this launch's number and start source,
// the OS header, the last clock check, the session-restore start, the
// shutdown flag and its one flight, the login-item refresh, the API-host
// probe tick, the focus re-read and the tray's memories. Read through named
// reads, changed through named writes.
#pragma once

#include "ui/state/app_controller/lifecycle_state.h"

#include <optional>

class Lifecycle {
public:
    MicroTime startedAt() const { return state_.startedAt; }
    MicroTime stateChangedAt() const { return state_.stateChangedAt; }
    qint64 launchCount() const { return state_.launchCount; }
    // The "X-Tw-OS" value of this machine, "" when unknown.
    const QString& osHeader() const { return state_.osHeader; }
    LaunchSource launchSource() const { return state_.launchSource; }
    const std::optional<ClockCheck>& clockCheck() const { return state_.clockCheck; }
    bool sessionRestoreStarted() const { return state_.sessionRestoreStarted; }
    // Shutdown has begun: connect refuses and reconnect work stops.
    bool shuttingDown() const { return state_.shuttingDown; }
    bool autostartTaskRefreshed() const { return state_.autostartTaskRefreshed; }
    bool endpointProbeRunning() const { return state_.endpointProbeRunning; }
    const std::optional<MicroTime>& lastFocusReread() const { return state_.lastFocusReread; }

    void setStartedAt(MicroTime at) { state_.startedAt = at; }
    void setStateChangedAt(MicroTime at) { state_.stateChangedAt = at; }
    void setLaunchCount(qint64 count) { state_.launchCount = count; }
    void setOsHeader(QString header) { state_.osHeader = std::move(header); }
    void setLaunchSource(LaunchSource source) { state_.launchSource = source; }
    void setClockCheck(std::optional<ClockCheck> check) { state_.clockCheck = std::move(check); }
    void setSessionRestoreStarted(bool started) { state_.sessionRestoreStarted = started; }
    void setShuttingDown(bool shuttingDown) { state_.shuttingDown = shuttingDown; }
    void setAutostartTaskRefreshed(bool refreshed) { state_.autostartTaskRefreshed = refreshed; }
    void setEndpointProbeRunning(bool running) { state_.endpointProbeRunning = running; }
    void setLastFocusReread(MicroTime at) { state_.lastFocusReread = at; }
    void forgetLastFocusReread() { state_.lastFocusReread.reset(); }

    // Joins the running shutdown, or begins one with `starter` when none runs.
    QCoro::Task<> runShutdownFlight(SharedTask<void>::Starter starter)
    {
        return state_.shutdownFlight.run(std::move(starter));
    }

    // The tray's log throttle, started on the controller's clock.
    void startTrayLog(WallClock clock) { state_.trayLog.emplace(std::move(clock)); }
    TrayLogGate& trayLog() { return *state_.trayLog; }
    TrayHintMemory& trayHint() { return state_.trayHint; }
    const TrayHintMemory& trayHint() const { return state_.trayHint; }

private:
    LifecycleState state_;
};
