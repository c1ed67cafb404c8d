#include "core/plan_change.h"

namespace {

PlanChangePreview serverPreview(const PlanChange& change, QString from, QString to)
{
    return PlanChangePreview{change.kind,           std::move(from),       std::move(to),
                             true,                  change.currentExpireAt, change.remainingDays,
                             change.convertedDays,  change.fromDeviceLimit, change.toDeviceLimit};
}

}  // namespace

std::optional<PlanChangePreview> PlanChangePreview::fromPay(const std::optional<PlanChange>& change)
{
    if (!change || (change->kind != PlanChangeKind::upgrade && change->kind != PlanChangeKind::downgrade))
        return std::nullopt;
    if (!change->fromPlan || !change->toPlan)
        return std::nullopt;
    return serverPreview(*change, *change->fromPlan, *change->toPlan);
}

QString PlanChangePreview::logLine() const
{
    const bool figures = fromServer && expireAt && remainingDays && convertedDays;
    const QString n = figures ? QString::number(*remainingDays) : QStringLiteral("-");
    const QString m = figures ? QString::number(*convertedDays) : QStringLiteral("-");
    return QStringLiteral("plan_change_preview kind=%1 n=%2 m=%3 src=%4")
        .arg(planChangeKindName(kind), n, m, fromServer ? QStringLiteral("server") : QStringLiteral("none"));
}

std::optional<PlanChangePreview> planChangePreview(const std::optional<QString>& currentFamily,
                                                   const DowngradeTest& isDowngrade, bool localGuessAllowed,
                                                   const std::optional<PlanChange>& server,
                                                   const QString& targetFamily)
{
    if (server && (!server->toPlan || *server->toPlan == targetFamily)) {
        if (server->kind == PlanChangeKind::none)
            return std::nullopt;
        std::optional<QString> from = server->fromPlan;
        if (!from)
            from = server->kind == PlanChangeKind::same ? std::optional<QString>(targetFamily) : currentFamily;
        if (!from)
            return std::nullopt;
        return serverPreview(*server, *from, targetFamily);
    }
    if (!localGuessAllowed || !currentFamily)
        return std::nullopt;
    PlanChangePreview guess;
    if (*currentFamily == targetFamily)
        guess.kind = PlanChangeKind::same;
    else if (isDowngrade && isDowngrade(*currentFamily, targetFamily))
        guess.kind = PlanChangeKind::downgrade;
    else
        guess.kind = PlanChangeKind::upgrade;
    guess.fromPlan = *currentFamily;
    guess.toPlan = targetFamily;
    return guess;
}
