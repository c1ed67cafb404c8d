// The controller functions of broadcasts, the subscription and trial notices,
// the notification permission and the bell list: each forwards to the topic
// that owns that state.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/notices_topic.h"

void NoticesFacade::handleBroadcastNotices(const QList<BroadcastNotice>& list, bool fromBeat, const QString& source)
{
    self().noticesTopic_->handleBroadcastNotices(list, fromBeat, source);
}

std::optional<BroadcastNotice> NoticesFacade::homeBroadcast() const
{
    return self().noticesTopic_->homeBroadcast();
}

void NoticesFacade::noteBroadcastModalShown(const BroadcastNotice& notice)
{
    self().noticesTopic_->noteBroadcastModalShown(notice);
}

void NoticesFacade::noteBroadcastModalClosed(const BroadcastNotice& notice, bool buttonPressed, bool neverAgain)
{
    self().noticesTopic_->noteBroadcastModalClosed(notice, buttonPressed, neverAgain);
}

void NoticesFacade::noteBroadcastPromptDeclined(const BroadcastNotice& notice, const QString& reason)
{
    self().noticesTopic_->noteBroadcastPromptDeclined(notice, reason);
}

void NoticesFacade::noteBroadcastBannerShown(const BroadcastNotice& notice)
{
    self().noticesTopic_->noteBroadcastBannerShown(notice);
}

void NoticesFacade::hideBroadcastBanner(const BroadcastNotice& notice)
{
    self().noticesTopic_->hideBroadcastBanner(notice);
}

bool NoticesFacade::broadcastButtonUsable(const BroadcastNotice& notice) const
{
    return self().noticesTopic_->broadcastButtonUsable(notice);
}

void NoticesFacade::runBroadcastAction(const BroadcastNotice& notice, const QString& origin)
{
    self().noticesTopic_->runBroadcastAction(notice, origin);
}

void NoticesFacade::setTrialPaywallOutcome(TrialPaywallOutcome outcome)
{
    self().noticesTopic_->setTrialPaywallOutcome(std::move(outcome));
}

const std::optional<TrialPaywallOutcome>& NoticesFacade::trialPaywallOutcome() const
{
    return self().noticesTopic_->trialPaywallOutcome();
}

// ---- the bell list ----

QMetaObject::Connection NoticesFacade::connectNoticesChanged(const QObject* context, std::function<void()> slot)
{
    return QObject::connect(self().noticesTopic_.get(), &NoticesTopic::noticesChanged, context, std::move(slot));
}

QMetaObject::Connection NoticesFacade::connectHomeBroadcastChanged(const QObject* context, std::function<void()> slot)
{
    return QObject::connect(self().noticesTopic_.get(), &NoticesTopic::homeBroadcastChanged, context,
                            std::move(slot));
}

QList<NoticeCard> NoticesFacade::notices() const
{
    return self().noticesTopic_->notices();
}

bool NoticesFacade::hasUnreadNotices()
{
    return self().noticesTopic_->hasUnreadNotices();
}

void NoticesFacade::markNoticesSeen()
{
    self().noticesTopic_->markNoticesSeen();
}

bool NoticesFacade::isNoticeRead(const QString& id) const
{
    return self().noticesTopic_->isNoticeRead(id);
}

void NoticesFacade::handleServiceNotices(const QList<ServiceNotice>& notices)
{
    self().noticesTopic_->handleServiceNotices(notices);
}

bool NoticesFacade::notificationsBlocked() const
{
    return self().noticesTopic_->notificationsBlocked();
}

QCoro::Task<bool> NoticesFacade::openNotificationSettings()
{
    return self().noticesTopic_->openNotificationSettings();
}

std::optional<ServiceNotice> NoticesFacade::homeSubNotice() const
{
    return self().noticesTopic_->homeSubNotice();
}

void NoticesFacade::retryTrialPaywallAfterUpdate()
{
    self().noticesTopic_->retryTrialPaywallAfterUpdate();
}

bool NoticesFacade::isContentDismissed(const ContentDoc& doc) const
{
    return self().noticesTopic_->contentDismissed(doc.stateKey());
}

// ---- pulse notices ----

void NoticesFacade::handlePulseNotices(const HeartbeatNotices& notices, const QString& source)
{
    self().noticesTopic_->handlePulseNotices(notices, source);
}
