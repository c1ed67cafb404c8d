// The connection side's watch over a tunnel that is up: its health probes and
// self-heal, sleep and wake,
// timer stalls, network changes and the node address drift, and the
// reconnect persistence and retries that keep a lost tunnel coming back. The fields are
// its own; every change is one of the steps below.
#pragma once

#include "core/connect_verify.h"
#include "core/connection_state.h"
#include "core/json_read.h"
#include "platform/net_probes_io.h"
#include "core/pulse_notice_gate.h"
#include "core/sinks.h"
#include "core/telemetry.h"
#include "core/timers.h"
#include "core/vless_link.h"
#include "platform/mac/mac_power.h"
#include "ui/state/app_controller/attempt_state.h"
#include "ui/state/app_controller/health_state.h"
#include "ui/state/app_controller/network_events_state.h"
#include "ui/state/app_controller/reconnect_state.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ConnectionSession;
struct AppControllerPorts;
struct TrafficSnapshot;

// What the watch over the tunnel needs of the rest of the client besides the
// topics it reads through its session: the log and events, the probes, the
// running core and the traffic figures.
struct TunnelWatchHooks {
    // The controller's own ports; they outlive the watch.
    const AppControllerPorts* ports = nullptr;
    // The app log (sent, local only, and the lines that repeat), telemetry
    // events, the change notice and the task runner that logs what a task throws.
    LogSink log;
    LogSink localLog;
    std::function<void(RepeatLogLine, const QString& text, const QString& key)> logRepeat;
    std::function<void(TelemetryEventType, Json data, TelemetryLevel level, QString message)> event;
    std::function<void()> changed;
    std::function<void(QCoro::Task<> task, const QString& what)> startDetached;
    WallClock nowUtc;
    // The probes: the core's control API, through the tunnel, and outside it.
    std::function<QCoro::Task<bool>(Millis limit)> probeAlive;
    // The probe through the tunnel is the port itself, so that a tick still
    // running when the controller goes reaches nothing of it.
    std::function<std::function<QCoro::Task<ProbeOutcome>(int limitMs)>()> tunnelProbe;
    std::function<QCoro::Task<std::optional<ProbeOutcome>>()> directProbe;
    // The running core: whether its process lives.
    std::function<bool()> coreAlive;
    std::function<QCoro::Task<std::optional<WakeKind>>()> readWakeKind;
    // What else follows a network change or a wake: the API clients and the
    // support contacts start over.
    std::function<void()> resetApiHttpClient;
    std::function<void()> supportContactsNetworkChanged;
    // The traffic figures shown: whether they moved, and their change notice.
    std::function<bool(const TrafficSnapshot&)> showTraffic;
    std::function<void()> trafficChanged;
};

// A timer stall line that is due: the stalls counted since the last line and the longest.
struct TimerStallLine {
    int count = 0;
    Millis longest{0};
};

class TunnelWatch {
public:
    // `session` owns the watch; its coroutines stop once the session is gone.
    TunnelWatch(ConnectionSession& session, TunnelWatchHooks hooks);

    // ---- network changes, wake checks and timer stalls ----
    void resetChangeBackoff();
    // Links changed while a location switch was still connecting.
    void restartAfterConnect(bool byHand);
    void dropRestartAfterConnect();
    // Whether a restart is owed once connected (and whether it came by hand); taking it forgets it.
    std::optional<bool> takeRestartAfterConnect();

    // ---- reconnect persistence, the no-internet retry and the uplink wait ----
    const ReconnectState& reconnect() const { return reconnect_; }
    // The pending no-internet retry is called off; returns the number of the next one.
    int dropNoInternetRetry();
    void clearNoInternetRetries();

    // ---- health probes, self-heal and the reconnect guards ----
    const HealthState& health() const { return health_; }
    // The health checks end: every timer stops, a pending reconnect, a wake
    // check and the node address watch end with them.
    void stopHealthChecks();
    void resetHealthPolicy();

    // Calls off a network change's health reconnect that has not fired; true when there was one.
    bool callOffNetworkReconnect();

    // The self-heal episode.
    void adoptSelfHeal(SelfHealTrack track);
    void noteSelfHealAttempt();
    // The episode is decided, at `stage` when one is named.
    void decideSelfHeal(const std::optional<QString>& stage = std::nullopt);

    // The reconnect loop detector, the storm guard and the trace throttle.
    int loopsInWindow(const QDateTime& now);
    void noteConnectionLost(const QDateTime& now);
    // The loop remedy was applied.
    void clearLoopReport();
    void resetStormGuard();
    void noteAttemptStart(bool reconnect);
    // A verified connect at `utc`: the guards start again.
    void noteVerifiedConnect(const QDateTime& utc);

    // ---- health probes and self-heal ----
    void startHealthChecks();
    QCoro::Task<> runHealthProbe(bool afterWake = false);
    void scheduleHealthReconnect(const QString& reason, bool immediate = false, bool networkChange = false,
                                 bool resume = false);
    SelfHealTrack newSelfHeal(const QString& stage, const QDateTime& nowUtc);
    void dropSelfHeal(const QString& reason);
    void finishSelfHeal(const QString& outcome, const std::optional<QDateTime>& nowUtc = std::nullopt);
    void onWatchdogRestart();
    void onTrafficStreamDown();
    void onTraffic(const TrafficSnapshot& snapshot);
    void maybeDnsFail(const CoreStatWindow& window);

    // ---- reconnect persistence and the no-internet retry ----
    void beginAutoSeries();
    bool reconnectPersistAfterError(const QString& error, const QString& code);
    std::optional<QString> persistBlocker(const std::optional<QString>& reason = std::nullopt) const;
    void stopReconnectPersist(const QString& reason);
    void resetReconnectPersist(bool keepRound = false);
    bool reconnectPersistWaiting() const;
    void armNoInternetRetry();
    QCoro::Task<bool> awaitUplinkBeforeReconnect(int generation);

    // ---- sleep, wake, stalls, network changes, address drift ----
    void onNetworkChange();
    void onSystemResume(Millis slept);
    void onTimerStall(Millis stall);
    QCoro::Task<> logUplink(QString at);
    QCoro::Task<> recheckNodeAddresses(QString reason);

private:
    // Tells the session's followers when the mark moves.
    void setHealthReconnectPending(bool pending);
    // ---- the watch's own record, kept by its own steps ----
    // Network changes, wake checks and timer stalls.
    int networkChangeSeq() const { return events_.networkChangeSeq; }
    void countNetworkChange();
    int wakeCheck() const { return events_.wakeCheck; }
    // A new wake check begins (an older one ends); returns its number.
    int newWakeCheck();
    // The wait before the reconnect after a network change; it grows with
    // changes that follow each other.
    std::chrono::seconds nextChangeDelay(const QDateTime& nowUtc);
    // Counts a stall; a line is due only `spacingS` after the last one, and
    // then the count starts again.
    std::optional<TimerStallLine> countTimerStall(Millis stall, const QDateTime& at, qint64 spacingS);

    // The node address drift.
    // The 300 s recheck runs while the health checks run; each tick re-arms the next.
    void startNodeAddrTicks(TimerFactory timers, Millis every, std::function<void()> onTick);
    void armNodeAddrConfirm(std::unique_ptr<OneShotTimer> timer);
    // Stops both rechecks and forgets a move that waits.
    void stopNodeAddrWatch();
    bool nodeAddrCheckRunning() const { return events_.nodeAddrCheckRunning; }
    void setNodeAddrCheckRunning(bool running);
    const DriftMover& driftMover() const { return events_.driftMover; }
    void armDriftMove(const QString& host, qint64 nowMs, const QString& address);
    void clearDriftMove();
    void noteTraffic(qint64 bytesPerSecond, qint64 nowMs);
    // The guard against a move that changed nothing.
    bool noteConnectedAddress(const QString& host, const QString& address, qint64 nowMs);
    void noteAddressMove(const QString& host, const QString& address, qint64 nowMs);
    bool moveGuardHolds(const QString& host, const QStringList& addresses, qint64 nowMs);

    // Reconnect persistence, the no-internet retry and the uplink wait.
    // A new automatic series starts its rounds from the first.
    void resetPersistRound();
    // Persistence goes on for one more round (the no-internet retry yields to
    // it); true when persistence was off until now.
    bool beginPersistRound(ReconnectPersistHint hint);
    // The next persistence tick, due at `dueAt` (local time): cancels the
    // armed one and returns the new tick's number, whose timer comes next.
    int planPersistTick(const QDateTime& dueAt);
    void armPersistTimer(std::unique_ptr<OneShotTimer> timer);
    void setPersistProbing(bool probing);
    // A reconnect of persistence starts (at `at`, local time); returns how many this round made.
    int notePersistAttempt(const QDateTime& at);
    // A nudge that came while the tick probed waits for the probe's end.
    void owePersistNudge();
    bool takePersistNudgeOwed();
    void notePersistNudge(const QDateTime& at);
    // Persistence ends (its round kept when asked).
    void resetPersist(bool keepRound);
    // A no-internet retry of its own counts; returns its number.
    int countNoInternetRetry();
    void armNoInternetRetryTimer(std::unique_ptr<OneShotTimer> timer);
    // The uplink wait before a health restart begins at `began`; returns its number.
    int beginUplinkWait(Millis began);
    // Only the latest wait clears the marks.
    void endUplinkWait(int wait);
    // The budget starts again (after a wake the slept time is no time without a link).
    void restartUplinkBudget(Millis now);
    void armForeignVpnRetry(std::unique_ptr<OneShotTimer> timer);

    // Health probes, self-heal and the reconnect guards.
    // The 30 s probe (none stops it).
    void armHealthTimer(std::unique_ptr<OneShotTimer> timer);
    // The 5 s re-check after a failed tick (a new one cancels the one before).
    void armHealthRetryTimer(std::unique_ptr<OneShotTimer> timer);
    // A probe runs until `done` fires; it calls off the re-check.
    void beginHealthProbe(std::shared_ptr<OneShotSignal> done);
    void endHealthProbe(const std::shared_ptr<OneShotSignal>& done);
    // Counts a tick; true when its failures reached the threshold.
    bool countHealthTick(HealthTickVerdict verdict);
    std::chrono::seconds nextReconnectDelay();
    // A wake check begins: probes of an older epoch drop their verdict, the
    // count of failures and the re-check start again; returns its number.
    int openWakeCheck();
    void setWakeCheckActive(bool active);
    // The health reconnect: pending until it fires (a network change's one
    // may be called off by a connect verified before it).
    void markHealthReconnectPending(bool cancellable);
    void armHealthReconnectTimer(std::unique_ptr<OneShotTimer> timer);
    void cancelHealthReconnectTimer();
    // The reconnect fires or is called off: nothing is pending any more.
    void endHealthReconnectWait();
    std::optional<SelfHealTrack> takeSelfHeal();
    void noteSelfHealCheck(const QString& stage);
    bool selfHealBudgetAllows(const QDateTime& now);
    std::optional<LoopReport> countAutoReconnect(const QDateTime& now);
    void countAutoCycle();

    const AppControllerPorts& ports() const { return *hooks_.ports; }

    void armHealthTimer();
    void scheduleHealthRetry();
    void noteHealthTick(HealthTickVerdict verdict, const QDateTime& nowUtc);
    QCoro::Task<> logCoreTailOnHealthFailure(QDateTime nowUtc);
    void suppressReconnectForRenewal(const QString& reason);
    void beginCoreExitSelfHeal();
    void fireHealthReconnect(const HealthReconnectPlan& plan);

    void armReconnectPersist(const QString& why, const QString& hint);
    void schedulePersistTick(Millis delay);
    // Brings the armed tick closer after a network change (a probe that runs owes it).
    void nudgeReconnectPersist(const QString& reason);
    QCoro::Task<> reconnectPersistTick(int tick);
    bool persistTickCurrent(int tick) const;
    void persistWaitUpdateHandoff();
    Millis persistDelayFor(int round) const;
    bool noInternetScreenActive() const;
    QCoro::Task<> noInternetRetryTick(int retry, int sequence);
    QCoro::Task<std::optional<bool>> probeUplinkQuietly();
    QCoro::Task<std::optional<bool>> withinWakeProbeCap(std::function<QCoro::Task<bool>()> probe);
    bool failedOnForeignVpn() const;
    void scheduleForeignVpnRetry();
    void registerAutoReconnect(const QString& verdict);
    void stopReconnectStorm(const QString& reason);

    void accelerateNetworkRecovery(const QString& reason, bool afterSleep = false);
    void beginWakeCheck();
    QCoro::Task<> runWakeCheck(int check, int generation);
    QCoro::Task<std::optional<bool>> awaitUplinkAfterWake(std::function<bool()> stillCurrent);
    QCoro::Task<std::optional<WakeKind>> readWakeKind();
    void onWakeProbeVerdict(HealthTickVerdict verdict, const QDateTime& nowUtc);
    bool nodeAddrRecheckAllowed() const;
    QCoro::Task<std::optional<QStringList>> secondOpinionOf(QString host);
    QCoro::Task<> confirmSuspectNodeAddress(QString host, QString pinned, QString reason);
    QCoro::Task<> verifyMovedNodeAddress(VlessLink link, QString address);
    void maybeMoveNodeAddress();
    DriftVerdict heldByMoveGuard(const QString& host, const QString& pinned, DriftVerdict verdict);
    void logNodeAddrCheck(const QString& host, DriftVerdict verdict, const QString& reason);

    // What stops a connect until the user acts: shutting down, signed out,
    // the subscription, access, the transport or the install (a reason word).
    std::optional<QString> needsTheUser() const;

    ConnectionSession& session_;
    TunnelWatchHooks hooks_;
    NetworkEventsState events_;
    ReconnectState reconnect_;
    HealthState health_;
};
