#include "core/network_transition.h"

NetworkTransition::NetworkTransition(UptimeClock now) : now_(std::move(now)) {}

NetworkTransition& NetworkTransition::instance()
{
    static NetworkTransition transition;
    return transition;
}

void NetworkTransition::markFor(Millis duration)
{
    const Millis end = now_() + duration;
    if (!until_ || end > *until_)
        until_ = end;
}

bool NetworkTransition::active() const
{
    return until_ && now_() < *until_;
}

std::optional<Millis> NetworkTransition::remaining() const
{
    if (!active())
        return std::nullopt;
    return *until_ - now_();
}
