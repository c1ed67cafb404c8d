#include "ui/screens/my_plan_view.h"

#include "core/locations_api.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/format.h"
#include "ui/state/traffic_left.h"
#include "ui/strings.h"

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

// ---- the my-plan page's texts ----

namespace {

bool renewsItself(const AccountInfo& account)
{
    return account.autoRenew.value_or(false);
}

QString endingText(const Strings& strings, int days)
{
    return days > 0 ? strings.daysLeftStatus(days) : strings.get(QStringLiteral("home_pill_last_day"));
}

bool devicesOver(const AccountInfo& account, bool hasEmail)
{
    return hasEmail && account.deviceLimit && *account.deviceLimit > 0 && account.devicesUsed &&
           *account.devicesUsed > *account.deviceLimit;
}

}  // namespace

G1PlanStatus myPlanStatus(const Strings& strings, const AccountInfo& account, bool hasEmail)
{
    const int days = account.daysLeft;
    const bool ending = !renewsItself(account);
    const std::optional<TrafficLeft> traffic = trafficLeftOf(account);
    if (ending && days <= 3)
        return {G1PlanState::ending, endingText(strings, days), G1Tone::error};
    if (traffic && traffic->bytesLeft < 1)
        return {G1PlanState::problem, strings.get(QStringLiteral("notice_traffic_out_t")), G1Tone::error};
    if (ending && days <= 5)
        return {G1PlanState::ending, endingText(strings, days), G1Tone::warn};
    if (devicesOver(account, hasEmail))
        return {G1PlanState::problem, g1s(strings, QStringLiteral("g1_myplan_devices_over")), G1Tone::warn};
    if (traffic && traffic->fraction <= 0.1)
        return {G1PlanState::problem, strings.get(QStringLiteral("notice_traffic_low_t")), G1Tone::warn};
    return {G1PlanState::active, strings.get(QStringLiteral("account_status_active")), G1Tone::success};
}

QString myPlanRenewLabel(const Strings& strings, const std::optional<G1RenewOffer>& renew)
{
    if (!renew)
        return g1s(strings, QStringLiteral("g1_myplan_renew_pick"));
    return g1s(strings, QStringLiteral("g1_myplan_renew"),
               {{QStringLiteral("period"), strings.monthsLabel(renew->months)},
                {QStringLiteral("p"), formatRub(renew->price)}});
}

QList<G1Include> myPlanIncludes(const Strings& strings, std::optional<int> deviceLimit,
                                const QList<ServerLocation>& locations, const std::optional<QString>& tgTitle,
                                std::optional<int> trafficGb)
{
    const bool english = strings.language == AppLanguage::en;
    QStringList names;
    for (const ServerLocation& location : locations) {
        const QString name = english && location.nameEn && !location.nameEn->isEmpty() ? *location.nameEn
                                                                                         : location.nameRu;
        if (!names.contains(name))
            names << name;
    }
    const qsizetype n = names.size();
    const bool one = english ? n == 1 : (n % 10 == 1 && n % 100 != 11);

    QList<G1Include> includes;
    for (const TariffFact& fact : tariffFacts(strings, deviceLimit, trafficGb))
        includes.append({std::nullopt, fact.id, fact.text});
    if (n > 0) {
        const QString key = one ? QStringLiteral("g1_myplan_servers_one") : QStringLiteral("g1_myplan_servers_many");
        includes.append({names.join(QStringLiteral(", ")), QStringLiteral("servers"),
                         g1s(strings, key, {{QStringLiteral("n"), QString::number(n)}})});
    }
    if (tgTitle && !tgTitle->trimmed().isEmpty())
        includes.append({std::nullopt, QStringLiteral("tg"), tgTitle->trimmed()});
    return includes;
}

std::optional<QString> myPlanUpgradeFits(const Strings& strings, const AccountInfo& account, bool hasEmail,
                                         std::optional<int> upgradeDeviceLimit)
{
    if (!devicesOver(account, hasEmail) || !upgradeDeviceLimit || *upgradeDeviceLimit < *account.devicesUsed)
        return std::nullopt;
    return g1s(strings, QStringLiteral("g1_myplan_family_fits"),
               {{QStringLiteral("devices"), strings.devicesLabel(*account.devicesUsed)}});
}

QString myPlanUpgradePriceTemplate(const Strings& strings, int months)
{
    if (months == 1)
        return g1s(strings, QStringLiteral("g1_myplan_price_month"));
    return g1s(strings, QStringLiteral("g1_myplan_price_period"),
               {{QStringLiteral("period"), strings.monthsLabel(months)}});
}

QString myPlanUpgradePrice(const Strings& strings, const G1RenewOffer& price)
{
    QString text = myPlanUpgradePriceTemplate(strings, price.months);
    const qsizetype at = text.indexOf(QStringLiteral("{p}"));
    if (at >= 0)
        text.replace(at, 3, formatRub(price.price));
    return text;
}

std::optional<QString> upgradeFactsLine(const Strings& strings, const QList<Plan>& upgradePlans,
                                        std::optional<int> currentDeviceLimit, std::optional<int> currentTrafficGb)
{
    std::optional<int> limit;
    std::optional<int> gb;
    QString subtitle;
    for (const Plan& plan : upgradePlans) {
        if (!limit)
            limit = plan.deviceLimit;
        if (!gb)
            gb = plan.trafficGb;
        if (subtitle.isEmpty())
            subtitle = plan.subtitle;
    }
    QStringList parts;
    if (limit) {
        if (!currentDeviceLimit || *currentDeviceLimit == *limit)
            parts << strings.devicesLabel(*limit);
        else
            parts << strings.fillAll(QStringLiteral("upgrade_devices_vs"),
                                     {{QStringLiteral("n"), strings.devicesLabel(*limit)},
                                      {QStringLiteral("was"), QString::number(*currentDeviceLimit)}});
    }
    if (gb) {
        if (!currentTrafficGb || *currentTrafficGb == *gb)
            parts << strings.fill(QStringLiteral("traffic_per_month"), QStringLiteral("gb"), QString::number(*gb));
        else
            parts << strings.fillAll(QStringLiteral("upgrade_traffic_vs"),
                                     {{QStringLiteral("gb"), QString::number(*gb)},
                                      {QStringLiteral("was"), QString::number(*currentTrafficGb)}});
    }
    if (!parts.isEmpty())
        return parts.join(QStringLiteral(" · "));
    if (!subtitle.isEmpty())
        return subtitle;
    return std::nullopt;
}
