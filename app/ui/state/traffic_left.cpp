#include "ui/state/traffic_left.h"

#include "ui/format.h"

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 kBytesPerGb = 1'000'000'000;

qint64 limitBytes(qint64 limitGb)
{
    // A limit too large to count in bytes is as good as none.
    if (limitGb > std::numeric_limits<qint64>::max() / kBytesPerGb)
        return std::numeric_limits<qint64>::max();
    return limitGb * kBytesPerGb;
}

}  // namespace

QString TrafficLeft::leftGb() const
{
    return bytesLeft > 0 ? formatGb(bytesLeft) : QStringLiteral("0");
}

QString TrafficLeft::label(const Strings& strings) const
{
    return strings.fillAll(QStringLiteral("myplan_traffic_left"), {{"left", leftGb()}, {"limit", limitGb}});
}

std::optional<TrafficLeft> trafficLeftOf(const std::optional<AccountInfo>& account)
{
    if (!account || (account->status != AccountStatus::active && account->status != AccountStatus::trial))
        return std::nullopt;
    if (!account->trafficUsedBytes || !account->trafficLimitGb || *account->trafficLimitGb <= 0)
        return std::nullopt;
    const qint64 limit = limitBytes(*account->trafficLimitGb);
    const qint64 used = *account->trafficUsedBytes;
    TrafficLeft t;
    t.limitGb = *account->trafficLimitGb;
    // Written so that a negative "used" cannot overflow the subtraction.
    const qint64 left = used <= 0 ? limit : limit - std::min(used, limit);
    if (left > 0) {
        t.fraction = std::clamp(static_cast<double>(left) / static_cast<double>(limit), 0.0, 1.0);
        t.bytesLeft = left;
    }
    return t;
}

QString trafficLogTag(const std::optional<AccountInfo>& account)
{
    if (!account || !account->trafficUsedBytes || !account->trafficLimitGb)
        return QStringLiteral("нет");
    return formatGb(*account->trafficUsedBytes) + u'/' + QString::number(*account->trafficLimitGb) +
           QStringLiteral(" ГБ");
}
