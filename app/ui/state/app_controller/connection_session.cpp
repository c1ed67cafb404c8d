// The chain after the spawn: the readiness poll hands a core that answers to
// the ranking and then to the verification, each wait a step of the one task
// the session owns.
#include "ui/state/app_controller/connection_session.h"

#include "core/shared_task.h"
#include "ui/state/app_controller.h"

namespace {

constexpr Millis kProbeAliveLimit{1'000};
constexpr int kReadyTries = 600;
constexpr int kQuickReadyTries = 15;
constexpr Millis kQuickReadyGap{200};
constexpr Millis kReadyGap{500};

}  // namespace

ConnectionSession::ConnectionSession(AppController& hub) : hub_(hub) {}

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
                 [log = hub_.logSink()](std::exception_ptr error) {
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

bool ConnectionSession::runIsManagers(const CoreRunId& run, bool orStarting) const
{
    const std::optional<CoreRunId> current = hub_.coreProcess_->currentRun();
    if (current && *current == run)
        return true;
    return orStarting && hub_.coreProcess_->startingRunId().has_value();
}

// Every wait below is a step of the owned task: when the session lets go, the
// step answers nothing and the chain returns at once, touching nothing more.
QCoro::Task<> ConnectionSession::readinessChain(int generation, OwnedTaskToken token)
{
    AppController& hub = hub_;
    const std::optional<CoreRunId> started = hub.coreStart_.coreRunId;
    if (!started)
        co_return;
    const CoreRunId run = *started;
    for (int attempt = 0; attempt < kReadyTries; ++attempt) {
        QCoro::Task<> pause = waitFor(hub.ports_.timerFactoryPort, attempt < kQuickReadyTries ? kQuickReadyGap : kReadyGap);
        if (!co_await step(token, std::move(pause)))
            co_return;
        if (!hub.coreStart_.coreRunId || !(*hub.coreStart_.coreRunId == run))
            co_return;
        if (!hub.coreProcess_->currentRun() && !hub.coreProcess_->startingRunId())
            co_return;
        const bool windowOpen = hub.coreStart_.creationWindow && hub.coreStart_.creationWindow->run == run &&
                                hub.coreStart_.creationWindow->isOpen();
        if (!hub.startStillCurrent(generation) && !windowOpen)
            co_return;
        bool alive = false;
        try {
            QCoro::Task<bool> asking = hub.clashApi_->probeAlive(kProbeAliveLimit);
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
        hub.closeCreationWindow(QStringLiteral("ready"), run);
        if (hub.startStillCurrent(generation)) {
            hub.trustSelectedTunInterface();
            hub.noteAdapterUpAfterNotReady();
            QCoro::Task<> ranking = hub.decideNodeByRank(generation, run);
            if (!co_await step(token, std::move(ranking)))
                co_return;
            if (hub.startStillCurrent(generation) && runIsManagers(run, false)) {
                QCoro::Task<> verifying = hub.verifyAndAnnounce();
                co_await step(token, std::move(verifying));
            }
        }
        co_return;
    }
}
