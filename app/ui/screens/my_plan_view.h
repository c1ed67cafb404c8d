// The my-plan page's texts and the upgrade button's label; the price a
// term card shows is ShownPrice (ui/state/plans.h).
#pragma once

#include "ui/g1/g1_money_views.h"
#include "ui/state/account_info.h"
#include "ui/state/plans.h"

#include <QString>

#include <QtGlobal>

#include <optional>


class Strings;
struct ServerLocation;

// The upgrade button's label for a plan family's title: in Russian a title
// ending in the feminine adjective "ая" is put into the accusative ("ую");
// a title without that ending is quoted instead.
QString upgradeCtaLabel(const Strings& strings, const QString& familyTitle);
// The devices value of a plan: the limit alone while the used count is
// unknown, else "used of limit" (worded as over the limit when it is).
QString myPlanDevicesValue(const Strings& strings, qint64 seats, std::optional<qint64> used);

// ---- the my-plan page's texts ----

// The plan card's status: an ending plan (unless it renews itself) first by
// urgency, then traffic and devices problems, else active.
G1PlanStatus myPlanStatus(const Strings& strings, const AccountInfo& account, bool hasEmail);
// The main renew button: the term and price to renew at, else a choice.
QString myPlanRenewLabel(const Strings& strings, const std::optional<G1RenewOffer>& renew);
// What the plan includes: the tariff facts, the countries with servers and the Telegram page.
QList<G1Include> myPlanIncludes(const Strings& strings, std::optional<int> deviceLimit,
                                const QList<ServerLocation>& locations, const std::optional<QString>& tgTitle,
                                std::optional<int> trafficGb);
// "Enough for your N devices" when the account uses more devices than its
// plan allows and the upgrade family's limit covers them; else nothing.
std::optional<QString> myPlanUpgradeFits(const Strings& strings, const AccountInfo& account, bool hasEmail,
                                         std::optional<int> upgradeDeviceLimit);
QString myPlanUpgradePriceTemplate(const Strings& strings, int months);
// The upgrade card's price text: its template with the first "{p}" filled.
QString myPlanUpgradePrice(const Strings& strings, const G1RenewOffer& price);
// What an upgrade family gives compared to the current plan, facts joined by " · ".
std::optional<QString> upgradeFactsLine(const Strings& strings, const QList<Plan>& upgradePlans,
                                        std::optional<int> currentDeviceLimit, std::optional<int> currentTrafficGb);
