// Sleep, wake, timer stalls, network changes and node address drift.
#pragma once

#include "core/connection_health.h"
#include "core/failover.h"
#include "core/timers.h"

#include <QDateTime>

#include <memory>
#include <optional>

struct NetworkEventsState {
    int wakeCheck = 0;
    // Network changes seen; a wait compares it to notice a change meanwhile.
    int networkChangeSeq = 0;
    // Stalls counted, and the longest, since the last stall line.
    int timerStallCount = 0;
    Millis timerStallMax{0};
    std::optional<QDateTime> timerStallLoggedAt;

    // Node address drift while connected: the 300 s recheck, the 70 s
    // confirmation of a suspect address, one recheck at a time, a verified
    // new address waiting for a quiet moment, and the guard against a move
    // that changed nothing.
    std::unique_ptr<OneShotTimer> nodeAddrTimer;
    std::unique_ptr<OneShotTimer> nodeAddrConfirmTimer;
    bool nodeAddrCheckRunning = false;
    DriftMover driftMover;
    NodeAddressMoveGuard moveGuard;
    NetworkChangeBackoff changeBackoff;
    // Links changed while a location switch was still connecting: restart once connected.
    bool restartAfterConnect = false;
    bool restartAfterConnectByHand = false;
};
