// The one owner of the tunnel's life-cycle state. The machine decides what
// happens in time (how long an attempt may take, when a retry or a watchdog
// restart happens, how an unconfirmed stop is retried, when a lost start is
// started again) and reaches the proxy core only through the callbacks the
// controller hands it. It knows nothing of nodes, configurations or the helper.
//
// Everything runs on the one event loop. Overlapping calls are serialised by
// single flight (one start, one stop, one restart, one stop retry at a time);
// stale completions are recognised by the attempt number, never by cancelling
// work. No operation throws to its caller: failures end in `error` with
// `lastError` set. A callback that throws counts as its neutral answer.
#pragma once

#include "core/shared_task.h"
#include "core/timers.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

class OneShotSignal;

// In index order; listeners branch on it (connecting and disconnecting are the
// busy states).
enum class VpnConnectionState { disconnected, connecting, connected, disconnecting, error };

// The controller's answer when the core exits while connecting.
enum class CoreExitPlan { retry, retryAfterSettle, giveUp };

enum class ConnectRetryStage { scheduled, exhausted };

// "VpnConnectionState.connecting", "CoreExitPlan.giveUp", ...
QString toString(VpnConnectionState state);
QString toString(CoreExitPlan plan);
QString toString(ConnectRetryStage stage);

// Told to the controller when a retry is scheduled or the retries ran out.
// Scheduled notices count `retry` from 1 to `max`; an exhausted one carries
// the count reached (3 of 3 on the back-off series, 4 of 4 on the ladder).
struct ConnectRetryNotice {
    ConnectRetryStage stage = ConnectRetryStage::scheduled;
    QString reason;
    int retry = 0;
    int max = 0;
    Millis delay{0};   // zero when exhausted
};

// The controller's plan after a failed core start: one more start after
// `delay`, or after the machine's own back-off when no delay is given.
struct StartRetryPlan {
    QString reason;
    std::optional<Millis> delay;
};

class ConnectionStateMachine : public QObject {
    Q_OBJECT
public:
    struct Callbacks {
        // True while a core run or a core start exists anywhere; then no lost
        // start is re-issued. Throwing counts as busy.
        std::function<bool()> isCoreBusy;
        // Asked when the connect budget runs out: true buys 15 s more.
        std::function<QCoro::Task<bool>()> coreShowsProgress;
        // True gives the first-connect budget of 60 s instead of 20 s.
        std::function<bool()> wantsLongConnectBudget;
        std::function<void(const ConnectRetryNotice&)> onConnectRetry;
        // The core exited unplanned while connecting; failure counts as retry.
        std::function<QCoro::Task<CoreExitPlan>()> onCoreExitWhileConnecting;
        std::function<void()> onOrphanStart;
        // `startCore` failed; no plan (or a throw) gives up the attempt.
        std::function<std::optional<StartRetryPlan>(std::exception_ptr)> onCoreStartFailed;
        // The time a start pause really lasted.
        std::function<void(Millis)> onStartPauseWaited;
        // Before each retry of an unconfirmed stop: retry 1 or 2, and the wait.
        std::function<void(int, Millis)> onStopRetry;
        std::function<void()> onWatchdogRestart;
        // Completes when the core was started; fails with the start error.
        std::function<QCoro::Task<>()> startCore;
        // How long to wait before a start; throwing counts as zero.
        std::function<Millis()> startPauseFor;
        // Completes when the stop is confirmed; fails when it is not.
        std::function<QCoro::Task<>()> stopCore;
    };

    explicit ConnectionStateMachine(Callbacks callbacks, TimerFactory timers = defaultTimerFactory(),
                                    UptimeClock uptime = defaultUptimeClock(), QObject* parent = nullptr);
    ~ConnectionStateMachine() override;

    VpnConnectionState state() const { return state_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    // A core stop (or its retry) is still unconfirmed, or the clean-up of an
    // exited core still runs: the next start will wait for it.
    bool waitsForStopOrRetirement() const;

    // User and controller operations.
    QCoro::Task<> connect();
    QCoro::Task<> disconnect();
    QCoro::Task<> restart();
    QCoro::Task<> restartForNetworkChange();
    QCoro::Task<> retryConnectNextNode();
    QCoro::Task<> stopCoreKeepConnecting();
    void failBeforeStart(const QString& text);

    // The controller's verdicts after a start.
    void enterVerification();
    void onCoreReady();
    void failConnect(const QString& text);

    // A core run ended (the controller calls it for every exit of its current run).
    void onCoreExit(bool planned);
    // The clean-up of an exited core; the next start waits for it. A failed
    // clean-up fails the attempt that waited with "core stop failed".
    void registerCoreRetirement(QCoro::Task<> cleanup);
    void reportRetirementTimeout();

    // Runs `action` (a callable giving a QCoro::Task) without charging its
    // duration to the connect budget: while connecting with a running connect
    // timer the timer is stopped, and afterwards (also when the action throws)
    // re-armed with the time that was left, as long as the same attempt is
    // still connecting, not verifying and nobody armed another timer.
    template <typename F>
    std::invoke_result_t<F&> outsideConnectBudget(F action);

    // 2^min(n, 6) s, at most 60 s: the normal retries wait 1, 2 and 4 s.
    static Millis backoffFor(qint64 n);

signals:
    // One value per change of state, delivered queued: a listener never
    // re-enters the machine in the middle of an operation.
    void stateChanges(VpnConnectionState state);

private:
    static constexpr Millis kConnectBudget{20'000};
    static constexpr Millis kFirstConnectBudget{60'000};
    static constexpr Millis kBudgetExtension{15'000};
    static constexpr Millis kBudgetCap{120'000};
    static constexpr int kCrashRestarts = 3;
    static constexpr Millis kSettleLadder[] = {Millis(10'000), Millis(20'000), Millis(40'000), Millis(60'000)};
    static constexpr Millis kCrashResetAfter{600'000};
    static constexpr int kBackoffRetries = 3;
    static constexpr Millis kStopRetryDelay{4'000};
    static constexpr int kStopRetries = 2;

    Millis currentConnectBudget() const;
    struct BudgetHold {
        qint64 attempt = 0;
        quint64 timerSerial = 0;
        Millis remaining{0};
    };
    struct Retirement;
    struct WakeableWait {
        std::unique_ptr<OneShotTimer> timer;
        std::shared_ptr<OneShotSignal> wake;
    };

    void setState(VpnConnectionState state);
    void fail(const QString& text);
    void cancelConnectTimer();
    void cancelRetryTimer();

    QCoro::Task<> doStart();
    QCoro::Task<> doStartOnce();
    std::optional<StartRetryPlan> startRetryPlan(std::exception_ptr error);
    void scheduleReconnect(const QString& reason, std::optional<Millis> delay = std::nullopt, bool exhausted = false,
                           bool ladder = false);
    void armRetryTimer(Millis delay);
    void notifyRetry(const ConnectRetryNotice& notice);

    QCoro::Task<> stopCoreSingleFlight();
    // Awaits the single-flight stop; true when it was confirmed. Never throws.
    QCoro::Task<bool> stopConfirmed();
    void stopInBackground();
    QCoro::Task<> restartActive(bool acceptConnecting);
    QCoro::Task<> performRestart();
    QCoro::Task<bool> stopWithinConnecting();
    QCoro::Task<bool> retryUnconfirmedStop();
    QCoro::Task<bool> retryUnconfirmedStopOnce();
    QCoro::Task<> startIfOrphaned();

    void armConnectTimer(Millis duration);
    void onConnectTimeout();
    QCoro::Task<> extendOrAbort(qint64 attempt);
    void abortConnect();
    std::optional<BudgetHold> holdBudget();
    void releaseBudget(const BudgetHold& hold);

    Millis startPauseFor();
    QCoro::Task<> wakeableWait(WakeableWait ConnectionStateMachine::*slot, Millis duration);
    static void wakeUp(WakeableWait& wait);
    QCoro::Task<> waitStartPause(Millis duration);
    QCoro::Task<> waitStopRetry(Millis duration);
    void wakeStartPause();
    void wakeStopRetry();
    QCoro::Task<> consultCoreExitHook();
    static QCoro::Task<> retire(QPointer<ConnectionStateMachine> self, std::shared_ptr<Retirement> retirement,
                                QCoro::Task<> cleanup);

    bool isCoreBusy();
    Millis now() const { return uptime_(); }

    Callbacks callbacks_;
    TimerFactory timers_;
    UptimeClock uptime_;

    VpnConnectionState state_ = VpnConnectionState::disconnected;
    std::optional<QString> lastError_;

    std::unique_ptr<OneShotTimer> connectTimer_;
    quint64 connectTimerSerial_ = 0;   // which arming the connect timer belongs to
    std::unique_ptr<OneShotTimer> retryTimer_;

    SharedTask<void> stopFlight_;
    std::shared_ptr<Retirement> retirement_;
    SharedTask<void> restartFlight_;
    SharedTask<void> startFlight_;
    SharedTask<bool> stopRetryFlight_;

    Millis budgetGranted_{0};
    qint64 attempt_ = 0;
    qint64 retries_ = 0;
    qint64 ladderStep_ = 0;
    qint64 crashes_ = 0;
    std::optional<Millis> connectedAt_;
    bool wantConnected_ = false;
    bool verifying_ = false;
    bool restartStopConfirmed_ = false;

    WakeableWait stopRetry_;    // the 4 s wait between stop retries
    WakeableWait startPause_;   // the pause before a start

    Millis armedAt_{0};
    Millis armedFor_{0};
};

namespace connection_state_detail {

template <typename>
struct TaskValue;
template <typename T>
struct TaskValue<QCoro::Task<T>> {
    using type = T;
};

}  // namespace connection_state_detail

template <typename F>
std::invoke_result_t<F&> ConnectionStateMachine::outsideConnectBudget(F action)
{
    using T = typename connection_state_detail::TaskValue<std::invoke_result_t<F&>>::type;
    const std::optional<BudgetHold> hold = holdBudget();
    if (!hold)
        co_return co_await action();

    QPointer<ConnectionStateMachine> self(this);
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await action();
            value.emplace();
        } else {
            value.emplace(co_await action());
        }
    } catch (...) {
        error = std::current_exception();
    }
    // The budget comes back before a failure is passed on.
    if (self)
        self->releaseBudget(*hold);
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*value);
}
