// Plan functions the screens share.
#pragma once

#include <QDateTime>

// Whether a plan-list stamp needs its year shown: false when stamp and now
// fall in the same calendar year and now is at most 180 whole days later.
bool plansStampNeedsYear(const QDateTime& stamp, const QDateTime& now);
