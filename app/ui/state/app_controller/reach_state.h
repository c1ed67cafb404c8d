// Node reach probes and the stale-address guard. Their counters, the probe
// summary and the hosts the guard re-resolved belong to one attempt and live
// in AttemptState, which every attempt starts afresh.
#pragma once

struct ReachState {
};
