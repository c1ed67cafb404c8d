// The controller functions of broadcasts, the subscription and trial notices,
// the notification permission and the bell list: each forwards to the topic
// that owns that state.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/notices_topic.h"

void AppController::handleBroadcastNotices(const QList<BroadcastNotice>& list, bool fromBeat, const QString& source)
{
    noticesTopic_->handleBroadcastNotices(list, fromBeat, source);
}

std::optional<BroadcastNotice> AppController::homeBroadcast() const
{
    return noticesTopic_->homeBroadcast();
}

void AppController::noteBroadcastModalShown(const BroadcastNotice& notice)
{
    noticesTopic_->noteBroadcastModalShown(notice);
}

void AppController::noteBroadcastModalClosed(const BroadcastNotice& notice, bool buttonPressed, bool neverAgain)
{
    noticesTopic_->noteBroadcastModalClosed(notice, buttonPressed, neverAgain);
}

void AppController::noteBroadcastPromptDeclined(const BroadcastNotice& notice, const QString& reason)
{
    noticesTopic_->noteBroadcastPromptDeclined(notice, reason);
}

void AppController::noteBroadcastBannerShown(const BroadcastNotice& notice)
{
    noticesTopic_->noteBroadcastBannerShown(notice);
}

void AppController::hideBroadcastBanner(const BroadcastNotice& notice)
{
    noticesTopic_->hideBroadcastBanner(notice);
}

bool AppController::broadcastButtonUsable(const BroadcastNotice& notice) const
{
    return noticesTopic_->broadcastButtonUsable(notice);
}

void AppController::runBroadcastAction(const BroadcastNotice& notice, const QString& origin)
{
    noticesTopic_->runBroadcastAction(notice, origin);
}

void AppController::setTrialPaywallOutcome(TrialPaywallOutcome outcome)
{
    noticesTopic_->setTrialPaywallOutcome(std::move(outcome));
}

const std::optional<TrialPaywallOutcome>& AppController::trialPaywallOutcome() const
{
    return noticesTopic_->trialPaywallOutcome();
}

// ---- the bell list ----

QList<NoticeCard> AppController::notices() const
{
    return noticesTopic_->notices();
}

bool AppController::hasUnreadNotices()
{
    return noticesTopic_->hasUnreadNotices();
}

void AppController::markNoticesSeen()
{
    noticesTopic_->markNoticesSeen();
    notifyListeners();
}

bool AppController::isNoticeRead(const QString& id) const
{
    return noticesTopic_->isNoticeRead(id);
}

void AppController::handleServiceNotices(const QList<ServiceNotice>& notices)
{
    noticesTopic_->handleServiceNotices(notices);
}

bool AppController::notificationsBlocked() const
{
    return noticesTopic_->notificationsBlocked();
}

QCoro::Task<bool> AppController::openNotificationSettings()
{
    return noticesTopic_->openNotificationSettings();
}

std::optional<ServiceNotice> AppController::homeSubNotice() const
{
    return noticesTopic_->homeSubNotice();
}

void AppController::retryTrialPaywallAfterUpdate()
{
    noticesTopic_->retryTrialPaywallAfterUpdate();
}

bool AppController::isContentDismissed(const ContentDoc& doc) const
{
    return noticesTopic_->contentDismissed(doc.stateKey());
}

// ---- pulse notices ----

void AppController::handlePulseNotices(const HeartbeatNotices& notices, const QString& source)
{
    noticesTopic_->handlePulseNotices(notices, source);
}
