// The controller over test doubles: the settings store in memory, hand-driven
// time, the engine fakes of controller_fakes.h, scripted platform ports and
// a backend that answers every call with 503. A test builds one harness per
// controller, optionally with a stored settings document and its own port
// changes, and then drives the controller and reads what it logged and sent.
//
// Later controller tests extend the harness by adding options (or a `ports`
// hook for one test) rather than building controllers by hand, so every test
// shares one wiring.
#pragma once

#include "controller_fakes.h"
#include "fake_clock.h"
#include "run_task.h"
#include "server_list_fakes.h"

#include "core/backend_endpoints.h"
#include "core/server_time.h"
#include "ui/state/app_controller.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ControllerHarness {
public:
    struct Options {
        // The stored "settings" document; nothing for a first run.
        std::optional<QString> settings;
        LaunchSource launchSource = LaunchSource::manual;
        // The local zone's offset from UTC.
        std::chrono::seconds zoneOffset{0};
        QString osHeader = QStringLiteral("14.5");
        QString processArch = QStringLiteral("arm64");
        std::optional<int64_t> secondsSinceBoot;
        // Runs on the ports after the harness bound its own, before the controller is built.
        std::function<void(AppControllerPorts&)> ports;
    };

    struct ApiCall {
        QString method;
        QUrl url;
    };

    ControllerHarness();
    explicit ControllerHarness(Options options);
    ~ControllerHarness();

    AppController& controller() { return *controller_; }
    AppController* operator->() { return controller_.get(); }

    // Moves time forward, firing the timers that fall due.
    void advance(Millis by) { clock.advance(by); }
    // Runs a task to its end; whenever it waits and a timer is pending, the
    // clock moves to that timer. Fails with RunTaskTimeout when the task is
    // still waiting after `limit` of fake time or with no timer left to wait for.
    template <typename T>
    T run(QCoro::Task<T> task, Millis limit = std::chrono::hours(24))
    {
        auto out = std::make_shared<run_task_detail::Outcome<T>>();
        auto driver = run_task_detail::drive<T>(out, std::move(task));
        settle([out] { return out->done; }, limit);
        if (!out->done)
            throw RunTaskTimeout();
        if (out->error)
            std::rethrow_exception(out->error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*out->value);
    }
    // Lets queued work run without moving time.
    void drain();

    // Ends the current core run with `code`, as the helper reports it.
    void emitCoreExit(int code, bool planned = false);

    // The log ring as the controller keeps it (stamped), and its texts without the stamps.
    QStringList logLines() const;
    QStringList logTexts() const;
    // Whether some log text equals `text`.
    bool logged(const QString& text) const;
    // The telemetry events the queue accepted, oldest first; optionally of one type.
    QList<TelemetryEvent> events() const;
    QList<TelemetryEvent> events(TelemetryEventType type) const;
    // The stored document as parsed JSON; nothing when none is stored.
    std::optional<Json> storedSettings() const;

    // The controller's private state, for tests that set up or check it.
    SettingsState& settingsState() { return controller_->settings_; }
    PreferencesState& prefs() { return controller_->prefs_; }
    AccountState& account() { return controller_->account_; }
    HeartbeatPulse& heartbeat() { return *controller_->heartbeat_; }
    TelemetryQueue& telemetry() { return *controller_->telemetry_; }
    const QString& clashApiSecret() const { return controller_->clashApiSecret_.get(); }
    const QStringList& setOnceOrder() const { return controller_->setOnceOrder_; }
    void log(const QString& text, LogOptions options = {}) { controller_->log(text, std::move(options)); }
    void logRepeat(RepeatLogLine line, const QString& text, const std::optional<QString>& key = std::nullopt)
    {
        controller_->logRepeat(line, text, key);
    }
    ConnectState& connectState() { return controller_->connect_; }
    LifecycleState& lifecycle() { return controller_->lifecycle_; }
    SubscriptionState& subscriptionState() { return controller_->subscriptionState_; }
    // The controller's private steps, run to their end (or started, for the tasks).
    void saveSettings() { run(controller_->saveSettings()); }
    QCoro::Task<> saveSettingsRequired() { return controller_->saveSettingsRequired(); }
    void ensureSettingsRestored() { run(controller_->ensureSettingsRestored()); }
    QCoro::Task<> startSettingsRestore() { return controller_->ensureSettingsRestored(); }

    FakeClock clock;
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    std::shared_ptr<MemoryStorage> publicCache = std::make_shared<MemoryStorage>();
    BackendEndpoints endpoints;
    ServerClock serverClock;

    // The engine fakes the controller was built with.
    FakeCoreProcess* core = nullptr;
    FakeClashApi* clash = nullptr;
    FakeNetworkChange* network = nullptr;
    FakeResume* resume = nullptr;

    // What the scripted ports saw and answer.
    QStringList fileLines;                 // lines appended to the app log file
    int logFlushes = 0;
    qint64 nextLaunchCount = 1;
    QStringList connectGateSources;
    bool connectGateAnswer = true;
    QList<ApiCall> apiCalls;
    ClockCheck clockCheck;
    bool autostartDecided = false;
    bool autostartEnabled = false;
    bool autostartSwitchOk = false;
    int autostartSwitches = 0;
    int autostartMarks = 0;

private:
    void settle(const std::function<bool()>& done, Millis limit);

    std::unique_ptr<AppController> controller_;
};
