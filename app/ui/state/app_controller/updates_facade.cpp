// The controller functions of the update orchestration: each forwards to the
// topic that owns that state.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/updates_topic.h"

QCoro::Task<> UpdatesFacade::checkUpdatesNow(QString source)
{
    return self().updatesTopic_->checkUpdatesNow(std::move(source));
}

const std::optional<QString>& UpdatesFacade::updateNotice() const
{
    return self().updatesTopic_->updateNotice();
}

bool UpdatesFacade::hasUpdateNotice() const
{
    return self().updatesTopic_->hasUpdateNotice();
}

void UpdatesFacade::onPulseUpdateFlag(const HeartbeatUpdateFlag& flag)
{
    self().updatesTopic_->onPulseUpdateFlag(flag);
}

bool UpdatesFacade::shouldAutoOfferUpdate() const
{
    return self().updatesTopic_->shouldAutoOfferUpdate();
}

void UpdatesFacade::updateDialogAccepted()
{
    self().updatesTopic_->updateDialogAccepted();
}

void UpdatesFacade::updateDialogDismissed()
{
    self().updatesTopic_->updateDialogDismissed();
}
