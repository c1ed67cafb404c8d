// The start-up sequence and the orderly shutdown, each a fixed order of
// steps across the topics.
#include "ui/state/app_controller/lifecycle_sequences.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/engine_ports.h"
#include "ui/state/app_controller/locations_topic.h"
#include "ui/state/app_controller/notices_topic.h"
#include "ui/state/app_controller/offers_topic.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/preferences.h"
#include "ui/state/app_controller/quests_topic.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/split_tunnel_topic.h"
#include "ui/state/app_controller/subscription_topic.h"
#include "ui/state/app_controller/telemetry_topic.h"
#include "ui/state/app_controller/updates_topic.h"
#include "ui/content/content_store.h"
#include "ui/state/bypass_list_store.h"
#include "ui/state/ip_ranges_store.h"
#include "ui/state/support_contacts_store.h"

#include "core/error_text.h"
#include "core/heartbeat.h"
#include "core/subscription.h"

#include "tarnwick/build_settings.h"

#include <QPointer>

#include <exception>

StartupSequence::StartupSequence(LifecycleSequenceHooks hooks, const AppControllerPorts& ports, StartupTopics topics,
                                 StartupServices services, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), ports_(ports), topics_(topics), services_(services)
{
}

bool StartupSequence::autoConnectHasTarget() const
{
    return topics_.account.session().clientToken.has_value() || !topics_.subscription.profiles().isEmpty();
}

bool StartupSequence::profilesFromCache() const
{
    return services_.subscriptions.source() == SubscriptionSource::cache;
}

// ---- start-up ------------------------------------------------------------------

QCoro::Task<> StartupSequence::run()
{
    QPointer<StartupSequence> self(this);
    Lifecycle& lifecycle = topics_.lifecycle;
    lifecycle.markSessionRestoreStarted();
    const std::function elapsedSince = [this](Millis start) { return (ports_.monotonicNowPort() - start).count(); };
    const Millis started = ports_.monotonicNowPort();

    // The system by its own name; the header keeps the service's form.
    log(formatAppStartLine(ports_.processArch(), ports_.osName(), ports_.secondsSinceBoot(),
                           lifecycle.launchSource()));
    log(lifecycle.osHeader().isEmpty() ? QStringLiteral("OS version unknown, X-Tw-OS not sent")
                                       : QStringLiteral("X-Tw-OS: ") + lifecycle.osHeader());

    co_await topics_.settings.ensureSettingsRestored();
    if (!self)
        co_return;
    log(QStringLiteral("autoconnect: ") +
        (topics_.prefs.autoConnect() ? QStringLiteral("включено") : QStringLiteral("выключено")));

    hooks_.startDetached(topics_.splitTunnel.startRememberedTelegramSocks(), QStringLiteral("telegram proxy start"));
    hooks_.startDetached(topics_.splitTunnel.armTelegramRestoreWindow(), QStringLiteral("telegram restore window"));
    ports_.setUnknownBalloonClickHandlerPort([self] {
        if (self)
            self->topics_.notices.onUnknownBalloonClick();
    });
    topics_.notices.startNotificationAuth(QStringLiteral("start"));
    hooks_.startDetached(lifecycle.applyAutostartDefault(), QStringLiteral("autostart default"));
    topics_.updates.loadUpdateNotice();
    hooks_.startDetached(topics_.account.refreshPlanAnchor(), QStringLiteral("plan anchor"));
    topics_.telemetry.collectEnv(false);
    hooks_.startDetached(topics_.splitTunnel.runBrowserCheck(false, BrowserCheckSource::startup), QStringLiteral("browser check"));

    const qint64 launchCount = co_await ports_.bumpLaunchCount();
    if (!self)
        co_return;
    lifecycle.setLaunchCount(launchCount);
    co_await lifecycle.checkSystemClock();
    if (!self)
        co_return;

    services_.heartbeat.setEnabled(topics_.prefs.telemetryEnabled());
    services_.heartbeat.start();
    services_.resumeDetector.start();
    hooks_.startDetached(
        [](QPointer<StartupSequence> owner, NetworkChangePort& monitor) -> QCoro::Task<> {
            try {
                co_await monitor.start();
            } catch (...) {
                if (owner)
                    owner->log(QStringLiteral("network change monitor start failed"));
            }
        }(self, services_.networkMonitor),
        QStringLiteral("network change monitor"));
    hooks_.startDetached(
        [](QCoro::Task<std::optional<QString>> id) -> QCoro::Task<> { co_await std::move(id); }(topics_.account.ensureDeviceId()),
        QStringLiteral("device id"));

    co_await topics_.splitTunnel.restoreSplitTunnel();
    if (!self)
        co_return;
    hooks_.startDetached(services_.bypass.start(), QStringLiteral("bypass list start"));
    hooks_.startDetached(services_.ipRanges.start(), QStringLiteral("ip ranges start"));

    co_await topics_.session.restoreFirstConnectFlag();
    if (!self)
        co_return;

    const Millis restoreStarted = ports_.monotonicNowPort();
    co_await topics_.account.restoreSession();
    if (!self)
        co_return;
    const qint64 restoreMs = elapsedSince(restoreStarted);
    hooks_.startDetached(topics_.account.checkKeychainPlace(), QStringLiteral("keychain place"));
    if (!topics_.telemetry.diagnosticsActive())
        topics_.telemetry.activateDiagnosticsAfterRestore();

    topics_.quests.flushPendingPollAnswer();
    hooks_.startDetached(topics_.quests.refreshQuest(QStringLiteral("старт")), QStringLiteral("quest refresh"));
    hooks_.startDetached(topics_.locations.refreshLocations(QStringLiteral("старт")), QStringLiteral("locations refresh"));

    topics_.subscription.startRefreshTimer();
    topics_.updates.startUpdateChecks();
    hooks_.startDetached(services_.content.start(), QStringLiteral("content start"));
    hooks_.startDetached(services_.supportContacts.start(), QStringLiteral("support contacts start"));

    co_await topics_.subscription.seedSubscriptionFromCache();
    if (!self)
        co_return;

    const Millis subStarted = ports_.monotonicNowPort();
    if (topics_.account.session().subscriptionUrl.has_value()) {
        co_await topics_.subscription.refreshSubscriptionQuietly();
        if (!self)
            co_return;
    }
    const qint64 subMs = elapsedSince(subStarted);

    hooks_.startDetached(topics_.offers.maybeShowStartupOffer(), QStringLiteral("startup offer"));

    const qint64 totalMs = elapsedSince(started);
    Json data = Json::object();
    data["version"] = build_settings::kAppVersion;
    data["os"] = ports_.osDisplayName().toStdString();
    data["hwidCached"] = topics_.account.deviceIdFromCache();
    data["deviceIdMs"] = topics_.account.deviceIdMs() ? Json(*topics_.account.deviceIdMs()) : Json(nullptr);
    data["firstEverConnect"] = !topics_.session.firstConnectDone();
    data["restoreMs"] = restoreMs;
    data["subRefreshMs"] = subMs;
    data["totalMs"] = totalMs;
    hooks_.event(TelemetryEventType::appStart, {.data = data});

    QString hwid = QStringLiteral("hwid pending");
    if (topics_.account.deviceId() && topics_.account.deviceIdMs()) {
        hwid = QStringLiteral("hwid ") + QString::number(*topics_.account.deviceIdMs()) + QStringLiteral("ms");
        if (topics_.account.deviceIdFromCache())
            hwid += QStringLiteral(" cached");
    }
    log(QStringLiteral("init done in ") + QString::number(totalMs) + QStringLiteral("ms (") + hwid +
        QStringLiteral(", me ") + QString::number(restoreMs) + QStringLiteral("ms, sub ") + QString::number(subMs) +
        QStringLiteral("ms)"));

    if (topics_.prefs.autoConnect() && autoConnectHasTarget()) {
        const int count = static_cast<int>(topics_.subscription.profiles().size());
        QString detail;
        if (count > 0) {
            detail = QString::number(count) + QStringLiteral(" нод");
            if (profilesFromCache())
                detail += QStringLiteral(", снимок с диска");
        } else {
            detail = QStringLiteral("профилей нет — добираем подписку в connect()");
        }
        log(QStringLiteral("autoconnect: поднимаем туннель (") + detail + QLatin1Char(')'));
        co_await topics_.session.connect(QStringLiteral("autostart"));
        if (!self)
            co_return;
        co_await topics_.updates.resumeAfterUpdateIfArmed();
        co_return;
    }
    if (topics_.prefs.autoConnect())
        log(QStringLiteral("autoconnect: подключаться не к чему — сессии нет и профилей нет"));
    co_await topics_.updates.resumeAfterUpdateIfArmed();
}

// ---- shutdown ------------------------------------------------------------------

ShutdownSequence::ShutdownSequence(LogSink log, const AppControllerPorts& ports, Lifecycle& lifecycle,
                                   TelemetryTopic& telemetry, ConnectionSession& session, QObject* parent)
    : QObject(parent), log_(std::move(log)), ports_(ports), lifecycle_(lifecycle), telemetry_(telemetry),
      session_(session)
{
}

QCoro::Task<> ShutdownSequence::run()
{
    lifecycle_.markShuttingDown();
    // A call while a shutdown runs joins it; a later call runs the steps again.
    const std::function once = [this] { return runSteps(); };
    co_await flight_.run(once);
}

QCoro::Task<> ShutdownSequence::runSteps()
{
    QPointer<ShutdownSequence> self(this);
    // The diagnostics get their last seconds while the core goes down.
    QCoro::Task<> diagnostics = telemetry_.shutdownDiagnostics();
    const std::function step = [self](const QString& what, std::exception_ptr failure) {
        if (failure && self)
            self->log_(what + QStringLiteral(" failed: ") + errorText(failure));
    };
    std::exception_ptr failure;
    try {
        co_await session_.awaitCreationWindowBeforeExit(QStringLiteral("shutdown"));
    } catch (...) {
        failure = std::current_exception();
    }
    step(QStringLiteral("shutdown: core start wait"), std::exchange(failure, nullptr));
    if (!self)
        co_return;
    try {
        co_await session_.disconnect();
    } catch (...) {
        failure = std::current_exception();
    }
    step(QStringLiteral("shutdown: disconnect"), std::exchange(failure, nullptr));
    if (!self)
        co_return;
    try {
        co_await session_.releaseWintunLifetime(QStringLiteral("shutdown"));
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
