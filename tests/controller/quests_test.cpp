// The controller's quests, referrals and poll over the harness's scripted
// backend: read pacing and the session check, the tab and its badge, click
// counts, actions and their refusals, quest links, referral claims, the
// automatic friends start and the poll answer that waits for the next start.
#include "support/controller_harness.h"
#include "support/session_seed.h"

#include "core/one_shot_signal.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QString questBody(const QString& id, int rev, const QString& state, const QString& badge = QStringLiteral("none"))
{
    Json body = {{"quest",
                  {{"id", id.toStdString()},
                   {"rev", rev},
                   {"status", "active"},
                   {"tab", true},
                   {"tabTitle", "Весна"},
                   {"title", "Квест"},
                   {"tabBadge", badge.toStdString()}}},
                 {"participation", {{"state", state.toStdString()}, {"attempt", 1}}}};
    return QString::fromStdString(body.dump());
}

// Every quest read counts and answers the current body.
struct QuestServer {
    QString body = questBody(QStringLiteral("q_spring"), 3, QStringLiteral("available"));
    int reads = 0;
    QList<QString> posts;
    HttpResult action{200, {}, {}};

    void bind(ControllerHarness& h)
    {
        h.api["/app/v1/quest"] = [this] {
            ++reads;
            return AppControllerPorts::answer(HttpResult{200, body, {}});
        };
        for (const char* verb : {"start", "submit"}) {
            h.api[QStringLiteral("/app/v1/quest/") + verb] = [this, verb] {
                posts << QString::fromLatin1(verb);
                HttpResult answer = action;
                if (answer.status == 200 && answer.body.isEmpty())
                    answer.body = body;
                return AppControllerPorts::answer(answer);
            };
        }
    }
};

QCoro::Task<HttpResult> heldQuest(std::shared_ptr<OneShotSignal> gate, QString body)
{
    co_await gate->wait();
    co_return HttpResult{200, body, {}};
}

}  // namespace

TEST(QuestRead, ReadsArePacedThirtySecondsApartUnlessForced)
{
    ControllerHarness h;
    QuestServer server;
    server.bind(h);
    h.run(h.refreshQuest(QStringLiteral("старт")));
    ASSERT_EQ(server.reads, 1);
    EXPECT_TRUE(h->questTab());
    EXPECT_EQ(h->questTabTitle(), "Весна");
    EXPECT_TRUE(h.logged("quest state=available attempt=1 rev=3 tab=true status=active"));

    h.advance(29'999ms);
    h.run(h.refreshQuest(QStringLiteral("вкладка")));
    EXPECT_EQ(server.reads, 1);
    h.run(h.refreshQuest(QStringLiteral("пульс"), true));
    EXPECT_EQ(server.reads, 2) << "a forced read goes at once";
    h.advance(30'000ms);
    h.run(h.refreshQuest(QStringLiteral("вкладка")));
    EXPECT_EQ(server.reads, 3);

    // The heartbeat's first revision tells nothing; a change forces a read.
    h.onQuestRevChanged(HeartbeatSubRevChange{5, std::nullopt, QStringLiteral("пульс")});
    h.drain();
    EXPECT_EQ(server.reads, 3);
    h.onQuestRevChanged(HeartbeatSubRevChange{6, 5, QStringLiteral("пульс")});
    h.drain();
    EXPECT_EQ(server.reads, 4);
}

TEST(QuestRead, TheHeartbeatsQuestRevisionReachesTheReadAsTheControllerWiresIt)
{
    ControllerHarness h;
    QuestServer server;
    server.bind(h);
    h.heartbeat().noteQuestRev(5, QStringLiteral("пульс"));
    h.drain();
    EXPECT_EQ(server.reads, 0);
    h.heartbeat().noteQuestRev(6, QStringLiteral("пульс"));
    h.drain();
    EXPECT_EQ(server.reads, 1);
    EXPECT_TRUE(h->questTab());
}

TEST(QuestRead, AnAnswerForThePreviousSessionIsDropped)
{
    ControllerHarness h;
    restoreSessionWithoutAccount(h, QStringLiteral("tok-a"), std::nullopt);
    auto gate = std::make_shared<OneShotSignal>();
    h.api["/app/v1/quest"] = [gate] {
        return heldQuest(gate, questBody(QStringLiteral("q_a"), 1, QStringLiteral("available")));
    };
    QCoro::Task<> reading = h.refreshQuest(QStringLiteral("старт"));
    h.drain();
    restoreSessionWithoutAccount(h, QStringLiteral("tok-b"), std::nullopt);
    gate->fire();
    h.run(std::move(reading));
    EXPECT_FALSE(h->quest().has_value()) << "the previous account's campaign is not this one's";
    EXPECT_FALSE(h->questTab());
    EXPECT_FALSE(h.storedSettings().value_or(Json::object()).contains("questTab"));
}

TEST(QuestBadge, AParticipationChangeOrAnUnseenCampaignBadgeShowsUntilTheScreenOpens)
{
    ControllerHarness h;
    h.ensureSettingsRestored();
    QuestServer server;
    server.bind(h);
    h.run(h.refreshQuest(QStringLiteral("старт")));
    EXPECT_FALSE(h->questBadge()) << "no badge kind, nothing changed";

    server.body = questBody(QStringLiteral("q_spring"), 3, QStringLiteral("approved"));
    h.run(h.refreshQuest(QStringLiteral("пульс"), true));
    EXPECT_TRUE(h->questBadge());
    h->noteQuestScreenOpened();
    h.drain();
    EXPECT_FALSE(h->questBadge());

    // A campaign revision with a badge kind, until its revision is seen.
    server.body = questBody(QStringLiteral("q_spring"), 4, QStringLiteral("approved"), QStringLiteral("dot"));
    h.run(h.refreshQuest(QStringLiteral("пульс"), true));
    EXPECT_TRUE(h->questBadge());
    h->noteQuestScreenOpened();
    h.drain();
    EXPECT_FALSE(h->questBadge());
    EXPECT_EQ(h.questSettings().value("questBadgeRev", -1), 4);
    const QList<TelemetryEvent> screens = h.events(TelemetryEventType::uiScreen);
    ASSERT_FALSE(screens.isEmpty());
    EXPECT_EQ((*screens.last().data)["questId"], "q_spring");
}

TEST(QuestClicks, ACountStopsAt999)
{
    ControllerHarness h;
    h->noteQuestClick(QStringLiteral("quest_link"), 2);
    const QList<TelemetryEvent> clicks = h.events(TelemetryEventType::uiClick);
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(*clicks[0].data, (Json{{"button", "quest_link"}, {"screen", "quest"}, {"i", 2}, {"n", 1}}));
    for (int i = 1; i < 1'000; ++i)
        h->noteQuestClick(QStringLiteral("quest_link"));
    EXPECT_EQ(h.questClicks("quest_link"), 999);
    h.drain();
    const std::optional<Json> stored = h.storedSettings();
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["questClicks"]["quest_link"], 999);
}

TEST(QuestActions, AStaleStateRefusalReadsTheQuestAgainAValidationOneDoesNot)
{
    struct Case {
        const char* code;
        bool rereads;
    };
    for (const Case& c : {Case{"quest_not_active", true}, Case{"validation", false}}) {
        SCOPED_TRACE(c.code);
        ControllerHarness h;
        QuestServer server;
        server.bind(h);
        restoreSessionWithoutAccount(h, QStringLiteral("tok"), std::nullopt);
        h.run(h.refreshQuest(QStringLiteral("старт")));
        server.action = HttpResult{409, QString::fromStdString(Json{{"error", c.code}}.dump()), {}};
        const QuestActionResult result = h.run(h->startQuest());
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->code(), c.code);
        h.drain();
        EXPECT_TRUE(h.logged(QStringLiteral("quest_start 409 ") + c.code));
        EXPECT_EQ(server.reads, c.rereads ? 2 : 1);
        EXPECT_EQ(h.questClicks("quest_start"), 1);
    }

    // Without a session nothing is asked.
    ControllerHarness none;
    EXPECT_TRUE(none.run(none->startQuest()).unavailable);
    EXPECT_TRUE(none.logged("quest_start skipped: нет сессии"));
}

TEST(QuestLinks, OnlyPlainHttpsLinksOpenAndAFailedOpenIsCopied)
{
    struct Case {
        const char* url;
        bool opens;
        bool copyFails;
        std::optional<QString> result;
        const char* line;
    };
    const Case cases[] = {
        {"http://example.com/task", true, false, QStringLiteral("quest_link_bad"), "quest link rejected: bad form"},
        {"https://user@example.com/task", true, false, QStringLiteral("quest_link_bad"),
         "quest link rejected: bad form"},
        {"https://example.com:8443/task", true, false, QStringLiteral("quest_link_bad"),
         "quest link rejected: bad form"},
        {"https://example.com:443/task", true, false, std::nullopt, "quest link launched: example.com"},
        {"https://example.com/task", false, false, QStringLiteral("quest_link_copied"), "quest link copied: example.com"},
        {"https://example.com/task", false, true, QStringLiteral("quest_link_failed"),
         "quest link copy failed: StateError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        QStringList opened;
        ControllerHarness::Options options;
        options.ports = [&opened, opens = c.opens](AppControllerPorts& p) {
            p.openUrlPort = [&opened, opens](QString url) {
                opened << url;
                return AppControllerPorts::answer(opens);
            };
        };
        ControllerHarness h(std::move(options));
        h.clipboardFails = c.copyFails;
        EXPECT_EQ(h.run(h->openQuestUrl(QString::fromUtf8(c.url))), c.result);
        EXPECT_TRUE(h.logged(QString::fromUtf8(c.line))) << h.logTexts().join('\n').toStdString();
        const bool wellFormed = c.result != QStringLiteral("quest_link_bad");
        EXPECT_EQ(opened.size(), wellFormed ? 1 : 0);
        EXPECT_EQ(h.clipboard, c.result == QStringLiteral("quest_link_copied") ? QStringList{QString::fromUtf8(c.url)}
                                                                               : QStringList{});
    }
}

TEST(Referrals, APendingInviteOfAnotherSessionIsNotClaimed)
{
    ControllerHarness h;
    int claims = 0;
    h.api["/app/v1/referral/claim"] = [&claims] {
        ++claims;
        return AppControllerPorts::answer(HttpResult{204, {}, {}});
    };
    restoreSessionWithoutAccount(h, QStringLiteral("tok-a"), std::nullopt);
    h.accountTopic().setPendingInvite(PendingInvite{QStringLiteral("ABCDEF12"), h.captureSession()});
    restoreSessionWithoutAccount(h, QStringLiteral("tok-b"), std::nullopt);
    EXPECT_FALSE(h.run(h->claimPendingInvite()));
    EXPECT_TRUE(h.logged("referral_claim skipped: сессия сменилась src=register"));
    EXPECT_EQ(claims, 0);
    EXPECT_FALSE(h.accountTopic().flows().pendingInvite) << "taken either way";
}

TEST(Referrals, AnAlreadyBoundRefusalReadsTheReferralAgain)
{
    ControllerHarness h;
    int reads = 0;
    h.api["/app/v1/referral"] = [&reads] {
        ++reads;
        return AppControllerPorts::answer(
            HttpResult{200, QStringLiteral(R"({"code":"ABCDEF12","invited":2,"daysEarned":14,"canBind":false})"), {}});
    };
    h.api["/app/v1/referral/claim"] = [] {
        return AppControllerPorts::answer(HttpResult{409, QStringLiteral(R"({"code":"already_bound"})"), {}});
    };
    restoreSessionWithoutAccount(h, QStringLiteral("tok"), std::nullopt);
    const ReferralClaimResult result = h.run(h->claimReferralCode(QStringLiteral("ZXCVBN12")));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), "already_bound");
    h.drain();
    EXPECT_TRUE(h.logged("referral_claim already_bound src=tab"));
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(h.logged("referral ok invited=2 earned=14 canBind=false"));
    ASSERT_TRUE(h->referral());
    EXPECT_EQ(h->referral()->invited, 2);

    ControllerHarness none;
    EXPECT_TRUE(none.run(none->claimReferralCode(QStringLiteral("ZXCVBN12"))).unavailable);
    EXPECT_TRUE(none.logged("referral_claim unavailable (нет сессии) src=tab"));
}

TEST(Referrals, SharingTheInviteStartsTheFriendsQuestOnce)
{
    ControllerHarness h;
    QuestServer server;
    server.body = questBody(QStringLiteral("q_friends"), 1, QStringLiteral("available"));
    server.bind(h);
    restoreSessionWithoutAccount(h, QStringLiteral("tok"), std::nullopt);
    h.run(h.refreshQuest(QStringLiteral("старт")));
    ASSERT_TRUE(h->friendsQuestOpen());
    EXPECT_EQ(h->friendsTabTitle(), "Весна");
    h->noteReferralShared();
    h->noteReferralShared();
    h.drain();
    EXPECT_EQ(server.posts, QList<QString>{"start"});
    EXPECT_TRUE(h.logged("quest_start_auto ok"));
    EXPECT_EQ(h.questClicks("quest_start"), 0) << "no click is counted";
}

TEST(Poll, AnAnswerGivenOfflineIsSentAtTheNextStartAndThenForgotten)
{
    ControllerHarness h;
    int posts = 0;
    bool reachable = false;
    h.api["/app/v1/poll"] = [&posts, &reachable] {
        ++posts;
        return AppControllerPorts::answer(HttpResult{reachable ? 204 : 503, QStringLiteral("{}"), {}});
    };
    restoreSessionWithoutAccount(h, QStringLiteral("tok"), std::nullopt);
    h.run(h->answerPoll(QStringLiteral("yes")));
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(h.logTexts().join('\n').contains("poll answer queued: "));
    EXPECT_EQ(h.storage->items.value("poll_pending_tv_update"), "yes");

    // The next start, signed in and online.
    reachable = true;
    h.flushPendingPollAnswer();
    h.drain();
    EXPECT_EQ(posts, 2);
    EXPECT_FALSE(h.storage->items.contains("poll_pending_tv_update"));
}

TEST(Referrals, AFailedReadSaysWhyAndOnlyARefusedTokenForgetsTheLastState)
{
    struct Case {
        HttpResult answer;
        QString line;
        bool kept;   // the state of the good read before stays
    };
    const Case cases[] = {
        {HttpResult{401, QStringLiteral("{}"), {}}, QStringLiteral("referral fail 401 src=friends"), false},
        {HttpResult{403, QStringLiteral(R"({"code":"no_campaign"})"), {}},
         QStringLiteral("referral fail no_campaign src=friends"), true},
        {HttpResult{404, QStringLiteral("{}"), {}}, QStringLiteral("referral fail http_404 src=friends"), true},
        {HttpResult{503, QStringLiteral("{}"), {}}, QStringLiteral("referral fail UpstreamError src=friends"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        ControllerHarness h;
        std::optional<HttpResult> failure;
        h.api["/app/v1/referral"] = [&failure] {
            return AppControllerPorts::answer(failure.value_or(HttpResult{
                200, QStringLiteral(R"({"code":"ABCDEF12","invited":2,"daysEarned":14,"canBind":true})"), {}}));
        };
        restoreSessionWithoutAccount(h, QStringLiteral("tok"), std::nullopt);
        h.run(h->refreshReferral(QStringLiteral("старт")));
        ASSERT_TRUE(h->referral());
        failure = c.answer;
        h.run(h->refreshReferral(QStringLiteral("friends"), true));
        EXPECT_TRUE(h.logged(c.line)) << h.logTexts().join('\n').toStdString();
        EXPECT_TRUE(h->referralFetchFailed());
        EXPECT_EQ(h->referral().has_value(), c.kept);
    }
}

TEST(Poll, TheStatusIsReadWithASessionAndAFailedReadIsLoggedAsNone)
{
    ControllerHarness h;
    int reads = 0;
    HttpResult answer{200, QStringLiteral(R"({"open":true,"answered":true,"answer":"no"})"), {}};
    h.api["/app/v1/poll"] = [&reads, &answer] {
        ++reads;
        return AppControllerPorts::answer(answer);
    };
    EXPECT_FALSE(h.run(h->fetchPoll())) << "no session, no read";
    EXPECT_EQ(reads, 0);

    restoreSessionWithoutAccount(h, QStringLiteral("tok"), std::nullopt);
    const std::optional<PollStatus> status = h.run(h->fetchPoll());
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->open);
    EXPECT_TRUE(status->answered);
    EXPECT_EQ(status->answer, "no");

    answer = HttpResult{503, QStringLiteral("{}"), {}};
    EXPECT_FALSE(h.run(h->fetchPoll()));
    EXPECT_EQ(reads, 2);
    EXPECT_TRUE(h.logTexts().join('\n').contains("poll fetch failed: "));
}

TEST(QuestStyle, ALowContrastPartIsLogged)
{
    ControllerHarness h;
    h->noteQuestStyleIssue(QStringLiteral("badge"));
    EXPECT_TRUE(h.logged("quest style=low_contrast part=badge"));
}

// The quest is told when a read brings another campaign or another part of
// the account in it; the tab when its offer or title moves.
TEST(QuestRead, AReadIsToldOnlyWhenItBringsSomethingNew)
{
    ControllerHarness h;
    QuestServer server;
    server.bind(h);
    int quests = 0;
    QList<bool> tabs;
    QObject::connect(&h.quests(), &QuestsTopic::questChanged, [&quests] { ++quests; });
    QObject::connect(&h.quests(), &QuestsTopic::questTabChanged, [&tabs](bool shown) { tabs << shown; });
    h.run(h.refreshQuest(QStringLiteral("старт")));
    h.run(h.refreshQuest(QStringLiteral("пульс"), true));
    EXPECT_EQ(quests, 1);
    EXPECT_EQ(tabs, QList<bool>{true});

    server.body = questBody(QStringLiteral("q_spring"), 3, QStringLiteral("started"));
    h.run(h.refreshQuest(QStringLiteral("пульс"), true));
    EXPECT_EQ(quests, 2);
    EXPECT_EQ(tabs.size(), 1);
}
