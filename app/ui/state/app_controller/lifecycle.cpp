// The controller's life around the connection work: the start-up sequence,
// the orderly shutdown, uncaught errors, start at login, the window and tray
// hooks, the system-clock check and the API-host probe tick.
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/preferences.h"
#include "ui/state/app_controller/navigation_signals.h"
#include "ui/state/app_controller/app_log.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/telemetry_topic.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/notices_topic.h"
#include "ui/state/app_controller/split_tunnel_topic.h"
#include "ui/state/app_controller/subscription_topic.h"
#include "ui/state/app_controller/updates_topic.h"
#include "ui/state/bypass_list_store.h"
#include "ui/state/ip_ranges_store.h"
#include "ui/state/support_contacts_store.h"
#include "platform/uri_commands_io.h"

#include "core/backend_endpoints.h"
#include "core/error_text.h"
#include "core/heartbeat.h"
#include "core/time_limit.h"
#include "core/wire_redactor.h"

#include "tarnwick/build_settings.h"

inline namespace app_controller_lifecycle {

constexpr Millis kWindowQueryLimit{300};
constexpr auto kUncaughtRepeatWindow = std::chrono::seconds(30);
constexpr auto kFocusRereadSpacing = std::chrono::seconds(30);
constexpr qsizetype kStackChars = 4000;

QString via(const QString& mechanism)
{
    return mechanism.isEmpty() ? QString() : QStringLiteral(" via ") + mechanism;
}

QString clockText(const QDateTime& t)
{
    return t.toString(Qt::ISODateWithMs);
}

}  // namespace app_controller_lifecycle

Lifecycle::Lifecycle(Host host, const AppControllerPorts& ports, SettingsStore& settings, QObject* parent)
    : QObject(parent), host_(std::move(host)), ports_(ports), settings_(settings)
{
    settings_.addSection(*this);
    // The login item is refreshed once the system says it exists.
    QObject::connect(&settings_, &SettingsStore::loginItemFound, this, [this] {
        host_.startDetachedTask(refreshAutostartTask(), QStringLiteral("autostart task refresh"));
    });
}

void Lifecycle::restoreSettings(const SettingsReader& stored)
{
    if (const Json* value = stored.member("trayHint"))
        state_.trayHint.restore(*value);
}

void Lifecycle::writeSettings(Json& document) const
{
    if (state_.trayHint.banner() > 0)
        document["trayHint"] = state_.trayHint.toJson();
}

Lifecycle::~Lifecycle() = default;

// ---- start-up ------------------------------------------------------------------

QCoro::Task<> Lifecycle::init()
{
    QPointer<Lifecycle> self(this);
    setSessionRestoreStarted(true);
    const std::function elapsedSince = [this](Millis start) { return (ports_.monotonicNowPort() - start).count(); };
    const Millis started = ports_.monotonicNowPort();

    // The system by its own name; the header keeps the service's form.
    log(formatAppStartLine(ports_.processArch(), ports_.osName(), ports_.secondsSinceBoot(),
                           launchSource()));
    log(osHeader().isEmpty() ? QStringLiteral("OS version unknown, X-Tw-OS not sent")
                                         : QStringLiteral("X-Tw-OS: ") + osHeader());

    co_await settings_.ensureSettingsRestored();
    if (!self)
        co_return;
    log(QStringLiteral("autoconnect: ") +
        (host_.prefs().autoConnect() ? QStringLiteral("включено") : QStringLiteral("выключено")));

    host_.startDetachedTask(host_.splitTunnel().startRememberedTelegramSocks(), QStringLiteral("telegram proxy start"));
    host_.startDetachedTask(host_.splitTunnel().armTelegramRestoreWindow(), QStringLiteral("telegram restore window"));
    ports_.setUnknownBalloonClickHandlerPort([self] {
        if (self)
            self->host_.notices().onUnknownBalloonClick();
    });
    host_.notices().startNotificationAuth(QStringLiteral("start"));
    host_.startDetachedTask(applyAutostartDefault(), QStringLiteral("autostart default"));
    host_.updates().loadUpdateNotice();
    host_.startDetachedTask(host_.refreshPlanAnchor(), QStringLiteral("plan anchor"));
    host_.telemetryTopic().collectEnv(false);
    host_.startDetachedTask(host_.splitTunnel().runBrowserCheck(false, BrowserCheckSource::startup), QStringLiteral("browser check"));

    const qint64 launchCount = co_await ports_.bumpLaunchCount();
    if (!self)
        co_return;
    setLaunchCount(launchCount);
    co_await checkSystemClock();
    if (!self)
        co_return;

    host_.heartbeat().setEnabled(host_.prefs().telemetryEnabled());
    host_.heartbeat().start();
    host_.startResumeDetector();
    host_.startDetachedTask(
        [](QPointer<Lifecycle> owner, std::function<QCoro::Task<>()> start) -> QCoro::Task<> {
            try {
                co_await start();
            } catch (...) {
                if (owner)
                    owner->log(QStringLiteral("network change monitor start failed"));
            }
        }(self, host_.startNetworkMonitor),
        QStringLiteral("network change monitor"));
    host_.startDetachedTask(
        [](QCoro::Task<std::optional<QString>> id) -> QCoro::Task<> { co_await std::move(id); }(host_.ensureDeviceId()),
        QStringLiteral("device id"));

    co_await host_.splitTunnel().restoreSplitTunnel();
    if (!self)
        co_return;
    host_.startDetachedTask(host_.startBypassList(), QStringLiteral("bypass list start"));
    host_.startDetachedTask(host_.startIpRanges(), QStringLiteral("ip ranges start"));

    co_await host_.session().restoreFirstConnectFlag();
    if (!self)
        co_return;

    const Millis restoreStarted = ports_.monotonicNowPort();
    co_await host_.restoreSession();
    if (!self)
        co_return;
    const qint64 restoreMs = elapsedSince(restoreStarted);
    host_.startDetachedTask(host_.checkKeychainPlace(), QStringLiteral("keychain place"));
    if (!host_.telemetryTopic().diagnosticsActive())
        host_.telemetryTopic().activateDiagnosticsAfterRestore();

    host_.flushPendingPollAnswer();
    host_.startDetachedTask(host_.refreshQuest(QStringLiteral("старт")), QStringLiteral("quest refresh"));
    host_.startDetachedTask(host_.refreshLocations(QStringLiteral("старт")), QStringLiteral("locations refresh"));

    host_.subscription().startRefreshTimer();
    host_.updates().startUpdateChecks();
    host_.startDetachedTask(host_.startContent(), QStringLiteral("content start"));
    host_.startDetachedTask(host_.startSupportContacts(), QStringLiteral("support contacts start"));

    co_await host_.subscription().seedSubscriptionFromCache();
    if (!self)
        co_return;

    const Millis subStarted = ports_.monotonicNowPort();
    if (host_.hasSubscriptionUrl()) {
        co_await host_.subscription().refreshSubscriptionQuietly();
        if (!self)
            co_return;
    }
    const qint64 subMs = elapsedSince(subStarted);

    host_.startDetachedTask(host_.maybeShowStartupOffer(), QStringLiteral("startup offer"));

    const qint64 totalMs = elapsedSince(started);
    Json data = Json::object();
    data["version"] = build_settings::kAppVersion;
    data["os"] = ports_.osDisplayName().toStdString();
    data["hwidCached"] = host_.account().deviceIdFromCache();
    data["deviceIdMs"] = host_.account().deviceIdMs() ? Json(*host_.account().deviceIdMs()) : Json(nullptr);
    data["firstEverConnect"] = !host_.session().firstConnectDone();
    data["restoreMs"] = restoreMs;
    data["subRefreshMs"] = subMs;
    data["totalMs"] = totalMs;
    host_.event(TelemetryEventType::appStart, {.data = data});

    QString hwid = QStringLiteral("hwid pending");
    if (host_.account().deviceId() && host_.account().deviceIdMs()) {
        hwid = QStringLiteral("hwid ") + QString::number(*host_.account().deviceIdMs()) + QStringLiteral("ms");
        if (host_.account().deviceIdFromCache())
            hwid += QStringLiteral(" cached");
    }
    log(QStringLiteral("init done in ") + QString::number(totalMs) + QStringLiteral("ms (") + hwid +
        QStringLiteral(", me ") + QString::number(restoreMs) + QStringLiteral("ms, sub ") + QString::number(subMs) +
        QStringLiteral("ms)"));

    if (host_.prefs().autoConnect() && host_.autoConnectHasTarget()) {
        const int count = host_.profileCount();
        QString detail;
        if (count > 0) {
            detail = QString::number(count) + QStringLiteral(" нод");
            if (host_.profilesFromCache())
                detail += QStringLiteral(", снимок с диска");
        } else {
            detail = QStringLiteral("профилей нет — добираем подписку в connect()");
        }
        log(QStringLiteral("autoconnect: поднимаем туннель (") + detail + QLatin1Char(')'));
        co_await host_.connect(QStringLiteral("autostart"));
        if (!self)
            co_return;
        co_await host_.updates().resumeAfterUpdateIfArmed();
        co_return;
    }
    if (host_.prefs().autoConnect())
        log(QStringLiteral("autoconnect: подключаться не к чему — сессии нет и профилей нет"));
    co_await host_.updates().resumeAfterUpdateIfArmed();
}

// ---- shutdown ------------------------------------------------------------------

QCoro::Task<> Lifecycle::shutdown()
{
    setShuttingDown(true);
    // A call while a shutdown runs joins it; a later call runs the steps again.
    const std::function once = [this] { return runShutdown(); };
    co_await state_.shutdownFlight.run(once);
}

QCoro::Task<> Lifecycle::runShutdown()
{
    QPointer<Lifecycle> self(this);
    // The diagnostics get their last seconds while the core goes down.
    QCoro::Task<> diagnostics = host_.telemetryTopic().shutdownDiagnostics();
    const std::function step = [self](const QString& what, std::exception_ptr failure) {
        if (failure && self)
            self->log(what + QStringLiteral(" failed: ") + errorText(failure));
    };
    std::exception_ptr failure;
    try {
        co_await host_.awaitCreationWindowBeforeExit(QStringLiteral("shutdown"));
    } catch (...) {
        failure = std::current_exception();
    }
    step(QStringLiteral("shutdown: core start wait"), std::exchange(failure, nullptr));
    if (!self)
        co_return;
    try {
        co_await host_.disconnect();
    } catch (...) {
        failure = std::current_exception();
    }
    step(QStringLiteral("shutdown: disconnect"), std::exchange(failure, nullptr));
    if (!self)
        co_return;
    try {
        co_await host_.releaseWintunLifetime(QStringLiteral("shutdown"));
    } catch (...) {
        failure = std::current_exception();
    }
    step(QStringLiteral("shutdown: adapter release"), std::exchange(failure, nullptr));
    try {
        co_await std::move(diagnostics);
    } catch (...) {
        failure = std::current_exception();
    }
    step(QStringLiteral("shutdown: diagnostics"), std::exchange(failure, nullptr));
    if (!self)
        co_return;
    co_await ports_.flushAppLog();
}

// ---- uncaught errors and start-up failures --------------------------------------

void Lifecycle::reportUncaughtException(const QString& error, std::optional<QString> stack)
{
    try {
        const MicroTime at = ports_.now();
        if (!host_.appLog().noteUncaught(error, at, kUncaughtRepeatWindow))
            return;
        log(QStringLiteral("uncaught exception: ") + error);
        Json data = Json::object();
        if (stack) {
            // A stack trace can carry links, tokens and paths of the user:
            // masked before it is cut, so a cut can never split a secret
            // past the redactor.
            data["stack"] = redactWireLine(*stack, host_.endpoints()).left(kStackChars).toStdString();
        }
        host_.event(TelemetryEventType::uncaughtException,
              {.data = data, .level = TelemetryLevel::error, .message = error});
    } catch (...) {
        // The error sink must never raise an error of its own.
    }
}

void Lifecycle::logStartupFailure(const QString& text)
{
    log(text);
    host_.event(TelemetryEventType::appStart, {.level = TelemetryLevel::error, .message = text});
}

// ---- window and tray hooks -------------------------------------------------------

void Lifecycle::onWindowFocused()
{
    host_.navSignals().windowFocusSignal().bump();
    if (host_.notices().trialPaywallAfterUpdate() && !host_.notices().trialNotices().paywall)
        host_.notices().tickTrialNotices();
    host_.splitTunnel().browserRecheckOnFocus();
    host_.subscription().refreshBlockedSubscriptionOnFocus();
    host_.maybePromptBroadcast();
    if (host_.notificationsBlocked())
        host_.startDetachedTask(host_.notices().readNotificationAuth(QStringLiteral("focus")),
                          QStringLiteral("notification permission"));
    if (host_.paymentOutstanding()) {
        const MicroTime at = ports_.now();
        if (!lastFocusReread() || at - *lastFocusReread() >= kFocusRereadSpacing) {
            setLastFocusReread(at);
            log(QStringLiteral("window focused with outstanding payment — rereading /me"));
            host_.startDetachedTask(host_.refreshAfterPaymentSignal(), QStringLiteral("account re-read"));
        }
    }
}

void Lifecycle::onAppResumed()
{
    host_.splitTunnel().browserRecheckOnFocus();
    host_.subscription().refreshBlockedSubscriptionOnFocus();
}

QCoro::Task<std::optional<bool>> Lifecycle::isWindowVisible()
{
    try {
        co_return co_await withTimeLimit(ports_.isWindowVisiblePort(), kWindowQueryLimit, ports_.timerFactoryPort);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<bool> Lifecycle::isWindowFocused()
{
    try {
        co_return co_await ports_.isWindowFocusedPort();
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<> Lifecycle::restoreWindow()
{
    QPointer<Lifecycle> self(this);
    std::exception_ptr failure;
    try {
        co_await ports_.showWindowPort();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        log(QStringLiteral("window restore failed: ") + errorTypeName(failure));
}

QCoro::Task<bool> Lifecycle::openUrlInBrowser(QString url)
{
    // The task keeps its own copy of the opener: nothing of the controller is
    // read once the browser is asked.
    const auto opener = ports_.openUrlPort;
    if (!opener)
        co_return false;
    co_return co_await opener(std::move(url));
}

void Lifecycle::onRelaunchActivation()
{
    logTray(QStringLiteral("relaunch"), QStringLiteral("window: shown by second launch"));
    host_.startDetachedTask(offerTrayHint(), QStringLiteral("tray hint"));
}

QCoro::Task<> Lifecycle::offerTrayHint()
{
    QPointer<Lifecycle> self(this);
    co_await settings_.ensureSettingsRestored();
    if (!self || !trayHint().claimBanner())
        co_return;
    settings_.persistSettings();
    log(QStringLiteral("tray hint: banner shown (") + QString::number(trayHint().banner()) +
        QLatin1Char('/') + QString::number(TrayHintMemory::kLimit) + QLatin1Char(')'));
    host_.navSignals().trayHintBannerSignal().bump();
}

void Lifecycle::logTray(const QString& key, const QString& text)
{
    if (const std::optional<QString> line = trayLog().admit(key, text))
        log(*line);
}

void Lifecycle::onUriCommand(UriCommand command)
{
    log(QStringLiteral("uri command: ") + uriCommandName(command));
    if (command == UriCommand::paid) {
        host_.navSignals().paymentReturnSignal().bump();
        host_.startDetachedTask(host_.refreshAfterPaymentSignal(), QStringLiteral("payment re-read"));
    }
}

// ---- start at login --------------------------------------------------------------

QCoro::Task<> Lifecycle::applyAutostartDefault()
{
    QPointer<Lifecycle> self(this);
    std::exception_ptr failure;
    try {
        const bool decided = co_await ports_.autostartDecidedPort();
        if (!self || decided)
            co_return;
        if (!host_.prefs().autostart()) {
            const bool ok = co_await ports_.setAutostartEnabledPort(true);
            if (!self)
                co_return;
            if (ok)
                host_.prefs().setAutostart(true);
            log(QStringLiteral("autostart default: ") +
                (ok ? QStringLiteral("enabled") : QStringLiteral("failed to enable")) +
                via(ports_.autostartMechanismPort()));
            host_.changed();
        }
        co_await ports_.markAutostartDecidedPort();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        log(QStringLiteral("autostart default failed: ") + errorText(failure));
}

QCoro::Task<> Lifecycle::setAutostart(bool enabled)
{
    QPointer<Lifecycle> self(this);
    bool ok = false;
    try {
        ok = co_await ports_.setAutostartEnabledPort(enabled);
    } catch (...) {
        ok = false;
    }
    if (!self)
        co_return;
    host_.prefs().setAutostartFailed(!ok);
    if (ok)
        host_.prefs().setAutostart(enabled);
    try {
        co_await ports_.markAutostartDecidedPort();
    } catch (...) {
    }
    if (!self)
        co_return;
    log(QStringLiteral("autostart ") + (enabled ? QStringLiteral("on") : QStringLiteral("off")) + QStringLiteral(": ") +
        (ok ? QStringLiteral("ok") : QStringLiteral("failed")) + via(ports_.autostartMechanismPort()));
    settings_.persistSettings();
    host_.changed();
}

QCoro::Task<> Lifecycle::refreshAutostartTask()
{
    if (autostartTaskRefreshed())
        co_return;
    setAutostartTaskRefreshed(true);
    QPointer<Lifecycle> self(this);
    std::exception_ptr failure;
    bool refreshed = false;
    try {
        refreshed = co_await ports_.refreshAutostartTaskPort();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        log(QStringLiteral("autostart task refresh failed: ") + errorTypeName(failure));
        co_return;
    }
    QString outcome = QStringLiteral("ok");
    if (!refreshed) {
        outcome = QStringLiteral("skipped");
        const QString detail = ports_.autostartFailureDetailPort();
        if (!detail.isEmpty())
            outcome += QStringLiteral(" (") + detail + QLatin1Char(')');
    }
    log(QStringLiteral("autostart task refresh via api: ") + outcome);
}

// ---- periodic and one-off checks ------------------------------------------------

QCoro::Task<> Lifecycle::checkSystemClock()
{
    QPointer<Lifecycle> self(this);
    const ClockCheck check = co_await ports_.inspectSystemClock();
    if (!self)
        co_return;
    setClockCheck(check);
    if (check.verdict != ClockVerdict::ok)
        log(QStringLiteral("system clock looks broken: ") + clockVerdictName(check.verdict) + QStringLiteral(", local=") +
            clockText(check.local) + QStringLiteral(", reference=") + clockText(check.reference));
    host_.changed();
}

QCoro::Task<> Lifecycle::endpointTick()
{
    if (endpointProbeRunning() || !host_.endpoints().shouldProbePrimary())
        co_return;
    setEndpointProbeRunning(true);
    QPointer<Lifecycle> self(this);
    std::exception_ptr failure;
    try {
        co_await ports_.probePrimaryEndpoint();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        setEndpointProbeRunning(false);
    if (failure)
        std::rethrow_exception(failure);
}
