// The connection side: the connect road's lasting state (the phase the home
// screen shows, the staleness generation, the connect sequence, the last
// failure kind, the first-connect memory and the adapter streak) and the
// machine reactions' memory, the record of the running connect attempt (its
// stopwatch, phase marks, retries, failover circle and what it learnt), what
// follows a connect's core spawn (the readiness wait, the node ranking and the
// verification, run as the one task the session owns, so that a disconnect can
// cancel the chain and wait until it has ended, after which no step of that
// connect runs any more), the running tunnel verifier, the verdict of the
// last verification, and the running core as its start left it (CoreRun).
//
// It runs the connect itself: the press, the gates and waits up to the
// machine's connect, each attempt and its trace, the reactions to the
// machine's states, the verification with the connected announcement, and
// the reach probes of the failover circle. What it needs of the rest of the
// client comes through its hooks; the controller's connect, disconnect and
// toggleConnection forward to it.
#pragma once

#include "core/bypass_dns.h"
#include "core/connect_verify.h"
#include "core/core_run.h"
#include "core/fast_check.h"
#include "core/pulse_notice_gate.h"
#include "core/subscription.h"
#include "core/split_tunnel.h"
#include "core/telemetry.h"
#include "core/wintun_lifetime_owner.h"
#include "core/owned_task.h"
#include "core/sinks.h"
#include "core/timers.h"
#include "core/attribution.h"
#include "core/connection_state.h"
#include "core/failover.h"
#include "core/fast_check.h"
#include "core/network_ready.h"
#include "core/node_reach_probe.h"
#include "core/subscription_access_api.h"
#include "core/telemetry.h"
#include "ui/state/app_controller/attempt_state.h"
#include "ui/state/app_controller/connect_state.h"
#include "ui/state/app_controller/core_exit_state.h"
#include "ui/state/app_controller/core_run.h"
#include "ui/state/app_controller/failover_state.h"
#include "ui/state/app_controller/machine_state.h"
#include "ui/state/app_controller/node_picker.h"
#include "ui/state/app_controller/ports.h"
#include "ui/state/app_controller/settings_section.h"
#include "ui/state/app_controller/subscription_state.h"
#include "ui/state/app_controller/tunnel_watch.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AccessGate;
class AccountTopic;
class CoreProcessPort;
class Lifecycle;
class LocationsTopic;
class NoticesTopic;
class Preferences;
class SettingsStore;
class SplitTunnelTopic;
class SubscriptionTopic;
class TelemetryTopic;
class UpdatesTopic;

class ClashApiPort;
class ConnectionStateMachine;
class CoreProcessPort;
class LocationsTopic;
class NodeReachResult;
struct AccessCheckResult;
struct SubscriptionAccess;

// Whose an exit is: the account session, the telemetry scope and the
// diagnostics levers at the moment, and the user's telemetry consent. An
// exit is reported only within the scope it happened in.
struct CoreExitScope {
    int sessionEpoch = 0;
    int purgeGeneration = 0;
    int diagLeverEpoch = 0;
    std::optional<QString> telemetryScope;
    bool telemetryConsent = false;
};

// A log line's options: its text off the machine, or none of it off the machine.
struct SessionLogOptions {
    std::optional<QString> wire;
    bool localOnly = false;
};

// The topics the connection side reads and whose roads it calls; each is
// built before the session and outlives it.
struct ConnectionTopics {
    ConnectionStateMachine& machine;
    SubscriptionTopic& subscription;
    LocationsTopic& locations;
    SplitTunnelTopic& splitTunnel;
    UpdatesTopic& updates;
    NoticesTopic& notices;
    const TelemetryTopic& telemetry;
    AccountTopic& account;
    Lifecycle& lifecycle;
    SettingsStore& settings;
    const Preferences& prefs;
};

// What the session needs of the rest of the client besides the topics,
// handed in at construction: the OS ports (the core process and its control
// API, clocks, timers, storage, probes), the events that leave the app (log
// lines, telemetry, the change notice, screen requests) and the services of
// the controller that are not topics.
struct ConnectionSessionHooks {
    LogSink log;
    TimerFactory timers;
    // The monotonic clock the attempt's stopwatch runs on.
    UptimeClock uptime;
    // The run the core process manager runs now, and whether it is starting one.
    std::function<std::optional<CoreRunId>()> managedRun;
    std::function<bool()> coreStarting;
    std::function<QCoro::Task<bool>(Millis limit)> probeAlive;
    // What the choice of the node needs of the rest.
    NodePickerHooks picker;
    // What the watch over a tunnel that is up needs of the rest.
    TunnelWatchHooks watch;

    // ---- what the connect road, its attempts, the machine reactions, the
    // verification and the reach probes need of the rest ----
    // The controller's ports; they outlive the session.
    const AppControllerPorts* ports = nullptr;
    // A log line with its telemetry text when that differs, or kept local.
    std::function<void(const QString& text, std::optional<QString> wire, bool localOnly)> logLine;
    std::function<void(TelemetryEventType type, std::optional<Json> data, TelemetryLevel level, QString message)> event;
    std::function<void(TelemetryEvent event)> addTelemetry;
    // The controller's coalesced change notice.
    std::function<void()> changed;
    std::function<CoreProcessPort&()> coreProcess;
    // The app-location gate a connect asks first.
    std::function<QCoro::Task<bool>(QString source)> connectGate;
    std::function<std::shared_ptr<SecureStorage>()> storage;
    // A verified connect starts the session's traffic totals from zero.
    std::function<void()> resetSessionBytes;
    // The network under the app changed: the API clients and the support
    // contacts start over.
    std::function<void()> networkUnderAppChanged;
    // The backend host did not resolve for long on a machine with a link.
    std::function<void()> blameBackendDns;
    std::function<ApiHttpFunction()> apiHttp;
    // The tunnel probe through the core, the direct one outside it, and the
    // core log's verdict on the node.
    std::function<QCoro::Task<ProbeOutcome>(int limitMs)> tunnelProbe;
    std::function<QCoro::Task<std::optional<ProbeOutcome>>()> directProbe;
    std::function<QCoro::Task<bool>()> nodeUnreachable;
    std::function<void()> startTraffic;
    std::function<QCoro::Task<bool>()> startTrial;
    std::function<void(const QString& source)> requestEmailGate;
    std::function<void()> requestCheckoutSheet;

    // ---- what the running core's log needs ----
    std::function<QDateTime()> nowUtc;
    std::function<MicroTime()> now;
    // The secret of the core's control API: it may not appear in a line that
    // leaves the machine.
    std::function<QString()> clashApiSecret;
    // The clock the core log's statistics windows run on.
    std::function<Millis()> coreLogClock;
    // The server asked for the core's lines as app-log telemetry; the
    // telemetry queue is backlogged (the forwarder then holds back).
    std::function<bool()> coreDebugLog;
    std::function<bool()> telemetryBacklogged;
    std::function<void(const QString& text)> appLog;
    // The core log's tail, within its read budget (nothing when it ran out).
    std::function<QCoro::Task<std::optional<std::optional<QString>>>()> readCoreLog;
    std::function<ClashApiPort&()> clashApi;
    std::function<void(QCoro::Task<> task, const QString& what)> startDetached;
    std::function<bool(RepeatLogLine line, const QString& key)> repeatLogAllows;
    std::function<QString(const QByteArray& data)> sha256Hex;
    // The traffic counters of the stopped core go back to zero.
    std::function<void()> clearTraffic;
    // A diagnostic package with the client's log, when the server asks for one.
    std::function<void(const QString& traceId, const std::optional<QString>& tail, const QString& kind,
                       const QString& summary)>
        sendDiagnosticPackage;
    std::function<std::shared_ptr<WintunLifetimeOwner>(WintunTraceHook onTrace)> createWintunOwner;
    std::function<QCoro::Task<AdapterDeathMachineSignals>()> probeAdapterDeath;
    // The start road's steps that belong to the rest of the client.
    std::function<QCoro::Task<bool>()> isElevated;
    std::function<std::optional<QString>()> bypassListVersion;
    // The server's address ranges are at hand (else the built-in ones).
    std::function<bool()> serverRanges;
    std::function<CoreLogMode()> coreLogMode;
    std::function<RemoteDnsMode()> dnsRemote;
    std::function<QCoro::Task<QString>()> allocateClashEndpoint;
    std::function<void()> expectTunSlot;
    std::function<QCoro::Task<BypassDnsChoice>()> chooseBypassDns;
    // The subscription service's refresh that has not been applied yet.
    std::function<void()> invalidatePendingSubscription;
};

// What an attempt starts with, besides the reset values of its record.
struct AttemptOpening {
    bool byHand = false;
    QString source;
    bool reconnect = false;
    bool fromConnected = false;
    bool inPersist = false;
    int tunMtu = 9000;
    std::optional<MoveHint> moveHint;
    bool subStale = false;
    std::optional<QString> subStaleReason;
    std::optional<qint64> subStaleAge;
};

// A phase change inside a running attempt: the time spent in the phase that
// ends and the attempt's time so far.
struct PhaseSpan {
    qint64 previousMs = 0;
    qint64 totalMs = 0;
};

class ConnectionSession : public QObject, public SettingsSection {
    Q_OBJECT
public:
    // `access` tells whether the account and the subscription let a connect
    // through; `topics` are the rest of the client the session reads.
    ConnectionSession(ConnectionSessionHooks hooks, const AccessGate& access, ConnectionTopics topics);
    const AccessGate& access() const { return access_; }
    const ConnectionTopics& topics() const { return topics_; }

    // ---- the connect road ----
    // The phase the home screen shows.
    ConnectPhase connectPhase() const { return connect_.connectPhase; }
    // The staleness counter: a connect's steps go on only while it holds.
    int connectGeneration() const { return connect_.connectGeneration; }
    // A new generation ends the running verifier and wakes the fast-check
    // and node-rank waits, which re-check on a later turn.
    void setConnectGeneration(int generation);
    // The connect sequence: one step per attempt.
    int connectSeq() const { return connect_.connectSeq; }
    // The kind of the last failure.
    const std::optional<CoreFailureKind>& lastFailureKind() const { return connect_.lastFailureKind; }
    // The first-connect memory: as stored, and once a connect made it.
    bool firstConnectDone() const { return connect_.firstConnectDone; }
    // Core deaths on an adapter that was not ready, over runs (capped):
    // restoring adds the stored count to the one of this run.
    int adapterNotReadyStreak() const { return connect_.adapterNotReadyStreak; }
    void restoreAdapterNotReadyStreak(int64_t stored);

    // ---- the session's keys of the settings document ----
    // "tunMtuSafe" with the MTU it sets, and the adapter-not-ready streak;
    // the run's TUN memory is the run's own section.
    void restoreSettings(const SettingsReader& stored) override;
    void writeSettings(Json& document) const override;
    // The hint a moved node address leaves for the next attempt, which takes it.
    void leaveMoveHint(MoveHint hint);
    // Wakes the network waits' sleeps together.
    void wakeNetworkWait();
    // The session ended (its credentials changed): a connect waiting for an
    // activation stops waiting.
    void endActivationSession();
    // The next connect checks access again.
    void forgetAccessCheck();
    // The connect got as far as the machine.
    bool connectReachedMachine() const { return connect_.connectReachedMachine; }
    void setConnectReachedMachine(bool reached);
    // Completed (and replaced) on each generation change.
    const std::shared_ptr<OneShotSignal>& fastCheckKick() const { return connect_.fastCheckKick; }
    const std::shared_ptr<OneShotSignal>& nodeRankKick() const { return connect_.nodeRankKick; }
    // The node-rank waits wake on a later turn and re-check.
    void kickNodeRank();
    // A series of automatic reconnects runs.
    bool autoSeriesActive() const { return connect_.autoSeriesActive; }
    void beginAutoSeries();
    void endAutoSeries();

    // ---- the attempt ----
    const AttemptState& attempt() const { return attempt_; }
    // The attempt's time so far (0 before its start; frozen once it finished).
    qint64 connectElapsedMs() const;
    // The fast check's wait counts as a pause of the circle too.
    void addFastCheckWaitMs(qint64 ms);

    void setErrorKey(std::optional<QString> key);
    void setAwaitUplinkFirst(bool await);
    void setTunMtu(int mtu);
    void markMoveHintDialed();

    // Whether a restart or a second pass told the node ranking to decide on
    // the ranks at hand; the word is used up by the reading.
    bool takeNodeRankHold();

    // Host lookups: registering one wakes the waits for lookups.
    void addHostResolve(const QString& host, std::shared_ptr<HostResolve> entry);

    // The failover circle.
    void resetFailover();

    // ---- the running core: its start road, TUN interface and log ----
    CoreRun& coreRun() { return coreRun_; }
    const CoreRun& coreRun() const { return coreRun_; }
    // ---- the running core's log ----
    void onCoreOutputLine(const QString& line, const CoreRunId& run);
    QCoro::Task<std::optional<QString>> readCoreTailQuiet();
    QCoro::Task<bool> coreShowsProgress();
    QCoro::Task<bool> coreSaysNodeUnreachable();
    void onCoreLogLeversChanged(CoreLogMode mode, int rate);
    void onDnsRemoteChanged(RemoteDnsMode mode);
    // ---- the core's start road ----
    QCoro::Task<> startCore();
    // The generation is still the connect's and the machine is connecting.
    bool startStillCurrent(int generation) const;
    std::optional<StartRetryPlan> onCoreStartFailed(std::exception_ptr error);
    void trustSelectedTunInterface();
    void onCoreProcessTrace(const QString& event, const Json& fields);
    // ---- core stop and exit ----
    QCoro::Task<> stopCore();
    void onCoreProcessExit(const CoreExitEvent& event);
    QCoro::Task<> awaitCreationWindowBeforeExit(QString why);
    QCoro::Task<> releaseWintunLifetime(QString why);
    // ---- failover, all nodes failed ----
    QCoro::Task<CoreExitPlan> onCoreExitWhileConnecting();

    // Lets go of the chain and of a stale start's poll at once, touching
    // nothing more (the controller is being taken down); no chain starts after it.
    void letGo();

    // The word of the last verification verdict; "verified" after success.
    const std::optional<QString>& lastVerdict() const { return lastVerdict_; }
    // A verified connect's local time; kept until the core stops.
    const std::optional<QDateTime>& connectedAt() const { return connectedAt_; }
    void clearConnectedAt();

    // The choice of the node: start node, entry back-off, fast check, ranking.
    NodePicker& nodePicker() { return nodePicker_; }
    const NodePicker& nodePicker() const { return nodePicker_; }
    // The watch over a tunnel that is up: network events and node address drift.
    TunnelWatch& tunnelWatch() { return tunnelWatch_; }
    const TunnelWatch& tunnelWatch() const { return tunnelWatch_; }

    // ---- the press, the connect road up to the machine, disconnect ----
    QCoro::Task<> toggleConnection();
    // The gated connect; never throws for a refusal.
    QCoro::Task<> connect(QString source);
    QCoro::Task<> disconnect();
    // A restart of the core the connection side decided on (new node, new rules).
    QCoro::Task<> plannedCoreRestart(QString why, bool byHand = false);
    QCoro::Task<> restoreFirstConnectFlag();
    // Marks the first connect done and stores the flag (once).
    QCoro::Task<> markFirstConnectDone();
    bool firstConnectInProgress() const;
    bool blockIs(SubscriptionBlockKind kind) const;
    // Ends after `ms` or at the next network change, whichever comes first.
    QCoro::Task<> sleepUntilNetworkChange(int ms);
    QCoro::Task<> awaitSessionRestore(QString why);
    QCoro::Task<> refreshProfilesWithRetry(bool waitActivation = false);

    // ---- attempts, phases and the connect trace ----
    void startAttempt(bool reconnect, const QString& source, bool byHand = false);
    void setPhase(ConnectPhase phase);
    void connectTrace(const QString& event, const Json& fields, const std::optional<QString>& id = std::nullopt,
                      bool localOnly = false);
    QString connectTraceId() const;
    int triedIncludingCurrent() const;
    Json connectContext(int attempt) const;

    // ---- the machine's state stream and callbacks, and the failure reports ----
    void onMachineState(VpnConnectionState state);
    void onConnectRetry(const ConnectRetryNotice& notice);
    void onStartPauseWaited(Millis waited);
    void onMachineStopRetry(int retry, Millis wait);
    QString connectErrorCode(const QString& error) const;

    // ---- verification and the connected announcement ----
    QCoro::Task<std::optional<ProbeOutcome>> defaultDirectProbe();
    // The link's place in the whole subscription, from 1; 0 when absent.
    int srvPosOf(const std::optional<VlessLink>& link) const;

    // ---- node reach probes and the stale-address guard ----
    QCoro::Task<QStringList> resolveAddressSet(QString host);

signals:
    // The phase the home screen shows moved.
    void connectPhaseChanged(ConnectPhase phase);
    // A new connect generation: the steps of older connects stop.
    void connectGenerationChanged(int generation);
    // The machine's state as the session takes it in, once the watch over
    // the tunnel has seen it and before the health checks follow it.
    void connectionStateChanged(VpnConnectionState state, std::optional<VpnConnectionState> previous);
    // A verification passed: the rules and lists in force are the core's.
    void tunnelVerified();
    // The network interface under the machine changed.
    void networkChanged();
    // The configuration of a core start carries these server lists and this
    // bypass DNS server (none when the system's DNS needs none).
    void coreListsRecorded(const std::optional<QString>& bypassListVersion, const QString& ruRangesVersion,
                           const std::optional<QString>& bypassDnsServer);
    // A reconnect by the health checks is due, or no longer is.
    void healthReconnectPendingChanged(bool pending);
    // The kind of the last core failure moved (none once a connect begins afresh).
    void lastFailureKindChanged(const std::optional<CoreFailureKind>& kind);

private:
    // ---- the session's own record, kept by its own steps ----
    // The node ranking waits (a restart or a second pass decides on the ranks at hand).
    void holdNodeRank();
    void markTried(const QString& key);
    // The same node once more with the other MTU.
    void retryTunProfile();
    // Any other step leaves the second pass.
    void leaveSecondPass();
    // The failover circle's time so far, without the pauses inside it.
    qint64 ringElapsedMs() const;
    // Notes the circle's one refetch; whether the new list has an untried link.
    bool registerRefresh(const QList<VlessLink>& links);
    // What follows a failed verification of `link`: the next node, a second
    // TUN pass, a refetch of the subscription or the end of the circle.
    QCoro::Task<> handleVerifyFailure(std::optional<VlessLink> link, VerifyResult result, int generation);
    void noteConnected(const QDateTime& localTime);
    // A node's reach from outside the tunnel, the next nodes whose port does
    // not answer passed over, and a second try of a node whose name moved.
    QCoro::Task<NodeReachResult> probeNodeReach(VlessLink link, int tried, QString stage = QStringLiteral("after"));
    QCoro::Task<std::optional<VlessLink>> skipUnreachableNodes(VlessLink candidate, QList<VlessLink> supported,
                                                              int tried, int generation);
    QCoro::Task<bool> staleAddressGuard(VlessLink link, std::optional<QString> remembered, int generation,
                                        QString stage);
    // An unplanned exit and the diagnosis later readers join.
    void noteUnplannedExit(CoreExitSnapshot snapshot, std::shared_ptr<PendingExitDiagnosis> diagnosis);
    // The kind of the last failure; false when it was that kind already.
    bool noteFailureKind(CoreFailureKind kind);
    void clearFailureKind();
    // Once a connect made it; false when it was marked already.
    bool noteFirstConnectDone();
    // Clearing returns whether there was a streak.
    bool clearAdapterNotReadyStreak();
    const std::optional<QDateTime>& lastAccessCheckAt() const { return connect_.lastAccessCheckAt; }
    // The last machine state handled, so each distinct state is handled once.
    const std::optional<VpnConnectionState>& lastHandledState() const { return machineState_.lastHandledState; }
    // The number of the newest connect-fail report: only that one may finish.
    int connectFailSeq() const { return machineState_.connectFailSeq; }
    // The circle starts with the attempt's first core start.
    void startCircle();
    // Returns whether it was marked already.
    bool markAdapterUpAfterNotReady();
    // The current start's core answered after an adapter that did not come up.
    void noteAdapterUpAfterNotReady();
    void closeCreationWindow(const QString& reason, const CoreRunId& run);
    // A statistics window of the running core: it goes out with the core log,
    // and (when `judge`) the tunnel watch judges its DNS answers.
    void onCoreStatWindow(const CoreStatWindow& window, bool judge = true);
    // The bypass DNS server is chosen beside the start's next steps, which
    // wait for it within a time limit.
    void startBypassDnsChoice();
    QCoro::Task<std::optional<std::pair<BypassDnsChoice, qint64>>> awaitBypassDnsChoice();
    // Stops the core process; true when it was this session's current run.
    QCoro::Task<bool> stopCoreProcess(QString why);
    // The core's tail in the log after an exit or a failure.
    void emitCoreExitTail(std::optional<int> exitCode, bool localOnly, const QString& nodeHost,
                          const std::optional<QDateTime>& coreStartedAt, bool coreStarted,
                          const std::optional<QString>& tail, int tried);
    void noteAdapterNotReadyDeath();
    // One probe-failure report per node key and attempt.
    bool shouldEmitProbeFail(const QString& key);
    // What failed verifications of the attempt had in common.
    void addCause(const QString& cause);
    void addSharedFailure(const std::optional<QString>& cause, const std::optional<QString>& err, const QString& host,
                          const QString& verdict);
    // The circle stops: on its time budget when nodes are left untried.
    void stopCircle(bool untried);
    // How long ago the active key was first seen under the current subscription.
    int keySeenSeconds() const;
    // The report of a circle in which every node failed, within its throttle.
    QCoro::Task<> emitAllNodesFailed(std::optional<QString> coreTail = std::nullopt, bool noInternetVerdict = false,
                                     std::optional<QDateTime> since = std::nullopt,
                                     QString subAccess = QStringLiteral("none"));
    // A new step of the connect sequence; returns its number.
    int nextConnectSeq();
    // The first-connect memory as stored.
    void restoreFirstConnectDone(bool done);
    // One more adapter-not-ready death; false when the cap left no room.
    bool countAdapterNotReady();
    std::optional<MoveHint> takeMoveHint();
    // The network waits' sleeps, woken together.
    void addNetworkWaiter(std::shared_ptr<OneShotSignal> waiter);
    void removeNetworkWaiter(const std::shared_ptr<OneShotSignal>& waiter);
    // What a connect's wait for an activation ends on: a disconnect's release
    // or the session's end (each made on first use).
    struct ActivationWaits {
        std::shared_ptr<OneShotSignal> released;
        std::shared_ptr<OneShotSignal> sessionEnded;
    };
    ActivationWaits activationWaits();
    void releaseActivationWaiters();
    void noteAccessCheck(const QDateTime& at);
    void noteHandledState(VpnConnectionState state);
    // A new connect-fail report; returns its number.
    int countConnectFail();
    // A fresh record: every per-attempt row starts from its reset value.
    void beginAttempt(AttemptOpening opening);
    // The attempt's stopwatch starts (at `startedAt` on the wall clock).
    void startWatch(MicroTime startedAt);
    // Started and not finished yet.
    bool attemptRunning() const;
    // Stops the stopwatch; false when the attempt had finished already.
    bool finishAttempt();
    // The attempt ends with `outcome`: its trace line and telemetry, once.
    void finishAttempt(const QString& outcome, const std::optional<QString>& errorCode = std::nullopt);
    void addPausedMs(qint64 ms);
    // The running attempt moves to another phase.
    std::optional<PhaseSpan> markPhase();
    void allowAccessAhead();
    // What the last core start ran into, as its report names it.
    void setStartErr(std::optional<QString> digest);
    void noteCoreStarted();
    void noteExitCode(int code);
    void noteExitTail(std::optional<QString> tail);
    // The first adapter slot a TUN death happened on; whether `slot` differs from it.
    bool noteTunFailSlot(int slot);
    void countAdapterDeath();
    void clearAdapterDeaths();
    // One automatic retry of each kind before the card; true when it is still due.
    bool takeHelperRetry();
    bool takeInventoryRetry();
    // Counts a tunnel verification of the attempt; returns its number.
    int countP2Attempt();
    void setBypassDnsChoice(std::shared_ptr<PendingBypassDns> pending);
    // Reach probes of the attempt's nodes and their summary.
    void countReachProbeAfter();
    void countReachProbePre();
    void addReachSummary(const QString& entry);
    void guardStaleHost(const QString& host);
    void presetTried(const QSet<QString>& keys);
    void addVerdict(const QString& verdict);
    // Evidence that the internet itself works, and by what.
    void noteInternet(bool seen, bool direct);
    // What a failed verification leads to: the circle's time budget, a second
    // TUN pass after the same failure on several nodes, or the next node.
    FailoverStep failoverStep(bool untried) const;
    // A moved node address is still worth a guard: the circle has time for another node.
    bool ringAllowsNextNode() const;
    // A new circle does not resume the one the budget stopped.
    void forgetBudgetStop();
    // The core of connect `generation` was just spawned: starts its chain,
    // cancelling the chain of an older spawn.
    void runAfterSpawn(int generation);
    // A start that went stale during its spawn keeps polling only so that its
    // creation window closes when its core answers.
    void pollStaleStart(int generation);
    // A new run's log: its secrets never leave the machine, and only the
    // client's own destinations stay readable in what does.
    void prepareCoreLogForRun(const QList<VlessLink>& links, const QMap<QString, QString>& dialAddresses);
    // The run ended: its last statistics window and forwarder report go out.
    void flushCoreLogForRun();
    bool coreExitLocalAllowed(const CoreExitSnapshot& snapshot) const;
    bool coreExitDiagnosticsAllowed(const CoreExitSnapshot& snapshot) const;
    void resetAdapterNotReadyStreak();
    // The run was stopped while its adapter-creation window was open; taking
    // it tells whether `run` was that run and forgets it.
    void noteKilledWhileCreating(const CoreRunId& run);
    bool takeKilledWhileCreating(const CoreRunId& run);
    // The retirement of the last exit, its time limit, and its end (only
    // while it is still the pending one).
    void adoptRetirement(std::shared_ptr<CoreRetirement> retirement);
    void armRetirementTimer(std::unique_ptr<OneShotTimer> timer);
    void endRetirement(const std::shared_ptr<CoreRetirement>& retirement);
    // The same tail again within the dedup window (kept apart for local and wire lines).
    bool tailIsDuplicate(bool localOnly, const QString& hash, const QDateTime& now);
    // The adapter lifetime: its owner, the generation a start opened, a finish that runs.
    void setWintunOwner(std::shared_ptr<WintunLifetimeOwner> owner);
    void openWintunGeneration(int generation);
    std::optional<int> takeWintunOpenGeneration();
    void beginWintunFinish(std::shared_ptr<OneShotSignal> finishing);
    void endWintunFinish(const std::shared_ptr<OneShotSignal>& finishing);
    // Cancels the running chain and completes once it has ended.
    QCoro::Task<> cancelChain();
    // Whether an all-nodes-failed report may go out now (`now` in UTC):
    // failed circles and no-internet verdicts each keep their own window.
    bool allNodesFailedMayReport(bool noInternetVerdict, bool throttled, const QDateTime& now);
    // At most one verifier lives: adopting one cancels the one before; a
    // finished one is let go only while it is still the running one.
    void adoptVerifier(std::shared_ptr<ConnectVerifier> verifier);
    void releaseVerifier(const std::shared_ptr<ConnectVerifier>& verifier);
    // The running verifier ends at once with an aborted result.
    void cancelVerifier();
    // The verdict of the verification that just ended.
    void noteVerdict(const QString& verdict);
    void captureAdapterInventory(const QString& why);
    void nodeReachSkippedForUdp(const VlessLink& link, int tried, const QString& stage);
    // The verification of a core that answers, and "connected" when it passes.
    QCoro::Task<> verifyAndAnnounce();

    // ---- the connect road's own steps ----
    // The waits before a connect, each ending quietly for a stale generation.
    QCoro::Task<bool> waitForNetworkReady(int generation, QString source);
    // False when a disconnect released the wait, true when the activation ended.
    QCoro::Task<bool> awaitActivationForConnect(QCoro::Task<> activation);
    QCoro::Task<std::optional<SubscriptionAccess>> preconnectAccessCheck(int generation, QString source);
    // The previous core or its retirement still has to go.
    bool cleanupPending() const;
    // The report of a failed connect: its log line, its telemetry and the core's own words.
    QCoro::Task<> sendConnectFail(QString error);
    // The backend-host probe and the clock of the network wait, as the
    // ports bind them by default.
    static QCoro::Task<bool> resolveBackendHostProbe(int timeoutMs);
    static qint64 defaultNetworkReadyClock();
    std::optional<QString> paymentGateReason() const;
    bool openPaywallIfBlocked(const QString& source);
    // A refusal on the road: its line (when it has one), the idle phase and the attempt's error.
    void refuseConnect(const std::optional<QString>& line, const QString& code);
    // True when the helper or the core is missing: the refusal is told and
    // no attempt starts.
    bool refuseForMissingPart(const QString& source);
    // Whether the machine has any uplink, asked for at most 3 s.
    QCoro::Task<UplinkState> probeUplink();
    void ensureFastCheckForConnect(bool atGate = false);
    bool activationRunsForSession() const;
    void beginAttempt(bool byHand, bool reconnect, const QString& source);
    Json locationContext() const;
    QString noProfilesDetail() const;
    void announceConnected(const VerifyResult& result);
    Json fastCheckVerifiedKeys(const std::optional<VlessLink>& link) const;
    QCoro::Task<> captureSlowP2CoreDiagnostics(int probeAttempt, int coreStarts, QDateTime windowStart,
                                               int generation, QString traceId);
    // One try of the verifier's tunnel probe, traced; `coreStarts`, `windowStart`,
    // `generation` and `traceId` are the verification's, for the slow-probe diagnostic.
    QCoro::Task<ProbeOutcome> tracedTunnelProbe(qint64 limitMs, int coreStarts, std::optional<QDateTime> windowStart,
                                                int generation, QString traceId);
    // What the road reads of the rest, as the hooks hand it.
    const AppControllerPorts& ports() const { return *hooks_.ports; }
    ConnectionStateMachine& machine() const { return topics_.machine; }
    SubscriptionTopic& subscription() const { return topics_.subscription; }
    LocationsTopic& locations() const { return topics_.locations; }
    SplitTunnelTopic& splitTunnel() const { return topics_.splitTunnel; }
    // The account side's facts the road reads.
    bool hasSession() const;
    int sessionEpoch() const;
    const std::optional<QString>& subscriptionUrl() const;
    bool shuttingDown() const;
    void persistSettings() const;
    // Whose an exit is, at this moment.
    CoreExitScope exitScope() const;
    QList<VlessLink> profiles() const;
    const QList<VlessLink>& allProfiles() const;
    std::optional<VlessLink> activeProfile() const;
    QDateTime nowUtc() const;
    void log(const QString& text) const { hooks_.log(text); }
    void log(const QString& text, std::optional<QString> wire, bool localOnly) const
    {
        hooks_.logLine(text, std::move(wire), localOnly);
    }
    void event(TelemetryEventType type, std::optional<Json> data = std::nullopt,
               TelemetryLevel level = TelemetryLevel::info, QString message = {}) const
    {
        hooks_.event(type, std::move(data), level, std::move(message));
    }
    void notifyListeners() const { hooks_.changed(); }
    void startDetachedTask(QCoro::Task<> task, const QString& what) const;

    void wireCoreLog(const QString& text);
    void onCoreFatal(const QString& line, const CoreRunId& run);
    void onCoreFatalProcessHung(const CoreRunId& run, const QDateTime& fatalAt);
    void onAdapterSlow(const CoreRunId& run);
    void traceDevnode();

    // The start road's steps.
    QString buildCoreConfig(const QString& endpoint, const QList<VlessLink>& links);
    QCoro::Task<> startCoreTracked(int generation);
    QCoro::Task<> startCoreOnce(int generation);
    QCoro::Task<std::optional<QString>> selectClashEndpoint(int generation);
    QCoro::Task<std::optional<SelectedTunInterface>> selectTunInterfaceForSeries();
    QCoro::Task<> runBypassDnsChoice(std::shared_ptr<PendingBypassDns> pending);
    std::optional<QString> bypassDnsServerForConfig(const SplitTunnelRules& rules,
                                                    const std::optional<BypassDnsChoice>& choice);
    void openCreationWindow(const CoreRunId& run);
    QCoro::Task<QString> awaitCreationWindow(Millis cap, bool abortWhenNotConnecting = false);
    bool adapterCreating() const;
    QCoro::Task<> holdHelperApprovalPause(std::shared_ptr<OneShotSignal> pause);
    void endHelperApprovalPause();
    // The core's stop, retirement, exit diagnosis and adapter lifetime.
    QCoro::Task<> awaitCoreRetirementQuiet();
    // The end of an exit's retirement: the traffic stop, the diagnosis and the adapter lifetime.
    QCoro::Task<> finishCoreRetirement(std::shared_ptr<CoreRetirement> retirement, QCoro::Task<> trafficStop,
                                       std::shared_ptr<PendingExitDiagnosis> diagnosis, bool killedWhileCreating);
    QCoro::Task<CoreExitDiagnosis> diagnoseCoreExit(CoreExitSnapshot snapshot);
    void noteTunSlotDeath(int slot);
    void ensureWintunOwner();
    QCoro::Task<> finishWintunCoreLifetime(std::optional<WintunSweepReason> sweep = std::nullopt);
    // Fails the stop when the owner did not confirm the end; the second time
    // in a row it gives the generation up, so that no later start waits on it.
    void confirmCoreCleanup(const std::optional<WintunLifetimeEnd>& end);
    // Waits for a lifetime finish that is running, if any.
    QCoro::Task<> awaitWintunFinish();
    QCoro::Task<> awaitSweepBeforeExit();
    QCoro::Task<> awaitSweepReturnedDuringRelease();
    void onWintunLifetimeTrace(const QString& event, const Json& fields);
    // Failover's steps.
    bool stopCircleIfAccessClosed(const QString& where, int generation);
    std::optional<VlessLink> nextUntriedRanked(const QString& failedKey);
    QCoro::Task<bool> fallBackToAutoLocation(int generation);
    // A connect trace line and a log line with the defaults most callers want.
    void traceConnect(const QString& event, const Json& fields, const std::optional<QString>& id = std::nullopt,
                      bool localOnly = false);
    void logLine(const QString& text, SessionLogOptions options = {});

    void startReadiness(OwnedTask& holder, int generation);
    QCoro::Task<> probeReady(int generation, OwnedTaskToken token);
    // The core process manager runs `run` now (or, when asked, is starting one).
    bool runIsManagers(const CoreRunId& run, bool orStarting) const;

    ConnectionSessionHooks hooks_;
    const AccessGate& access_;
    ConnectionTopics topics_;
    ConnectState connect_;
    MachineState machineState_;
    AttemptState attempt_;
    CoreExitState coreExit_;
    CoreRun coreRun_;
    OwnedTask chain_;
    OwnedTask stalePoll_;
    bool closed_ = false;
    FailoverState failover_;
    std::shared_ptr<ConnectVerifier> verifier_;
    std::optional<QString> lastVerdict_;
    std::optional<QDateTime> connectedAt_;
    NodePicker nodePicker_;
    TunnelWatch tunnelWatch_;
};
