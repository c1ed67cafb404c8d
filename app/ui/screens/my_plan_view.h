// The price a term card or a pay button shows for one plan, so that every
// page, sheet and dialog of the plans flow agrees to the rouble.
#pragma once

#include "ui/state/plans.h"

#include <QString>

#include <QtGlobal>

#include <optional>

struct ShownPrice {
    qint64 totalRub = 0;   // what the term costs now: the offer price when one applies
    int months = 1;
    std::optional<qint64> fullRub;   // the undiscounted total, only while an offer price applies

    // The plan at its offer price when 0 < offerRub < its full price, else at its full price.
    static ShownPrice offer(const Plan& plan, qint64 offerRub);
    // The plan at its full price.
    static ShownPrice plain(const Plan& plan);

    // The total spread over the months, to the nearest rouble (halves away from zero).
    qint64 perMonthRub() const;
    std::optional<qint64> fullPerMonthRub() const;

    bool operator==(const ShownPrice&) const = default;
};

class Strings;

// The upgrade button's label for a plan family's title: in Russian a title
// ending in the feminine adjective "ая" is put into the accusative ("ую");
// a title without that ending is quoted instead.
QString upgradeCtaLabel(const Strings& strings, const QString& familyTitle);
// The devices value of a plan: the limit alone while the used count is
// unknown, else "used of limit" (worded as over the limit when it is).
QString myPlanDevicesValue(const Strings& strings, qint64 seats, std::optional<qint64> used);
