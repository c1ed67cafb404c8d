// The bell list: one card per notice from four sources (local cards the
// client derives from the account, the server's subscription notices,
// broadcasts and the content feed's documents), the rule by which server
// notices hide the local expiry cards, the merge and its order, and the read
// marks behind the bell's unread dot (settings key "notices").
#pragma once

#include "core/broadcast_notice.h"
#include "core/json_read.h"
#include "core/sub_notices.h"
#include "ui/content/content_model.h"
#include "ui/state/account_info.h"
#include "ui/strings.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

enum class NoticeAction { none, plans, support };
// Selects a card's icon; in declaration order.
enum class NoticeKind { support, expiring, ended, traffic, feed, broadcast };

struct NoticeCard {
    QString id;   // source prefix + key; also the read-mark key
    ContentTone tone = ContentTone::normal;
    QString title;
    QString body;
    std::optional<QDateTime> time;
    NoticeAction action = NoticeAction::none;
    std::optional<QString> actionLabel;
    std::optional<ContentDoc> doc;
    std::optional<BroadcastNotice> broadcast;
    bool marketing = false;

    NoticeKind kind() const;
};

// Support reply, then the one subscription card, then the one traffic card.
QList<NoticeCard> buildLocalNotices(const std::optional<AccountInfo>& account, const QDateTime& now,
                                    const Strings& strings, bool supportReply,
                                    const std::optional<QDateTime>& replyAt);
QList<NoticeCard> buildServerSubNotices(const QList<ServiceNotice>& notices, const QDateTime& now,
                                        const Strings& strings);
NoticeCard noticeFromBroadcast(const BroadcastNotice& notice);
NoticeCard noticeFromDoc(const ContentDoc& doc);
// Any server card hides the local expiring, ended and trial-ending cards.
QList<NoticeCard> dropLocalSubCardsShadowedByServer(const QList<NoticeCard>& local, const QList<NoticeCard>& server);
// The cards and one card per document, promotional ones dropped when
// `promoOn` is false, sorted: unread critical, unread high, then the rest;
// within a rank newest first, undated last, undated by id.
QList<NoticeCard> mergeNotices(const QList<ContentDoc>& docs, const QList<NoticeCard>& cards, bool promoOn,
                               const QStringList& read);

class NoticeReadState {
public:
    // Anything but a map: empty and not known.
    static NoticeReadState fromJson(const Json& stored);
    // {"read": [...], "known": bool}, always written.
    Json toJson() const;

    // The ids of `cards` become the read marks (nothing else is kept) and
    // `known` is set; beyond kLimit cards, the first ones in list order.
    void markSeen(const QList<NoticeCard>& cards);
    // Some card that is not low has an id outside `read`.
    bool hasUnread(const QList<NoticeCard>& cards) const;

    const QStringList& read() const { return read_; }
    bool known() const { return known_; }
    bool isRead(const QString& id) const { return read_.contains(id); }

private:
    // The most ids kept: far more cards than the bell list ever shows, so the
    // read marks of every card shown are kept; only a damaged stored list is cut.
    static constexpr int kLimit = 500;

    QStringList read_;
    bool known_ = false;
};
