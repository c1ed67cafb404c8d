// Which system toasts a notices record plans, and the memory behind it.
#include "core/system_toasts.h"

#include <gtest/gtest.h>

namespace {

HeartbeatNotices record(std::optional<qint64> unread, std::optional<qint64> last = std::nullopt)
{
    HeartbeatNotices n;
    n.supportUnread = unread;
    n.supportLastMessageId = last;
    return n;
}

HeartbeatNotices offer(std::optional<QString> campaign)
{
    HeartbeatNotices n;
    n.offerPending = true;
    n.offerCampaignId = std::move(campaign);
    return n;
}

using Kinds = QList<SystemToastKind>;
const Kinds kNone;
const Kinds kSupport{SystemToastKind::supportReply};
const Kinds kOffer{SystemToastKind::offer};

struct SupportCase {
    const char* name;
    qint64 storedUnread;
    qint64 storedId;
    HeartbeatNotices notices;
    Kinds kinds;
    bool changed;
    qint64 unreadAfter;
    qint64 idAfter;
};

}  // namespace

TEST(PlanSystemToasts, SupportCounts)
{
    const SupportCase cases[] = {
        {"a falling count is stored without a toast", 2, 0, record(1), kNone, true, 1, 0},
        {"a growing count toasts", 1, 0, record(3), kSupport, true, 3, 0},
        {"the same count: nothing", 3, 0, record(3), kNone, false, 3, 0},
        {"a negative count reads as 0", 2, 0, record(-4), kNone, true, 0, 0},
        {"no count and no id: nothing", 2, 7, record(std::nullopt), kNone, false, 2, 7},
        {"a newer id with nothing unread: no toast", 0, 40, record(0, 41), kNone, true, 0, 41},
        {"a newer id toasts", 0, 40, record(1, 41), kSupport, true, 1, 41},
        {"a newer id without a count toasts and keeps the count", 2, 40, record(std::nullopt, 41), kSupport, true, 2, 41},
        {"the same id and count: nothing", 5, 41, record(5, 41), kNone, false, 5, 41},
        {"an older id with a lower count: stored, no toast", 5, 41, record(2, 30), kNone, true, 2, 41},
        {"an older id with a higher count: stored, no toast", 1, 41, record(4, 30), kNone, true, 4, 41},
    };
    for (const SupportCase& c : cases) {
        SystemToastState state;
        state.supportUnread = c.storedUnread;
        state.supportNotifiedId = c.storedId;
        const SystemToastPlan plan = planSystemToasts(c.notices, {}, false, state);
        EXPECT_EQ(plan.kinds, c.kinds) << c.name;
        EXPECT_EQ(plan.changed, c.changed) << c.name;
        EXPECT_FALSE(plan.offerHeld) << c.name;
        EXPECT_EQ(state.supportUnread, c.unreadAfter) << c.name;
        EXPECT_EQ(state.supportNotifiedId, c.idAfter) << c.name;
    }
}

TEST(PlanSystemToasts, AHeldCampaignStopsOnlyTheOffer)
{
    SystemToastState state;
    HeartbeatNotices n = offer(QStringLiteral("spring"));
    n.supportUnread = 2;
    const SystemToastPlan plan = planSystemToasts(n, {QStringLiteral("spring")}, true, state);
    EXPECT_EQ(plan.kinds, kSupport);
    EXPECT_TRUE(plan.changed);
    EXPECT_TRUE(plan.offerHeld);
    EXPECT_TRUE(state.offerCampaigns.isEmpty());
    EXPECT_EQ(state.supportUnread, 2);
}

TEST(PlanSystemToasts, OffersAreAnnouncedOncePerCampaignUnlessForced)
{
    SystemToastState state;
    // Without an id the empty id is remembered.
    SystemToastPlan plan = planSystemToasts(offer(std::nullopt), {}, false, state);
    EXPECT_EQ(plan.kinds, kOffer);
    EXPECT_TRUE(plan.changed);
    EXPECT_EQ(state.offerCampaigns, QStringList{QString()});
    plan = planSystemToasts(offer(std::nullopt), {}, false, state);
    EXPECT_EQ(plan.kinds, kNone);
    EXPECT_FALSE(plan.changed);
    // An empty id is never held.
    plan = planSystemToasts(offer(std::nullopt), {QString()}, true, state);
    EXPECT_EQ(plan.kinds, kOffer);
    EXPECT_FALSE(plan.offerHeld);
    EXPECT_FALSE(plan.changed) << "forced again: the list stays";

    // The support toast comes first.
    HeartbeatNotices both = offer(QStringLiteral("a"));
    both.supportUnread = 1;
    plan = planSystemToasts(both, {}, false, state);
    EXPECT_EQ(plan.kinds, (Kinds{SystemToastKind::supportReply, SystemToastKind::offer}));

    // An offer that is not pending plans nothing.
    HeartbeatNotices notPending = offer(QStringLiteral("b"));
    notPending.offerPending = false;
    notPending.supportUnread = 1;
    EXPECT_EQ(planSystemToasts(notPending, {}, false, state).kinds, kNone);
}

TEST(PlanSystemToasts, SeventeenCampaignsKeepTheSixteenNewest)
{
    SystemToastState state;
    for (int i = 1; i <= 17; ++i)
        planSystemToasts(offer(QString::number(i)), {}, false, state);
    ASSERT_EQ(state.offerCampaigns.size(), 16);
    EXPECT_EQ(state.offerCampaigns.first(), "2");
    EXPECT_EQ(state.offerCampaigns.last(), "17");
    // The dropped one is announced again.
    EXPECT_EQ(planSystemToasts(offer(QStringLiteral("1")), {}, false, state).kinds, kOffer);
}

TEST(SystemToastStateMemory, RestoresWhatIsUsableAndWritesItBack)
{
    SystemToastState state;
    state.restore(Json::parse(R"({"supportUnread":3,"supportNotifiedId":41,"offerCampaigns":["a",7,"b"]})"));
    EXPECT_EQ(state.supportUnread, 3);
    EXPECT_EQ(state.supportNotifiedId, 41);
    EXPECT_EQ(state.offerCampaigns, (QStringList{"a", "b"}));
    EXPECT_EQ(state.toJson().dump(), R"({"supportUnread":3,"supportNotifiedId":41,"offerCampaigns":["a","b"]})");
    EXPECT_FALSE(state.isEmpty());

    const char* unusable[] = {R"([1,2])", R"("x")", R"({"supportUnread":-2,"supportNotifiedId":1.5,"offerCampaigns":"a"})",
                              R"({"supportUnread":true})"};
    for (const char* stored : unusable) {
        state.restore(Json::parse(stored));
        EXPECT_TRUE(state.isEmpty()) << stored;
    }

    Json many = Json::object();
    many["offerCampaigns"] = Json::array();
    for (int i = 0; i < 20; ++i)
        many["offerCampaigns"].push_back(std::to_string(i));
    state.restore(many);
    ASSERT_EQ(state.offerCampaigns.size(), 16);
    EXPECT_EQ(state.offerCampaigns.last(), "15");
}
