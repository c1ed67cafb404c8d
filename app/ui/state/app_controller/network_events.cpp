// Sleep, wake, timer stalls and network changes; node address drift while
// connected.
#include "ui/state/app_controller.h"

void AppController::onNetworkChange()
{
    nudgeStartupUpdateCheckOnUplink();
    accelerateNetworkRecovery(QStringLiteral("network interface changed"), false);
}

void AppController::onSystemResume(Millis) {}

void AppController::onTimerStall(Millis) {}

void AppController::accelerateNetworkRecovery(const QString&, bool)
{
    // The contacts reply may differ on the new network; the store throttles itself.
    supportContacts_->onNetworkChanged();
}

void AppController::beginWakeCheck() {}

QCoro::Task<> AppController::runWakeCheck(int, int)
{
    co_return;
}

QCoro::Task<std::optional<bool>> AppController::awaitUplinkAfterWake(std::function<bool()>)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<WakeKind>> AppController::readWakeKind()
{
    if (!readWakeKind_)
        co_return std::nullopt;
    co_return co_await readWakeKind_();
}

void AppController::onWakeProbeVerdict(HealthTickVerdict, const QDateTime&) {}

QCoro::Task<> AppController::logUplink(QString)
{
    co_return;
}

bool AppController::nodeAddrRecheckAllowed() const
{
    return false;
}

QCoro::Task<> AppController::recheckNodeAddresses(QString reason)
{
    hub_.laterTopicCalls << QStringLiteral("recheckNodeAddresses ") + reason;
    co_return;
}

QCoro::Task<std::optional<QStringList>> AppController::secondOpinionOf(QString)
{
    co_return std::nullopt;
}

QCoro::Task<> AppController::confirmSuspectNodeAddress(QString, QString, QString)
{
    co_return;
}

QCoro::Task<> AppController::verifyMovedNodeAddress(VlessLink, QString)
{
    co_return;
}

void AppController::maybeMoveNodeAddress() {}

DriftVerdict AppController::heldByMoveGuard(const QString&, const QString&, DriftVerdict verdict)
{
    return verdict;
}

void AppController::logNodeAddrCheck(const QString&, DriftVerdict, const QString&) {}
