#include "ui/state/notices.h"

#include <QSet>

#include <algorithm>

namespace {

const QString kSupportReply = QStringLiteral("l:support_reply:");
const QString kSubExpiring = QStringLiteral("l:sub_expiring:");
const QString kTrialEnding = QStringLiteral("l:trial_ending:");
const QString kSubExpired = QStringLiteral("l:sub_expired:");
const QString kTrafficPrefix = QStringLiteral("l:traffic_");
const QString kPlansLabel = QStringLiteral("notices_action_plans");

// Traffic figures are the server's: a limit in bytes or a count times 100
// can leave 64 bits, so they are compared in 128.
using Wide = __int128;
constexpr Wide kBytesPerGb = 1'000'000'000;

QString isoUtc(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// The access end's UTC date, else today's local date without zero padding:
// a new period gives a new card id, so its card counts as unread again.
QString dayKey(const AccountInfo& account, const QDateTime& now)
{
    if (account.expiry)
        return isoUtc(*account.expiry).left(10);
    const QDate today = now.toLocalTime().date();
    return QStringLiteral("%1-%2-%3").arg(today.year()).arg(today.month()).arg(today.day());
}

QString monthKey(const AccountInfo& account, const QDateTime& now)
{
    const QDate date = account.trafficResetAt.value_or(now).toLocalTime().date();
    return QStringLiteral("%1-%2").arg(date.year()).arg(date.month());
}

NoticeCard local(QString id, ContentTone tone, QString title, QString body, QDateTime time, NoticeAction action,
                 std::optional<QString> label)
{
    NoticeCard card;
    card.id = std::move(id);
    card.tone = tone;
    card.title = std::move(title);
    card.body = std::move(body);
    card.time = std::move(time);
    card.action = action;
    card.actionLabel = std::move(label);
    return card;
}

std::optional<NoticeCard> subscriptionCard(const AccountInfo& account, const QDateTime& now, const Strings& s)
{
    const int left = std::max(0, account.daysLeft);
    switch (account.status) {
    case AccountStatus::trial:
        if (account.daysLeft > 1)
            return std::nullopt;
        return local(kTrialEnding + dayKey(account, now), ContentTone::high, s.get(QStringLiteral("notice_trial_ending_t")),
                     s.fill(QStringLiteral("notice_trial_ending_b"), QStringLiteral("n"), left), now,
                     NoticeAction::plans, s.get(kPlansLabel));
    case AccountStatus::active:
        if (account.daysLeft > 3 || account.autoRenew == true)
            return std::nullopt;
        return local(kSubExpiring + dayKey(account, now), account.daysLeft > 1 ? ContentTone::normal : ContentTone::high,
                     s.get(QStringLiteral("notice_sub_expiring_t")),
                     s.fill(QStringLiteral("notice_sub_expiring_b"), QStringLiteral("n"), left), now,
                     NoticeAction::plans, s.get(kPlansLabel));
    case AccountStatus::expired:
        if (!account.expiry)
            return std::nullopt;
        return local(kSubExpired + dayKey(account, now), ContentTone::critical,
                     s.get(QStringLiteral("notice_sub_expired_t")), s.get(QStringLiteral("notice_sub_expired_b")),
                     *account.expiry, NoticeAction::plans, s.get(kPlansLabel));
    case AccountStatus::disabled:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<NoticeCard> trafficCard(const AccountInfo& account, const QDateTime& now, const Strings& s)
{
    if (!account.trafficUsedBytes || !account.trafficLimitGb || *account.trafficLimitGb <= 0)
        return std::nullopt;
    const Wide used = *account.trafficUsedBytes;
    const Wide limit = Wide(*account.trafficLimitGb) * kBytesPerGb;
    const QString date = account.trafficResetAt ? s.date(*account.trafficResetAt) : QString();
    const QString gb = QString::number(*account.trafficLimitGb);
    const QString key = monthKey(account, now);
    if (used >= limit) {
        return local(kTrafficPrefix + QStringLiteral("out:") + key, ContentTone::critical,
                     s.get(QStringLiteral("notice_traffic_out_t")),
                     s.fillAll(QStringLiteral("notice_traffic_out_b"), {{QStringLiteral("gb"), gb}, {QStringLiteral("date"), date}}),
                     now, NoticeAction::plans, s.get(kPlansLabel));
    }
    if (used * 100 >= limit * 80) {
        const qint64 percent = qint64(used * 100 / limit);   // below 100 here
        return local(kTrafficPrefix + QStringLiteral("low:") + key, ContentTone::normal,
                     s.get(QStringLiteral("notice_traffic_low_t")),
                     s.fillAll(QStringLiteral("notice_traffic_low_b"),
                               {{QStringLiteral("p"), percent}, {QStringLiteral("gb"), gb}, {QStringLiteral("date"), date}}),
                     now, NoticeAction::none, std::nullopt);
    }
    return std::nullopt;
}

int rankOf(const NoticeCard& card, const QStringList& read)
{
    if (read.contains(card.id))
        return 0;
    switch (card.tone) {
    case ContentTone::critical: return 3;
    case ContentTone::high: return 2;
    default: return 0;
    }
}

}  // namespace

NoticeKind NoticeCard::kind() const
{
    if (broadcast)
        return NoticeKind::broadcast;
    if (doc)
        return NoticeKind::feed;
    if (id.startsWith(kSupportReply))
        return NoticeKind::support;
    if (id.startsWith(kTrafficPrefix))
        return NoticeKind::traffic;
    if (id.startsWith(kSubExpired) || (id.startsWith(QLatin1String("s:")) && tone == ContentTone::critical))
        return NoticeKind::ended;
    return NoticeKind::expiring;
}

QList<NoticeCard> buildLocalNotices(const std::optional<AccountInfo>& account, const QDateTime& now,
                                    const Strings& strings, bool supportReply, const std::optional<QDateTime>& replyAt)
{
    QList<NoticeCard> cards;
    if (supportReply) {
        const QDateTime at = replyAt.value_or(now);
        cards << local(kSupportReply + isoUtc(at), ContentTone::high, strings.get(QStringLiteral("notice_support_reply_t")),
                       strings.get(QStringLiteral("notice_support_reply_b")), at, NoticeAction::support,
                       strings.get(QStringLiteral("notices_action_support")));
    }
    if (!account)
        return cards;
    if (auto card = subscriptionCard(*account, now, strings))
        cards << *card;
    if (auto card = trafficCard(*account, now, strings))
        cards << *card;
    return cards;
}

QList<NoticeCard> buildServerSubNotices(const QList<ServiceNotice>& notices, const QDateTime& now,
                                        const Strings& strings)
{
    QList<NoticeCard> cards;
    for (const ServiceNotice& notice : notices) {
        const SubNoticeText text = subNoticeText(strings, notice, now);
        NoticeCard card;
        card.id = QStringLiteral("s:") + notice.id;
        card.tone = text.ended ? ContentTone::critical : ContentTone::high;
        card.title = text.title;
        card.body = text.body;
        card.time = notice.createdAt.value_or(now);
        if (text.action) {
            card.action = NoticeAction::plans;
            card.actionLabel = strings.get(text.renew ? QStringLiteral("renew") : kPlansLabel);
        }
        cards << card;
    }
    return cards;
}

NoticeCard noticeFromBroadcast(const BroadcastNotice& notice)
{
    NoticeCard card;
    card.id = QStringLiteral("b:") + notice.id;
    card.marketing = notice.category == QLatin1String("marketing");
    switch (notice.tone) {
    case BroadcastTone::danger: card.tone = ContentTone::critical; break;
    case BroadcastTone::warn: card.tone = ContentTone::high; break;
    case BroadcastTone::info:
    case BroadcastTone::good: card.tone = card.marketing ? ContentTone::low : ContentTone::normal; break;
    }
    card.title = notice.title;
    card.time = notice.createdAt;
    if (notice.button)
        card.actionLabel = notice.button->label;
    card.broadcast = notice;
    return card;
}

NoticeCard noticeFromDoc(const ContentDoc& doc)
{
    NoticeCard card;
    card.id = QStringLiteral("d:") + doc.id + QLatin1Char(':') + QString::number(doc.ver);
    card.tone = doc.tone;
    card.title = doc.title.value_or(QString());
    card.time = doc.createdAt;
    card.doc = doc;
    card.marketing = doc.tone != ContentTone::high && doc.tone != ContentTone::critical;
    return card;
}

QList<NoticeCard> dropLocalSubCardsShadowedByServer(const QList<NoticeCard>& local, const QList<NoticeCard>& server)
{
    if (server.isEmpty())
        return local;
    QList<NoticeCard> kept;
    for (const NoticeCard& card : local) {
        if (card.id.startsWith(kSubExpiring) || card.id.startsWith(kSubExpired) || card.id.startsWith(kTrialEnding))
            continue;
        kept << card;
    }
    return kept;
}

QList<NoticeCard> mergeNotices(const QList<ContentDoc>& docs, const QList<NoticeCard>& cards, bool promoOn,
                               const QStringList& read)
{
    QList<NoticeCard> all = cards;
    for (const ContentDoc& doc : docs)
        all << noticeFromDoc(doc);
    if (!promoOn)
        all.removeIf([](const NoticeCard& card) { return card.marketing; });
    std::stable_sort(all.begin(), all.end(), [&read](const NoticeCard& a, const NoticeCard& b) {
        const int ra = rankOf(a, read), rb = rankOf(b, read);
        if (ra != rb)
            return ra > rb;
        if (a.time.has_value() != b.time.has_value())
            return a.time.has_value();
        if (a.time && *a.time != *b.time)
            return *a.time > *b.time;
        if (!a.time)
            return a.id < b.id;
        return false;
    });
    return all;
}

// ---- read marks ----------------------------------------------------------------------------------------

NoticeReadState NoticeReadState::fromJson(const Json& stored)
{
    NoticeReadState state;
    if (!stored.is_object())
        return state;
    if (const Json* read = json_read::member(stored, "read"); read && read->is_array()) {
        for (const Json& element : *read) {
            if (state.read_.size() >= kLimit)
                break;
            if (!element.is_string())
                continue;
            const QString id = QString::fromStdString(element.get<std::string>());
            if (!state.read_.contains(id))
                state.read_ << id;
        }
    }
    const Json* known = json_read::member(stored, "known");
    state.known_ = known && known->is_boolean() && known->get<bool>();
    return state;
}

Json NoticeReadState::toJson() const
{
    Json out = Json::object();
    Json ids = Json::array();
    for (const QString& id : read_)
        ids.push_back(id.toStdString());
    out["read"] = ids;
    out["known"] = known_;
    return out;
}

void NoticeReadState::markSeen(const QList<NoticeCard>& cards)
{
    // Every card the list showed is read: cutting the marks to fewer than the
    // cards would leave the bell lit right after the list was opened. The list
    // is sorted most urgent and newest first, so a cut keeps those.
    QStringList ids;
    QSet<QString> seen;
    for (const NoticeCard& card : cards) {
        if (ids.size() >= kLimit)
            break;
        if (!seen.contains(card.id)) {
            seen.insert(card.id);
            ids << card.id;
        }
    }
    read_ = ids;
    known_ = true;
}

bool NoticeReadState::hasUnread(const QList<NoticeCard>& cards) const
{
    return std::any_of(cards.begin(), cards.end(), [this](const NoticeCard& card) {
        return card.tone != ContentTone::low && !read_.contains(card.id);
    });
}
