// The bell list on the controller: the sources merged under the promo switch
// and the read marks, the first look marking everything seen, dismissed feed
// documents left out.
#include "support/content_reply.h"
#include "support/controller_harness.h"
#include "support/session_seed.h"
#include "ui/content/content_store.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct Bell {
    ControllerHarness h;

    Bell()
    {
        h.ensureSettingsRestored();
        AccountInfo a;
        a.status = AccountStatus::trial;
        a.daysLeft = 1;
        a.accountId = QStringLiteral("acc");
        a.expiry = h.clock.wall()().addDays(1);
        a.trafficUsedBytes = 50'000'000'000;
        a.trafficLimitGb = 50;
        rereadAccount(h, a);
    }
    QStringList ids()
    {
        QStringList out;
        for (const NoticeCard& c : h->notices())
            out << c.id;
        return out;
    }
    void feed(const Json& docs)
    {
        ASSERT_TRUE(adoptContentReply(h, QString::fromStdString(Json{{"rev", 1}, {"feed", docs}}.dump())));
    }
};

}  // namespace

TEST(BellList, TheFirstLookMarksEverythingSeenAndSaves)
{
    Bell b;
    ASSERT_FALSE(b.ids().isEmpty());
    EXPECT_FALSE(b.h.noticeSettings()["notices"]["known"].get<bool>());
    EXPECT_FALSE(b.h->hasUnreadNotices());
    EXPECT_TRUE(b.h.noticeSettings()["notices"]["known"].get<bool>());
    for (const QString& id : b.ids())
        EXPECT_TRUE(b.h->isNoticeRead(id)) << id.toStdString();
    b.h.drain();
    const std::optional<Json> stored = b.h.storedSettings();
    ASSERT_TRUE(stored && stored->contains("notices"));
    EXPECT_EQ((*stored)["notices"]["known"], true);

    // A support reply arrives: unread until the list is seen.
    b.h->markSupportUnread();
    EXPECT_TRUE(b.h->hasUnreadNotices());
    int changes = 0;
    QObject::connect(&b.h.controller(), &AppController::changed, [&] { ++changes; });
    b.h->markNoticesSeen();
    // Listeners hear of it on the next turn of the loop.
    b.h.drain();
    EXPECT_GE(changes, 1);
    EXPECT_FALSE(b.h->hasUnreadNotices());
}

TEST(BellList, ServerNoticesHideTheLocalExpiryCardsOnly)
{
    Bell b;
    b.h->markSupportUnread();
    const QStringList before = b.ids();
    EXPECT_TRUE(std::any_of(before.begin(), before.end(), [](const QString& id) { return id.startsWith("l:trial_ending:"); }));
    ServiceNotice n;
    n.id = QStringLiteral("n1");
    n.accessUntil = b.h.clock.wall()().addDays(1);
    b.h.rememberSubNotice(n);
    const QStringList after = b.ids();
    EXPECT_TRUE(after.contains("s:n1"));
    EXPECT_FALSE(std::any_of(after.begin(), after.end(), [](const QString& id) { return id.startsWith("l:trial_ending:"); }));
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const QString& id) { return id.startsWith("l:support_reply:"); }));
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const QString& id) { return id.startsWith("l:traffic_out:"); }));
}

TEST(BellList, PromotionalCardsGoWithPromoNoticesOffAndDismissedDocumentsStayOut)
{
    Bell b;
    b.feed(Json::array({Json{{"id", "promo"}, {"ver", 1}, {"tone", "normal"}, {"title", "Sale"}, {"dismissible", true},
                             {"blocks", Json::array({Json{{"kind", "text"}, {"text", "x"}}})}},
                        Json{{"id", "alert"}, {"ver", 2}, {"tone", "high"}, {"title", "Alert"},
                             {"blocks", Json::array({Json{{"kind", "text"}, {"text", "x"}}})}}}));
    EXPECT_TRUE(b.ids().contains("d:promo:1"));
    EXPECT_TRUE(b.ids().contains("d:alert:2"));
    b.h.controller().setPromoNoticesEnabled(false);
    EXPECT_FALSE(b.ids().contains("d:promo:1"));
    EXPECT_TRUE(b.ids().contains("d:alert:2"));
    b.h.controller().setPromoNoticesEnabled(true);
    const std::optional<ContentDoc> promo = [&]() -> std::optional<ContentDoc> {
        for (const ContentDoc& d : b.h->content().bundle().feed)
            if (d.id == "promo")
                return d;
        return std::nullopt;
    }();
    ASSERT_TRUE(promo);
    b.h->dismissContent(*promo);
    EXPECT_FALSE(b.ids().contains("d:promo:1"));
}

TEST(BellList, TheControllerSortsTheListAndKeepsAReadMarkForEveryCardShown)
{
    Bell b;
    EXPECT_FALSE(b.h->hasUnreadNotices());   // the first look: local cards seen
    const QDateTime now = b.h.clock.wall()();
    QList<BroadcastNotice> list;
    const auto add = [&](const QString& id, BroadcastTone tone, std::optional<QDateTime> at) {
        BroadcastNotice n;
        n.id = id;
        n.title = id;
        n.spans = {BroadcastSpan{QStringLiteral("t")}};
        n.tone = tone;
        n.createdAt = at;
        list << n;
    };
    add("undated-x", BroadcastTone::info, std::nullopt);
    add("new-info", BroadcastTone::info, now);
    add("undated-a", BroadcastTone::info, std::nullopt);
    add("old-danger", BroadcastTone::danger, now.addDays(-7));
    b.h->handleBroadcastNotices(list, true, QStringLiteral("пульс"));
    b.h.drain();

    const QStringList ids = b.ids();
    ASSERT_FALSE(ids.isEmpty());
    EXPECT_EQ(ids.front(), "b:old-danger");   // unread critical first, old as it is
    QStringList broadcasts;
    for (const QString& id : ids)
        if (id.startsWith("b:"))
            broadcasts << id;
    EXPECT_EQ(broadcasts, (QStringList{"b:old-danger", "b:new-info", "b:undated-a", "b:undated-x"}));
    EXPECT_TRUE(b.h->hasUnreadNotices());

    // Once read, the critical card sorts by its date alone.
    b.h->markNoticesSeen();
    EXPECT_FALSE(b.h->hasUnreadNotices());
    EXPECT_LT(b.ids().indexOf("b:new-info"), b.ids().indexOf("b:old-danger"));

    list.clear();
    for (int i = 0; i < 45; ++i)
        add(QStringLiteral("n%1").arg(i), BroadcastTone::info, now.addSecs(-60 * i));
    b.h->handleBroadcastNotices(list, true, QStringLiteral("пульс"));
    b.h.drain();
    const qsizetype shown = b.ids().size();
    ASSERT_GT(shown, 40);
    b.h->markNoticesSeen();
    // Every card shown counts as read: the bell goes dark with more than 40 cards too.
    EXPECT_EQ(qsizetype(b.h.noticeSettings()["notices"]["read"].size()), shown);
    EXPECT_FALSE(b.h->hasUnreadNotices());
    b.h.drain();
    const std::optional<Json> stored = b.h.storedSettings();
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["notices"]["read"].size(), static_cast<size_t>(shown));
}
