// Failover after a failed verification and the all-nodes-failed ending.
#pragma once

#include "core/failover.h"

#include <QSet>
#include <QString>

// What a failed verification leads to.
enum class FailoverStep { nextNode, retryTunProfile, stop };

struct FailoverState {
    // Link variants that failed in a way that rules them out for this run.
    QSet<QString> badVariants;
    // All-nodes-failed reports of failed circles and of no-internet verdicts.
    AllNodesFailedGate allNodesFailedGate;
    AllNodesFailedGate noInternetGate;
};
