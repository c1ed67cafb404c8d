#include "core/subscription_access_api.h"
#include "core/time_limit.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

Json obj(const char* text)
{
    return *json_read::parse(std::string_view(text));
}

TEST(SubscriptionAccessVerdict, AccessWordReasonAndSummary)
{
    const auto allowed = SubscriptionAccess::fromJson(obj(
        R"({"access":" AlLoWeD ","isTrial":true,"secondsLeft":3600.9,"deviceLimit":3,"devicesUsed":2,"deviceKnown":true})"));
    EXPECT_TRUE(allowed.allowed);
    EXPECT_FALSE(allowed.blockKind());
    EXPECT_EQ(allowed.summary(), "access=allowed trial=true left_s=3600 devices=2/3 known=true");

    const auto denied = SubscriptionAccess::fromJson(obj(R"({"access":"blocked","deviceLimit":5,"panelPath":"/p/x"})"));
    EXPECT_FALSE(denied.allowed);
    EXPECT_EQ(denied.blockKind(), SubscriptionBlockKind::denied);
    // The panel path is a credential: only its digest is written.
    EXPECT_EQ(denied.summary(), "access=denied trial=false devices=?/5 panel=#32fab2b3");

    for (const char* text : {R"({})", R"({"access":""})", R"({"access":1})"}) {
        try {
            SubscriptionAccess::fromJson(obj(text));
            FAIL() << text;
        } catch (const UpstreamError& e) {
            EXPECT_EQ(e.detail(), "subscription access: no \"access\" field");
        }
    }
    EXPECT_THROW(SubscriptionAccess::fromJson(obj(R"({"access":"allowed","secondsLeft":"10"})")), UpstreamError);
    EXPECT_THROW(SubscriptionAccess::fromJson(obj(R"({"access":"allowed","isTrial":"yes"})")), UpstreamError);
    EXPECT_THROW(SubscriptionAccess::fromJson(obj(R"({"access":"allowed","reason":5})")), UpstreamError);
}

TEST(SubscriptionAccessVerdict, BlockKindForReason)
{
    const std::pair<const char*, SubscriptionBlockKind> cases[] = {
        {"trial_ended", SubscriptionBlockKind::trialEnded},
        {"trial_disabled", SubscriptionBlockKind::trialDisabled},
        {" Subscription_Ended ", SubscriptionBlockKind::expired},
        {"suspended", SubscriptionBlockKind::suspended},
        {"device_limit", SubscriptionBlockKind::deviceLimit},
        {"unsupported_client", SubscriptionBlockKind::unsupportedClient},
        {"whatever", SubscriptionBlockKind::denied},
    };
    // A refused answer with `reason`.
    const auto kindOf = [](std::optional<QString> reason) {
        SubscriptionAccess access;
        access.reason = std::move(reason);
        return access.blockKind();
    };
    for (const auto& [reason, kind] : cases)
        EXPECT_EQ(kindOf(QString::fromUtf8(reason)), kind) << reason;
    EXPECT_EQ(kindOf(std::nullopt), SubscriptionBlockKind::denied);
}

TEST(PreconnectAccess, DecisionRules)
{
    const QDateTime now(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC);
    using D = PreconnectAccessDecision;
    EXPECT_EQ(preconnectAccessDecision(false, std::nullopt, now, false, "manual"), D::noToken);
    EXPECT_EQ(preconnectAccessDecision(true, std::nullopt, now, false, "manual"), D::manualKey);
    EXPECT_EQ(preconnectAccessDecision(true, now.addSecs(-59), now, true, "auto"), D::throttled);
    EXPECT_EQ(preconnectAccessDecision(true, now, now, true, "auto"), D::throttled);
    EXPECT_EQ(preconnectAccessDecision(true, now.addSecs(-60), now, true, "auto"), D::check);
    EXPECT_EQ(preconnectAccessDecision(true, now.addSecs(-59), now, true, "manual"), D::check);
    EXPECT_EQ(preconnectAccessDecision(true, now.addSecs(30), now, true, "auto"), D::check);
    EXPECT_EQ(preconnectAccessDecision(true, std::nullopt, now, true, "auto"), D::check);
}

struct Reply {
    int status = 200;
    QString body;
};

QCoro::Task<HttpResult> answerWith(Reply* next, QList<std::pair<QUrl, HttpHeaders>>* calls, QUrl url,
                                   HttpHeaders headers)
{
    calls->append({url, headers});
    co_return HttpResult{next->status, next->body, {}};
}

struct AccessApi : ::testing::Test {
    FakeClock clock;
    Reply next;
    QList<std::pair<QUrl, HttpHeaders>> calls;
    SubscriptionAccessApi api{"https://api.example.com",
                              [this](QString, QUrl url, HttpHeaders headers, std::optional<QString>) {
                                  return answerWith(&next, &calls, url, headers);
                              },
                              HttpHeaders{{"X-Tw-Device", "mac"}, {"x-hwid", "base"}}, "macos-legacy/0.1.10",
                              clock.timerFactory()};

    std::exception_ptr failureOf(int status, QString body)
    {
        next = Reply{status, std::move(body)};
        try {
            runTask(api.check("tok", QStringLiteral("hw"), std::nullopt));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
};

TEST_F(AccessApi, SendsTheHeadersAndReadsTheVerdict)
{
    next = Reply{200, R"({"access":"denied","reason":"device_limit","accessUntil":"2026-01-01T00:00:00Z"})"};
    const SubscriptionAccess access = runTask(api.check("tok", std::nullopt, std::nullopt));
    EXPECT_EQ(access.blockKind(), SubscriptionBlockKind::deviceLimit);
    const auto& [url, headers] = calls.first();
    EXPECT_EQ(url.toString(), "https://api.example.com/app/v1/subscription");
    EXPECT_EQ(headers.value("X-Tw-Device"), "mac");
    EXPECT_EQ(headers.value("Authorization"), "Bearer tok");
    EXPECT_EQ(headers.value("x-hwid"), "base");   // no hwid of the call: the base header stays
    EXPECT_EQ(headers.value("X-Tw-App"), "macos-legacy/0.1.10");
    runTask(api.check("tok", QStringLiteral("hw"), std::nullopt));
    EXPECT_EQ(calls.last().second.value("x-hwid"), "hw");
}

TEST_F(AccessApi, ErrorStatuses)
{
    struct Case {
        int status;
        const char* body;
        const char* type;
        const char* detail;
    };
    const Case cases[] = {
        {401, R"({"code":"invalid_token"})", "InvalidToken", "HTTP 401"},
        {401, R"({})", "InvalidToken", "HTTP 401"},
        {401, R"({"code":"other","detail":"nope"})", "ApiError", "nope"},
        {403, R"({"code":"forbidden"})", "ApiError", "HTTP 403"},
        {502, R"({"detail":"down"})", "UpstreamError", "down"},
        {200, "<html>hi</html>", "UpstreamError", "invalid JSON (HTTP 200)"},
        {500, "<html>hi</html>", "UpstreamError", "invalid JSON (HTTP 500)"},
        {401, "[1,2]", "UpstreamError", "not an object (HTTP 401)"},
    };
    for (const Case& c : cases) {
        const auto failure = failureOf(c.status, QString::fromUtf8(c.body));
        ASSERT_TRUE(failure) << c.body;
        try {
            std::rethrow_exception(failure);
        } catch (const TrialApiException& e) {
            EXPECT_EQ(e.toString(), QStringLiteral("%1: %2").arg(c.type, c.detail)) << c.status << " " << c.body;
            EXPECT_EQ(e.detail(), c.detail) << c.status << " " << c.body;
            if (const auto* api = dynamic_cast<const ApiError*>(&e)) {
                EXPECT_EQ(api->status(), c.status);
            }
        }
    }
}

QCoro::Task<HttpResult> never(TimerFactory timers)
{
    co_await waitFor(timers, Millis(3'600'000));
    co_return HttpResult{};
}

TEST(AccessApiLimit, TimesOutWithTheUrl)
{
    FakeClock clock;
    const TimerFactory timers = clock.timerFactory();
    SubscriptionAccessApi api{"https://api.example.com",
                              [timers](QString, QUrl, HttpHeaders, std::optional<QString>) { return never(timers); },
                              {}, "macos-legacy/0.1.10", timers};
    auto task = api.check("tok", std::nullopt, Millis(3'000));
    clock.advance(2'999ms);
    clock.advance(1ms);
    try {
        runTask(std::move(task));
        FAIL();
    } catch (const ApiTimeout& e) {
        EXPECT_EQ(e.detail(), "GET https://api.example.com/app/v1/subscription timed out");
    }
}

}  // namespace
