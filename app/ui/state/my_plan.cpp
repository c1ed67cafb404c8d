#include "ui/state/my_plan.h"

#include <algorithm>

qint64 familyRank(const QList<Plan>& plans, const QString& family)
{
    const Plan* first = nullptr;
    for (const Plan& p : plans) {
        if (p.family() != family)
            continue;
        if (p.months == 1)
            return p.fullRub;
        if (!first)
            first = &p;
    }
    // A plan without a whole month counts as one month rather than dividing by zero.
    return first ? first->fullRub / std::max(first->months, 1) : 0;
}

std::optional<QString> upgradeFamilyFor(const QList<Plan>& plans, const std::optional<QString>& current)
{
    QList<Plan> subscriptions;
    for (const Plan& p : plans) {
        if (!p.isTopup())
            subscriptions << p;
    }
    if (!current || subscriptions.isEmpty())
        return std::nullopt;
    const qint64 currentRank = familyRank(subscriptions, *current);
    std::optional<QString> best;
    qint64 bestRank = 0;
    for (const Plan& p : subscriptions) {
        const QString family = p.family();
        if (family == *current)
            continue;
        const qint64 rank = familyRank(subscriptions, family);
        if (rank > currentRank && (!best || rank < bestRank)) {
            best = family;
            bestRank = rank;
        }
    }
    return best;
}
