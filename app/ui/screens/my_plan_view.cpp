#include "ui/screens/my_plan_view.h"

#include <cmath>

namespace {

qint64 perMonth(qint64 total, int months)
{
    if (months <= 1)
        return total;
    return qint64(std::llround(double(total) / months));
}

}  // namespace

ShownPrice ShownPrice::offer(const Plan& plan, qint64 offerRub)
{
    if (offerRub > 0 && offerRub < plan.fullRub)
        return {offerRub, plan.months, plan.fullRub};
    return plain(plan);
}

ShownPrice ShownPrice::plain(const Plan& plan)
{
    return {plan.fullRub, plan.months, std::nullopt};
}

qint64 ShownPrice::perMonthRub() const
{
    return perMonth(totalRub, months);
}

std::optional<qint64> ShownPrice::fullPerMonthRub() const
{
    if (!fullRub)
        return std::nullopt;
    return perMonth(*fullRub, months);
}
