// The bell list: the cards of every source assembled on each request, and
// the read marks behind the bell's dot. A first run marks everything it
// finds as seen, so the bell starts without a dot.
#include "ui/state/app_controller/notices_topic.h"
#include "ui/state/app_controller/account_topic.h"
#include "ui/state/app_controller/preferences.h"
#include "ui/state/app_controller/settings_store.h"
#include "ui/state/app_controller/support_topic.h"

#include "ui/content/content_store.h"

QList<NoticeCard> NoticesTopic::notices() const
{
    const QDateTime now = host_.nowUtc();
    const Strings s = Strings(prefs_.language());
    const std::optional<AccountInfo>& account = account_.account();
    const std::optional<QDateTime> accessEnd = account ? account->expiry : std::nullopt;
    const QList<NoticeCard> server = buildServerSubNotices(subNotices_.relevant(accessEnd), now, s);
    // Local cards, then the server's, then broadcasts: the order the merge keeps among equals.
    QList<NoticeCard> cards = dropLocalSubCardsShadowedByServer(
        buildLocalNotices(account, now, s, support_.supportUnread(), support_.unreadSince()), server);
    cards << server;
    for (const StoredBroadcast& entry : currentBroadcasts(now))
        cards << noticeFromBroadcast(entry.notice);
    QList<ContentDoc> docs;
    for (const ContentDoc& doc : host_.content().bundle().feed) {
        if (!contentDismissed(doc.stateKey()))
            docs << doc;
    }
    return mergeNotices(docs, cards, prefs_.promoNotices(), readNotices_.read());
}

bool NoticesTopic::hasUnreadNotices()
{
    const QList<NoticeCard> cards = notices();
    if (readNotices_.known())
        return readNotices_.hasUnread(cards);
    readNotices_.markSeen(cards);
    settings_.persistSettings();
    return false;
}

void NoticesTopic::markNoticesSeen()
{
    readNotices_.markSeen(notices());
    settings_.persistSettings();
    emit noticesChanged();
}
