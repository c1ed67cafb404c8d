// The controller functions of telemetry and diagnostics: each forwards to the
// topic that owns that state.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/telemetry_topic.h"

void AppController::setTelemetryEnabled(bool on)
{
    telemetryTopic_->setTelemetryEnabled(on);
}

bool AppController::billingScreenVisible() const
{
    return telemetryTopic_->billingScreenVisible();
}

void AppController::setBillingScreenVisible(bool visible)
{
    telemetryTopic_->setBillingScreenVisible(visible);
}

bool AppController::supportScreenVisible() const
{
    return telemetryTopic_->supportScreenVisible();
}

void AppController::setSupportScreenVisible(bool visible)
{
    telemetryTopic_->setSupportScreenVisible(visible);
}

bool AppController::supportPulseActive() const
{
    return telemetryTopic_->supportPulseActive();
}

void AppController::handlePulsePush(const std::optional<HeartbeatPush>& push)
{
    telemetryTopic_->handlePulsePush(push);
}

bool AppController::repairRunning() const
{
    return telemetryTopic_->repairRunning();
}

const std::optional<RepairPrepareOutcome>& AppController::repairOutcome() const
{
    return telemetryTopic_->repairOutcome();
}

QCoro::Task<> AppController::repairInstallation(QString source)
{
    return telemetryTopic_->repairInstallation(std::move(source));
}

std::optional<QString> AppController::repairProblemText() const
{
    return telemetryTopic_->repairProblemText();
}

bool AppController::installFilesMissing() const
{
    return telemetryTopic_->installFilesMissing();
}

QCoro::Task<> AppController::refreshEnvReport()
{
    return telemetryTopic_->refreshEnvReport();
}

bool AppController::envReportRunning() const
{
    return telemetryTopic_->envReportRunning();
}

const std::optional<EnvReport>& AppController::envReport() const
{
    return telemetryTopic_->envReport();
}

QString AppController::buildSupportDraft() const
{
    return telemetryTopic_->buildSupportDraft();
}

QCoro::Task<> AppController::openLogs()
{
    return telemetryTopic_->openLogs();
}
