// The controller's life around the connection work: the start-up sequence,
// the orderly shutdown, uncaught errors, start at login, the window and tray
// hooks, the system-clock check and the API-host probe tick.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/app_lifecycle.h"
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

#include "core/error_text.h"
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

// ---- start-up ------------------------------------------------------------------

QCoro::Task<> AppController::init()
{
    QPointer<AppController> self(this);
    lifecycle().setSessionRestoreStarted(true);
    const std::function elapsedSince = [this](Millis start) { return (ports_.monotonicNowPort() - start).count(); };
    const Millis started = ports_.monotonicNowPort();

    // The system by its own name; the header keeps the service's form.
    log(formatAppStartLine(ports_.processArch(), ports_.osName(), ports_.secondsSinceBoot(),
                           lifecycle().launchSource()));
    log(lifecycle().osHeader().isEmpty() ? QStringLiteral("OS version unknown, X-Tw-OS not sent")
                                         : QStringLiteral("X-Tw-OS: ") + lifecycle().osHeader());

    co_await settingsStore().ensureSettingsRestored();
    if (!self)
        co_return;
    log(QStringLiteral("autoconnect: ") + (prefs().autoConnect() ? QStringLiteral("включено") : QStringLiteral("выключено")));

    startDetachedTask(splitTunnelTopic_->startRememberedTelegramSocks(), QStringLiteral("telegram proxy start"));
    startDetachedTask(splitTunnelTopic_->armTelegramRestoreWindow(), QStringLiteral("telegram restore window"));
    ports_.setUnknownBalloonClickHandlerPort([self] {
        if (self)
            self->noticesTopic_->onUnknownBalloonClick();
    });
    noticesTopic_->startNotificationAuth(QStringLiteral("start"));
    startDetachedTask(applyAutostartDefault(), QStringLiteral("autostart default"));
    updatesTopic_->loadUpdateNotice();
    startDetachedTask(refreshPlanAnchor(), QStringLiteral("plan anchor"));
    telemetryTopic_->collectEnv(false);
    startDetachedTask(splitTunnelTopic_->runBrowserCheck(false, BrowserCheckSource::startup), QStringLiteral("browser check"));

    const qint64 launchCount = co_await ports_.bumpLaunchCount();
    if (!self)
        co_return;
    lifecycle().setLaunchCount(launchCount);
    co_await checkSystemClock();
    if (!self)
        co_return;

    heartbeat_->setEnabled(prefs().telemetryEnabled());
    heartbeat_->start();
    resumeDetector_->start();
    startDetachedTask(
        [](QPointer<AppController> owner) -> QCoro::Task<> {
            try {
                co_await owner->networkChangeMonitor_->start();
            } catch (...) {
                if (owner)
                    owner->log(QStringLiteral("network change monitor start failed"));
            }
        }(self),
        QStringLiteral("network change monitor"));
    startDetachedTask(
        [](QCoro::Task<std::optional<QString>> id) -> QCoro::Task<> { co_await std::move(id); }(ensureDeviceId()),
        QStringLiteral("device id"));

    co_await splitTunnelTopic_->restoreRules();
    if (!self)
        co_return;
    startDetachedTask(bypass_->start(), QStringLiteral("bypass list start"));
    startDetachedTask(ipRanges_->start(), QStringLiteral("ip ranges start"));

    co_await session_->restoreFirstConnectFlag();
    if (!self)
        co_return;

    const Millis restoreStarted = ports_.monotonicNowPort();
    co_await restoreSession();
    if (!self)
        co_return;
    const qint64 restoreMs = elapsedSince(restoreStarted);
    startDetachedTask(checkKeychainPlace(), QStringLiteral("keychain place"));
    if (!telemetryTopic_->diagnosticsActive())
        telemetryTopic_->activateDiagnosticsAfterRestore();

    flushPendingPollAnswer();
    startDetachedTask(refreshQuest(QStringLiteral("старт")), QStringLiteral("quest refresh"));
    startDetachedTask(refreshLocations(QStringLiteral("старт")), QStringLiteral("locations refresh"));

    subscriptionTopic_->startRefreshTimer();
    updatesTopic_->startUpdateChecks();
    startDetachedTask(content_->start(), QStringLiteral("content start"));
    startDetachedTask(supportContacts_->start(), QStringLiteral("support contacts start"));

    co_await subscriptionTopic_->seedSubscriptionFromCache();
    if (!self)
        co_return;

    const Millis subStarted = ports_.monotonicNowPort();
    if (subscriptionUrl()) {
        co_await subscriptionTopic_->refreshSubscriptionQuietly();
        if (!self)
            co_return;
    }
    const qint64 subMs = elapsedSince(subStarted);

    startDetachedTask(maybeShowStartupOffer(), QStringLiteral("startup offer"));

    const qint64 totalMs = elapsedSince(started);
    Json data = Json::object();
    data["version"] = build_settings::kAppVersion;
    data["os"] = ports_.osDisplayName().toStdString();
    data["hwidCached"] = accountTopic_->deviceIdFromCache();
    data["deviceIdMs"] = accountTopic_->deviceIdMs() ? Json(*accountTopic_->deviceIdMs()) : Json(nullptr);
    data["firstEverConnect"] = !session_->firstConnectDone();
    data["restoreMs"] = restoreMs;
    data["subRefreshMs"] = subMs;
    data["totalMs"] = totalMs;
    event(TelemetryEventType::appStart, {.data = data});

    QString hwid = QStringLiteral("hwid pending");
    if (accountTopic_->deviceId() && accountTopic_->deviceIdMs()) {
        hwid = QStringLiteral("hwid ") + QString::number(*accountTopic_->deviceIdMs()) + QStringLiteral("ms");
        if (accountTopic_->deviceIdFromCache())
            hwid += QStringLiteral(" cached");
    }
    log(QStringLiteral("init done in ") + QString::number(totalMs) + QStringLiteral("ms (") + hwid +
        QStringLiteral(", me ") + QString::number(restoreMs) + QStringLiteral("ms, sub ") + QString::number(subMs) +
        QStringLiteral("ms)"));

    if (prefs().autoConnect() && autoConnectHasTarget()) {
        const int count = static_cast<int>(profiles().size());
        QString detail;
        if (count > 0) {
            detail = QString::number(count) + QStringLiteral(" нод");
            if (profilesFromCache())
                detail += QStringLiteral(", снимок с диска");
        } else {
            detail = QStringLiteral("профилей нет — добираем подписку в connect()");
        }
        log(QStringLiteral("autoconnect: поднимаем туннель (") + detail + QLatin1Char(')'));
        co_await connect(QStringLiteral("autostart"));
        if (!self)
            co_return;
        co_await updatesTopic_->resumeAfterUpdateIfArmed();
        co_return;
    }
    if (prefs().autoConnect())
        log(QStringLiteral("autoconnect: подключаться не к чему — сессии нет и профилей нет"));
    co_await updatesTopic_->resumeAfterUpdateIfArmed();
}

// ---- shutdown ------------------------------------------------------------------

QCoro::Task<> AppController::shutdown()
{
    lifecycle().setShuttingDown(true);
    // A call while a shutdown runs joins it; a later call runs the steps again.
    const std::function once = [this] { return runShutdown(); };
    co_await lifecycle().runShutdownFlight(once);
}

QCoro::Task<> AppController::runShutdown()
{
    QPointer<AppController> self(this);
    // The diagnostics get their last seconds while the core goes down.
    QCoro::Task<> diagnostics = telemetryTopic_->shutdownDiagnostics();
    const std::function step = [self](const QString& what, std::exception_ptr failure) {
        if (failure && self)
            self->log(what + QStringLiteral(" failed: ") + errorText(failure));
    };
    std::exception_ptr failure;
    try {
        co_await awaitCreationWindowBeforeExit(QStringLiteral("shutdown"));
    } catch (...) {
        failure = std::current_exception();
    }
    step(QStringLiteral("shutdown: core start wait"), std::exchange(failure, nullptr));
    if (!self)
        co_return;
    try {
        co_await disconnect();
    } catch (...) {
        failure = std::current_exception();
    }
    step(QStringLiteral("shutdown: disconnect"), std::exchange(failure, nullptr));
    if (!self)
        co_return;
    try {
        co_await releaseWintunLifetime(QStringLiteral("shutdown"));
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

void AppController::reportUncaughtException(const QString& error, std::optional<QString> stack)
{
    try {
        const MicroTime at = now();
        if (!appLog().noteUncaught(error, at, kUncaughtRepeatWindow))
            return;
        log(QStringLiteral("uncaught exception: ") + error);
        Json data = Json::object();
        if (stack) {
            // A stack trace can carry links, tokens and paths of the user:
            // masked before it is cut, so a cut can never split a secret
            // past the redactor.
            data["stack"] = redactWireLine(*stack, *services_.endpoints).left(kStackChars).toStdString();
        }
        event(TelemetryEventType::uncaughtException,
              {.data = data, .level = TelemetryLevel::error, .message = error});
    } catch (...) {
        // The error sink must never raise an error of its own.
    }
}

void AppController::reportUncaughtException(const std::exception_ptr& error, std::optional<QString> stack)
{
    reportUncaughtException(errorText(error), std::move(stack));
}

void AppController::logStartupFailure(const QString& text)
{
    log(text);
    event(TelemetryEventType::appStart, {.level = TelemetryLevel::error, .message = text});
}

// ---- window and tray hooks -------------------------------------------------------

void AppController::onWindowFocused()
{
    navSignals().windowFocusSignal().bump();
    if (noticesTopic_->trialPaywallAfterUpdate() && !noticesTopic_->trialNotices().paywall)
        noticesTopic_->tickTrialNotices();
    splitTunnelTopic_->browserRecheckOnFocus();
    subscriptionTopic_->refreshBlockedSubscriptionOnFocus();
    maybePromptBroadcast();
    if (notificationsBlocked())
        startDetachedTask(noticesTopic_->readNotificationAuth(QStringLiteral("focus")),
                          QStringLiteral("notification permission"));
    if (paymentOutstanding()) {
        const MicroTime at = now();
        if (!lifecycle().lastFocusReread() || at - *lifecycle().lastFocusReread() >= kFocusRereadSpacing) {
            lifecycle().setLastFocusReread(at);
            log(QStringLiteral("window focused with outstanding payment — rereading /me"));
            startDetachedTask(refreshAfterPaymentSignal(), QStringLiteral("account re-read"));
        }
    }
}

void AppController::onAppResumed()
{
    splitTunnelTopic_->browserRecheckOnFocus();
    subscriptionTopic_->refreshBlockedSubscriptionOnFocus();
}

QCoro::Task<std::optional<bool>> AppController::isWindowVisible()
{
    try {
        co_return co_await withTimeLimit(ports_.isWindowVisiblePort(), kWindowQueryLimit, ports_.timerFactoryPort);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<bool> AppController::isWindowFocused()
{
    try {
        co_return co_await ports_.isWindowFocusedPort();
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<> AppController::restoreWindow()
{
    QPointer<AppController> self(this);
    std::exception_ptr failure;
    try {
        co_await ports_.showWindowPort();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        log(QStringLiteral("window restore failed: ") + errorTypeName(failure));
}

QCoro::Task<bool> AppController::openUrlInBrowser(QString url)
{
    // The task keeps its own copy of the opener: nothing of the controller is
    // read once the browser is asked.
    const auto opener = ports_.openUrlPort;
    if (!opener)
        co_return false;
    co_return co_await opener(std::move(url));
}

void AppController::onRelaunchActivation()
{
    logTray(QStringLiteral("relaunch"), QStringLiteral("window: shown by second launch"));
    startDetachedTask(offerTrayHint(), QStringLiteral("tray hint"));
}

QCoro::Task<> AppController::offerTrayHint()
{
    QPointer<AppController> self(this);
    co_await settingsStore().ensureSettingsRestored();
    if (!self || !lifecycle().trayHint().claimBanner())
        co_return;
    settingsStore().persistSettings();
    log(QStringLiteral("tray hint: banner shown (") + QString::number(lifecycle().trayHint().banner()) +
        QLatin1Char('/') + QString::number(TrayHintMemory::kLimit) + QLatin1Char(')'));
    navSignals().trayHintBannerSignal().bump();
}

void AppController::logTray(const QString& key, const QString& text)
{
    if (const std::optional<QString> line = lifecycle().trayLog().admit(key, text))
        log(*line);
}

void AppController::onUriCommand(UriCommand command)
{
    log(QStringLiteral("uri command: ") + uriCommandName(command));
    if (command == UriCommand::paid) {
        navSignals().paymentReturnSignal().bump();
        startDetachedTask(refreshAfterPaymentSignal(), QStringLiteral("payment re-read"));
    }
}

// ---- start at login --------------------------------------------------------------

QCoro::Task<> AppController::applyAutostartDefault()
{
    QPointer<AppController> self(this);
    std::exception_ptr failure;
    try {
        const bool decided = co_await ports_.autostartDecidedPort();
        if (!self || decided)
            co_return;
        if (!prefs().autostart()) {
            const bool ok = co_await ports_.setAutostartEnabledPort(true);
            if (!self)
                co_return;
            if (ok)
                prefs().setAutostart(true);
            log(QStringLiteral("autostart default: ") +
                (ok ? QStringLiteral("enabled") : QStringLiteral("failed to enable")) +
                via(ports_.autostartMechanismPort()));
            notifyListeners();
        }
        co_await ports_.markAutostartDecidedPort();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        log(QStringLiteral("autostart default failed: ") + errorText(failure));
}

QCoro::Task<> AppController::setAutostart(bool enabled)
{
    QPointer<AppController> self(this);
    bool ok = false;
    try {
        ok = co_await ports_.setAutostartEnabledPort(enabled);
    } catch (...) {
        ok = false;
    }
    if (!self)
        co_return;
    prefs().setAutostartFailed(!ok);
    if (ok)
        prefs().setAutostart(enabled);
    try {
        co_await ports_.markAutostartDecidedPort();
    } catch (...) {
    }
    if (!self)
        co_return;
    log(QStringLiteral("autostart ") + (enabled ? QStringLiteral("on") : QStringLiteral("off")) + QStringLiteral(": ") +
        (ok ? QStringLiteral("ok") : QStringLiteral("failed")) + via(ports_.autostartMechanismPort()));
    settingsStore().persistSettings();
    notifyListeners();
}

QCoro::Task<> AppController::refreshAutostartTask()
{
    if (lifecycle().autostartTaskRefreshed())
        co_return;
    lifecycle().setAutostartTaskRefreshed(true);
    QPointer<AppController> self(this);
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

QCoro::Task<> AppController::checkSystemClock()
{
    QPointer<AppController> self(this);
    const ClockCheck check = co_await ports_.inspectSystemClock();
    if (!self)
        co_return;
    lifecycle().setClockCheck(check);
    if (check.verdict != ClockVerdict::ok)
        log(QStringLiteral("system clock looks broken: ") + clockVerdictName(check.verdict) + QStringLiteral(", local=") +
            clockText(check.local) + QStringLiteral(", reference=") + clockText(check.reference));
    notifyListeners();
}

QCoro::Task<> AppController::endpointTick()
{
    if (lifecycle().endpointProbeRunning() || !services_.endpoints->shouldProbePrimary())
        co_return;
    lifecycle().setEndpointProbeRunning(true);
    QPointer<AppController> self(this);
    std::exception_ptr failure;
    try {
        co_await ports_.probePrimaryEndpoint();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        lifecycle().setEndpointProbeRunning(false);
    if (failure)
        std::rethrow_exception(failure);
}
