// Node reach probes and the stale-address guard.
#pragma once

#include <QSet>
#include <QString>

struct ReachState {
    // Hosts the stale-address guard retried in this attempt.
    QSet<QString> staleGuardedHosts;
};
