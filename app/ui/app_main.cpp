#include "ui/app_main.h"

#include "core/backend_endpoints.h"
#include "core/client_caps.h"
#include "core/dev_overrides.h"
#include "core/error_text.h"
#include "core/format_exception.h"
#include "core/server_time.h"
#include "core/shared_task.h"
#include "core/startup_update_gate.h"
#include "core/time_limit.h"
#include "core/trial_api.h"
#include "platform/api_http_io.h"
#include "platform/app_window_io.h"
#include "platform/device_profile_io.h"
#include "platform/mac/mac_install_token.h"
#include "platform/mac/mac_power.h"
#include "platform/relaunch_wait_io.h"
#include "platform/system_toast_io.h"
#include "platform/trusted_roots_io.h"
#include "platform/update_state_io.h"
#include "retention_app/retention_app.h"
#include "ui/app.h"
#include "ui/content/content_store.h"
#include "ui/main_shell.h"
#include "ui/promo/promo_api.h"
#include "ui/promo/promo_host.h"
#include "ui/screens/home_screen.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <exception>

namespace tarnwick_app {

namespace {

// The debug console: stderr, as the toolkit's own debug output.
void printToConsole(const QString& line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// What start-up callbacks read later: the controller, once built, and
// whether the shell's quit has begun.
struct StartupContext {
    AppController* controller = nullptr;
    AppMoveHooks hooks;
    bool shellQuitStarted = false;
    std::unique_ptr<OneShotTimer> moveOfferTimer;
};

// The quit road: the controller's shutdown, then the app's quit even when
// the shutdown failed; the shutdown's error is passed on afterwards.
QCoro::Task<> shutdownThenQuit(AppController* controller, std::function<QCoro::Task<>()> quitApp)
{
    std::exception_ptr failure;
    if (controller) {
        try {
            co_await controller->shutdown();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (quitApp)
        co_await quitApp();
    if (failure)
        std::rethrow_exception(failure);
}

// The one notification of a close without a tray while a tunnel is up; a
// click on it brings the window back.
QCoro::Task<bool> tellVpnStaysOn(QPointer<AppController> controller)
{
    if (!controller)
        co_return false;
    const Strings strings = controller->strings();
    std::function<void()> onClick = [] {
        if (AppWindowIo* window = appWindow())
            startDetached(window->show(), {}, QStringLiteral("close notice click"));
    };
    QCoro::Task<SystemToastResult> shown = showSystemToast(strings.get(QStringLiteral("close_vpn_stays_t")),
                                                           strings.get(QStringLiteral("close_vpn_stays_b")), std::move(onClick));
    try {
        const SystemToastResult result = co_await std::move(shown);
        co_return result.shown || result.accepted;
    } catch (...) {
        co_return false;
    }
}

AppWindowIo::CloseNotice windowCloseNotice(AppController* controller)
{
    QPointer<AppController> guarded(controller);
    return AppWindowIo::CloseNotice{
        [guarded] {
            if (!guarded)
                return false;
            const VpnConnectionState state = guarded->connectionState();
            return state == VpnConnectionState::connected || state == VpnConnectionState::connecting;
        },
        [guarded] { return tellVpnStaysOn(guarded); }};
}

QCoro::Task<> startInit(AppController* controller, std::function<void(const QString&)> debugPrint)
{
    try {
        co_await controller->init();
    } catch (...) {
        if (debugPrint)
            debugPrint(QStringLiteral("AppController.init failed: ") + errorText(std::current_exception()));
    }
}

// The last run's server documents, read before the first frame: the side
// column's Telegram and site rows are there from the start instead of
// pushing the rows under them down when the read ends. A keychain that takes
// longer than `limit` (an unlock prompt) does not hold the window back; the
// rows then come when it answers, as on a first start.
QCoro::Task<> restoreContentBriefly(ContentService& content, const TimerFactory& timers, Millis limit,
                                    std::function<void(const QString&)> log)
{
    try {
        co_await withTimeLimit(content.restore(), limit, timers);
    } catch (const TimeLimitExceeded&) {
        // The read goes on; the rows come when it ends.
    } catch (...) {
        reportDetachedFailure(log, QStringLiteral("content restore"), std::current_exception());
    }
}

QCoro::Task<> runApp(QStringList arguments, EntryPorts ports, UncaughtSink* sink)
{
    // 1. A copy started by an update lets the old process end first.
    if (ports.awaitPredecessorAfterUpdate)
        co_await ports.awaitPredecessorAfterUpdate(arguments);
    // 2-4. The toolkit binding exists already (the window program made it); the error hooks go in.
    if (ports.installErrorHooks)
        ports.installErrorHooks(*sink);
    // 5. Nothing is logged yet: the log needs the controller.
    const std::optional<QString> rootsFailure = ports.installTrustedRoots ? ports.installTrustedRoots() : std::nullopt;
    // Every screen draws its icons from this font, so it goes in before the first one is built.
    const std::optional<QString> iconFontFailure = ports.installIconFont ? ports.installIconFont() : std::nullopt;
    // 6-8.
    TrialDeps deps = ports.buildTrialDeps ? ports.buildTrialDeps() : TrialDeps{};
    const LaunchSource launchSource = launchSourceFromArguments(arguments);
    auto context = std::make_shared<StartupContext>();
    std::weak_ptr<StartupContext> weak = context;
    auto moveLog = [weak](const QString& line) {
        if (auto c = weak.lock(); c && c->controller)
            c->controller->logUi(line);
    };
    auto moveQuit = [weak, quit = ports.quitApp]() -> QCoro::Task<> {
        auto c = weak.lock();
        return shutdownThenQuit(c ? c->controller : nullptr, quit);
    };
    auto moveText = [weak](const QString& key) {
        if (auto c = weak.lock(); c && c->controller)
            return c->controller->strings().get(key);
        return key;
    };
    if (ports.createAppMoveHooks)
        context->hooks = ports.createAppMoveHooks(moveLog, moveQuit, moveText);
    // Kept for step 12: the controller takes the bundle over.
    const std::shared_ptr<SecureStorage> keychain = deps.storage;
    // 9-10. The account client calls through the controller's pipeline, which exists only after step 11.
    const HttpHeaders headers = ports.deviceHeaders ? ports.deviceHeaders(QString::fromLatin1(kClientUserAgent))
                                                    : HttpHeaders{};
    ApiHttpFunction http = [weak](QString method, QUrl url, HttpHeaders h, std::optional<QString> body) {
        auto c = weak.lock();
        if (!c || !c->controller)
            throw StateError(QStringLiteral("no controller"));
        return c->controller->apiHttp()(std::move(method), std::move(url), std::move(h), std::move(body));
    };
    TrialApiClient::Config config{ports.apiBase ? ports.apiBase() : BackendEndpoints::instance().apiBase(), headers,
                                  ClientIdentity::fromBuild()};
    config.attemptLimit = kAccountApiTimeout;
    auto trialApi = std::make_shared<TrialApiClient>(std::move(http), std::move(config), &ServerClock::instance(),
                                                     retryDelayOn(ports.timers), ports.timers);
    // 11.
    AppController* controller = ports.makeController(
        ControllerInputs{context->hooks.connectGate, launchSource, std::move(trialApi), std::move(deps)});
    context->controller = controller;
    sink->setController(controller);
    // Answers refused at their cap or transfer limit are told in the app log.
    ApiHttpIo::instance().setLog([guard = QPointer<AppController>(controller)](const QString& line) {
        if (guard)
            guard->logUi(line);
    });
    // 12. The sidebar promotions go through the controller's pipeline and the keychain.
    promoApi() = std::make_shared<PromoApi>(PromoApi::Options{
        controller->apiHttp(), controller->apiHttpBytes(),
        ports.apiBase ? ports.apiBase() : BackendEndpoints::instance().apiBase(), ports.timers});
    promoStorage() = keychain;
    // The client calls through the controller: it goes with the controller.
    QObject::connect(controller, &QObject::destroyed, [made = std::weak_ptr<PromoApi>(promoApi())] {
        if (made.lock() == promoApi()) {
            promoApi().reset();
            promoStorage().reset();
        }
    });
    if (const auto line = devOverridesStartLine())
        controller->logUi(*line);
    // 13.
    if (rootsFailure)
        controller->logStartupFailure(*rootsFailure);
    if (iconFontFailure)
        controller->logStartupFailure(*iconFontFailure);
    // 14. The result only matters to the app log, where the gate traces it.
    {
        auto gate = StartupUpdateGate::forManager([controller](const QString& line) { controller->logUi(line); },
                                                  controller->updateManager(), readStartupUpdateAttempt,
                                                  writeStartupUpdateAttempt);
        auto gateRun = gate.run();
        co_await std::move(gateRun);
    }
    // 15.
    controller->startAttribution();
    // 16. A failed window or tray must not stop the client.
    try {
        const Strings strings = controller->strings();
        auto init = ports.initAppWindow(
            strings.get(QStringLiteral("tray_exit")), strings.get(QStringLiteral("tray_open")),
            [controller] { return controller->shutdown(); }, [controller] { controller->onWindowFocused(); },
            [controller](const QString& key, const QString& text) { controller->logTray(key, text); },
            launchSource == LaunchSource::windowsLogon);
        co_await std::move(init);
    } catch (...) {
        controller->logStartupFailure(QStringLiteral("app window/tray init failed: ") +
                                      errorText(std::current_exception()));
    }
    if (ports.setWindowCloseNotice)
        ports.setWindowCloseNotice(windowCloseNotice(controller));
    // 17. The shell's quit runs once per process, without the caller waiting.
    // The listener holds the context from here on.
    auto onShellQuit = [context, quit = ports.quitApp, sink]() {
        if (context->shellQuitStarted)
            return;
        context->shellQuitStarted = true;
        startDetached(shutdownThenQuit(context->controller, quit), [sink](const QString& line) { sink->report(line); },
                      QStringLiteral("shell quit"));
    };
    if (ports.listenUriCommands)
        ports.listenUriCommands([controller](UriCommand command) { controller->onUriCommand(command); },
                                [controller] { controller->onRelaunchActivation(); }, onShellQuit);
    if (const auto command = uriCommandFromArguments(arguments))
        controller->onUriCommand(*command);
    // 18.
    if (ports.showRootView) {
        co_await restoreContentBriefly(controller->content(), ports.timers, kContentRestoreWait,
                                       [sink](const QString& line) { sink->report(line); });
        ports.showRootView(*controller);
    }
    // 19.
    if (launchSource != LaunchSource::windowsLogon && context->hooks.offerAtStartup) {
        context->moveOfferTimer = ports.timers(kMoveOfferDelay, [offer = context->hooks.offerAtStartup, sink] {
            startDetached(offer(), [sink](const QString& line) { sink->report(line); },
                          QStringLiteral("move offer"));
        });
    }
    // 20. Not awaited: the window shows while the controller starts.
    startDetached(startInit(controller, ports.debugPrint ? ports.debugPrint : printToConsole),
                  [sink](const QString& line) { sink->report(line); }, QStringLiteral("init"));
}

}  // namespace

UncaughtSink::UncaughtSink(DebugPrint debugPrint) : debugPrint_(std::move(debugPrint))
{
    if (!debugPrint_)
        debugPrint_ = printToConsole;
}

void UncaughtSink::report(const QString& error, const std::optional<QString>& stack)
{
    if (!controller_) {
        // Throttled: a loop of failures before the controller must not flood the console.
        constexpr int kMaxEarlyPrints = 20;
        if (printed_ >= kMaxEarlyPrints)
            return;
        ++printed_;
        debugPrint_(QStringLiteral("uncaught exception before controller: ") + error);
        return;
    }
    controller_->reportUncaughtException(error, stack);
}

UncaughtSink& uncaughtSink()
{
    static UncaughtSink sink;
    return sink;
}

void reportUncaught(const QString& error, const std::optional<QString>& stack)
{
    uncaughtSink().report(error, stack);
}

bool isRetentionLaunch(const QStringList& arguments)
{
    return arguments.contains(QString::fromLatin1(kRetentionArgument));
}

QCoro::Task<> main(QStringList arguments, EntryPorts ports)
{
    if (isRetentionLaunch(arguments)) {
        if (ports.runRetentionApp)
            co_await ports.runRetentionApp();
        co_return;
    }
    UncaughtSink* sink = ports.sink ? ports.sink : &uncaughtSink();
    try {
        auto run = runApp(std::move(arguments), std::move(ports), sink);
        co_await std::move(run);
    } catch (...) {
        sink->report(errorText(std::current_exception()));
    }
}

}  // namespace tarnwick_app
