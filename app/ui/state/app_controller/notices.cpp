// The bell list on the controller: the cards of every source assembled on
// each request, and the read marks behind the bell's dot. A first run marks
// everything it finds as seen, so the bell starts without a dot.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/notices_topic.h"
#include "ui/state/app_controller/support_topic.h"

#include "ui/content/content_store.h"

QList<NoticeCard> AppController::notices() const
{
    const QDateTime now = nowUtc();
    const Strings s = strings();
    const std::optional<QDateTime> accessEnd = account_.account ? account_.account->expiry : std::nullopt;
    const QList<NoticeCard> server = buildServerSubNotices(noticesTopic_->subNotices().relevant(accessEnd), now, s);
    // Local cards, then the server's, then broadcasts: the order the merge keeps among equals.
    QList<NoticeCard> cards = dropLocalSubCardsShadowedByServer(
        buildLocalNotices(account_.account, now, s, supportTopic_->supportUnread(), supportTopic_->unreadSince()),
        server);
    cards << server;
    for (const StoredBroadcast& entry : currentBroadcasts(now))
        cards << noticeFromBroadcast(entry.notice);
    QList<ContentDoc> docs;
    for (const ContentDoc& doc : content_->bundle().feed) {
        if (!isContentDismissed(doc))
            docs << doc;
    }
    return mergeNotices(docs, cards, prefs_.promoNotices, noticesTopic_->readNotices().read());
}

bool AppController::hasUnreadNotices()
{
    const QList<NoticeCard> cards = notices();
    if (noticesTopic_->readNotices().known())
        return noticesTopic_->readNotices().hasUnread(cards);
    noticesTopic_->markNoticesSeen(cards);
    persistSettings();
    return false;
}

void AppController::markNoticesSeen()
{
    noticesTopic_->markNoticesSeen(notices());
    persistSettings();
    notifyListeners();
}

bool AppController::isNoticeRead(const QString& id) const
{
    return noticesTopic_->readNotices().isRead(id);
}
