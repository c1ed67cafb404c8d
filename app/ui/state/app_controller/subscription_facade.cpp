// The subscription's functions as the controller offers them: each forwards
// to the subscription topic, which owns the links, the blocks and the roads
// that change them.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/subscription_topic.h"

const QList<VlessLink>& AppController::allProfiles() const
{
    return subscriptionTopic_->allProfiles();
}

QList<VlessLink> AppController::profiles() const
{
    return subscriptionTopic_->profiles();
}

std::optional<VlessLink> AppController::activeProfile() const
{
    return subscriptionTopic_->activeProfile();
}

bool AppController::transportUnsupported() const
{
    return subscriptionTopic_->transportUnsupported();
}

const std::optional<SubscriptionBlocked>& AppController::subscriptionBlock() const
{
    return subscriptionTopic_->block();
}

int AppController::activeProfileIndex() const
{
    return subscriptionTopic_->activeProfileIndex();
}

QCoro::Task<> AppController::refreshSubscription()
{
    return subscriptionTopic_->refreshSubscription();
}

std::optional<QString> AppController::subscriptionNotice() const
{
    return subscriptionTopic_->subscriptionNotice();
}

bool AppController::subscriptionRefreshFailed() const
{
    return subscriptionTopic_->subscriptionRefreshFailed();
}

QString AppController::blockNoticeKey(SubscriptionBlockKind kind)
{
    return SubscriptionTopic::blockNoticeKey(kind);
}

std::optional<bool> AppController::serverHealsBlock(std::optional<SubscriptionBlockKind> kind)
{
    return SubscriptionTopic::serverHealsBlock(kind);
}

bool AppController::subscriptionActivating() const
{
    return subscriptionTopic_->activating();
}

std::optional<QString> AppController::accessDeniedErrorKey(SubscriptionBlockKind kind)
{
    return SubscriptionTopic::accessDeniedErrorKey(kind);
}

bool AppController::connectNeedsRenewal() const
{
    return subscriptionTopic_->connectNeedsRenewal();
}

bool AppController::connectAccessDenied() const
{
    return subscriptionTopic_->connectAccessDenied();
}
