#include "core/devices_api.h"
#include "core/time_limit.h"
#include "core/trial_api.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <functional>
#include <variant>

using namespace std::chrono_literals;

namespace {

enum class Kind { ok, upstream, apiError, rateLimited, invalidToken };

struct Expect {
    Kind kind;
    QString detail;
    QString code = {};
    int status = 0;                       // ApiError only
    std::optional<int> retryAfter = {};   // RateLimited only
    bool revocation = false;              // InvalidToken only
};

struct DecodeCase {
    const char* name;
    int status;
    const char* body;
    Expect main;      // the account client's reading
    Expect devices;   // the devices client's reading of the same answer
};

QCoro::Task<HttpResult> answerWith(HttpResult result)
{
    co_return result;
}

// The devices client reads `result` as the answer of its device-list call.
Json readByDevicesClient(const HttpResult& result)
{
    FakeClock clock;
    DevicesApiClient client([result](QString, QUrl, HttpHeaders, std::optional<QString>) { return answerWith(result); },
                            QStringLiteral("https://api.example.com"), {}, realRetryDelay, clock.timerFactory());
    (void)runTask(client.vpnDevices(QStringLiteral("token")));
    return Json::object();
}

// The account client reads `result` as the answer of its e-mail claim.
Json readByAccountClient(const HttpResult& result)
{
    FakeClock clock;
    TrialApiClient client([result](QString, QUrl, HttpHeaders, std::optional<QString>) { return answerWith(result); },
                          TrialApiClient::Config{.baseUrl = QStringLiteral("https://api.example.com")}, nullptr,
                          realRetryDelay, clock.timerFactory());
    (void)runTask(client.emailClaim(QStringLiteral("token"), QStringLiteral("a@example.com")));
    return Json::object();
}

void check(const std::function<Json()>& decode, const Expect& e, const char* name)
{
    SCOPED_TRACE(name);
    try {
        decode();
        EXPECT_EQ(e.kind, Kind::ok);
    } catch (const InvalidToken& x) {
        EXPECT_EQ(e.kind, Kind::invalidToken);
        EXPECT_EQ(x.detail(), e.detail);
        EXPECT_EQ(x.revocation().has_value(), e.revocation);
    } catch (const RateLimited& x) {
        EXPECT_EQ(e.kind, Kind::rateLimited);
        EXPECT_EQ(x.detail(), e.detail);
        EXPECT_EQ(x.code(), e.code);
        EXPECT_EQ(x.retryAfterS(), e.retryAfter);
    } catch (const ApiError& x) {
        EXPECT_EQ(e.kind, Kind::apiError);
        EXPECT_EQ(x.detail(), e.detail);
        EXPECT_EQ(x.code(), e.code);
        EXPECT_EQ(x.status(), e.status);
    } catch (const UpstreamError& x) {
        EXPECT_EQ(e.kind, Kind::upstream);
        EXPECT_EQ(x.detail(), e.detail);
    }
}

const char* kRevokedBody =
    R"({"code":"invalid_token","detail":"revoked","context":{"reason":"session_limit","deviceLimit":3}})";

const DecodeCase kCases[] = {
    {"200 object", 200, R"({"a":1})", {Kind::ok, {}}, {Kind::ok, {}}},
    {"200 list", 200, "[1]", {Kind::upstream, "invalid JSON (HTTP 200)"}, {Kind::upstream, "invalid JSON (HTTP 200)"}},
    {"204 empty", 204, "", {Kind::upstream, "invalid JSON (HTTP 204)"}, {Kind::ok, {}}},
    {"429 with retry", 429, R"({"code":"slow_down","detail":"wait","context":{"retry_after_s":12.7}})",
     {Kind::rateLimited, "wait", "slow_down", 0, 12}, {Kind::rateLimited, "wait", "", 0, 12}},
    {"403 rate_limited", 403, R"({"code":"rate_limited","detail":"later"})",
     {Kind::rateLimited, "later", "rate_limited"}, {Kind::rateLimited, "later", ""}},
    {"422 list detail", 422, R"({"code":"bad","detail":[{"msg":"email is wrong","loc":["body"]}]})",
     {Kind::apiError, "email is wrong", "validation_error", 422},
     // The devices variant reads no list form and falls back to the body text.
     {Kind::apiError, R"({"code":"bad","detail":[{"msg":"email is wrong","loc":["body"]}]})", "bad", 422}},
    {"422 text detail", 422, R"({"code":"bad_email","detail":"nope"})",
     {Kind::apiError, "nope", "validation_error", 422}, {Kind::apiError, "nope", "bad_email", 422}},
    {"401 revoked", 401, kRevokedBody, {Kind::invalidToken, "revoked", {}, 0, {}, true},
     {Kind::invalidToken, "revoked", {}, 0, {}, true}},
    {"401 empty object", 401, "{}", {Kind::invalidToken, "{}"}, {Kind::invalidToken, "{}"}},
    {"401 with code", 401, R"({"code":"auth_required","detail":"sign in"})", {Kind::apiError, "sign in", "auth_required", 401},
     {Kind::invalidToken, "sign in"}},
    {"401 no code", 401, R"({"detail":"expired"})", {Kind::invalidToken, "expired"}, {Kind::invalidToken, "expired"}},
    // A 401 page of a gateway is no word of the backend on the session.
    {"401 html", 401, "<html>no</html>", {Kind::upstream, "invalid JSON (HTTP 401)"},
     {Kind::upstream, "invalid JSON (HTTP 401)"}},
    {"401 empty", 401, "", {Kind::upstream, "invalid JSON (HTTP 401)"}, {Kind::upstream, "invalid JSON (HTTP 401)"}},
    {"401 list", 401, "[]", {Kind::upstream, "invalid JSON (HTTP 401)"}, {Kind::upstream, "invalid JSON (HTTP 401)"}},
    {"403 plain", 403, R"({"code":"forbidden","context":{"x":1}})",
     {Kind::apiError, R"({"code":"forbidden","context":{"x":1}})", "forbidden", 403},
     {Kind::apiError, R"({"code":"forbidden","context":{"x":1}})", "forbidden", 403}},
    {"404 no code", 404, R"({"detail":""})", {Kind::apiError, R"({"detail":""})", "", 404},
     {Kind::apiError, "", "", 404}},
    {"502 text detail", 502, R"({"detail":"gateway"})", {Kind::upstream, "gateway"}, {Kind::upstream, "gateway"}},
    {"502 html", 502, "<html>bad gateway</html>", {Kind::upstream, "invalid JSON (HTTP 502)"},
     {Kind::upstream, "invalid JSON (HTTP 502)"}},
};

TEST(ApiErrorBody, EveryStatusAndBodyMapsToItsErrorInBothVariants)
{
    for (const auto& c : kCases) {
        const HttpResult result{c.status, QString::fromUtf8(c.body), {}};
        check([&] { return readByAccountClient(result); }, c.main, c.name);
        check([&] { return readByDevicesClient(result); }, c.devices, (std::string(c.name) + " (devices)").c_str());
    }
}

TEST(ApiErrorBody, ApiErrorKeepsTheContextAndTextFormsNameTheClass)
{
    try {
        readByAccountClient({409, QStringLiteral(R"({"code":"taken","detail":"busy","context":{"field":"email"}})"), {}});
        FAIL();
    } catch (const ApiError& e) {
        EXPECT_EQ(e.context().dump(), R"({"field":"email"})");
        EXPECT_EQ(e.toString(), "ApiError: busy");
        EXPECT_STREQ(e.what(), "ApiError: busy");
    }
    const InvalidToken withRevocation = InvalidToken::withBody(QStringLiteral("x"), QString::fromUtf8(kRevokedBody));
    ASSERT_TRUE(withRevocation.revocation());
    EXPECT_EQ(withRevocation.revocation()->deviceLimit(), 3);
    EXPECT_EQ(ApiUnreachable(QStringLiteral("GET /app/v1/me: socket: refused"), nullptr).toString(),
              "ApiUnreachable: GET /app/v1/me: socket: refused");
}

TEST(ApiErrorBody, TheDetailTakesTextsAndFirstListItemsElseTheBodyIsTheText)
{
    const struct {
        const char* detail;
        const char* text;
    } cases[] = {
        {R"("why")", "why"},
        {R"("")", R"({"detail":""})"},
        {"[]", R"({"detail":[]})"},
        {"5", R"({"detail":5})"},
        {R"(["first","second"])", "first"},
        {R"([{"msg":null,"a":1}])", R"({"msg":null,"a":1})"},
        {R"([{"msg":42}])", "42"},
    };
    for (const auto& c : cases) {
        const QString body = QStringLiteral(R"({"detail":%1})").arg(QString::fromUtf8(c.detail));
        QString text;
        try {
            (void)readByAccountClient(HttpResult{400, body, {}});
        } catch (const ApiError& e) {
            text = e.toString();
        }
        EXPECT_EQ(text, QStringLiteral("ApiError: ") + QString::fromUtf8(c.text)) << c.detail;
    }
}

TEST(ApiCallRules, IdempotentCallsAreGetsAndTheTrialPost)
{
    EXPECT_TRUE(isIdempotentApiCall(QStringLiteral("get"), QUrl(QStringLiteral("https://h/app/v1/me"))));
    EXPECT_TRUE(isIdempotentApiCall(QStringLiteral("POST"), QUrl(QStringLiteral("https://h/app/v1/trial"))));
    EXPECT_FALSE(isIdempotentApiCall(QStringLiteral("POST"), QUrl(QStringLiteral("https://h/app/v1/trial/x"))));
    EXPECT_FALSE(isIdempotentApiCall(QStringLiteral("POST"), QUrl(QStringLiteral("https://h/app/v1/login"))));
    EXPECT_FALSE(isIdempotentApiCall(QStringLiteral("HEAD"), QUrl(QStringLiteral("https://h/app/v1/me"))));
}

// A scripted HTTP function: each call takes the next step; a step is a
// result, an error, or "never answers" (nullopt).
struct ScriptedHttp {
    using Step = std::variant<HttpResult, std::exception_ptr, std::monostate>;
    std::vector<Step> steps;
    int calls = 0;
    std::shared_ptr<SharedTaskSignal> never = std::make_shared<SharedTaskSignal>();

    static QCoro::Task<HttpResult> play(Step step, std::shared_ptr<SharedTaskSignal> never)
    {
        if (std::holds_alternative<std::monostate>(step))
            co_await qCoro(never.get(), &SharedTaskSignal::finished);
        if (auto* e = std::get_if<std::exception_ptr>(&step))
            std::rethrow_exception(*e);
        co_return std::get<HttpResult>(step);
    }

    ApiHttpFunction function()
    {
        return [this](QString, QUrl, HttpHeaders, std::optional<QString>) {
            const Step step = steps.at(std::min<size_t>(calls, steps.size() - 1));
            ++calls;
            return play(step, never);
        };
    }
};

std::exception_ptr unreachable()
{
    return std::make_exception_ptr(ApiUnreachable(QStringLiteral("GET /x: socket: down"), nullptr));
}

struct RetryFixture : ::testing::Test {
    FakeClock clock;
    std::vector<Millis> waits;
    RetryDelay delay()
    {
        return [this](Millis d) {
            waits.push_back(d);
            return waitFor(clock.timerFactory(), d);
        };
    }
    void drive(const std::function<bool()>& done)
    {
        for (int i = 0; i < 100 && !done(); ++i) {
            QCoreApplication::processEvents();
            clock.advance(500ms);
        }
    }
};

TEST_F(RetryFixture, UnreachableIdempotentCallIsTriedThreeTimesWithOneAndTwoSecondWaits)
{
    ScriptedHttp http{{unreachable(), unreachable(), HttpResult{200, "{}", {}}}};
    auto task = sendApiCall(http.function(), "GET", QUrl("https://h/app/v1/me"), {}, std::nullopt, delay(),
                            clock.timerFactory());
    drive([&] { return http.calls >= 3; });
    EXPECT_EQ(runTask(std::move(task)).status, 200);
    EXPECT_EQ(waits, (std::vector<Millis>{1000ms, 2000ms}));

    ScriptedHttp failing{{unreachable()}};
    auto lost = sendApiCall(failing.function(), "GET", QUrl("https://h/app/v1/me"), {}, std::nullopt, delay(),
                            clock.timerFactory());
    drive([&] { return failing.calls >= 3; });
    EXPECT_THROW(runTask(std::move(lost)), ApiUnreachable);
    EXPECT_EQ(failing.calls, 3);
}

TEST_F(RetryFixture, NonIdempotentAndOtherErrorsAreNotRetried)
{
    ScriptedHttp post{{unreachable(), HttpResult{200, "{}", {}}}};
    auto task = sendApiCall(post.function(), "POST", QUrl("https://h/app/v1/login"), {}, QStringLiteral("{}"),
                            delay(), clock.timerFactory());
    EXPECT_THROW(runTask(std::move(task)), ApiUnreachable);
    EXPECT_EQ(post.calls, 1);

    ScriptedHttp upstream{{std::make_exception_ptr(UpstreamError("x")), HttpResult{200, "{}", {}}}};
    auto other = sendApiCall(upstream.function(), "GET", QUrl("https://h/app/v1/me"), {}, std::nullopt, delay(),
                             clock.timerFactory());
    EXPECT_THROW(runTask(std::move(other)), UpstreamError);
    EXPECT_EQ(upstream.calls, 1);
    EXPECT_TRUE(waits.empty());
}

QCoro::Task<HttpResult> noting(QCoro::Task<HttpResult> task, bool* ended)
{
    try {
        HttpResult r = co_await std::move(task);
        *ended = true;
        co_return r;
    } catch (...) {
        *ended = true;
        throw;
    }
}

TEST_F(RetryFixture, AnAttemptOverTwentySecondsIsApiTimeoutAndNotRetried)
{
    ScriptedHttp http{{std::monostate{}, HttpResult{200, "{}", {}}}};
    bool ended = false;
    auto task = noting(sendApiCall(http.function(), "GET", QUrl("https://h/app/v1/me?x=1"), {}, std::nullopt,
                                   delay(), clock.timerFactory()),
                       &ended);
    clock.advance(19'999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ended);
    clock.advance(1ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ended);
    try {
        runTask(std::move(task));
        FAIL() << "no time-out";
    } catch (const ApiTimeout& e) {
        EXPECT_EQ(e.detail(), "GET https://h/app/v1/me?x=1 timed out");
    }
    EXPECT_EQ(http.calls, 1);
    EXPECT_TRUE(waits.empty());
    // The abandoned request still ends on its own, without harm.
    emit http.never->finished();
}

}  // namespace
