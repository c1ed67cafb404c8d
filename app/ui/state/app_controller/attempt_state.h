// One connect attempt: the record that every connect, reconnect and planned
// restart starts afresh. An attempt start replaces the whole record by value,
// so no field can keep a value from the attempt before.
#pragma once

#include "core/failover.h"
#include "ui/state/app_controller/log_stamp.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// In this order; the home screen shows "connecting_<phase>" for all but idle.
enum class ConnectPhase { idle, network, account, profiles, activating, core, helperApproval, tunnel, verify, failover };

// "idle", "network", ..., "helperApproval", ...
QString connectPhaseName(ConnectPhase phase);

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
    QMap<QString, bool> hostResolves;
    QSet<QString> staleGuardedHosts;
    // The moved-host hint this attempt dials with.
    std::optional<QString> moveHint;
    std::optional<QString> bypassDnsChoice;
    // Node keys counted as tried before the first start (a resumed circle).
    QSet<QString> presetTriedKeys;
    // Kept across attempts: the tried keys when the last circle stopped on its budget.
    QSet<QString> budgetStopTriedKeys;
    bool stoppedOnBudget = false;
    int p2Attempts = 0;
    int attemptAdapterDeaths = 0;
    bool adapterUpAfterNotReady = false;
    std::optional<int> tunFailSlot;
    int tunnelProbes = 0;
    std::optional<qint64> circleStartMs;
    qint64 pausedMs = 0;
};
