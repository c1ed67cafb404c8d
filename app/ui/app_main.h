// The program entry of App: picks the uninstall-retention mini app or the
// client, and for the client fixes the order of start-up. Every outside
// service comes in through `EntryPorts`, so tests run the real order over
// fakes; `defaultEntryPorts` binds the real ones.
#pragma once

#include "core/launch_source.h"
#include "core/timers.h"
#include "platform/app_move_io.h"
#include "platform/app_window_io.h"
#include "platform/trial_deps_io.h"
#include "platform/uri_commands_io.h"
#include "ui/state/app_controller.h"
#include "ui/tray_status.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QWidget;
class TrialApiClient;

namespace tarnwick_app {

inline constexpr char kRetentionArgument[] = "--retention-offer";
inline constexpr char kClientUserAgent[] = "Tarnwick/0.1.10 (macOS; macos-legacy)";
inline constexpr Millis kMoveOfferDelay{600};
// How long the first frame waits for the last run's server documents.
inline constexpr Millis kContentRestoreWait{1'500};
inline constexpr Millis kAccountApiTimeout{20'000};

// The single sink for errors nobody caught. Before the controller exists
// they go to the debug console only; after, to the controller's report
// (which logs and sends them with its own duplicate guard).
class UncaughtSink {
public:
    using DebugPrint = std::function<void(const QString& line)>;

    explicit UncaughtSink(DebugPrint debugPrint = {});

    void report(const QString& error, const std::optional<QString>& stack = std::nullopt);
    // Set once, when start-up built the controller.
    void setController(AppController* controller) { controller_ = controller; }

private:
    DebugPrint debugPrint_;
    AppController* controller_ = nullptr;
    int printed_ = 0;
};

// The process-wide sink the error hooks feed.
UncaughtSink& uncaughtSink();
void reportUncaught(const QString& error, const std::optional<QString>& stack = std::nullopt);

// What the controller is built from, in the constructor's order.
struct ControllerInputs {
    AppController::ConnectGate connectGate;
    LaunchSource launchSource = LaunchSource::manual;
    std::shared_ptr<TrialApiClient> trialApi;
    TrialDeps deps;
};

struct EntryPorts {
    std::function<QCoro::Task<>()> runRetentionApp;
    std::function<QCoro::Task<>(QStringList arguments)> awaitPredecessorAfterUpdate;
    // Chains the toolkit's message handler and the detached-task helper to the sink.
    std::function<void(UncaughtSink& sink)> installErrorHooks;
    // Nothing on success, else the failure text.
    std::function<std::optional<QString>()> installTrustedRoots;
    // Registers the icon font before any screen is built: nothing on success, else the error line.
    std::function<std::optional<QString>()> installIconFont;
    std::function<TrialDeps()> buildTrialDeps;
    std::function<AppMoveHooks(std::function<void(const QString&)> log, std::function<QCoro::Task<>()> quit,
                               std::function<QString(const QString&)> text)>
        createAppMoveHooks;
    std::function<HttpHeaders(const QString& userAgent)> deviceHeaders;
    // The API base ("https://" + the primary host).
    std::function<QString()> apiBase;
    // Builds the one controller; it lives as long as the process (or the test).
    std::function<AppController*(ControllerInputs inputs)> makeController;
    std::function<QCoro::Task<>(QString exitLabel, QString openLabel, std::function<QCoro::Task<>()> onQuit,
                                std::function<void()> onFocus, TrayLog trayLog, bool startHidden)>
        initAppWindow;
    std::function<QCoro::Task<>()> quitApp;
    // What a close without a tray tells the user while a tunnel is up.
    std::function<void(AppWindowIo::CloseNotice notice)> setWindowCloseNotice;
    std::function<void(std::function<void(UriCommand)> onCommand, std::function<void()> onRelaunch,
                       std::function<void()> onShutdown)>
        listenUriCommands;
    // Makes the root view (`TarnwickApp` at the route scale) the root of the UI.
    std::function<void(AppController& controller)> showRootView;
    TimerFactory timers = defaultTimerFactory();
    UncaughtSink* sink = nullptr;   // the process-wide one when null
    // The debug console (init failures).
    std::function<void(const QString& line)> debugPrint;
};

// The real services; `host` is the window program's widget the root view goes into.
EntryPorts defaultEntryPorts(QWidget* host);

// The controller's installer-log ports on the update folder's "setup.log":
// it is read and renamed on the app's file worker, and its relaunch verdict
// is the one of a start after this client's own update.
void bindInstallerLogPorts(AppControllerPorts& ports);

// Whether the arguments ask for the mini app.
bool isRetentionLaunch(const QStringList& arguments);

// Completes once the chosen program has been started.
QCoro::Task<> main(QStringList arguments, EntryPorts ports);

}  // namespace tarnwick_app
