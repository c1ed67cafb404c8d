// The billing and payment-history clients over real HTTPS against the
// backend double's billing endpoints: what each operation sends, a payment
// from its start to a final status, the idempotency key that keeps a
// repeated payment single, and the error answers as they come off the wire.
#include "backend_double/backend_double.h"
#include "backend_double/account_endpoints.h"
#include "backend_double/billing_endpoints.h"
#include "backend_double/offer_endpoints.h"
#include "core/billing_api.h"
#include "core/device_headers.h"
#include "core/iso_time.h"
#include "core/pay_checks.h"
#include "core/payments_api.h"
#include "core/time_limit.h"
#include "platform/api_http_io.h"
#include "api_wire.h"

#include "support/counted_calls.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/server_list_fakes.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::Answer;
using backend_double::BackendDouble;
using backend_double::BillingEndpoints;
using backend_double::RecordedRequest;
using backend_double::TestCertificateAuthority;

namespace {

using Items = HeaderItems;

}  // namespace

// Header lists print as text in failures.
void PrintTo(const QList<std::pair<QString, QString>>& items, std::ostream* os)
{
    for (const auto& [n, v] : items)
        *os << n.toStdString() << ": " << v.toStdString() << "; ";
}

namespace {

std::string billingFailure(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const TrialApiException& x) {
        return x.toString().toStdString();
    } catch (const std::exception& x) {
        return x.what();
    }
}

const QRegularExpression kUuid4(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));

struct Billing : ApiWireTest {
    BillingEndpoints endpoints{server};
    const HttpHeaders profile{{"x-device-os", "macOS"}, {"x-ver-os", "14.5.0"},
                              {"user-agent", "Tarnwick/0.1.10 (macOS; macos-legacy)"}};
    const Items defaults{{"x-device-os", "macOS"},
                         {"x-ver-os", "14.5.0"},
                         {"user-agent", "Tarnwick/0.1.10 (macOS; macos-legacy)"},
                         {"X-Tw-App", "macos-legacy/0.1.10"},
                         {"x-hwid", "hw-1"}};

    BillingApiClient client(BillingApiClient::HeaderFunction headers = {})
    {
        if (!headers)
            headers = [this] { return RequestHeaders::apiDevice(profile, "macos-legacy/0.1.10", "hw-1"); };
        return BillingApiClient(calls.wrap(io->httpFunction()), hosts->apiBase(), std::move(headers), fakeRetryDelay(clock), {},
                                clock.timerFactory());
    }

    // A client over `keys`, as every billing client of one run shares them.
    BillingApiClient keyedClient(std::shared_ptr<PayAttemptKeys> keys)
    {
        return BillingApiClient(calls.wrap(io->httpFunction()), hosts->apiBase(),
                                [this] { return RequestHeaders::apiDevice(profile, "macos-legacy/0.1.10", "hw-1"); },
                                fakeRetryDelay(clock), {}, clock.timerFactory(), std::move(keys));
    }

    PaymentsApiClient history()
    {
        return PaymentsApiClient(calls.wrap(io->httpFunction()), hosts->apiBase(), fakeRetryDelay(clock), 20s,
                                 clock.timerFactory());
    }

    const RecordedRequest& last() const { return server.requests().back(); }

    Items withCall(Items call) const { return defaults + call; }
};

// Reads one request off the double's log.
struct Sent {
    QString method;
    QString path;
    QString query;
    Items headers;
    QByteArray body;
    bool operator==(const Sent&) const = default;
};

Sent sent(const RecordedRequest& r)
{
    return {r.method, r.path, r.query, sentHeaders(r), r.body};
}

void PrintTo(const Sent& s, std::ostream* os)
{
    *os << s.method.toStdString() << ' ' << s.path.toStdString() << '?' << s.query.toStdString() << ' '
        << s.body.toStdString() << " [";
    for (const auto& [n, v] : s.headers)
        *os << n.toStdString() << ": " << v.toStdString() << "; ";
    *os << ']';
}

TEST_F(Billing, EveryOperationSendsItsMethodPathHeadersAndBody)
{
    endpoints.cards = {Json{{"id", 7}, {"brand", "Visa"}, {"last4", "4242"}, {"isDefault", true}}};
    endpoints.refreshCardPaths();
    endpoints.history = {Json{{"kind", "subscription"}, {"status", "succeeded"}}};
    endpoints.offers["offer-1"] = 199;
    auto api = client();
    const Items bearer{{"Authorization", "Bearer session-1"}};
    const Items json{{"Authorization", "Bearer session-1"}, {"Content-Type", "application/json"}};

    EXPECT_EQ(runTask(api.plans()).plans.size(), 3);
    EXPECT_EQ(sent(last()), (Sent{"GET", "/app/v1/plans", "", defaults, ""}));

    const PayResponse pay = runTask(api.pay("session-1", true, QStringLiteral("offer-1"), "personal_1m",
                                            QStringLiteral("install-9"), false));
    const QString payKey = QString::fromUtf8(last().header("Idempotency-Key").value_or(QByteArray()));
    EXPECT_TRUE(kUuid4.match(payKey).hasMatch()) << payKey.toStdString();
    EXPECT_EQ(sent(last()), (Sent{"POST", "/app/v1/pay", "", withCall(json + Items{{"Idempotency-Key", payKey}}),
                                  R"({"planCode":"personal_1m","autoRenew":true,"installId":"install-9","offerToken":"offer-1"})"}));
    EXPECT_EQ(pay.paymentId, BillingEndpoints::paymentIdOf(0));

    runTask(api.paymentStatus("session-1", pay.paymentId));
    EXPECT_EQ(sent(last()), (Sent{"GET", "/app/v1/pay/" + pay.paymentId, "", withCall(bearer), ""}));

    runTask(api.warmUp());
    EXPECT_EQ(sent(last()), (Sent{"GET", "/health", "", defaults, ""}));

    runTask(api.planChange("session-1", "family"));
    EXPECT_EQ(sent(last()), (Sent{"GET", "/app/v1/plan-change", "plan=family", withCall(bearer), ""}));

    EXPECT_EQ(runTask(api.billing("session-1")).methods.size(), 1);
    EXPECT_EQ(sent(last()), (Sent{"GET", "/app/v1/billing", "", withCall(bearer), ""}));

    runTask(api.setAutoRenew("session-1", true));
    EXPECT_EQ(sent(last()), (Sent{"POST", "/app/v1/autorenew", "", withCall(json), R"({"enabled":true})"}));

    runTask(api.deleteCard("session-1", 7));
    EXPECT_EQ(sent(last()), (Sent{"DELETE", "/app/v1/cards/7", "", withCall(bearer), ""}));

    EXPECT_EQ(runTask(api.topups()).size(), 1);
    EXPECT_EQ(sent(last()), (Sent{"GET", "/app/v1/topups", "", defaults, ""}));

    runTask(api.topup("session-1", "traffic_50"));
    const QString topupKey = QString::fromUtf8(last().header("Idempotency-Key").value_or(QByteArray()));
    EXPECT_TRUE(kUuid4.match(topupKey).hasMatch()) << topupKey.toStdString();
    EXPECT_NE(topupKey, payKey);
    EXPECT_EQ(sent(last()), (Sent{"POST", "/app/v1/topup", "", withCall(json + Items{{"Idempotency-Key", topupKey}}),
                                  R"({"code":"traffic_50"})"}));

    EXPECT_EQ(runTask(history().payments(QStringLiteral("session-1"), std::nullopt)).payments.size(), 1);
    EXPECT_EQ(sent(last()), (Sent{"GET", "/app/v1/payments", "",
                                  Items{{"Cache-Control", "no-store"}, {"Authorization", "Bearer session-1"},
                                        {"User-Agent", "Mozilla/5.0"}},   // no default headers: the client's own agent
                                  ""}));
}

TEST_F(Billing, CallHeadersReplaceDefaultsOfTheSameNameInPlace)
{
    auto api = client([] {
        return HttpHeaders{{"authorization", "Bearer stale"}, {"X-Tw-App", "macos-legacy/0.1.10"},
                           {"Content-Type", "text/plain"}, {"user-agent", "Tarnwick/0.1.10"}};
    });
    runTask(api.setAutoRenew("session-1", false));
    EXPECT_EQ(sentHeaders(last()), (Items{{"Authorization", "Bearer session-1"},
                                          {"X-Tw-App", "macos-legacy/0.1.10"},
                                          {"Content-Type", "application/json"},
                                          {"user-agent", "Tarnwick/0.1.10"}}));
    // No defaults: only the call's own (and the HTTP client's agent).
    runTask(client([] { return HttpHeaders(); }).billing("session-1"));
    EXPECT_EQ(sentHeaders(last()), (Items{{"Authorization", "Bearer session-1"}, {"User-Agent", "Mozilla/5.0"}}));
}

TEST_F(Billing, APayBodyWritesOnlyTheMembersGiven)
{
    auto api = client();
    runTask(api.pay("session-1", false, std::nullopt, "family_1m"));
    EXPECT_EQ(last().body, R"({"planCode":"family_1m","autoRenew":false})");
    const QString firstKey = QString::fromUtf8(*last().header("Idempotency-Key"));
    EXPECT_TRUE(kUuid4.match(firstKey).hasMatch()) << firstKey.toStdString();

    endpoints.cards = {Json{{"id", 1}}};
    runTask(api.pay("session-1", true, std::nullopt, "family_1m", std::nullopt, true));
    EXPECT_EQ(last().body, R"({"planCode":"family_1m","autoRenew":true,"useSavedMethod":true})");
    EXPECT_NE(QString::fromUtf8(*last().header("Idempotency-Key")), firstKey);   // a new attempt, a new key
}

TEST_F(Billing, APaymentOpensAPageAndWalksToItsFinalStatus)
{
    endpoints.chargedRub = 249;
    endpoints.now = [] { return QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC); };
    auto api = client();
    const PayResponse pay = runTask(api.pay("session-1", true, std::nullopt, "personal_1m"));
    ASSERT_TRUE(pay.confirmationUrl);
    EXPECT_TRUE(pay.confirmationUrl->startsWith("https://"));
    EXPECT_FALSE(pay.reused);
    EXPECT_EQ(pay.renewalAmountRub, 299);
    EXPECT_EQ(pay.pid8(), "5eed0001");
    EXPECT_EQ(runTask(io->httpFunction()("GET", QUrl(*pay.confirmationUrl), {}, std::nullopt)).status, 200);

    const PaymentStatusResponse first = runTask(api.paymentStatus("session-1", pay.paymentId));
    EXPECT_EQ(first.status, "pending");
    EXPECT_EQ(first.amountRub, 249);
    EXPECT_EQ(payAmountVerdict(first.amountRub, 299), PayAmountVerdict::lower);
    const PaymentStatusResponse done = runTask(api.paymentStatus("session-1", pay.paymentId));
    EXPECT_TRUE(done.isSucceeded());
    EXPECT_EQ(done.expireAt, QDateTime(QDate(2026, 2, 1), QTime(12, 0), Qt::UTC));

    endpoints.statusSteps = {"pending", "pending", "canceled"};
    const PayResponse topup = runTask(api.topup("session-1", "traffic_50"));
    QStringList seen;
    for (int i = 0; i < 4; ++i)
        seen << runTask(api.paymentStatus("session-1", topup.paymentId)).status;
    EXPECT_EQ(seen, (QStringList{"pending", "pending", "canceled", "canceled"}));

    EXPECT_EQ(billingFailure(failureOf(api.paymentStatus("session-1", BillingEndpoints::paymentIdOf(9)))),
              "ApiError: no such payment");
    EXPECT_EQ(billingFailure(failureOf(api.paymentStatus("stale", pay.paymentId))), "InvalidToken: session expired");
}

// The double acts as the backend: a paid plan extends the account it serves
// on /me, counted from the present (or from the end of paid time still left),
// and the paid-until date of the payment is the account's.
TEST_F(Billing, APaidPlanExtendsTheAccountFromNow)
{
    // Whole seconds: the double's dates are texts that keep no more.
    const QDateTime accountMadeAfter = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), QTimeZone::utc());
    backend_double::AccountEndpoints accounts(server);
    endpoints.account = &accounts.account;
    const QDateTime t0(QDate(2026, 6, 10), QTime(9, 0), Qt::UTC);
    endpoints.now = [t0] { return t0; };
    auto api = client();
    const auto me = [this] {
        HttpHeaders headers{{"Authorization", "Bearer session-1"}};
        const HttpResult r =
            runTask(io->httpFunction()("GET", QUrl(hosts->apiBase() + "/app/v1/me"), headers, std::nullopt));
        EXPECT_EQ(r.status, 200);
        return Json::parse(r.body.toStdString());
    };
    const auto paid = [&](const QString& code) {
        const PayResponse pay = code.startsWith("traffic_") ? runTask(api.topup("session-1", code))
                                                            : runTask(api.pay("session-1", false, std::nullopt, code));
        runTask(api.paymentStatus("session-1", pay.paymentId));
        const PaymentStatusResponse done = runTask(api.paymentStatus("session-1", pay.paymentId));
        EXPECT_TRUE(done.isSucceeded());
        // Asked again, a succeeded payment adds nothing more.
        EXPECT_EQ(runTask(api.paymentStatus("session-1", pay.paymentId)).expireAt, done.expireAt);
        return done.expireAt;
    };

    // A trial (its days counted from the real present) becomes a year of the plan from now.
    const QDateTime trialEnd = QDateTime::fromString(QString::fromStdString(me()["expireAt"].get<std::string>()), Qt::ISODate);
    EXPECT_GE(trialEnd, accountMadeAfter.addDays(7)) << "the trial's date follows the clock";
    EXPECT_LE(trialEnd, QDateTime::currentDateTimeUtc().addDays(7)) << "the trial's date follows the clock";
    EXPECT_EQ(paid("personal_12m"), t0.addMonths(12));
    Json account = me();
    EXPECT_EQ(account["status"], "active");
    EXPECT_EQ(QDateTime::fromString(QString::fromStdString(account["expireAt"].get<std::string>()), Qt::ISODate),
              t0.addMonths(12));
    EXPECT_EQ(account["daysLeft"], t0.daysTo(t0.addMonths(12)));
    EXPECT_EQ(account["planCode"], "personal_12m");
    EXPECT_EQ(account["planTitle"], "Личная");

    // Paid time still left is kept: a month more starts where the year ends.
    EXPECT_EQ(paid("family_1m"), t0.addMonths(13));
    account = me();
    EXPECT_EQ(account["planCode"], "family_1m");
    EXPECT_EQ(account["deviceLimit"], 6);

    // A top-up buys traffic, not time: an account without a traffic limit
    // gets none; one with a limit has it raised by the pack's GB.
    endpoints.statusSteps = {"succeeded"};
    EXPECT_EQ(paid("traffic_50"), t0.addMonths(13));
    EXPECT_FALSE(me().contains("trafficLimitGb"));
    accounts.account["trafficLimitGb"] = 100;
    EXPECT_EQ(paid("traffic_50"), t0.addMonths(13));
    account = me();
    EXPECT_EQ(account["trafficLimitGb"], 150);
    EXPECT_EQ(account["planCode"], "family_1m");

    // An ended plan starts again from now.
    accounts.account["status"] = "expired";
    accounts.account["expireAt"] = "2026-05-01T00:00:00Z";
    EXPECT_EQ(paid("personal_1m"), t0.addMonths(1));
    EXPECT_EQ(me()["status"], "active");
}

TEST_F(Billing, ASavedCardIsChargedWithoutAPage)
{
    auto api = client();
    try {
        runTask(api.pay("session-1", false, std::nullopt, "personal_1m", std::nullopt, true));
        FAIL() << "charged without a card";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.code(), "no_saved_method");
    }
    endpoints.cards = {Json{{"id", 3}, {"brand", "Mir"}, {"last4", "0001"}}};
    const PayResponse charged = runTask(api.pay("session-1", false, std::nullopt, "personal_1m", std::nullopt, true));
    EXPECT_EQ(charged.confirmationUrl, std::nullopt);
    EXPECT_TRUE(runTask(api.paymentStatus("session-1", charged.paymentId)).status == "pending");
}

TEST_F(Billing, APaymentAskedForAgainAfterALostAnswerIsMadeOnce)
{
    endpoints.payAnswerDelay = 31s;
    auto api = client();
    auto lost = api.pay("session-1", false, std::nullopt, "personal_1m", std::nullopt, false);
    ASSERT_TRUE(processEventsUntil([&] { return server.count("POST", "/app/v1/pay") == 1; }));
    clock.advance(30s);
    EXPECT_EQ(billingFailure(failureOf(std::move(lost))),
              "ApiTimeout: POST " + hosts->apiBase().toStdString() + "/app/v1/pay timed out");
    EXPECT_EQ(endpoints.payments().size(), 1);   // the server made it all the same

    // Another plan meanwhile is another attempt; it does not close the open one.
    endpoints.payAnswerDelay = 0ms;
    const PayResponse family = runTask(api.pay("session-1", false, std::nullopt, "family_1m", std::nullopt, false));
    EXPECT_FALSE(family.reused);
    EXPECT_EQ(endpoints.payments().size(), 2);

    // The same request again (the user presses pay once more): the same attempt.
    const PayResponse again = runTask(api.pay("session-1", false, std::nullopt, "personal_1m", std::nullopt, false));
    EXPECT_TRUE(again.reused);
    EXPECT_EQ(again.paymentId, endpoints.payments().front().id);
    EXPECT_EQ(endpoints.payments().size(), 2);
    clock.advance(2s);   // the lost answer arrives at last, to nobody

    // That answer settled the attempt: paying for the same plan now is a new payment.
    const PayResponse other = runTask(api.pay("session-1", false, std::nullopt, "personal_1m", std::nullopt, false));
    EXPECT_FALSE(other.reused);
    EXPECT_EQ(endpoints.payments().size(), 3);
}

TEST_F(Billing, ATimedOutSavedCardChargeRetriedAfterARestartIsChargedOnce)
{
    endpoints.cards = {Json{{"id", 3}, {"brand", "Mir"}, {"last4", "0001"}}};
    endpoints.refreshCardPaths();
    // The keychain outlives the runs; each run has its own keys and client.
    auto keychain = std::make_shared<MemoryStorage>();
    auto run = [&] { return keyedClient(std::make_shared<PayAttemptKeys>(keychain, clock.wall())); };
    const auto charge = [](BillingApiClient& api) {
        return api.pay("session-1", false, std::nullopt, "personal_1m", std::nullopt, true);
    };
    const auto keyOf = [](const RecordedRequest& r) { return r.header("Idempotency-Key").value_or(QByteArray()); };

    endpoints.payAnswerDelay = 31s;
    {
        auto first = run();
        auto lost = charge(first);
        ASSERT_TRUE(processEventsUntil([&] { return server.count("POST", "/app/v1/pay") == 1; }));
        clock.advance(30s);
        EXPECT_EQ(billingFailure(failureOf(std::move(lost))),
                  "ApiTimeout: POST " + hosts->apiBase().toStdString() + "/app/v1/pay timed out");
    }   // the app quits before the late answer
    const QByteArray timedOutKey = keyOf(last());
    ASSERT_EQ(endpoints.payments().size(), 1);   // the card was charged all the same
    ASSERT_TRUE(keychain->items.contains(QStringLiteral("payAttempts")));
    clock.advance(2s);

    // The next start retries the charge: the same key, the same payment.
    endpoints.payAnswerDelay = 0ms;
    auto second = run();
    const PayResponse retried = runTask(charge(second));
    EXPECT_EQ(keyOf(last()), timedOutKey);
    EXPECT_TRUE(retried.reused);
    EXPECT_EQ(retried.paymentId, endpoints.payments().front().id);
    EXPECT_EQ(endpoints.payments().size(), 1);
    // That answer was final: nothing is left to keep.
    EXPECT_FALSE(keychain->items.contains(QStringLiteral("payAttempts")));

    // A final answer's key is not used again, in this run nor the next.
    auto third = run();
    const PayResponse renewed = runTask(charge(third));
    EXPECT_NE(keyOf(last()), timedOutKey);
    EXPECT_FALSE(renewed.reused);
    EXPECT_EQ(endpoints.payments().size(), 2);
}

TEST_F(Billing, AnOpenAttemptKeptOverARestartExpiresAfterADay)
{
    auto keychain = std::make_shared<MemoryStorage>();
    auto run = [&] { return keyedClient(std::make_shared<PayAttemptKeys>(keychain, clock.wall())); };
    const auto keyOf = [](const RecordedRequest& r) { return r.header("Idempotency-Key").value_or(QByteArray()); };
    struct Case {
        const char* name;
        Millis before;
        bool sameKey;
    };
    for (const Case c : {Case{"an hour later", 1h, true}, Case{"a day later", 24h, false}}) {
        SCOPED_TRACE(c.name);
        server.answerOnce("POST", "/app/v1/pay", BillingEndpoints::htmlError(502));
        {
            auto first = run();
            (void)failureOf(first.pay("session-1", false, std::nullopt, "personal_1m"));
        }
        const QByteArray open = keyOf(last());
        clock.advance(c.before);
        auto next = run();
        runTask(next.pay("session-1", false, std::nullopt, "personal_1m"));
        EXPECT_EQ(keyOf(last()) == open, c.sameKey);
        EXPECT_FALSE(keychain->items.contains(QStringLiteral("payAttempts")));
    }
    // A kept list that is not one is read as no open attempt.
    keychain->items[QStringLiteral("payAttempts")] = "[not json";
    auto broken = run();
    runTask(broken.pay("session-1", false, std::nullopt, "personal_1m"));
    EXPECT_FALSE(keychain->items.contains(QStringLiteral("payAttempts")));
}

TEST_F(Billing, AServerFailureKeepsTheAttemptOpenARefusalClosesIt)
{
    struct Case {
        const char* name;
        Answer answer;
        bool sameKeyNext;
    };
    const Case cases[] = {
        {"gateway", BillingEndpoints::htmlError(502), true},
        {"server", BillingEndpoints::error(500, "internal", "down"), true},
        {"refused", BillingEndpoints::error(409, "need_email", "add an e-mail"), false},
        {"rate limited", BillingEndpoints::error(403, "rate_limited", "later"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto api = client();
        server.answerOnce("POST", "/app/v1/topup", c.answer);
        (void)failureOf(api.topup("session-1", "traffic_50"));
        const QByteArray first = last().header("Idempotency-Key").value_or(QByteArray());
        runTask(api.topup("session-1", "traffic_50"));
        const QByteArray second = last().header("Idempotency-Key").value_or(QByteArray());
        EXPECT_EQ(first == second, c.sameKeyNext);
    }
}

TEST_F(Billing, ClientsSharingTheAttemptKeysRepeatEachOthersOpenAttempts)
{
    auto keys = std::make_shared<PayAttemptKeys>();
    auto make = [&] { return keyedClient(keys); };
    server.answerOnce("POST", "/app/v1/pay", BillingEndpoints::htmlError(502));
    (void)failureOf(make().pay("session-1", false, std::nullopt, "personal_1m"));
    const QByteArray first = last().header("Idempotency-Key").value_or(QByteArray());
    // A page opened anew takes a new client: the attempt is the same.
    runTask(make().pay("session-1", false, std::nullopt, "personal_1m"));
    EXPECT_EQ(last().header("Idempotency-Key").value_or(QByteArray()), first);
    // Another session asking for the same plan is another attempt.
    server.answerOnce("POST", "/app/v1/pay", BillingEndpoints::htmlError(502));
    (void)failureOf(make().pay("session-2", false, std::nullopt, "personal_1m"));
    const QByteArray second = last().header("Idempotency-Key").value_or(QByteArray());
    EXPECT_NE(second, first);
    // Only the failed attempt is still open: it repeats its key, the paid one does not.
    server.answerOnce("POST", "/app/v1/pay", BillingEndpoints::htmlError(502));
    (void)failureOf(make().pay("session-2", false, std::nullopt, "personal_1m"));
    EXPECT_EQ(last().header("Idempotency-Key").value_or(QByteArray()), second);
    runTask(make().pay("session-1", false, std::nullopt, "personal_1m"));
    const QByteArray again = last().header("Idempotency-Key").value_or(QByteArray());
    EXPECT_NE(again, first);
    EXPECT_NE(again, second);
}

// One purchase through everything that can happen between two tries of it:
// the answer of a saved-card charge is lost, the app restarts, the offer is
// fetched again and carries a new token, the install id is gone after the
// restart. The server sees one key and one body, and charges once.
TEST_F(Billing, OnePurchaseIsChargedOnceWhateverChangesBetweenItsTries)
{
    endpoints.cards = {Json{{"id", 3}, {"brand", "Mir"}, {"last4", "0001"}}};
    endpoints.refreshCardPaths();
    backend_double::OfferEndpoints offers(server);
    offers.rotateToken = true;
    offers.tokenIssued = [this](const QString& token) { endpoints.offers[token] = 1990; };
    const auto fetchToken = [this] {
        const HttpResult r = runTask(io->httpFunction()("GET", QUrl(hosts->apiBase() + "/app/v1/offer"),
                                                        HttpHeaders{{"Authorization", "Bearer session-1"}}, std::nullopt));
        return QString::fromStdString(Json::parse(r.body.toStdString())["offer"]["offerToken"].get<std::string>());
    };
    auto keychain = std::make_shared<MemoryStorage>();
    auto run = [&] { return keyedClient(std::make_shared<PayAttemptKeys>(keychain, clock.wall())); };
    const PayPurchase purchase{QStringLiteral("spring-1"), 1990};
    const auto charge = [&](BillingApiClient& api, QString token, std::optional<QString> installId) {
        return api.pay("session-1", true, token, "personal_12m", installId, true, purchase);
    };

    const QString first = fetchToken();
    endpoints.payAnswerDelay = 31s;
    {
        auto api = run();
        auto lost = charge(api, first, QStringLiteral("install-9"));
        ASSERT_TRUE(processEventsUntil([&] { return server.count("POST", "/app/v1/pay") == 1; }));
        clock.advance(30s);
        EXPECT_EQ(billingFailure(failureOf(std::move(lost))),
                  "ApiTimeout: POST " + hosts->apiBase().toStdString() + "/app/v1/pay timed out");
    }
    const QByteArray sentBody = last().body;
    EXPECT_EQ(sentBody, QByteArray(R"({"planCode":"personal_12m","autoRenew":true,"installId":"install-9","offerToken":")") +
                            first.toUtf8() + R"(","useSavedMethod":true,"amountRub":1990})");
    endpoints.payAnswerDelay = 0ms;
    clock.advance(2s);

    // The restart: the offer is read again (a new token), the connection is reset.
    endpoints.lostPayAnswers = {Answer::of(Answer::Kind::reset)};
    {
        auto api = run();
        const QString second = fetchToken();
        ASSERT_NE(second, first);
        (void)failureOf(charge(api, second, QStringLiteral("install-9")));
    }
    // Another restart, without the install id this time: the payment is named at last.
    auto api = run();
    const PayResponse named = runTask(charge(api, fetchToken(), std::nullopt));
    EXPECT_TRUE(named.reused);
    EXPECT_EQ(named.paymentId, endpoints.payments().front().id);

    EXPECT_EQ(endpoints.charges(), 1);
    ASSERT_EQ(endpoints.requestsByKey().size(), 1);
    EXPECT_EQ(endpoints.requestsByKey().first(), 3);
    for (const RecordedRequest& r : server.requests()) {
        if (r.path == "/app/v1/pay") {
            EXPECT_EQ(r.body, sentBody);
        }
    }
    EXPECT_FALSE(keychain->items.contains(QStringLiteral("payAttempts")));
}

// Keys kept by the version before this one: named by the whole body, no body
// stored. The same request finds its key and sends the body it sends today.
TEST_F(Billing, AnAttemptKeptByTheOlderVersionIsStillRepeated)
{
    auto keychain = std::make_shared<MemoryStorage>();
    const QString body = R"({"planCode":"personal_1m","autoRenew":false})";
    const QString session =
        QString::fromLatin1(QCryptographicHash::hash("session-1", QCryptographicHash::Sha256).toHex());
    keychain->items[QStringLiteral("payAttempts")] = QString::fromStdString(
        Json{{"attempts", Json::array({Json{{"attempt", ("/app/v1/pay\n" + session + "\n" + body).toStdString()},
                                            {"key", "0b5e0b5e-0000-4000-8000-000000000001"},
                                            {"openedAt", isoUtcText(clock.wall()()).toStdString()}}})}}
            .dump());
    auto api = keyedClient(std::make_shared<PayAttemptKeys>(keychain, clock.wall()));
    runTask(api.pay("session-1", false, std::nullopt, "personal_1m"));
    EXPECT_EQ(last().header("Idempotency-Key"), "0b5e0b5e-0000-4000-8000-000000000001");
    EXPECT_EQ(last().body, body.toUtf8());
}

TEST_F(Billing, TwoRequestsForOnePurchaseAtOnceSendOneAndShareItsAnswer)
{
    endpoints.offers["ot-1"] = 199;
    endpoints.offers["ot-2"] = 199;
    auto keys = std::make_shared<PayAttemptKeys>();
    auto a = keyedClient(keys);
    auto b = keyedClient(keys);
    const PayPurchase purchase{QStringLiteral("spring-1"), 199};
    auto first = startTask(a.pay("session-1", false, QStringLiteral("ot-1"), "personal_1m", std::nullopt, false, purchase));
    auto second = startTask(b.pay("session-1", false, QStringLiteral("ot-2"), "personal_1m", std::nullopt, false, purchase));
    ASSERT_TRUE(processEventsUntil([&] { return first->done && second->done; }));
    ASSERT_TRUE(first->value && second->value);
    EXPECT_EQ(first->value->paymentId, second->value->paymentId);
    EXPECT_EQ(server.count("POST", "/app/v1/pay"), 1);
    EXPECT_EQ(endpoints.payments().size(), 1);
}

TEST_F(Billing, ASavedCardIsChargedOnlyAtTheConfirmedAmount)
{
    endpoints.cards = {Json{{"id", 3}}};
    endpoints.offers["ot-1"] = 199;
    auto api = client();
    try {
        runTask(api.pay("session-1", false, QStringLiteral("ot-1"), "personal_1m", std::nullopt, true,
                        PayPurchase{QStringLiteral("spring-1"), 149}));
        FAIL() << "charged at another amount";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.code(), "price_changed");
    }
    EXPECT_EQ(endpoints.charges(), 0);
    // A definite refusal: the next try is a new attempt, at the amount now confirmed.
    const QByteArray refusedKey = *last().header("Idempotency-Key");
    runTask(api.pay("session-1", false, QStringLiteral("ot-1"), "personal_1m", std::nullopt, true,
                    PayPurchase{QStringLiteral("spring-1"), 199}));
    EXPECT_NE(*last().header("Idempotency-Key"), refusedKey);
    EXPECT_EQ(endpoints.charges(), 1);
    // Only an open attempt is asked for again; none is open now.
    PayPurchase resume{QStringLiteral("spring-1"), 199};
    resume.openOnly = true;
    EXPECT_THROW(runTask(api.pay("session-1", false, QStringLiteral("ot-1"), "personal_1m", std::nullopt, true, resume)),
                 PayAttemptClosed);
    EXPECT_EQ(endpoints.charges(), 1);
}

TEST_F(Billing, ThePlanChangeTargetIsOneEncodedQueryValue)
{
    endpoints.planChanges["fam&ily#1"] =
        Json::parse(R"({"kind":"upgrade","fromPlan":"personal","toPlan":"fam&ily#1","remainingDays":20,
                        "convertedDays":12,"currentExpireAt":"2026-02-01T00:00:00Z"})");
    auto api = client();
    const auto change = runTask(api.planChange("session-1", "fam&ily#1"));
    EXPECT_EQ(last().query, "plan=fam%26ily%231");
    ASSERT_TRUE(change);
    EXPECT_EQ(change->kind, PlanChangeKind::upgrade);
    EXPECT_EQ(change->convertedDays, 12);

    const auto none = runTask(api.planChange("session-1", "personal"));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->kind, PlanChangeKind::none);

    endpoints.planChanges["family"] = Json::parse(R"({"kind":"downgrade","fromPlan":"family","toPlan":"personal"})");
    server.answerOnce("GET", "/app/v1/plan-change", Answer::json(200, R"({"kind":"maybe"})"));
    EXPECT_EQ(runTask(api.planChange("session-1", "family")), std::nullopt);
    const PayResponse pay = runTask(api.pay("session-1", false, std::nullopt, "family_1m"));
    ASSERT_TRUE(pay.planChange);   // a pay answer carries the preview of its family
    EXPECT_EQ(pay.planChange->kind, PlanChangeKind::downgrade);
}

TEST_F(Billing, CardsAndAutoRenew)
{
    auto api = client();
    EXPECT_EQ(billingFailure(failureOf(api.setAutoRenew("session-1", true))), "ApiError: no saved card to charge");
    endpoints.cards = {Json{{"id", 5}, {"brand", "Visa"}, {"last4", "4242"}, {"isDefault", true}},
                       Json{{"id", 6}, {"kind", "sbp"}}};
    endpoints.nextChargeAt = "2026-02-01T12:00:00Z";
    endpoints.nextChargeRub = 299;
    endpoints.refreshCardPaths();
    runTask(api.setAutoRenew("session-1", true));
    const BillingInfo info = runTask(api.billing("session-1"));
    EXPECT_EQ(info.autoRenew, true);
    EXPECT_TRUE(info.recurrentsAvailable);
    ASSERT_EQ(info.methods.size(), 2);
    EXPECT_EQ(info.methods[0].label(), "Visa •••• 4242");
    EXPECT_EQ(info.methods[1].kind, "sbp");
    EXPECT_EQ(info.nextChargeRub, 299);
    EXPECT_EQ(info.nextChargeAt, QDateTime(QDate(2026, 2, 1), QTime(12, 0), Qt::UTC));

    runTask(api.deleteCard("session-1", 5));
    EXPECT_EQ(endpoints.cards.size(), 1);
    EXPECT_EQ(billingFailure(failureOf(api.deleteCard("session-1", 5))), "ApiError: no such card");
    EXPECT_EQ(billingFailure(failureOf(api.deleteCard("stale", 6))), "InvalidToken: session expired");
}

TEST_F(Billing, TheHistoryComesInCursorPages)
{
    for (int i = 1; i <= 5; ++i)
        endpoints.history.append(Json{{"kind", "subscription"}, {"amountRub", 100 * i}});
    auto api = history();
    QList<qint64> amounts;
    std::optional<QString> cursor;
    QStringList queries;
    do {
        const PaymentsPage page = runTask(api.payments(QStringLiteral("session-1"), cursor));
        queries << last().query;
        for (const PaymentEntry& e : page.payments)
            amounts << e.amountRub.value_or(0);
        cursor = page.hasMore ? page.nextCursor : std::nullopt;
    } while (cursor);
    EXPECT_EQ(amounts, (QList<qint64>{100, 200, 300, 400, 500}));
    EXPECT_EQ(queries, (QStringList{"", "cursor=2", "cursor=4"}));

    EXPECT_EQ(billingFailure(failureOf(api.payments(std::nullopt, std::nullopt))), "InvalidToken: session expired");
    EXPECT_FALSE(last().header("Authorization"));
    EXPECT_EQ(billingFailure(failureOf(api.payments(QStringLiteral("session-1"), QStringLiteral("a b&c")))),
              "ApiError: unknown cursor");
    EXPECT_EQ(last().query, "cursor=a%20b%26c");
}

struct WireError {
    const char* name;
    Answer answer;
    const char* error;
};

TEST_F(Billing, ScriptedErrorsComeOffTheWireAsTheirMembers)
{
    const WireError cases[] = {
        {"offer", BillingEndpoints::error(409, "offer_expired", "late", Json{{"fullRub", 990}}),
         "OfferPayRejected(offer_expired, fullRub=990, http=409)"},
        {"needEmail", BillingEndpoints::error(409, "need_email", "add an e-mail", Json{{"hasEmail", true}}),
         "ApiError: add an e-mail"},
        {"banned", BillingEndpoints::error(403, "user_banned", "banned"), "ApiError: banned"},
        {"rateLimited", BillingEndpoints::error(403, "rate_limited", "later", Json{{"retry_after_s", 12.7}}),
         "RateLimited: later"},
        {"bare401", BillingEndpoints::emptyError(401), "UpstreamError: invalid JSON (HTTP 401)"},
        {"bare429", BillingEndpoints::emptyError(429), "UpstreamError: invalid JSON (HTTP 429)"},
        {"html502", BillingEndpoints::htmlError(502), "UpstreamError: invalid JSON (HTTP 502)"},
        {"down", BillingEndpoints::error(500, "internal", "down"), "UpstreamError: down"},
    };
    auto api = client();
    for (const WireError& c : cases) {
        server.answerOnce("POST", "/app/v1/pay", c.answer);
        EXPECT_EQ(billingFailure(failureOf(api.pay("session-1", false, std::nullopt, "personal_1m"))), c.error) << c.name;
    }
    EXPECT_EQ(server.count("POST", "/app/v1/pay"), static_cast<int>(std::size(cases)));   // none was sent twice
    EXPECT_TRUE(endpoints.payments().isEmpty());
}

TEST_F(Billing, TheDoubleRefusesWhatTheRealServerRefuses)
{
    auto api = client();
    try {
        runTask(api.pay("session-1", false, QStringLiteral("unknown-offer"), "family_1m"));
        FAIL() << "an unknown offer was taken";
    } catch (const OfferPayRejected& e) {
        EXPECT_EQ(e.rejection(), OfferPayRejection::unavailable);
        EXPECT_EQ(e.fullRub(), 499);
    }
    endpoints.offers["spring"] = 199;
    EXPECT_EQ(runTask(api.pay("session-1", false, QStringLiteral("spring"), "family_1m")).paymentId,
              BillingEndpoints::paymentIdOf(0));
    EXPECT_EQ(endpoints.payments().front().amountRub, 199);

    EXPECT_EQ(billingFailure(failureOf(api.pay("session-1", false, std::nullopt, "gold_1m"))), "ApiError: no such plan");
    endpoints.paymentsEnabled = false;
    try {
        runTask(api.topup("session-1", "traffic_50"));
        FAIL() << "paid while payments are off";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.code(), "payments_disabled");
        EXPECT_EQ(e.status(), 500);
    }
    EXPECT_EQ(billingFailure(failureOf(api.pay("stale", false, std::nullopt, "family_1m"))), "InvalidToken: session expired");
}

}  // namespace
