#include "live_controller.h"

#include "backend_double/probe_routes.h"
#include "backend_double/subscription_routes.h"
#include "backend_double/test_certificate_authority.h"
#include "core/network_transition.h"
#include "core/shared_task.h"
#include "core/time_limit.h"
#include "platform/attribution_store_io.h"
#include "platform/diag_store_io.h"
#include "platform/mac/mac_device_id.h"
#include "platform/net_probes_io.h"
#include "platform/subscription_fetch_io.h"
#include "platform/telemetry_store_io.h"
#include "platform/trial_deps_io.h"
#include "core/launch_source.h"
#include "core/connection_state.h"

#include "support/controller_fakes.h"
#include "support/fake_native_side.h"
#include "support/run_task.h"
#include "support/test_controller.h"
#include "support/server_list_fakes.h"
#include "support/telemetry_outbox_fake.h"
#include "support/temp_folder.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/telemetry_topic.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>

namespace {

const QString kPanelPath = QStringLiteral("/sub/e2e");
const QString kToken = QStringLiteral("token-e2e");

// The process's helper folder: its socket path is an override read once.
helper_test::HelperFolder& helperFolder()
{
    static helper_test::HelperFolder folder;
    return folder;
}

TempFolder& homeFolder()
{
    static TempFolder home;
    return home;
}

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QCoro::Task<QList<QHostAddress>> backendAddress()
{
    co_return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.1"))};
}

QCoro::Task<bool> networkPresent()
{
    co_return true;
}

QCoro::Task<HttpResult> unavailable()
{
    co_return HttpResult{503, {}, {}};
}

QCoro::Task<HttpBytesResult> unavailableBytes()
{
    co_return HttpBytesResult{503, {}, {}};
}

QString node(const QString& host, quint16 port, int n)
{
    return QStringLiteral("vless://11111111-2222-3333-4444-555555555555@%1:%2?security=tls&sni=node%3.e2e.test#node-%3")
        .arg(host)
        .arg(port)
        .arg(n);
}

QString withoutStamp(const QString& line)
{
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    return blank < 0 ? line : line.mid(blank + 1);
}

}  // namespace

const QString LiveController::kFirstNode = QStringLiteral("127.0.0.2");
const QString LiveController::kSecondNode = QStringLiteral("127.0.0.3");

void LiveController::prepareProcess()
{
    qputenv("TARNWICK_HOME", homeFolder().path().toUtf8());
    qputenv("TARNWICK_HELPER_SOCKET", helperFolder().file(QStringLiteral("helper.sock")).toUtf8());
    // The install folder holds the core the helper runs, where the app looks
    // for it before a connect.
    qputenv("TARNWICK_INSTALL_DIR", helperFolder().file(QStringLiteral("core")).toUtf8());
    // The panel's nodes are loopback addresses, served here as real nodes.
    qputenv("TARNWICK_LOOPBACK_NODES", "1");
}

// --- The world ------------------------------------------------------------------------

LiveWorld::LiveWorld() : storage_(std::make_shared<MemoryStorage>()) {}

LiveWorld::~LiveWorld()
{
    helper_.reset();
    server_.reset();
}

bool LiveWorld::start()
{
    // The backend double: the API and the probe host on 127.0.0.1, the two
    // nodes on their own addresses (a TLS listener is all the reach probe needs).
    server_ = std::make_unique<backend_double::BackendDouble>();
    if (!server_->listen(QHostAddress(QStringLiteral("127.0.0.1"))) ||
        !server_->listenAlso(QHostAddress(LiveController::kFirstNode)) ||
        !server_->listenAlso(QHostAddress(LiveController::kSecondNode)) || !server_->listenPlain(QHostAddress::LocalHost)) {
        failure = QStringLiteral("the backend double cannot listen");
        return false;
    }

    // The helper with the core double as its core.
    QFile core(QStringLiteral(TARNWICK_CORE_DOUBLE_PATH));
    if (!core.open(QIODevice::ReadOnly)) {
        failure = QStringLiteral("no core double at ") + core.fileName();
        return false;
    }
    helperFolder().write(QStringLiteral("core/tarnwick-core"), core.readAll(), 0755);
    tunPort_ = freeLoopbackPort();
    behave(nlohmann::json::object());
    helper_ = std::make_unique<helper_test::HelperProcess>(helperFolder());
    if (!helper_->listening()) {
        failure = QStringLiteral("the helper does not listen: ") + helper_->logText();
        helper_.reset();
        return false;
    }
    return true;
}

QString LiveWorld::panelUrl() const
{
    return server_->url(kPanelPath);
}

void LiveWorld::serveNormally()
{
    server_->answerUnscripted(backend_double::Answer::json(404, R"({"code":"not_found","detail":"no script for this path"})"));
    backend_double::serveProbePaths(*server_);
    backend_double::serveAccessCheck(*server_, 200, R"({"access":"allowed","isTrial":true,"secondsLeft":86400})");
    server_->answer(QStringLiteral("GET"), QStringLiteral("/app/v1/me"),
                    backend_double::Answer::json(200, R"({"accountId":"e2e","status":"trial","expireAt":"2030-01-01T00:00:00Z",)"
                                      R"("daysLeft":30,"subUrl":")" +
                                          panelUrl().toUtf8() + R"("})"));
    backend_double::PanelAnswer panel;
    const quint16 port = server_->port();
    panel.body =
        (node(LiveController::kFirstNode, port, 1) + QLatin1Char('\n') + node(LiveController::kSecondNode, port, 2))
            .toUtf8();
    backend_double::servePanel(*server_, kPanelPath, panel);
}

void LiveWorld::serveHostile(backend_double::HostileMode mode)
{
    // The scripts of a normal answer are dropped: every path is unscripted.
    server_->clearScripts();
    server_->answerUnscripted(backend_double::hostileAnswer(mode));
}

void LiveWorld::storeSession()
{
    storage_->items.insert(QStringLiteral("clientToken"), kToken);
    storage_->items.insert(QStringLiteral("subUrl"), panelUrl());
}

void LiveWorld::behave(const nlohmann::json& behaviour)
{
    nlohmann::json doc = behaviour.is_object() ? behaviour : nlohmann::json::object();
    doc["tunStandIn"] = tunPort_;
    helperFolder().write(QStringLiteral("work/core-double.json"), QByteArray::fromStdString(doc.dump()));
}

// --- One start of the app ---------------------------------------------------------------

namespace {

// Starts a controller step nobody awaits, as the window does; its failure goes to the controller's log.
void runDetached(AppController& controller, QCoro::Task<> task, const QString& what)
{
    startDetached(
        std::move(task),
        [c = QPointer<AppController>(&controller)](const QString& line) {
            if (c)
                c->logUi(line);
        },
        what);
}

}  // namespace

LiveController::LiveController(std::shared_ptr<LiveWorld> world)
    : world_(world ? std::move(world) : std::make_shared<LiveWorld>())
{
}

LiveController::~LiveController()
{
    endController();
    mac_.reset();
}

void LiveController::endController()
{
    if (controller_)
        lastLog_ = logTexts();
    // The endpoints outlive the controller in the exchanges a quit left
    // hanging (until their limits): the controller's hooks on them go with it.
    if (endpoints_) {
        endpoints_->setLogSink({});
        endpoints_->setActiveHostHook({});
        endpoints_->setEventSink({});
    }
    // The controller's pending work ends before the pipeline and the doubles it calls.
    controller_.reset();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    io_.reset();
}

bool LiveController::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    return processEventsUntil(done, limit);
}

bool LiveController::buildController()
{
    if (!world_->started()) {
        if (!world_->start()) {
            failure = world_->failure;
            return false;
        }
        world_->serveNormally();
    }
    mac_ = std::make_unique<FakeNativeSide>(QStringLiteral("tarnwick/mac"));
    mac_->answer(QStringLiteral("tunnelActivity"), QVariant());
    backend_double::BackendDouble& server = world_->server();

    // The app's HTTP pipeline against the double, on real time.
    endpoints_ = std::make_shared<BackendEndpoints>(QStringList{QStringLiteral("127.0.0.1")}, defaultWallClock(),
                                                    server.port());
    serverClock_ = std::make_unique<ServerClock>(defaultWallClock());
    io_ = std::make_unique<ApiHttpIo>(ApiHttpIo::Options{
        endpoints_, std::make_shared<NetworkTransition>(defaultUptimeClock()), defaultTimerFactory(), networkPresent});

    AppControllerPorts ports;
    ports.pulseHttpPort = [](QString, QUrl, HttpHeaders, std::optional<QString>) { return unavailable(); };
    // This machine's network is taken as ready; the fast check finds no card to probe from.
    ports.backendHostProbePort = [](int) { return AppControllerPorts::answer(true); };
    ports.hasAnyUplinkPort = [] { return AppControllerPorts::answer(true); };
    ports.describeUplinkPort = [] { return AppControllerPorts::answer(std::optional<QString>(QStringLiteral("lo"))); };
    ports.probePrimaryEndpoint = [] { return AppControllerPorts::answer(true); };
    ports.readCardIpv4SourcesPort = [](Millis) { return AppControllerPorts::answer(QList<QHostAddress>()); };
    ports.chooseSystemBypassDnsPort = [] { return AppControllerPorts::answer(BypassDnsChoice{}); };
    ports.measureLocationPingsPort = [](QList<ServerLocation>, bool, QString) {
        return AppControllerPorts::answer(std::optional<PingRound>());
    };
    // The tunnel probe through the core double's tunnel stand-in, to the backend double's probe path.
    TunnelProbeSettings probe;
    probe.probeHost = QStringLiteral("localhost");
    probe.probeIpv4 = QStringLiteral("127.0.0.1");
    probe.captiveHost = QStringLiteral("127.0.0.1");
    probe.httpsPort = server.port();
    probe.httpPort = server.plainPort();
    probe.extraRootCertificates = {backend_double::TestCertificateAuthority::shared().caCertificate()};
    probe.viaProxy = ProbeProxy{QStringLiteral("127.0.0.1"), world_->tunPort()};
    probe.lookup = [](QString) { return backendAddress(); };
    ports.tunnelProbePort = [probe](int limitMs) { return timedTunnelProbe(limitMs, probe); };
    ports.appendAppLog = [](const QString&) {};
    ports.flushAppLog = [] { return AppControllerPorts::done(); };
    ports.bumpLaunchCount = [] { return AppControllerPorts::answer(qint64(1)); };
    ports.secondsSinceBoot = [] { return std::optional<int64_t>(); };
    ports.osVersionHeader = [] { return QStringLiteral("14.5"); };
    ports.osDisplayName = [] { return QStringLiteral("macOS Sonoma"); };
    ports.processArch = [] { return QStringLiteral("arm64"); };
    ports.osName = [] { return QStringLiteral("Debian GNU/Linux 12"); };
    ports.deviceHeaders = [] { return HttpHeaders(); };
    ports.readStartupUpdateAttemptPort = [] {
        return AppControllerPorts::answer(std::optional<StartupUpdateAttempt>());
    };
    ports.writeStartupUpdateAttemptPort = [](std::optional<StartupUpdateAttempt>) {
        return AppControllerPorts::answer(true);
    };

    AppControllerServices services;
    services.endpoints = endpoints_.get();
    services.serverClock = serverClock_.get();
    ApiHttpIo* io = io_.get();
    services.apiHttp = io->httpFunction();
    services.apiHttpBytes = [](QString, QUrl, std::optional<QByteArray>, HttpHeaders) { return unavailableBytes(); };
    services.resetApiHttpClient = [] {};
    services.fetchSubscription = [io](QUrl url, HttpHeaders headers, LogSink log) {
        return fetchSubscription(std::move(url), std::move(headers), std::move(log), kSubscriptionFetchTimeout, io);
    };
    services.publicCacheStorage = []() -> std::shared_ptr<SecureStorage> { return std::make_shared<MemoryStorage>(); };
    telemetryOutbox_ = std::make_shared<RecordingTelemetryOutbox>();
    services.telemetryOutbox = [outbox = telemetryOutbox_] { return std::shared_ptr<TelemetryOutbox>(outbox); };
    services.attributionStore = [] {
        return std::make_shared<ProgramDataAttributionStore>(
            std::nullopt, [](Millis d) { return waitFor(defaultTimerFactory(), d); });
    };
    services.diagSpool = [] { return std::make_shared<MemoryDiagSpool>(); };
    services.diagQuotaStore = [] { return std::make_shared<MemoryDiagQuotaStore>(); };
    services.diagUpload = [](DiagUploadRequest) { return AppControllerPorts::answer(DiagUploadDecision{}); };
    // The core process manager and the control-API client are the app's own;
    // the machine's network and sleep are left alone.
    services.engine.networkChangeMonitor = [](std::function<void()> onChange) {
        return std::make_unique<FakeNetworkChange>(std::move(onChange));
    };
    services.engine.resumeDetector = [](ResumeCallback onResume, ResumeCallback onStall) {
        return std::make_unique<FakeResume>(std::move(onResume), std::move(onStall));
    };

    const std::shared_ptr<MemoryStorage>& storage = world_->storage();
    auto trialApi = std::make_shared<TrialApiClient>(
        services.apiHttp,
        TrialApiClient::Config{endpoints_->apiBase(), {},
                               ClientIdentity{QStringLiteral("0.1.10"), QStringLiteral("macos-legacy")}},
        serverClock_.get(), [](Millis d) { return waitFor(defaultTimerFactory(), d); }, defaultTimerFactory());
    TrialDeps deps;
    deps.storage = storage;
    deps.deviceIds = std::make_shared<MacDeviceIdProvider>(storage, [] {
        MacHardwareInfo info;
        info.platformUUID = QStringLiteral("0F6C1E2A-1111-2222-3333-444455556666");
        return AppControllerPorts::answer(info);
    });
    deps.deviceInfo = MacDeviceInfo::of(QStringLiteral("e2e-mac"), QStringLiteral("14.5"));

    auto controller = std::make_unique<TestController>(
        [](QString) { return AppControllerPorts::answer(true); }, AppController::InstallSourceProbe{},
        LaunchSource::manual, trialApi, std::move(deps),
        [] { return AppControllerPorts::answer(std::optional<WakeKind>()); }, std::move(ports), std::move(services));
    // The panel has issued the subscription: no wait for its number.
    controller->heartbeat().subRev = 1;
    controller_ = std::move(controller);
    // Answers refused at their cap or transfer limit are told in this controller's log.
    // Exchanges a quit left hanging outlive this controller (until their
    // transfer limit): they must not reach it once it has gone.
    io_->setLog([c = QPointer<AppController>(controller_.get())](const QString& line) {
        if (c)
            c->logUi(line);
    });
    return true;
}

bool LiveController::start()
{
    if (!buildController())
        return false;
    // A signed-in session with its subscription issued, as an earlier run
    // left it in the keychain: the start-up takes it.
    world_->storeSession();
    runDetached(*controller_, controller_->init(), QStringLiteral("e2e init"));
    if (!waitUntil([this] { return controller_->hasSession() && controller_->subscriptionUrl(); },
                   std::chrono::seconds(15))) {
        failure = QStringLiteral("the stored session was not taken: ") + logTexts().join(QLatin1Char('\n'));
        return false;
    }
    try {
        runTask(controller_->refreshSubscription(), std::chrono::seconds(15));
    } catch (const std::exception& e) {
        failure = QStringLiteral("subscription refresh: ") + QString::fromUtf8(e.what());
        return false;
    } catch (...) {
        failure = QStringLiteral("subscription refresh failed");
        return false;
    }
    if (controller_->profiles().size() != 2) {
        failure = QStringLiteral("the panel's two nodes were not taken: ") + logTexts().join(QLatin1Char('\n'));
        return false;
    }
    return true;
}

bool LiveController::launch()
{
    if (!buildController())
        return false;
    runDetached(*controller_, controller_->init(), QStringLiteral("e2e init"));
    return true;
}

bool LiveController::quit(std::chrono::milliseconds limit)
{
    bool ended = true;
    try {
        runTask(controller_->shutdown(), limit);
    } catch (...) {
        ended = false;
    }
    endController();
    return ended;
}

void LiveController::connect()
{
    runDetached(*controller_, controller_->connect(QStringLiteral("manual")), QStringLiteral("e2e connect"));
}

bool LiveController::disconnect(std::chrono::milliseconds limit)
{
    try {
        runTask(controller_->disconnect(), limit);
        return true;
    } catch (...) {
        return false;
    }
}

bool LiveController::connectedOn(const QString& host) const
{
    const std::optional<VlessLink> active = controller_->activeProfile();
    return controller_->connectionState() == VpnConnectionState::connected && controller_->connectedAt() && active &&
           active->host == host;
}

nlohmann::json LiveController::helperStatus() const
{
    helper_test::Client client(helperFolder().file(QStringLiteral("helper.sock")));
    if (!client.connected())
        return nlohmann::json();
    return client.request(nlohmann::json{{"cmd", "status"}});
}

QStringList LiveController::logTexts() const
{
    if (!controller_)
        return lastLog_;
    QStringList out;
    for (const QString& line : controller_->logLines())
        out << withoutStamp(line);
    return out;
}

QList<TelemetryEvent> LiveController::events(TelemetryEventType type)
{
    // The queue hands its events to the outbox once it has a context; the
    // events it held back until then follow.
    TelemetryTopic& topic = controller_->telemetryTopic();
    if (!topic.diagnosticsActive()) {
        controller_->settingsStore().setDiagConsentProven(false);
        topic.activateDiagnosticsAfterRestore();
        controller_->settingsStore().setDiagConsentProven(true);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QList<TelemetryEvent> out;
    for (const TelemetryEvent& e : telemetryOutbox_->events())
        if (e.type == type)
            out << e;
    return out;
}
