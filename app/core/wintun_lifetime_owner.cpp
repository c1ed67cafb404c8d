#include "core/wintun_lifetime_owner.h"

#include "core/time_limit.h"

#include <array>

namespace {

constexpr int kSlot = 1;

std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace

QString wintunLifetimeOutcomeName(WintunLifetimeOutcome outcome)
{
    static const std::array<const char*, 7> names = {"ready",         "superseded", "coreMayBeRunning", "alreadyReleased",
                                                     "lifecycleViolation", "stopped", "released"};
    return QString::fromLatin1(names.at(static_cast<size_t>(outcome)));
}

QString wintunLifetimeStageName(WintunLifetimeStage stage)
{
    static const std::array<const char*, 3> names = {"prepare", "afterCoreStop", "release"};
    return QString::fromLatin1(names.at(static_cast<size_t>(stage)));
}

QString wintunSweepReasonName(WintunSweepReason reason)
{
    static const std::array<const char*, 3> names = {"adapterDeath", "killedWhileCreating", "ghostTarget"};
    return QString::fromLatin1(names.at(static_cast<size_t>(reason)));
}

QString wintunSweepOutcomeWord(WintunSweepOutcome outcome)
{
    static const std::array<const char*, 4> words = {"queued", "throttled", "no_dll", "not_applicable"};
    return QString::fromLatin1(words.at(static_cast<size_t>(outcome)));
}

QString wintunLifetimeOutcomeText(WintunLifetimeOutcome outcome)
{
    return QStringLiteral("WintunLifetimeOutcome.") + wintunLifetimeOutcomeName(outcome);
}

QCoro::Task<AdapterDeathMachineSignals> readAdapterDeathMachineSignals() { co_return AdapterDeathMachineSignals{}; }

QCoro::Task<WintunReleaseAnswer> NoopWintunLifetimeNativeBackend::releaseHeldAdapter() { co_return WintunReleaseAnswer{}; }

QCoro::Task<WintunSweepOutcome> NoopWintunLifetimeNativeBackend::sweepOnce(WintunSweepReason)
{
    co_return WintunSweepOutcome::notApplicable;
}

WintunLifetimeOwner::WintunLifetimeOwner(std::shared_ptr<WintunLifetimeNativeBackend> backend, WintunTraceHook onTrace,
                                         UptimeClock clock, TimerFactory timers)
    : backend_(std::move(backend)), onTrace_(std::move(onTrace)), clock_(std::move(clock)), timers_(std::move(timers)),
      createdAt_(clock_())
{
}

qint64 WintunLifetimeOwner::elapsedMs() const { return (clock_() - createdAt_).count(); }

void WintunLifetimeOwner::trace(const QString& event, const Json& fields) const
{
    if (!onTrace_)
        return;
    try {
        onTrace_(event, fields);
    } catch (...) {
        // The trace is the owner's report, never a reason for it to fail.
    }
}

WintunLifetimeReport WintunLifetimeOwner::report(WintunLifetimeStage stage, WintunLifetimeOutcome outcome, int generation,
                                                 qint64 durationMs, int error) const
{
    Json fields = Json::object();
    fields["outcome"] = utf8(wintunLifetimeOutcomeName(outcome));
    fields["generation"] = generation;
    // The prepare step always names the one slot it would hand out.
    if (stage == WintunLifetimeStage::prepare)
        fields["slot"] = kSlot;
    else if (slot_)
        fields["slot"] = *slot_;
    fields["duration_ms"] = durationMs;
    if (error != 0)
        fields["error"] = error;
    trace(QStringLiteral("lifetime_") + wintunLifetimeStageName(stage), fields);
    return WintunLifetimeReport{outcome};
}

QCoro::Task<WintunLifetimeReport> WintunLifetimeOwner::prepareForCore(int generation)
{
    WintunLifetimeOutcome outcome;
    if (generation <= 0) {
        outcome = WintunLifetimeOutcome::lifecycleViolation;
    } else if (lifecycleEnded()) {
        outcome = WintunLifetimeOutcome::alreadyReleased;
    } else if (generation < highestGeneration_) {
        outcome = WintunLifetimeOutcome::superseded;
    } else {
        highestGeneration_ = generation;
        if (!preparedGeneration_ && !runningGeneration_) {
            preparedGeneration_ = generation;
            slot_ = kSlot;
            outcome = WintunLifetimeOutcome::ready;
        } else {
            outcome = WintunLifetimeOutcome::coreMayBeRunning;
        }
    }
    co_return report(WintunLifetimeStage::prepare, outcome, generation, 0);
}

bool WintunLifetimeOwner::markCoreStarted(int generation)
{
    if (lifecycleEnded() || generation != highestGeneration_ || preparedGeneration_ != generation || runningGeneration_)
        return false;
    preparedGeneration_.reset();
    runningGeneration_ = generation;
    trace(QStringLiteral("core_started"), Json{{"generation", generation}, {"slot", slot_.value_or(0)}});
    return true;
}

QCoro::Task<WintunLifetimeReport> WintunLifetimeOwner::afterCoreStop(int generation, std::optional<WintunSweepReason> sweep)
{
    WintunLifetimeOutcome outcome;
    if (lifecycleEnded()) {
        outcome = WintunLifetimeOutcome::alreadyReleased;
    } else if (preparedGeneration_ == generation || runningGeneration_ == generation) {
        if (preparedGeneration_ == generation)
            preparedGeneration_.reset();
        if (runningGeneration_ == generation)
            runningGeneration_.reset();
        outcome = WintunLifetimeOutcome::stopped;
    } else if (generation < highestGeneration_) {
        outcome = WintunLifetimeOutcome::superseded;
    } else {
        outcome = WintunLifetimeOutcome::lifecycleViolation;
    }
    const WintunLifetimeReport result = report(WintunLifetimeStage::afterCoreStop, outcome, generation, 0);
    // The stop path does not wait for the sweep; msSinceSweepSettled does.
    if (outcome == WintunLifetimeOutcome::stopped && sweep)
        startDetached(requestSweep(*sweep), {}, {});
    co_return result;
}

QCoro::Task<WintunLifetimeReport> WintunLifetimeOwner::release()
{
    return releaseInFlight_.run([this] { return releaseOnce(); });
}

QCoro::Task<WintunLifetimeReport> WintunLifetimeOwner::releaseOnce()
{
    const auto self = shared_from_this();
    const qint64 started = elapsedMs();
    if (lifecycleEnded())
        co_return report(WintunLifetimeStage::release, WintunLifetimeOutcome::alreadyReleased, highestGeneration_, 0);
    if (preparedGeneration_ || runningGeneration_)
        co_return report(WintunLifetimeStage::release, WintunLifetimeOutcome::coreMayBeRunning, highestGeneration_, 0);

    WintunReleaseAnswer answer;
    bool timedOut = false;
    try {
        QCoro::Task<WintunReleaseAnswer> releasing = backend_->releaseHeldAdapter();
        QCoro::Task<WintunReleaseAnswer> limited = withTimeLimit(std::move(releasing), kReleaseLimit, timers_);
        answer = co_await std::move(limited);
    } catch (const TimeLimitExceeded&) {
        timedOut = true;
    } catch (...) {
        // A back end that breaks down has not released: say so with an error.
        answer = WintunReleaseAnswer{-1};
    }
    // Past its limit the release counts as done: nothing may wait on it longer.
    released_ = true;
    if (timedOut)
        trace(QStringLiteral("release_timeout"), Json{{"cap", "owner"}});
    else if (answer.error == kWorkerTimeoutError)
        trace(QStringLiteral("release_timeout"), Json{{"cap", "worker"}});
    co_return report(WintunLifetimeStage::release, WintunLifetimeOutcome::released, highestGeneration_,
                     elapsedMs() - started, timedOut ? 0 : answer.error);
}

void WintunLifetimeOwner::abandonLifecycle(int generation)
{
    if (preparedGeneration_ == generation)
        preparedGeneration_.reset();
    if (runningGeneration_ == generation)
        runningGeneration_.reset();
    abandoned_ = true;
    trace(QStringLiteral("lifecycle_abandoned"), Json{{"generation", generation}});
}

QCoro::Task<WintunSweepOutcome> WintunLifetimeOwner::requestSweep(WintunSweepReason reason)
{
    if (lifecycleEnded())
        co_return WintunSweepOutcome::notApplicable;
    const qint64 now = elapsedMs();
    if (lastSweepStartedAt_ && now - *lastSweepStartedAt_ < kSweepThrottle.count() &&
        reason != WintunSweepReason::ghostTarget) {
        trace(QStringLiteral("tun_sweep"), Json{{"reason", utf8(wintunSweepReasonName(reason))},
                                                 {"outcome", utf8(wintunSweepOutcomeWord(WintunSweepOutcome::throttled))},
                                                 {"since_sweep_ms", now - *lastSweepStartedAt_},
                                                 {"ms", 0}});
        co_return WintunSweepOutcome::throttled;
    }
    const auto self = shared_from_this();
    // Starter and task are named locals: a lambda built inside the awaited
    // expression is destroyed twice by GCC 12.
    SharedTask<WintunSweepOutcome>::Starter starter = [this, reason] { return sweepOnce(reason); };
    QCoro::Task<WintunSweepOutcome> sweeping = sweepInFlight_.run(std::move(starter));
    const WintunSweepOutcome outcome = co_await std::move(sweeping);
    co_return outcome;
}

QCoro::Task<WintunSweepOutcome> WintunLifetimeOwner::sweepOnce(WintunSweepReason reason)
{
    const auto self = shared_from_this();
    const qint64 started = elapsedMs();
    lastSweepStartedAt_ = started;
    const WintunSweepOutcome outcome = co_await backend_->sweepOnce(reason);
    if (outcome == WintunSweepOutcome::queued)
        lastQueuedSweepAt_ = started;
    trace(QStringLiteral("tun_sweep"), Json{{"reason", utf8(wintunSweepReasonName(reason))},
                                             {"outcome", utf8(wintunSweepOutcomeWord(outcome))},
                                             {"ms", elapsedMs() - started}});
    co_return outcome;
}

std::optional<qint64> WintunLifetimeOwner::msSinceLastSweep() const
{
    if (sweepInFlight_.isRunning() && lastSweepStartedAt_)
        return elapsedMs() - *lastSweepStartedAt_;
    if (lastQueuedSweepAt_)
        return elapsedMs() - *lastQueuedSweepAt_;
    return std::nullopt;
}

QCoro::Task<std::optional<qint64>> WintunLifetimeOwner::msSinceSweepSettled()
{
    const auto self = shared_from_this();
    if (sweepInFlight_.isRunning() && lastSweepStartedAt_) {
        const qint64 left = kSweepSettleLimit.count() - (elapsedMs() - *lastSweepStartedAt_);
        bool settled = left > 0;
        if (settled) {
            try {
                // Joins the running sweep; none is started here.
                QCoro::Task<WintunSweepOutcome> joining = sweepInFlight_.run({});
                QCoro::Task<WintunSweepOutcome> limited = withTimeLimit(std::move(joining), Millis(left), timers_);
                co_await std::move(limited);
            } catch (const TimeLimitExceeded&) {
                settled = false;
            }
        }
        if (!settled && sweepInFlight_.isRunning())
            co_return 0;
    }
    co_return msSinceLastSweep();
}

QCoro::Task<std::shared_ptr<WintunLifetimeOwner>> createWintunLifetimeOwner(WintunTraceHook onTrace, UptimeClock clock,
                                                                           TimerFactory timers)
{
    co_return std::make_shared<WintunLifetimeOwner>(std::make_shared<NoopWintunLifetimeNativeBackend>(), std::move(onTrace),
                                                    std::move(clock), std::move(timers));
}
