// The plan families: a plan code is a family, "_" and a period
// ("personal_1m"), and families are ranked by their monthly price to find
// the one to offer as an upgrade.
#pragma once

#include "core/plan_family.h"
#include "ui/state/plans.h"

#include <QList>
#include <QString>

#include <optional>

// The price of the family's first one-month plan; without one, the first
// plan's price per month, truncated; 0 when no plan has that family.
qint64 familyRank(const QList<Plan>& plans, const QString& family);

// The cheapest family ranked strictly above the current one (the first seen
// on a tie), among the plans that are not top-ups.
std::optional<QString> upgradeFamilyFor(const QList<Plan>& plans, const std::optional<QString>& current);
