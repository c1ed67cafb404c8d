// What the plan, offer and retention screens show before a payment that
// moves to another plan family: the server's preview when it answers for
// the chosen family, else (where allowed) a local guess without figures.
#pragma once

#include "core/billing_api.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

struct PlanChangePreview {
    PlanChangeKind kind = PlanChangeKind::none;
    QString fromPlan;
    QString toPlan;
    bool fromServer = false;   // the figures come from the server
    std::optional<QDateTime> expireAt;
    std::optional<int> remainingDays;
    std::optional<int> convertedDays;
    std::optional<int> fromDeviceLimit;
    std::optional<int> toDeviceLimit;

    // The preview a pay answer carries: only an upgrade or a downgrade
    // naming both plans.
    static std::optional<PlanChangePreview> fromPay(const std::optional<PlanChange>& change);
    // "plan_change_preview kind=<kind> n=<days or -> m=<days or -> src=<server|none>"
    QString logLine() const;
};

// Whether moving from the current family to the target is a downgrade.
using DowngradeTest = std::function<bool(const QString& current, const QString& target)>;

// The server decides when its preview is for the target (or names none);
// otherwise a local guess is made when allowed and the current family is known.
std::optional<PlanChangePreview> planChangePreview(const std::optional<QString>& currentFamily,
                                                   const DowngradeTest& isDowngrade, bool localGuessAllowed,
                                                   const std::optional<PlanChange>& server,
                                                   const QString& targetFamily);
