#include "ui/screens/my_plan_view.h"

#include "ui/strings.h"

namespace {

// Whole roubles only: a double would round some large totals the wrong way.
qint64 perMonth(qint64 total, int months)
{
    if (months <= 1)
        return total;
    const qint64 magnitude = (total < 0 ? -total : total);
    const qint64 rounded = (2 * magnitude + months) / (2 * qint64(months));   // halves away from zero
    return total < 0 ? -rounded : rounded;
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

namespace {

// The feminine adjective of a Russian title in the accusative, or nothing
// when the title does not end in one.
std::optional<QString> ruFeminineCase(const QString& title)
{
    if (title.size() > 2 && title.endsWith(QStringLiteral("ая")))
        return title.left(title.size() - 2) + QStringLiteral("ую");
    return std::nullopt;
}

}  // namespace

QString upgradeCtaLabel(const Strings& strings, const QString& familyTitle)
{
    if (!strings.isRussian())
        return strings.fill(QStringLiteral("upgrade_card_cta"), QStringLiteral("plan"), familyTitle);
    if (const std::optional<QString> accusative = ruFeminineCase(familyTitle))
        return strings.fill(QStringLiteral("upgrade_card_cta"), QStringLiteral("plan"), *accusative);
    return strings.fill(QStringLiteral("upgrade_family_title"), QStringLiteral("plan"), familyTitle);
}

QString myPlanDevicesValue(const Strings& strings, qint64 seats, std::optional<qint64> used)
{
    if (!used)
        return strings.devicesLabel(seats);
    const QString key = *used > seats ? QStringLiteral("myplan_devices_over") : QStringLiteral("devices_used_of");
    return strings.fillAll(key, {{QStringLiteral("n"), *used}, {QStringLiteral("m"), seats}});
}
