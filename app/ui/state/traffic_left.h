// The traffic left on a plan with a traffic limit, for the home plan card,
// the profile and the plan pages, and its short form for log lines.
#pragma once

#include "ui/state/account_info.h"
#include "ui/strings.h"

#include <QString>

#include <optional>

struct TrafficLeft {
    double fraction = 0;    // share of the limit left, 0 to 1
    qint64 bytesLeft = 0;   // at least 0
    qint64 limitGb = 0;     // above 0; gigabytes of 10^9 bytes

    // formatGb of the bytes left, or "0".
    QString leftGb() const;
    // "myplan_traffic_left" with {left} and {limit}.
    QString label(const Strings& strings) const;
};

// Only for an active or trial account that knows its used bytes and a limit above 0.
std::optional<TrafficLeft> trafficLeftOf(const std::optional<AccountInfo>& account);

// "<used GB>/<limit> ГБ", or "нет" when the account, its used bytes or its
// limit is missing; the status is not looked at.
QString trafficLogTag(const std::optional<AccountInfo>& account);
