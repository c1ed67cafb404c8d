// The connect road's lasting state: the phase the home screen shows, the
// staleness counter, the connect sequence and the first-connect memory.
#pragma once

#include "core/core_failure.h"
#include "core/one_shot_signal.h"
#include "ui/state/app_controller/attempt_state.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

struct ConnectState {
    ConnectPhase connectPhase = ConnectPhase::idle;
    // Written only through the session's generation setter.
    int connectGeneration = 0;
    int connectSeq = 0;
    std::optional<CoreFailureKind> lastFailureKind;
    bool firstConnectDone = false;
    int adapterNotReadyStreak = 0;
    // The streak was reset in this run: the stored one is stale.
    bool adapterStreakResetThisRun = false;
    // The hint a moved node address left for the next attempt.
    std::optional<MoveHint> pendingMoveHint;
    // Sleeps of the network waits, woken together.
    QList<std::shared_ptr<OneShotSignal>> networkWaiters;
    // Released by a disconnect to end the connect's wait for an activation.
    std::shared_ptr<OneShotSignal> activationWaiters;
    std::shared_ptr<OneShotSignal> activationSessionWaiter;
    std::optional<QDateTime> lastAccessCheckAt;
    bool connectReachedMachine = false;
    // Completed (and replaced) by every generation change: the fast-check and node-rank waits wake and re-check.
    std::shared_ptr<OneShotSignal> fastCheckKick = std::make_shared<OneShotSignal>();
    std::shared_ptr<OneShotSignal> nodeRankKick = std::make_shared<OneShotSignal>();
    bool autoSeriesActive = false;
};
