// The kernel's clocks since boot: how long the machine has slept, and how
// long ago it booted.
#pragma once

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <optional>

// Time spent asleep since boot: the clock that keeps counting through sleep
// minus the one that stops during it. Nothing when the clocks cannot be read.
std::optional<std::chrono::microseconds> timeAsleepSinceBoot();

// Whole seconds since the machine booted, or nothing when unknown.
std::optional<int64_t> secondsSinceBoot();
// The whole seconds of the first field of "/proc/uptime"; nothing when unreadable.
std::optional<int64_t> parseProcUptimeSeconds(const QByteArray& text);
