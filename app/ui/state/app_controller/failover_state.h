// Failover after a failed verification and the all-nodes-failed ending.
#pragma once

#include "core/failover.h"

// What a failed verification leads to.
enum class FailoverStep { nextNode, retryTunProfile, stop };

struct FailoverState {
    // All-nodes-failed reports of failed circles and of no-internet verdicts.
    AllNodesFailedGate allNodesFailedGate;
    AllNodesFailedGate noInternetGate;
};
