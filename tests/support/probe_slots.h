// How many probe slots are free, read the way a probe claims one: by taking
// slots for addresses nothing else uses until the table refuses, then giving
// them back. Call it only while no task waits for a slot (a release wakes them).
#pragma once

#include "core/fast_check.h"

#include <QStringList>

inline int freeProbeSlots(FastCheckSlots& table)
{
    QStringList taken;
    // A bound well past the table's own, so a table that never refuses shows.
    while (taken.size() < 64) {
        const QString address = QStringLiteral("192.0.2.%1").arg(taken.size() + 1);
        if (!table.tryTake(address))
            break;
        taken << address;
    }
    for (const QString& address : taken)
        table.release(address);
    return int(taken.size());
}
