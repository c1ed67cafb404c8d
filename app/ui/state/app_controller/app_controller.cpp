// The hub: construction in its fixed order, the services it holds and the
// few getters every topic shares.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/access_gate.h"
#include "ui/state/app_controller/app_lifecycle.h"
#include "ui/state/app_controller/lifecycle_sequences.h"
#include "ui/state/app_controller/service_settings.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/preferences.h"
#include "ui/state/app_controller/app_log.h"
#include "ui/state/app_controller/traffic_counters.h"
#include "ui/state/app_controller/navigation_signals.h"
#include "ui/state/app_controller/telemetry_topic.h"
#include "ui/state/app_controller/locations_topic.h"
#include "ui/state/app_controller/split_tunnel_topic.h"
#include "ui/state/app_controller/updates_topic.h"
#include "ui/state/app_controller/support_topic.h"
#include "ui/state/app_controller/offers_topic.h"
#include "ui/state/app_controller/notices_topic.h"
#include "ui/state/app_controller/quests_topic.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/account_peers.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/live_secrets.h"
#include "ui/state/app_controller/subscription_topic.h"
#include "platform/trial_deps_io.h"
#include "core/hmac.h"
#include "ui/state/app_controller/telemetry_types.h"
#include "ui/state/ip_ranges_store.h"
#include "ui/state/support_contacts_store.h"

#include "core/app_secret.h"
#include "core/bypass_list_api.h"
#include "core/bounded_diagnostic_read.h"
#include "ui/state/bypass_list_store.h"
#include "core/device_headers.h"
#include "core/diag_upload.h"
#include "core/ip_ranges_list.h"
#include "core/one_shot_signal.h"
#include "core/signed_update_channel.h"
#include "core/singbox_config.h"
#include "core/state_error.h"

#include "platform/app_paths.h"
#include "core/release_roots.h"
#include "platform/diag_collect_io.h"
#include "platform/update_runner_io.h"
#include "platform/update_state_io.h"
#include "platform/mac/mac_dmg_update.h"
#include "tarnwick/build_settings.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

namespace {

constexpr Millis kAccessTimeout{5'000};
constexpr Millis kBypassListTimeout{15'000};
constexpr Millis kIpRangesTimeout{20'000};

QCoro::Task<HttpBytesResult> transportGone()
{
    throw ApiUnreachable(QStringLiteral("diagnostic request cancelled"), nullptr);
    co_return HttpBytesResult{};
}

QCoro::Task<std::optional<QString>> noDeviceId()
{
    co_return std::nullopt;
}

// A package leaves only while it still belongs to the current owner: the
// device id is settled first, then the owner is compared once more.
QCoro::Task<DiagUploadDecision> uploadForOwner(QCoro::Task<std::optional<QString>> deviceId, DiagUploadRequest request,
                                               std::function<bool(const std::optional<QString>&)> stillOwner,
                                               DiagService::Upload uploader)
{
    co_await std::move(deviceId);
    if (!stillOwner(request.ownerScope))
        throw StateError(QStringLiteral("diagnostic session changed"));
    QCoro::Task<DiagUploadDecision> uploading = uploader(std::move(request));
    const DiagUploadDecision decision = co_await std::move(uploading);
    co_return decision;
}

}  // namespace

AppController::AppController(ConnectGate connectGate, InstallSourceProbe installSourceProbe, LaunchSource launchSource,
                             std::shared_ptr<TrialApiClient> trialApi, TrialDeps deps, WakeKindReader readWakeKind,
                             AppControllerPorts ports, AppControllerServices services, QObject* parent)
    : QObject(parent),
      ports_(AppControllerPorts::withDefaults(std::move(ports))),
      services_(AppControllerServices::withDefaults(std::move(services))),
      telemetryRedactor_(TelemetryRedactor::forApp(AppPaths::home()))
{
    // 1. Plain fields and starting values.
    hub_ = std::make_unique<TrafficCounters>();
    prefs_ = std::make_unique<Preferences>();
    settings_ = std::make_unique<SettingsStore>(settingsStoreHost(), ports_, *prefs_);
    log_ = std::make_unique<AppLog>(appLogHost());
    lifecycle_ = std::make_unique<Lifecycle>(lifecycleHost(), ports_, *settings_, *prefs_, *log_, *services_.endpoints);
    signals_ = std::make_unique<NavigationSignals>();
    lifecycle().setStartedAt(now());
    lifecycle().setStateChangedAt(lifecycle().startedAt());
    lifecycle().setOsHeader(ports_.osVersionHeader());
    lifecycle().startTrayLog(wallClock());
    // The connection state machine, which the topics below read.
    buildConnectionMachine();
    // The device id and attribution start with nothing loaded.
    accountPeers_ = accountPeers();
    accountTopic_ =
        std::make_unique<AccountTopic>(accountHost(), ports_, *settings_, *prefs_, lifecycle(), *accountPeers_);
    wireAccountFirstReactions();
    // Quests start with nothing read; their clients are built on first use.
    questsTopic_ =
        std::make_unique<QuestsTopic>(questsHost(), ports_, *accountTopic_, *settings_, *prefs_, lifecycle());
    // The subscription starts with no links and no refresh.
    subscriptionTopic_ = std::make_unique<SubscriptionTopic>(subscriptionHost(), *accountTopic_, *questsTopic_,
                                                             *settings_, *prefs_, machine());
    // What the connect side reads of both: whether access is open.
    accessGate_ = std::make_unique<AccessGate>(*accountTopic_, *subscriptionTopic_);
    // The update notice, its counters and the checks of this run start with nothing read.
    updatesTopic_ = std::make_unique<UpdatesTopic>(updatesHost(), ports_, *accountTopic_, *subscriptionTopic_, *settings_,
                                                   machine(), lifecycle());
    // Server locations and their pings start with nothing measured, and split
    // tunnel, Telegram and the browser check with their plain starting values:
    // they read the machine, the access gate and the topics above.
    buildLocations();
    buildSplitTunnel();
    // The offers start with the default policy and nothing read.
    offersTopic_ = std::make_unique<OffersTopic>(offersHost(), *accountTopic_, *accessGate_, *settings_);
    // So do the support tab's gate, unread dot and chat actions.
    supportTopic_ = std::make_unique<SupportTopic>(supportHost(), ports_, *accountTopic_, *offersTopic_, *settings_,
                                                   machine(), lifecycle());
    // The broadcasts of this launch start from the moment it began.
    noticesTopic_ = std::make_unique<NoticesTopic>(
        noticesHost(), ports_,
        NoticesReads{*accountTopic_, *subscriptionTopic_, *offersTopic_, *supportTopic_, *questsTopic_, *settings_,
                     *prefs_, machine(), lifecycle(), navSignals(), *updatesTopic_, services_.serverClock});
    // Telemetry starts with no owner, no context handed over and no purge running.
    telemetryTopic_ = std::make_unique<TelemetryTopic>(
        telemetryHost(), ports_,
        TelemetryReads{machine(), *accountTopic_, *subscriptionTopic_, *splitTunnelTopic_, *noticesTopic_,
                       *updatesTopic_, lifecycle(), settingsStore(), prefs(), appLog(), traffic(),
                       *services_.endpoints});
    wireAccountTopics();

    // 2. The two diagnostic transports.
    DiagnosticHttpOptions telemetryHttpOptions;
    telemetryHttpOptions.timeout = DiagnosticHttpTransport::kTelemetryTimeout;
    telemetryHttpOptions.timerFactory = ports_.timerFactoryPort;
    if (services_.diagnosticHttp)
        services_.diagnosticHttp(telemetryHttpOptions);
    telemetryHttp_ = std::make_unique<DiagnosticHttpTransport>(telemetryHttpOptions);
    DiagnosticHttpOptions diagHttp = telemetryHttpOptions;
    diagHttp.timeout = DiagnosticHttpTransport::kDiagnosticTimeout;
    diagHttp_ = std::make_unique<DiagnosticHttpTransport>(diagHttp);

    // 3. Ports (bound above) and the start-up arguments.
    lifecycle().setLaunchSource(launchSource);
    readWakeKind_ = std::move(readWakeKind);

    // 4. The core process manager.
    coreProcess_.set(services_.engine.coreProcess());

    // 5. The account client, the store and the device facts.
    connectGate_ = std::move(connectGate);
    trialApi_ = std::move(trialApi);
    const QString apiBase = services_.endpoints->apiBase();
    accessApi_.set(std::make_unique<SubscriptionAccessApi>(apiBase, services_.apiHttp, ports_.deviceHeaders(), appTag(),
                                                           ports_.timerFactoryPort));
    deviceIdProvider_ = std::move(deps.deviceIds);
    storage_ = std::move(deps.storage);
    deviceInfo_.set(deps.deviceInfo);
    hasher_.set(&Sha256Hasher::shared());
    ServerClock* serverClock = services_.serverClock;
    signer_.set(std::make_unique<RequestSigner>(HmacSha256(), appHmacSecret(),
                                                [serverClock] { return serverClock->now(); }));

    // 6. The change notifier has no listeners yet (the QObject base).

    // 7. The subscription service.
    subscription_.set(std::make_unique<SubscriptionService>(
        [this](QUrl url) { return subscriptionTopic_->subscriptionFetcher(url); }, logSink()));

    // 8. The control-API secret and client.
    clashApiSecret_.set(generateClashApiSecret());
    // From here on no text the app sends may hold it (nor, later, the token or the subscription URL).
    telemetryRedactor_.setLiveSecrets(
        liveSecretsOf(clientToken(), subscriptionUrl(), clashApiSecret_.get()));
    clashApi_.set(services_.engine.clashApi(clashApiSecret_.get(), ports_.timerFactoryPort));
    clashApi_->setLog(logSink());

    // 9. The connection state machine was built before the topics that read it.
    // The connection side beside the machine it drives.
    buildConnectionSession();
    // The core log's statistics count from the controller's start until the first run resets them.
    session_->coreRun().resetStats(ports_.coreLogClockPort());

    // 10. The core process manager's hooks.
    coreProcess_->setTraceHook(
        [this](const QString& event, const Json& fields) { session_->onCoreProcessTrace(event, fields); });
    coreProcess_->setOutputLineHook(
        [this](const QString& line, const CoreRunId& run) { session_->onCoreOutputLine(line, run); });

    // 11. The probes through the tunnel and outside it.
    p2Probe_.set(ports_.tunnelProbePort);
    p3Probe_.set([this] { return session_->defaultDirectProbe(); });

    // 12. The bounded read of the core log tail.
    auto readTail = ports_.readCoreLogTailPort;
    boundedCoreLogRead_.set(std::make_unique<BoundedDiagnosticRead<std::optional<QString>>>(
        [readTail] { return readTail(CoreLogTailRead{}); }, ports_.timerFactoryPort));

    // 13. The node-unreachable probe.
    nodeUnreachableProbe_.set([this] { return session_->coreSaysNodeUnreachable(); });

    // 14. Telemetry.
    DiagnosticHttpTransport* telemetryHttp = telemetryHttp_.get();
    telemetry_.set(makeTelemetryQueue(
        [this](TelemetryBatch batch) { return telemetryTopic_->sendTelemetryBatch(std::move(batch)); },
        [telemetryHttp] { telemetryHttp->cancel(); }, services_.telemetryOutbox(), telemetryRedactor_.function(),
        ports_.timerFactoryPort, wallClock()));
    durableTelemetry_.set(true);

    // 15. Attribution, with the first-touch capture when a probe was given.
    AttributionOutboxFunctions attributionFunctions = AttributionOutboxFunctions::system();
    attributionFunctions.now = ports_.now;
    attributionFunctions.timers = ports_.timerFactoryPort;
    attributionFunctions.wait = [timers = ports_.timerFactoryPort](Millis delay) { return waitFor(timers, delay); };
    attribution_.set(std::make_unique<AttributionOutbox>(
        services_.attributionStore(),
        std::make_shared<AttributionApiClient>(services_.apiHttp, apiBase, ports_.timerFactoryPort), logSink(),
        std::move(attributionFunctions)));
    if (installSourceProbe) {
        startDetachedTask(
            [](QPointer<AppController> self, InstallSourceProbe probe) -> QCoro::Task<> {
                const QString result = co_await self->attribution_->captureFirstTouch(std::move(probe));
                if (self)
                    self->log(QStringLiteral("attribution first-touch: ") + result);
            }(QPointer<AppController>(this), std::move(installSourceProbe)),
            QStringLiteral("attribution first-touch"));
    }

    // 16. The notification-permission listener.
    ports_.notificationAuthHooks.setListener(
        [this](const NotificationAuthAnswer& answer) { noticesTopic_->onNotificationAuthAnswer(answer); });

    // 17. The payment install id, in the background.
    startDetachedTask(primePayInstallId(), QStringLiteral("pay install id"));

    // 18. The backend host list's hooks.
    attachBackendEndpoints();

    // 19. The heartbeat.
    HeartbeatPulse::Callbacks beat;
    beat.log = logSink();
    beat.logRepeat = [this](const QString& text, const QString& key) {
        logRepeat(RepeatLogLine::pulseAnswer, text, key);
    };
    beat.send = [this](Json body) { return telemetryTopic_->sendHeartbeat(std::move(body)); };
    beat.wait = [this](HeartbeatWaitRequest plan, Json body) {
        return telemetryTopic_->waitHeartbeat(plan, std::move(body));
    };
    beat.snapshot = [this] { return telemetryTopic_->pulseSnapshot(); };
    beat.updateFlag = [this](const HeartbeatUpdateFlag& flag) { onPulseUpdateFlag(flag); };
    beat.trialOfferChanged = [this] { noticesTopic_->onTrialOfferChanged(); };
    beat.supportGate = [this](const SupportGate& gate) { supportTopic_->applySupportGate(gate); };
    beat.subRev = [this](const HeartbeatSubRevChange& change) { subscriptionTopic_->onSubRevChanged(change); };
    beat.questRev = [this](const HeartbeatSubRevChange& change) { questsTopic_->onQuestRevChanged(change); };
    beat.contentRev = [this](const HeartbeatSubRevChange& change) { noticesTopic_->onContentRevChanged(change); };
    beat.bypassRev = [this](const HeartbeatBypassRevChange& change) { splitTunnelTopic_->onBypassRevChanged(change); };
    beat.ipRangesRev = [this](const HeartbeatIpRangesRevChange& change) { splitTunnelTopic_->onIpRangesRevChanged(change); };
    beat.serviceNotices = [this](const QList<ServiceNotice>& notices) { handleServiceNotices(notices); };
    beat.broadcasts = [this](const QList<BroadcastNotice>& list, bool fromPulse, const QString& source) {
        handleBroadcastNotices(list, fromPulse, source);
    };
    beat.pulseNotices = [this](const HeartbeatNotices& notices) { handlePulseNotices(notices, QStringLiteral("пульс")); };
    beat.push = [this](const std::optional<HeartbeatPush>& push) { handlePulsePush(push); };
    beat.offerId = [this](const std::optional<QString>& id, const QString& source) {
        offersTopic_->onOfferIdChanged(id.value_or(QString()), source);
    };
    beat.dnsRemote = [this](RemoteDnsMode mode) { session_->onDnsRemoteChanged(mode); };
    beat.diagnosticLevers = [this](bool debugLog, bool diagUpload) {
        telemetryTopic_->onDiagnosticLeversChanged(debugLog, diagUpload);
    };
    beat.coreLogLevers = [this](CoreLogMode mode, int rate) { session_->onCoreLogLeversChanged(mode, rate); };
    BackendEndpoints* endpoints = services_.endpoints;
    beat.sameBackend = [endpoints](const QString& a, const QString& b) { return endpoints->sameBackend(a, b); };
    beat.timers = ports_.timerFactoryPort;
    beat.clock = wallClock();
    heartbeat_.set(std::make_unique<HeartbeatPulse>(std::move(beat), apiBase));
    // The services' keys of the settings document, and the consent the store settles, reach the heartbeat.
    wireSettings();

    // 20. The diagnostic uploader, then diagnostics.
    {
        QPointer<AppController> self(this);
        DiagService::Upload uploader = services_.diagUpload;
        if (!uploader) {
            DiagUploader::Send send = [self](QString method, QUrl url, HttpHeaders headers,
                                             std::optional<QByteArray> body) -> QCoro::Task<HttpBytesResult> {
                if (!self)
                    return transportGone();
                return self->diagHttp_->callBytes(std::move(method), std::move(url), std::move(headers),
                                                  std::move(body));
            };
            DiagUploader::HeaderProvider headers = [self] {
                if (!self)
                    return HttpHeaders();
                return RequestHeaders::pulse(self->ports_.deviceHeaders(), appTag(), self->lifecycle().osHeader(),
                                             self->accountTopic_->deviceId().value_or(QString()),
                                             self->clientToken().value_or(QString()), false);
            };
            auto shared = std::make_shared<DiagUploader>(apiBase, std::move(send), std::move(headers), ports_.now,
                                                         ports_.timerFactoryPort);
            uploader = [shared](DiagUploadRequest request) { return shared->upload(std::move(request)); };
        }
        using OwnerCheck = std::function<bool(const std::optional<QString>&)>;
        const OwnerCheck stillOwner = [self](const std::optional<QString>& scope) {
            return self && self->prefs().telemetryEnabled() && scope &&
                   scope == self->telemetryTopic_->diagnosticOwnerScope();
        };
        DiagService::Options diag;
        diag.collect = [self](DiagCollectInput input) {
            DiagMasking masking;
            if (self) {
                // The core's lines as their telemetry is masked: the current
                // run's secrets and destinations, and since the log may hold
                // lines of earlier runs, the secrets of every link known now.
                const CoreLogForwarder run = self->session_->coreRun().coreLog().coreLogForwarder;
                CoreLogForwarder known = run;
                known.setSecrets(coreRunSecretsOf(self->allProfiles(), self->clashApiSecret_.get()));
                masking.coreLine = [run, known](const QString& line) {
                    if (known.holdsSecret(line))
                        return QStringLiteral("<secret>");
                    return run.redactForWire(line).value_or(QStringLiteral("<secret>"));
                };
                masking.text = self->telemetryRedactor_.function();
            }
            return collectDiagParts(std::move(input), std::move(masking));
        };
        diag.upload = [self, stillOwner, uploader](DiagUploadRequest request) {
            QCoro::Task<std::optional<QString>> deviceId = self ? self->ensureDeviceId() : noDeviceId();
            return uploadForOwner(std::move(deviceId), std::move(request), stillOwner, uploader);
        };
        diag.quotaStore = services_.diagQuotaStore();
        diag.spool = services_.diagSpool();
        diag.log = logSink();
        diag.leverAllowed = [self] { return self && self->heartbeat_->diagUpload; };
        diag.telemetryOn = [self] { return self && self->prefs().telemetryEnabled(); };
        diag.now = ports_.now;
        diag.appVersion = QString::fromLatin1(build_settings::kAppVersion);
        diag.appBuild = QString::fromLatin1(build_settings::kPlatformTag);
        diag.osVersion = lifecycle().osHeader();
        diag.ownerScope = [self]() -> std::optional<QString> {
            if (!self)
                return std::nullopt;
            return self->telemetryTopic_->diagnosticOwnerScope();
        };
        diag.cancel = [self] {
            if (self)
                self->diagHttp_->cancel();
            cancelDiagRouteCapture();
        };
        diag.timers = ports_.timerFactoryPort;
        diag.uptime = ports_.monotonicNowPort;
        diag_.set(std::make_unique<DiagService>(std::move(diag)));
    }

    // 21. The push link.
    PushLink::Options push;
    push.connector = ports_.connectPushSocketPort;
    push.onNotices = [this](const HeartbeatNotices& notices) { handlePulseNotices(notices, QStringLiteral("сокет")); };
    push.onPulse = [this] { startDetachedTask(heartbeat_->beat(), QStringLiteral("heartbeat")); };
    push.onSubscription = [this](const PushSubscriptionFrame& frame) {
        heartbeat_->noteSubRev(frame.subRev, QStringLiteral("сокет"));
    };
    push.onAccess = [this](const PushAccessFrame& frame) { subscriptionTopic_->onPushAccess(frame); };
    push.onOfferId = [this](const std::optional<QString>& id) {
        offersTopic_->onOfferIdChanged(id.value_or(QString()), QStringLiteral("сокет"));
    };
    push.log = logSink();
    push.timers = ports_.timerFactoryPort;
    push.clock = wallClock();
    pushLink_.set(std::make_unique<PushLink>(std::move(push)));

    // 22-23. The update manager.
    {
        ServerClock* clock = services_.serverClock;
        std::shared_ptr<DmgUpdatePlatform> dmg =
            ports_.dmgUpdatePlatformPort ? ports_.dmgUpdatePlatformPort : createDmgUpdatePlatform(logSink());
        auto signedChannel = std::make_shared<SignedUpdateChannel>(*trialApi_, logSink(), releaseRoots(),
                                                                   readRollbackState, writeRollbackState);
        auto manager = std::make_unique<UpdateManager>(
            trialApi_, [this] { return updatesTopic_->persistBeforeUpdateExit(); },
            [this] { return updatesTopic_->prepareForUpdate(); },
            [clock] { return clock->observed(); }, std::move(dmg), logSink(), [clock] { return clock->now(); },
            [this](const UpdateReport& report) { updatesTopic_->onUpdateReport(report); },
            [](const QString& path) { return UpdateRunner().readInstaller(path); }, std::move(signedChannel),
            ports_.timerFactoryPort);
        manager->readRecord = [] { return readDownloadedUpdate(); };
        manager->writeRecord = [](std::optional<DownloadedUpdate> record) {
            return writeDownloadedUpdate(std::move(record));
        };
        manager->freeSpaceMb = [] { return updateFreeSpaceMb(); };
        manager->updateDir = AppPaths::updateDir();
        BackendEndpoints* endpoints = services_.endpoints;
        manager->sameBackend = [endpoints](const QString& a, const QString& b) { return endpoints->sameBackend(a, b); };
        manager->rewriteUrl = [endpoints](const QString& url) { return endpoints->rewriteUrl(url); };
        // An install that stopped the tunnel and then did not replace the
        // program (an install that does replace it ends the process) brings
        // the tunnel back, once the install and its gate are over.
        UpdateManager* watched = manager.get();
        auto wasInstalling = std::make_shared<bool>(false);
        manager->addListener([this, watched, wasInstalling] {
            const bool installing = watched->installing();
            if (*wasInstalling && !installing)
                QTimer::singleShot(0, this, [this] {
                    startDetachedTask(updatesTopic_->resumeAfterUpdateIfArmed(),
                                      QStringLiteral("resume after a stopped update"));
                });
            *wasInstalling = installing;
        });
        updateManager_.set(std::move(manager));
    }

    // 24. The other platform's component installer.
    componentInstaller_.set(std::make_unique<ComponentInstaller>(logSink(), services_.endpoints->primaryHost()));

    // 25. Content.
    {
        ContentService::Options content;
        content.api = std::make_shared<ContentApi>(
            ContentApi::Options{services_.apiHttp, apiBase, ports_.timerFactoryPort, QString(), QString()});
        // What the account side knows of the user; the build's values fill the rest.
        content.env = [this] { return contentEnvOf(noticesTopic_->contentEnv()); };
        content.log = logSink();
        content.storage = storage_;
        content.clock = wallClock();
        content.timers = ports_.timerFactoryPort;
        content_.set(std::make_unique<ContentService>(std::move(content)));
    }
    content_->addListener([this] {
        noticesTopic_->onContentChanged();
        notifyListeners();
    });

    // 26. The server bypass list.
    bypass_.set(std::make_unique<BypassListService>(
        BypassListApi(services_.apiHttp, apiBase, appTag(), ports_.timerFactoryPort, kBypassListTimeout), logSink(),
        storage_, wallClock(), ports_.timerFactoryPort));
    QObject::connect(bypass_.get().get(), &ServerListService::changed, this, [this] { splitTunnelTopic_->onBypassListChanged(); });

    // 27. The IP-range list, cached in the public file cache.
    ipRanges_.set(std::make_unique<IpRangesService>(
        IpRangesApi(services_.apiHttp, apiBase, appTag(), ports_.timerFactoryPort, kIpRangesTimeout), logSink(),
        services_.publicCacheStorage(), wallClock(), ports_.timerFactoryPort));
    QObject::connect(ipRanges_.get().get(), &ServerListService::changed, this, [this] { splitTunnelTopic_->onIpRangesChanged(); });

    // 28. Support contacts.
    supportContacts_.set(std::make_unique<SupportContactsStore>(
        SupportContactsApi(services_.apiHttp, apiBase, ClientIdentity::fromBuild(), ports_.timerFactoryPort),
        logSink(),
        [this](const QString& text, const QString& key) { logRepeat(RepeatLogLine::supportContacts, text, key); },
        storage_, wallClock(), ports_.timerFactoryPort));
    QObject::connect(supportContacts_.get().get(), &SupportContactsStore::changed, this, [this] { notifyListeners(); });

    // 29-31. The three stream subscriptions.
    machineStateSub_.set(QObject::connect(machine_.get().get(), &ConnectionStateMachine::stateChanges, this,
                                          [this](VpnConnectionState state) {
                                              session_->onMachineState(state);
                                              notifyListeners();
                                          }));
    coreProcess_->setExitListener([this](const CoreExitEvent& event) { session_->onCoreProcessExit(event); });
    coreExitSub_.set(true);
    clashApi_->setSnapshotListener(
        [this](const TrafficSnapshot& snapshot) { session_->tunnelWatch().onTraffic(snapshot); });
    trafficSub_.set(true);

    // 32. The traffic stream's down hook.
    clashApi_->setOnTrafficStreamDown([this] { session_->tunnelWatch().onTrafficStreamDown(); });

    // 33-34. Sleep and network watching.
    resumeDetector_.set(
        services_.engine.resumeDetector([this](Millis slept) { session_->tunnelWatch().onSystemResume(slept); },
                                        [this](Millis stall) { session_->tunnelWatch().onTimerStall(stall); }));
    networkChangeMonitor_.set(
        services_.engine.networkChangeMonitor([this] { session_->tunnelWatch().onNetworkChange(); }));

    // 35. The start-up and shutdown sequences over all of the above.
    buildLifecycleSequences();
}

AppController::~AppController()
{
    detachBackendEndpoints();
    if (session_)
        session_->letGo();
}

QString AppController::appTag()
{
    return QString::fromLatin1(build_settings::kPlatformTag) + QLatin1Char('/') +
           QString::fromLatin1(build_settings::kAppVersion);
}

QString AppController::generateClashApiSecret()
{
    static const char kHex[] = "0123456789abcdef";
    QString secret;
    secret.reserve(32);
    for (int i = 0; i < 32; ++i)
        secret += QLatin1Char(kHex[QRandomGenerator::system()->bounded(16)]);
    return secret;
}

void AppController::attachBackendEndpoints()
{
    // The host list outlives the controller (one instance per process): its
    // hooks reach this controller only while it lives, and the destructor
    // takes them back.
    BackendEndpoints* endpoints = services_.endpoints;
    QPointer<AppController> self(this);
    endpoints->setLogSink(logSink());
    endpoints->setActiveHostHook([self](const std::optional<QString>&) {
        if (self)
            self->startDetachedTask(self->settingsStore().saveSettings(), {});
    });
    endpoints->setEventSink([self](const QString& word, const EventData& data) {
        if (!self)
            return;
        const TelemetryEventType type = word == QLatin1String("endpoint_back") ? TelemetryEventType::endpointBack
                                                                               : TelemetryEventType::endpointSwitch;
        self->event(type, {.data = data, .level = TelemetryLevel::warning});
    });
}

void AppController::detachBackendEndpoints()
{
    BackendEndpoints* endpoints = services_.endpoints;
    if (!endpoints)
        return;
    endpoints->setLogSink({});
    endpoints->setActiveHostHook({});
    endpoints->setEventSink({});
}

Strings ScreenFacade::strings() const
{
    return Strings(self().prefs().language());
}

bool AppController::autoConnectHasTarget() const
{
    return startup_->autoConnectHasTarget();
}

LogSink ScreenFacade::logSink()
{
    // Handed to detached tasks, services and pages that may outlive the controller.
    QPointer<AppController> controller(&self());
    return [controller](const QString& line) {
        if (controller)
            controller->log(line);
    };
}

SubscriptionCache& ServicesFacade::subscriptionCache()
{
    AppController& c = self();
    if (!c.subscriptionCache_)
        c.subscriptionCache_ = std::make_unique<SubscriptionCache>(c.storage_, c.logSink(), c.wallClock());
    return *c.subscriptionCache_;
}

// What leaves the lifecycle: its log lines, its events and the change notice.
LifecycleHost AppController::lifecycleHost()
{
    LifecycleHost hub;
    hub.log = [this](const QString& text) { log(text); };
    hub.event = [this](TelemetryEventType type, EventOptions options) { event(type, std::move(options)); };
    hub.changed = [this] { notifyListeners(); };
    return hub;
}

SettingsStoreHost AppController::settingsStoreHost()
{
    SettingsStoreHost hub;
    hub.log = [this](const QString& text, LogOptions options) { log(text, std::move(options)); };
    hub.changed = [this] { notifyListeners(); };
    hub.startDetachedTask = [this](QCoro::Task<> task, const QString& what) {
        startDetachedTask(std::move(task), what);
    };
    hub.storage = [this] { return storage_; };
    hub.nowUtc = wallClock();
    return hub;
}

// What the update topic may reach of the controller: the update manager, the
// settings writes, the connection's state with the disconnect and connect an
// install needs, and the telemetry transport it flushes before the quit.
UpdatesHost AppController::updatesHost()
{
    UpdatesHost hub;
    hub.log = [this](const QString& text) { log(text); };
    hub.event = [this](TelemetryEventType type, TelemetryLevel level, std::optional<Json> data, QString message) {
        event(type, {.data = std::move(data), .level = level, .message = std::move(message)});
    };
    hub.changed = [this] { notifyListeners(); };
    hub.manager = [this]() -> UpdateManager& { return *updateManager_; };
    hub.connectBusy = [this] {
        return session_->connectPhase() != ConnectPhase::idle || session_->coreRun().startRunning();
    };
    hub.reconnectPersistActive = [this] { return session_->tunnelWatch().reconnect().reconnectPersistActive; };
    hub.awaitCreationWindowBeforeExit = [this](QString why) { return session_->awaitCreationWindowBeforeExit(std::move(why)); };
    hub.connect = [this](QString source) { return connect(std::move(source)); };
    hub.disconnect = [this] { return disconnect(); };
    hub.flushTelemetry = [this] { return telemetry_->flush(); };
    hub.persistTelemetry = [this] { return telemetry_->persist(); };
    hub.cancelTelemetrySend = [this] { telemetryHttp_->cancel(); };
    hub.cancelDiagnosticSend = [this] { diagHttp_->cancel(); };
    hub.nowUtc = wallClock();
    return hub;
}

// What the support topic may reach of the controller: the settings writes,
// the pieces of a package of logs sent from the chat, and the offer check and
// prompt of the chat's offer button.
SupportHost AppController::supportHost()
{
    SupportHost hub;
    hub.log = [this](const QString& text) { log(text); };
    hub.event = [this](TelemetryEventType type, Json data, QString message) {
        event(type, {.data = std::move(data), .message = std::move(message)});
    };
    hub.changed = [this] { notifyListeners(); };
    hub.noteUiClick = [this](const QString& button, const QString& screen) { noteUiClick(button, screen); };
    hub.logLines = [this] { return QStringList(logLines().begin(), logLines().end()); };
    hub.readCoreTail = [this] { return session_->readCoreTailQuiet(); };
    hub.connectTraceId = [this] { return session_->connectTraceId(); };
    hub.envReport = [this] { return envReport().value_or(EnvReport::placeholder()); };
    hub.diag = [this]() -> DiagService& { return diag(); };
    hub.promptOffer = [this](const PromoOffer& offer) { promptOffer(offer); };
    hub.nowUtc = wallClock();
    return hub;
}

// What the subscription topic may reach of the controller: the log and
// telemetry, the subscription service's links, the clocks,
// the cached body's lock, the trial notices and the activation run.
SubscriptionHost AppController::subscriptionHost()
{
    SubscriptionHost hub;
    hub.log = [this](const QString& text, std::optional<QString> wire) { log(text, {.wire = std::move(wire)}); };
    hub.event = [this](TelemetryEventType type, TelemetryLevel level, std::optional<Json> data, QString message) {
        event(type, {.data = std::move(data), .level = level, .message = std::move(message)});
    };
    hub.links = [this]() -> const QList<VlessLink>& { return subscription_->links(); };
    hub.nowUtc = wallClock();
    hub.timers = ports_.timerFactoryPort;
    hub.changed = [this] { notifyListeners(); };
    hub.lockCache = [this](const QString& reason) {
        startDetachedTask(subscriptionCache().lock(reason), QStringLiteral("subscription cache lock"));
    };
    hub.startDetachedTask = [this](QCoro::Task<> task, const QString& what) {
        startDetachedTask(std::move(task), what);
    };
    hub.logRepeat = [this](RepeatLogLine line, const QString& text) { logRepeat(line, text); };
    hub.uptime = ports_.monotonicNowPort;
    hub.service = [this]() -> SubscriptionService& { return *subscription_; };
    hub.cache = [this]() -> SubscriptionCache& { return subscriptionCache(); };
    hub.accessApi = [this]() -> SubscriptionAccessApi& { return *accessApi_; };
    hub.fetchSubscription = [this](QUrl url, HttpHeaders headers) {
        return services_.fetchSubscription(std::move(url), std::move(headers), logSink());
    };
    hub.deviceHeaders = [this] { return ports_.deviceHeaders(); };
    hub.appTag = [] { return appTag(); };
    hub.subRev = [this] { return heartbeat_->subRev; };
    hub.startKeyPoll = [this](const QString& reason) { heartbeat_->startKeyPoll(reason); };
    hub.requestedLocation = [this] { return locationsTopic_->requestedLocation(); };
    hub.locations = [this]() -> LocationsTopic& { return *locationsTopic_; };
    hub.session = [this]() -> ConnectionSession& { return *session_; };
    hub.plannedCoreRestart = [this](QString why, bool byHand) {
        return session_->plannedCoreRestart(std::move(why), byHand);
    };
    hub.recheckNodeAddresses = [this](QString reason) {
        return session_->tunnelWatch().recheckNodeAddresses(std::move(reason));
    };
    return hub;
}

// What the locations topic may reach of the controller: the account's
// session, the connection, and the subscription refresh it drives.

OffersHost AppController::offersHost()
{
    OffersHost hub;
    hub.log = [this](const QString& text) { log(text); };
    hub.logSink = logSink();
    hub.changed = [this] { notifyListeners(); };
    hub.storage = [this] { return storage_; };
    hub.nowUtc = wallClock();
    hub.apiHttp = services_.apiHttp;
    hub.apiBase = [this] { return apiBase(); };
    hub.timerFactory = ports_.timerFactoryPort;
    hub.plansViewedEver = [this] { return attribution_->plansViewedEver(); };
    hub.promptOffer = [this](const PromoOffer& offer) { promptOffer(offer); };
    hub.dropOfferRequests = [this] {
        navSignals().clearOfferPayloads();
    };
    hub.broadcastOfferCampaignsHeld = [this] { return noticesTopic_->broadcastOfferCampaignsHeld(); };
    return hub;
}

NoticesHost AppController::noticesHost()
{
    NoticesHost hub;
    hub.log = [this](const QString& text) { log(text); };
    hub.logRepeat = [this](RepeatLogLine line, const QString& text, const std::optional<QString>& key) {
        logRepeat(line, text, key);
    };
    hub.event = [this](TelemetryEventType type, Json data, QString message) {
        event(type, {.data = std::move(data), .message = std::move(message)});
    };
    hub.logSink = logSink();
    hub.nowUtc = wallClock();
    hub.promptOffer = [this](const PromoOffer& offer) { promptOffer(offer); };
    hub.openScreen = [this](BroadcastScreen screen) {
        switch (screen) {
        case BroadcastScreen::plans: requestPlansTab(); break;
        case BroadcastScreen::friends: requestQuestTab(); break;
        case BroadcastScreen::tg: requestTgTab(); break;
        case BroadcastScreen::devices: requestAddDeviceTab(); break;
        case BroadcastScreen::support: requestSupportTab(); break;
        }
    };
    hub.noteUiScreen = [this](const QString& screen, const Json& extra) { noteUiScreen(screen, extra); };
    hub.noteUiClick = [this](const QString& button, const QString& screen, const Json& extra) {
        noteUiClick(button, screen, extra);
    };
    hub.noteSupportLastMessageId = [this](qint64 id) { noteSupportLastMessageId(id); };
    hub.supportScreenVisible = [this] { return supportScreenVisible(); };
    hub.content = [this]() -> ContentService& { return *content_; };
    hub.logLocal = [this](const QString& text) { log(text, {.localOnly = true}); };
    hub.logWire = [this](const QString& text, const QString& wire) { log(text, {.wire = wire}); };
    hub.requestPlansTab = [this] { requestPlansTab(); };
    hub.raiseTrialPaywall = [this](TrialPaywallRequest request) { return raiseTrialPaywall(std::move(request)); };
    return hub;
}

// What the quests topic may reach of the controller: what its clients are
// built from, the session with its storage queue and the pending invite, and
// the screen and click records.
QuestsHost AppController::questsHost()
{
    QuestsHost hub;
    hub.apiHttp = [this] { return services_.apiHttp; };
    hub.apiBase = [this] { return apiBase(); };
    hub.log = [this](const QString& text) { log(text); };
    hub.logSink = logSink();
    hub.changed = [this] { notifyListeners(); };
    hub.nowUtc = wallClock();
    hub.noteUiScreen = [this](const QString& screen, const Json& extra) { noteUiScreen(screen, extra); };
    hub.noteUiClick = [this](const QString& button, const QString& screen, const Json& extra) {
        noteUiClick(button, screen, extra);
    };
    hub.storage = [this] { return storage_; };
    return hub;
}

// What the account topic may reach of the controller: the store, the
// device-id provider, the attribution outbox and the session of the moment.
AccountHost AppController::accountHost()
{
    AccountHost hub;
    hub.log = logSink();
    hub.storage = [this] { return storage_; };
    hub.deviceIdProvider = [this] { return deviceIdProvider_; };
    hub.attribution = [this]() -> AttributionOutbox& { return *attribution_; };
    hub.apiHttp = services_.apiHttp;
    hub.apiBase = [this] { return apiBase(); };
    hub.nowUtc = wallClock();
    addAccountSessionHost(hub);
    return hub;
}

// What the account topic's session, trial, sign-out and flows reach of the
// rest: the log and the screens, the backend client and what the computer
// tells it of itself.
void AppController::addAccountSessionHost(AccountHost& hub)
{
    hub.logCarried = [this](const QString& text, QList<TelemetryEvent>* carry) { log(text, {.carry = carry}); };
    hub.logRepeat = [this](RepeatLogLine line, const QString& text) { logRepeat(line, text); };
    hub.event = [this](TelemetryEventType type, AccountEvent options) {
        event(type, {.carry = options.carry,
                     .data = std::move(options.data),
                     .level = options.level,
                     .message = std::move(options.message)});
    };
    hub.changed = [this] { notifyListeners(); };
    hub.trialApi = [this] { return trialApi_; };
    hub.deviceInfo = [this]() -> const MacDeviceInfo& { return deviceInfo_.get(); };
    hub.hasher = [this]() -> const Sha256Hasher& { return *hasher_.get(); };
    hub.signHeaders = [this](const QString& message) { return signer_.get()->headersFor(message); };
}

// What the telemetry topic may reach of the controller besides what it reads:
// the log and events, the screens' notice, the services it feeds (queue,
// heartbeat, diagnostic packages, push link, transports, the update manager
// of the repair), the storage and the clock.
TelemetryHost AppController::telemetryHost()
{
    TelemetryHost hub;
    hub.log = [this](const QString& text, std::optional<QString> wire, bool localOnly) {
        log(text, {.wire = std::move(wire), .localOnly = localOnly});
    };
    hub.event = [this](TelemetryEventType type, TelemetryLevel level, std::optional<Json> data, QString message) {
        event(type, {.data = std::move(data), .level = level, .message = std::move(message)});
    };
    hub.changed = [this] { notifyListeners(); };
    hub.tellNotOpened = [this](const NotOpened& what) { navSignals().tellNotOpened(what); };
    hub.telemetry = [this]() -> TelemetryQueue& { return *telemetry_; };
    hub.heartbeat = [this]() -> HeartbeatPulse& { return heartbeat(); };
    hub.diag = [this]() -> DiagService& { return *diag_; };
    hub.pushLink = [this]() -> PushLink& { return *pushLink_; };
    hub.telemetryHttp = [this]() -> DiagnosticHttpTransport& { return *telemetryHttp_; };
    hub.diagHttp = [this]() -> DiagnosticHttpTransport& { return *diagHttp_; };
    hub.updateManager = [this]() -> UpdateManager& { return *updateManager_; };
    hub.storage = [this] { return storage_; };
    hub.nowUtc = wallClock();
    return hub;
}

WallClock AppController::wallClock() const
{
    auto clock = ports_.now;
    return [clock] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock().time_since_epoch()).count();
        return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    };
}

MicroTime ScreenFacade::now() const
{
    return self().ports_.now();
}

QDateTime ScreenFacade::nowUtc() const
{
    return self().wallClock()();
}

QTimeZone ScreenFacade::localZone() const
{
    return self().ports_.localZone();
}

Millis ScreenFacade::uptime() const
{
    return self().ports_.monotonicNowPort();
}

TimerFactory ScreenFacade::timerFactory() const
{
    return self().ports_.timerFactoryPort;
}

void AppController::startDetachedTask(QCoro::Task<> task, const QString& what)
{
    QPointer<AppController> self(this);
    startDetached(std::move(task),
                  [self](const QString& line) {
                      if (self)
                          self->log(line);
                  },
                  what.isEmpty() ? QStringLiteral("background step") : what);
}

// ---- the traffic figures ----------------------------------------------------------------

qint64 ConnectionFacade::trafficUp() const
{
    return self().traffic().trafficUp();
}

qint64 ConnectionFacade::trafficDown() const
{
    return self().traffic().trafficDown();
}

qint64 ConnectionFacade::sessionBytesUp() const
{
    return self().traffic().sessionBytesUp();
}

qint64 ConnectionFacade::sessionBytesDown() const
{
    return self().traffic().sessionBytesDown();
}

