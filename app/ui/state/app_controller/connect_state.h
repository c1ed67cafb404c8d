// The connect road's lasting state: the phase the home screen shows, the
// staleness counter, the connect sequence and the first-connect memory.
#pragma once

#include "core/core_failure.h"
#include "ui/state/app_controller/attempt_state.h"

#include <QString>

#include <optional>

struct ConnectState {
    ConnectPhase connectPhase = ConnectPhase::idle;
    // Written only through the controller's generation setter.
    int connectGeneration = 0;
    int connectSeq = 0;
    std::optional<CoreFailureKind> lastFailureKind;
    bool firstConnectDone = false;
    int adapterNotReadyStreak = 0;
    // The source of the last connect that was asked for.
    std::optional<QString> lastConnectSource;
    AttemptState attempt;
};
