// The real services behind the program entry.
#include "ui/app_main.h"

#include "core/backend_endpoints.h"
#include "core/dmg_update.h"
#include "core/detached_errors.h"
#include "core/dev_overrides.h"
#include "core/shared_task.h"
#include "core/state_error.h"
#include "platform/update_runner_io.h"
#include "platform/app_window_io.h"
#include "platform/autostart_io.h"
#include "platform/device_profile_io.h"
#include "platform/env_probe_io.h"
#include "platform/file_worker.h"
#include "platform/mac/keychain_secure_storage.h"
#include "platform/mac/mac_shell_exit.h"
#include "platform/mac/mac_install_token.h"
#include "platform/mac/mac_power.h"
#include "platform/relaunch_wait_io.h"
#include "platform/trusted_roots_io.h"
#include "platform/uri_commands_io.h"
#include "retention_app/retention_app.h"
#include "ui/app.h"
#include "ui/icon_font.h"
#include "ui/main_shell.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

namespace tarnwick_app {

namespace {

QtMessageHandler& previousHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

// Critical and fatal toolkit messages are errors nobody caught; every
// message still reaches the handler that was in place before.
void forwardMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        static bool inside = false;
        if (!inside) {
            inside = true;
            reportUncaught(message, context.function ? std::optional<QString>(QString::fromUtf8(context.function))
                                                     : std::nullopt);
            inside = false;
        }
    }
    if (QtMessageHandler previous = previousHandler())
        previous(type, context, message);
    else
        qt_message_output(type, context, message);
}

// The entry's own detached work reports to the sink directly.
void installErrorHooks(UncaughtSink& sink)
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    previousHandler() = qInstallMessageHandler(forwardMessage);
    setDetachedErrorHook([&sink](const QString& error) { sink.report(error); });
}

std::optional<QString> installRoots()
{
    std::optional<QString> failure = installTrustedRoots();
    if (const auto& file = devOverrides().extraCaFile) {
        if (auto extra = trustExtraCa(*file); extra && !failure)
            failure = extra;
    }
    return failure;
}

// The installer log's file work, after the app's other blocking file work.
QCoro::Task<std::optional<InstallerLogFile>> takeInstallerLogOn(std::shared_ptr<FileWorker> worker)
{
    std::function<std::optional<InstallerLogFile>()> work = [] { return ::takeInstallerLog(); };
    QCoro::Task<std::optional<InstallerLogFile>> taken = worker->run(std::move(work));
    co_return co_await std::move(taken);
}

QCoro::Task<bool> markInstallerLogQueuedOn(std::shared_ptr<FileWorker> worker, InstallerLogFile file)
{
    std::function<bool()> work = [file = std::move(file)] { return ::markInstallerLogQueued(file); };
    QCoro::Task<bool> marked = worker->run(std::move(work));
    co_return co_await std::move(marked);
}

}  // namespace

void bindInstallerLogPorts(AppControllerPorts& ports)
{
    std::shared_ptr<FileWorker> worker = sharedFileWorker();
    ports.installerLog.takeInstallerLogPort = [worker] { return takeInstallerLogOn(worker); };
    ports.installerLog.markQueued = [worker](InstallerLogFile file) {
        return markInstallerLogQueuedOn(worker, std::move(file));
    };
    ports.installerLog.relaunchVerdict = [](const QStringList& lines, bool loginItemStart) {
        std::optional<InstallerRelaunchVerdict> out;
        if (const std::optional<RelaunchVerdict> verdict = macRelaunchVerdict(lines, loginItemStart))
            out = InstallerRelaunchVerdict{verdict->line, verdict->missing};
        return out;
    };
}

inline namespace ui_app_main_ports {

QCoro::Task<bool> visibleOrThrow()
{
    const std::optional<bool> visible = co_await isAppWindowVisible();
    if (!visible)
        throw StateError(QStringLiteral("no window"));
    co_return *visible;
}

// The controller's window ports (show, visible, focused) and
// `uriCommandRaiseWindow` on the installed window.
void bindAppWindowPorts(AppControllerPorts& ports)
{
    ports.showWindowPort = [] { return showAppWindow(); };
    ports.isWindowVisiblePort = [] { return visibleOrThrow(); };
    ports.isWindowFocusedPort = [] { return isAppWindowFocused(); };
    uriCommandRaiseWindow = [] { startDetached(showAppWindow(), {}, QStringLiteral("raise window")); };
}

// The controller's start-at-login ports on the login-item functions.
void bindAutostartPorts(AppControllerPorts& ports)
{
    ports.autostartEnabledPort = [] { return autostartEnabled(); };
    ports.autostartDecidedPort = [] { return autostartDecided(); };
    ports.setAutostartEnabledPort = [](bool enabled) { return setAutostartEnabled(enabled); };
    ports.markAutostartDecidedPort = [] { return markAutostartDecided(); };
    ports.refreshAutostartTaskPort = [] { return refreshAutostartTask(); };
    ports.autostartMechanismPort = [] { return autostartMechanism(); };
    ports.autostartFailureDetailPort = [] { return autostartFailureDetail(); };
}

}  // namespace ui_app_main_ports

EntryPorts defaultEntryPorts(QWidget* host)
{
    EntryPorts ports;
    ports.runRetentionApp = [host = QPointer<QWidget>(host)] { return ::runRetentionApp(host); };
    ports.awaitPredecessorAfterUpdate = [](QStringList arguments) {
        return ::awaitPredecessorAfterUpdate(std::move(arguments));
    };
    ports.installErrorHooks = installErrorHooks;
    ports.installTrustedRoots = installRoots;
    ports.installIconFont = registerIconFont;
    ports.buildTrialDeps = [] { return ::buildTrialDeps(); };
    ports.createAppMoveHooks = ::createAppMoveHooks;
    ports.deviceHeaders = [](const QString& agent) { return deviceProfileHeaders(agent); };
    ports.apiBase = [] { return BackendEndpoints::instance().apiBase(); };
    ports.makeController = [](ControllerInputs inputs) {
        AppControllerPorts controllerPorts;
        bindAppWindowPorts(controllerPorts);
        bindAutostartPorts(controllerPorts);
        bindInstallerLogPorts(controllerPorts);
        // The system check and the support draft read this machine.
        controllerPorts.envProbePort = [] { return collectEnvReport(); };
        controllerPorts.keychainInFilePort = []() -> QCoro::Task<bool> {
            KeychainSecureStorage keychain;
            co_return co_await keychain.keptInFile();
        };
        // Parented to the application: it lives as long as the process.
        return new AppController(
            std::move(inputs.connectGate), [] { return macInstallTokenProbe(); }, inputs.launchSource,
            std::move(inputs.trialApi), std::move(inputs.deps), [] { return readMacWakeKind(); },
            std::move(controllerPorts), {}, QCoreApplication::instance());
    };
    ports.initAppWindow = ::initAppWindow;
    ports.quitApp = [] { return ::quitApp(); };
    ports.setWindowCloseNotice = setAppWindowCloseNotice;
    ports.listenUriCommands = [](std::function<void(UriCommand)> onCommand, std::function<void()> onRelaunch,
                                 std::function<void()> onShutdown) {
        // The window program waits for "shutdownComplete" after its "shutdown":
        // the exit joins its request to the app's own quit road, so it is
        // answered as soon as the shutdown has run (or at once when the app
        // had already finished quitting on its own).
        UriListenOptions options;
        options.shellAsksToQuit = [] { return macShellExit().shellAsksToQuit(); };
        ::listenUriCommands(std::move(onCommand), std::move(onRelaunch), std::move(onShutdown), std::move(options));
    };
    ports.showRootView = [host = QPointer<QWidget>(host)](AppController& controller) {
        auto* root = new TarnwickApp(controller, host);
        if (host) {
            auto* layout = host->layout() ? host->layout() : new QVBoxLayout(host);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(root);
        }
        root->show();
    };
    return ports;
}

}  // namespace tarnwick_app
