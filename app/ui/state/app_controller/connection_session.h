// What follows a connect's core spawn: the readiness wait, the node ranking and
// the verification run as the one task the session owns, so that a disconnect
// can cancel the chain and wait until it has ended, after which no step of
// that connect runs any more.
#pragma once

#include "core/core_run.h"
#include "core/owned_task.h"
#include "ui/state/app_controller/failover_state.h"

#include <QObject>

#include <QCoro/QCoroTask>

class AppController;

class ConnectionSession : public QObject {
    Q_OBJECT
public:
    explicit ConnectionSession(AppController& hub);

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

private:
    void startReadiness(OwnedTask& holder, int generation);
    QCoro::Task<> readinessChain(int generation, OwnedTaskToken token);
    // The core process manager runs `run` now (or, when asked, is starting one).
    bool runIsManagers(const CoreRunId& run, bool orStarting) const;

    AppController& hub_;
    OwnedTask chain_;
    OwnedTask stalePoll_;
    FailoverState failover_;
};
