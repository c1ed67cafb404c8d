#include "ui/state/plans.h"

bool plansStampNeedsYear(const QDateTime& stamp, const QDateTime& now)
{
    if (stamp.date().year() != now.date().year())
        return true;
    const qint64 days = stamp.msecsTo(now) / 86'400'000;
    return days > 180;
}
