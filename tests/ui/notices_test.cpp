// The bell list's cards: what each source gives, the local cards that server
// notices hide, the merge order and the read marks.
#include "ui/state/notices.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

const QDateTime kNow(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
const Strings kEn(AppLanguage::en);

AccountInfo account(AccountStatus status, int daysLeft, std::optional<bool> autoRenew = std::nullopt)
{
    AccountInfo a;
    a.status = status;
    a.daysLeft = daysLeft;
    a.autoRenew = autoRenew;
    a.expiry = kNow.addDays(daysLeft);
    return a;
}

QStringList idsOf(const QList<NoticeCard>& cards)
{
    QStringList ids;
    for (const NoticeCard& c : cards)
        ids << c.id;
    return ids;
}

NoticeCard card(const QString& id, ContentTone tone, std::optional<QDateTime> time)
{
    NoticeCard c;
    c.id = id;
    c.tone = tone;
    c.time = time;
    return c;
}

}  // namespace

TEST(NoticeCards, SubscriptionCardByStatusAndDaysLeft)
{
    const struct {
        const char* name;
        AccountInfo account;
        const char* prefix;   // "" for no card
        ContentTone tone;
        int n;
    } rows[] = {
        {"trial 1 day", account(AccountStatus::trial, 1), "l:trial_ending:", ContentTone::high, 1},
        {"trial 0 days", account(AccountStatus::trial, 0), "l:trial_ending:", ContentTone::high, 0},
        {"trial -2 days", account(AccountStatus::trial, -2), "l:trial_ending:", ContentTone::high, 0},
        {"trial 2 days", account(AccountStatus::trial, 2), "", ContentTone::low, 0},
        {"active 2 renewing", account(AccountStatus::active, 2, true), "", ContentTone::low, 0},
        {"active 2 not renewing", account(AccountStatus::active, 2, false), "l:sub_expiring:", ContentTone::normal, 2},
        {"active 2 unknown renewal", account(AccountStatus::active, 2), "l:sub_expiring:", ContentTone::normal, 2},
        {"active 1", account(AccountStatus::active, 1, false), "l:sub_expiring:", ContentTone::high, 1},
        {"active 4", account(AccountStatus::active, 4, false), "", ContentTone::low, 0},
        {"disabled", account(AccountStatus::disabled, 0), "", ContentTone::low, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QList<NoticeCard> cards = buildLocalNotices(row.account, kNow, kEn, false, std::nullopt);
        if (!*row.prefix) {
            EXPECT_TRUE(cards.isEmpty());
            continue;
        }
        ASSERT_EQ(cards.size(), 1);
        EXPECT_TRUE(cards[0].id.startsWith(row.prefix)) << cards[0].id.toStdString();
        EXPECT_EQ(cards[0].id.mid(QString(row.prefix).size()), row.account.expiry->toString(Qt::ISODate).left(10));
        EXPECT_EQ(cards[0].tone, row.tone);
        EXPECT_EQ(cards[0].action, NoticeAction::plans);
        const QString bodyKey = cards[0].id.startsWith("l:trial") ? "notice_trial_ending_b" : "notice_sub_expiring_b";
        EXPECT_EQ(cards[0].body, kEn.fill(bodyKey, "n", row.n));
        EXPECT_EQ(cards[0].kind(), NoticeKind::expiring);
    }
}

TEST(NoticeCards, EndedWithAndWithoutAnAccessEndAndTheLocalDayKey)
{
    AccountInfo expired = account(AccountStatus::expired, 0);
    expired.expiry = kNow.addDays(-3);
    const QList<NoticeCard> cards = buildLocalNotices(expired, kNow, kEn, false, std::nullopt);
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards[0].id, "l:sub_expired:2026-04-28");
    EXPECT_EQ(cards[0].tone, ContentTone::critical);
    EXPECT_EQ(cards[0].time, expired.expiry);
    EXPECT_EQ(cards[0].kind(), NoticeKind::ended);
    expired.expiry.reset();
    EXPECT_TRUE(buildLocalNotices(expired, kNow, kEn, false, std::nullopt).isEmpty());

    // Without an access end the key is today's local date, unpadded.
    AccountInfo trial = account(AccountStatus::trial, 1);
    trial.expiry.reset();
    const QDate today = kNow.toLocalTime().date();
    EXPECT_EQ(buildLocalNotices(trial, kNow, kEn, false, std::nullopt)[0].id,
              QStringLiteral("l:trial_ending:%1-%2-%3").arg(today.year()).arg(today.month()).arg(today.day()));
}

TEST(NoticeCards, TrafficCardsWithoutOverflow)
{
    const qint64 maxBytes = std::numeric_limits<qint64>::max();
    const struct {
        const char* name;
        qint64 used, limitGb;
        const char* id;   // "" for none
        ContentTone tone;
        int percent;
    } rows[] = {
        {"80 %", 40'000'000'000, 50, "l:traffic_low:2026-6", ContentTone::normal, 80},
        {"used up", 50'000'000'000, 50, "l:traffic_out:2026-6", ContentTone::critical, 0},
        {"just under 80 %", 39'999'999'999, 50, "", ContentTone::low, 0},
        {"a limit past 64 bits in bytes", maxBytes, maxBytes, "", ContentTone::low, 0},
        {"an absurd count", maxBytes, 50, "l:traffic_out:2026-6", ContentTone::critical, 0},
        {"99 %", 99'999'999'999, 101, "l:traffic_low:2026-6", ContentTone::normal, 99},
        {"no limit", 10, 0, "", ContentTone::low, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AccountInfo a = account(AccountStatus::active, 30, true);
        a.trafficUsedBytes = row.used;
        a.trafficLimitGb = row.limitGb;
        a.trafficResetAt = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
        const QList<NoticeCard> cards = buildLocalNotices(a, kNow, kEn, false, std::nullopt);
        if (!*row.id) {
            EXPECT_TRUE(cards.isEmpty());
            continue;
        }
        ASSERT_EQ(cards.size(), 1);
        EXPECT_EQ(cards[0].id, row.id);
        EXPECT_EQ(cards[0].tone, row.tone);
        EXPECT_EQ(cards[0].kind(), NoticeKind::traffic);
        if (row.tone == ContentTone::normal) {
            EXPECT_EQ(cards[0].action, NoticeAction::none);
            EXPECT_EQ(cards[0].body, kEn.fillAll("notice_traffic_low_b", {{"p", row.percent},
                                                                          {"gb", QString::number(row.limitGb)},
                                                                          {"date", kEn.date(*a.trafficResetAt)}}));
        }
    }
}

TEST(NoticeCards, ServerCardsHideLocalExpiryCardsButNotSupportOrTraffic)
{
    AccountInfo a = account(AccountStatus::trial, 1);
    a.trafficUsedBytes = 50'000'000'000;
    a.trafficLimitGb = 50;
    const QList<NoticeCard> local = buildLocalNotices(a, kNow, kEn, true, kNow.addSecs(-60));
    ASSERT_EQ(local.size(), 3);
    EXPECT_EQ(local[0].id, "l:support_reply:" + kNow.addSecs(-60).toString(Qt::ISODateWithMs));
    EXPECT_EQ(local[0].kind(), NoticeKind::support);
    EXPECT_EQ(dropLocalSubCardsShadowedByServer(local, {}).size(), 3);
    ServiceNotice n;
    n.id = QStringLiteral("n1");
    n.accessUntil = kNow.addDays(1);
    const QList<NoticeCard> server = buildServerSubNotices({n}, kNow, kEn);
    ASSERT_EQ(server.size(), 1);
    EXPECT_EQ(server[0].id, "s:n1");
    EXPECT_EQ(server[0].time, kNow);   // no createdAt: now
    const QStringList kept = idsOf(dropLocalSubCardsShadowedByServer(local, server));
    EXPECT_EQ(kept, (QStringList{local[0].id, local[2].id}));
}

TEST(NoticeCards, ServerCardTonesActionsAndLabelsFollowTheNoticeText)
{
    const struct {
        const char* name;
        ServiceNoticeKind kind;
        bool autorenew;
        std::optional<qint64> untilSecs;
    } rows[] = {
        {"expiring", ServiceNoticeKind::subscriptionExpiring, false, 86'400},
        {"renewing", ServiceNoticeKind::subscriptionExpiring, true, 86'400},
        {"ended", ServiceNoticeKind::subscriptionEnded, false, -60},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ServiceNotice n;
        n.id = QStringLiteral("x");
        n.kind = row.kind;
        n.autorenew = row.autorenew;
        n.createdAt = kNow.addSecs(-5);
        if (row.untilSecs)
            n.accessUntil = kNow.addSecs(*row.untilSecs);
        const SubNoticeText text = subNoticeText(kEn, n, kNow);
        const NoticeCard c = buildServerSubNotices({n}, kNow, kEn).first();
        EXPECT_EQ(c.tone, text.ended ? ContentTone::critical : ContentTone::high);
        EXPECT_EQ(c.kind(), text.ended ? NoticeKind::ended : NoticeKind::expiring);
        EXPECT_EQ(c.title, text.title);
        EXPECT_EQ(c.body, text.body);
        EXPECT_EQ(c.time, n.createdAt);
        EXPECT_EQ(c.action, text.action ? NoticeAction::plans : NoticeAction::none);
        if (text.action)
            EXPECT_EQ(c.actionLabel, kEn.get(text.renew ? "renew" : "notices_action_plans"));
        else
            EXPECT_FALSE(c.actionLabel.has_value());
    }
}

TEST(NoticeCards, BroadcastAndDocumentCards)
{
    const struct {
        BroadcastTone tone;
        const char* category;
        ContentTone expected;
    } rows[] = {
        {BroadcastTone::danger, "", ContentTone::critical},   {BroadcastTone::warn, "", ContentTone::high},
        {BroadcastTone::info, "", ContentTone::normal},       {BroadcastTone::good, "marketing", ContentTone::low},
        {BroadcastTone::danger, "marketing", ContentTone::critical},
    };
    for (const auto& row : rows) {
        BroadcastNotice b;
        b.id = QStringLiteral("x");
        b.tone = row.tone;
        b.category = row.category;
        const NoticeCard c = noticeFromBroadcast(b);
        EXPECT_EQ(c.id, "b:x");
        EXPECT_EQ(c.tone, row.expected);
        EXPECT_EQ(c.marketing, QString(row.category) == "marketing");
        EXPECT_EQ(c.kind(), NoticeKind::broadcast);
    }
    ContentDoc doc;
    doc.id = QStringLiteral("welcome");
    doc.ver = 3;
    doc.tone = ContentTone::normal;
    const NoticeCard normal = noticeFromDoc(doc);
    EXPECT_EQ(normal.id, "d:welcome:3");
    EXPECT_TRUE(normal.marketing);
    EXPECT_EQ(normal.kind(), NoticeKind::feed);
    doc.tone = ContentTone::high;
    EXPECT_FALSE(noticeFromDoc(doc).marketing);

    // With promotional notices off, a marketing danger broadcast goes entirely.
    BroadcastNotice loud;
    loud.id = QStringLiteral("m");
    loud.tone = BroadcastTone::danger;
    loud.category = QStringLiteral("marketing");
    doc.tone = ContentTone::normal;
    EXPECT_EQ(idsOf(mergeNotices({doc}, {noticeFromBroadcast(loud)}, false, {})), QStringList{});
    EXPECT_EQ(mergeNotices({doc}, {noticeFromBroadcast(loud)}, true, {}).size(), 2);
}

TEST(NoticeCards, MergeOrder)
{
    const QList<NoticeCard> cards = {
        card("high-new", ContentTone::high, kNow),
        card("critical-old", ContentTone::critical, kNow.addDays(-7)),
        card("b:x", ContentTone::normal, std::nullopt),
        card("b:a", ContentTone::normal, std::nullopt),
        card("dated", ContentTone::normal, kNow.addDays(-30)),
        card("read-critical", ContentTone::critical, kNow.addDays(-1)),
    };
    EXPECT_EQ(idsOf(mergeNotices({}, cards, true, {"read-critical"})),
              (QStringList{"critical-old", "high-new", "read-critical", "dated", "b:a", "b:x"}));
}

TEST(NoticeReadMarks, MarkSeenKeepsEveryShownIdAndForgetsGoneIds)
{
    NoticeReadState state;
    QList<NoticeCard> first;
    first << card("gone", ContentTone::high, kNow);
    state.markSeen(first);
    EXPECT_TRUE(state.known());
    // More cards than a short memory would hold, most urgent and newest first as the list shows them.
    QList<NoticeCard> cards;
    for (int i = 0; i < 45; ++i)
        cards << card(QStringLiteral("c%1").arg(i), i < 5 ? ContentTone::critical : ContentTone::normal,
                      kNow.addSecs(-i));
    const QList<NoticeCard> shown = mergeNotices({}, cards, true, state.read());
    state.markSeen(shown);
    EXPECT_EQ(state.read().size(), 45);
    EXPECT_TRUE(state.isRead("c0"));
    EXPECT_FALSE(state.isRead("gone"));
    // Right after the list was opened the bell is dark, and stays so after a restart.
    EXPECT_FALSE(state.hasUnread(shown));
    const NoticeReadState again = NoticeReadState::fromJson(state.toJson());
    EXPECT_EQ(again.read(), state.read());
    EXPECT_TRUE(again.known());
    EXPECT_FALSE(again.hasUnread(shown));
    EXPECT_EQ(NoticeReadState().toJson().dump(), R"({"read":[],"known":false})");
}

TEST(NoticeReadMarks, HasUnreadIgnoresLowCards)
{
    NoticeReadState state;
    state.markSeen({});
    EXPECT_FALSE(state.hasUnread({card("low", ContentTone::low, kNow)}));
    EXPECT_TRUE(state.hasUnread({card("normal", ContentTone::normal, kNow)}));
}

TEST(NoticeReadMarks, DamagedStatesRestoreEmptyAndNotKnown)
{
    for (const char* text : {R"([1,2])", R"("x")", R"({"read":"a","known":"true"})", R"({"read":[1,null],"known":1})"}) {
        SCOPED_TRACE(text);
        const NoticeReadState state = NoticeReadState::fromJson(Json::parse(text));
        EXPECT_TRUE(state.read().isEmpty());
        EXPECT_FALSE(state.known());
    }
    Json many = Json::array();
    for (int i = 0; i < 600; ++i)
        many.push_back("id" + std::to_string(i % 550));
    const NoticeReadState capped = NoticeReadState::fromJson(Json{{"read", many}, {"known", true}});
    EXPECT_EQ(capped.read().size(), 500);
    EXPECT_EQ(capped.read().first(), "id0");
}
