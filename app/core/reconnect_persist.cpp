#include "core/reconnect_persist.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<std::chrono::seconds, 5> kLadder = {std::chrono::seconds(15), std::chrono::seconds(30),
                                                         std::chrono::seconds(60), std::chrono::seconds(120),
                                                         std::chrono::seconds(300)};

}  // namespace

std::chrono::seconds ReconnectPersistPolicy::delayFor(int round)
{
    const int index = std::clamp(round, 1, static_cast<int>(kLadder.size())) - 1;
    return kLadder[index];
}

bool ReconnectPersistPolicy::atMaxDelay(int round)
{
    return delayFor(round) >= std::chrono::seconds(300);
}

bool ReconnectPersistPolicy::shouldAttempt(std::optional<bool> probeProvedInternet, int round)
{
    return probeProvedInternet.value_or(false) || atMaxDelay(round);
}
