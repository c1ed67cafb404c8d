#include "core/connection_state.h"

#include "core/error_text.h"
#include "core/one_shot_signal.h"

#include <QMetaObject>

#include <algorithm>
#include <iterator>
#include <utility>

QString toString(VpnConnectionState state)
{
    switch (state) {
    case VpnConnectionState::disconnected: return QStringLiteral("VpnConnectionState.disconnected");
    case VpnConnectionState::connecting: return QStringLiteral("VpnConnectionState.connecting");
    case VpnConnectionState::connected: return QStringLiteral("VpnConnectionState.connected");
    case VpnConnectionState::disconnecting: return QStringLiteral("VpnConnectionState.disconnecting");
    case VpnConnectionState::error: return QStringLiteral("VpnConnectionState.error");
    }
    return {};
}

QString toString(CoreExitPlan plan)
{
    switch (plan) {
    case CoreExitPlan::retry: return QStringLiteral("CoreExitPlan.retry");
    case CoreExitPlan::retryAfterSettle: return QStringLiteral("CoreExitPlan.retryAfterSettle");
    case CoreExitPlan::giveUp: return QStringLiteral("CoreExitPlan.giveUp");
    }
    return {};
}

QString toString(ConnectRetryStage stage)
{
    return stage == ConnectRetryStage::scheduled ? QStringLiteral("ConnectRetryStage.scheduled")
                                                 : QStringLiteral("ConnectRetryStage.exhausted");
}

// A registered clean-up of an exited core: every start that finds it waits
// for it; it is forgotten once it has ended.
struct ConnectionStateMachine::Retirement {
    bool done = false;
    std::exception_ptr error;
    SharedTaskSignal signal;
};

ConnectionStateMachine::ConnectionStateMachine(Callbacks callbacks, TimerFactory timers, UptimeClock uptime,
                                               QObject* parent)
    : QObject(parent), callbacks_(std::move(callbacks)), timers_(std::move(timers)), uptime_(std::move(uptime))
{
}

ConnectionStateMachine::~ConnectionStateMachine()
{
    // Release the waits so their coroutines end (they find the machine gone)
    // instead of waiting for timers that die with it.
    wakeStartPause();
    wakeStopRetry();
}

Millis ConnectionStateMachine::backoffFor(qint64 n)
{
    const qint64 exponent = std::clamp<qint64>(n, 0, 6);
    return std::min<Millis>(Millis(1'000LL << exponent), Millis(60'000));
}

// ---- state ---------------------------------------------------------------

void ConnectionStateMachine::setState(VpnConnectionState state)
{
    if (state == state_)
        return;
    state_ = state;
    QMetaObject::invokeMethod(
        this, [this, state]() { emit stateChanges(state); }, Qt::QueuedConnection);
}

void ConnectionStateMachine::fail(const QString& text)
{
    lastError_ = text;
    setState(VpnConnectionState::error);
}

void ConnectionStateMachine::cancelConnectTimer()
{
    if (connectTimer_)
        connectTimer_->cancel();
}

void ConnectionStateMachine::cancelRetryTimer()
{
    if (retryTimer_)
        retryTimer_->cancel();
}

bool ConnectionStateMachine::isCoreBusy()
{
    try {
        return callbacks_.isCoreBusy();
    } catch (...) {
        // Not knowing is treated as busy: a second core start is worse than a late one.
        return true;
    }
}

// ---- connect and disconnect -------------------------------------------------

QCoro::Task<> ConnectionStateMachine::connect()
{
    if (state_ == VpnConnectionState::connecting || state_ == VpnConnectionState::connected
        || state_ == VpnConnectionState::disconnecting)
        co_return;
    wantConnected_ = true;
    cancelConnectTimer();
    cancelRetryTimer();
    retries_ = 0;
    ladderStep_ = 0;
    crashes_ = 0;
    co_await doStart();
}

QCoro::Task<> ConnectionStateMachine::disconnect()
{
    wantConnected_ = false;
    cancelConnectTimer();
    cancelRetryTimer();
    wakeStopRetry();
    wakeStartPause();
    if (state_ == VpnConnectionState::disconnected)
        co_return;
    setState(VpnConnectionState::disconnecting);
    QPointer<ConnectionStateMachine> self(this);
    const bool stopped = co_await stopConfirmed();
    if (!self)
        co_return;
    // A connect that came in meanwhile (from an error state) owns the state now.
    if (wantConnected_)
        co_return;
    if (stopped)
        setState(VpnConnectionState::disconnected);
    else
        fail(QStringLiteral("core stop failed"));
}

void ConnectionStateMachine::failBeforeStart(const QString& text)
{
    if (state_ != VpnConnectionState::disconnected && state_ != VpnConnectionState::error)
        return;
    cancelConnectTimer();
    cancelRetryTimer();
    verifying_ = false;
    fail(text);
}

// ---- starting ----------------------------------------------------------------

QCoro::Task<> ConnectionStateMachine::doStart()
{
    QPointer<ConnectionStateMachine> self(this);
    const bool joined = startFlight_.isRunning();
    try {
        const std::function once = [this]() { return doStartOnce(); };
        co_await startFlight_.run(once);
    } catch (...) {
    }
    if (joined && self)
        co_await self->startIfOrphaned();
}

QCoro::Task<> ConnectionStateMachine::doStartOnce()
{
    QPointer<ConnectionStateMachine> self(this);
    setState(VpnConnectionState::connecting);
    cancelConnectTimer();
    cancelRetryTimer();
    verifying_ = false;
    budgetGranted_ = Millis(0);
    const qint64 a = ++attempt_;
    armConnectTimer(currentConnectBudget());

    if (std::shared_ptr<Retirement> retirement = retirement_) {
        if (!retirement->done)
            co_await qCoro(&retirement->signal, &SharedTaskSignal::finished);
        if (!self)
            co_return;
        if (retirement->error) {
            if (attempt_ == a) {
                cancelConnectTimer();
                fail(QStringLiteral("core stop failed"));
            }
            co_return;
        }
    }

    if (stopFlight_.isRunning()) {
        const bool stopped = co_await stopConfirmed();
        if (!self)
            co_return;
        // A stale start must not fail a newer attempt: the same check as above.
        if (!stopped) {
            if (attempt_ == a) {
                cancelConnectTimer();
                fail(QStringLiteral("core stop failed"));
            }
            co_return;
        }
    }

    const std::function stillCurrent = [this, a]() {
        return attempt_ == a && wantConnected_ && state_ == VpnConnectionState::connecting;
    };
    if (!stillCurrent())
        co_return;

    const Millis pause = startPauseFor();
    if (pause > Millis(0)) {
        // The pause is not the core's fault: it does not use the budget.
        cancelConnectTimer();
        const Millis startedAt = now();
        co_await waitStartPause(pause);
        if (!self)
            co_return;
        const Millis waited = std::max(now() - startedAt, Millis(0));
        try {
            if (callbacks_.onStartPauseWaited)
                callbacks_.onStartPauseWaited(waited);
        } catch (...) {
        }
        if (!self || !stillCurrent())
            co_return;
        budgetGranted_ = Millis(0);
        armConnectTimer(currentConnectBudget());
    }

    std::exception_ptr startError;
    try {
        co_await callbacks_.startCore();
    } catch (...) {
        startError = std::current_exception();
    }
    if (!self || !startError)
        co_return;
    cancelConnectTimer();
    const std::optional<StartRetryPlan> plan = startRetryPlan(startError);
    if (!self)
        co_return;
    if (!plan)
        fail(QStringLiteral("core start failed: ") + errorText(startError));
    else
        scheduleReconnect(plan->reason, plan->delay);
}

std::optional<StartRetryPlan> ConnectionStateMachine::startRetryPlan(std::exception_ptr error)
{
    if (!wantConnected_ || state_ != VpnConnectionState::connecting)
        return std::nullopt;
    try {
        return callbacks_.onCoreStartFailed(error);
    } catch (...) {
        return std::nullopt;
    }
}

Millis ConnectionStateMachine::startPauseFor()
{
    try {
        return callbacks_.startPauseFor ? callbacks_.startPauseFor() : Millis(0);
    } catch (...) {
        return Millis(0);
    }
}

Millis ConnectionStateMachine::currentConnectBudget() const
{
    bool longBudget = false;
    try {
        longBudget = callbacks_.wantsLongConnectBudget && callbacks_.wantsLongConnectBudget();
    } catch (...) {
    }
    return longBudget ? kFirstConnectBudget : kConnectBudget;
}

// ---- retries -----------------------------------------------------------------

void ConnectionStateMachine::scheduleReconnect(const QString& reason, std::optional<Millis> delay, bool exhausted,
                                               bool ladder)
{
    if (!wantConnected_) {
        cancelConnectTimer();
        cancelRetryTimer();
        setState(VpnConnectionState::disconnected);
        return;
    }
    lastError_ = reason;
    cancelRetryTimer();

    int reached = 0;
    int max = kBackoffRetries;
    if (ladder && !exhausted) {
        constexpr int steps = static_cast<int>(std::size(kSettleLadder));
        if (ladderStep_ < steps) {
            setState(VpnConnectionState::connecting);
            const Millis wait = kSettleLadder[ladderStep_];
            ++ladderStep_;
            notifyRetry({ConnectRetryStage::scheduled, reason, static_cast<int>(ladderStep_), steps, wait});
            armRetryTimer(wait);
            return;
        }
        reached = steps;
        max = steps;
    } else {
        if (!exhausted && retries_ < kBackoffRetries) {
            setState(VpnConnectionState::connecting);
            const Millis wait = delay.value_or(backoffFor(retries_));
            ++retries_;
            notifyRetry({ConnectRetryStage::scheduled, reason, static_cast<int>(retries_), kBackoffRetries, wait});
            armRetryTimer(wait);
            return;
        }
        reached = static_cast<int>(retries_);
    }
    notifyRetry({ConnectRetryStage::exhausted, reason, reached, max, Millis(0)});
    setState(VpnConnectionState::error);
}

void ConnectionStateMachine::armRetryTimer(Millis delay)
{
    retryTimer_ = timers_(delay, [this]() {
        if (wantConnected_)
            startDetached(doStart(), {}, QStringLiteral("retry start"));
    });
}

void ConnectionStateMachine::notifyRetry(const ConnectRetryNotice& notice)
{
    try {
        if (callbacks_.onConnectRetry)
            callbacks_.onConnectRetry(notice);
    } catch (...) {
    }
}

// ---- stopping and restarting -----------------------------------------------

QCoro::Task<> ConnectionStateMachine::stopCoreSingleFlight()
{
    // A stopCore that throws at once ends the flight as a failure.
    return stopFlight_.run([this]() { return callbacks_.stopCore(); });
}

QCoro::Task<bool> ConnectionStateMachine::stopConfirmed()
{
    try {
        co_await stopCoreSingleFlight();
        co_return true;
    } catch (...) {
        co_return false;
    }
}

void ConnectionStateMachine::stopInBackground()
{
    startDetached(stopConfirmed(), {}, QStringLiteral("core stop"));
}

QCoro::Task<> ConnectionStateMachine::restart()
{
    return restartActive(false);
}

QCoro::Task<> ConnectionStateMachine::restartForNetworkChange()
{
    return restartActive(true);
}

QCoro::Task<> ConnectionStateMachine::restartActive(bool acceptConnecting)
{
    QPointer<ConnectionStateMachine> self(this);
    if (restartFlight_.isRunning()) {
        try {
            const std::function once = [this]() { return performRestart(); };
            co_await restartFlight_.run(once);
        } catch (...) {
        }
        if (self)
            co_await self->startIfOrphaned();
        co_return;
    }
    if (state_ == VpnConnectionState::connected || (acceptConnecting && state_ == VpnConnectionState::connecting)) {
        try {
            const std::function once = [this]() { return performRestart(); };
            co_await restartFlight_.run(once);
        } catch (...) {
        }
    }
}

QCoro::Task<> ConnectionStateMachine::performRestart()
{
    QPointer<ConnectionStateMachine> self(this);
    restartStopConfirmed_ = false;
    cancelConnectTimer();
    cancelRetryTimer();
    setState(VpnConnectionState::connecting);
    const bool stopped = co_await stopWithinConnecting();
    if (!self || !stopped)
        co_return;
    restartStopConfirmed_ = true;
    if (wantConnected_)
        co_await doStart();
}

QCoro::Task<> ConnectionStateMachine::retryConnectNextNode()
{
    if (state_ != VpnConnectionState::connecting)
        co_return;
    QPointer<ConnectionStateMachine> self(this);
    const bool stopped = co_await stopWithinConnecting();
    if (self && stopped && self->wantConnected_)
        co_await self->doStart();
}

QCoro::Task<> ConnectionStateMachine::stopCoreKeepConnecting()
{
    if (state_ != VpnConnectionState::connecting)
        co_return;
    co_await stopWithinConnecting();
}

QCoro::Task<bool> ConnectionStateMachine::stopWithinConnecting()
{
    QPointer<ConnectionStateMachine> self(this);
    if (co_await stopConfirmed())
        co_return true;
    if (!self)
        co_return false;
    const bool retried = co_await retryUnconfirmedStop();
    if (!self)
        co_return false;
    if (retried)
        co_return true;
    if (wantConnected_)
        fail(QStringLiteral("core stop failed"));
    co_return false;
}

QCoro::Task<bool> ConnectionStateMachine::retryUnconfirmedStop()
{
    return stopRetryFlight_.run([this]() { return retryUnconfirmedStopOnce(); });
}

QCoro::Task<bool> ConnectionStateMachine::retryUnconfirmedStopOnce()
{
    QPointer<ConnectionStateMachine> self(this);
    const std::function wanted = [this]() { return wantConnected_ && state_ == VpnConnectionState::connecting; };
    if (!wanted())
        co_return false;
    for (int retry = 1; retry <= kStopRetries; ++retry) {
        try {
            if (callbacks_.onStopRetry)
                callbacks_.onStopRetry(retry, kStopRetryDelay);
        } catch (...) {
        }
        co_await waitStopRetry(kStopRetryDelay);
        if (!self || !wanted())
            co_return false;
        if (co_await stopConfirmed())
            co_return true;
        if (!self)
            co_return false;
    }
    co_return false;
}

QCoro::Task<> ConnectionStateMachine::startIfOrphaned()
{
    const bool retryPending = retryTimer_ && retryTimer_->isActive();
    if (!wantConnected_ || state_ != VpnConnectionState::connecting || verifying_ || startFlight_.isRunning()
        || (restartFlight_.isRunning() && !restartStopConfirmed_) || stopFlight_.isRunning() || retryPending
        || isCoreBusy())
        co_return;
    try {
        if (callbacks_.onOrphanStart)
            callbacks_.onOrphanStart();
    } catch (...) {
    }
    co_await doStart();
}

// ---- the connect budget ----------------------------------------------------

void ConnectionStateMachine::armConnectTimer(Millis duration)
{
    const Millis left = kBudgetCap - budgetGranted_;
    if (left <= Millis(0))
        duration = Millis(0);
    else if (left < duration)
        duration = left;
    budgetGranted_ += duration;
    armedAt_ = now();
    armedFor_ = duration;
    ++connectTimerSerial_;
    connectTimer_ = timers_(duration, [this]() { onConnectTimeout(); });
}

void ConnectionStateMachine::onConnectTimeout()
{
    if (state_ != VpnConnectionState::connecting)
        return;
    if (budgetGranted_ < kBudgetCap)
        startDetached(extendOrAbort(attempt_), {}, QStringLiteral("connect budget"));
    else
        abortConnect();
}

QCoro::Task<> ConnectionStateMachine::extendOrAbort(qint64 a)
{
    QPointer<ConnectionStateMachine> self(this);
    bool progress = false;
    try {
        progress = co_await callbacks_.coreShowsProgress();
    } catch (...) {
        progress = false;
    }
    if (!self || state_ != VpnConnectionState::connecting || attempt_ != a || verifying_)
        co_return;
    if (progress)
        armConnectTimer(kBudgetExtension);
    else
        abortConnect();
}

void ConnectionStateMachine::abortConnect()
{
    stopInBackground();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(budgetGranted_).count();
    fail(QStringLiteral("connect timeout after %1s").arg(seconds));
}

std::optional<ConnectionStateMachine::BudgetHold> ConnectionStateMachine::holdBudget()
{
    if (state_ != VpnConnectionState::connecting || verifying_ || !connectTimer_ || !connectTimer_->isActive())
        return std::nullopt;
    const Millis remaining = std::max(armedFor_ - (now() - armedAt_), Millis(0));
    connectTimer_->cancel();
    budgetGranted_ -= remaining;
    return BudgetHold{attempt_, connectTimerSerial_, remaining};
}

void ConnectionStateMachine::releaseBudget(const BudgetHold& hold)
{
    if (attempt_ == hold.attempt && state_ == VpnConnectionState::connecting && !verifying_
        && connectTimerSerial_ == hold.timerSerial)
        armConnectTimer(hold.remaining);
}

// ---- verdicts of the controller -------------------------------------------

void ConnectionStateMachine::enterVerification()
{
    if (state_ != VpnConnectionState::connecting)
        return;
    verifying_ = true;
    cancelConnectTimer();
}

void ConnectionStateMachine::onCoreReady()
{
    if (state_ != VpnConnectionState::connecting)
        return;
    cancelConnectTimer();
    verifying_ = false;
    retries_ = 0;
    ladderStep_ = 0;
    connectedAt_ = now();
    setState(VpnConnectionState::connected);
}

void ConnectionStateMachine::failConnect(const QString& text)
{
    if (state_ != VpnConnectionState::connecting)
        return;
    cancelConnectTimer();
    cancelRetryTimer();
    verifying_ = false;
    stopInBackground();
    fail(text);
}

// ---- pauses and their wakes -------------------------------------------------

// A wait on a factory timer that a disconnect can end early. `slot` names the
// machine's field for this kind of wait; the field is cleared when the wait
// ends, if it still belongs to this wait.
QCoro::Task<> ConnectionStateMachine::wakeableWait(WakeableWait ConnectionStateMachine::*slot, Millis duration)
{
    QPointer<ConnectionStateMachine> self(this);
    auto wake = std::make_shared<OneShotSignal>();
    std::weak_ptr<OneShotSignal> weak = wake;
    (this->*slot).wake = wake;
    (this->*slot).timer = timers_(duration, [weak]() {
        if (auto w = weak.lock())
            w->fire();
    });
    co_await wake->wait();
    if (self && (self.data()->*slot).wake == wake)
        self.data()->*slot = {};
}

void ConnectionStateMachine::wakeUp(WakeableWait& wait)
{
    if (wait.timer)
        wait.timer->cancel();
    wait.timer.reset();
    if (wait.wake)
        wait.wake->fire();
}

QCoro::Task<> ConnectionStateMachine::waitStartPause(Millis duration)
{
    return wakeableWait(&ConnectionStateMachine::startPause_, duration);
}

QCoro::Task<> ConnectionStateMachine::waitStopRetry(Millis duration)
{
    return wakeableWait(&ConnectionStateMachine::stopRetry_, duration);
}

void ConnectionStateMachine::wakeStartPause()
{
    wakeUp(startPause_);
}

void ConnectionStateMachine::wakeStopRetry()
{
    wakeUp(stopRetry_);
}

// ---- core exits ----------------------------------------------------------------

void ConnectionStateMachine::onCoreExit(bool planned)
{
    if (planned)
        return;
    switch (state_) {
    case VpnConnectionState::connecting:
        cancelConnectTimer();
        startDetached(consultCoreExitHook(), {}, QStringLiteral("core exit"));
        return;
    case VpnConnectionState::connected: {
        const std::optional<Millis> since = std::exchange(connectedAt_, std::nullopt);
        if (since && now() - *since >= kCrashResetAfter)
            crashes_ = 0;
        ++crashes_;
        if (crashes_ > kCrashRestarts) {
            fail(QStringLiteral("core crashed %1 times in a row").arg(kCrashRestarts));
            return;
        }
        try {
            if (callbacks_.onWatchdogRestart)
                callbacks_.onWatchdogRestart();
        } catch (...) {
        }
        startDetached(doStart(), {}, QStringLiteral("watchdog restart"));
        return;
    }
    case VpnConnectionState::disconnecting:
        setState(VpnConnectionState::disconnected);
        return;
    case VpnConnectionState::disconnected:
    case VpnConnectionState::error:
        return;
    }
}

QCoro::Task<> ConnectionStateMachine::consultCoreExitHook()
{
    QPointer<ConnectionStateMachine> self(this);
    const qint64 a = attempt_;
    CoreExitPlan plan = CoreExitPlan::retry;
    try {
        plan = co_await callbacks_.onCoreExitWhileConnecting();
    } catch (...) {
        plan = CoreExitPlan::retry;
    }
    if (!self || state_ != VpnConnectionState::connecting || attempt_ != a)
        co_return;
    scheduleReconnect(QStringLiteral("core exited while connecting"), std::nullopt, plan == CoreExitPlan::giveUp,
                      plan == CoreExitPlan::retryAfterSettle);
}

bool ConnectionStateMachine::waitsForStopOrRetirement() const
{
    return stopFlight_.isRunning() || stopRetryFlight_.isRunning() || (retirement_ && !retirement_->done);
}

void ConnectionStateMachine::registerCoreRetirement(QCoro::Task<> cleanup)
{
    auto retirement = std::make_shared<Retirement>();
    retirement_ = retirement;
    startDetached(retire(QPointer<ConnectionStateMachine>(this), retirement, std::move(cleanup)), {},
                  QStringLiteral("core retirement"));
}

QCoro::Task<> ConnectionStateMachine::retire(QPointer<ConnectionStateMachine> self,
                                             std::shared_ptr<Retirement> retirement, QCoro::Task<> cleanup)
{
    try {
        co_await std::move(cleanup);
    } catch (...) {
        retirement->error = std::current_exception();
    }
    retirement->done = true;
    if (self && self->retirement_ == retirement)
        self->retirement_.reset();
    emit retirement->signal.finished();
}

void ConnectionStateMachine::reportRetirementTimeout()
{
    if (!retirement_)
        return;
    cancelConnectTimer();
    cancelRetryTimer();
    fail(QStringLiteral("core stop failed: cleanup_timeout"));
}
