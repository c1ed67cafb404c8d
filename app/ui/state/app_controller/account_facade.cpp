// The controller functions of the device id and attribution: each forwards
// to the account topic that owns that state.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/account_topic.h"

QCoro::Task<std::optional<QString>> AppController::ensureDeviceId()
{
    return accountTopic_->ensureDeviceId();
}

HttpHeaders AppController::apiDeviceHeaders() const
{
    return accountTopic_->apiDeviceHeaders();
}

const std::optional<QString>& AppController::payInstallId() const
{
    return accountTopic_->payInstallId();
}

QCoro::Task<> AppController::primePayInstallId()
{
    return accountTopic_->primePayInstallId();
}

void AppController::startAttribution()
{
    accountTopic_->startAttribution();
}

void AppController::bindAttribution()
{
    accountTopic_->bindAttribution();
}

void AppController::noteFunnel(AttributionFunnelKind kind, const std::optional<QString>& campaignId)
{
    accountTopic_->noteFunnel(kind, campaignId);
}
