// The connection side's watch over a tunnel that is up: its health probes and
// self-heal, sleep and wake,
// timer stalls, network changes and the node address drift, and the
// reconnect persistence and retries that keep a lost tunnel coming back. The fields are
// its own; every change is one of the steps below.
#pragma once

#include "core/timers.h"
#include "ui/state/app_controller/health_state.h"
#include "ui/state/app_controller/network_events_state.h"
#include "ui/state/app_controller/reconnect_state.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// A timer stall line that is due: the stalls counted since the last line and the longest.
struct TimerStallLine {
    int count = 0;
    Millis longest{0};
};

class TunnelWatch {
public:
    // ---- network changes, wake checks and timer stalls ----
    int networkChangeSeq() const { return events_.networkChangeSeq; }
    void countNetworkChange();
    int wakeCheck() const { return events_.wakeCheck; }
    // A new wake check begins (an older one ends); returns its number.
    int newWakeCheck();
    // Counts a stall; a line is due only `spacingS` after the last one, and
    // then the count starts again.
    std::optional<TimerStallLine> countTimerStall(Millis stall, const QDateTime& at, qint64 spacingS);
    // The wait before the reconnect after a network change; it grows with
    // changes that follow each other.
    std::chrono::seconds nextChangeDelay(const QDateTime& nowUtc);
    void resetChangeBackoff();
    // Links changed while a location switch was still connecting.
    void restartAfterConnect(bool byHand);
    void dropRestartAfterConnect();
    // Whether a restart is owed once connected (and whether it came by hand); taking it forgets it.
    std::optional<bool> takeRestartAfterConnect();

    // ---- the node address drift ----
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

    // ---- reconnect persistence, the no-internet retry and the uplink wait ----
    const ReconnectState& reconnect() const { return reconnect_; }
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
    // The pending no-internet retry is called off; returns the number of the next one.
    int dropNoInternetRetry();
    // A no-internet retry of its own counts; returns its number.
    int countNoInternetRetry();
    void clearNoInternetRetries();
    void armNoInternetRetryTimer(std::unique_ptr<OneShotTimer> timer);
    // The uplink wait before a health restart begins at `began`; returns its number.
    int beginUplinkWait(Millis began);
    // Only the latest wait clears the marks.
    void endUplinkWait(int wait);
    // The budget starts again (after a wake the slept time is no time without a link).
    void restartUplinkBudget(Millis now);
    void armForeignVpnRetry(std::unique_ptr<OneShotTimer> timer);

    // ---- health probes, self-heal and the reconnect guards ----
    const HealthState& health() const { return health_; }
    // The 30 s probe (none stops it) and the 5 s re-check after a failed tick
    // (a new one cancels the one before).
    void armHealthTimer(std::unique_ptr<OneShotTimer> timer);
    void armHealthRetryTimer(std::unique_ptr<OneShotTimer> timer);
    // The health checks end: every timer stops, a pending reconnect, a wake
    // check and the node address watch end with them.
    void stopHealthChecks();
    // A probe runs until `done` fires; it calls off the re-check.
    void beginHealthProbe(std::shared_ptr<OneShotSignal> done);
    void endHealthProbe(const std::shared_ptr<OneShotSignal>& done);
    // Counts a tick; true when its failures reached the threshold.
    bool countHealthTick(HealthTickVerdict verdict);
    void resetHealthPolicy();
    std::chrono::seconds nextReconnectDelay();
    // A wake check begins: probes of an older epoch drop their verdict, the
    // count of failures and the re-check start again; returns its number.
    int beginWakeCheck();
    void setWakeCheckActive(bool active);

    // The health reconnect: pending until it fires (a network change's one
    // may be called off by a connect verified before it).
    void markHealthReconnectPending(bool cancellable);
    void armHealthReconnectTimer(std::unique_ptr<OneShotTimer> timer);
    void cancelHealthReconnectTimer();
    // The reconnect fires or is called off: nothing is pending any more.
    void endHealthReconnectWait();
    // Calls off a network change's reconnect that has not fired; true when there was one.
    bool callOffNetworkReconnect();

    // The self-heal episode.
    void adoptSelfHeal(SelfHealTrack track);
    std::optional<SelfHealTrack> takeSelfHeal();
    void noteSelfHealCheck(const QString& stage);
    void noteSelfHealAttempt();
    // The episode is decided, at `stage` when one is named.
    void decideSelfHeal(const std::optional<QString>& stage = std::nullopt);
    bool selfHealBudgetAllows(const QDateTime& now);

    // The reconnect loop detector, the storm guard and the trace throttle.
    int loopsInWindow(const QDateTime& now);
    std::optional<LoopReport> registerAutoReconnect(const QDateTime& now);
    void noteConnectionLost(const QDateTime& now);
    // The loop remedy was applied.
    void clearLoopReport();
    void countAutoCycle();
    void resetStormGuard();
    void noteAttemptStart(bool reconnect);
    // A verified connect at `utc`: the guards start again.
    void noteVerifiedConnect(const QDateTime& utc);

private:
    NetworkEventsState events_;
    ReconnectState reconnect_;
    HealthState health_;
};
