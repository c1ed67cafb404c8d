// The controller functions of the update orchestration: each forwards to the
// topic that owns that state.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/updates_topic.h"

QCoro::Task<> AppController::checkUpdatesNow(QString source)
{
    return updatesTopic_->checkUpdatesNow(std::move(source));
}

const std::optional<QString>& AppController::updateNotice() const
{
    return updatesTopic_->updateNotice();
}

bool AppController::hasUpdateNotice() const
{
    return updatesTopic_->hasUpdateNotice();
}

void AppController::onPulseUpdateFlag(const HeartbeatUpdateFlag& flag)
{
    updatesTopic_->onPulseUpdateFlag(flag);
}

bool AppController::shouldAutoOfferUpdate() const
{
    return updatesTopic_->shouldAutoOfferUpdate();
}

void AppController::updateDialogAccepted()
{
    updatesTopic_->updateDialogAccepted();
}

void AppController::updateDialogDismissed()
{
    updatesTopic_->updateDialogDismissed();
}
