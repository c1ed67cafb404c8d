// The bell list on the controller: the cards of every source assembled on
// each request, and the read marks behind the bell's dot. A first run marks
// everything it finds as seen, so the bell starts without a dot.
#include "ui/state/app_controller.h"
#include "ui/state/app_controller/support_topic.h"

#include "ui/content/content_store.h"

QList<NoticeCard> AppController::notices() const
{
    const QDateTime now = nowUtc();
    const Strings s = strings();
    const std::optional<QDateTime> accessEnd = account() ? account()->expiry : std::nullopt;
    const QList<NoticeCard> server = buildServerSubNotices(account_.subNotices.relevant(accessEnd), now, s);
    // Local cards, then the server's, then broadcasts: the order the merge keeps among equals.
    QList<NoticeCard> cards = dropLocalSubCardsShadowedByServer(
        buildLocalNotices(account(), now, s, supportTopic_->supportUnread(), supportTopic_->unreadSince()),
        server);
    cards << server;
    for (const StoredBroadcast& entry : currentBroadcasts(now))
        cards << noticeFromBroadcast(entry.notice);
    QList<ContentDoc> docs;
    for (const ContentDoc& doc : content_->bundle().feed) {
        if (!isContentDismissed(doc))
            docs << doc;
    }
    return mergeNotices(docs, cards, prefs_.promoNotices, account_.notices.read());
}

bool AppController::hasUnreadNotices()
{
    const QList<NoticeCard> cards = notices();
    if (account_.notices.known())
        return account_.notices.hasUnread(cards);
    account_.notices.markSeen(cards);
    persistSettings();
    return false;
}

void AppController::markNoticesSeen()
{
    account_.notices.markSeen(notices());
    persistSettings();
    notifyListeners();
}

bool AppController::isNoticeRead(const QString& id) const
{
    return account_.notices.isRead(id);
}
