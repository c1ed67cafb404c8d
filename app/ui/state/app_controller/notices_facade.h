// The controller's functions of broadcasts, the subscription and trial notices,
// the notification permission and the bell list.
//
// A base of AppController (see app_controller.h): its functions are the
// controller's own, declared apart so that the header stays readable.
#pragma once

#include "ui/state/app_controller/facade_base.h"

#include <QMetaObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QObject;

struct TrialPaywallOutcome;
struct NoticeCard;
struct BroadcastNotice;
struct ContentDoc;
struct ServiceNotice;
struct HeartbeatNotices;

class NoticesFacade : public FacadeBase<NoticesFacade> {
public:
    // Written by the shell's listener during a trial-paywall raise.
    void setTrialPaywallOutcome(TrialPaywallOutcome outcome);
    const std::optional<TrialPaywallOutcome>& trialPaywallOutcome() const;
    bool broadcastButtonUsable(const BroadcastNotice& notice) const;
    bool isContentDismissed(const ContentDoc& doc) const;
    bool hasUnreadNotices();
    QList<NoticeCard> notices() const;
    // Calls `slot` while `context` lives when the bell list may read otherwise.
    QMetaObject::Connection connectNoticesChanged(const QObject* context, std::function<void()> slot);
    bool isNoticeRead(const QString& id) const;
    void markNoticesSeen();
    std::optional<BroadcastNotice> homeBroadcast() const;
    // Calls `slot` while `context` lives when the home banner's broadcast, or its button, may be another.
    QMetaObject::Connection connectHomeBroadcastChanged(const QObject* context, std::function<void()> slot);
    std::optional<ServiceNotice> homeSubNotice() const;
    void noteBroadcastModalClosed(const BroadcastNotice& notice, bool buttonPressed, bool neverAgain);
    void noteBroadcastModalShown(const BroadcastNotice& notice);
    void noteBroadcastPromptDeclined(const BroadcastNotice& notice, const QString& reason);
    void noteBroadcastBannerShown(const BroadcastNotice& notice);
    void hideBroadcastBanner(const BroadcastNotice& notice);
    void handleServiceNotices(const QList<ServiceNotice>& notices);
    void handleBroadcastNotices(const QList<BroadcastNotice>& list, bool fromBeat, const QString& source);
    void handlePulseNotices(const HeartbeatNotices& notices, const QString& source);
    void retryTrialPaywallAfterUpdate();
    void runBroadcastAction(const BroadcastNotice& notice, const QString& origin);

    // The system's notification permission is known to be denied.
    bool notificationsBlocked() const;

    // Opens the desktop's notification settings; false when none could be opened.
    QCoro::Task<bool> openNotificationSettings();

protected:
    NoticesFacade() = default;
    ~NoticesFacade() = default;
    NoticesFacade(const NoticesFacade&) = delete;
    NoticesFacade& operator=(const NoticesFacade&) = delete;
};
