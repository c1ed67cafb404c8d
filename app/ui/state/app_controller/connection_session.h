// The connection side: what follows a connect's core spawn (the readiness
// wait, the node ranking and the verification, run as the one task the
// session owns, so that a disconnect can cancel the chain and wait until it
// has ended, after which no step of that connect runs any more), the running
// tunnel verifier and the verdict of the last verification.
#pragma once

#include "core/connect_verify.h"
#include "core/core_run.h"
#include "core/owned_task.h"
#include "core/sinks.h"
#include "core/timers.h"
#include "ui/state/app_controller/failover_state.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

// What the session needs of the rest of the client, handed in at construction:
// the core process and its start, the staleness check of a connect, and the
// steps that follow a core that answers.
struct ConnectionSessionHooks {
    LogSink log;
    TimerFactory timers;
    // The run the core process manager runs now, and whether it is starting one.
    std::function<std::optional<CoreRunId>()> managedRun;
    std::function<bool()> coreStarting;
    // The run the last core start spawned.
    std::function<std::optional<CoreRunId>()> spawnedRun;
    // The adapter-creation window of `run` is still open.
    std::function<bool(const CoreRunId&)> creationWindowOpen;
    std::function<bool(int generation)> startStillCurrent;
    std::function<QCoro::Task<bool>(Millis limit)> probeAlive;
    // The core of `run` answered: its creation window closes.
    std::function<void(const CoreRunId&)> coreAnswered;
    // The current start's core answered: the adapter it made is trusted.
    std::function<void()> adapterUp;
    std::function<QCoro::Task<>(int generation, CoreRunId run)> rankNodes;
    std::function<QCoro::Task<>()> verify;
};

class ConnectionSession : public QObject {
    Q_OBJECT
public:
    explicit ConnectionSession(ConnectionSessionHooks hooks);

    // The core of connect `generation` was just spawned: starts its chain,
    // cancelling the chain of an older spawn.
    void runAfterSpawn(int generation);
    // A start that went stale during its spawn keeps polling only so that its
    // creation window closes when its core answers.
    void pollStaleStart(int generation);
    // Cancels the running chain and completes once it has ended.
    QCoro::Task<> cancelChain();

    // Whether an all-nodes-failed report may go out now (`now` in UTC):
    // failed circles and no-internet verdicts each keep their own window.
    bool allNodesFailedMayReport(bool noInternetVerdict, bool throttled, const QDateTime& now);

    // At most one verifier lives: adopting one cancels the one before; a
    // finished one is let go only while it is still the running one.
    void adoptVerifier(std::shared_ptr<ConnectVerifier> verifier);
    void releaseVerifier(const std::shared_ptr<ConnectVerifier>& verifier);
    // The running verifier ends at once with an aborted result.
    void cancelVerifier();

    // The word of the last verification verdict; "verified" after success.
    const std::optional<QString>& lastVerdict() const { return lastVerdict_; }
    void noteVerdict(const QString& verdict);
    // A verified connect's local time; kept until the core stops.
    void noteConnected(const QDateTime& localTime);
    const std::optional<QDateTime>& connectedAt() const { return connectedAt_; }
    void clearConnectedAt();

private:
    void startReadiness(OwnedTask& holder, int generation);
    QCoro::Task<> readinessChain(int generation, OwnedTaskToken token);
    // The core process manager runs `run` now (or, when asked, is starting one).
    bool runIsManagers(const CoreRunId& run, bool orStarting) const;

    ConnectionSessionHooks hooks_;
    OwnedTask chain_;
    OwnedTask stalePoll_;
    FailoverState failover_;
    std::shared_ptr<ConnectVerifier> verifier_;
    std::optional<QString> lastVerdict_;
    std::optional<QDateTime> connectedAt_;
};
