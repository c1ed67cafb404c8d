// The applications the window program found (its "installedApps" scan over
// "tarnwick/mac"), cleaned for the per-application split tunnel: system
// software, the client itself and uninstallers are dropped, every entry gets
// the app key of the split-tunnel rules, nested and duplicate entries go,
// and the rest is sorted by name.
//
// On this platform the scan answers desktop entries (the ".desktop" file as
// the path, its desktop-file id as the bundle id, Exec's program as the
// executable) and programs running from the home folder or a disk image.
#pragma once

#include "core/timers.h"
#include "platform/installed_apps.h"
#include "runtime/method_channel.h"

#include <QList>
#include <QVariant>

#include <QCoro/QCoroTask>

inline constexpr Millis kInstalledAppsLimit{15'000};

// Asks for "installedApps" (within `limit`), converts the reply and
// remembers the result. Any failure gives an empty list and leaves the
// known-apps cache as it was.
QCoro::Task<QList<InstalledApp>> listMacInstalledApps(TimerFactory timers = defaultTimerFactory(),
                                                      ChannelBus* bus = ChannelBus::instance(),
                                                      Millis limit = kInstalledAppsLimit);

// The pure conversion of a raw reply; the empty list for one that is not a list.
QList<InstalledApp> macInstalledAppsFrom(const QVariant& reply);

// Whether one raw entry may be offered.
bool macAppAllowed(const QString& bundleId, const QString& name, const QString& path);
