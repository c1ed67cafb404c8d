// Node ranking in the running core and the in-place switch. `nodeRankBoard`
// is defined here together with the engine's node-rank board.
#include "ui/state/app_controller.h"

QCoro::Task<> AppController::decideNodeByRank(int, CoreRunId run)
{
    hub_.laterTopicCalls << QStringLiteral("decideNodeByRank ") + QString::number(run.run());
    co_return;
}

QCoro::Task<> AppController::awaitNodeRankForFailover(int)
{
    co_return;
}

std::optional<VlessLink> AppController::bestRankedUntried()
{
    return std::nullopt;
}

bool AppController::nodeRankEligible(const VlessLink&) const
{
    return false;
}

bool AppController::canSwitchInPlace(const VlessLink&) const
{
    return false;
}

QCoro::Task<bool> AppController::switchNodeInPlace(VlessLink, int, CoreRunId, QString)
{
    co_return false;
}

void AppController::dropNodeRank()
{
    hub_.laterTopicCalls << QStringLiteral("dropNodeRank");
}
