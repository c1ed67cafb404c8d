// The billing and payment-history clients on a scripted HTTP function: the
// error rules of both, the retry and time-limit rules per method, and the
// readers of their records.
#include "core/billing_api.h"
#include "core/format_exception.h"
#include "core/payments_api.h"
#include "core/shared_task.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <deque>
#include <variant>

using namespace std::chrono_literals;

namespace {

struct Hang {};
using Step = std::variant<HttpResult, std::exception_ptr, Hang>;

// Answers from a script (the last step repeats) and records every call.
struct ScriptedBackend {
    struct Call {
        QString method;
        QUrl url;
        HttpHeaders headers;
        std::optional<QString> body;
    };
    std::deque<Step> script{HttpResult{200, "{}", {}}};
    QList<Call> calls;
    std::shared_ptr<SharedTaskSignal> release = std::make_shared<SharedTaskSignal>();

    static QCoro::Task<HttpResult> play(Step step, std::shared_ptr<SharedTaskSignal> release)
    {
        if (std::holds_alternative<Hang>(step)) {
            co_await qCoro(release.get(), &SharedTaskSignal::finished);
            co_return HttpResult{200, "{}", {}};
        }
        if (auto* e = std::get_if<std::exception_ptr>(&step))
            std::rethrow_exception(*e);
        co_return std::get<HttpResult>(step);
    }

    ApiHttpFunction function()
    {
        return [this](QString method, QUrl url, HttpHeaders headers, std::optional<QString> body) {
            calls.append({method, url, headers, body});
            const Step step = script.front();
            if (script.size() > 1)
                script.pop_front();
            return play(step, release);
        };
    }
    void answer(int status, QString body) { script = {HttpResult{status, std::move(body), {}}}; }
};

std::exception_ptr unreachable()
{
    return std::make_exception_ptr(ApiUnreachable(QStringLiteral("GET /x: socket: refused"), nullptr));
}

// A failure in one line: the text form, then what the tests compare of each kind.
std::string describe(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const OfferPayRejected& x) {
        return x.toString().toStdString() + " detail=" + x.detail().toStdString();
    } catch (const ApiError& x) {
        return QStringLiteral("%1 code=%2 http=%3").arg(x.toString(), x.code()).arg(x.status()).toStdString();
    } catch (const RateLimited& x) {
        return QStringLiteral("%1 code=%2 retry=%3")
            .arg(x.toString(), x.code(), x.retryAfterS() ? QString::number(*x.retryAfterS()) : QStringLiteral("none"))
            .toStdString();
    } catch (const InvalidToken& x) {
        return x.toString().toStdString() + (x.revocation() ? " revocation=" + x.revocation()->reason().toStdString()
                                                            : std::string(" revocation=none"));
    } catch (const TrialApiException& x) {
        return x.toString().toStdString();
    } catch (const FormatException&) {
        return "FormatException";
    } catch (const std::exception& x) {
        return x.what();
    }
}

QCoro::Task<> noWait()
{
    co_return;
}

struct Clients : ::testing::Test {
    FakeClock clock;
    ScriptedBackend backend;
    std::vector<Millis> waits;

    RetryDelay delay()
    {
        return [this](Millis d) {
            waits.push_back(d);
            return noWait();
        };
    }
    BillingApiClient billing()
    {
        return BillingApiClient(backend.function(), "https://api.example.com",
                                [] { return HttpHeaders{{"X-Tw-App", "macos-legacy/0.1.10"}}; }, delay(), {},
                                clock.timerFactory());
    }
    PaymentsApiClient payments()
    {
        return PaymentsApiClient(backend.function(), "https://api.example.com", delay(), 20s, clock.timerFactory());
    }
    void TearDown() override
    {
        // Abandoned requests end before the test goes.
        emit backend.release->finished();
        QCoreApplication::processEvents();
    }
};

// --- Error answers -------------------------------------------------------------

struct DecodeCase {
    const char* name;
    int status;
    const char* body;
    const char* billing;    // BillingApiClient
    const char* payments;   // PaymentsApiClient
};

class ErrorAnswers : public Clients, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(ErrorAnswers, BecomeTheMemberOfTheirClientsRule)
{
    const DecodeCase& c = GetParam();
    backend.answer(c.status, QString::fromUtf8(c.body));
    EXPECT_EQ(describe(failureOf(billing().billing("t"))), c.billing);
    EXPECT_EQ(describe(failureOf(payments().payments("t", std::nullopt))), c.payments);
    EXPECT_EQ(backend.calls.size(), 2);   // an answer, whatever it says, is never repeated
}

INSTANTIATE_TEST_SUITE_P(Table, ErrorAnswers, ::testing::Values(
    DecodeCase{"offerRevoked", 409, R"({"code":"offer_revoked","detail":"gone","context":{"fullRub":990}})",
               "OfferPayRejected(offer_revoked, fullRub=990, http=409) detail=gone",
               "ApiError: gone code=offer_revoked http=409"},
    DecodeCase{"offerExpiredOn500", 500, R"({"code":"offer_expired","detail":"late","context":{"fullRub":990.7}})",
               "OfferPayRejected(offer_expired, fullRub=990, http=500) detail=late", "UpstreamError: late"},
    DecodeCase{"offerInvalidIsUnavailable", 410, R"({"code":"offer_invalid","context":{"fullRub":0.5}})",
               R"(OfferPayRejected(offer_unavailable, fullRub=null, http=410) detail={"code":"offer_invalid","context":{"fullRub":0.5}})",
               R"(ApiError: {"code":"offer_invalid","context":{"fullRub":0.5}} code=offer_invalid http=410)"},
    DecodeCase{"offerUnavailableWithoutPrice", 409, R"({"code":"offer_unavailable","detail":"no","context":{"fullRub":"x"}})",
               "OfferPayRejected(offer_unavailable, fullRub=null, http=409) detail=no",
               "ApiError: no code=offer_unavailable http=409"},
    DecodeCase{"rateLimitedCodeOn403", 403, R"({"code":"rate_limited","detail":"later","context":{"retry_after_s":12.7}})",
               "RateLimited: later code= retry=12", "RateLimited: later code= retry=12"},
    DecodeCase{"status429", 429, R"({"code":"slow","detail":"slow down"})", "RateLimited: slow down code= retry=none",
               "RateLimited: slow down code= retry=none"},
    DecodeCase{"bare429", 429, "", "UpstreamError: invalid JSON (HTTP 429)", "UpstreamError: invalid JSON (HTTP 429)"},
    DecodeCase{"bare401", 401, "", "UpstreamError: invalid JSON (HTTP 401)", "UpstreamError: invalid JSON (HTTP 401)"},
    DecodeCase{"gateway401", 401, "<html>sign in</html>", "UpstreamError: invalid JSON (HTTP 401)",
               "UpstreamError: invalid JSON (HTTP 401)"},
    DecodeCase{"emptyObject401", 401, "{}", "InvalidToken: {} revocation=none", "InvalidToken: {} revocation=none"},
    DecodeCase{"invalidTokenCode", 403, R"({"code":"invalid_token","detail":"ended","context":{"reason":"admin"}})",
               "InvalidToken: ended revocation=admin", "InvalidToken: ended revocation=admin"},
    DecodeCase{"paymentsDisabled500", 500, R"({"code":"payments_disabled","detail":"off"})",
               "ApiError: off code=payments_disabled http=500", "UpstreamError: off"},
    DecodeCase{"other500", 500, R"({"code":"boom","detail":"down"})", "UpstreamError: down", "UpstreamError: down"},
    DecodeCase{"html502", 502, "<html>bad gateway</html>", "UpstreamError: invalid JSON (HTTP 502)",
               "UpstreamError: invalid JSON (HTTP 502)"},
    DecodeCase{"successList", 200, "[1,2]", "FormatException", "FormatException"},
    DecodeCase{"errorList", 400, "[1,2]", "FormatException", "FormatException"},
    DecodeCase{"numericDetail", 400, R"({"code":"need_email","detail":5,"context":{"hasEmail":true}})",
               R"(ApiError: {"code":"need_email","detail":5,"context":{"hasEmail":true}} code=need_email http=400)",
               "FormatException"},
    DecodeCase{"codeNotText", 404, R"({"code":7,"detail":"x"})", "ApiError: x code= http=404", "FormatException"},
    DecodeCase{"retryHintNotANumber", 409, R"({"code":"x","detail":"y","context":{"retry_after_s":"soon"}})",
               "FormatException", "FormatException"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Clients, AnOfferRefusalKeepsItsRejectionPriceAndContext)
{
    backend.answer(409, R"({"code":"offer_expired","detail":"late","context":{"fullRub":990,"campaign":"c1"}})");
    try {
        runTask(billing().pay("t", false, QStringLiteral("offer-1"), "personal_1m"));
        FAIL() << "no refusal";
    } catch (const OfferPayRejected& e) {
        EXPECT_EQ(e.rejection(), OfferPayRejection::expired);
        EXPECT_EQ(e.fullRub(), 990);
        EXPECT_EQ(e.context(), Json::parse(R"({"fullRub":990,"campaign":"c1"})"));
        EXPECT_STREQ(e.what(), "OfferPayRejected(offer_expired, fullRub=990, http=409)");
        EXPECT_EQ(payFailReason(std::current_exception()), "offer_expired");
    }
}

TEST_F(Clients, SuccessAnswersWithAnEmptyBody)
{
    backend.answer(204, "");
    runTask(billing().setAutoRenew("t", true));
    runTask(billing().deleteCard("t", 7));
    EXPECT_EQ(runTask(billing().planChange("t", "family")), std::nullopt);
    EXPECT_EQ(describe(failureOf(billing().billing("t"))), "UpstreamError: billing: empty payload");
    EXPECT_EQ(describe(failureOf(billing().pay("t", false, std::nullopt, "personal_1m"))), "FormatException");

    backend.answer(200, R"({"anything":[1]})");   // any 2xx body will do
    runTask(billing().setAutoRenew("t", false));
    backend.answer(409, R"({"code":"no_card","detail":"add a card"})");
    EXPECT_EQ(describe(failureOf(billing().setAutoRenew("t", true))), "ApiError: add a card code=no_card http=409");
}

TEST_F(Clients, WarmUpPassesOnlyAnUnreachableOrSilentBackend)
{
    const std::pair<int, const char*> answers[] = {{500, "oops"}, {404, "{}"}, {200, ""}};
    for (const auto& [status, body] : answers) {
        backend.answer(status, QString::fromUtf8(body));
        runTask(billing().warmUp());
    }
    EXPECT_EQ(backend.calls.last().url.toString(), "https://api.example.com/health");

    backend.script = {unreachable()};
    EXPECT_THROW(runTask(billing().warmUp()), ApiUnreachable);
    backend.script = {std::make_exception_ptr(UpstreamError("x"))};
    runTask(billing().warmUp());
}

// --- Retries and time limits ------------------------------------------------

TEST_F(Clients, GetIsRetriedAfterOneAndTwoSecondsPostAndDeleteNever)
{
    backend.script = {unreachable(), unreachable(), HttpResult{200, R"({"methods":[],"autoRenew":true})", {}}};
    EXPECT_EQ(runTask(billing().billing("t")).autoRenew, true);
    EXPECT_EQ(backend.calls.size(), 3);
    EXPECT_EQ(waits, (std::vector<Millis>{1s, 2s}));

    backend.calls.clear();
    waits.clear();
    backend.script = {unreachable()};
    EXPECT_THROW(runTask(billing().plans()), ApiUnreachable);
    EXPECT_EQ(backend.calls.size(), 3);   // the third failure is final

    for (auto call : {+[](BillingApiClient c) { return c.setAutoRenew("t", true); },
                      +[](BillingApiClient c) { return c.deleteCard("t", 7); }}) {
        backend.calls.clear();
        waits.clear();
        backend.script = {unreachable(), HttpResult{204, "", {}}};
        EXPECT_THROW(runTask(call(billing())), ApiUnreachable);
        EXPECT_EQ(backend.calls.size(), 1);
        EXPECT_TRUE(waits.empty());
    }
    backend.calls.clear();
    const HttpResult started{200, R"({"paymentId":"p","status":"pending"})", {}};
    backend.script = {unreachable(), started};
    EXPECT_THROW(runTask(billing().pay("t", true, std::nullopt, "personal_1m")), ApiUnreachable);
    backend.script = {unreachable(), started};
    EXPECT_THROW(runTask(billing().topup("t", "traffic_50")), ApiUnreachable);
    EXPECT_EQ(backend.calls.size(), 2);   // one each: a payment is never sent twice by the client

    backend.calls.clear();
    backend.script = {unreachable(), HttpResult{200, R"({"payments":[]})", {}}};
    EXPECT_TRUE(runTask(payments().payments(std::nullopt, std::nullopt)).payments.isEmpty());
    EXPECT_EQ(backend.calls.size(), 2);
}

struct LimitCase {
    const char* name;
    std::function<QCoro::Task<>(BillingApiClient)> call;
    Millis limit;
    const char* detail;
};

QCoro::Task<> ignoring(QCoro::Task<PlansResponse> t) { (void)co_await std::move(t); }
QCoro::Task<> ignoring(QCoro::Task<PayResponse> t) { (void)co_await std::move(t); }
QCoro::Task<> ignoring(QCoro::Task<std::optional<PlanChange>> t) { (void)co_await std::move(t); }
QCoro::Task<> ignoring(QCoro::Task<BillingInfo> t) { (void)co_await std::move(t); }

QCoro::Task<> noting(QCoro::Task<> task, std::shared_ptr<bool> ended)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *ended = true;
        throw;
    }
    *ended = true;
}

TEST_F(Clients, EachCallTimesOutAtItsOwnLimit)
{
    const LimitCase cases[] = {
        {"plans", [](BillingApiClient c) { return ignoring(c.plans()); }, 20s,
         "GET https://api.example.com/app/v1/plans timed out"},
        {"billing", [](BillingApiClient c) { return ignoring(c.billing("t")); }, 20s,
         "GET https://api.example.com/app/v1/billing timed out"},
        {"pay", [](BillingApiClient c) { return ignoring(c.pay("t", false, std::nullopt, "personal_1m")); }, 30s,
         "POST https://api.example.com/app/v1/pay timed out"},
        {"topup", [](BillingApiClient c) { return ignoring(c.topup("t", "traffic_50")); }, 30s,
         "POST https://api.example.com/app/v1/topup timed out"},
        {"planChange", [](BillingApiClient c) { return ignoring(c.planChange("t", "family")); }, 6s,
         "GET https://api.example.com/app/v1/plan-change?plan=family timed out"},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        backend.script = {Hang{}};
        auto ended = std::make_shared<bool>(false);
        auto task = noting(c.call(billing()), ended);
        // A payment's answer is shared by every caller of the same purchase,
        // and reaches them on a later turn of the loop: drain the turns.
        clock.advance(c.limit - 1ms);
        drainPostedEvents();
        EXPECT_FALSE(*ended);
        clock.advance(1ms);
        drainPostedEvents();
        EXPECT_TRUE(*ended);
        EXPECT_EQ(describe(failureOf(std::move(task))), std::string("ApiTimeout: ") + c.detail);
    }
    EXPECT_EQ(backend.calls.size(), 5);   // a late attempt is not repeated
}

TEST_F(Clients, TheHistoryTimesOutAfterTwentySeconds)
{
    backend.script = {Hang{}};
    auto task = payments().payments("t", "c2");
    clock.advance(20s);
    EXPECT_EQ(describe(failureOf(std::move(task))),
              "ApiTimeout: GET https://api.example.com/app/v1/payments?cursor=c2 timed out");
}

// --- Records --------------------------------------------------------------------

struct PlansBodyCase {
    const char* body;
    const char* codes;   // the plans taken, joined by ","; nullptr: unreadable
};

TEST(PlansBody, TakesUsableElementsAndRefusesAListWithNone)
{
    const PlansBodyCase cases[] = {
        {R"({"plans":[]})", ""},
        {R"({"plans":[{"code":"a_1m","months":1}]})", nullptr},
        {R"({"plans":[{"code":"a_1m","months":1},{"code":"b_1m","months":1,"priceRub":99}]})", "b_1m"},
        {R"({"plans":[7,{"code":"","months":1,"priceRub":9},{"code":"c_1m","months":1,"priceRub":0}]})", nullptr},
        {R"({"plans":[{"code":"h_0m","months":0.5,"priceRub":9},{"code":"d_3m","months":3,"priceRub":9}]})", "d_3m"},
        {R"({"plans":[{"code":"e_1m","months":1,"priceRub":9,"title":5}]})", nullptr},
        {R"({"plans":[{"code":"e_1m","months":1,"priceRub":9,"deviceLimit":"3"}]})", nullptr},
        {R"({"plans":{}})", nullptr},
        {R"([])", nullptr},
        {"not json", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto plans = parsePlansBody(QString::fromUtf8(c.body));
        ASSERT_EQ(plans.has_value(), c.codes != nullptr);
        if (!plans)
            continue;
        QStringList codes;
        for (const BillingPlan& p : *plans)
            codes << p.code;
        EXPECT_EQ(codes.join(','), c.codes);
    }
}

TEST(PlansBody, ReadsEveryFieldOfAPlan)
{
    const auto plans = parsePlansBody(R"({"plans":[{"code":"family_12m","title":"Семейная","subtitle":null,
        "months":12.9,"priceRub":4990.5,"autoRenewAvailable":true,"deviceLimit":0,"trafficGb":100.7},
        {"code":"personal_1m","months":1,"priceRub":299,"deviceLimit":3}]})");
    ASSERT_TRUE(plans);
    ASSERT_EQ(plans->size(), 2);
    const BillingPlan& p = plans->at(0);
    EXPECT_EQ(p.title, "Семейная");
    EXPECT_EQ(p.subtitle, "");
    EXPECT_EQ(p.months, 12);
    EXPECT_EQ(p.priceRub, 4990);
    EXPECT_TRUE(p.autoRenewAvailable);
    EXPECT_EQ(p.deviceLimit, std::nullopt);   // below 1
    EXPECT_EQ(p.trafficGb, 100);
    EXPECT_FALSE(plans->at(1).autoRenewAvailable);
    EXPECT_EQ(plans->at(1).deviceLimit, 3);
}

TEST(TopupsBody, EveryElementMustRead)
{
    EXPECT_EQ(parseTopupsBody(R"({"topups":[]})")->size(), 0);
    const auto items = parseTopupsBody(R"({"topups":[{"code":"traffic_50","gb":50.5,"priceRub":149}]})");
    ASSERT_TRUE(items);
    EXPECT_EQ(items->at(0).title, "");
    EXPECT_EQ(items->at(0).gb, 50);
    for (const char* bad : {R"({"topups":[{"code":"traffic_50","priceRub":149}]})",
                            R"({"topups":[{"code":"traffic_50","gb":5,"priceRub":1},3]})",
                            R"({"topups":[{"code":"traffic_50","gb":5,"priceRub":1,"title":false}]})",
                            R"({"items":[]})", "[]", ""})
        EXPECT_EQ(parseTopupsBody(QString::fromUtf8(bad)), std::nullopt) << bad;
}

TEST_F(Clients, ListsThatCannotBeReadAreUpstreamErrors)
{
    backend.answer(200, R"({"plans":[{"code":"a_1m","months":1}]})");
    EXPECT_EQ(describe(failureOf(billing().plans())), "UpstreamError: plans: unexpected payload shape");
    backend.answer(200, R"({"topups":[1]})");
    EXPECT_EQ(describe(failureOf(billing().topups())), "UpstreamError: topups: unexpected payload shape");
    backend.answer(503, R"({"detail":"maintenance"})");
    EXPECT_EQ(describe(failureOf(billing().plans())), "UpstreamError: maintenance");

    const QString body = R"({"plans":[{"code":"personal_1m","months":1,"priceRub":299}]})";
    backend.answer(200, body);
    const PlansResponse r = runTask(billing().plans());
    EXPECT_EQ(r.body, body);   // kept whole for the cache
    EXPECT_EQ(r.plans.size(), 1);
}

TEST(PlanChangeRecord, CountedMembersAndKinds)
{
    const auto read = [](const char* text) { return PlanChange::fromJson(Json::parse(text)); };
    const auto full = read(R"({"kind":"upgrade","fromPlan":" personal ","toPlan":"family",
        "currentExpireAt":"2026-03-01T10:00:00+03:00","remainingDays":12.0,"convertedDays":7,
        "fromDeviceLimit":3,"toDeviceLimit":6})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->kind, PlanChangeKind::upgrade);
    EXPECT_EQ(full->fromPlan, "personal");
    EXPECT_EQ(full->currentExpireAt, QDateTime(QDate(2026, 3, 1), QTime(7, 0), Qt::UTC));
    EXPECT_EQ(full->remainingDays, 12);
    EXPECT_EQ(full->convertedDays, 7);
    EXPECT_EQ(full->toDeviceLimit, 6);

    for (const char* days : {"12.5", "-1", "\"12\"", "null"})
        EXPECT_EQ(read((std::string(R"({"kind":"same","remainingDays":)") + days + "}").c_str())->remainingDays,
                  std::nullopt)
            << days;
    const auto sparse = read(R"({"kind":"downgrade","fromPlan":"  ","toPlan":5,"toDeviceLimit":0,
        "fromDeviceLimit":0.0,"currentExpireAt":"soon","convertedDays":0})");
    EXPECT_EQ(sparse->fromPlan, std::nullopt);
    EXPECT_EQ(sparse->toPlan, std::nullopt);
    EXPECT_EQ(sparse->toDeviceLimit, std::nullopt);
    EXPECT_EQ(sparse->fromDeviceLimit, std::nullopt);
    EXPECT_EQ(sparse->currentExpireAt, std::nullopt);
    EXPECT_EQ(sparse->convertedDays, 0);

    EXPECT_EQ(read(R"({"kind":"sideways"})"), std::nullopt);
    EXPECT_EQ(read(R"({"kind":"Upgrade"})"), std::nullopt);
    EXPECT_EQ(read(R"({})"), std::nullopt);
    EXPECT_EQ(read(R"(["upgrade"])"), std::nullopt);
    EXPECT_EQ(read(R"({"kind":"none"})")->kind, PlanChangeKind::none);
}

TEST(PayAnswer, FieldsTagAndWrongTypes)
{
    const auto pay = PayResponse::fromJson(Json::parse(R"({"paymentId":"ABCDEF12-x","status":"pending",
        "confirmationUrl":"https://pay.example/p","reused":"yes","renewalAmountRub":299.9,
        "planChange":{"kind":"upgrade","fromPlan":"personal","toPlan":"family"}})"));
    EXPECT_EQ(pay.confirmationUrl, "https://pay.example/p");
    EXPECT_FALSE(pay.reused);   // only JSON true
    EXPECT_EQ(pay.renewalAmountRub, 299);
    ASSERT_TRUE(pay.planChange);
    EXPECT_EQ(pay.planChange->toPlan, "family");
    EXPECT_EQ(pay.pid8(), "abcdef12");
    EXPECT_EQ(PayResponse::fromJson(Json::parse(R"({"paymentId":12345678901,"status":"x","planChange":[]})")).paymentId,
              "12345678901");

    const struct {
        const char* id;
        std::optional<QString> tag;
    } tags[] = {{"0123abcd", "0123abcd"}, {"0123abc", std::nullopt}, {"0123abcg99", std::nullopt}, {"", std::nullopt}};
    for (const auto& t : tags) {
        PayResponse r;
        r.paymentId = t.id;
        EXPECT_EQ(r.pid8(), t.tag) << t.id;
    }
    for (const char* bad : {R"({"paymentId":"p"})", R"({"status":"pending"})", R"({"paymentId":"p","status":1})",
                            R"({"paymentId":"p","status":"x","confirmationUrl":7})",
                            R"({"paymentId":"p","status":"x","renewalAmountRub":"5"})", R"({"paymentId":true,"status":"x"})"})
        EXPECT_THROW(PayResponse::fromJson(Json::parse(bad)), FormatException) << bad;
}

TEST(PaymentStatusRecord, DatesAndFinalStates)
{
    const auto s = PaymentStatusResponse::fromJson(Json::parse(R"({"status":"succeeded","expireAt":"2026-02-01T12:00:00Z",
        "amountRub":249,"confirmationOpenedAt":"","confirmationOpenCount":2,"autoRenew":null})"));
    EXPECT_TRUE(s.isSucceeded());
    EXPECT_FALSE(s.isCanceled());
    EXPECT_EQ(s.expireAt, QDateTime(QDate(2026, 2, 1), QTime(12, 0), Qt::UTC));
    EXPECT_EQ(s.amountRub, 249);
    EXPECT_EQ(s.confirmationOpenedAt, std::nullopt);
    EXPECT_EQ(s.confirmationOpenCount, 2);
    EXPECT_TRUE(PaymentStatusResponse::fromJson(Json::parse(R"({"status":"canceled"})")).isCanceled());
    for (const char* bad : {R"({"status":"x","expireAt":"soon"})", R"({"status":"x","expireAt":5})",
                            R"({"status":"x","autoRenew":"on"})", R"({})"})
        EXPECT_THROW(PaymentStatusResponse::fromJson(Json::parse(bad)), FormatException) << bad;
}

TEST(BillingRecord, CardsAndCharges)
{
    const auto info = BillingInfo::fromJson(Json::parse(R"({"methods":[{"id":7,"brand":"Visa","last4":"4242",
        "isDefault":true,"expMonth":12,"expYear":2030},{"id":8.9,"kind":"sbp"}],"autoRenew":false,
        "nextChargeAt":"not a date","nextChargeRub":299,"planTitle":null})"));
    ASSERT_EQ(info.methods.size(), 2);
    EXPECT_EQ(info.methods[0].label(), "Visa •••• 4242");
    EXPECT_EQ(info.methods[0].kind, "card");
    EXPECT_EQ(info.methods[1].id, 8);
    EXPECT_EQ(info.methods[1].label(), "");
    EXPECT_FALSE(info.recurrentsAvailable);
    EXPECT_EQ(info.autoRenew, false);
    EXPECT_EQ(info.nextChargeAt, std::nullopt);   // a text that does not parse
    EXPECT_EQ(info.nextChargeRub, 299);

    BillingCard digitsOnly;
    digitsOnly.last4 = "1111";
    EXPECT_EQ(digitsOnly.label(), "•••• 1111");
    EXPECT_TRUE(BillingInfo::fromJson(Json::parse(R"({"methods":{"id":1}})")).methods.isEmpty());
    for (const char* bad : {R"({"methods":[1]})", R"({"methods":[{"brand":"Visa"}]})", R"({"nextChargeAt":5})",
                            R"({"planTitle":1})", R"({"recurrentsAvailable":"yes"})"})
        EXPECT_THROW(BillingInfo::fromJson(Json::parse(bad)), FormatException) << bad;
}

TEST(PaymentsRecord, EntriesMethodsAndPages)
{
    const auto page = PaymentsPage::fromJson(Json::parse(R"({"payments":[5,
        {"kind":"auto_renewal","status":"pending","amountRub":299,"createdAt":"2026-01-01T10:00:00Z","paidAt":7,
         "method":{"kind":"card","brand":"  ","last4":"123"}},
        {"kind":"gift","status":"canceled","refundPending":true,"method":{"kind":"sbp","brand":"X","last4":"1234"}},
        {"method":{"kind":"card","brand":" Mir ","last4":" 4242 "}},
        {"method":{"kind":"cash"}}],"hasMore":true,"nextCursor":"c2"})"));
    ASSERT_EQ(page.payments.size(), 4);   // the number is skipped
    const PaymentEntry& a = page.payments[0];
    EXPECT_EQ(a.kind, PaymentKind::autoRenewal);
    EXPECT_TRUE(a.isPending());
    EXPECT_EQ(a.createdAt, QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(a.paidAt, std::nullopt);
    ASSERT_TRUE(a.method);
    EXPECT_EQ(a.method->kind, "card");
    EXPECT_EQ(a.method->brand, std::nullopt);
    EXPECT_EQ(a.method->last4, std::nullopt);
    EXPECT_EQ(page.payments[1].kind, PaymentKind::other);
    EXPECT_TRUE(page.payments[1].isCanceled());
    EXPECT_TRUE(page.payments[1].refundPending);
    EXPECT_EQ(page.payments[1].method->brand, std::nullopt);   // sbp carries neither
    EXPECT_EQ(page.payments[2].method->brand, "Mir");
    EXPECT_EQ(page.payments[2].method->last4, "4242");
    EXPECT_EQ(page.payments[3].method, std::nullopt);
    EXPECT_TRUE(page.hasMore);
    EXPECT_EQ(page.nextCursor, "c2");

    EXPECT_TRUE(PaymentsPage::fromJson(Json::parse(R"({"payments":{}})")).payments.isEmpty());
    for (const char* bad : {R"({"payments":[{"id":5}]})", R"({"payments":[{"amountRub":"5"}]})",
                            R"({"hasMore":1})", R"({"nextCursor":2})"})
        EXPECT_THROW(PaymentsPage::fromJson(Json::parse(bad)), FormatException) << bad;
}

TEST(PayFailReason, NamesEachKindOfFailure)
{
    const struct {
        std::exception_ptr error;
        std::optional<QString> reason;
    } cases[] = {
        {std::make_exception_ptr(ApiError("d", "need_email", 409)), "need_email"},
        {std::make_exception_ptr(ApiError("d", "Need-Email", 409)), std::nullopt},
        {std::make_exception_ptr(ApiError("d", "", 409)), std::nullopt},
        {std::make_exception_ptr(ApiError("d", QString(41, u'a'), 409)), std::nullopt},
        {std::make_exception_ptr(OfferPayRejected("d", "offer_invalid", 409, {}, OfferPayRejection::unavailable, 5)),
         "offer_invalid"},
        {unreachable(), "net_unreachable"},
        {std::make_exception_ptr(ApiTimeout("x")), "timeout"},
        {std::make_exception_ptr(InvalidToken("x", std::nullopt)), "invalid_token"},
        {std::make_exception_ptr(UpstreamError("x")), "upstream"},
        {std::make_exception_ptr(RateLimited("x", "too_fast", 3)), "too_fast"},
        {std::make_exception_ptr(RateLimited("x", "", 3)), "rate_limited"},
        {std::make_exception_ptr(FormatException("x")), "net_other"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(payFailReason(c.error), c.reason) << describe(c.error);
}

TEST(IdempotencyKey, IsAFreshVersionFourUuid)
{
    static const QRegularExpression kUuid4(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    const QString a = newIdempotencyKey();
    const QString b = newIdempotencyKey();
    EXPECT_TRUE(kUuid4.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, b);
}

}  // namespace
