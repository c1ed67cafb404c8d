// The controller functions of telemetry and diagnostics: each forwards to the
// topic that owns that state.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/telemetry_topic.h"

void TelemetryFacade::setTelemetryEnabled(bool on)
{
    self().telemetryTopic_->setTelemetryEnabled(on);
}

QMetaObject::Connection TelemetryFacade::connectTelemetryEnabledChanged(const QObject* context,
                                                                       std::function<void()> slot)
{
    return QObject::connect(self().telemetryTopic_.get(), &TelemetryTopic::telemetryEnabledChanged, context,
                            [slot = std::move(slot)](bool) { slot(); });
}

void TelemetryFacade::connectSystemCheckFacts(const QObject* context, const std::function<void()>& slot)
{
    TelemetryTopic* telemetry = self().telemetryTopic_.get();
    QObject::connect(telemetry, &TelemetryTopic::envReportRunningChanged, context, [slot](bool) { slot(); });
    QObject::connect(telemetry, &TelemetryTopic::envReportChanged, context, slot);
    QObject::connect(telemetry, &TelemetryTopic::repairChanged, context, slot);
}

bool TelemetryFacade::billingScreenVisible() const
{
    return self().telemetryTopic_->billingScreenVisible();
}

void TelemetryFacade::setBillingScreenVisible(bool visible)
{
    self().telemetryTopic_->setBillingScreenVisible(visible);
}

bool TelemetryFacade::supportScreenVisible() const
{
    return self().telemetryTopic_->supportScreenVisible();
}

void TelemetryFacade::setSupportScreenVisible(bool visible)
{
    self().telemetryTopic_->setSupportScreenVisible(visible);
}

bool TelemetryFacade::supportPulseActive() const
{
    return self().telemetryTopic_->supportPulseActive();
}

void TelemetryFacade::handlePulsePush(const std::optional<HeartbeatPush>& push)
{
    self().telemetryTopic_->handlePulsePush(push);
}

bool TelemetryFacade::repairRunning() const
{
    return self().telemetryTopic_->repairRunning();
}

const std::optional<RepairPrepareOutcome>& TelemetryFacade::repairOutcome() const
{
    return self().telemetryTopic_->repairOutcome();
}

QCoro::Task<> TelemetryFacade::repairInstallation(QString source)
{
    return self().telemetryTopic_->repairInstallation(std::move(source));
}

std::optional<QString> TelemetryFacade::repairProblemText() const
{
    return self().telemetryTopic_->repairProblemText();
}

bool TelemetryFacade::installFilesMissing() const
{
    return self().telemetryTopic_->installFilesMissing();
}

QCoro::Task<> TelemetryFacade::refreshEnvReport()
{
    return self().telemetryTopic_->refreshEnvReport();
}

bool TelemetryFacade::envReportRunning() const
{
    return self().telemetryTopic_->envReportRunning();
}

const std::optional<EnvReport>& TelemetryFacade::envReport() const
{
    return self().telemetryTopic_->envReport();
}

QString TelemetryFacade::buildSupportDraft() const
{
    return self().telemetryTopic_->buildSupportDraft();
}

QCoro::Task<> TelemetryFacade::openLogs()
{
    return self().telemetryTopic_->openLogs();
}
