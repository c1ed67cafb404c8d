// The connection side's place in the controller: the session built from the
// topics it reads, its ports and sinks, and the reactions of the other topics
// to what the session tells.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/access_gate.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/app_log.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/locations_topic.h"
#include "ui/state/app_controller/notices_topic.h"
#include "ui/state/app_controller/preferences.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/split_tunnel_topic.h"
#include "ui/state/app_controller/subscription_topic.h"
#include "ui/state/app_controller/telemetry_topic.h"
#include "ui/state/app_controller/traffic_counters.h"
#include "ui/state/app_controller/updates_topic.h"
#include "ui/state/bypass_list_store.h"
#include "ui/state/ip_ranges_store.h"
#include "ui/state/support_contacts_store.h"
#include "core/bounded_diagnostic_read.h"
#include "core/diag_upload.h"
#include "core/hasher.h"

// The connection state machine with its thirteen callbacks; they reach the
// session, which is built later, only when the machine runs.
void AppController::buildConnectionMachine()
{
    ConnectionStateMachine::Callbacks callbacks;
    callbacks.isCoreBusy = [this] {
        return coreProcess_->currentRun().has_value() || coreProcess_->startingRunId().has_value() ||
               session_->coreRun().startRunning();
    };
    callbacks.coreShowsProgress = [this] { return session_->coreShowsProgress(); };
    callbacks.wantsLongConnectBudget = [this] { return !session_->firstConnectDone(); };
    callbacks.onConnectRetry = [this](const ConnectRetryNotice& notice) { session_->onConnectRetry(notice); };
    callbacks.onCoreExitWhileConnecting = [this] { return session_->onCoreExitWhileConnecting(); };
    callbacks.onOrphanStart = [this] {
        Json fields = Json::object();
        fields["total_ms"] = session_->connectElapsedMs();
        session_->connectTrace(QStringLiteral("orphan_start"), fields);
    };
    callbacks.onCoreStartFailed = [this](std::exception_ptr error) { return session_->onCoreStartFailed(error); };
    callbacks.onStartPauseWaited = [this](Millis waited) { session_->onStartPauseWaited(waited); };
    callbacks.onStopRetry = [this](int retry, Millis wait) { session_->onMachineStopRetry(retry, wait); };
    callbacks.onWatchdogRestart = [this] { session_->tunnelWatch().onWatchdogRestart(); };
    callbacks.startCore = [this] { return session_->startCore(); };
    callbacks.startPauseFor = [this] { return session_->nodePicker().startPauseFor(); };
    callbacks.stopCore = [this] { return session_->stopCore(); };
    machine_.set(std::make_unique<ConnectionStateMachine>(std::move(callbacks), ports_.timerFactoryPort,
                                                          ports_.monotonicNowPort));
}

// The locations read the machine, the account and the subscription; the
// connect generation reaches them through the session's signal.
void AppController::buildLocations()
{
    locationsTopic_ = std::make_unique<LocationsTopic>(
        locationsHost(), ports_, LocationsReads{machine(), *accountTopic_, *subscriptionTopic_, settingsStore()});
}

// The split tunnel reads the machine, the access gate and the topics built
// before it; the session's facts reach it through the session's signals.
void AppController::buildSplitTunnel()
{
    const SplitTunnelReads reads{machine(), *accessGate_, *accountTopic_, *locationsTopic_,
                                 *updatesTopic_, lifecycle(), prefs(), settingsStore()};
    splitTunnelTopic_ = std::make_unique<SplitTunnelTopic>(splitTunnelHost(), ports_, reads);
}

// The session reads the topics built before it and reaches the rest through its hooks.
void AppController::buildConnectionSession()
{
    ConnectionSessionHooks hooks;
    hooks.log = logSink();
    hooks.timers = ports_.timerFactoryPort;
    hooks.uptime = ports_.monotonicNowPort;
    hooks.managedRun = [this] { return coreProcess_->currentRun(); };
    hooks.coreStarting = [this] { return coreProcess_->startingRunId().has_value(); };
    hooks.probeAlive = [this](Millis limit) { return clashApi_->probeAlive(limit); };
    connectRoadHooks(hooks);
    fillCoreRunHooks(hooks);
    hooks.picker = nodePickerHooks();
    hooks.watch = tunnelWatchHooks();
    const ConnectionTopics topics{machine(),         *subscriptionTopic_, *locationsTopic_, *splitTunnelTopic_,
                                  *updatesTopic_,    *noticesTopic_,      *telemetryTopic_, *accountTopic_,
                                  lifecycle(),       settingsStore(),     prefs()};
    session_ = std::make_unique<ConnectionSession>(std::move(hooks), *accessGate_, topics);
    wireConnectionReactions();
}

// The other topics follow what the session tells.
void AppController::wireConnectionReactions()
{
    LocationsTopic* locations = locationsTopic_.get();
    QObject::connect(session_.get(), &ConnectionSession::networkChanged, locations, &LocationsTopic::onNetworkChange);
    QObject::connect(session_.get(), &ConnectionSession::connectGenerationChanged, locations,
                     &LocationsTopic::onConnectGeneration);
    SplitTunnelTopic* splitTunnel = splitTunnelTopic_.get();
    QObject::connect(session_.get(), &ConnectionSession::connectionStateChanged, splitTunnel,
                     &SplitTunnelTopic::onConnectionState);
    QObject::connect(session_.get(), &ConnectionSession::tunnelVerified, splitTunnel,
                     &SplitTunnelTopic::onTunnelVerified);
    QObject::connect(session_.get(), &ConnectionSession::connectPhaseChanged, splitTunnel,
                     &SplitTunnelTopic::onConnectPhase);
    QObject::connect(session_.get(), &ConnectionSession::connectGenerationChanged, splitTunnel,
                     &SplitTunnelTopic::onConnectGeneration);
    QObject::connect(session_.get(), &ConnectionSession::coreListsRecorded, splitTunnel,
                     &SplitTunnelTopic::onCoreListsRecorded);
    QObject::connect(session_.get(), &ConnectionSession::healthReconnectPendingChanged, splitTunnel,
                     &SplitTunnelTopic::onHealthReconnectPending);
    QObject::connect(session_.get(), &ConnectionSession::lastFailureKindChanged, telemetryTopic_.get(),
                     &TelemetryTopic::onLastFailureKind);
    // The controller's own counters and services that follow the connection.
    ConnectionSession* session = session_.get();
    QObject::connect(session, &ConnectionSession::trafficSessionBegan, this, [this] { traffic().clearSessionBytes(); });
    QObject::connect(session, &ConnectionSession::coreTrafficEnded, this, [this] { traffic().clearRates(); });
    QObject::connect(session, &ConnectionSession::networkUnderAppChanged, this, [this] {
        services_.resetApiHttpClient();
        supportContacts_->onNetworkChanged();
    });
    QObject::connect(session, &ConnectionSession::backendHostUnresolved, this, [this] {
        services_.endpoints->noteFailure(services_.endpoints->activeHost(), QStringLiteral("dns"));
    });
    QObject::connect(session, &ConnectionSession::systemResumed, this, [this] { services_.resetApiHttpClient(); });
    QObject::connect(session, &ConnectionSession::networkRecoveryBegan, this,
                     [this] { supportContacts_->onNetworkChanged(); });
}

// What the choice of the node reaches of the rest: the log
// and the running core with its control API.
NodePickerHooks AppController::nodePickerHooks()
{
    NodePickerHooks hooks;
    hooks.ports = &ports_;
    hooks.log = [this](const QString& text) { log(text); };
    hooks.localLog = [this](const QString& text) { log(text, {.localOnly = true}); };
    hooks.changed = [this] { notifyListeners(); };
    hooks.startDetached = [this](QCoro::Task<> task, const QString& what) { startDetachedTask(std::move(task), what); };
    hooks.nowUtc = [this] { return nowUtc(); };
    hooks.managedRun = [this] { return coreProcess_->currentRun(); };
    hooks.proxyDelay = [this](QString tag, QString url, int timeoutMs) {
        return clashApi_->proxyDelay(std::move(tag), std::move(url), timeoutMs);
    };
    hooks.selectProxy = [this](QString group, QString name, Millis limit) {
        return clashApi_->selectProxy(std::move(group), std::move(name), limit);
    };
    return hooks;
}

// What the watch over the tunnel reaches of the rest: the log and events, the
// probes, the traffic figures, and what else follows a network change or a wake.
TunnelWatchHooks AppController::tunnelWatchHooks()
{
    TunnelWatchHooks hooks;
    hooks.ports = &ports_;
    hooks.log = [this](const QString& text) { log(text); };
    hooks.localLog = [this](const QString& text) { log(text, {.localOnly = true}); };
    hooks.logRepeat = [this](RepeatLogLine line, const QString& text, const QString& key) {
        logRepeat(line, text, key);
    };
    hooks.event = [this](TelemetryEventType type, Json data, TelemetryLevel level, QString message) {
        event(type, {.data = std::move(data), .level = level, .message = std::move(message)});
    };
    hooks.changed = [this] { notifyListeners(); };
    hooks.startDetached = [this](QCoro::Task<> task, const QString& what) { startDetachedTask(std::move(task), what); };
    hooks.nowUtc = [this] { return nowUtc(); };
    hooks.probeAlive = [this](Millis limit) { return clashApi_->probeAlive(limit); };
    hooks.tunnelProbe = [this] { return p2Probe_.get(); };
    hooks.directProbe = [this] { return p3Probe_.get()(); };
    hooks.coreAlive = [this] {
        return coreProcess_->currentRun().has_value() || coreProcess_->startingRunId().has_value();
    };
    hooks.readWakeKind = readWakeKind_;
    hooks.showTraffic = [this](const TrafficSnapshot& snapshot) {
        return traffic().noteSnapshot(snapshot.up, snapshot.down, snapshot.uploadTotal, snapshot.downloadTotal);
    };
    hooks.trafficChanged = [this] { emit trafficChanged(); };
    return hooks;
}

// What the connect road, its attempts, the machine reactions, the
// verification and the reach probes reach of the controller: its ports, the
// log and telemetry, the probes and the screen requests.
void AppController::connectRoadHooks(ConnectionSessionHooks& hooks)
{
    hooks.ports = &ports_;
    hooks.logLine = [this](const QString& text, std::optional<QString> wire, bool localOnly) {
        log(text, {.wire = std::move(wire), .localOnly = localOnly});
    };
    hooks.event = [this](TelemetryEventType type, std::optional<Json> data, TelemetryLevel level, QString message) {
        event(type, {.data = std::move(data), .level = level, .message = std::move(message)});
    };
    hooks.addTelemetry = [this](TelemetryEvent made) { telemetry_->add(std::move(made)); };
    hooks.changed = [this] { notifyListeners(); };
    hooks.coreProcess = [this]() -> CoreProcessPort& { return *coreProcess_; };
    hooks.connectGate = [this](QString source) { return connectGate_(std::move(source)); };
    hooks.storage = [this] { return storage_; };
    hooks.apiHttp = [this] { return services_.apiHttp; };
    hooks.tunnelProbe = [this](int limitMs) { return p2Probe_.get()(limitMs); };
    hooks.directProbe = [this] { return p3Probe_.get()(); };
    hooks.nodeUnreachable = [this] { return nodeUnreachableProbe_.get()(); };
    hooks.startTraffic = [this] { clashApi_->startTrafficInBackground(); };
    hooks.startTrial = [this] { return startTrial(); };
    hooks.requestEmailGate = [this](const QString& source) { requestEmailGate(source); };
    hooks.requestCheckoutSheet = [this] { requestCheckoutSheet(); };
}

// What the core start, stop, exit and log reach of the controller.
void AppController::fillCoreRunHooks(ConnectionSessionHooks& hooks)
{
    hooks.nowUtc = [this] { return nowUtc(); };
    hooks.now = [this] { return ports_.now(); };
    hooks.clashApiSecret = [this] { return clashApiSecret_.get(); };
    hooks.coreLogClock = [this] { return ports_.coreLogClockPort(); };
    hooks.coreDebugLog = [this] { return heartbeat_->debugLog; };
    hooks.telemetryBacklogged = [this] { return telemetry_.isSet() && telemetry_->bulkBacklogged(); };
    hooks.appLog = [this](const QString& text) { event(TelemetryEventType::appLog, {.message = text}); };
    hooks.readCoreLog = [this] { return boundedCoreLogRead_->read(); };
    hooks.clashApi = [this]() -> ClashApiPort& { return *clashApi_.get(); };
    hooks.startDetached = [this](QCoro::Task<> task, const QString& what) {
        startDetachedTask(std::move(task), what);
    };
    hooks.repeatLogAllows = [this](RepeatLogLine line, const QString& key) {
        return appLog().allowRepeat(line, key, nowUtc());
    };
    hooks.sha256Hex = [this](const QByteArray& data) { return hasher_.get()->sha256Hex(data); };
    hooks.sendDiagnosticPackage = [this](const QString& traceId, const std::optional<QString>& tail,
                                         const QString& kind, const QString& summary) {
        const QStringList lines(logLines().begin(), logLines().end());
        const EnvReport env = telemetryTopic_->envReport().value_or(EnvReport::placeholder());
        startDetached(diag_->maybeSend(lines, traceId, tail, env, kind, summary), logSink(),
                      QStringLiteral("diagnostic package"));
    };
    hooks.createWintunOwner = [this](WintunTraceHook onTrace) {
        return ports_.createWintunLifetimeOwnerPort(std::move(onTrace), ports_.monotonicNowPort,
                                                    ports_.timerFactoryPort);
    };
    hooks.probeAdapterDeath = [this] { return ports_.readAdapterDeathSignalsPort(); };
    hooks.isElevated = [this] { return ports_.isElevatedPort(); };
    hooks.bypassListVersion = [this]() -> std::optional<QString> {
        const std::optional<ServerBypassList>& list = bypass_->list();
        return list ? std::optional<QString>(list->listVersion()) : std::nullopt;
    };
    hooks.serverRanges = [this] { return ipRanges_->ranges().has_value(); };
    hooks.allocateClashEndpoint = [this] { return ports_.allocateClashEndpointPort(); };
    hooks.expectTunSlot = [this] { networkChangeMonitor_->expectTarnwickTunSlot(); };
    hooks.chooseBypassDns = [this] { return ports_.chooseSystemBypassDnsPort(); };
    hooks.invalidatePendingSubscription = [this] { subscription_->invalidatePending(); };
}

// What the split-tunnel topic reaches of the controller besides what it reads:
// the log and events, the storage, the server lists and the session's roads.
SplitTunnelHost AppController::splitTunnelHost()
{
    SplitTunnelHost hub;
    hub.log = [this](const QString& text) { log(text); };
    hub.logRepeat = [this](RepeatLogLine line, const QString& text, const std::optional<QString>& key) {
        logRepeat(line, text, key);
    };
    hub.event = [this](TelemetryEventType type, Json data, QString message) {
        event(type, {.data = std::move(data), .message = std::move(message)});
    };
    hub.changed = [this] { notifyListeners(); };
    hub.storage = [this] { return storage_; };
    hub.bypass = [this]() -> BypassListService& { return *bypass_; };
    hub.ipRanges = [this]() -> IpRangesService& { return *ipRanges_; };
    hub.plannedCoreRestart = [this](QString why) { return session_->plannedCoreRestart(std::move(why)); };
    hub.connect = [this](QString source) { return connect(std::move(source)); };
    hub.disconnect = [this] { return disconnect(); };
    hub.noteUiClick = [this](const QString& button, const QString& screen) { noteUiClick(button, screen); };
    hub.nowUtc = wallClock();
    return hub;
}

// What the locations topic reaches of the controller besides what it reads:
// the log, the settings writes, the UI-click telemetry and its API client.
LocationsHost AppController::locationsHost()
{
    LocationsHost hub;
    hub.log = [this](const QString& text) { log(text); };
    hub.changed = [this] { notifyListeners(); };
    hub.persistSettings = [this] { settingsStore().persistSettings(); };
    hub.noteUiClick = [this](const QString& button, const QString& screen, const Json& extra) {
        noteUiClick(button, screen, extra);
    };
    hub.makeApi = [this] {
        return std::make_shared<LocationsApiClient>(apiBase(), services_.apiHttp, appTag(), ports_.timerFactoryPort);
    };
    hub.dropPendingRefresh = [this] { subscription_->invalidatePending(); };
    return hub;
}
