#include "core/invalid_argument.h"
#include "core/poll_api.h"
#include "core/referral_api.h"
#include "core/time_limit.h"

#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/scripted_api_http.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

std::string quoted(const QString& s)
{
    return Json(s.toStdString()).dump();
}

std::optional<ReferralState> referralOf(const std::string& members)
{
    return parseReferralBody(QString::fromStdString("{" + members + "}"));
}

// --- The referral reply ------------------------------------------------------------

TEST(ReferralBody, CodeAndLinkRules)
{
    const std::tuple<std::string, std::optional<QString>, std::optional<QString>> cases[] = {
        {R"("code":" Abc123 ")", "Abc123", std::nullopt},
        {R"("code":"ABC-123","url":"https://t.example/r/X")", std::nullopt, "https://t.example/r/X"},
        {R"("code":"ABCDE","url":"https://t.example:443/r/ABCDE")", std::nullopt, "https://t.example:443/r/ABCDE"},
        {R"("code":"ABCDEFGHIJKLMNOPQ","url":" https://t.example/r/x ")", std::nullopt, "https://t.example/r/x"},
        {R"("code":"CODE01","url":"http://t.example/r/x")", "CODE01", std::nullopt},
        {R"("code":"CODE01","url":"https://me:pw@t.example/r/x")", "CODE01", std::nullopt},
        {R"("code":"CODE01","url":"https://t.example:8443/r/x")", "CODE01", std::nullopt},
        {R"("code":"CODE01","url":"https://t.example/r/a b")", "CODE01", std::nullopt},
        {R"("code":"CODE01","url":"https:///r/x")", "CODE01", std::nullopt},
        {R"("code":"CODE01","url":)" + quoted("https://t.example/" + QString(494, QLatin1Char('x'))), "CODE01",
         "https://t.example/" + QString(494, QLatin1Char('x'))},
        {R"("code":"CODE01","url":)" + quoted("https://t.example/" + QString(495, QLatin1Char('x'))), "CODE01",
         std::nullopt},
    };
    for (const auto& [members, code, url] : cases) {
        const auto state = referralOf(members);
        ASSERT_TRUE(state) << members;
        EXPECT_EQ(state->code, code) << members;
        EXPECT_EQ(state->inviteUrl ? std::optional<QString>(state->inviteUrl->toString()) : std::nullopt, url)
            << members;
    }
    for (const std::string members : {R"("code":"ABCDE")", R"("code":"ABC-123","url":"http://t.example")",
                                      R"("code":123456)", R"()"})
        EXPECT_FALSE(referralOf(members)) << members;
    for (const char* text : {"[]", "not json", R"("CODE01")"})
        EXPECT_FALSE(parseReferralBody(text)) << text;
}

TEST(ReferralBody, CountersAndFlags)
{
    const auto state = referralOf(
        R"("code":"CODE01","invited":2.5,"qualified":-1,"daysEarned":5000000,"inviterDays":400,"canBind":"true")");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->invited, 2);
    EXPECT_FALSE(state->qualified);
    EXPECT_EQ(state->daysEarned, 999'999);
    EXPECT_FALSE(state->inviterDays);
    EXPECT_FALSE(state->canBind);

    const auto other = referralOf(R"("code":"CODE01","invited":"3","qualified":-0.5,"inviterDays":0,"canBind":true)");
    EXPECT_FALSE(other->invited);
    EXPECT_EQ(other->qualified, 0);
    EXPECT_EQ(other->inviterDays, 0);
    EXPECT_EQ(referralOf(R"("code":"CODE01","inviterDays":365)")->inviterDays, 365);
    EXPECT_TRUE(other->canBind);
}

TEST(ReferralBody, ReplySizeLimit)
{
    QString text = R"({"code":"CODE01"})";
    text += QString(16'384 - text.size(), QLatin1Char(' '));
    EXPECT_TRUE(parseReferralBody(text));
    EXPECT_FALSE(parseReferralBody(text + QLatin1Char(' ')));
}

TEST(ReferralError, CodeFromTheBody)
{
    const std::tuple<int, const char*, const char*> cases[] = {
        {422, "{}", "validation"},
        {422, "not json", "validation"},
        {409, R"({"code":"already_bound"})", "already_bound"},
        {409, R"({"code":409,"error":"already_bound"})", "http_409"},
        {409, R"({"code":null,"error":" bind_window_closed "})", "bind_window_closed"},
        {404, R"({"code":"  ","error":"code_not_found"})", "http_404"},
        {429, R"({"context":{"code":"x"}})", "http_429"},
    };
    for (const auto& [status, body, code] : cases) {
        const ReferralApiError e = ReferralApiError::fromAnswer(status, body);
        EXPECT_EQ(e.code(), code) << body;
        EXPECT_EQ(e.http(), status);
        EXPECT_EQ(e.detail(), QStringLiteral("referral: HTTP %1 %2").arg(status).arg(QString::fromLatin1(code)));
        EXPECT_TRUE(e.context().empty());
    }
    EXPECT_EQ(ReferralApiError("already_bound", 409).toString(), "ReferralApiError: referral: HTTP 409 already_bound");
}

TEST(ReferralClaimResult, Words)
{
    EXPECT_EQ(ReferralClaimResult::success().logWord(), "ok");
    EXPECT_EQ(ReferralClaimResult::success().metricWord(), "ok");
    EXPECT_EQ(ReferralClaimResult::notAvailable().logWord(), "unavailable");
    EXPECT_EQ(ReferralClaimResult::notAvailable().metricWord(), "unavailable");
    const auto known = ReferralClaimResult::refused(ReferralApiError("not_bound", 200));
    EXPECT_EQ(known.logWord(), "not_bound");
    EXPECT_EQ(known.metricWord(), "not_bound");
    const auto other = ReferralClaimResult::refused(ReferralApiError("http_418", 418));
    EXPECT_EQ(other.logWord(), "http_418");
    EXPECT_EQ(other.metricWord(), "other");
}

TEST(InviteCodeInput, Parse)
{
    const InviteCodeInput empty{std::nullopt, true};
    const InviteCodeInput invalid{std::nullopt, false};
    const auto valid = [](const char* code) { return InviteCodeInput{QString::fromLatin1(code), false}; };
    const std::pair<QString, InviteCodeInput> cases[] = {
        {"", empty},
        {" \t\n ", empty},
        {"https://tarnwick.example/r/AbC123xyz?utm=1", valid("ABC123XYZ")},
        {"see https://x.example/r/old/r/new999 now", valid("NEW999")},
        {"abc 123", valid("ABC123")},
        {"  friend42  ", valid("FRIEND42")},
        {"ABCDE", invalid},
        {"ABCDEFGHIJKLMNOPQ", invalid},
        {"ABCDEFGHIJKLMNOP", valid("ABCDEFGHIJKLMNOP")},
        {"ABC-123", invalid},
        {"https://x.example/r/", invalid},
        {"https://x.example/r/ABC123" + QString(201 - 27, QLatin1Char(' ')) + "x", invalid},
        {"https://x.example/r/ABC123?" + QString(201 - 27, QLatin1Char('q')), invalid},
        {"https://x.example/r/ABC123?" + QString(200 - 27, QLatin1Char('q')), valid("ABC123")},
        {QStringLiteral("КОД123456"), invalid},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(InviteCodeInput::parse(text), expected) << text.toStdString();
}

// --- The clients over a scripted pipeline ----------------------------------------------

struct ReferralPollClients : ::testing::Test {
    FakeClock clock;
    ScriptedApiHttp http{clock.timerFactory()};
    ReferralApiClient referral{http.function(), "https://api.example.com", clock.timerFactory()};
    PollApiClient poll{http.function(), "https://api.example.com", ClientIdentity{"0.1.10", "macos-legacy"},
                       clock.timerFactory()};

    void respond(int status, QString body = {}) { http.respond(status, std::move(body)); }
};

TEST_F(ReferralPollClients, ReferralFetchByStatus)
{
    respond(200, R"({"code":"CODE01","canBind":true})");
    const ReferralState state = runTask(referral.fetch("tok"));
    EXPECT_EQ(state.code, "CODE01");
    EXPECT_EQ(http.calls()[0].method, "GET");
    EXPECT_EQ(http.calls()[0].url.toString(), "https://api.example.com/app/v1/referral");
    EXPECT_EQ(http.calls()[0].headers.items(), (HttpHeaders{{"Authorization", "Bearer tok"}}.items()));
    EXPECT_FALSE(http.calls()[0].body);

    const std::tuple<int, const char*, const char*> cases[] = {
        {200, R"({"code":"ABCDE"})", "UpstreamError: GET /referral: invalid body"},
        {204, "", "UpstreamError: GET /referral: invalid body"},
        {401, R"({"code":"self_invite"})", "InvalidToken: referral: invalid token"},
        {404, R"({"error":"not_found"})", "ReferralApiError: referral: HTTP 404 not_found"},
        {429, "", "ReferralApiError: referral: HTTP 429 http_429"},
        {499, "{}", "ReferralApiError: referral: HTTP 499 http_499"},
        {500, R"({"code":"oops"})", "UpstreamError: GET /referral: HTTP 500"},
    };
    for (const auto& [status, body, expected] : cases) {
        respond(status, body);
        EXPECT_EQ(failureText(failureOf(referral.fetch("tok"))), expected) << status << body;
    }
}

TEST_F(ReferralPollClients, ReferralClaimByStatus)
{
    const std::tuple<int, const char*, const char*> cases[] = {
        {204, "", ""},
        {200, "", ""},
        {200, "not json", ""},
        {200, R"({"bound":true})", ""},
        {200, R"({"bound":"false"})", ""},
        {201, R"({"bound":false})", "ReferralApiError: referral: HTTP 201 not_bound"},
        {401, R"({"code":"self_invite"})", "ReferralApiError: referral: HTTP 401 self_invite"},
        {401, R"({"code":"invalid_token"})", "InvalidToken: referral/claim: invalid token"},
        {401, "", "InvalidToken: referral/claim: invalid token"},
        {422, "{}", "ReferralApiError: referral: HTTP 422 validation"},
        {409, R"({"code":"already_bound"})", "ReferralApiError: referral: HTTP 409 already_bound"},
        {429, R"({"code":"rate_limited"})", "ReferralApiError: referral: HTTP 429 rate_limited"},
        {502, R"({"code":"bad_code"})", "UpstreamError: POST /referral/claim: HTTP 502"},
    };
    for (const auto& [status, body, expected] : cases) {
        respond(status, body);
        std::string outcome;
        try {
            runTask(referral.claim("tok", "FRIEND42"));
        } catch (...) {
            outcome = failureText(std::current_exception());
        }
        EXPECT_EQ(outcome, expected) << status << body;
    }
    const ScriptedApiHttp::Call& sent = http.calls().first();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.url.toString(), "https://api.example.com/app/v1/referral/claim");
    EXPECT_EQ(sent.headers.items(),
              (HttpHeaders{{"Content-Type", "application/json"}, {"Authorization", "Bearer tok"}}.items()));
    EXPECT_EQ(sent.body, R"({"code":"FRIEND42"})");

    respond(401, R"({"code":"invalid_token","context":{"reason":"session_limit","deviceLimit":2}})");
    try {
        runTask(referral.claim("tok", "FRIEND42"));
        FAIL();
    } catch (const InvalidToken& e) {
        ASSERT_TRUE(e.revocation());
        EXPECT_EQ(e.revocation()->reason(), "session_limit");
        EXPECT_EQ(e.revocation()->deviceLimit(), 2);
    }
}

TEST_F(ReferralPollClients, PollFetch)
{
    const std::tuple<const char*, bool, bool, std::optional<QString>> cases[] = {
        {R"({"open":true,"answered":true,"answer":"no"})", true, true, "no"},
        {R"({"open":"true","answered":1,"answer":"YES"})", false, false, std::nullopt},
        {R"({"open":true,"answer":" yes"})", true, false, std::nullopt},
        {R"({})", false, false, std::nullopt},
    };
    for (const auto& [body, open, answered, answer] : cases) {
        respond(200, body);
        const PollStatus status = runTask(poll.fetch("tok"));
        EXPECT_EQ(status.open, open) << body;
        EXPECT_EQ(status.answered, answered) << body;
        EXPECT_EQ(status.answer, answer) << body;
    }
    EXPECT_EQ(http.calls()[0].url.toString(), "https://api.example.com/app/v1/poll?poll=tv_update");
    EXPECT_EQ(http.calls()[0].headers.items(), (HttpHeaders{{"Authorization", "Bearer tok"}}.items()));

    const std::tuple<int, const char*, const char*> errors[] = {
        {200, "not json", "UpstreamError: poll: invalid JSON"},
        {200, "", "UpstreamError: poll: invalid JSON"},
        {200, "[true]", "UpstreamError: poll: not an object"},
        {401, "{}", "InvalidToken: poll: invalid token"},
        {404, "{}", "UpstreamError: poll: HTTP 404"},
        {503, "", "UpstreamError: poll: HTTP 503"},
    };
    for (const auto& [status, body, expected] : errors) {
        respond(status, body);
        EXPECT_EQ(failureText(failureOf(poll.fetch("tok"))), expected) << status << body;
    }
}

TEST_F(ReferralPollClients, PollSubmit)
{
    respond(200, "not even json");
    runTask(poll.submit("yes", "tok", "macOS 14.5 arm64"));
    const ScriptedApiHttp::Call& sent = http.calls().last();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.url.toString(), "https://api.example.com/app/v1/poll");
    EXPECT_EQ(sent.headers.items(),
              (HttpHeaders{{"Content-Type", "application/json"}, {"Authorization", "Bearer tok"}}.items()));
    EXPECT_EQ(sent.body, R"({"poll":"tv_update","answer":"yes","app_build":"macos-legacy","app_version":"0.1.10",)"
                         R"("os_version":"macOS 14.5 arm64"})");

    respond(500, R"({"ok":false})");
    EXPECT_EQ(failureText(failureOf(poll.submit("no", "tok", "macOS"))), "UpstreamError: poll: HTTP 500");
    respond(401, R"({"context":{"reason":"admin"}})");
    try {
        runTask(poll.submit("no", "tok", "macOS"));
        FAIL();
    } catch (const InvalidToken& e) {
        EXPECT_EQ(e.detail(), "poll: invalid token");
        EXPECT_EQ(e.revocation()->reason(), "admin");
    }
    const auto sentBefore = http.calls().size();
    EXPECT_THROW(runTask(poll.submit("YES", "tok", "macOS")), InvalidArgument);
    EXPECT_EQ(http.calls().size(), sentBefore);
}

TEST_F(ReferralPollClients, CallsRunOutAfterTwentySeconds)
{
    http.setHang(true);
    const std::pair<std::function<QCoro::Task<>()>, const char*> calls[] = {
        {[this]() -> QCoro::Task<> { return referral.claim("tok", "FRIEND42"); }, "POST /referral/claim timed out"},
        {[this]() -> QCoro::Task<> { return poll.submit("yes", "tok", "macOS"); }, "POST /poll timed out"},
    };
    const auto check = [this](auto outcome, const char* detail) {
        clock.advance(19'999ms);
        drainPostedEvents();
        EXPECT_FALSE(outcome->done) << detail;
        clock.advance(1ms);
        drainPostedEvents();
        ASSERT_TRUE(outcome->done) << detail;
        EXPECT_EQ(failureText(outcome->error), std::string("ApiTimeout: ") + detail);
        // The late answer ends the abandoned request and is dropped.
        clock.advance(60s);
        drainPostedEvents();
    };
    check(startTask(referral.fetch("tok")), "GET /referral timed out");
    check(startTask(poll.fetch("tok")), "GET /poll timed out");
    for (const auto& [call, detail] : calls)
        check(startTask(call()), detail);
}

}  // namespace
