// What the controller remembers across runs about the tunnel interface slot
// of the last core start: the slot, how long that core ran, and whether its
// adapter died. Stored in the settings document under "tunSlots".
#pragma once

#include "core/json_read.h"

#include <QHash>

#include <cstdint>
#include <limits>
#include <optional>

struct TunSlotMemory {
    int slot = 1;                      // 1 or 2
    std::optional<int64_t> uptimeS;    // whole seconds; written only when known
    bool death = false;

    TunSlotMemory withDeath() const;

    // {"slot", "uptimeS" (when known), "death"}.
    Json toJson() const;
    // Nothing unless "slot" is the integer 1 or 2; "uptimeS" that is negative
    // or not an integer reads as unknown; "death" is true only for true.
    static std::optional<TunSlotMemory> fromJson(const Json& value);

    friend bool operator==(const TunSlotMemory&, const TunSlotMemory&) = default;
};

size_t qHash(const TunSlotMemory& memory, size_t seed = 0);
