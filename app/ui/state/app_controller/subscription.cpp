// The subscription: refreshing and applying the links, the activation window
// after a payment or trial, the access check and the blocks it leaves.
#include "ui/state/app_controller.h"

#include "core/singbox_config.h"

// ---- the profile model -------------------------------------------------------------

const QList<VlessLink>& AppController::allProfiles() const
{
    return subscription_->links();
}

QList<VlessLink> AppController::profiles() const
{
    return SingboxConfigGenerator::selectSupported(allProfiles()).supported();
}

std::optional<VlessLink> AppController::activeProfile() const
{
    const QList<VlessLink> supported = profiles();
    if (supported.isEmpty())
        return std::nullopt;
    const int index = std::clamp(subscriptionState_.activeProfileIndex, 0, static_cast<int>(supported.size()) - 1);
    return supported.at(index);
}

// ---- refresh and links -------------------------------------------------------------

QCoro::Task<> AppController::refreshSubscription()
{
    co_return;
}

QCoro::Task<> AppController::refreshSubscriptionQuietly()
{
    co_return;
}

QCoro::Task<FetchResult> AppController::subscriptionFetcher(QUrl url)
{
    co_return co_await services_.fetchSubscription(std::move(url), ports_.deviceHeaders(), logSink());
}

QCoro::Task<> AppController::applyLinks(bool, bool, QList<VlessLink>)
{
    co_return;
}

void AppController::startRefreshTimer() {}

void AppController::plannedSubscriptionRefresh() {}

QCoro::Task<> AppController::seedSubscriptionFromCache()
{
    co_return;
}

void AppController::reportDroppedProfiles() {}

void AppController::onSubRevChanged(const HeartbeatSubRevChange&) {}

void AppController::noteKeySeen(const std::optional<QString>&) {}

void AppController::reportStaleSubscription(const SubscriptionResult&) {}

std::optional<QString> AppController::subscriptionNotice() const
{
    return std::nullopt;
}

bool AppController::subscriptionRefreshFailed() const
{
    return false;
}

bool AppController::transportUnsupported() const
{
    return false;
}

QString AppController::blockNoticeKey(SubscriptionBlockKind)
{
    return QString();
}

std::optional<bool> AppController::serverHealsBlock(std::optional<SubscriptionBlockKind>)
{
    return std::nullopt;
}

// ---- activation window, access check and blocks -------------------------------------

void AppController::openSubscriptionActivation(const QString&) {}

void AppController::noteActivationOutcome(bool, const std::optional<SubscriptionActivating>&, bool) {}

QCoro::Task<> AppController::ensureSubscriptionActivation()
{
    co_return;
}

void AppController::closeSubscriptionActivation() {}

void AppController::endActivationSession() {}

void AppController::wakeSubscriptionActivation() {}

bool AppController::subscriptionActivating() const
{
    return false;
}

QCoro::Task<> AppController::refreshSubscriptionAfterPayment()
{
    co_return;
}

QCoro::Task<SubscriptionAccess> AppController::checkSubscriptionAccess(AccessStage)
{
    SubscriptionAccess allowed;
    allowed.allowed = true;
    co_return allowed;
}

void AppController::applyAccessDenied(const SubscriptionAccess&) {}

std::optional<QString> AppController::accessDeniedErrorKey(SubscriptionBlockKind)
{
    return std::nullopt;
}

bool AppController::connectAccessDenied() const
{
    return false;
}

bool AppController::connectNeedsRenewal() const
{
    return false;
}

void AppController::refreshBlockedSubscriptionOnFocus() {}

void AppController::onPushAccess(const PushAccessFrame&) {}

void AppController::dropStaleExpiredBlock() {}
