#include "ui/screens/my_plan_view.h"

#include "ui/strings.h"

#include <cmath>

namespace {

qint64 perMonth(qint64 total, int months)
{
    if (months <= 1)
        return total;
    return qint64(std::llround(double(total) / months));
}

// The title in the accusative when it is a feminine adjective; nothing otherwise.
std::optional<QString> ruFeminineCase(const QString& title)
{
    if (title.size() > 2 && title.endsWith(QStringLiteral("ая")))
        return title.left(title.size() - 2) + QStringLiteral("ую");
    return std::nullopt;
}

}  // namespace

QString upgradeCtaLabel(const Strings& strings, const QString& familyTitle)
{
    if (strings.isRussian()) {
        if (const auto accusative = ruFeminineCase(familyTitle))
            return strings.fill(QStringLiteral("upgrade_card_cta"), QStringLiteral("plan"), *accusative);
        return strings.fill(QStringLiteral("upgrade_family_title"), QStringLiteral("plan"), familyTitle);
    }
    return strings.fill(QStringLiteral("upgrade_card_cta"), QStringLiteral("plan"), familyTitle);
}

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
