// The controller functions of quests and referrals that read their state:
// each forwards to the topic that owns it.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/quests_topic.h"

bool AppController::questTab() const
{
    return questsTopic_->questTab();
}

const std::optional<QString>& AppController::questTabTitle() const
{
    return questsTopic_->questTabTitle();
}

const std::optional<QuestSnapshot>& AppController::quest() const
{
    return questsTopic_->quest();
}

bool AppController::questFetchFailed() const
{
    return questsTopic_->fetchFailed();
}

const std::optional<ReferralState>& AppController::referral() const
{
    return questsTopic_->referral();
}

bool AppController::referralLoading() const
{
    return questsTopic_->referralLoading();
}

bool AppController::referralFetchFailed() const
{
    return questsTopic_->referralFailed();
}
