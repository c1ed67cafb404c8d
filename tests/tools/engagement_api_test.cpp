// The quest, referral and poll clients over real HTTPS against the backend
// double: what goes over the wire, a quest from its start to its review, and
// the refusals as they come off the wire.
#include "account_backend.h"
#include "backend_double/backend_double.h"
#include "backend_double/engagement_endpoints.h"
#include "core/poll_api.h"
#include "core/quest_api.h"
#include "core/referral_api.h"
#include "platform/api_http_io.h"
#include "api_wire.h"

#include "support/counted_calls.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::Answer;
using backend_double::EngagementEndpoints;

namespace {

struct Engagement : ::testing::Test {
    AccountBackend backend;
    EngagementEndpoints endpoints{backend.server};
    CountedCalls calls;
    std::optional<QuestApiClient> quests;
    std::optional<ReferralApiClient> referral;
    std::optional<PollApiClient> poll;

    void SetUp() override
    {
        ASSERT_TRUE(backend.start());
        const ApiHttpFunction http = calls.wrap(backend.io->httpFunction());
        const QString base = backend.endpoints->apiBase();
        quests.emplace(http, base, backend.clock.timerFactory());
        referral.emplace(http, base, backend.clock.timerFactory());
        poll.emplace(http, base, ClientIdentity{"0.1.10", "macos-legacy"}, backend.clock.timerFactory());
    }

    void TearDown() override
    {
        // Calls abandoned at their limit end before the network client goes.
        backend.server.refuseAll();
        backend.server.closeConnections();
        EXPECT_TRUE(processEventsUntil([this] { return calls.allEnded(); }));
    }

    const backend_double::RecordedRequest& last() const { return backend.server.requests().back(); }
};

TEST_F(Engagement, AQuestFromItsStartToItsReview)
{
    const QuestSnapshot anonymous = runTask(quests->fetch(std::nullopt));
    EXPECT_FALSE(last().header("Authorization"));
    ASSERT_TRUE(anonymous.campaign);
    // The server sends no part without an account; the model still has one.
    EXPECT_EQ(anonymous.participation->state, QuestState::available);
    EXPECT_EQ(anonymous.campaign->id, "q_review");
    EXPECT_EQ(anonymous.campaign->tabBadge, QuestBadgeKind::fresh);
    ASSERT_EQ(anonymous.campaign->form.size(), 2);
    EXPECT_EQ(stripQuestRich(anonymous.campaign->intro), QStringLiteral("Напишите короткий отзыв."));

    const QuestSnapshot fresh = runTask(quests->fetch(QStringLiteral("session-1")));
    EXPECT_EQ(last().header("Authorization"), "Bearer session-1");
    EXPECT_EQ(fresh.participation->state, QuestState::available);

    const QuestSnapshot started = runTask(quests->start("session-1", "q_review"));
    EXPECT_EQ(last().body, R"({"questId":"q_review"})");
    EXPECT_EQ(last().header("Content-Type"), "application/json");
    EXPECT_EQ(started.participation->state, QuestState::started);

    // The server checks the form as the client does.
    const QuestTextMap bad{{"link", "store.example.com/review"}, {"note", ""}};
    EXPECT_EQ(validateQuestReport(started.campaign->form, bad), (QuestTextMap{{"link", "invalid_url"}}));
    try {
        runTask(quests->submit("session-1", started.participation->attempt, "q_review", bad));
        FAIL();
    } catch (const QuestApiError& e) {
        EXPECT_EQ(e.detail(), "quest: HTTP 422 validation");
        EXPECT_EQ(e.fields(), (QuestTextMap{{"link", "invalid_url"}}));
        EXPECT_EQ(e.message(), QStringLiteral("Проверьте поля отчёта"));
        EXPECT_FALSE(e.staleState());
    }

    const QuestTextMap good{{"link", "https://store.example.com/review/1"}, {"note", ""}};
    const QuestSnapshot submitted = runTask(quests->submit("session-1", 1, "q_review", good));
    EXPECT_EQ(last().body,
              R"({"questId":"q_review","attempt":1,"report":{"link":"https://store.example.com/review/1","note":""}})");
    EXPECT_EQ(submitted.participation->state, QuestState::submitted);
    EXPECT_EQ(submitted.participation->report, good);
    EXPECT_EQ(submitted.campaign->textFor("queued"), QStringLiteral("Отзыв на проверке"));

    endpoints.review(false, QStringLiteral("Отзыв не найден"));
    const QuestSnapshot rejected = runTask(quests->fetch(QStringLiteral("session-1")));
    EXPECT_EQ(rejected.participation->state, QuestState::rejected);
    EXPECT_EQ(rejected.participation->message, QStringLiteral("Отзыв не найден"));

    const QuestSnapshot again = runTask(quests->start("session-1", "q_review"));
    EXPECT_EQ(again.participation->attempt, 2);
    runTask(quests->submit("session-1", 2, "q_review", good));
    endpoints.review(true);
    const QuestSnapshot approved = runTask(quests->fetch(QStringLiteral("session-1")));
    EXPECT_EQ(approved.participation->state, QuestState::approved);
    EXPECT_EQ(approved.participation->reward->days, 14);
}

TEST_F(Engagement, QuestRefusals)
{
    const std::tuple<std::function<QCoro::Task<QuestSnapshot>()>, const char*, bool> cases[] = {
        {[this] { return quests->submit("session-1", 1, "q_review", {}); }, "state_conflict", true},
        {[this] { return quests->start("session-1", "q_other"); }, "quest_not_found", true},
    };
    for (const auto& [call, code, stale] : cases) {
        try {
            runTask(call());
            ADD_FAILURE() << code;
        } catch (const QuestApiError& e) {
            EXPECT_EQ(e.code(), code);
            EXPECT_EQ(e.staleState(), stale);
        }
    }
    runTask(quests->start("session-1", "q_review"));
    try {
        runTask(quests->start("session-1", "q_review"));
        FAIL();
    } catch (const QuestApiError& e) {
        EXPECT_EQ(e.detail(), "quest: HTTP 409 state_conflict");
        EXPECT_TRUE(e.staleState());
    }
    endpoints.quest["status"] = "paused";
    EXPECT_EQ(describe(failureOf(quests->submit("session-1", 1, "q_review", {}))),
              "QuestApiError: quest: HTTP 409 quest_not_active");

    try {
        runTask(quests->fetch(QStringLiteral("stale-token")));
        FAIL();
    } catch (const InvalidToken& e) {
        EXPECT_EQ(e.detail(), "quest: invalid token");
        ASSERT_TRUE(e.revocation());
        EXPECT_EQ(e.revocation()->reason(), "session_limit");
        EXPECT_EQ(e.revocation()->by()->platform(), "windows");
    }

    endpoints.questDown = true;
    try {
        runTask(quests->fetch(std::nullopt));
        FAIL();
    } catch (const QuestApiError& e) {
        EXPECT_EQ(e.code(), "http_500");
        EXPECT_EQ(e.http(), 500);
    }
    endpoints.questDown = false;
    endpoints.quest = nullptr;
    EXPECT_FALSE(runTask(quests->fetch(QStringLiteral("session-1"))).campaign);
}

TEST_F(Engagement, QuestCallsRunOutOnTheFakeClock)
{
    backend.server.answerOnce("GET", "/app/v1/quest", Answer::json(200, R"({"quest":null})").after(25s));
    auto outcome = startTask(quests->fetch(std::nullopt));
    const int armed = backend.clock.pendingTimers();
    // The client heard its request go out: its connect limit has ended (the
    // double's late answer is a timer of the same clock).
    ASSERT_TRUE(processEventsUntil([&] {
        return backend.server.count("GET", "/app/v1/quest") == 1 && backend.clock.pendingTimers() < armed + 1;
    }));
    backend.clock.advance(20s);
    ASSERT_TRUE(processEventsUntil([&] { return outcome->done; }));
    EXPECT_EQ(describe(outcome->error), "ApiTimeout: GET /quest timed out");
    // The late answer still comes and is dropped.
    backend.clock.advance(5s);
    EXPECT_TRUE(processEventsUntil([this] { return calls.allEnded(); }));
}

TEST_F(Engagement, ReferralFetchAndClaims)
{
    const ReferralState state = runTask(referral->fetch("session-1"));
    EXPECT_EQ(last().header("Authorization"), "Bearer session-1");
    EXPECT_EQ(state.code, "OWNCODE1");
    EXPECT_EQ(state.inviteUrl, QUrl("https://tarnwick.example/r/OWNCODE1"));
    EXPECT_EQ(state.invited, 3);
    EXPECT_EQ(state.inviterDays, 7);
    EXPECT_TRUE(state.canBind);

    const std::pair<const char*, const char*> claims[] = {
        {"", "ReferralApiError: referral: HTTP 422 validation"},
        {"abc", "ReferralApiError: referral: HTTP 400 bad_code"},
        {"OWNCODE1", "ReferralApiError: referral: HTTP 401 self_invite"},
        {"NOBODY99", "ReferralApiError: referral: HTTP 404 code_not_found"},
        {"GHOST777", "ReferralApiError: referral: HTTP 200 not_bound"},
        {"FRIEND42", ""},
        {"FRIEND42", "ReferralApiError: referral: HTTP 409 already_bound"},
    };
    for (const auto& [code, expected] : claims) {
        std::string outcome;
        try {
            runTask(referral->claim("session-1", code));
        } catch (...) {
            outcome = describe(std::current_exception());
        }
        EXPECT_EQ(outcome, expected) << code;
    }
    EXPECT_EQ(endpoints.boundCode, "FRIEND42");
    EXPECT_FALSE(runTask(referral->fetch("session-1")).canBind);

    endpoints.boundCode.reset();
    EXPECT_EQ(describe(failureOf(referral->claim("session-1", "FRIEND42"))),
              "ReferralApiError: referral: HTTP 409 bind_window_closed");
    endpoints.claimLimit = 0;
    EXPECT_EQ(describe(failureOf(referral->claim("session-1", "FRIEND42"))),
              "ReferralApiError: referral: HTTP 429 rate_limited");
    EXPECT_EQ(describe(failureOf(referral->claim("stale-token", "FRIEND42"))),
              "InvalidToken: referral/claim: invalid token");
    EXPECT_EQ(describe(failureOf(referral->fetch("stale-token"))), "InvalidToken: referral: invalid token");
    endpoints.referral = Json{{"code", "ABCDE"}};
    EXPECT_EQ(describe(failureOf(referral->fetch("session-1"))), "UpstreamError: GET /referral: invalid body");
}

TEST_F(Engagement, PollAnswersAreRemembered)
{
    PollStatus status = runTask(poll->fetch("session-1"));
    EXPECT_EQ(last().query, "poll=tv_update");
    EXPECT_TRUE(status.open);
    EXPECT_FALSE(status.answered);
    EXPECT_FALSE(status.answer);

    runTask(poll->submit("no", "session-1", "macOS 14.5 (arm64)"));
    ASSERT_EQ(endpoints.pollSubmissions.size(), 1);
    const Json expected = Json::parse(R"json({"poll":"tv_update","answer":"no","app_build":"macos-legacy",
        "app_version":"0.1.10","os_version":"macOS 14.5 (arm64)"})json");
    EXPECT_EQ(endpoints.pollSubmissions[0], expected);
    status = runTask(poll->fetch("session-1"));
    EXPECT_TRUE(status.answered);
    EXPECT_EQ(status.answer, "no");

    endpoints.pollOpen = false;
    EXPECT_EQ(describe(failureOf(poll->submit("yes", "session-1", "macOS"))), "UpstreamError: poll: HTTP 409");
    backend.server.answerOnce("POST", "/app/v1/poll", Answer::text(500, "down"));
    EXPECT_EQ(describe(failureOf(poll->submit("yes", "session-1", "macOS"))), "UpstreamError: poll: HTTP 500");
    EXPECT_EQ(describe(failureOf(poll->fetch("stale-token"))), "InvalidToken: poll: invalid token");
}

}  // namespace
