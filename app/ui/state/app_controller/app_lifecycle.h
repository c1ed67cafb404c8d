// The process facts and the life around them that needs nothing built after
// it: when the app started and last changed state, this launch's number and
// start source, the OS header, whether the start and the stop have begun, the
// last clock check, the login item, uncaught errors, the window queries and
// the tray's memories. Built before every topic, which read its facts; what
// the window and the shell tell it (focus, resume, a second launch, a payment
// return, a switch of the login item) it tells on through its signals, and the
// topics built after it follow those. The start-up and shutdown sequences
// that run steps across the topics are built last (lifecycle_sequences.h).
#pragma once

#include "core/telemetry.h"
#include "core/timers.h"
#include "platform/uri_commands_io.h"
#include "ui/state/app_controller/lifecycle_state.h"
#include "ui/state/app_controller/log_options.h"
#include "ui/state/app_controller/settings_section.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class AppLog;
class BackendEndpoints;
class Preferences;
class SettingsStore;
struct AppControllerPorts;

// What leaves the lifecycle: its log lines and events, and the controller's
// coalesced change notice.
struct LifecycleHost {
    std::function<void(const QString& text)> log;
    std::function<void(TelemetryEventType type, EventOptions options)> event;
    std::function<void()> changed;
};

// Its section of the settings document is the tray hint's memory.
class Lifecycle : public QObject, public SettingsSection {
    Q_OBJECT
public:
    using Host = LifecycleHost;

    // `ports` is the controller's own set and outlives the lifecycle; so do
    // the settings store it hands its section to, the preferences, the app
    // log and the backend host list.
    Lifecycle(Host host, const AppControllerPorts& ports, SettingsStore& settings, Preferences& prefs, AppLog& appLog,
              BackendEndpoints& endpoints, QObject* parent = nullptr);
    ~Lifecycle() override;

    // ---- the marks of the start and the stop ----
    // First thing of the start-up: the session restore is about to begin.
    void markSessionRestoreStarted() { state_.sessionRestoreStarted = true; }
    // Shutdown has begun; it stays so for the rest of the process.
    void markShuttingDown() { state_.shuttingDown = true; }
    void setLaunchCount(qint64 count) { state_.launchCount = count; }

    // ---- uncaught errors and start-up failures ----
    void reportUncaughtException(const QString& error, std::optional<QString> stack = std::nullopt);
    void logStartupFailure(const QString& text);

    // ---- window and tray hooks ----
    // Each tells its signal; the followers do the work.
    void onWindowFocused() { emit windowFocused(); }
    void onAppResumed() { emit appResumed(); }
    QCoro::Task<std::optional<bool>> isWindowVisible();
    QCoro::Task<bool> isWindowFocused();
    QCoro::Task<> restoreWindow();
    QCoro::Task<bool> openUrlInBrowser(QString url);
    void onRelaunchActivation();
    void logTray(const QString& key, const QString& text);
    void onUriCommand(UriCommand command);
    // Whether a focus may re-read the account for an outstanding payment: the
    // first time, or 30 s after the last one. A granted re-read is marked now.
    bool claimFocusReread();

    // ---- start at login ----
    // Once per installation: turns the login item on unless the choice was made.
    QCoro::Task<> applyAutostartDefault();
    QCoro::Task<> setAutostart(bool enabled);
    // Once per run, when the login item is known to exist.
    QCoro::Task<> refreshAutostartTask();

    // ---- the clock the screens follow ----
    // Starts the minute tick, once; it runs on the controller's timers from then on.
    void followMinutes();

    // ---- periodic and one-off checks ----
    QCoro::Task<> checkSystemClock();
    QCoro::Task<> endpointTick();

    MicroTime startedAt() const { return state_.startedAt; }
    MicroTime stateChangedAt() const { return state_.stateChangedAt; }
    qint64 launchCount() const { return state_.launchCount; }
    // The "X-Tw-OS" value of this machine, "" when unknown.
    const QString& osHeader() const { return state_.osHeader; }
    LaunchSource launchSource() const { return state_.launchSource; }
    bool sessionRestoreStarted() const { return state_.sessionRestoreStarted; }
    // Shutdown has begun: connect refuses and reconnect work stops.
    bool shuttingDown() const { return state_.shuttingDown; }

    void setStartedAt(MicroTime at) { state_.startedAt = at; }
    void setStateChangedAt(MicroTime at) { state_.stateChangedAt = at; }
    void setOsHeader(QString header) { state_.osHeader = std::move(header); }
    void setLaunchSource(LaunchSource source) { state_.launchSource = source; }
    void forgetLastFocusReread() { state_.lastFocusReread.reset(); }

    // The tray's log throttle, started on the controller's clock.
    void startTrayLog(WallClock clock) { state_.trayLog.emplace(std::move(clock)); }
    TrayHintMemory& trayHint() { return state_.trayHint; }
    const TrayHintMemory& trayHint() const { return state_.trayHint; }

signals:
    // The main window gained focus.
    void windowFocused();
    // The app's lifecycle returned to resumed.
    void appResumed();
    // A second launch brought the window up (logged as a tray line first).
    void relaunched();
    // The "paid" URI command arrived: the user is back from a payment page.
    void paymentReturned();
    // A switch of the login item ended, on, off or failed; the preferences
    // hold its outcome.
    void autostartSwitched();
    // A minute passed since the last tick (after `followMinutes`).
    void minuteTicked();

private:
    void armMinuteTick();
    // The lifecycle's own marks, read and set by its steps alone.
    bool autostartTaskRefreshed() const { return state_.autostartTaskRefreshed; }
    bool endpointProbeRunning() const { return state_.endpointProbeRunning; }
    void setClockCheck(std::optional<ClockCheck> check) { state_.clockCheck = std::move(check); }
    void setAutostartTaskRefreshed(bool refreshed) { state_.autostartTaskRefreshed = refreshed; }
    void setEndpointProbeRunning(bool running) { state_.endpointProbeRunning = running; }
    // The tray's log throttle.
    TrayLogGate& trayLog() { return *state_.trayLog; }

    void log(const QString& text) const { host_.log(text); }

    void restoreSettings(const SettingsReader& stored) override;
    void writeSettings(Json& document) const override;

    Host host_;
    const AppControllerPorts& ports_;
    Preferences& prefs_;
    AppLog& appLog_;
    BackendEndpoints& endpoints_;
    LifecycleState state_;
    std::unique_ptr<OneShotTimer> minuteTimer_;
};
