// The process facts and the life around the connection work: the start-up
// sequence, the orderly shutdown, uncaught errors, start at login, the window
// and tray hooks, the system-clock check and the API-host probe tick. Its own
// state (when the app started and last changed state, this launch's number
// and start source, the OS header, the last clock check, the shutdown flag
// and its one flight, the login-item refresh, the probe tick, the focus
// re-read and the tray's memories) is read through named reads and changed
// through named writes.
#pragma once

#include "core/telemetry.h"
#include "platform/uri_commands_io.h"
#include "ui/state/app_controller/lifecycle_state.h"
#include "ui/state/app_controller/log_options.h"
#include "ui/state/app_controller/settings_section.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>

class AccountTopic;
class AppLog;
class BackendEndpoints;
class ConnectionSession;
class HeartbeatPulse;
class NavigationSignals;
class NoticesTopic;
class Preferences;
class SettingsStore;
class SplitTunnelTopic;
class SubscriptionTopic;
class TelemetryTopic;
class UpdatesTopic;
struct AppControllerPorts;

// What the lifecycle is handed of the controller: the log and events, the
// hub's groups, the topics it starts and stops, and the controller's own
// steps of the start-up sequence.
struct LifecycleHost {
    std::function<void(const QString& text)> log;
    std::function<void(TelemetryEventType type, EventOptions options)> event;
    // The controller's coalesced change notice, and a task nobody awaits.
    std::function<void()> changed;
    std::function<void(QCoro::Task<> task, const QString& what)> startDetachedTask;
    std::function<Preferences&()> prefs;
    std::function<NavigationSignals&()> navSignals;
    std::function<AppLog&()> appLog;
    std::function<BackendEndpoints&()> endpoints;
    std::function<HeartbeatPulse&()> heartbeat;
    std::function<ConnectionSession&()> session;
    std::function<SplitTunnelTopic&()> splitTunnel;
    std::function<NoticesTopic&()> notices;
    std::function<UpdatesTopic&()> updates;
    std::function<TelemetryTopic&()> telemetryTopic;
    std::function<SubscriptionTopic&()> subscription;
    std::function<AccountTopic&()> account;
    // The services the start-up sequence starts.
    std::function<void()> startResumeDetector;
    std::function<QCoro::Task<>()> startNetworkMonitor;
    std::function<QCoro::Task<>()> startBypassList;
    std::function<QCoro::Task<>()> startIpRanges;
    std::function<QCoro::Task<>()> startContent;
    std::function<QCoro::Task<>()> startSupportContacts;
    // The account, quests, locations and offers the start-up sequence reads or refreshes.
    std::function<QCoro::Task<>()> refreshPlanAnchor;
    std::function<QCoro::Task<std::optional<QString>>()> ensureDeviceId;
    std::function<QCoro::Task<>()> restoreSession;
    std::function<QCoro::Task<>()> checkKeychainPlace;
    std::function<void()> flushPendingPollAnswer;
    std::function<QCoro::Task<>(QString source)> refreshQuest;
    std::function<QCoro::Task<>(QString source)> refreshLocations;
    std::function<QCoro::Task<>()> maybeShowStartupOffer;
    std::function<bool()> hasSubscriptionUrl;
    // What the automatic connect at start-up has to connect to.
    std::function<bool()> autoConnectHasTarget;
    std::function<int()> profileCount;
    std::function<bool()> profilesFromCache;
    std::function<QCoro::Task<>(QString source)> connect;
    std::function<QCoro::Task<>()> disconnect;
    // The core's creation window and the adapter, waited for and let go at shutdown.
    std::function<QCoro::Task<>(QString why)> awaitCreationWindowBeforeExit;
    std::function<QCoro::Task<>(QString why)> releaseWintunLifetime;
    // What a focused window looks at again.
    std::function<void()> maybePromptBroadcast;
    std::function<bool()> notificationsBlocked;
    std::function<bool()> paymentOutstanding;
    std::function<QCoro::Task<>()> refreshAfterPaymentSignal;
};

// Its section of the settings document is the tray hint's memory.
class Lifecycle : public QObject, public SettingsSection {
    Q_OBJECT
public:
    using Host = LifecycleHost;

    // `ports` is the controller's own set and `settings` the store built
    // before it; both outlive the lifecycle.
    Lifecycle(Host host, const AppControllerPorts& ports, SettingsStore& settings, QObject* parent = nullptr);
    ~Lifecycle() override;

    // ---- start-up and shutdown ----
    QCoro::Task<> init();
    // A call while a shutdown runs joins it; a later call runs the steps again.
    QCoro::Task<> shutdown();

    // ---- uncaught errors and start-up failures ----
    void reportUncaughtException(const QString& error, std::optional<QString> stack = std::nullopt);
    void logStartupFailure(const QString& text);

    // ---- window and tray hooks ----
    void onWindowFocused();
    void onAppResumed();
    QCoro::Task<std::optional<bool>> isWindowVisible();
    QCoro::Task<bool> isWindowFocused();
    QCoro::Task<> restoreWindow();
    QCoro::Task<bool> openUrlInBrowser(QString url);
    void onRelaunchActivation();
    void logTray(const QString& key, const QString& text);
    void onUriCommand(UriCommand command);

    // ---- start at login ----
    QCoro::Task<> setAutostart(bool enabled);
    // Once per run, when the login item is known to exist.
    QCoro::Task<> refreshAutostartTask();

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

private:
    // The lifecycle's own marks, read and set by its steps alone.
    const std::optional<MicroTime>& lastFocusReread() const { return state_.lastFocusReread; }
    void setSessionRestoreStarted(bool started) { state_.sessionRestoreStarted = started; }
    void setShuttingDown(bool shuttingDown) { state_.shuttingDown = shuttingDown; }
    bool autostartTaskRefreshed() const { return state_.autostartTaskRefreshed; }
    bool endpointProbeRunning() const { return state_.endpointProbeRunning; }
    void setLaunchCount(qint64 count) { state_.launchCount = count; }
    void setClockCheck(std::optional<ClockCheck> check) { state_.clockCheck = std::move(check); }
    void setAutostartTaskRefreshed(bool refreshed) { state_.autostartTaskRefreshed = refreshed; }
    void setEndpointProbeRunning(bool running) { state_.endpointProbeRunning = running; }
    void setLastFocusReread(MicroTime at) { state_.lastFocusReread = at; }
    // The tray's log throttle.
    TrayLogGate& trayLog() { return *state_.trayLog; }

    QCoro::Task<> runShutdown();
    QCoro::Task<> applyAutostartDefault();
    QCoro::Task<> offerTrayHint();
    void log(const QString& text) const { host_.log(text); }

    void restoreSettings(const SettingsReader& stored) override;
    void writeSettings(Json& document) const override;

    Host host_;
    const AppControllerPorts& ports_;
    SettingsStore& settings_;
    LifecycleState state_;
};
