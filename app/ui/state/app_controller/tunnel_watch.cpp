#include "ui/state/app_controller/tunnel_watch.h"
#include "ui/state/app_controller/connection_session.h"

#include <algorithm>
#include <utility>

inline namespace app_controller_tunnel_watch {

void cancelAndDrop(std::unique_ptr<OneShotTimer>& timer)
{
    if (timer)
        timer->cancel();
    timer.reset();
}

// The timer in `slot` gives way to `next`, cancelled first.
void replaceTimer(std::unique_ptr<OneShotTimer>& slot, std::unique_ptr<OneShotTimer> next)
{
    if (slot)
        slot->cancel();
    slot = std::move(next);
}

// A periodic timer from one-shot ones: each fire arms the next one in `slot`
// before it runs its tick. The slot belongs to the watch, whose end cancels
// the timer with it.
struct PeriodicTick {
    std::unique_ptr<OneShotTimer>* slot;
    TimerFactory timers;
    Millis every;
    std::function<void()> onTick;

    void operator()() const
    {
        *slot = timers(every, *this);
        onTick();
    }
};

}  // namespace app_controller_tunnel_watch

TunnelWatch::TunnelWatch(ConnectionSession& session, TunnelWatchHooks hooks)
    : session_(session), hooks_(std::move(hooks))
{
}

// ---- network changes, wake checks and timer stalls ------------------------------

void TunnelWatch::countNetworkChange()
{
    ++events_.networkChangeSeq;
}

int TunnelWatch::newWakeCheck()
{
    return ++events_.wakeCheck;
}

std::optional<TimerStallLine> TunnelWatch::countTimerStall(Millis stall, const QDateTime& at, qint64 spacingS)
{
    NetworkEventsState& n = events_;
    ++n.timerStallCount;
    n.timerStallMax = std::max(n.timerStallMax, stall);
    if (n.timerStallLoggedAt && n.timerStallLoggedAt->secsTo(at) < spacingS)
        return std::nullopt;
    n.timerStallLoggedAt = at;
    const TimerStallLine line{n.timerStallCount, n.timerStallMax};
    n.timerStallCount = 0;
    n.timerStallMax = Millis(0);
    return line;
}

std::chrono::seconds TunnelWatch::nextChangeDelay(const QDateTime& nowUtc)
{
    return events_.changeBackoff.next(nowUtc);
}

void TunnelWatch::resetChangeBackoff()
{
    events_.changeBackoff.reset();
}

void TunnelWatch::restartAfterConnect(bool byHand)
{
    events_.restartAfterConnect = true;
    events_.restartAfterConnectByHand = byHand;
}

void TunnelWatch::dropRestartAfterConnect()
{
    events_.restartAfterConnect = false;
}

std::optional<bool> TunnelWatch::takeRestartAfterConnect()
{
    if (!events_.restartAfterConnect)
        return std::nullopt;
    events_.restartAfterConnect = false;
    return std::exchange(events_.restartAfterConnectByHand, false);
}

// ---- the node address drift ------------------------------------------------------

void TunnelWatch::startNodeAddrTicks(TimerFactory timers, Millis every, std::function<void()> onTick)
{
    const PeriodicTick tick{&events_.nodeAddrTimer, timers, every, std::move(onTick)};
    events_.nodeAddrTimer = timers(every, tick);
}

void TunnelWatch::armNodeAddrConfirm(std::unique_ptr<OneShotTimer> timer)
{
    replaceTimer(events_.nodeAddrConfirmTimer, std::move(timer));
}

void TunnelWatch::stopNodeAddrWatch()
{
    cancelAndDrop(events_.nodeAddrTimer);
    cancelAndDrop(events_.nodeAddrConfirmTimer);
    events_.driftMover.clear();
}

void TunnelWatch::setNodeAddrCheckRunning(bool running)
{
    events_.nodeAddrCheckRunning = running;
}

void TunnelWatch::armDriftMove(const QString& host, qint64 nowMs, const QString& address)
{
    events_.driftMover.arm(host, nowMs, address);
}

void TunnelWatch::clearDriftMove()
{
    events_.driftMover.clear();
}

void TunnelWatch::noteTraffic(qint64 bytesPerSecond, qint64 nowMs)
{
    events_.driftMover.noteTraffic(bytesPerSecond, nowMs);
}

bool TunnelWatch::noteConnectedAddress(const QString& host, const QString& address, qint64 nowMs)
{
    return events_.moveGuard.noteConnected(host, address, nowMs);
}

void TunnelWatch::noteAddressMove(const QString& host, const QString& address, qint64 nowMs)
{
    events_.moveGuard.noteMove(host, address, nowMs);
}

bool TunnelWatch::moveGuardHolds(const QString& host, const QStringList& addresses, qint64 nowMs)
{
    return events_.moveGuard.holds(host, addresses, nowMs);
}

// ---- reconnect persistence, the no-internet retry and the uplink wait ------------

void TunnelWatch::resetPersistRound()
{
    reconnect_.persistRound = 0;
}

bool TunnelWatch::beginPersistRound(ReconnectPersistHint hint)
{
    ReconnectState& r = reconnect_;
    const bool first = !r.reconnectPersistActive;
    r.reconnectPersistActive = true;
    ++r.persistRound;
    r.reconnectPersistHint = hint;
    dropNoInternetRetry();
    return first;
}

int TunnelWatch::planPersistTick(const QDateTime& dueAt)
{
    ReconnectState& r = reconnect_;
    if (r.reconnectPersistTimer)
        r.reconnectPersistTimer->cancel();
    const int tick = ++r.reconnectPersistSeq;
    r.reconnectPersistDueAt = dueAt;
    return tick;
}

void TunnelWatch::armPersistTimer(std::unique_ptr<OneShotTimer> timer)
{
    reconnect_.reconnectPersistTimer = std::move(timer);
}

void TunnelWatch::setPersistProbing(bool probing)
{
    reconnect_.reconnectPersistProbing = probing;
}

int TunnelWatch::notePersistAttempt(const QDateTime& at)
{
    ReconnectState& r = reconnect_;
    ++r.reconnectPersistAttempts;
    r.reconnectPersistNudgeOwed = false;
    r.reconnectPersistAttemptAt = at;
    r.reconnectPersistDueAt.reset();
    return r.reconnectPersistAttempts;
}

void TunnelWatch::owePersistNudge()
{
    reconnect_.reconnectPersistNudgeOwed = true;
}

bool TunnelWatch::takePersistNudgeOwed()
{
    return std::exchange(reconnect_.reconnectPersistNudgeOwed, false);
}

void TunnelWatch::notePersistNudge(const QDateTime& at)
{
    reconnect_.reconnectPersistNudgeAt = at;
}

void TunnelWatch::resetPersist(bool keepRound)
{
    ReconnectState& r = reconnect_;
    r.reconnectPersistActive = false;
    if (!keepRound)
        r.persistRound = 0;
    r.reconnectPersistAttempts = 0;
    cancelAndDrop(r.reconnectPersistTimer);
    ++r.reconnectPersistSeq;
    r.reconnectPersistDueAt.reset();
    r.reconnectPersistAttemptAt.reset();
    r.reconnectPersistNudgeAt.reset();
    r.reconnectPersistNudgeOwed = false;
    r.reconnectPersistHint = ReconnectPersistHint::retry;
}

int TunnelWatch::dropNoInternetRetry()
{
    cancelAndDrop(reconnect_.noInternetRetryTimer);
    return ++reconnect_.noInternetRetrySeq;
}

int TunnelWatch::countNoInternetRetry()
{
    return ++reconnect_.noInternetRetry;
}

void TunnelWatch::clearNoInternetRetries()
{
    reconnect_.noInternetRetry = 0;
}

void TunnelWatch::armNoInternetRetryTimer(std::unique_ptr<OneShotTimer> timer)
{
    reconnect_.noInternetRetryTimer = std::move(timer);
}

int TunnelWatch::beginUplinkWait(Millis began)
{
    reconnect_.uplinkWaitStartedAt = began;
    reconnect_.uplinkWaitActive = true;
    return ++reconnect_.uplinkWaitSeq;
}

void TunnelWatch::endUplinkWait(int wait)
{
    if (reconnect_.uplinkWaitSeq != wait)
        return;
    reconnect_.uplinkWaitActive = false;
    reconnect_.uplinkWaitStartedAt.reset();
}

void TunnelWatch::restartUplinkBudget(Millis now)
{
    reconnect_.uplinkWaitStartedAt = now;
}

void TunnelWatch::armForeignVpnRetry(std::unique_ptr<OneShotTimer> timer)
{
    replaceTimer(reconnect_.foreignVpnRetryTimer, std::move(timer));
}

// ---- health probes, self-heal and the reconnect guards ---------------------------

void TunnelWatch::armHealthTimer(std::unique_ptr<OneShotTimer> timer)
{
    health_.healthTimer = std::move(timer);
}

void TunnelWatch::armHealthRetryTimer(std::unique_ptr<OneShotTimer> timer)
{
    replaceTimer(health_.healthRetryTimer, std::move(timer));
}

void TunnelWatch::stopHealthChecks()
{
    cancelAndDrop(health_.healthTimer);
    cancelAndDrop(health_.healthRetryTimer);
    cancelAndDrop(health_.healthReconnectTimer);
    setHealthReconnectPending(false);
    // A running wake check ends with the connected state.
    newWakeCheck();
    health_.wakeCheckActive = false;
    stopNodeAddrWatch();
}

void TunnelWatch::beginHealthProbe(std::shared_ptr<OneShotSignal> done)
{
    health_.healthProbeRunning = true;
    health_.healthProbeDone = std::move(done);
    cancelAndDrop(health_.healthRetryTimer);
}

void TunnelWatch::endHealthProbe(const std::shared_ptr<OneShotSignal>& done)
{
    health_.healthProbeRunning = false;
    if (health_.healthProbeDone == done)
        health_.healthProbeDone.reset();
}

bool TunnelWatch::countHealthTick(HealthTickVerdict verdict)
{
    return health_.healthPolicy.onTick(verdict);
}

void TunnelWatch::resetHealthPolicy()
{
    health_.healthPolicy.reset();
}

std::chrono::seconds TunnelWatch::nextReconnectDelay()
{
    return health_.healthPolicy.nextReconnectDelay();
}

int TunnelWatch::openWakeCheck()
{
    ++health_.healthEpoch;
    health_.healthPolicy.reset();
    cancelAndDrop(health_.healthRetryTimer);
    const int check = newWakeCheck();
    health_.wakeCheckActive = true;
    return check;
}

void TunnelWatch::setWakeCheckActive(bool active)
{
    health_.wakeCheckActive = active;
}

void TunnelWatch::setHealthReconnectPending(bool pending)
{
    if (std::exchange(health_.healthReconnectPending, pending) != pending)
        emit session_.healthReconnectPendingChanged(pending);
}

void TunnelWatch::markHealthReconnectPending(bool cancellable)
{
    setHealthReconnectPending(true);
    health_.networkReconnectCancellable = cancellable;
}

void TunnelWatch::armHealthReconnectTimer(std::unique_ptr<OneShotTimer> timer)
{
    health_.healthReconnectTimer = std::move(timer);
}

void TunnelWatch::cancelHealthReconnectTimer()
{
    cancelAndDrop(health_.healthReconnectTimer);
}

void TunnelWatch::endHealthReconnectWait()
{
    setHealthReconnectPending(false);
    health_.networkReconnectCancellable = false;
}

bool TunnelWatch::callOffNetworkReconnect()
{
    if (!health_.networkReconnectCancellable || !health_.healthReconnectTimer ||
        !health_.healthReconnectTimer->isActive())
        return false;
    cancelAndDrop(health_.healthReconnectTimer);
    endHealthReconnectWait();
    return true;
}

void TunnelWatch::adoptSelfHeal(SelfHealTrack track)
{
    health_.selfHeal = std::move(track);
}

std::optional<SelfHealTrack> TunnelWatch::takeSelfHeal()
{
    return std::exchange(health_.selfHeal, std::nullopt);
}

void TunnelWatch::noteSelfHealCheck(const QString& stage)
{
    if (health_.selfHeal)
        health_.selfHeal->noteFailedCheck(stage);
}

void TunnelWatch::noteSelfHealAttempt()
{
    if (health_.selfHeal)
        health_.selfHeal->noteAttempt();
}

void TunnelWatch::decideSelfHeal(const std::optional<QString>& stage)
{
    if (!health_.selfHeal)
        return;
    if (stage)
        health_.selfHeal->stage = *stage;
    health_.selfHeal->decide();
}

bool TunnelWatch::selfHealBudgetAllows(const QDateTime& now)
{
    return health_.selfHealBudget.allow(now);
}

int TunnelWatch::loopsInWindow(const QDateTime& now)
{
    return health_.loopDetector.countInWindow(now);
}

std::optional<LoopReport> TunnelWatch::countAutoReconnect(const QDateTime& now)
{
    return health_.loopDetector.registerAutoReconnect(now);
}

void TunnelWatch::noteConnectionLost(const QDateTime& now)
{
    health_.loopDetector.onConnectionLost(now);
}

void TunnelWatch::clearLoopReport()
{
    health_.loopDetector.reported = false;
}

void TunnelWatch::countAutoCycle()
{
    health_.stormGuard.onAutoCycle();
}

void TunnelWatch::resetStormGuard()
{
    health_.stormGuard.failedCycles = 0;
}

void TunnelWatch::noteAttemptStart(bool reconnect)
{
    health_.traceThrottle.onAttemptStart(reconnect);
}

void TunnelWatch::noteVerifiedConnect(const QDateTime& utc)
{
    health_.loopDetector.connectedAt = utc;
    health_.verifiedAtUtc = utc;
    events_.changeBackoff.lastVerifiedAt = utc;
    health_.stormGuard.onVerifiedConnect();
    health_.traceThrottle.onVerifiedConnect();
    health_.healthPolicy.reset();
}
