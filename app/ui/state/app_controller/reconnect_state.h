// Reconnect persistence and the no-internet retry.
#pragma once

#include "core/timers.h"

#include <QDateTime>

#include <memory>
#include <optional>
// Why persistence waits for its next round.
enum class ReconnectPersistHint { retry, noInternet, noNetwork };

struct ReconnectState {
    // Persistence keeps reconnecting after an error until the user is needed.
    bool reconnectPersistActive = false;
    ReconnectPersistHint reconnectPersistHint = ReconnectPersistHint::retry;
    int persistRound = 0;
    // Reconnects persistence made in its current round.
    int reconnectPersistAttempts = 0;
    int noInternetRetry = 0;
    std::unique_ptr<OneShotTimer> noInternetRetryTimer;
    // Bumped whenever the pending no-internet retry is called off.
    int noInternetRetrySeq = 0;

    // The armed persistence tick: its timer, its number (only the latest
    // acts) and when it is due (local time).
    std::unique_ptr<OneShotTimer> reconnectPersistTimer;
    int reconnectPersistSeq = 0;
    std::optional<QDateTime> reconnectPersistDueAt;
    // The last persistence attempt and the last nudge that moved the tick earlier.
    std::optional<QDateTime> reconnectPersistAttemptAt;
    std::optional<QDateTime> reconnectPersistNudgeAt;
    // A tick runs its direct probe; the network changed meanwhile.
    bool reconnectPersistProbing = false;
    bool reconnectPersistNudgeOwed = false;
    // The uplink wait before a health restart runs; when its 30 s budget
    // started (restarted after a wake).
    bool uplinkWaitActive = false;
    std::optional<Millis> uplinkWaitStartedAt;
    // Number of the latest uplink wait; only it clears the two marks above.
    int uplinkWaitSeq = 0;
    std::unique_ptr<OneShotTimer> foreignVpnRetryTimer;
};
