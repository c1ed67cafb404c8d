// Node reach probes and the stale-address guard. `probeNodeReach` is defined
// here together with the engine's node reach probe.
#include "ui/state/app_controller.h"

void AppController::nodeReachSkippedForUdp(const VlessLink&, int, const QString&) {}

QCoro::Task<std::optional<VlessLink>> AppController::skipUnreachableNodes(VlessLink candidate, QList<VlessLink>, int,
                                                                          int)
{
    co_return candidate;
}

QCoro::Task<bool> AppController::staleAddressGuard(VlessLink, std::optional<QString>, int, QString)
{
    co_return false;
}

QCoro::Task<QStringList> AppController::resolveAddressSet(QString)
{
    co_return QStringList();
}
