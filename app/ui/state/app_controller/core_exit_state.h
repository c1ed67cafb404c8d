// Core stop and exit: what an exit snapshot and its diagnosis hold, and the
// retirement of the last run.
#pragma once

#include "core/connect_verify.h"
#include "core/core_failure.h"
#include "core/core_log_stream.h"
#include "core/core_run.h"
#include "core/failover.h"
#include "core/fast_check.h"
#include "core/one_shot_signal.h"
#include "core/timers.h"
#include "core/vless_link.h"
#include "core/wintun_lifetime_owner.h"
#include "core/bounded_diagnostic_read.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>

// What the controller knew at the moment a core exited.
struct CoreExitSnapshot {
    CoreExitEvent event;
    int connectGeneration = 0;
    int sessionEpoch = 0;
    int purgeGeneration = 0;
    int diagLeverEpoch = 0;
    std::optional<QString> telemetryScope;
    bool telemetryConsent = false;
    QString traceId;
    std::optional<QDateTime> coreStartedAt;
    std::optional<VlessLink> activeProfile;
    int tried = 0;
    qint64 attemptMs = 0;
    int tunSlot = 1;
};

struct CoreExitDiagnosis {
    CoreFailureKind kind = CoreFailureKind::unknown;
};

// The clean-up after one exit. The next core start waits for it; its error
// (a failed diagnosis) fails that start.
struct CoreRetirement {
    std::shared_ptr<OneShotSignal> done = std::make_shared<OneShotSignal>();
    std::exception_ptr error;
};

// The diagnosis of the last unplanned exit, which later readers join.
struct PendingExitDiagnosis {
    std::shared_ptr<OneShotSignal> done = std::make_shared<OneShotSignal>();
    std::optional<CoreExitDiagnosis> value;
    std::exception_ptr error;

    // The diagnosis once it is there; its error when it failed.
    static QCoro::Task<CoreExitDiagnosis> resultOf(std::shared_ptr<PendingExitDiagnosis> pending)
    {
        co_await pending->done->wait();
        if (pending->error)
            std::rethrow_exception(pending->error);
        co_return pending->value.value_or(CoreExitDiagnosis{});
    }
};

using ExitTailRead = BoundedDiagnosticRead<std::optional<QString>>;

// The generation a lifetime finish ended and what the owner answered.
struct WintunLifetimeEnd {
    int generation = 0;
    WintunLifetimeOutcome outcome = WintunLifetimeOutcome::stopped;
};

struct CoreExitState {
    // The retirement of the last exit and its 15 s timer; at most one pends.
    std::shared_ptr<CoreRetirement> coreRetirement;
    std::unique_ptr<OneShotTimer> retirementTimer;
    // The run stopped while its adapter-creation window was open.
    std::optional<CoreRunId> killedWhileCreating;
    std::optional<CoreExitSnapshot> lastExitSnapshot;
    std::shared_ptr<PendingExitDiagnosis> lastExitDiagnosis;
    // Tails kept on this machine and tails that leave it are told apart.
    CoreTailDedup tailDedupLocal;
    CoreTailDedup tailDedupWire;

    // The other platform's adapter lifetime: its owner (made at the first
    // start), the generation a start opened and has not finished yet, and a
    // finish that is running.
    std::shared_ptr<WintunLifetimeOwner> wintunOwner;
    std::optional<int> wintunOpenGeneration;
    std::shared_ptr<OneShotSignal> wintunFinishing;
    // How the last lifetime finish ended, by whichever road (a stop reads
    // it), and whether the last stop found its end unconfirmed: the next one
    // in a row gives that generation up.
    std::optional<WintunLifetimeEnd> lastWintunEnd;
    bool cleanupUnconfirmed = false;
};
