// The "powerState" answer: the system's current capabilities as a bit set
// in the Mac's encoding (CPU 1, graphics 2, audio 4, network 8), from which
// App tells a full wake (graphics set) from a dark one.
//
// On this platform, read from "/sys/class" under a root folder: the CPU bit
// always; graphics when a DRM connector is connected with DPMS "On", or when
// there is no connector at all (a machine without a display has no dark
// wake); network when an interface other than loopback is up. {"ok": false}
// when "/sys/class" cannot be read.
#pragma once

#include "tarnwick_macos/system_files.h"

#include <QVariantMap>

namespace tarnwick_macos {

namespace PowerState {

inline constexpr qint64 kCapCpu = 1;
inline constexpr qint64 kCapGraphics = 2;
inline constexpr qint64 kCapNetwork = 8;

QVariantMap snapshot(const SystemFiles& files = SystemFiles());

}  // namespace PowerState

}  // namespace tarnwick_macos
