// The chain after the spawn: the readiness poll hands a core that answers to
// the ranking and then to the verification, each wait a step of the one task
// the session owns.
#include "ui/state/app_controller/connection_session.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/stored_integer.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/subscription_topic.h"

#include "core/shared_task.h"
#include "core/time_limit.h"

#include <algorithm>
#include <utility>

namespace {

// The failover circle's time budget: no next node after the first mark, no
// step at all after the second.
constexpr qint64 kNextNodeRingMs = 100'000;
constexpr qint64 kStopRingMs = 130'000;
constexpr int kSafeMtu = 1420;
constexpr int kPassOneMtu = 9000;

constexpr Millis kProbeAliveLimit{1'000};
constexpr int kReadyTries = 600;
constexpr int kQuickReadyTries = 15;
constexpr Millis kQuickReadyGap{200};
constexpr Millis kReadyGap{500};

// The adapter-not-ready streak stops counting here.
constexpr int kAdapterStreakMax = 99;

}  // namespace

ConnectionSession::ConnectionSession(ConnectionSessionHooks hooks, const AccessGate& access, ConnectionTopics topics)
    : hooks_(std::move(hooks)), access_(access), topics_(topics), nodePicker_(*this, hooks_.uptime, std::move(hooks_.picker)),
      tunnelWatch_(*this, std::move(hooks_.watch))
{
    topics_.settings.setTunMemorySection(coreRun_);
    topics_.settings.addSection(*this);
    QObject::connect(&topics_.settings, &SettingsStore::tunMemoryDiscarded, this,
                     [this] { coreRun_.forgetTunInterface(); });
    // A connect waiting for the activation window stops waiting when the credential goes.
    QObject::connect(&topics_.account, &AccountTopic::credentialScopeEnded, this, &ConnectionSession::endActivationSession);
    QObject::connect(&topics_.account, &AccountTopic::credentialSubscriptionCleared, this, &ConnectionSession::resetFailover);
    QObject::connect(&topics_.account, &AccountTopic::endedSessionMarksDropped, this, &ConnectionSession::clearConnectedAt);
    // The paid entry's screen stands while its block does.
    QObject::connect(&topics_.account, &AccountTopic::paidEntryRequired, this, [this] {
        setErrorKey(SubscriptionTopic::accessDeniedErrorKey(SubscriptionBlockKind::trialDisabled));
    });
    QObject::connect(&topics_.account, &AccountTopic::paidEntryLifted, this, [this] { setErrorKey(std::nullopt); });
}

// ---- the connect road -------------------------------------------------------------

void ConnectionSession::setConnectGeneration(int generation)
{
    if (generation == connect_.connectGeneration)
        return;
    cancelVerifier();
    // Waiters wake on a later turn and find the new generation.
    std::exchange(connect_.fastCheckKick, std::make_shared<OneShotSignal>())->fire();
    std::exchange(connect_.nodeRankKick, std::make_shared<OneShotSignal>())->fire();
    connect_.connectGeneration = generation;
    emit connectGenerationChanged(generation);
}

int ConnectionSession::nextConnectSeq()
{
    return ++connect_.connectSeq;
}

bool ConnectionSession::noteFailureKind(CoreFailureKind kind)
{
    if (connect_.lastFailureKind == kind)
        return false;
    connect_.lastFailureKind = kind;
    emit lastFailureKindChanged(connect_.lastFailureKind);
    return true;
}

void ConnectionSession::clearFailureKind()
{
    if (!connect_.lastFailureKind)
        return;
    connect_.lastFailureKind.reset();
    emit lastFailureKindChanged(connect_.lastFailureKind);
}

void ConnectionSession::restoreFirstConnectDone(bool done)
{
    connect_.firstConnectDone = done;
}

bool ConnectionSession::noteFirstConnectDone()
{
    return !std::exchange(connect_.firstConnectDone, true);
}

bool ConnectionSession::countAdapterNotReady()
{
    if (connect_.adapterNotReadyStreak >= kAdapterStreakMax)
        return false;
    ++connect_.adapterNotReadyStreak;
    return true;
}

bool ConnectionSession::clearAdapterNotReadyStreak()
{
    return std::exchange(connect_.adapterNotReadyStreak, 0) > 0;
}

void ConnectionSession::restoreAdapterNotReadyStreak(int64_t stored)
{
    connect_.adapterNotReadyStreak = static_cast<int>(
        std::min<int64_t>(static_cast<int64_t>(connect_.adapterNotReadyStreak) + stored, kAdapterStreakMax));
}

void ConnectionSession::restoreSettings(const SettingsReader& stored)
{
    if (const auto read = stored.boolKey("tunMtuSafe"); read.value)
        coreRun_.setTunMtuSafe(*read.value);
    setTunMtu(coreRun_.start().tunMtuSafe ? 1420 : 9000);
    if (const auto streak = storedInteger(stored.member("adapterNotReadyStreak"));
        streak && *streak > 0 && !connect_.adapterStreakResetThisRun)
        restoreAdapterNotReadyStreak(*streak);
}

void ConnectionSession::writeSettings(Json& document) const
{
    if (connect_.adapterNotReadyStreak > 0)
        document["adapterNotReadyStreak"] = connect_.adapterNotReadyStreak;
}

void ConnectionSession::leaveMoveHint(MoveHint hint)
{
    connect_.pendingMoveHint = std::move(hint);
}

std::optional<MoveHint> ConnectionSession::takeMoveHint()
{
    return std::exchange(connect_.pendingMoveHint, std::nullopt);
}

void ConnectionSession::addNetworkWaiter(std::shared_ptr<OneShotSignal> waiter)
{
    connect_.networkWaiters << std::move(waiter);
}

void ConnectionSession::removeNetworkWaiter(const std::shared_ptr<OneShotSignal>& waiter)
{
    connect_.networkWaiters.removeOne(waiter);
}

void ConnectionSession::wakeNetworkWait()
{
    // A woken sleep leaves the list: fire a copy.
    const QList<std::shared_ptr<OneShotSignal>> waiters = connect_.networkWaiters;
    for (const std::shared_ptr<OneShotSignal>& waiter : waiters)
        waiter->fire();
}

ConnectionSession::ActivationWaits ConnectionSession::activationWaits()
{
    if (!connect_.activationWaiters)
        connect_.activationWaiters = std::make_shared<OneShotSignal>();
    if (!connect_.activationSessionWaiter)
        connect_.activationSessionWaiter = std::make_shared<OneShotSignal>();
    return {connect_.activationWaiters, connect_.activationSessionWaiter};
}

void ConnectionSession::releaseActivationWaiters()
{
    if (std::shared_ptr<OneShotSignal> waiters = std::exchange(connect_.activationWaiters, nullptr))
        waiters->fire();
}

void ConnectionSession::endActivationSession()
{
    if (std::shared_ptr<OneShotSignal> waiter = std::exchange(connect_.activationSessionWaiter, nullptr))
        waiter->fire();
}

void ConnectionSession::noteAccessCheck(const QDateTime& at)
{
    connect_.lastAccessCheckAt = at;
}

void ConnectionSession::forgetAccessCheck()
{
    connect_.lastAccessCheckAt.reset();
}

void ConnectionSession::setConnectReachedMachine(bool reached)
{
    connect_.connectReachedMachine = reached;
}

void ConnectionSession::kickNodeRank()
{
    std::exchange(connect_.nodeRankKick, std::make_shared<OneShotSignal>())->fire();
}

void ConnectionSession::beginAutoSeries()
{
    connect_.autoSeriesActive = true;
}

void ConnectionSession::endAutoSeries()
{
    connect_.autoSeriesActive = false;
}

void ConnectionSession::noteHandledState(VpnConnectionState state)
{
    machineState_.lastHandledState = state;
}

int ConnectionSession::countConnectFail()
{
    return ++machineState_.connectFailSeq;
}

// ---- the attempt ----------------------------------------------------------------

void ConnectionSession::beginAttempt(AttemptOpening opening)
{
    attempt_ = AttemptState{};
    AttemptState& a = attempt_;
    a.byHand = opening.byHand;
    a.attemptSource = std::move(opening.source);
    a.attemptReconnect = opening.reconnect;
    a.reconnectFromConnected = opening.fromConnected;
    a.attemptInPersist = opening.inPersist;
    a.tunMtu = opening.tunMtu;
    a.tunMtuActive = opening.tunMtu;
    a.moveHint = std::move(opening.moveHint);
    a.attemptSubStale = opening.subStale;
    a.attemptSubStaleReason = std::move(opening.subStaleReason);
    a.attemptSubStaleAge = opening.subStaleAge;
}

void ConnectionSession::startWatch(MicroTime startedAt)
{
    attempt_.attemptWatchStartMs = hooks_.uptime().count();
    attempt_.attemptWatchStopMs.reset();
    attempt_.attemptStartedAt = startedAt;
}

bool ConnectionSession::attemptRunning() const
{
    return attempt_.attemptWatchStartMs && !attempt_.attemptFinished;
}

bool ConnectionSession::finishAttempt()
{
    if (attempt_.attemptFinished)
        return false;
    attempt_.attemptFinished = true;
    attempt_.attemptWatchStopMs = hooks_.uptime().count();
    return true;
}

qint64 ConnectionSession::connectElapsedMs() const
{
    const AttemptState& a = attempt_;
    if (!a.attemptWatchStartMs)
        return 0;
    const qint64 end = a.attemptWatchStopMs.value_or(hooks_.uptime().count());
    return std::max<qint64>(0, end - *a.attemptWatchStartMs);
}

qint64 ConnectionSession::ringElapsedMs() const
{
    const AttemptState& a = attempt_;
    if (!a.circleStartMs)
        return 0;
    return std::max<qint64>(0, connectElapsedMs() - *a.circleStartMs - a.pausedMs);
}

void ConnectionSession::startCircle()
{
    if (!attempt_.circleStartMs)
        attempt_.circleStartMs = connectElapsedMs();
}

void ConnectionSession::addPausedMs(qint64 ms)
{
    attempt_.pausedMs += ms;
}

void ConnectionSession::addFastCheckWaitMs(qint64 ms)
{
    attempt_.fastCheckWaitMs += ms;
    attempt_.pausedMs += ms;
}

std::optional<PhaseSpan> ConnectionSession::markPhase()
{
    if (!attemptRunning())
        return std::nullopt;
    const qint64 total = connectElapsedMs();
    const PhaseSpan span{total - attempt_.phaseMarkMs, total};
    attempt_.phaseMarkMs = total;
    return span;
}

void ConnectionSession::setErrorKey(std::optional<QString> key)
{
    attempt_.errorKey = std::move(key);
}

void ConnectionSession::setStartErr(std::optional<QString> digest)
{
    attempt_.startErr = std::move(digest);
}

void ConnectionSession::allowAccessAhead()
{
    attempt_.accessPreallowed = true;
}

void ConnectionSession::setAwaitUplinkFirst(bool await)
{
    attempt_.awaitUplinkFirst = await;
}

void ConnectionSession::setTunMtu(int mtu)
{
    attempt_.tunMtu = mtu;
    attempt_.tunMtuActive = mtu;
}

void ConnectionSession::noteCoreStarted()
{
    attempt_.coreStartedThisAttempt = true;
}

void ConnectionSession::noteExitCode(int code)
{
    attempt_.lastExitCode = code;
}

void ConnectionSession::noteExitTail(std::optional<QString> tail)
{
    attempt_.lastExitTail = std::move(tail);
}

bool ConnectionSession::noteTunFailSlot(int slot)
{
    std::optional<int>& first = attempt_.tunFailSlot;
    if (!first) {
        first = slot;
        return false;
    }
    return *first != slot;
}

void ConnectionSession::countAdapterDeath()
{
    ++attempt_.attemptAdapterDeaths;
    attempt_.adapterUpAfterNotReady = false;
}

void ConnectionSession::clearAdapterDeaths()
{
    attempt_.attemptAdapterDeaths = 0;
}

bool ConnectionSession::markAdapterUpAfterNotReady()
{
    return std::exchange(attempt_.adapterUpAfterNotReady, true);
}

bool ConnectionSession::takeHelperRetry()
{
    return std::exchange(attempt_.helperRetries, 1) == 0;
}

bool ConnectionSession::takeInventoryRetry()
{
    return std::exchange(attempt_.inventoryRetries, 1) == 0;
}

int ConnectionSession::countP2Attempt()
{
    return ++attempt_.p2Attempts;
}

void ConnectionSession::setBypassDnsChoice(std::shared_ptr<PendingBypassDns> pending)
{
    attempt_.bypassDnsChoice = std::move(pending);
}

void ConnectionSession::markMoveHintDialed()
{
    if (attempt_.moveHint)
        attempt_.moveHint->usedForDial = true;
}

void ConnectionSession::holdNodeRank()
{
    attempt_.holdNodeRank = true;
}

bool ConnectionSession::takeNodeRankHold()
{
    return std::exchange(attempt_.holdNodeRank, false);
}

void ConnectionSession::countReachProbeAfter()
{
    ++attempt_.reachProbesAfter;
}

void ConnectionSession::countReachProbePre()
{
    ++attempt_.reachProbesPre;
}

void ConnectionSession::addReachSummary(const QString& entry)
{
    attempt_.reachSummary << entry;
}

void ConnectionSession::addHostResolve(const QString& host, std::shared_ptr<HostResolve> entry)
{
    attempt_.hostResolves.insert(host, std::move(entry));
    std::exchange(attempt_.hostResolveAdded, std::make_shared<OneShotSignal>())->fire();
}

void ConnectionSession::guardStaleHost(const QString& host)
{
    attempt_.staleGuardedHosts.insert(host);
}

void ConnectionSession::markTried(const QString& key)
{
    attempt_.failover.markTried(key);
}

void ConnectionSession::presetTried(const QSet<QString>& keys)
{
    attempt_.presetTriedKeys.unite(keys);
}

bool ConnectionSession::registerRefresh(const QList<VlessLink>& links)
{
    return attempt_.failover.registerRefresh(links);
}

bool ConnectionSession::shouldEmitProbeFail(const QString& key)
{
    return attempt_.failover.shouldEmitProbeFail(key);
}

void ConnectionSession::resetFailover()
{
    attempt_.failover = FailoverPolicy{};
}

void ConnectionSession::addVerdict(const QString& verdict)
{
    attempt_.verdicts.add(verdict);
}

void ConnectionSession::addCause(const QString& cause)
{
    attempt_.causes.add(cause);
}

void ConnectionSession::addSharedFailure(const std::optional<QString>& cause, const std::optional<QString>& err,
                                         const QString& host, const QString& verdict)
{
    attempt_.sharedFailure.add(cause, err, host, verdict);
}

void ConnectionSession::noteInternet(bool seen, bool direct)
{
    if (seen)
        attempt_.internetSeen = true;
    if (direct)
        attempt_.internetBy = QStringLiteral("direct");
    else if (seen && !attempt_.internetBy)
        attempt_.internetBy = QStringLiteral("err_class");
}

FailoverStep ConnectionSession::failoverStep(bool untried) const
{
    const qint64 ring = ringElapsedMs();
    if (ring >= kStopRingMs)
        return FailoverStep::stop;
    if (attempt_.sharedFailure.hurried() && !attempt_.tunProfileRetried)
        return FailoverStep::retryTunProfile;
    if (untried && ring < kNextNodeRingMs)
        return FailoverStep::nextNode;
    return FailoverStep::stop;
}

bool ConnectionSession::ringAllowsNextNode() const
{
    return ringElapsedMs() < kNextNodeRingMs;
}

void ConnectionSession::retryTunProfile()
{
    AttemptState& a = attempt_;
    a.tunProfileRetried = true;
    a.tunPass = 2;
    a.tunMtuActive = a.tunMtu == kSafeMtu ? kPassOneMtu : kSafeMtu;
}

void ConnectionSession::leaveSecondPass()
{
    if (attempt_.tunPass == 1)
        return;
    attempt_.tunPass = 1;
    attempt_.tunMtuActive = attempt_.tunMtu;
}

void ConnectionSession::stopCircle(bool untried)
{
    AttemptState& a = attempt_;
    a.stopReason = untried ? QStringLiteral("budget") : QStringLiteral("circle");
    if (!untried)
        return;
    a.stoppedOnBudget = true;
    const QStringList triedKeys = a.failover.triedKeys();
    a.budgetStopTriedKeys = QSet<QString>(triedKeys.cbegin(), triedKeys.cend());
}

void ConnectionSession::forgetBudgetStop()
{
    attempt_.stoppedOnBudget = false;
    attempt_.budgetStopTriedKeys.clear();
}

// ---- core stop and exit ------------------------------------------------------------

void ConnectionSession::noteKilledWhileCreating(const CoreRunId& run)
{
    coreExit_.killedWhileCreating = run;
}

bool ConnectionSession::takeKilledWhileCreating(const CoreRunId& run)
{
    const std::optional<CoreRunId> killed = std::exchange(coreExit_.killedWhileCreating, std::nullopt);
    return killed && *killed == run;
}

void ConnectionSession::adoptRetirement(std::shared_ptr<CoreRetirement> retirement)
{
    coreExit_.coreRetirement = std::move(retirement);
}

void ConnectionSession::armRetirementTimer(std::unique_ptr<OneShotTimer> timer)
{
    coreExit_.retirementTimer = std::move(timer);
}

void ConnectionSession::endRetirement(const std::shared_ptr<CoreRetirement>& retirement)
{
    if (coreExit_.coreRetirement != retirement)
        return;
    coreExit_.coreRetirement.reset();
    coreExit_.retirementTimer.reset();
}

void ConnectionSession::noteUnplannedExit(CoreExitSnapshot snapshot, std::shared_ptr<PendingExitDiagnosis> diagnosis)
{
    coreExit_.lastExitSnapshot = std::move(snapshot);
    coreExit_.lastExitDiagnosis = std::move(diagnosis);
}

bool ConnectionSession::tailIsDuplicate(bool localOnly, const QString& hash, const QDateTime& now)
{
    CoreTailDedup& dedup = localOnly ? coreExit_.tailDedupLocal : coreExit_.tailDedupWire;
    return dedup.isDuplicate(hash, now);
}

void ConnectionSession::setWintunOwner(std::shared_ptr<WintunLifetimeOwner> owner)
{
    coreExit_.wintunOwner = std::move(owner);
}

void ConnectionSession::openWintunGeneration(int generation)
{
    coreExit_.wintunOpenGeneration = generation;
}

std::optional<int> ConnectionSession::takeWintunOpenGeneration()
{
    return std::exchange(coreExit_.wintunOpenGeneration, std::nullopt);
}

void ConnectionSession::beginWintunFinish(std::shared_ptr<OneShotSignal> finishing)
{
    coreExit_.wintunFinishing = std::move(finishing);
}

void ConnectionSession::endWintunFinish(const std::shared_ptr<OneShotSignal>& finishing)
{
    if (coreExit_.wintunFinishing == finishing)
        coreExit_.wintunFinishing.reset();
}

// ---- after the spawn ------------------------------------------------------------

void ConnectionSession::runAfterSpawn(int generation)
{
    startReadiness(chain_, generation);
}

void ConnectionSession::pollStaleStart(int generation)
{
    startReadiness(stalePoll_, generation);
}

void ConnectionSession::startReadiness(OwnedTask& holder, int generation)
{
    if (closed_)
        return;
    holder.start([this, generation](OwnedTaskToken token) { return probeReady(generation, std::move(token)); },
                 [log = hooks_.log](std::exception_ptr error) {
                     reportDetachedFailure(log, QStringLiteral("core readiness"), std::move(error));
                 });
}

bool ConnectionSession::allNodesFailedMayReport(bool noInternetVerdict, bool throttled, const QDateTime& now)
{
    AllNodesFailedGate& gate = noInternetVerdict ? failover_.noInternetGate : failover_.allNodesFailedGate;
    return gate.mayEmit(throttled, now);
}

QCoro::Task<> ConnectionSession::cancelChain()
{
    QCoro::Task<> ending = chain_.reset();
    co_await std::move(ending);
}

void ConnectionSession::letGo()
{
    closed_ = true;
    chain_.cancel();
    stalePoll_.cancel();
}

void ConnectionSession::adoptVerifier(std::shared_ptr<ConnectVerifier> verifier)
{
    cancelVerifier();
    verifier_ = std::move(verifier);
}

void ConnectionSession::releaseVerifier(const std::shared_ptr<ConnectVerifier>& verifier)
{
    if (verifier_ == verifier)
        verifier_.reset();
}

void ConnectionSession::cancelVerifier()
{
    if (verifier_)
        verifier_->cancel();
}

void ConnectionSession::noteVerdict(const QString& verdict)
{
    lastVerdict_ = verdict;
}

void ConnectionSession::noteConnected(const QDateTime& localTime)
{
    connectedAt_ = localTime;
}

void ConnectionSession::clearConnectedAt()
{
    connectedAt_.reset();
}

bool ConnectionSession::runIsManagers(const CoreRunId& run, bool orStarting) const
{
    const std::optional<CoreRunId> current = hooks_.managedRun();
    if (current && *current == run)
        return true;
    return orStarting && hooks_.coreStarting();
}

// Every wait below is a step of the owned task: when the session lets go, the
// step answers nothing and the chain returns at once, touching nothing more.
QCoro::Task<> ConnectionSession::probeReady(int generation, OwnedTaskToken token)
{
    const std::optional<CoreRunId> started = coreRun_.start().coreRunId;
    if (!started)
        co_return;
    const CoreRunId run = *started;
    for (int attempt = 0; attempt < kReadyTries; ++attempt) {
        QCoro::Task<> pause = waitFor(hooks_.timers, attempt < kQuickReadyTries ? kQuickReadyGap : kReadyGap);
        if (!co_await step(token, std::move(pause)))
            co_return;
        const std::optional<CoreRunId> spawned = coreRun_.start().coreRunId;
        if (!spawned || !(*spawned == run))
            co_return;
        if (!hooks_.managedRun() && !hooks_.coreStarting())
            co_return;
        if (!startStillCurrent(generation) && !coreRun_.creationWindowOpen(run))
            co_return;
        bool alive = false;
        try {
            QCoro::Task<bool> asking = hooks_.probeAlive(kProbeAliveLimit);
            const std::optional<bool> answer = co_await step(token, std::move(asking));
            if (!answer)
                co_return;
            alive = *answer;
        } catch (...) {
            alive = false;
        }
        if (!alive)
            continue;
        if (!runIsManagers(run, true))
            co_return;
        closeCreationWindow(QStringLiteral("ready"), run);
        if (startStillCurrent(generation)) {
            // The current start's core answered: the adapter it made is trusted.
            trustSelectedTunInterface();
            noteAdapterUpAfterNotReady();
            QCoro::Task<> ranking = nodePicker_.decideNodeByRank(generation, run);
            if (!co_await step(token, std::move(ranking)))
                co_return;
            if (startStillCurrent(generation) && runIsManagers(run, false)) {
                QCoro::Task<> verifying = verifyAndAnnounce();
                co_await step(token, std::move(verifying));
            }
        }
        co_return;
    }
}
