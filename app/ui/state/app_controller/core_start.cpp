// The core start road: from the machine's start callback to the moment the
// core's control API answers.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/split_tunnel_topic.h"

#include "core/adapter_inventory.h"
#include "core/core_failure.h"
#include "core/singbox_config.h"
#include "core/state_error.h"
#include "core/time_limit.h"
#include "core/trace_line.h"
#include "platform/start_error_io.h"
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/subscription_topic.h"
#include "ui/state/bypass_list_store.h"

#include <QPointer>

#include <algorithm>

inline namespace app_controller_core_start {

constexpr Millis kEndpointLimit{750};
constexpr Millis kBypassDnsLimit{3'500};
constexpr Millis kStaleStartCap{20'000};
constexpr Millis kHelperRetryDelay{3'000};
constexpr Millis kInventoryRetryDelay{5'000};

class TunInterfaceSelectionError : public std::runtime_error {
public:
    explicit TunInterfaceSelectionError(const QString& text)
        : std::runtime_error(("TunInterfaceSelectionError: " + text).toStdString()), text_(text)
    {
    }
    const QString& text() const { return text_; }

private:
    QString text_;
};

class ClashEndpointSelectionError : public std::runtime_error {
public:
    explicit ClashEndpointSelectionError(const QString& text)
        : std::runtime_error(("ClashEndpointSelectionError: " + text).toStdString())
    {
    }
};

QString failureText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

}  // namespace app_controller_core_start

bool AppController::startStillCurrent(int generation) const
{
    return generation == session_->connectGeneration() && machine_->state() == VpnConnectionState::connecting;
}

QCoro::Task<> AppController::startCore()
{
    QPointer<AppController> self(this);
    const int generation = session_->connectGeneration();
    SharedTask<void>::Starter starter = [self, generation]() -> QCoro::Task<> {
        if (!self)
            return AppControllerPorts::done();
        return self->startCoreTracked(generation);
    };
    QCoro::Task<> running = session_->coreRun().runStart(std::move(starter));
    co_await std::move(running);
}

QCoro::Task<> AppController::startCoreTracked(int generation)
{
    QPointer<AppController> self(this);
    session_->coreRun().setStartStep(QStringLiteral("preflight"));
    session_->setStartErr(std::nullopt);
    std::exception_ptr failure;
    try {
        QCoro::Task<> once = startCoreOnce(generation);
        co_await std::move(once);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (self) {
        const QString digest = coreStartErrorDigest(failure, coreStartErrorCode(failure));
        session_->setStartErr(digest);
        log(QStringLiteral("core_start_error step=") + session_->coreRun().start().startStep + QStringLiteral(" err=") + digest);
    }
    std::rethrow_exception(failure);
}

QCoro::Task<> AppController::startCoreOnce(int generation)
{
    QPointer<AppController> self(this);
    const int g = generation;

    // 1. A retiring core and a finishing adapter lifetime go first; a lifetime
    // left open with no core behind it is finished now.
    {
        QCoro::Task<> retirement = awaitCoreRetirementQuiet();
        co_await std::move(retirement);
        if (!self)
            co_return;
        QCoro::Task<> finish = awaitWintunFinish();
        co_await std::move(finish);
        if (!self)
            co_return;
        if (session_->coreExit().wintunOpenGeneration && !coreProcess_->currentRun() && !coreProcess_->startingRunId()) {
            QCoro::Task<> finishing = finishWintunCoreLifetime();
            co_await std::move(finishing);
            if (!self)
                co_return;
        }
    }

    // 2. Uplink first.
    if (session_->attempt().awaitUplinkFirst && g == session_->connectGeneration()) {
        session_->setAwaitUplinkFirst(false);
        std::function waitUplink = [self, g]() -> QCoro::Task<bool> {
            if (!self)
                return AppControllerPorts::answer(false);
            return self->awaitUplinkBeforeReconnect(g);
        };
        QCoro::Task<bool> outside = machine_->outsideConnectBudget(std::move(waitUplink));
        const bool up = co_await std::move(outside);
        if (!self || !up || !startStillCurrent(g))
            co_return;
    }

    // 3. Start the fast check early while the start node is open.
    const bool undecided = !session_->nodePicker().startDecided();
    {
        const QList<VlessLink> early = profiles();
        if (undecided && !early.isEmpty())
            ensureFastCheck(early, true, attemptStartNode(early));
    }

    // 4. Settings.
    {
        QCoro::Task<> restore = ensureSettingsRestored();
        co_await std::move(restore);
        if (!self || !startStillCurrent(g))
            co_return;
    }

    // 5. An untrusted settings document may hold a broken adapter rescue.
    if (settings_.tunRecoveryInvalid) {
        const QString cause = settings_.tunRecoveryCause.value_or(QStringLiteral("unknown"));
        Json fields = Json::object();
        fields["reason"] = "adapter_rescue_state_invalid";
        fields["cause"] = cause.toStdString();
        fields["total_ms"] = connectElapsedMs();
        connectTrace(QStringLiteral("start_blocked"), fields);
        throw TunInterfaceSelectionError(QStringLiteral("adapter_rescue_state_invalid cause=") + cause);
    }

    // 6. Profiles.
    const QList<VlessLink> links = profiles();
    if (links.isEmpty()) {
        if (!allProfiles().isEmpty()) {
            reportDroppedProfiles();
            throw StateError(QStringLiteral("no supported transports: ") + supportedSet().droppedSummary());
        }
        throw StateError(QStringLiteral("no profiles to connect"));
    }
    reportDroppedProfiles();

    // 7. Elevation, asked once per process.
    if (!session_->coreRun().start().elevated) {
        QCoro::Task<bool> asking = ports_.isElevatedPort();
        const bool elevated = co_await std::move(asking);
        if (!self)
            co_return;
        session_->coreRun().noteElevated(elevated);
    }
    if (startStillCurrent(g) && !*session_->coreRun().start().elevated)
        throw StateError(QStringLiteral("not elevated"));

    // 8. Prepare: the helper, its approval and upgrade, an orphaned core.
    session_->startCircle();
    setPhase(ConnectPhase::core);
    session_->coreRun().setStartStep(QStringLiteral("prepare"));
    try {
        QCoro::Task<> prepare = coreProcess_->prepareStart();
        co_await std::move(prepare);
    } catch (...) {
        if (!self || !startStillCurrent(g))
            co_return;
        throw;
    }
    if (!self || !startStillCurrent(g))
        co_return;

    // 9. The bypass DNS server runs beside the next steps.
    const SplitTunnelRules rules = effectiveSplitTunnel();
    if (SingboxConfigGenerator::hasBypassDnsRules(rules))
        startBypassDnsChoice();

    // 10. The TUN interface.
    session_->coreRun().setStartStep(QStringLiteral("tun_select"));
    {
        QCoro::Task<std::optional<SelectedTunInterface>> selecting = selectTunInterfaceForSeries();
        co_await std::move(selecting);
        if (!self)
            co_return;
    }

    // 11. The control-API endpoint.
    session_->coreRun().setStartStep(QStringLiteral("clash_endpoint"));
    std::optional<QString> endpoint;
    {
        QCoro::Task<std::optional<QString>> selecting = selectClashEndpoint(g);
        endpoint = co_await std::move(selecting);
        if (!self || !endpoint)
            co_return;
    }

    // 12. The bypass DNS choice.
    std::optional<BypassDnsChoice> choice;
    {
        QCoro::Task<std::optional<std::pair<BypassDnsChoice, qint64>>> awaiting = awaitBypassDnsChoice();
        const std::optional<std::pair<BypassDnsChoice, qint64>> answer = co_await std::move(awaiting);
        if (!self || !startStillCurrent(g))
            co_return;
        if (answer)
            choice = answer->first;
    }

    // 13. The start node, by the fast check.
    if (undecided) {
        std::function deciding = [self, g, links]() -> QCoro::Task<> {
            if (!self)
                return AppControllerPorts::done();
            return self->decideStartByFastCheck(g, links);
        };
        QCoro::Task<> outside = machine_->outsideConnectBudget(std::move(deciding));
        co_await std::move(outside);
        if (!self || !startStillCurrent(g))
            co_return;
    }

    // 14. Dial addresses.
    QMap<QString, QString> dial;
    {
        const VlessLink active = links[subscriptionTopic_->activeIndexIn(links.size())];
        std::function looking = [self, links, active]() -> QCoro::Task<QMap<QString, QString>> {
            if (!self)
                return AppControllerPorts::answer(QMap<QString, QString>());
            return self->nodeDialAddresses(links, active);
        };
        const Millis began = ports_.monotonicNowPort();
        QCoro::Task<QMap<QString, QString>> outside = machine_->outsideConnectBudget(std::move(looking));
        dial = co_await std::move(outside);
        if (!self)
            co_return;
        session_->addPausedMs((ports_.monotonicNowPort() - began).count());
        if (!startStillCurrent(g))
            co_return;
    }

    // 15. The configuration.
    session_->coreRun().setStartStep(QStringLiteral("config"));
    session_->coreRun().pinDialAddresses(dial);
    session_->coreRun().forgetTailHash();
    session_->coreRun().setBypassDnsServer(bypassDnsServerForConfig(rules, choice));
    const QString config = buildCoreConfig(*endpoint, links);

    // 16. The server lists this configuration carries.
    const std::optional<ServerBypassList>& bypassList = bypass_->list();
    const std::optional<QString> bypassVersion =
        bypassList ? std::optional<QString>(bypassList->listVersion()) : std::nullopt;
    const QString rangesVersion = splitTunnelTopic_->ruRangesVersion();
    if (session_->coreRun().noteListVersions(bypassVersion, rangesVersion))
        splitTunnelTopic_->emitBypassState(QStringLiteral("core_start"));
    const bool serverRanges = ipRanges_->ranges().has_value();
    const SplitTunnelRules cleaned = rules.sanitized();
    const qsizetype rangeCount = cleaned.serverEnabled ? cleaned.serverIpRanges.size() : 0;
    log(QStringLiteral("ru_ranges: source=") + (serverRanges ? QStringLiteral("server") : QStringLiteral("builtin")) +
        QStringLiteral(" version=") + rangesVersion + QStringLiteral(" n=") + QString::number(rangeCount));

    // 17. The other platform's adapter lifetime: no native work here, but its
    // generation bookkeeping gates the start.
    session_->coreRun().setStartStep(QStringLiteral("adapter"));
    {
        ensureWintunOwner();
        const std::shared_ptr<WintunLifetimeOwner> owner = session_->coreExit().wintunOwner;
        QCoro::Task<WintunLifetimeReport> preparing = owner->prepareForCore(g);
        const WintunLifetimeReport prepared = co_await std::move(preparing);
        if (!self)
            co_return;
        if (prepared.outcome != WintunLifetimeOutcome::ready)
            throw StateError(QStringLiteral("adapter lifetime prepare failed: ") +
                             wintunLifetimeOutcomeName(prepared.outcome));
        session_->openWintunGeneration(g);
        if (!startStillCurrent(g)) {
            QCoro::Task<> finishing = finishWintunCoreLifetime();
            co_await std::move(finishing);
            co_return;
        }
    }

    // 18. Spawn.
    std::exception_ptr spawnError;
    bool spawned = false;
    try {
        {
            QCoro::Task<> uplink = logUplink(QStringLiteral("core_start"));
            co_await std::move(uplink);
            if (!self)
                co_return;
        }
        session_->noteCoreStarted();
        const CoreRunId run =
            session_->coreRun().spawnRun(links, session_->attempt().tunMtuActive, nowUtc().toLocalTime());
        persistSettings();
        session_->prepareCoreLogForRun(links, dial);
        session_->coreRun().setStartStep(QStringLiteral("spawn"));
        QCoro::Task<> starting = coreProcess_->start(config, run);
        co_await std::move(starting);
        if (!self)
            co_return;
        if (!session_->coreRun().isCurrentRun(run))
            co_return;
        if (!session_->coreExit().wintunOwner || !session_->coreExit().wintunOwner->markCoreStarted(g))
            throw StateError(QStringLiteral("adapter lifetime start boundary was superseded"));
        openCreationWindow(run);
        spawned = true;
    } catch (...) {
        spawnError = std::current_exception();
    }
    if (!self)
        co_return;
    if (spawnError) {
        // No core of a failed start stays running.
        QCoro::Task<bool> stopping = stopCoreProcess(QStringLiteral("start_failed"));
        co_await std::move(stopping);
        if (!self)
            co_return;
        QCoro::Task<> retired = awaitCoreRetirementQuiet();
        co_await std::move(retired);
        if (!self)
            co_return;
        QCoro::Task<> finishing = finishWintunCoreLifetime();
        co_await std::move(finishing);
        if (!self || !startStillCurrent(g))
            co_return;
        std::rethrow_exception(spawnError);
    }
    if (!spawned)
        co_return;

    // 19. Readiness, or a stale start that stops its own core.
    const CoreRunId run = *session_->coreRun().start().coreRunId;
    if (startStillCurrent(g)) {
        setPhase(ConnectPhase::tunnel);
        session_->runAfterSpawn(g);
        co_return;
    }
    const bool windowOpen = session_->coreRun().creationWindowOpen(run);
    if (windowOpen && machine_->state() == VpnConnectionState::connecting && !lifecycle_.shuttingDown) {
        Json fields = Json::object();
        fields["slot"] = session_->coreRun().start().tunSlot;
        fields["total_ms"] = connectElapsedMs();
        connectTrace(QStringLiteral("stale_start_wait"), fields);
        session_->pollStaleStart(g);
        QCoro::Task<QString> waiting = awaitCreationWindow(kStaleStartCap, true);
        const QString closed = co_await std::move(waiting);
        if (!self)
            co_return;
        Json waited = Json::object();
        waited["closed"] = closed.toStdString();
        waited["total_ms"] = connectElapsedMs();
        connectTrace(QStringLiteral("stale_start_waited"), waited);
    }
    log(QStringLiteral("stale core start completed — stopping it"));
    QCoro::Task<bool> stopping = stopCoreProcess(QStringLiteral("stale_start"));
    co_await std::move(stopping);
    if (!self)
        co_return;
    QCoro::Task<> retired = awaitCoreRetirementQuiet();
    co_await std::move(retired);
    if (!self)
        co_return;
    QCoro::Task<> finishing = finishWintunCoreLifetime();
    co_await std::move(finishing);
}

QString AppController::buildCoreConfig(const QString& endpoint, const QList<VlessLink>& links)
{
    CoreConfigInputs in;
    in.links = links;
    const CoreStartState& start = session_->coreRun().start();
    in.bypassDns = start.bypassDnsServer;
    in.coreLog = heartbeat_->coreLog;
    for (auto it = start.dialAddresses.cbegin(); it != start.dialAddresses.cend(); ++it)
        in.dialAddresses.insert(it.key(), it.value());
    in.dnsRemote = heartbeat_->dnsRemote;
    in.selectedIndex = subscriptionTopic_->activeIndexIn(links.size());
    in.splitTunnel = effectiveSplitTunnel();
    in.subscriptionUrl = subscriptionUrl();
    in.tunMtu = session_->attempt().tunMtuActive;
    in.tunInterfaceName = start.tunName;
    const SingboxConfigGenerator generator(endpoint, clashApiSecret_.get(), ServiceHosts::fromBuildSettings());
    return generator.buildJson(in);
}

std::optional<StartRetryPlan> AppController::onCoreStartFailed(std::exception_ptr error)
{
    if (classifyCoreFailure(failureText(error)) == CoreFailureKind::helperUnresponsive &&
        session_->takeHelperRetry()) {
        return StartRetryPlan{QStringLiteral("core start failed: HelperUnresponsive (auto retry before the card)"),
                              kHelperRetryDelay};
    }
    try {
        std::rethrow_exception(error);
    } catch (const TunInterfaceSelectionError& e) {
        if (e.text() == QStringLiteral("adapter_inventory_unavailable") && session_->takeInventoryRetry()) {
            return StartRetryPlan{QStringLiteral("adapter_inventory_unavailable (auto retry before the card)"),
                                  kInventoryRetryDelay};
        }
    } catch (...) {
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> AppController::selectClashEndpoint(int generation)
{
    QPointer<AppController> self(this);
    const QString traceId = connectTraceId();
    const Millis began = ports_.monotonicNowPort();
    std::optional<QString> endpoint;
    try {
        QCoro::Task<QString> allocating = ports_.allocateClashEndpointPort();
        endpoint = co_await withTimeLimit(std::move(allocating), kEndpointLimit, ports_.timerFactoryPort);
    } catch (...) {
        endpoint.reset();
    }
    if (!self)
        co_return std::nullopt;
    const std::function trace = [&](const char* outcome, bool localOnly) {
        Json fields = Json::object();
        fields["outcome"] = outcome;
        fields["duration_ms"] = static_cast<qint64>((ports_.monotonicNowPort() - began).count());
        connectTrace(QStringLiteral("clash_endpoint_select"), fields, traceId, localOnly);
    };
    const bool current = startStillCurrent(generation);
    if (!endpoint && current) {
        trace("blocked_unavailable", false);
        throw ClashEndpointSelectionError(QStringLiteral("clash_endpoint_unavailable"));
    }
    if (!endpoint || !current) {
        trace("cancelled", false);
        co_return std::nullopt;
    }
    try {
        clashApi_->configureController(*endpoint);
    } catch (...) {
        trace("blocked_invalid", false);
        throw ClashEndpointSelectionError(QStringLiteral("clash_endpoint_unavailable"));
    }
    trace("selected", true);
    co_return endpoint;
}

QCoro::Task<std::optional<SelectedTunInterface>> AppController::selectTunInterfaceForSeries()
{
    session_->coreRun().selectTun(QStringLiteral("tarnwick-tun"), 1);
    networkChangeMonitor_->expectTarnwickTunSlot();
    Json fields = Json::object();
    fields["duration_ms"] = 0;
    fields["outcome"] = "os_assigned";
    fields["slot"] = 1;
    connectTrace(QStringLiteral("tun_name_select"), fields, std::nullopt, true);
    co_return SelectedTunInterface{session_->coreRun().start().tunName, session_->coreRun().start().tunSlot};
}

void AppController::trustSelectedTunInterface()
{
    if (!session_->coreRun().trustSelectedTun())
        return;
    Json fields = Json::object();
    fields["slot"] = session_->coreRun().start().tunSlot;
    connectTrace(QStringLiteral("tun_name_trusted"), fields);
    persistSettings();
}

void AppController::noteAdapterUpAfterNotReady()
{
    if (session_->markAdapterUpAfterNotReady())
        return;
    notifyListeners();
}

void AppController::startBypassDnsChoice()
{
    if (session_->attempt().bypassDnsChoice)
        return;
    auto pending = std::make_shared<PendingBypassDns>();
    session_->setBypassDnsChoice(pending);
    startDetachedTask(runBypassDnsChoice(pending), QStringLiteral("bypass dns choice"));
}

QCoro::Task<> AppController::runBypassDnsChoice(std::shared_ptr<PendingBypassDns> pending)
{
    BypassDnsChoice choice;
    try {
        QCoro::Task<BypassDnsChoice> choosing = ports_.chooseSystemBypassDnsPort();
        choice = co_await std::move(choosing);
    } catch (...) {
        choice = BypassDnsChoice{BypassDnsMode::fallback8888, std::nullopt, QStringLiteral("unavailable"), 0, 0};
    }
    // A choice that timed out was replaced already; the late answer is dropped.
    if (pending->choice)
        co_return;
    pending->choice = choice;
    pending->ready->fire();
}

QCoro::Task<std::optional<std::pair<BypassDnsChoice, qint64>>> AppController::awaitBypassDnsChoice()
{
    using Answer = std::optional<std::pair<BypassDnsChoice, qint64>>;
    const std::shared_ptr<PendingBypassDns> pending = session_->attempt().bypassDnsChoice;
    if (!pending)
        co_return Answer();
    const Millis began = ports_.monotonicNowPort();
    if (!pending->choice) {
        try {
            QCoro::Task<> waiting = pending->ready->wait();
            co_await withTimeLimit(std::move(waiting), kBypassDnsLimit, ports_.timerFactoryPort);
        } catch (const TimeLimitExceeded&) {
            if (!pending->choice) {
                pending->choice = BypassDnsChoice{BypassDnsMode::fallback8888, std::nullopt,
                                                  QStringLiteral("timeout"), 0, kBypassDnsLimit.count()};
                pending->ready->fire();
            }
        }
    }
    const qint64 waited = (ports_.monotonicNowPort() - began).count();
    co_return Answer(std::make_pair(*pending->choice, waited));
}

std::optional<QString> AppController::bypassDnsServerForConfig(const SplitTunnelRules& rules,
                                                               const std::optional<BypassDnsChoice>& choice)
{
    BypassDnsChoice used;
    qint64 waitMs = 0;
    if (!SingboxConfigGenerator::hasBypassDnsRules(rules)) {
        used = BypassDnsChoice{BypassDnsMode::none, std::nullopt, QStringLiteral("no_rules"), 0, 0};
    } else if (!choice) {
        used = BypassDnsChoice{BypassDnsMode::fallback8888, std::nullopt, QStringLiteral("not_probed"), 0, 0};
    } else {
        used = *choice;
        waitMs = used.probeMs;
    }
    Json fields = Json::object();
    for (const auto& [key, value] : used.traceFields())
        fields[key.toStdString()] = value.toString().toStdString();
    fields["wait_ms"] = waitMs;
    const QString repeatKey = wire(used.mode) + QLatin1Char(' ') + used.reason + QLatin1Char(' ') + used.kind();
    const bool leaves = log_.repeatLogGates.allow(RepeatLogLine::bypassDns, repeatKey, nowUtc());
    connectTrace(QStringLiteral("bypass_dns"), fields, std::nullopt, !leaves);
    if (used.mode == BypassDnsMode::system)
        return used.server;
    return std::nullopt;
}

void AppController::openCreationWindow(const CoreRunId& run)
{
    session_->coreRun().openCreationWindow(run, nowUtc());
}

void AppController::closeCreationWindow(const QString& reason, const CoreRunId& run)
{
    session_->coreRun().closeCreationWindow(run, reason);
}

QCoro::Task<QString> AppController::awaitCreationWindow(Millis cap, bool abortWhenNotConnecting)
{
    QPointer<AppController> self(this);
    const std::shared_ptr<OneShotSignal> closed = session_->coreRun().openWindowClosed();
    if (!closed)
        co_return QStringLiteral("none");
    if (abortWhenNotConnecting && machine_->state() != VpnConnectionState::connecting)
        co_return QStringLiteral("left");
    auto woken = std::make_shared<OneShotSignal>();
    QObject::connect(closed.get(), &OneShotSignal::fired, woken.get(), [woken] { woken->fire(); });
    if (abortWhenNotConnecting)
        QObject::connect(machine_.get().get(), &ConnectionStateMachine::stateChanges, woken.get(),
                         [woken](VpnConnectionState state) {
                             if (state != VpnConnectionState::connecting)
                                 woken->fire();
                         });
    try {
        QCoro::Task<> waiting = woken->wait();
        co_await withTimeLimit(std::move(waiting), cap, ports_.timerFactoryPort);
    } catch (const TimeLimitExceeded&) {
        co_return QStringLiteral("cap");
    }
    if (!self)
        co_return QStringLiteral("left");
    if (const std::optional<QString> reason = session_->coreRun().closedReason(closed))
        co_return *reason;
    co_return QStringLiteral("left");
}

bool AppController::adapterCreating() const
{
    return session_->coreRun().creationWindowOpen();
}

void AppController::onCoreProcessTrace(const QString& event, const Json& fields)
{
    TraceLine local(QStringLiteral("core_trace"));
    TraceLine wireLine(QStringLiteral("core_trace"));
    for (TraceLine* line : {&local, &wireLine}) {
        line->add(QStringLiteral("id"), connectTraceId());
        line->add(QStringLiteral("event"), event);
    }
    if (fields.is_object())
        for (const auto& [key, value] : fields.items()) {
            const QString name = QString::fromStdString(key);
            addTraceField(local, name, value);
            if (name != QStringLiteral("pid"))
                addTraceField(wireLine, name, value);
        }
    local.add(QStringLiteral("total_ms"), QString::number(connectElapsedMs()));
    wireLine.add(QStringLiteral("total_ms"), QString::number(connectElapsedMs()));
    const bool leaves = session_->tunnelWatch().health().traceThrottle.tracesOffMachine();
    log(local.text(), {.wire = wireLine.text(), .localOnly = !leaves});

    const bool connecting = machine_->state() == VpnConnectionState::connecting;
    if (event == QStringLiteral("helper_approval_wait") && connecting) {
        setPhase(ConnectPhase::helperApproval);
        endHelperApprovalPause();
        auto pause = std::make_shared<OneShotSignal>();
        session_->coreRun().holdHelperApproval(pause);
        startDetachedTask(holdHelperApprovalPause(pause), QStringLiteral("helper approval pause"));
    } else if (event == QStringLiteral("helper_approved") || event == QStringLiteral("helper_approval_gave_up")) {
        endHelperApprovalPause();
        if (event == QStringLiteral("helper_approved") && connecting)
            setPhase(ConnectPhase::core);
    }
}

QCoro::Task<> AppController::holdHelperApprovalPause(std::shared_ptr<OneShotSignal> pause)
{
    std::function waiting = [pause]() -> QCoro::Task<> { return pause->wait(); };
    QCoro::Task<> outside = machine_->outsideConnectBudget(std::move(waiting));
    co_await std::move(outside);
}

void AppController::endHelperApprovalPause()
{
    if (const std::shared_ptr<OneShotSignal> pause = session_->coreRun().takeHelperApproval())
        pause->fire();
}
