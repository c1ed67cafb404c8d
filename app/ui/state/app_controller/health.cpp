// Connected-state health probes, self-heal episodes and the traffic stream.
#include "ui/state/app_controller.h"

void AppController::startHealthChecks()
{
    hub_.laterTopicCalls << QStringLiteral("startHealthChecks");
}

void AppController::stopHealthChecks()
{
    hub_.laterTopicCalls << QStringLiteral("stopHealthChecks");
}

QCoro::Task<> AppController::runHealthProbe(bool)
{
    co_return;
}

void AppController::scheduleHealthRetry() {}

void AppController::noteHealthTick(HealthTickVerdict, const QDateTime&) {}

QCoro::Task<> AppController::logCoreTailOnHealthFailure(QDateTime)
{
    co_return;
}

void AppController::scheduleHealthReconnect(const QString& reason, bool, bool, bool)
{
    hub_.laterTopicCalls << QStringLiteral("scheduleHealthReconnect ") + reason;
}

void AppController::suppressReconnectForRenewal(const QString&) {}

SelfHealTrack AppController::newSelfHeal(const QString& stage, const QDateTime& nowUtc)
{
    SelfHealTrack track;
    track.stage = stage;
    track.startedAt = nowUtc;
    return track;
}

void AppController::dropSelfHeal(const QString& reason)
{
    hub_.laterTopicCalls << QStringLiteral("dropSelfHeal ") + reason;
}

void AppController::finishSelfHeal(const QString& outcome, const std::optional<QDateTime>&)
{
    hub_.laterTopicCalls << QStringLiteral("finishSelfHeal ") + outcome;
}

void AppController::beginCoreExitSelfHeal() {}

void AppController::onWatchdogRestart() {}

void AppController::onTrafficStreamDown() {}

void AppController::onTraffic(const TrafficSnapshot&) {}

void AppController::maybeDnsFail(const CoreStatWindow&)
{
    hub_.laterTopicCalls << QStringLiteral("maybeDnsFail");
}
