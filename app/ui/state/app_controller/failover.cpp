// Failover after a failed verification, the all-nodes-failed ending and the
// fall-back to the automatic location.
#include "ui/state/app_controller.h"

QCoro::Task<> AppController::handleVerifyFailure(std::optional<VlessLink>, VerifyResult result, int)
{
    // A failed verification never leaves the machine connecting.
    machine_->failConnect(QStringLiteral("verify: ") + verifyVerdictWord(result.verdict));
    co_return;
}

QCoro::Task<CoreExitPlan> AppController::onCoreExitWhileConnecting()
{
    co_return CoreExitPlan::retry;
}

bool AppController::stopCircleIfAccessClosed(const QString&, int)
{
    return false;
}

std::optional<VlessLink> AppController::nextUntriedRanked(const QString&)
{
    return std::nullopt;
}

int AppController::keySeenSeconds() const
{
    return -1;
}

QCoro::Task<> AppController::emitAllNodesFailed(std::optional<QString>, bool, std::optional<QDateTime>, QString)
{
    co_return;
}

QCoro::Task<bool> AppController::fallBackToAutoLocation(int)
{
    co_return false;
}
