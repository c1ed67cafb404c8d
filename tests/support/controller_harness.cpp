#include "controller_harness.h"
#include "locations_body.h"
#include "session_seed.h"

#include "platform/mac/mac_device_id.h"
#include "core/format_error.h"
#include "core/state_error.h"
#include "core/node_reach_probe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimeZone>

namespace {

// Set on the controller by markConnected(): the tunnel answers its probes.
constexpr char kTunnelUp[] = "harness.tunnelUp";

QCoro::Task<std::optional<StartupUpdateAttempt>> readMarker(bool unreadable,
                                                            std::optional<StartupUpdateAttempt> marker)
{
    if (unreadable)
        throw FormatError(QStringLiteral("invalid startup update attempt state"));
    co_return marker;
}

QCoro::Task<> failClipboard()
{
    throw StateError(QStringLiteral("clipboard busy"));
    co_return;
}

const QStringList kHosts{QStringLiteral("api.tarnwick.test"), QStringLiteral("api2.tarnwick.test")};

QString withoutStamp(const QString& line)
{
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    return blank < 0 ? line : line.mid(blank + 1);
}

}  // namespace

ControllerHarness::ControllerHarness() : ControllerHarness(Options{}) {}

ControllerHarness::ControllerHarness(Options options)
    : endpoints(options.apiHosts.isEmpty() ? kHosts : options.apiHosts, clock.wall()), serverClock(clock.wall())
{
    storage->items = options.stored;
    if (options.settings)
        storage->items[QStringLiteral("settings")] = *options.settings;
    clockCheck.local = clock.wall()();
    clockCheck.reference = clockCheck.local;

    AppControllerPorts ports;
    const WallClock wall = clock.wall();
    ports.now = [wall] { return MicroTime(std::chrono::milliseconds(wall().toMSecsSinceEpoch())); };
    const auto offset = static_cast<int>(options.zoneOffset.count());
    ports.localZone = [offset] { return QTimeZone(offset); };
    ports.timerFactoryPort = clock.timerFactory();
    ports.coreLogClockPort = clock.uptime();
    ports.monotonicNowPort = clock.uptime();
    ports.networkReadyClockPort = [uptime = clock.uptime()] { return uptime().count(); };
    ports.pulseHttpPort = [this, pulse = options.pulseHttp](QString method, QUrl url, HttpHeaders headers,
                                                             std::optional<QString> body) {
        pulseCalls << ApiCall{method, url};
        pulseHeaders << headers;
        pulseBodies << body.value_or(QString());
        if (pulse)
            return pulse(std::move(method), std::move(url), std::move(headers), std::move(body));
        return AppControllerPorts::answer(HttpResult{503, {}, {}});
    };
    ports.envProbePort = [this] { return AppControllerPorts::answer(envReport); };
    ports.installerLog.takeInstallerLogPort = [this] { return installerLog.takeInstallerLogPort(); };
    ports.installerLog.classify = [this](const QStringList& lines) { return installerLog.classify(lines); };
    ports.installerLog.tail = [this](const QStringList& lines) { return installerLog.tail(lines); };
    ports.installerLog.relaunchVerdict = [this](const QStringList& lines, bool login) {
        return installerLog.relaunchVerdict(lines, login);
    };
    ports.installerLog.markQueued = [this](InstallerLogFile file) { return installerLog.markQueued(std::move(file)); };
    ports.backendHostProbePort = [](int) { return AppControllerPorts::answer(true); };
    ports.hasAnyUplinkPort = [this] { return AppControllerPorts::answer(uplink); };
    ports.describeUplinkPort = [] { return AppControllerPorts::answer(std::optional<QString>(QStringLiteral("en0"))); };
    ports.probePrimaryEndpoint = [this] {
        ++primaryProbes;
        return AppControllerPorts::answer(true);
    };
    ports.resolveNodeAddressSetPort = [this](QString host) {
        nodeLookupHosts << host;
        return AppControllerPorts::answer(nodeLookups.value(host));
    };
    ports.readCardIpv4SourcesPort = [this](Millis) { return AppControllerPorts::answer(cardSources); };
    ports.fastCheckProbePort = [this](QHostAddress address, int port, QString sni, QHostAddress source) {
        if (fastCheckProbe)
            return fastCheckProbe(std::move(address), port, std::move(sni), std::move(source));
        return AppControllerPorts::answer(
            NodeReachResult(ReachStep::ok, 0, ReachStep::timeout, 2000, ReachStep::skipped, 0));
    };
    ports.dohResolvePort = [](QString, QStringList) {
        return AppControllerPorts::answer(std::optional<QString>());
    };
    ports.chooseSystemBypassDnsPort = [] { return AppControllerPorts::answer(BypassDnsChoice{}); };
    ports.readSystemDnsAdaptersPort = [](Millis) -> QCoro::Task<QList<SystemDnsAdapter>> {
        throw std::runtime_error("no adapter list on this platform");
        co_return {};
    };
    ports.allocateClashEndpointPort = [] { return AppControllerPorts::answer(QStringLiteral("127.0.0.1:9090")); };
    ports.readCoreLogTailPort = [this](CoreLogTailRead) { return AppControllerPorts::answer(coreLogTail); };
    ports.tunnelProbePort = [this](int) {
        // A connection the harness brought up answers through its tunnel;
        // otherwise no probe gets through.
        if (controller_ && controller_->property(kTunnelUp).toBool())
            return AppControllerPorts::answer(ProbeOutcome::success(40));
        return AppControllerPorts::answer(ProbeOutcome::failure(QStringLiteral("other"), 0));
    };
    ports.snapshotTelegramConnectionsPort = [this](Millis, std::function<void(const QString&)>) {
        ++telegramSnapshots;
        return AppControllerPorts::answer(telegramConnections);
    };
    ports.decideBrowserProxyPort = [this](const std::optional<BrowserExtensionReport>& report,
                                          const std::optional<BrowserPolicyReport>& policy) {
        ++browserDecisions;
        return browserVerdictAnswer ? *browserVerdictAnswer : decideBrowserExtensions(report, policy);
    };
    ports.openTelegramLinkPort = [this](QString link) {
        telegramLinks << link;
        return AppControllerPorts::answer(telegramLinkOpens);
    };
    ports.telegramDesktopInstalledPort = [this] { return AppControllerPorts::answer(telegramInstalled); };
    ports.measureLocationPingsPort = [this](QList<ServerLocation> locations, bool vpnOn, QString currentHost) {
        pingRounds << PingCall{vpnOn, currentHost, static_cast<int>(locations.size())};
        if (pinger)
            return pinger(std::move(locations), vpnOn, std::move(currentHost));
        return AppControllerPorts::answer(std::optional<PingRound>());
    };
    ports.openUrlPort = [](QString) { return AppControllerPorts::answer(false); };
    ports.openLogsFolderPort = [this] { return AppControllerPorts::answer(logsFolderOpens); };
    ports.startBrowserPort = [](QString, QString, QString) { return AppControllerPorts::answer(false); };
    ports.autostartDecidedPort = [this] { return AppControllerPorts::answer(autostartDecided); };
    ports.autostartEnabledPort = [this] { return AppControllerPorts::answer(autostartEnabled); };
    ports.setAutostartEnabledPort = [this](bool on) {
        ++autostartSwitches;
        if (autostartSwitchOk)
            autostartEnabled = on;
        return AppControllerPorts::answer(autostartSwitchOk);
    };
    ports.markAutostartDecidedPort = [this] {
        ++autostartMarks;
        autostartDecided = true;
        return AppControllerPorts::done();
    };
    ports.appendAppLog = [this](const QString& line) { fileLines << line; };
    ports.flushAppLog = [this] {
        ++logFlushes;
        return AppControllerPorts::done();
    };
    ports.bumpLaunchCount = [this] { return AppControllerPorts::answer(nextLaunchCount++); };
    ports.inspectSystemClock = [this] { return AppControllerPorts::answer(clockCheck); };
    ports.secondsSinceBoot = [s = options.secondsSinceBoot] { return s; };
    ports.osVersionHeader = [h = options.osHeader] { return h; };
    ports.osDisplayName = [] { return QStringLiteral("macOS Sonoma"); };
    ports.processArch = [a = options.processArch] { return a; };
    ports.osName = [n = options.osName] { return n; };
    ports.deviceHeaders = [] { return HttpHeaders(); };
    // ---- update orchestration ----
    ports.readStartupUpdateAttemptPort = [this] { return readMarker(startupMarkerUnreadable, startupMarker); };
    ports.writeStartupUpdateAttemptPort = [this](std::optional<StartupUpdateAttempt> marker) {
        startupMarkerWrites << marker;
        if (startupMarkerWriteFails)
            return AppControllerPorts::answer(false);
        startupMarker = std::move(marker);
        return AppControllerPorts::answer(true);
    };
    ports.dmgUpdatePlatformPort = dmg;
    ports.setClipboardPort = [this](QString text) {
        if (clipboardFails)
            return failClipboard();
        clipboard << text;
        return AppControllerPorts::done();
    };
    if (options.ports)
        options.ports(ports);

    AppControllerServices services;
    services.endpoints = &endpoints;
    services.serverClock = &serverClock;
    const auto record = [this](const QString& method, const QUrl& url, const HttpHeaders& headers,
                               std::optional<QString> body = std::nullopt) {
        apiCalls << ApiCall{method, url, headers, std::move(body)};
    };
    services.apiHttp = [this, record, backend = options.apiHttp](QString method, QUrl url, HttpHeaders headers,
                                                                 std::optional<QString> body) {
        record(method, url, headers, body);
        if (const auto answer = api.constFind(url.path()); answer != api.constEnd())
            return (*answer)();
        if (backend)
            return backend(std::move(method), std::move(url), std::move(headers), std::move(body));
        return AppControllerPorts::answer(HttpResult{503, {}, {}});
    };
    services.apiHttpBytes = [record, backend = options.apiHttpBytes](QString method, QUrl url,
                                                                     std::optional<QByteArray> body, HttpHeaders headers) {
        record(method, url, headers);
        if (backend)
            return backend(std::move(method), std::move(url), std::move(body), std::move(headers));
        return AppControllerPorts::answer(HttpBytesResult{503, {}, {}});
    };
    services.fetchSubscription = [this, record, fetch = options.fetchSubscription](
                                     QUrl url, HttpHeaders headers, LogSink log) -> QCoro::Task<FetchResult> {
        record(QStringLiteral("GET"), url, headers);
        panelHeaders << headers;
        if (fetch)
            return fetch(std::move(url), std::move(headers), std::move(log));
        if (panel)
            return AppControllerPorts::answer(panel(url));
        return AppControllerPorts::answer(FetchResult{});
    };
    services.resetApiHttpClient = [this] { ++apiClientResets; };
    services.publicCacheStorage = [cache = publicCache]() -> std::shared_ptr<SecureStorage> { return cache; };
    if (!options.telemetryOutbox)
        telemetryOutbox_ = std::make_shared<RecordingTelemetryOutbox>();
    services.telemetryOutbox = options.telemetryOutbox ? options.telemetryOutbox : [outbox = telemetryOutbox_] {
        return std::shared_ptr<TelemetryOutbox>(outbox);
    };
    services.diagnosticHttp = [this, adjust = options.diagnosticHttp](DiagnosticHttpOptions& http) {
        if (adjust)
            adjust(http);
        // Each request the transports put on the wire passes here, moved as it would be without the harness.
        http.rewrite = [this, moved = http.rewrite](const QUrl& url) {
            diagnosticRequests << url;
            return moved ? moved(url) : BackendEndpoints::instance().rewrite(url);
        };
    };
    services.diagSpool = [spool = diagSpool]() -> std::shared_ptr<DiagSpoolLifecycle> { return spool; };
    services.diagQuotaStore = [] { return std::make_shared<MemoryDiagQuotaStore>(); };
    services.diagUpload = [this](DiagUploadRequest request) {
        diagUploads << request;
        if (diagAnswer)
            return AppControllerPorts::answer(diagAnswer(request));
        DiagUploadDecision sent;
        sent.outcome = DiagUploadOutcome::sent;
        sent.id = QStringLiteral("diag_%1").arg(diagUploads.size());
        sent.bytes = request.zip.size();
        return AppControllerPorts::answer(sent);
    };
    services.attributionStore =
        options.attributionStore ? options.attributionStore : [timers = clock.timerFactory()] {
            return std::make_shared<ProgramDataAttributionStore>(
                std::nullopt, [timers](Millis d) { return waitFor(timers, d); });
        };
    services.engine.coreProcess = [this] {
        auto fake = std::make_unique<FakeCoreProcess>();
        core = fake.get();
        return fake;
    };
    services.engine.clashApi = [this, real = options.clashApi](QString secret,
                                                                TimerFactory timers) -> std::unique_ptr<ClashApiPort> {
        clashApiSecret_ = secret;
        if (real)
            return real(std::move(secret), std::move(timers));
        auto fake = std::make_unique<FakeClashApi>();
        clash = fake.get();
        clash->uptime = clock.uptime();
        return fake;
    };
    services.engine.resumeDetector = [this](ResumeCallback onResume, ResumeCallback onStall) {
        auto fake = std::make_unique<FakeResume>(std::move(onResume), std::move(onStall));
        resume = fake.get();
        return fake;
    };
    services.engine.networkChangeMonitor = [this](std::function<void()> onChange) {
        auto fake = std::make_unique<FakeNetworkChange>(std::move(onChange));
        network = fake.get();
        return fake;
    };
    if (options.services)
        options.services(services);

    std::shared_ptr<TrialApiClient> trialApi = options.trialApi;
    if (!trialApi)
        trialApi = std::make_shared<TrialApiClient>(
            services.apiHttp,
            TrialApiClient::Config{QStringLiteral("https://") + kHosts.first(), {},
                                   ClientIdentity{QStringLiteral("0.1.10"), QStringLiteral("macos-legacy")}},
            &serverClock, [timers = clock.timerFactory()](Millis d) { return waitFor(timers, d); },
            clock.timerFactory());
    MacDeviceIdProvider::HardwareInfoReader hardware = options.hardware;
    if (!hardware)
        hardware = [] {
            MacHardwareInfo info;
            info.platformUUID = QStringLiteral("0F6C1E2A-1111-2222-3333-444455556666");
            return AppControllerPorts::answer(info);
        };
    TrialDeps deps;
    deps.storage = storage;
    deps.deviceIds = std::make_shared<MacDeviceIdProvider>(storage, [this, hardware] {
        ++hardwareReads;
        return hardware();
    });
    deps.deviceInfo = MacDeviceInfo::of(QStringLiteral("test-mac"), QStringLiteral("14.5"));

    controller_ = std::make_unique<TestController>(
        [this](QString source) -> QCoro::Task<bool> {
            connectGateSources << source;
            if (std::shared_ptr<OneShotSignal> hold = connectGateHold)
                co_await hold->wait();
            co_return connectGateAnswer;
        },
        AppController::InstallSourceProbe{}, options.launchSource, trialApi, std::move(deps),
        [this] { return AppControllerPorts::answer(wakeKind); }, std::move(ports), std::move(services));
}

ControllerHarness::~ControllerHarness()
{
    destroyController();
}

void ControllerHarness::destroyController()
{
    // Work still queued for the controller must not outlive it.
    apiHold->fire();
    drain();
    // Pages a test dropped with deleteLater() outside an event loop are still
    // waiting: processEvents() at the top level never deletes them, and the
    // next test that flushes deferred deletes would run their destructors
    // against this controller after it is gone. They go now, while it lives.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    controller_.reset();
    drain();
}

void ControllerHarness::drain()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void ControllerHarness::settle(const std::function<bool()>& done, Millis limit)
{
    const Millis start = clock.now();
    QElapsedTimer real;
    real.start();
    while (!done()) {
        // A coroutine resumes through a queued call, and a call queued while
        // events are processed waits for the next round: run several rounds,
        // so a chain of wake-ups finishes before time moves to the next timer.
        for (int round = 0; round < 20 && !done(); ++round)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (done())
            break;
        const std::optional<Millis> due = clock.nextDue();
        if (due && clock.now() + *due - start <= limit) {
            clock.advance(*due);
            continue;
        }
        // Nothing left to wait for on the fake clock: give queued deliveries a
        // moment, then give up rather than hang.
        if (real.elapsed() > 2000)
            return;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
}

void ControllerHarness::markConnected()
{
    // A pending core retirement holds the start before the core is asked for;
    // meanwhile the machine is told the core is ready.
    // The tunnel then carries the health probes: the connection stays up.
    controller_->setProperty(kTunnelUp, true);
    ConnectionStateMachine& machine = controller_->machine();
    auto gate = std::make_shared<OneShotSignal>();
    machine.registerCoreRetirement([](std::shared_ptr<OneShotSignal> g) -> QCoro::Task<> { co_await g->wait(); }(gate));
    startDetached(machine.connect(), {}, QStringLiteral("test connect"));
    drain();
    machine.onCoreReady();
    gate->fire();
    drain();
}

void ControllerHarness::connectVerified()
{
    if (controller_->profiles().isEmpty())
        subscribe({QStringLiteral("vless://11111111-2222-3333-4444-555555555555@a.example.com:443?security=tls#A")});
    controller_->setProperty(kTunnelUp, true);
    beginConnect();
    const auto verified = [this] {
        return controller_->machine().state() == VpnConnectionState::connected && controller_->connectedAt();
    };
    for (int i = 0; i < 1'200 && !verified(); ++i)
        clock.advanceStepwise(Millis(50));
    drain();
}

void ControllerHarness::loadOffer(const QString& body, bool personal)
{
    // The controller reads /offer under a session and /offer/public without one.
    const bool held = accountTopic().session().clientToken.has_value();
    if (personal && !held)
        seedSession(QStringLiteral("offer-reader"), std::nullopt);
    if (!personal && held)
        run(controller_->signOut());
    const QString path = personal ? QStringLiteral("/app/v1/offer") : QStringLiteral("/app/v1/offer/public");
    const auto before = api.find(path) != api.end() ? std::optional(api.value(path)) : std::nullopt;
    api[path] = [body] { return AppControllerPorts::answer(HttpResult{200, body, {}}); };
    run(controller_->refreshOffer());
    if (before)
        api[path] = *before;
    else
        api.remove(path);
}

void ControllerHarness::seedSession(const QString& token, const std::optional<QString>& subUrl)
{
    accountTopic().takeStoredSession({.token = token, .subUrl = subUrl});
}

void ControllerHarness::setAccount(const AccountInfo& account)
{
    if (!accountTopic().session().clientToken)
        throw std::logic_error("an account is read under a session: seed one first");
    whileMeAnswers(*this, HttpResult{200, meBodyOf(account), {}}, [this] { run(controller_->refreshAccount()); });
}

void ControllerHarness::answerAccountOf(const QString& accountId)
{
    AccountInfo account;
    account.status = AccountStatus::active;
    account.accountId = accountId;
    setAccount(account);
}

void ControllerHarness::renewToken(const QString& token)
{
    const AccountSessionState& held = accountTopic().session();
    accountTopic().takeStoredSession({.token = token,
                                      .email = held.accountEmail,
                                      .emailVerified = held.accountEmailVerified,
                                      .emailAfterPayAccount = held.emailAfterPayAccount});
}

void ControllerHarness::subscribe(const QStringList& links)
{
    subscribeAnswering([links](const QUrl&) { return FetchResult{links.join(QLatin1Char('\n')), {}}; });
}

void ControllerHarness::subscribeAnswering(std::function<FetchResult(const QUrl&)> answer)
{
    // The URL comes with the session that holds it; a session already held keeps its token and e-mail.
    const AccountSessionState& held = accountTopic().session();
    accountTopic().takeStoredSession({.token = held.clientToken.value_or(QStringLiteral("token-1")),
                                      .subUrl = QStringLiteral("https://panel.example.com/sub/abc"),
                                      .email = held.accountEmail,
                                      .emailVerified = held.accountEmailVerified,
                                      .emailAfterPayAccount = held.emailAfterPayAccount});
    heartbeat().subRev = 7;
    panel = std::move(answer);
    try {
        run(controller_->refreshSubscription());
    } catch (const SubscriptionException&) {
    }
}

void ControllerHarness::restoreLocations(const LocationsCatalog& catalog)
{
    Json doc = Json::object();
    controller_->locationsTopic().writeSettings(doc);
    doc["locationsBody"] = locationsBodyOf(catalog).toStdString();
    controller_->locationsTopic().restoreSettings(SettingsReader(doc, {}, {}));
}

void ControllerHarness::restoreChosenLocation(const std::optional<QString>& code)
{
    Json doc = Json::object();
    controller_->locationsTopic().writeSettings(doc);
    doc.erase("serverLocation");
    if (code)
        doc["serverLocation"] = code->toStdString();
    controller_->locationsTopic().restoreSettings(SettingsReader(doc, {}, {}));
}

void ControllerHarness::measurePings(const PingRound& round)
{
    const auto scripted = pinger;
    pinger = [round](QList<ServerLocation>, bool, QString) {
        return AppControllerPorts::answer(std::optional<PingRound>(round));
    };
    run(controller_->measureLocationPings(QStringLiteral("тест"), true));
    pinger = scripted;
}

void ControllerHarness::beginConnect(bool byHand)
{
    // As a connect does: a new generation for the new attempt.
    session().setConnectGeneration(session().connectGeneration() + 1);
    startAttempt(false, QStringLiteral("manual"), byHand);
    startDetached(controller_->machine().connect(), {}, QStringLiteral("test connect"));
    drain();
}

void ControllerHarness::emitCoreExit(int code, bool planned)
{
    core->exit(code, planned, clock.wall()());
}

QStringList ControllerHarness::logLines() const
{
    QStringList out;
    for (const QString& line : controller_->logLines())
        out << line;
    return out;
}

QStringList ControllerHarness::logTexts() const
{
    QStringList out;
    for (const QString& line : controller_->logLines())
        out << withoutStamp(line);
    return out;
}

QStringList ControllerHarness::logTextsStartingWith(const QString& prefix) const
{
    QStringList out;
    for (const QString& text : logTexts())
        if (text.startsWith(prefix))
            out << text;
    return out;
}

bool ControllerHarness::logged(const QString& text) const
{
    return logTexts().contains(text);
}

void ControllerHarness::runTelemetryAsStarted()
{
    if (!telemetryTopic().diagnosticsActive()) {
        ensureSettingsRestored();
        controller_->settingsStore().setDiagConsentProven(true);
        telemetryTopic().activateDiagnosticsAfterRestore();
    }
    // A session whose account the test never answered: the owner is the one
    // an earlier run stored beside the token, read back as the restore reads it.
    if (controller_->hasSession() && !telemetryTopic().telemetryOwner()) {
        telemetryTopic().restoreTelemetryOwner(QStringLiteral("account:harness"));
        telemetryTopic().refreshTelemetryContext();
    } else if (telemetryTopic().telemetryScope() && !telemetryTopic().telemetryContextReady())
        telemetryTopic().refreshTelemetryContext();
    // The hand-over of the context takes a few turns of the event loop; time stands still.
    for (int round = 0; round < 50 && !telemetryTopic().telemetryContextReady(); ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    drain();
}

QList<TelemetryEvent> ControllerHarness::events()
{
    runTelemetryAsStarted();
    return telemetryOutbox_ ? telemetryOutbox_->events() : QList<TelemetryEvent>();
}

QList<TelemetryEvent> ControllerHarness::events(TelemetryEventType type)
{
    QList<TelemetryEvent> out;
    for (const TelemetryEvent& e : events())
        if (e.type == type)
            out << e;
    return out;
}

std::optional<Json> ControllerHarness::storedSettings() const
{
    const auto it = storage->items.constFind(QStringLiteral("settings"));
    if (it == storage->items.constEnd())
        return std::nullopt;
    return Json::parse(it->toStdString(), nullptr, false);
}
