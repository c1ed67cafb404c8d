// Split tunnel: the user's rules, the server's bypass and IP-range lists,
// and applying them to a running core.
#include "ui/state/app_controller.h"

SplitTunnelRules AppController::effectiveSplitTunnel() const
{
    return splitTunnel_.splitTunnel;
}

QCoro::Task<> AppController::setSplitTunnel(SplitTunnelRules)
{
    co_return;
}

QString AppController::ruRangesVersion() const
{
    return QStringLiteral("rir-20261030");
}

bool AppController::ruRangesNewerThanCore() const
{
    return false;
}

QCoro::Task<> AppController::restoreSplitTunnel()
{
    co_return;
}

void AppController::emitBypassState(const QString&, bool) {}

void AppController::onBypassListChanged() {}

void AppController::onIpRangesChanged() {}

void AppController::onBypassRevChanged(const HeartbeatBypassRevChange&) {}

void AppController::onIpRangesRevChanged(const HeartbeatIpRangesRevChange&) {}

void AppController::maybeApplyBypassOnConnected() {}

void AppController::scheduleBypassApply(std::optional<Millis>) {}

QCoro::Task<> AppController::applyBypassListNow()
{
    co_return;
}

void AppController::noteBypassApplyDeferred(const QString&, const QString&) {}

QCoro::Task<> AppController::recheckBypassDnsAfterNetworkChange()
{
    co_return;
}
