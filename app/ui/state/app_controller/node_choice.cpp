// Node choice before a start: the fast reach check, dial addresses, the
// start node and the entry back-off.
#include "ui/state/app_controller.h"

void AppController::ensureFastCheck(const QList<VlessLink>&, bool dnsNow, const std::optional<VlessLink>& first)
{
    hub_.laterTopicCalls << QStringLiteral("ensureFastCheck ") + (first ? first->host : QStringLiteral("-")) +
                                (dnsNow ? QStringLiteral(" dnsNow") : QString());
}

QCoro::Task<std::optional<QString>> AppController::fastCheckAddressOf(QString)
{
    co_return std::nullopt;
}

std::optional<QString> AppController::moveHintFor(const QString&, bool) const
{
    return std::nullopt;
}

void AppController::ensureHostResolve(const QString&) {}

QCoro::Task<QMap<QString, QString>> AppController::nodeDialAddresses(QList<VlessLink>, std::optional<VlessLink>)
{
    co_return QMap<QString, QString>();
}

QCoro::Task<> AppController::decideStartByFastCheck(int, QList<VlessLink>)
{
    co_return;
}

std::optional<VlessLink> AppController::attemptStartNode(const QList<VlessLink>&) const
{
    return std::nullopt;
}

Millis AppController::startPauseFor()
{
    return Millis(0);
}

std::pair<std::optional<QString>, QString> AppController::entryKeysOf(const VlessLink& link) const
{
    return {std::nullopt, profileKey(link)};
}

void AppController::noteEntryFailure(const VlessLink&, const QString&,
                                     const std::optional<std::pair<std::optional<QString>, QString>>&)
{
}

bool AppController::isBadVariantLink(const VlessLink&) const
{
    return false;
}

qint64 AppController::pauseMsOfLink(const VlessLink&)
{
    return 0;
}

ReachMark AppController::orderMarkOf(const VlessLink&) const
{
    return ReachMark::none;
}

ReachMark AppController::markOfLink(const VlessLink&) const
{
    return ReachMark::none;
}

void AppController::switchAwayFromBadVariant(const QString& why)
{
    hub_.laterTopicCalls << QStringLiteral("switchAwayFromBadVariant ") + why;
}

void AppController::dropFastCheck() {}
