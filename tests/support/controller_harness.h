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
#include "fake_dmg_platform.h"
#include "run_task.h"
#include "server_list_fakes.h"
#include "telemetry_outbox_fake.h"
#include "test_controller.h"
#include "temp_folder.h"

#include "core/backend_endpoints.h"
#include "core/diag_service.h"
#include "core/hasher.h"
#include "core/one_shot_signal.h"
#include "core/server_time.h"
#include "platform/diag_store_io.h"
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/locations_topic.h"
#include "ui/state/app_controller/split_tunnel_topic.h"
#include "ui/state/app_controller/support_topic.h"
#include "ui/state/app_controller/updates_topic.h"
#include "ui/state/app_controller/notices_topic.h"
#include "ui/state/app_controller/quests_topic.h"
#include "ui/state/app_controller/offers_topic.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/telemetry_topic.h"
#include "ui/state/app_controller/subscription_topic.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/preferences.h"
#include "ui/state/app_controller/navigation_signals.h"
#include "platform/trial_deps_io.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The departure note a sign-out keeps of an already trimmed, lower-cased e-mail.
inline QString departedHashOf(const QString& normalized)
{
    return Sha256Hasher::shared().sha256Hex(("departed-email:" + normalized).toUtf8());
}

// The diagnostic spool in memory, counting what the service asked of it.
class CountingDiagSpool final : public DiagSpoolLifecycle {
public:
    QCoro::Task<QString> put(DiagUploadRequest request) override
    {
        ++puts;
        return memory_.put(std::move(request));
    }
    QCoro::Task<QList<DiagSpooled>> list() override { return memory_.list(); }
    QCoro::Task<std::optional<QByteArray>> read(QString name) override { return memory_.read(std::move(name)); }
    QCoro::Task<> remove(QString name) override { return memory_.remove(std::move(name)); }
    QCoro::Task<bool> invalidate() override
    {
        ++invalidations;
        return memory_.invalidate();
    }
    QCoro::Task<> close() override
    {
        ++closes;
        return memory_.close();
    }

    int puts = 0;
    int invalidations = 0;
    int closes = 0;

private:
    MemoryDiagSpool memory_;
};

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
        QString osName = QStringLiteral("Debian GNU/Linux 12");
        std::optional<int64_t> secondsSinceBoot;
        // Runs on the ports after the harness bound its own, before the controller is built.
        std::function<void(AppControllerPorts&)> ports;
        // The same for the services and engine factories.
        std::function<void(AppControllerServices&)> services;
        // Secure-storage items present at start (another run's store).
        QMap<QString, QString> stored;
        // The hardware facts the device-id provider reads; a fixed Mac when empty.
        MacDeviceIdProvider::HardwareInfoReader hardware;
        // The account client; one over `apiHttp` on the fake clock when null.
        std::shared_ptr<TrialApiClient> trialApi;
        // The backend; every call answers 503 when empty. Calls are recorded either way.
        ApiHttpFunction apiHttp;
        // The backend's byte-bodied calls (uploads, downloads); every call answers 503 when empty.
        ApiHttpBytesFunction apiHttpBytes;
        // The subscription panel fetch; `panel` answers when empty. Fetches are recorded either way.
        SubscriptionFetchFunction fetchSubscription;
        // The control-API client; the fake one (`clash`) when empty.
        std::function<std::unique_ptr<ClashApiPort>(QString secret, TimerFactory timers)> clashApi;
        // The telemetry outbox (memory when empty) and the attribution store (none when empty).
        std::function<std::shared_ptr<TelemetryOutbox>()> telemetryOutbox;
        std::function<std::shared_ptr<ProgramDataAttributionStore>()> attributionStore;
        // The heartbeat's HTTP (503 when empty; calls are recorded either way).
        ApiHttpFunction pulseHttp;
        // Adjusts the diagnostic transports' options.
        std::function<void(DiagnosticHttpOptions&)> diagnosticHttp;
        // The API host list, primary first; the two test hosts when empty.
        QStringList apiHosts;
    };

    struct ApiCall {
        QString method;
        QUrl url;
        HttpHeaders headers;
        // The text body of an API request (none for a GET or a byte body).
        std::optional<QString> body;
    };

    ControllerHarness();
    explicit ControllerHarness(Options options);
    ~ControllerHarness();

    TestController& controller() { return *controller_; }
    TestController* operator->() { return controller_.get(); }

    // Moves time forward, firing the timers that fall due.
    void advance(Millis by) { clock.advance(by); }
    // Queued work (a started tick, a task's next step) runs and the timers due now fire; time does not move.
    void settleNow() { clock.advanceStepwise(Millis(0)); }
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
    // Ends the controller before the harness, for tests of what outlives it.
    void destroyController();

    // Ends the current core run with `code`, as the helper reports it.
    void emitCoreExit(int code, bool planned = false);

    // The log ring as the controller keeps it (stamped), and its texts without the stamps.
    QStringList logLines() const;
    QStringList logTexts() const;
    // The log lines, without their stamps, that begin with the prefix.
    QStringList logTextsStartingWith(const QString& prefix) const;
    // Whether some log text equals `text`.
    bool logged(const QString& text) const;
    // Diagnostics on with the consent proven and the context handed over, as in a
    // started app; a session whose account is unknown gets an owner.
    void runTelemetryAsStarted();
    // The telemetry events that reached the outbox, in the order first stored, sent or
    // not; optionally of one type. The queue hands its events to the outbox once it has a
    // context: this runs telemetry as a started app does first, and the events held
    // back until then follow.
    QList<TelemetryEvent> events();
    QList<TelemetryEvent> events(TelemetryEventType type);
    // The stored document as parsed JSON; nothing when none is stored.
    std::optional<Json> storedSettings() const;

    // The hub's groups, for tests that set up or check them.
    SettingsStore& settingsState() { return controller_->settingsStore(); }
    // The session and what else the account topic owns.
    AccountTopic& accountTopic() { return controller_->accountTopic(); }
    // ---- promo offers ----
    OffersTopic& offers() { return controller_->offersTopic(); }
    // A reply of /offer (`personal`, read with a session) or of /offer/public, read as the
    // controller reads it; the backend answers those paths as before afterwards. A personal
    // reply is read under a session (a stand-in one is seeded when none is held), a public one
    // with none (the session held signs out first).
    void loadOffer(const QString& body, bool personal = true);
    // An offer object as the server sends it, read with the policy that applies offers to the
    // plan list; a personal one when it parses as such.
    void loadShowcaseOffer(const Json& offer)
    {
        OfferPolicy policy = kDefaultOfferPolicy;
        policy.prices.applyToShowcase = true;
        const QString body = jsonCompact(Json{{"offer", offer}, {"policy", policy.toJson()}});
        loadOffer(body, parseOfferBody(body).has_value());
    }
    // The start-up offer decision of the launch run to its end, so that the trial-ended
    // handling and broadcast modals may run.
    void settleStartup()
    {
        run(controller_->maybeShowStartupOffer());
        settleNow();
    }
    void onOfferIdChanged(const QString& id, const QString& source) { offers().onOfferIdChanged(id, source); }
    QCoro::Task<bool> offerToastStillWanted(std::optional<QString> campaign)
    {
        return controller_->offersTopic().offerToastStillWanted(std::move(campaign));
    }
    QCoro::Task<> claimSavedPublicOffer() { return offers().claimSavedPublicOffer(); }
    // ---- trial notices and the automatic paywall ----
    // ---- notices: trial notices, subscription notices, toasts, the bell, broadcasts ----
    NoticesTopic& notices() { return controller_->noticesTopic(); }
    // The notices topic's keys of the settings document: read from `doc` as a restore
    // reads them (keys left out keep their values), and as the next write would store them.
    void restoreNoticeSettings(const Json& doc)
    {
        notices().restoreSettings(SettingsReader(doc, clock.wall()(), {}));
    }
    Json noticeSettings()
    {
        Json doc = Json::object();
        notices().writeSettings(doc);
        return doc;
    }
    void restoreTrialNotices(const TrialNoticeState& state) { restoreNoticeSettings({{"trialNotices", state.toJson()}}); }
    // A trial ending at `end` remembered by the trial notices, as an earlier run left it.
    void rememberTrial(const QDateTime& end)
    {
        TrialNoticeState state = notices().trialNotices();
        state.noteTrial(end);
        restoreTrialNotices(state);
    }
    // The broadcast store and ledger as the settings keep them.
    BroadcastStore broadcastStore()
    {
        const Json doc = noticeSettings();
        BroadcastStore store;
        store.restore(doc.value("broadcastsReceived", Json::array()), clock.wall()(), doc.contains("broadcastsSealed"));
        return store;
    }
    // A broadcast put into the store as received at `at`, owned by no account.
    void storeBroadcast(const BroadcastNotice& notice, const QDateTime& at)
    {
        BroadcastStore store = broadcastStore();
        store.put(notice, at, std::nullopt);
        restoreNoticeSettings({{"broadcastsReceived", store.toJson()}, {"broadcastsSealed", store.sealed()}});
    }
    BroadcastLedger broadcastLedger()
    {
        BroadcastLedger ledger;
        ledger.restore(noticeSettings().value("broadcasts", Json::object()));
        return ledger;
    }
    void tickTrialNotices() { controller_->noticesTopic().tickTrialNotices(); }
    void onUnknownBalloonClick() { controller_->noticesTopic().onUnknownBalloonClick(); }
    HeartbeatPulse& heartbeat() { return controller_->heartbeat(); }
    // The secret the controller built its control-API client with.
    const QString& clashApiSecret() const { return clashApiSecret_; }
    // One line through the controller's log, as a screen logs it.
    void log(const QString& text) { controller_->logUi(text); }
    // The adapter-not-ready streak raised to `streak`, as the stored count a
    // restore adds to this run's count raises it.
    void setAdapterStreak(int streak) { session().restoreAdapterNotReadyStreak(streak - session().adapterNotReadyStreak()); }
    SubscriptionTopic& subscription() { return controller_->subscriptionTopic(); }
    CoreRun& coreRun() { return controller_->connectionSession().coreRun(); }
    // One more pinned address in the running configuration, beside those the connect pinned.
    void pinDialAddress(const QString& host, const QString& address)
    {
        QMap<QString, QString> dial = coreRun().start().dialAddresses;
        dial.insert(host, address);
        coreRun().pinDialAddresses(std::move(dial));
    }
    TunnelWatch& tunnelWatch() { return controller_->connectionSession().tunnelWatch(); }
    LocationsTopic& locations() { return controller_->locationsTopic(); }
    NavigationSignals& signalsState() { return controller_->navSignals(); }
    ConnectionSession& session() { return controller_->connectionSession(); }
    // A retry for lost internet is pending: its own timer, or a round of
    // reconnect persistence that waits for the internet.
    bool noInternetRetryArmed() const
    {
        const ReconnectState& r = controller_->connectionSession().tunnelWatch().reconnect();
        if (r.reconnectPersistActive)
            return r.reconnectPersistTimer && r.reconnectPersistTimer->isActive() &&
                   r.reconnectPersistHint == ReconnectPersistHint::noInternet;
        return r.noInternetRetryTimer && r.noInternetRetryTimer->isActive();
    }
    // Brings the connection machine to "connected" without a core.
    void markConnected();
    // A real connect through the fake core up to a verified session, the
    // tunnel answering its probes (a subscription of one link when there is
    // no link yet).
    void connectVerified();

    // ---- health probes, self-heal and the reconnect guards ----
    QCoro::Task<> runHealthProbe() { return tunnelWatch().runHealthProbe(); }
    void scheduleHealthReconnect(const QString& reason, bool immediate = false, bool networkChange = false,
                                 bool resume = false)
    {
        tunnelWatch().scheduleHealthReconnect(reason, immediate, networkChange, resume);
    }
    void maybeDnsFail(const CoreStatWindow& window) { tunnelWatch().maybeDnsFail(window); }
    SelfHealTrack newSelfHeal(const QString& stage) { return tunnelWatch().newSelfHeal(stage, clock.wall()()); }
    void finishSelfHeal(const QString& outcome) { tunnelWatch().finishSelfHeal(outcome); }
    // The network-change monitor's and the resume detector's callbacks.
    void onNetworkChange() { tunnelWatch().onNetworkChange(); }
    void onSystemResume(Millis slept) { tunnelWatch().onSystemResume(slept); }
    void onTimerStall(Millis stall) { tunnelWatch().onTimerStall(stall); }
    void startHealthChecks() { tunnelWatch().startHealthChecks(); }
    QCoro::Task<> recheckNodeAddresses(const QString& reason) { return tunnelWatch().recheckNodeAddresses(reason); }
    // Reconnect persistence, the no-internet retry and the uplink wait.
    void armNoInternetRetry() { tunnelWatch().armNoInternetRetry(); }
    // A connect found no internet: the machine is in error and the no-internet screen shows.
    void showNoInternet()
    {
        controller_->machine().failBeforeStart(QStringLiteral("verify: no_internet"));
        drain();
        session().setErrorKey(QStringLiteral("error_no_internet"));
    }
    // An automatic series failed with `error` and persistence took over.
    void persistAfter(const QString& error, const QString& code = QString())
    {
        tunnelWatch().beginAutoSeries();
        tunnelWatch().reconnectPersistAfterError(error, code);
    }
    QCoro::Task<bool> awaitUplinkBeforeReconnect(int generation)
    {
        return tunnelWatch().awaitUplinkBeforeReconnect(generation);
    }
    // A session of an earlier run taken from the secure store as the start-up restore takes it
    // (the restore itself stays pending and /me is not read): the token and the URL; the epoch stays.
    void seedSession(const QString& token, const std::optional<QString>& subUrl);
    // Another session of the same account: a new token, the e-mail and the URL stay.
    void renewToken(const QString& token);
    SessionOperationContext captureSession() const { return controller_->accountTopic().captureSessionOperation(); }
    QCoro::Task<> restoreSession() { return accountTopic().restoreSession(); }
    QCoro::Task<> repairPersistedSession() { return accountTopic().repairPersistedSession(); }
    QCoro::Task<bool> enqueueSessionStorage(std::function<QCoro::Task<bool>()> task)
    {
        return accountTopic().enqueueSessionStorage(std::move(task));
    }
    QCoro::Task<std::optional<QString>> ensureDeviceId() { return controller_->accountTopic().ensureDeviceId(); }
    const std::optional<QString>& deviceId() const { return controller_->accountTopic().deviceId(); }
    // The device id as a start with `id` in the storage cache loads it; `id`
    // must be a usable one (64 lower-case hex digits), and the one of this run.
    void useDeviceId(const QString& id)
    {
        storage->items.insert(QStringLiteral("deviceId.v2"), id);
        if (run(ensureDeviceId()) != id)
            throw std::logic_error("the controller runs with another device id");
    }
    QString encodeTelemetryOwner(const QString& owner, const QString& token) const
    {
        return controller_->accountTopic().encodeTelemetryOwner(owner, token);
    }
    // The telemetry owner a later run restores from `record`, stored beside the token `token`.
    static std::optional<QString> restoredTelemetryOwner(const std::optional<QString>& record, const QString& token)
    {
        Options options;
        options.stored[QStringLiteral("clientToken")] = token;
        if (record)
            options.stored[QStringLiteral("telemetryOwnerScope")] = *record;
        ControllerHarness later(options);
        later.run(later.restoreSession());
        return later.telemetryTopic().telemetryOwner();
    }
    // The backend's /me answers `account` and the controller re-reads it, under the session held.
    void setAccount(const AccountInfo& account);
    Lifecycle& lifecycle() { return controller_->lifecycle(); }
    // The settings store's and topics' steps, run to their end (or started, for the tasks).
    void saveSettings() { run(controller_->settingsStore().saveSettings()); }
    QCoro::Task<> saveSettingsRequired() { return controller_->settingsStore().saveSettingsRequired(); }
    void ensureSettingsRestored() { run(controller_->settingsStore().ensureSettingsRestored()); }
    QCoro::Task<> startSettingsRestore() { return controller_->settingsStore().ensureSettingsRestored(); }
    QCoro::Task<AccessCheckResult> checkSubscriptionAccess(AccessStage stage)
    {
        return controller_->subscriptionTopic().checkSubscriptionAccess(stage);
    }
    void applyAccessDenied(const SubscriptionAccess& access)
    {
        controller_->subscriptionTopic().applyAccessDenied(access);
    }
    void dropStaleExpiredBlock() { controller_->subscriptionTopic().dropStaleExpiredBlock(); }
    void onPushAccess(const PushAccessFrame& frame) { controller_->subscriptionTopic().onPushAccess(frame); }
    void refreshBlockedSubscriptionOnFocus() { controller_->subscriptionTopic().refreshBlockedSubscriptionOnFocus(); }
    QCoro::Task<> refreshSubscriptionAfterPayment()
    {
        return controller_->subscriptionTopic().refreshSubscriptionAfterPayment();
    }
    void openSubscriptionActivation(const QString& reason)
    {
        controller_->subscriptionTopic().openSubscriptionActivation(reason);
    }
    QCoro::Task<> restoreSplitTunnel() { return controller_->splitTunnelTopic().restoreSplitTunnel(); }
    void startRefreshTimer() { controller_->subscriptionTopic().startRefreshTimer(); }
    NodePicker& nodePicker() { return controller_->connectionSession().nodePicker(); }
    void startAttempt(bool reconnect, const QString& source, bool byHand = false)
    {
        session().startAttempt(reconnect, source, byHand);
    }
    void setConnectGeneration(int generation) { session().setConnectGeneration(generation); }
    QCoro::Task<> refreshProfilesWithRetry(bool waitActivation) { return session().refreshProfilesWithRetry(waitActivation); }
    QCoro::Task<> restoreFirstConnectFlag() { return session().restoreFirstConnectFlag(); }
    // Gives the controller a session and the subscription links, through a refresh.
    void subscribe(const QStringList& links);
    // The same refresh, the panel answering with `answer` (or throwing from it, the way a stub,
    // a failed fetch or a body of no usable link ends a refresh).
    void subscribeAnswering(std::function<FetchResult(const QUrl&)> answer);
    // A refresh the panel fails with `message`: the subscription's error of the moment.
    void failSubscription(const QString& message)
    {
        subscribeAnswering([message](const QUrl&) -> FetchResult { throw SubscriptionException(message); });
    }
    // Begins an attempt and lets the machine start the core in the background.
    void beginConnect(bool byHand = true);
    Millis startPauseFor() { return nodePicker().startPauseFor(); }
    QCoro::Task<QMap<QString, QString>> nodeDialAddresses(QList<VlessLink> links, std::optional<VlessLink> active)
    {
        return nodePicker().nodeDialAddresses(std::move(links), std::move(active));
    }
    QCoro::Task<> decideStartByFastCheck(QList<VlessLink> links)
    {
        return nodePicker().decideStartByFastCheck(session().connectGeneration(), std::move(links));
    }
    void ensureFastCheck(const QList<VlessLink>& links) { nodePicker().ensureFastCheck(links); }
    void noteEntryFailure(const VlessLink& link, const QString& why) { nodePicker().noteEntryFailure(link, why); }
    QCoro::Task<bool> coreShowsProgress() { return session().coreShowsProgress(); }
    void onCoreLogLeversChanged(CoreLogMode mode, int rate) { session().onCoreLogLeversChanged(mode, rate); }
    // The core log tail as the diagnosis reads it: within its budget, else nothing.
    QCoro::Task<std::optional<QString>> readCoreTailQuiet() { return session().readCoreTailQuiet(); }
    std::optional<StartRetryPlan> onCoreStartFailed(std::exception_ptr error)
    {
        return session().onCoreStartFailed(std::move(error));
    }
    void onCoreProcessTrace(const QString& event, const Json& fields) { session().onCoreProcessTrace(event, fields); }
    QCoro::Task<> markFirstConnectDone() { return session().markFirstConnectDone(); }
    // Core stop and exit, the machine's reactions and the failure reports.
    // A core run of the controller that the fake manager runs too, started at `startedAt` (local time).
    CoreRunId startCoreRun(const QDateTime& startedAt)
    {
        const QList<VlessLink> links = coreRun().start().coreLinks;
        const CoreRunId run = coreRun().spawnRun(links, coreRun().start().coreMtu, startedAt);
        core->run = run;
        return run;
    }
    void onMachineState(VpnConnectionState state) { session().onMachineState(state); }
    void onConnectRetry(const ConnectRetryNotice& notice) { session().onConnectRetry(notice); }
    QString connectErrorCode(const QString& error) const { return controller_->connectionSession().connectErrorCode(error); }
    QCoro::Task<> stopCore() { return session().stopCore(); }

    // ---- verification, node ranking and reach probes ----
    QCoro::Task<> awaitNodeRankForFailover()
    {
        return nodePicker().awaitNodeRankForFailover(session().connectGeneration());
    }
    std::optional<VlessLink> bestRankedUntried() { return nodePicker().bestRankedUntried(); }
    bool canSwitchInPlace(const VlessLink& link) const
    {
        return controller_->connectionSession().nodePicker().canSwitchInPlace(link);
    }
    NodeAddressCache& nodeAddresses() { return nodePicker().nodeAddresses(); }

    // ---- failover, all nodes failed ----
    qint64 connectElapsedMs() const { return controller_->connectionSession().connectElapsedMs(); }

    // ---- server locations ----
    QCoro::Task<> runLocationSwitch(const QString& source, bool byHand = false)
    {
        return controller_->locationsTopic().runSwitch(source, byHand);
    }
    void noteServedLocation(const ServedLocation& served) { controller_->locationsTopic().noteServedLocation(served); }
    bool clearLocationSessionFallback(const QString& reason)
    {
        return controller_->locationsTopic().clearSessionFallback(reason);
    }
    std::optional<QString> requestedLocation() const { return controller_->locationsTopic().requestedLocation(); }
    // The catalogue (keeping the choice it holds) or the choice, as the
    // "settings" document of an earlier run restores them.
    void restoreLocations(const LocationsCatalog& catalog);
    void restoreChosenLocation(const std::optional<QString>& code);
    // A forced ping round in which the pinger measures `round`.
    void measurePings(const PingRound& round);

    // ---- the Telegram proxy and the browser check ----
    QCoro::Task<> startRememberedTelegramSocks() { return controller_->splitTunnelTopic().startRememberedTelegramSocks(); }
    QCoro::Task<> armTelegramRestoreWindow() { return controller_->splitTunnelTopic().armTelegramRestoreWindow(); }
    void checkBrowserExtensions() { controller_->splitTunnelTopic().checkBrowserExtensions(); }
    QCoro::Task<> runBrowserCheck(BrowserCheckSource source)
    {
        return controller_->splitTunnelTopic().runBrowserCheck(false, source);
    }
    // A browser check (a recheck when asked) whose probes find `verdict`.
    void findBrowserVerdict(const BrowserExtensionVerdict& verdict, bool recheck = false)
    {
        browserVerdictAnswer = verdict;
        run(controller_->splitTunnelTopic().runBrowserCheck(recheck, recheck ? BrowserCheckSource::recheck
                                                                             : BrowserCheckSource::session));
        drain();
    }
    void findBrowserHolder(BrowserProxyHolder holder)
    {
        BrowserExtensionVerdict verdict;
        verdict.holder = holder;
        findBrowserVerdict(verdict);
    }
    // While connected: the watch sees Telegram go through a foreign proxy until
    // that is confirmed, then straight to Telegram, which raises the short
    // notice that Telegram works again.
    void clearTelegramForeignProxy()
    {
        using namespace std::chrono_literals;
        telegramConnections = {{QStringLiteral("45.67.89.10"), 443, TelegramTcpState::established}};
        advance(10'000ms);
        advance(20'000ms);
        telegramConnections = {{QStringLiteral("149.154.167.51"), 443, TelegramTcpState::established}};
        advance(20'000ms);
    }

    // ---- telemetry transport, privacy purge, diagnostics and attribution ----
    TelemetryTopic& telemetryTopic() { return controller_->telemetryTopic(); }
    std::optional<QString> telemetryScope() const { return controller_->telemetryTopic().telemetryScope(); }
    // The backend's /me answers an active account `accountId` on the session held: its owner of telemetry.
    void answerAccountOf(const QString& accountId);
    void refreshTelemetryContext() { telemetryTopic().refreshTelemetryContext(); }
    void releaseRevokeCarry() { telemetryTopic().releaseRevokeCarry(); }
    QCoro::Task<> sendTelemetryBatch(TelemetryBatch batch) { return telemetryTopic().sendTelemetryBatch(std::move(batch)); }
    QCoro::Task<std::optional<Json>> sendHeartbeat(Json body) { return telemetryTopic().sendHeartbeat(std::move(body)); }
    QCoro::Task<std::optional<Json>> waitHeartbeat(HeartbeatWaitRequest plan, Json body)
    {
        return telemetryTopic().waitHeartbeat(plan, std::move(body));
    }
    HeartbeatSnapshot pulseSnapshot() const { return controller_->telemetryTopic().pulseSnapshot(); }
    QCoro::Task<> retryPrivacyPurge() { return telemetryTopic().retryPrivacyPurge(); }
    void onDiagnosticLeversChanged(bool debugLog, bool diagUpload)
    {
        telemetryTopic().onDiagnosticLeversChanged(debugLog, diagUpload);
    }
    std::optional<QString> diagnosticOwnerScope() const
    {
        return controller_->telemetryTopic().diagnosticOwnerScope();
    }
    void activateDiagnosticsAfterRestore() { telemetryTopic().activateDiagnosticsAfterRestore(); }
    // Collects `report` through the real collection, as the system check does.
    void collectEnv(EnvReport report)
    {
        envReport = std::move(report);
        run(controller_->refreshEnvReport());
    }
    QCoro::Task<> shutdownDiagnostics() { return telemetryTopic().shutdownDiagnostics(); }
    DiagService& diag() { return controller_->diag(); }
    UpdateManager& updates() { return controller_->updateManager(); }
    UpdatesTopic& updatesTopic() { return controller_->updatesTopic(); }
    SupportTopic& supportTopic() { return controller_->supportTopic(); }
    QCoro::Task<> prepareForUpdate() { return updatesTopic().prepareForUpdate(); }
    QCoro::Task<> persistBeforeUpdateExit() { return updatesTopic().persistBeforeUpdateExit(); }
    QCoro::Task<> resumeAfterUpdateIfArmed() { return updatesTopic().resumeAfterUpdateIfArmed(); }
    void startUpdateChecks() { updatesTopic().startUpdateChecks(); }
    void loadUpdateNotice() { updatesTopic().loadUpdateNotice(); }
    void nudgeStartupUpdateCheckOnUplink() { updatesTopic().nudgeStartupUpdateCheckOnUplink(); }
    void onPulseUpdateFlag(const HeartbeatUpdateFlag& flag) { controller_->onPulseUpdateFlag(flag); }
    void resumeDeferredMandatoryUpdate() { updatesTopic().resumeDeferredMandatoryUpdate(); }
    void onUpdateReport(const UpdateReport& report) { updatesTopic().onUpdateReport(report); }
    // The update keys of a settings document as the restore hands them over, e.g. a stored notice.
    void restoreUpdateSettings(const Json& doc) { updatesTopic().restoreSettings(SettingsReader(doc, {}, {})); }
    void onContentRevChanged(const HeartbeatSubRevChange& change) { notices().onContentRevChanged(change); }
    Json contentEnv() const { return controller_->noticesTopic().contentEnv(); }
    QuestsTopic& quests() { return controller_->questsTopic(); }
    // The quests topic's keys as the next settings write stores them.
    Json questSettings()
    {
        Json doc = Json::object();
        quests().writeSettings(doc);
        return doc;
    }
    int questClicks(const QString& button)
    {
        const Json doc = questSettings();
        return doc.contains("questClicks") ? doc["questClicks"].value(button.toStdString(), 0) : 0;
    }
    QCoro::Task<> refreshQuest(const QString& source, bool force = false)
    {
        return controller_->refreshQuest(source, force);
    }
    void onQuestRevChanged(const HeartbeatSubRevChange& change) { quests().onQuestRevChanged(change); }
    void flushPendingPollAnswer() { quests().flushPendingPollAnswer(); }
    // Caches a plan list of `codes` as the backend sends it and lets the account side read it
    // again, as the Plans tab does (the family plan on sale comes from it).
    void listPlans(const QStringList& codes)
    {
        Json plans = Json::array();
        for (const QString& code : codes)
            plans.push_back(Json{{"code", code.toStdString()}, {"months", 1}, {"priceRub", 100}});
        run(controller_->plansCache().save(QString::fromStdString(Json{{"plans", plans}}.dump()), clock.wall()()));
        run(controller_->refreshPlanAnchor());
    }
    // ---- subscription notices and the notification permission ----
    // The service notices of a heartbeat answer, handed over as the heartbeat hands them,
    // and what they start run as far as it goes without time moving.
    void receiveServiceNotices(const QList<ServiceNotice>& notices)
    {
        controller_->handleServiceNotices(notices);
        settleNow();
    }
    // The subscription-notice memory as the next settings write stores it.
    SubNoticeLedger subNoticeLedger()
    {
        SubNoticeLedger ledger;
        ledger.restore(noticeSettings().value("subNotices", Json::object()));
        return ledger;
    }
    // A subscription notice kept by an earlier run, as the settings bring it back.
    void rememberSubNotice(const ServiceNotice& notice)
    {
        SubNoticeLedger ledger = subNoticeLedger();
        ledger.remember(notice);
        restoreNoticeSettings({{"subNotices", ledger.toJson()}});
    }
    void maybePromptBroadcast() { notices().maybePromptBroadcast(); }
    QCoro::Task<> readNotificationAuth(const QString& why)
    {
        return controller_->noticesTopic().readNotificationAuth(why);
    }
    QCoro::Task<> maybeAskNotificationAuth() { return controller_->noticesTopic().maybeAskNotificationAuth(); }
    void onNotificationAuthAnswer(const NotificationAuthAnswer& answer)
    {
        controller_->noticesTopic().onNotificationAuthAnswer(answer);
    }
    // Consent proven and diagnostics active, as after a normal start-up. The
    // consent is proven only once diagnostics are on, so that nothing is
    // handed to the queue before the test has set up its session.
    void activateTelemetry()
    {
        ensureSettingsRestored();
        controller_->settingsStore().setDiagConsentProven(false);
        telemetryTopic().activateDiagnosticsAfterRestore();
        controller_->settingsStore().setDiagConsentProven(true);
    }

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
    std::optional<QString> coreLogTail;    // what a read of the core's log file finds
    int logFlushes = 0;
    // How often the backend pipeline's pooled client was dropped.
    int apiClientResets = 0;
    // How often the primary API host was probed.
    int primaryProbes = 0;
    qint64 nextLaunchCount = 1;
    QStringList connectGateSources;
    bool connectGateAnswer = true;
    // While set and not fired, the gate holds every connect before it answers.
    std::shared_ptr<OneShotSignal> connectGateHold;
    // What the power state says of the last wake; unknown (a full wake) when empty.
    std::optional<WakeKind> wakeKind;
    // Whether the machine has an uplink.
    bool uplink = true;
    // Diagnostic packages: the spool and quota in memory, and the packages
    // that passed the owner check, answered by `diagAnswer` (sent when unset).
    std::shared_ptr<CountingDiagSpool> diagSpool = std::make_shared<CountingDiagSpool>();
    QList<DiagUploadRequest> diagUploads;
    std::function<DiagUploadDecision(const DiagUploadRequest&)> diagAnswer;
    QList<ApiCall> apiCalls;
    // What the diagnostic transports (telemetry batches, diagnostic packages) put on the wire, in order.
    QList<QUrl> diagnosticRequests;
    // The heartbeat's requests (they go through their own port).
    QList<ApiCall> pulseCalls;
    // The heartbeat requests' headers and bodies, in order.
    QList<HttpHeaders> pulseHeaders;
    QStringList pulseBodies;
    // The installer-log functions the controller was built with (no log by default).
    InstallerLogHooks installerLog;
    // What the environment probe answers (an empty report by default).
    EnvReport envReport;
    // Answers of the API client by URL path (503 for a path without one).
    QMap<QString, std::function<QCoro::Task<HttpResult>()>> api;
    // Holds answers that are meant to hang; fired when the harness goes.
    std::shared_ptr<OneShotSignal> apiHold = std::make_shared<OneShotSignal>();
    // The subscription panel: answers each fetch (or throws as the fetch
    // would); empty bodies when unset. The headers of every fetch, in order.
    std::function<FetchResult(const QUrl&)> panel;
    QList<HttpHeaders> panelHeaders;
    ClockCheck clockCheck;
    bool autostartDecided = false;
    bool autostartEnabled = false;
    bool autostartSwitchOk = false;
    int autostartSwitches = 0;
    int autostartMarks = 0;
    // How often the device-id provider read the hardware.
    int hardwareReads = 0;
    // Node host lookups: the answer per host (none when absent) and the hosts asked, in order.
    QMap<QString, QStringList> nodeLookups;
    QStringList nodeLookupHosts;
    // Telegram Desktop: whether it is installed, whether a link opens, and the links handed over.
    bool telegramInstalled = false;
    bool telegramLinkOpens = false;
    QStringList telegramLinks;
    // Whether the file manager shows the log folder.
    bool logsFolderOpens = false;
    // The connections Telegram holds, as each snapshot of the watch sees them, and the snapshots taken.
    QList<TelegramConnection> telegramConnections;
    int telegramSnapshots = 0;
    // The browser check's verdict: the platform's decision over what its probes read unless one is given.
    std::optional<BrowserExtensionVerdict> browserVerdictAnswer;
    int browserDecisions = 0;
    // Location ping rounds: what each round was asked, and the scripted pinger (no result when unset).
    struct PingCall {
        bool vpnOn = false;
        QString currentHost;
        int locations = 0;
    };
    QList<PingCall> pingRounds;
    std::function<QCoro::Task<std::optional<PingRound>>(QList<ServerLocation>, bool, QString)> pinger;
    // The install hand-off marker as stored; an unreadable one throws on reading,
    // a refused write answers false. Every write, in order (none: deleted).
    std::optional<StartupUpdateAttempt> startupMarker;
    bool startupMarkerUnreadable = false;
    bool startupMarkerWriteFails = false;
    QList<std::optional<StartupUpdateAttempt>> startupMarkerWrites;
    // The update's disk-image platform, serving its image into a folder of its own.
    TempFolder updateFolder;
    std::shared_ptr<FakeDmg> dmg = std::make_shared<FakeDmg>(updateFolder.file(QStringLiteral("update")));
    // What went to the clipboard, in order; a failing clipboard throws.
    QStringList clipboard;
    bool clipboardFails = false;
    // The fast check's card sources and its probe (silent when unset).
    QList<QHostAddress> cardSources;
    FastCheckPairProbe fastCheckProbe;

private:
    void settle(const std::function<bool()>& done, Millis limit);

    std::unique_ptr<TestController> controller_;
    // The default telemetry outbox, kept so that events() can read it.
    std::shared_ptr<RecordingTelemetryOutbox> telemetryOutbox_;
    QString clashApiSecret_;
};
