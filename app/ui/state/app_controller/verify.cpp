// Tunnel verification and the connected announcement.
#include "ui/state/app_controller.h"

QString AppController::profileKey(const VlessLink& link)
{
    return link.nodeKey();
}

QCoro::Task<> AppController::verifyAndAnnounce()
{
    hub_.laterTopicCalls << QStringLiteral("verifyAndAnnounce");
    co_return;
}

void AppController::announceConnected(const VerifyResult&) {}

Json AppController::fastCheckVerifiedKeys(const std::optional<VlessLink>&) const
{
    return Json::object();
}

int AppController::srvPosOf(const std::optional<VlessLink>&) const
{
    return 0;
}

QCoro::Task<std::optional<ProbeOutcome>> AppController::defaultDirectProbe()
{
    co_return std::nullopt;
}

QCoro::Task<> AppController::captureSlowP2CoreDiagnostics(int, int, QDateTime, int, QString)
{
    co_return;
}
