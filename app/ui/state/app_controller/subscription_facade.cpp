// The subscription's functions as the controller offers them: each forwards
// to the subscription topic, which owns the links, the blocks and the roads
// that change them.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/subscription_topic.h"

const QList<VlessLink>& SubscriptionFacade::allProfiles() const
{
    return self().subscriptionTopic_->allProfiles();
}

QList<VlessLink> SubscriptionFacade::profiles() const
{
    return self().subscriptionTopic_->profiles();
}

std::optional<VlessLink> SubscriptionFacade::activeProfile() const
{
    return self().subscriptionTopic_->activeProfile();
}

bool SubscriptionFacade::transportUnsupported() const
{
    return self().subscriptionTopic_->transportUnsupported();
}

const std::optional<SubscriptionBlocked>& SubscriptionFacade::subscriptionBlock() const
{
    return self().subscriptionTopic_->block();
}

QCoro::Task<> SubscriptionFacade::refreshSubscription()
{
    return self().subscriptionTopic_->refreshSubscription();
}

std::optional<QString> SubscriptionFacade::subscriptionNotice() const
{
    return self().subscriptionTopic_->subscriptionNotice();
}

bool SubscriptionFacade::subscriptionRefreshFailed() const
{
    return self().subscriptionTopic_->subscriptionRefreshFailed();
}

QString SubscriptionFacade::blockNoticeKey(SubscriptionBlockKind kind)
{
    return SubscriptionTopic::blockNoticeKey(kind);
}

std::optional<bool> SubscriptionFacade::serverHealsBlock(std::optional<SubscriptionBlockKind> kind)
{
    return SubscriptionTopic::serverHealsBlock(kind);
}

bool SubscriptionFacade::subscriptionActivating() const
{
    return self().subscriptionTopic_->activating();
}

std::optional<QString> SubscriptionFacade::accessDeniedErrorKey(SubscriptionBlockKind kind)
{
    return SubscriptionTopic::accessDeniedErrorKey(kind);
}

bool SubscriptionFacade::connectNeedsRenewal() const
{
    return self().subscriptionTopic_->connectNeedsRenewal();
}

bool SubscriptionFacade::connectAccessDenied() const
{
    return self().subscriptionTopic_->connectAccessDenied();
}
