// Failover after a failed verification and the all-nodes-failed ending.
#pragma once

#include <QSet>
#include <QString>

struct FailoverState {
    // Link variants that failed in a way that rules them out for this run.
    QSet<QString> badVariants;
};
