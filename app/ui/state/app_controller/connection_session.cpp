// The chain after the spawn: the readiness poll hands a core that answers to
// the ranking and then to the verification, each wait a step of the one task
// the session owns.
#include "ui/state/app_controller/connection_session.h"

#include "core/shared_task.h"
#include "core/time_limit.h"

#include <utility>

namespace {

constexpr Millis kProbeAliveLimit{1'000};
constexpr int kReadyTries = 600;
constexpr int kQuickReadyTries = 15;
constexpr Millis kQuickReadyGap{200};
constexpr Millis kReadyGap{500};

}  // namespace

ConnectionSession::ConnectionSession(ConnectionSessionHooks hooks) : hooks_(std::move(hooks)) {}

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
    holder.start([this, generation](OwnedTaskToken token) { return readinessChain(generation, std::move(token)); },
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
QCoro::Task<> ConnectionSession::readinessChain(int generation, OwnedTaskToken token)
{
    const std::optional<CoreRunId> started = hooks_.spawnedRun();
    if (!started)
        co_return;
    const CoreRunId run = *started;
    for (int attempt = 0; attempt < kReadyTries; ++attempt) {
        QCoro::Task<> pause = waitFor(hooks_.timers, attempt < kQuickReadyTries ? kQuickReadyGap : kReadyGap);
        if (!co_await step(token, std::move(pause)))
            co_return;
        const std::optional<CoreRunId> spawned = hooks_.spawnedRun();
        if (!spawned || !(*spawned == run))
            co_return;
        if (!hooks_.managedRun() && !hooks_.coreStarting())
            co_return;
        if (!hooks_.startStillCurrent(generation) && !hooks_.creationWindowOpen(run))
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
        hooks_.coreAnswered(run);
        if (hooks_.startStillCurrent(generation)) {
            hooks_.adapterUp();
            QCoro::Task<> ranking = hooks_.rankNodes(generation, run);
            if (!co_await step(token, std::move(ranking)))
                co_return;
            if (hooks_.startStillCurrent(generation) && runIsManagers(run, false)) {
                QCoro::Task<> verifying = hooks_.verify();
                co_await step(token, std::move(verifying));
            }
        }
        co_return;
    }
}
