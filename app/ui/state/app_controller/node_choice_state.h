// Node choice before a start: the fast reach check, the attempt's start key,
// the entry back-off, the address cache and the variants marked bad.
#pragma once

#include "core/entry_backoff.h"
#include "core/failover.h"
#include "core/fast_check.h"

#include <QSet>
#include <QString>

#include <memory>
#include <optional>

struct NodeChoiceState {
    std::optional<QString> attemptStartKey;
    bool startDecided = false;
    // Built on first use.
    std::unique_ptr<EntryBackoff> entryBackoff;
    std::unique_ptr<NodeAddressCache> nodeAddresses;
    // The fast check of the current connect sequence.
    std::unique_ptr<FastCheckRound> fastCheck;
    // Probe slots every round shares: 8 probes in flight, 2 per address.
    std::shared_ptr<FastCheckSlots> fastCheckSlots = std::make_shared<FastCheckSlots>();
    // Variant keys of link variants marked bad.
    QSet<QString> badVariants;
};
