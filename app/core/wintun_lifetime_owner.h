// The lifetime of the virtual network adapter that the Windows build's tunnel
// needs once per core generation. The connect path is shared with that build,
// so the owner's generation bookkeeping gates every core start here too; only
// its native back end differs: on this platform the helper and the core own
// the tunnel interface, and the back end does nothing.
#pragma once

#include "core/json_read.h"
#include "core/shared_task.h"
#include "core/timers.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

enum class WintunLifetimeOutcome { ready, superseded, coreMayBeRunning, alreadyReleased, lifecycleViolation, stopped, released };
enum class WintunLifetimeStage { prepare, afterCoreStop, release };
enum class WintunSweepOutcome { queued, throttled, noDll, notApplicable };
// Why a sweep for stray adapters is asked for; a ghost target is never throttled.
enum class WintunSweepReason { adapterDeath, killedWhileCreating, ghostTarget };

// The value's name ("coreMayBeRunning").
QString wintunLifetimeOutcomeName(WintunLifetimeOutcome outcome);
QString wintunLifetimeStageName(WintunLifetimeStage stage);
QString wintunSweepReasonName(WintunSweepReason reason);
// The word of trace lines: "no_dll", "not_applicable", "queued", "throttled".
QString wintunSweepOutcomeWord(WintunSweepOutcome outcome);
// The type name, "." and the value's name ("WintunLifetimeOutcome.ready").
QString wintunLifetimeOutcomeText(WintunLifetimeOutcome outcome);

struct WintunLifetimeReport {
    WintunLifetimeOutcome outcome;
    friend bool operator==(const WintunLifetimeReport&, const WintunLifetimeReport&) = default;
};

// What the machine showed about adapters that died; the Windows build fills it.
struct AdapterDeathMachineSignals {
    friend bool operator==(const AdapterDeathMachineSignals&, const AdapterDeathMachineSignals&) = default;
};

// Always the empty signals here.
QCoro::Task<AdapterDeathMachineSignals> readAdapterDeathMachineSignals();

// A release answer: `error` 0 is success.
struct WintunReleaseAnswer {
    int error = 0;
};

// The adapter work itself.
class WintunLifetimeNativeBackend {
public:
    virtual ~WintunLifetimeNativeBackend() = default;
    virtual QCoro::Task<WintunReleaseAnswer> releaseHeldAdapter() = 0;
    virtual QCoro::Task<WintunSweepOutcome> sweepOnce(WintunSweepReason reason) = 0;
};

// This platform's back end: a release succeeds at once, a sweep does not apply.
class NoopWintunLifetimeNativeBackend final : public WintunLifetimeNativeBackend {
public:
    QCoro::Task<WintunReleaseAnswer> releaseHeldAdapter() override;
    QCoro::Task<WintunSweepOutcome> sweepOnce(WintunSweepReason reason) override;
};

// An event word and its fields in order.
using WintunTraceHook = std::function<void(const QString& event, const Json& fields)>;

class WintunLifetimeOwner : public std::enable_shared_from_this<WintunLifetimeOwner> {
public:
    // A back end that ran out of its own time answers with this error.
    static constexpr int kWorkerTimeoutError = 90007;

    WintunLifetimeOwner(std::shared_ptr<WintunLifetimeNativeBackend> backend, WintunTraceHook onTrace,
                        UptimeClock clock = defaultUptimeClock(), TimerFactory timers = defaultTimerFactory());

    // Claims `generation` for a core start: ready only for the newest
    // generation while none is prepared or running.
    QCoro::Task<WintunLifetimeReport> prepareForCore(int generation);
    // The prepared generation's core runs now; false when the start boundary
    // was superseded meanwhile.
    bool markCoreStarted(int generation);
    // Ends `generation` after its core stopped; with a reason, asks for a sweep.
    QCoro::Task<WintunLifetimeReport> afterCoreStop(int generation, std::optional<WintunSweepReason> sweep = std::nullopt);
    // Ends the owner's lifecycle, unless a core may still run. One at a time:
    // a second caller shares the running release.
    QCoro::Task<WintunLifetimeReport> release();
    // Forgets `generation` and ends the lifecycle without a release.
    void abandonLifecycle(int generation);
    // One sweep at a time; throttled within 60 s of the last one's start.
    QCoro::Task<WintunSweepOutcome> requestSweep(WintunSweepReason reason);
    // Since the running sweep started, else since the last queued one.
    std::optional<qint64> msSinceLastSweep() const;
    // Waits for a running sweep, up to 3 s after its start (0 when it is
    // still running then), then as msSinceLastSweep.
    QCoro::Task<std::optional<qint64>> msSinceSweepSettled();

    int highestGeneration() const { return highestGeneration_; }
    std::optional<int> preparedGeneration() const { return preparedGeneration_; }
    std::optional<int> runningGeneration() const { return runningGeneration_; }

private:
    static constexpr Millis kSweepThrottle{60'000};
    static constexpr Millis kSweepSettleLimit{3000};
    static constexpr Millis kReleaseLimit{3000};
    QCoro::Task<WintunLifetimeReport> releaseOnce();
    QCoro::Task<WintunSweepOutcome> sweepOnce(WintunSweepReason reason);
    qint64 elapsedMs() const;
    bool lifecycleEnded() const { return released_ || abandoned_; }
    WintunLifetimeReport report(WintunLifetimeStage stage, WintunLifetimeOutcome outcome, int generation,
                                qint64 durationMs, int error = 0) const;
    void trace(const QString& event, const Json& fields) const;

    std::shared_ptr<WintunLifetimeNativeBackend> backend_;
    WintunTraceHook onTrace_;
    UptimeClock clock_;
    TimerFactory timers_;
    Millis createdAt_;
    int highestGeneration_ = 0;
    std::optional<int> preparedGeneration_;
    std::optional<int> runningGeneration_;
    std::optional<int> slot_;
    bool released_ = false;
    bool abandoned_ = false;
    std::optional<qint64> lastSweepStartedAt_;
    std::optional<qint64> lastQueuedSweepAt_;
    SharedTask<WintunSweepOutcome> sweepInFlight_;
    SharedTask<WintunLifetimeReport> releaseInFlight_;
};

// A new owner with this platform's back end.
QCoro::Task<std::shared_ptr<WintunLifetimeOwner>> createWintunLifetimeOwner(
    WintunTraceHook onTrace, UptimeClock clock = defaultUptimeClock(), TimerFactory timers = defaultTimerFactory());
