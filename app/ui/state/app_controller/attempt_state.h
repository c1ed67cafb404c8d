// One connect attempt: the record that every connect, reconnect and planned
// restart starts afresh. An attempt start replaces the whole record by value,
// so no field can keep a value from the attempt before.
#pragma once

#include "core/bypass_dns.h"
#include "core/failover.h"
#include "core/json_read.h"
#include "core/one_shot_signal.h"
#include "ui/state/app_controller/log_stamp.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class TraceLine;

// A trace field as the line writes it: texts as they are, absent as "-".
void addTraceField(TraceLine& line, const QString& key, const Json& value);

// In this order; the home screen shows "connecting_<phase>" for all but idle.
enum class ConnectPhase { idle, network, account, profiles, activating, core, helperApproval, tunnel, verify, failover };

// "idle", "network", ..., "helperApproval", ...
QString connectPhaseName(ConnectPhase phase);

// A node host that moved to a new address, for one connect sequence: the
// fast check and the first dial use the new address before any lookup agrees.
struct MoveHint {
    QString host;
    QString address;
    int connectSeq = 0;
    bool usedForDial = false;
};

// One host lookup of an attempt; `done` fires when `result` is set.
struct HostResolve {
    std::shared_ptr<OneShotSignal> done = std::make_shared<OneShotSignal>();
    std::optional<QStringList> result;
    // It replaced an earlier lookup of the host that found nothing.
    bool repeat = false;
};

// The bypass-DNS choice of a series of starts; `ready` fires when `choice` is set.
struct PendingBypassDns {
    std::optional<BypassDnsChoice> choice;
    std::shared_ptr<OneShotSignal> ready = std::make_shared<OneShotSignal>();
};

struct AttemptState {
    std::optional<MicroTime> attemptStartedAt;
    // Attempt stopwatch start on the monotonic clock.
    std::optional<qint64> attemptWatchStartMs;
    // Where the stopwatch stopped when the attempt finished.
    std::optional<qint64> attemptWatchStopMs;
    bool attemptFinished = false;
    qint64 phaseMarkMs = 0;
    QString attemptSource;
    bool attemptReconnect = false;
    bool byHand = false;
    bool reconnectFromConnected = false;
    bool attemptInPersist = false;
    bool awaitUplinkFirst = false;
    bool internetSeen = false;
    std::optional<QString> internetBy;
    bool tunProfileRetried = false;
    int tunPass = 1;
    int tunMtu = 9000;
    int tunMtuActive = 9000;
    int reachProbesAfter = 0;
    int reachProbesPre = 0;
    bool holdNodeRank = false;
    qint64 fastCheckWaitMs = 0;
    QString stopReason = QStringLiteral("circle");
    bool attemptSubStale = false;
    std::optional<QString> attemptSubStaleReason;
    std::optional<qint64> attemptSubStaleAge;
    bool accessPreallowed = false;
    std::optional<int> lastExitCode;
    std::optional<QString> lastExitTail;
    std::optional<QString> startErr;
    bool coreStartedThisAttempt = false;
    int helperRetries = 0;
    int inventoryRetries = 0;
    std::optional<QString> errorKey;
    FailoverPolicy failover;
    VerdictTally verdicts;
    VerdictTally causes;
    SharedFailureDetector sharedFailure;
    QStringList reachSummary;
    QMap<QString, std::shared_ptr<HostResolve>> hostResolves;
    // Fired (and replaced) whenever a lookup is registered.
    std::shared_ptr<OneShotSignal> hostResolveAdded = std::make_shared<OneShotSignal>();
    QSet<QString> staleGuardedHosts;
    // The moved-host hint this attempt dials with.
    std::optional<MoveHint> moveHint;
    std::shared_ptr<PendingBypassDns> bypassDnsChoice;
    // Node keys counted as tried before the first start (a resumed circle).
    QSet<QString> presetTriedKeys;
    // Kept across attempts: the tried keys when the last circle stopped on its budget.
    QSet<QString> budgetStopTriedKeys;
    bool stoppedOnBudget = false;
    int p2Attempts = 0;
    int attemptAdapterDeaths = 0;
    bool adapterUpAfterNotReady = false;
    std::optional<int> tunFailSlot;
    std::optional<qint64> circleStartMs;
    qint64 pausedMs = 0;
};
