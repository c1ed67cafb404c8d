// The core start road: from the machine's start callback to the moment the
// core's control API answers.
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/subscription_topic.h"
#include "core/connection_state.h"
#include "ui/state/app_controller/engine_ports.h"

#include "core/adapter_inventory.h"
#include "core/core_failure.h"
#include "core/singbox_config.h"
#include "core/state_error.h"
#include "core/time_limit.h"
#include "core/trace_line.h"
#include "platform/start_error_io.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/split_tunnel_topic.h"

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

bool ConnectionSession::startStillCurrent(int generation) const
{
    return generation == connect_.connectGeneration && machine().state() == VpnConnectionState::connecting;
}

QCoro::Task<> ConnectionSession::startCore()
{
    QPointer<ConnectionSession> self(this);
    const int generation = connect_.connectGeneration;
    SharedTask<void>::Starter starter = [self, generation]() -> QCoro::Task<> {
        if (!self)
            return AppControllerPorts::done();
        return self->startCoreTracked(generation);
    };
    QCoro::Task<> running = coreRun_.runStart(std::move(starter));
    co_await std::move(running);
}

QCoro::Task<> ConnectionSession::startCoreTracked(int generation)
{
    QPointer<ConnectionSession> self(this);
    coreRun_.setStartStep(QStringLiteral("preflight"));
    setStartErr(std::nullopt);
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
        setStartErr(digest);
        logLine(QStringLiteral("core_start_error step=") + coreRun_.start().startStep + QStringLiteral(" err=") + digest);
    }
    std::rethrow_exception(failure);
}

QCoro::Task<> ConnectionSession::startCoreOnce(int generation)
{
    QPointer<ConnectionSession> self(this);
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
        if (coreExit_.wintunOpenGeneration && !hooks_.managedRun() && !hooks_.coreStarting()) {
            QCoro::Task<> finishing = finishWintunCoreLifetime();
            co_await std::move(finishing);
            if (!self)
                co_return;
        }
    }

    // 2. Uplink first.
    if (attempt_.awaitUplinkFirst && g == connect_.connectGeneration) {
        setAwaitUplinkFirst(false);
        std::function waitUplink = [self, g]() -> QCoro::Task<bool> {
            if (!self)
                return AppControllerPorts::answer(false);
            return self->tunnelWatch_.awaitUplinkBeforeReconnect(g);
        };
        QCoro::Task<bool> outside = machine().outsideConnectBudget(std::move(waitUplink));
        const bool up = co_await std::move(outside);
        if (!self || !up || !startStillCurrent(g))
            co_return;
    }

    // 3. Start the fast check early while the start node is open.
    const bool undecided = !nodePicker_.startDecided();
    {
        const QList<VlessLink> early = profiles();
        if (undecided && !early.isEmpty())
            nodePicker_.ensureFastCheck(early, true, nodePicker_.attemptStartNode(early));
    }

    // 4. Settings.
    {
        QCoro::Task<> restore = topics_.settings.ensureSettingsRestored();
        co_await std::move(restore);
        if (!self || !startStillCurrent(g))
            co_return;
    }

    // 5. An untrusted settings document may hold a broken adapter rescue.
    if (topics_.settings.tunRecoveryInvalid()) {
        const QString cause = topics_.settings.tunRecoveryCause().value_or(QStringLiteral("unknown"));
        Json fields = Json::object();
        fields["reason"] = "adapter_rescue_state_invalid";
        fields["cause"] = cause.toStdString();
        fields["total_ms"] = connectElapsedMs();
        traceConnect(QStringLiteral("start_blocked"), fields);
        throw TunInterfaceSelectionError(QStringLiteral("adapter_rescue_state_invalid cause=") + cause);
    }

    // 6. Profiles.
    const QList<VlessLink> links = profiles();
    if (links.isEmpty()) {
        if (!allProfiles().isEmpty()) {
            subscription().reportDroppedProfiles();
            throw StateError(QStringLiteral("no supported transports: ") + subscription().supportedSet().droppedSummary());
        }
        throw StateError(QStringLiteral("no profiles to connect"));
    }
    subscription().reportDroppedProfiles();

    // 7. Elevation, asked once per process.
    if (!coreRun_.start().elevated) {
        QCoro::Task<bool> asking = hooks_.isElevated();
        const bool elevated = co_await std::move(asking);
        if (!self)
            co_return;
        coreRun_.noteElevated(elevated);
    }
    if (startStillCurrent(g) && !*coreRun_.start().elevated)
        throw StateError(QStringLiteral("not elevated"));

    // 8. Prepare: the helper, its approval and upgrade, an orphaned core.
    startCircle();
    setPhase(ConnectPhase::core);
    coreRun_.setStartStep(QStringLiteral("prepare"));
    try {
        QCoro::Task<> prepare = hooks_.coreProcess().prepareStart();
        co_await std::move(prepare);
    } catch (...) {
        if (!self || !startStillCurrent(g))
            co_return;
        throw;
    }
    if (!self || !startStillCurrent(g))
        co_return;

    // 9. The bypass DNS server runs beside the next steps.
    const SplitTunnelRules rules = splitTunnel().effectiveRules();
    if (SingboxConfigGenerator::hasBypassDnsRules(rules))
        startBypassDnsChoice();

    // 10. The TUN interface.
    coreRun_.setStartStep(QStringLiteral("tun_select"));
    {
        QCoro::Task<std::optional<SelectedTunInterface>> selecting = selectTunInterfaceForSeries();
        co_await std::move(selecting);
        if (!self)
            co_return;
    }

    // 11. The control-API endpoint.
    coreRun_.setStartStep(QStringLiteral("clash_endpoint"));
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
            return self->nodePicker_.decideStartByFastCheck(g, links);
        };
        QCoro::Task<> outside = machine().outsideConnectBudget(std::move(deciding));
        co_await std::move(outside);
        if (!self || !startStillCurrent(g))
            co_return;
    }

    // 14. Dial addresses.
    QMap<QString, QString> dial;
    {
        const VlessLink active = links[subscription().activeIndexIn(links.size())];
        std::function looking = [self, links, active]() -> QCoro::Task<QMap<QString, QString>> {
            if (!self)
                return AppControllerPorts::answer(QMap<QString, QString>());
            return self->nodePicker_.nodeDialAddresses(links, active);
        };
        const Millis began = hooks_.uptime();
        QCoro::Task<QMap<QString, QString>> outside = machine().outsideConnectBudget(std::move(looking));
        dial = co_await std::move(outside);
        if (!self)
            co_return;
        addPausedMs((hooks_.uptime() - began).count());
        if (!startStillCurrent(g))
            co_return;
    }

    // 15. The configuration.
    coreRun_.setStartStep(QStringLiteral("config"));
    coreRun_.pinDialAddresses(dial);
    coreRun_.forgetTailHash();
    coreRun_.setBypassDnsServer(bypassDnsServerForConfig(rules, choice));
    const QString config = buildCoreConfig(*endpoint, links);

    // 16. The server lists this configuration carries.
    const std::optional<QString> bypassVersion = hooks_.bypassListVersion();
    const QString rangesVersion = splitTunnel().ruRangesVersion();
    coreRun_.noteListVersions(bypassVersion, rangesVersion);
    emit coreListsRecorded(bypassVersion, rangesVersion, coreRun_.start().bypassDnsServer);
    const bool serverRanges = hooks_.serverRanges();
    const SplitTunnelRules cleaned = rules.sanitized();
    const qsizetype rangeCount = cleaned.serverEnabled ? cleaned.serverIpRanges.size() : 0;
    logLine(QStringLiteral("ru_ranges: source=") + (serverRanges ? QStringLiteral("server") : QStringLiteral("builtin")) +
        QStringLiteral(" version=") + rangesVersion + QStringLiteral(" n=") + QString::number(rangeCount));

    // 17. The other platform's adapter lifetime: no native work here, but its
    // generation bookkeeping gates the start. The step word is "wintun" on
    // every system: the service files connect-failure reports under it, and on
    // Linux it names this generation bookkeeping, not a driver.
    coreRun_.setStartStep(QStringLiteral("wintun"));
    {
        ensureWintunOwner();
        const std::shared_ptr<WintunLifetimeOwner> owner = coreExit_.wintunOwner;
        QCoro::Task<WintunLifetimeReport> preparing = owner->prepareForCore(g);
        const WintunLifetimeReport prepared = co_await std::move(preparing);
        if (!self)
            co_return;
        if (prepared.outcome != WintunLifetimeOutcome::ready)
            throw StateError(QStringLiteral("wintun lifetime prepare failed: ") +
                             wintunLifetimeOutcomeName(prepared.outcome));
        openWintunGeneration(g);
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
            QCoro::Task<> uplink = tunnelWatch_.logUplink(QStringLiteral("core_start"));
            co_await std::move(uplink);
            if (!self)
                co_return;
        }
        noteCoreStarted();
        const CoreRunId run =
            coreRun_.spawnRun(links, attempt_.tunMtuActive, hooks_.nowUtc().toLocalTime());
        persistSettings();
        prepareCoreLogForRun(links, dial);
        coreRun_.setStartStep(QStringLiteral("spawn"));
        QCoro::Task<> starting = hooks_.coreProcess().start(config, run);
        co_await std::move(starting);
        if (!self)
            co_return;
        if (!coreRun_.isCurrentRun(run))
            co_return;
        if (!coreExit_.wintunOwner || !coreExit_.wintunOwner->markCoreStarted(g))
            throw StateError(QStringLiteral("wintun lifetime start boundary was superseded"));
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
    const CoreRunId run = *coreRun_.start().coreRunId;
    if (startStillCurrent(g)) {
        setPhase(ConnectPhase::tunnel);
        runAfterSpawn(g);
        co_return;
    }
    const bool windowOpen = coreRun_.creationWindowOpen(run);
    if (windowOpen && machine().state() == VpnConnectionState::connecting && !shuttingDown()) {
        Json fields = Json::object();
        fields["slot"] = coreRun_.start().tunSlot;
        fields["total_ms"] = connectElapsedMs();
        traceConnect(QStringLiteral("stale_start_wait"), fields);
        pollStaleStart(g);
        QCoro::Task<QString> waiting = awaitCreationWindow(kStaleStartCap, true);
        const QString closed = co_await std::move(waiting);
        if (!self)
            co_return;
        Json waited = Json::object();
        waited["closed"] = closed.toStdString();
        waited["total_ms"] = connectElapsedMs();
        traceConnect(QStringLiteral("stale_start_waited"), waited);
    }
    logLine(QStringLiteral("stale core start completed — stopping it"));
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

QString ConnectionSession::buildCoreConfig(const QString& endpoint, const QList<VlessLink>& links)
{
    CoreConfigInputs in;
    in.links = links;
    const CoreStartState& start = coreRun_.start();
    in.bypassDns = start.bypassDnsServer;
    in.coreLog = hooks_.coreLogMode();
    for (auto it = start.dialAddresses.cbegin(); it != start.dialAddresses.cend(); ++it)
        in.dialAddresses.insert(it.key(), it.value());
    in.dnsRemote = hooks_.dnsRemote();
    in.selectedIndex = subscription().activeIndexIn(links.size());
    in.splitTunnel = splitTunnel().effectiveRules();
    in.subscriptionUrl = subscriptionUrl();
    in.tunMtu = attempt_.tunMtuActive;
    in.tunInterfaceName = start.tunName;
    const SingboxConfigGenerator generator(endpoint, hooks_.clashApiSecret(), ServiceHosts::fromBuildSettings());
    return generator.buildJson(in);
}

std::optional<StartRetryPlan> ConnectionSession::onCoreStartFailed(std::exception_ptr error)
{
    if (classifyCoreFailure(failureText(error)) == CoreFailureKind::helperUnresponsive &&
        takeHelperRetry()) {
        return StartRetryPlan{QStringLiteral("core start failed: HelperUnresponsive (auto retry before the card)"),
                              kHelperRetryDelay};
    }
    try {
        std::rethrow_exception(error);
    } catch (const TunInterfaceSelectionError& e) {
        if (e.text() == QStringLiteral("adapter_inventory_unavailable") && takeInventoryRetry()) {
            return StartRetryPlan{QStringLiteral("adapter_inventory_unavailable (auto retry before the card)"),
                                  kInventoryRetryDelay};
        }
    } catch (...) {
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> ConnectionSession::selectClashEndpoint(int generation)
{
    QPointer<ConnectionSession> self(this);
    const QString traceId = connectTraceId();
    const Millis began = hooks_.uptime();
    std::optional<QString> endpoint;
    try {
        QCoro::Task<QString> allocating = hooks_.allocateClashEndpoint();
        endpoint = co_await withTimeLimit(std::move(allocating), kEndpointLimit, hooks_.timers);
    } catch (...) {
        endpoint.reset();
    }
    if (!self)
        co_return std::nullopt;
    const std::function trace = [&](const char* outcome, bool localOnly) {
        Json fields = Json::object();
        fields["outcome"] = outcome;
        fields["duration_ms"] = static_cast<qint64>((hooks_.uptime() - began).count());
        traceConnect(QStringLiteral("clash_endpoint_select"), fields, traceId, localOnly);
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
        hooks_.clashApi().configureController(*endpoint);
    } catch (...) {
        trace("blocked_invalid", false);
        throw ClashEndpointSelectionError(QStringLiteral("clash_endpoint_unavailable"));
    }
    trace("selected", true);
    co_return endpoint;
}

QCoro::Task<std::optional<SelectedTunInterface>> ConnectionSession::selectTunInterfaceForSeries()
{
    coreRun_.selectTun(QStringLiteral("tarnwick-tun"), 1);
    hooks_.expectTunSlot();
    Json fields = Json::object();
    fields["duration_ms"] = 0;
    fields["outcome"] = "os_assigned";
    fields["slot"] = 1;
    traceConnect(QStringLiteral("tun_name_select"), fields, std::nullopt, true);
    co_return SelectedTunInterface{coreRun_.start().tunName};
}

void ConnectionSession::trustSelectedTunInterface()
{
    if (!coreRun_.trustSelectedTun())
        return;
    Json fields = Json::object();
    fields["slot"] = coreRun_.start().tunSlot;
    traceConnect(QStringLiteral("tun_name_trusted"), fields);
    persistSettings();
}

void ConnectionSession::noteAdapterUpAfterNotReady()
{
    if (markAdapterUpAfterNotReady())
        return;
    hooks_.changed();
}

void ConnectionSession::startBypassDnsChoice()
{
    if (attempt_.bypassDnsChoice)
        return;
    auto pending = std::make_shared<PendingBypassDns>();
    setBypassDnsChoice(pending);
    hooks_.startDetached(runBypassDnsChoice(pending), QStringLiteral("bypass dns choice"));
}

QCoro::Task<> ConnectionSession::runBypassDnsChoice(std::shared_ptr<PendingBypassDns> pending)
{
    BypassDnsChoice choice;
    try {
        QCoro::Task<BypassDnsChoice> choosing = hooks_.chooseBypassDns();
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

QCoro::Task<std::optional<std::pair<BypassDnsChoice, qint64>>> ConnectionSession::awaitBypassDnsChoice()
{
    using Answer = std::optional<std::pair<BypassDnsChoice, qint64>>;
    const std::shared_ptr<PendingBypassDns> pending = attempt_.bypassDnsChoice;
    if (!pending)
        co_return Answer();
    const Millis began = hooks_.uptime();
    if (!pending->choice) {
        try {
            QCoro::Task<> waiting = pending->ready->wait();
            co_await withTimeLimit(std::move(waiting), kBypassDnsLimit, hooks_.timers);
        } catch (const TimeLimitExceeded&) {
            if (!pending->choice) {
                pending->choice = BypassDnsChoice{BypassDnsMode::fallback8888, std::nullopt,
                                                  QStringLiteral("timeout"), 0, kBypassDnsLimit.count()};
                pending->ready->fire();
            }
        }
    }
    const qint64 waited = (hooks_.uptime() - began).count();
    co_return Answer(std::make_pair(*pending->choice, waited));
}

std::optional<QString> ConnectionSession::bypassDnsServerForConfig(const SplitTunnelRules& rules,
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
    const bool leaves = hooks_.repeatLogAllows(RepeatLogLine::bypassDns, repeatKey);
    traceConnect(QStringLiteral("bypass_dns"), fields, std::nullopt, !leaves);
    if (used.mode == BypassDnsMode::system)
        return used.server;
    return std::nullopt;
}

void ConnectionSession::openCreationWindow(const CoreRunId& run)
{
    coreRun_.openCreationWindow(run);
}

void ConnectionSession::closeCreationWindow(const QString& reason, const CoreRunId& run)
{
    coreRun_.closeCreationWindow(run, reason);
}

QCoro::Task<QString> ConnectionSession::awaitCreationWindow(Millis cap, bool abortWhenNotConnecting)
{
    QPointer<ConnectionSession> self(this);
    const std::shared_ptr<OneShotSignal> closed = coreRun_.openWindowClosed();
    if (!closed)
        co_return QStringLiteral("none");
    if (abortWhenNotConnecting && machine().state() != VpnConnectionState::connecting)
        co_return QStringLiteral("left");
    auto woken = std::make_shared<OneShotSignal>();
    QObject::connect(closed.get(), &OneShotSignal::fired, woken.get(), [woken] { woken->fire(); });
    if (abortWhenNotConnecting)
        QObject::connect(&machine(), &ConnectionStateMachine::stateChanges, woken.get(),
                         [woken](VpnConnectionState state) {
                             if (state != VpnConnectionState::connecting)
                                 woken->fire();
                         });
    try {
        QCoro::Task<> waiting = woken->wait();
        co_await withTimeLimit(std::move(waiting), cap, hooks_.timers);
    } catch (const TimeLimitExceeded&) {
        co_return QStringLiteral("cap");
    }
    if (!self)
        co_return QStringLiteral("left");
    if (const std::optional<QString> reason = coreRun_.closedReason(closed))
        co_return *reason;
    co_return QStringLiteral("left");
}

bool ConnectionSession::adapterCreating() const
{
    return coreRun_.creationWindowOpen();
}

void ConnectionSession::onCoreProcessTrace(const QString& event, const Json& fields)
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
    const bool leaves = tunnelWatch_.health().traceThrottle.tracesOffMachine();
    logLine(local.text(), {.wire = wireLine.text(), .localOnly = !leaves});

    const bool connecting = machine().state() == VpnConnectionState::connecting;
    if (event == QStringLiteral("helper_approval_wait") && connecting) {
        setPhase(ConnectPhase::helperApproval);
        endHelperApprovalPause();
        auto pause = std::make_shared<OneShotSignal>();
        coreRun_.holdHelperApproval(pause);
        hooks_.startDetached(holdHelperApprovalPause(pause), QStringLiteral("helper approval pause"));
    } else if (event == QStringLiteral("helper_approved") || event == QStringLiteral("helper_approval_gave_up")) {
        endHelperApprovalPause();
        if (event == QStringLiteral("helper_approved") && connecting)
            setPhase(ConnectPhase::core);
    }
}

QCoro::Task<> ConnectionSession::holdHelperApprovalPause(std::shared_ptr<OneShotSignal> pause)
{
    std::function waiting = [pause]() -> QCoro::Task<> { return pause->wait(); };
    QCoro::Task<> outside = machine().outsideConnectBudget(std::move(waiting));
    co_await std::move(outside);
}

void ConnectionSession::endHelperApprovalPause()
{
    if (const std::shared_ptr<OneShotSignal> pause = coreRun_.takeHelperApproval())
        pause->fire();
}
