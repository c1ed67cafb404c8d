#include "ui/state/app_controller/tun_slot_memory.h"

#include "ui/state/app_controller/stored_integer.h"

TunSlotMemory TunSlotMemory::withDeath() const
{
    TunSlotMemory copy = *this;
    copy.death = true;
    return copy;
}

Json TunSlotMemory::toJson() const
{
    Json out = Json::object();
    out["slot"] = slot;
    if (uptimeS)
        out["uptimeS"] = *uptimeS;
    out["death"] = death;
    return out;
}

std::optional<TunSlotMemory> TunSlotMemory::fromJson(const Json& value)
{
    const std::optional<int64_t> slot = storedInteger(json_read::member(value, "slot"));
    if (!slot || (*slot != 1 && *slot != 2))
        return std::nullopt;
    TunSlotMemory memory;
    memory.slot = static_cast<int>(*slot);
    const std::optional<int64_t> uptime = storedInteger(json_read::member(value, "uptimeS"));
    if (uptime && *uptime >= 0)
        memory.uptimeS = uptime;
    const Json* death = json_read::member(value, "death");
    memory.death = death && death->is_boolean() && death->get<bool>();
    return memory;
}

size_t qHash(const TunSlotMemory& memory, size_t seed)
{
    return qHashMulti(seed, memory.slot, memory.uptimeS.value_or(-1), memory.uptimeS.has_value(), memory.death);
}
