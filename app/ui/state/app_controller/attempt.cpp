// Connect attempts, the connect phase, the connect generation and the
// connect trace.
#include "ui/state/app_controller.h"

QString connectPhaseName(ConnectPhase phase)
{
    switch (phase) {
    case ConnectPhase::idle:
        return QStringLiteral("idle");
    case ConnectPhase::network:
        return QStringLiteral("network");
    case ConnectPhase::account:
        return QStringLiteral("account");
    case ConnectPhase::profiles:
        return QStringLiteral("profiles");
    case ConnectPhase::activating:
        return QStringLiteral("activating");
    case ConnectPhase::core:
        return QStringLiteral("core");
    case ConnectPhase::helperApproval:
        return QStringLiteral("helperApproval");
    case ConnectPhase::tunnel:
        return QStringLiteral("tunnel");
    case ConnectPhase::verify:
        return QStringLiteral("verify");
    case ConnectPhase::failover:
        return QStringLiteral("failover");
    }
    return QStringLiteral("idle");
}

void AppController::startAttempt(bool, const QString&, bool) {}

void AppController::beginAttempt(bool, bool, const QString&) {}

void AppController::finishAttempt(const QString&, const std::optional<QString>&) {}

void AppController::setPhase(ConnectPhase) {}

void AppController::setConnectGeneration(int generation)
{
    if (generation == connect_.connectGeneration)
        return;
    connect_.connectGeneration = generation;
}

void AppController::connectTrace(const QString&, const Json&, const std::optional<QString>&, bool) {}

QString AppController::connectTraceId() const
{
    return QLatin1Char('l') + QString::number(lifecycle_.launchCount) + QLatin1Char('c') +
           QString::number(connect_.connectSeq);
}

qint64 AppController::connectElapsedMs() const
{
    return 0;
}

int AppController::triedIncludingCurrent() const
{
    return 0;
}

qint64 AppController::ringElapsedMs() const
{
    return 0;
}

Json AppController::connectContext(int) const
{
    return Json::object();
}

Json AppController::locationContext() const
{
    return Json::object();
}

void AppController::captureAdapterInventory(const QString&) {}
