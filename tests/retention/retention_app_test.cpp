// The uninstall-retention app and its sheet over real HTTPS against the
// backend double: the funnel's reports as the telemetry endpoint took them,
// the offer roads, the purchase and the decline, on fake timers.
#include "retention_app/retention_app.h"
#include "retention_app/retention_sheet.h"

#include "backend_double/account_endpoints.h"
#include "backend_double/backend_double.h"
#include "backend_double/billing_endpoints.h"
#include "backend_double/offer_endpoints.h"
#include "backend_double/telemetry_endpoints.h"
#include "../tools/api_wire.h"

#include "support/counted_calls.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/server_list_fakes.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace backend_double;

namespace {

struct Retention : ::testing::Test {
    FakeClock clock;
    BackendDouble server{TestCertificateAuthority::shared(), clock.timerFactory()};
    OfferEndpoints offers{server};
    TelemetryEndpoints telemetry{server};
    BillingEndpoints billing{server};
    AccountEndpoints account{server};
    std::shared_ptr<BackendEndpoints> hosts;
    std::unique_ptr<ApiHttpIo> io;
    CountedCalls calls;
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    bool keychainBroken = false;

    QList<int> exits;
    QStringList opened;
    bool openAnswer = true;
    QList<RetentionQuestion> questions;
    bool answerYes = true;
    std::unique_ptr<QWidget> shown;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen(QHostAddress("127.0.0.2")));
        hosts = wireHosts(server, clock);
        io = wirePipeline(hosts, clock);
        storage->items["clientToken"] = "session-1";
        storage->items["accountEmail"] = "user@example.com";
        // The server honours the retention offer's token.
        billing.offers[QStringLiteral("rt-1")] = 179;
    }

    void TearDown() override
    {
        shown.reset();
        server.refuseAll();
        server.closeConnections();
        EXPECT_TRUE(processEventsUntil([this] { return calls.allEnded(); }));
    }

    static QCoro::Task<bool> answer(bool value) { co_return value; }
    static QCoro::Task<> done() { co_return; }

    RetentionPorts ports()
    {
        RetentionPorts p;
        p.baseUrl = hosts->apiBase();
        p.funnel.http = calls.wrap(io->httpFunction());
        p.funnel.storage = [this]() -> std::shared_ptr<SecureStorage> {
            if (keychainBroken)
                throw std::runtime_error("keychain unavailable");
            return storage;
        };
        p.funnel.deviceId = [] {
            return [](QString id) -> QCoro::Task<QString> { co_return id; }(QStringLiteral("hw-1"));
        };
        p.funnel.timers = clock.timerFactory();
        p.funnel.clock = clock.wall();
        p.exit = [this](int status) { exits << status; };
        p.openUrl = [this](QString url) {
            opened << url;
            return answer(openAnswer);
        };
        p.ask = [this](RetentionQuestion q) {
            questions << q;
            return answer(answerYes);
        };
        p.showWindow = [this](QWidget* sheet) {
            shown.reset(sheet);
            return done();
        };
        p.retryDelay = fakeRetryDelay(clock);
        return p;
    }

    void start() { runTask(runRetentionApp(ports()), 20s); }
    RetentionSheet& sheet()
    {
        auto* s = qobject_cast<RetentionSheet*>(shown.get());
        EXPECT_NE(s, nullptr);
        return *s;
    }
    // Lets the sheet's own lookups finish.
    void settle() { processEventsUntil([this] { return calls.allEnded(); }, 5s); }

    QStringList events() const
    {
        QStringList out;
        for (const Json& e : telemetry.acceptedEvents())
            out << QString::fromStdString(e.value("type", std::string()));
        return out;
    }
    Json eventData(int index) const { return telemetry.acceptedEvents().at(index).value("data", Json::object()); }
    QList<RecordedRequest> requestsTo(const QString& path) const
    {
        QList<RecordedRequest> out;
        for (const RecordedRequest& r : server.requests())
            if (r.path == path)
                out << r;
        return out;
    }
};

}  // namespace

TEST_F(Retention, OfferShownWithItsReportsAndAuthorizationOnlyAfterTheStart)
{
    start();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(exits.isEmpty());
    EXPECT_EQ(events(), (QStringList{"uninstall_started", "uninstall_offer_shown"}));
    const auto posts = requestsTo("/app/v1/telemetry");
    ASSERT_EQ(posts.size(), 2);
    EXPECT_TRUE(posts[0].header("Authorization").has_value() == false);
    EXPECT_EQ(posts[1].header("Authorization").value_or(QByteArray()), QByteArray("Bearer session-1"));
    EXPECT_EQ(eventData(1).value("campaign_id", std::string()), "stay-1");
    EXPECT_EQ(eventData(0).value("build", std::string()), "modern");
    const auto offer = requestsTo("/app/v1/offer/retention");
    ASSERT_EQ(offer.size(), 1);
    EXPECT_EQ(offer[0].header("Authorization").value_or(QByteArray()), QByteArray("Bearer session-1"));
    EXPECT_EQ(offer[0].header("x-hwid").value_or(QByteArray()), QByteArray("hw-1"));
    EXPECT_EQ(json_read::parse(offer[0].body).value(),
              Json::parse(R"({"trigger": "uninstall", "build": "modern", "version": "0.1.10"})"));
}

TEST_F(Retention, TelemetryOffInSettingsStillShowsTheOfferWithoutReports)
{
    storage->items["settings"] = R"({"telemetry": false})";
    start();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(requestsTo("/app/v1/telemetry").isEmpty());
}

TEST_F(Retention, UnreadableKeychainRunsWithoutTokenAndWithoutReports)
{
    keychainBroken = true;
    start();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(requestsTo("/app/v1/telemetry").isEmpty());
    EXPECT_TRUE(requestsTo("/app/v1/offer/retention").at(0).header("Authorization").has_value() == false);
}

TEST_F(Retention, NoTokenMeansNoLookupAndThePurchaseSaysTryLater)
{
    storage->items.remove("clientToken");
    start();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(requestsTo("/app/v1/offer/retention").at(0).header("Authorization").has_value() == false);
    runTask(sheet().accept());
    EXPECT_EQ(sheet().error(), "Не получилось создать платёж. Попробуйте позже.");
    EXPECT_TRUE(requestsTo("/app/v1/plan-change").isEmpty());
    EXPECT_TRUE(requestsTo("/app/v1/pay").isEmpty());
}

TEST_F(Retention, DeclinedOffersAreSkippedWithTheirReason)
{
    struct Case {
        std::optional<QString> reason;   // nothing: the reply names none
        std::string expected;
    };
    for (const Case& c : {Case{QString("not_eligible"), "not_eligible"}, Case{std::nullopt, "server_error"}}) {
        exits.clear();
        // A declined reply names its reason; an incomplete one comes back as declined without one.
        offers.retentionAvailable = !c.reason.has_value();
        if (c.reason)
            offers.retentionReason = *c.reason;
        else
            offers.retention = Json{{"available", false}};
        const int before = telemetry.acceptedEvents().size();
        start();
        EXPECT_EQ(exits, QList<int>{0});
        EXPECT_FALSE(shown);
        const QList<Json> all = telemetry.acceptedEvents();
        ASSERT_EQ(all.size() - before, 3);
        EXPECT_EQ(all[before + 1]["type"], "uninstall_offer_skipped");
        EXPECT_EQ(all[before + 1]["data"]["reason"], c.expected);
        EXPECT_EQ(all[before + 2]["type"], "uninstall_completed");
        EXPECT_EQ(all[before + 2]["data"]["offer_shown"], false);
    }
}

TEST_F(Retention, AnswerAfterThreeSecondsCountsAsNoNetwork)
{
    server.answerWith("POST", "/app/v1/offer/retention",
                      [](const RecordedRequest&) { return Answer::json(200, R"({"available": true})").after(5s); });
    auto task = runRetentionApp(ports());
    processEventsUntil([this] { return !requestsTo("/app/v1/offer/retention").isEmpty(); }, 5s);
    clock.advance(3s);
    runTask(std::move(task), 10s);
    EXPECT_EQ(exits, QList<int>{0});
    const QList<Json> all = telemetry.acceptedEvents();
    ASSERT_GE(all.size(), 2);
    EXPECT_EQ(all[1]["data"]["reason"], "no_network");
    server.releaseDelayed();
}

TEST_F(Retention, SheetLeftOpenEndsAfterThirtyMinutesWithoutCompletion)
{
    start();
    ASSERT_TRUE(shown);
    clock.advance(1'799'999ms);
    EXPECT_TRUE(exits.isEmpty());
    clock.advance(1ms);
    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_FALSE(events().contains("uninstall_completed"));
}

TEST_F(Retention, SheetShowsTheFourCheapestPeriodsAndTheDiscount)
{
    offers.retention = Json::parse(R"({"available": true, "campaignId": "c", "title": "T", "offerToken": "rt-1",
        "discountPercent": 30, "periods": [
        {"code": "a_1m", "periodCode": "1m", "planTitle": "A", "fullRub": 300, "offerRub": 300},
        {"code": "a_3m", "periodCode": "3m", "planTitle": "A", "fullRub": 900, "offerRub": 600},
        {"code": "a_6m", "periodCode": "6m", "planTitle": "A", "fullRub": 1800, "offerRub": 1200},
        {"code": "b_12m", "periodCode": "12m", "planTitle": "B", "fullRub": 3600, "offerRub": 1200},
        {"code": "b_2m", "periodCode": "2m", "planTitle": "B", "fullRub": 600, "offerRub": 500},
        {"code": "b_24m", "periodCode": "24m", "planTitle": "B", "fullRub": 7200, "offerRub": 4800}]})");
    start();
    QStringList codes;
    for (const RetentionPeriod& p : sheet().periods())
        codes << p.code;
    EXPECT_EQ(codes, (QStringList{"b_12m", "b_24m", "a_6m", "a_3m"}));
    EXPECT_EQ(sheet().findChild<QLabel*>("retention_discount")->text(), QString::fromUtf8("\u221230%"));
    // Two plans: each card names its plan and the heading line is left out.
    EXPECT_FALSE(sheet().findChild<QLabel*>("retention_plan"));
    EXPECT_TRUE(sheet().findChild<QPushButton*>("retention_tap_a_3m")->text().contains("A"));
}

TEST_F(Retention, OnePlanIsNamedOnceAndNoPillWithoutDiscount)
{
    offers.retention["discountPercent"] = 0;
    offers.retention["periods"][0]["planTitle"] = "Личная";
    offers.retention["periods"][1]["planTitle"] = "Личная";
    start();
    EXPECT_FALSE(sheet().findChild<QLabel*>("retention_discount"));
    EXPECT_TRUE(sheet().findChild<QLabel*>("retention_plan")->text().contains(QString::fromUtf8("Личная")));
}

TEST_F(Retention, PurchaseOpensThePaymentPageAndEndsWithOne)
{
    start();
    settle();
    runTask(sheet().accept(), 10s);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].startsWith("https://"));
    EXPECT_EQ(exits, QList<int>{1});
    const auto pay = requestsTo("/app/v1/pay");
    ASSERT_EQ(pay.size(), 1);
    const Json body = json_read::parse(pay[0].body).value();
    EXPECT_EQ(body["offerToken"], "rt-1");
    EXPECT_EQ(body["planCode"], sheet().selected().code.toStdString());
    EXPECT_EQ(events().last(), "uninstall_offer_taken");
    EXPECT_FALSE(sheet().findChild<QLineEdit*>("retention_email"));
}

TEST_F(Retention, PageThatDoesNotOpenKeepsTheSheet)
{
    openAnswer = false;
    start();
    runTask(sheet().accept(), 10s);
    EXPECT_TRUE(exits.isEmpty());
    EXPECT_EQ(sheet().error(), "Не получилось создать платёж. Проверьте интернет.");
    EXPECT_FALSE(sheet().busy());
}

TEST_F(Retention, OnlyHttpsPaymentPagesOpen)
{
    server.answerWith("POST", "/app/v1/pay", [](const RecordedRequest&) {
        return Answer::json(200, R"({"paymentId": "p1", "status": "pending", "confirmationUrl": "file:///etc/passwd"})");
    });
    start();
    runTask(sheet().accept(), 10s);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(exits.isEmpty());
    EXPECT_EQ(sheet().error(), "Не получилось создать платёж. Проверьте интернет.");
}

TEST_F(Retention, AccountWithoutEmailMustEnterOne)
{
    storage->items.remove("accountEmail");
    start();
    auto* field = sheet().findChild<QLineEdit*>("retention_email");
    ASSERT_TRUE(field);
    runTask(sheet().accept(), 10s);
    EXPECT_EQ(sheet().error(), Strings(AppLanguage::ru).get("pay_email_required"));
    EXPECT_TRUE(requestsTo("/app/v1/pay").isEmpty());

    server.answerWith("POST", "/app/v1/email/check", [](const RecordedRequest&) {
        return Answer::json(200, R"({"exists": true, "mine": false, "deliverable": true})");
    });
    field->setText(" Other@Example.com ");
    runTask(sheet().accept(), 10s);
    EXPECT_EQ(sheet().error(), Strings(AppLanguage::ru).get("retention_email_taken"));
    EXPECT_TRUE(requestsTo("/app/v1/pay").isEmpty());
    EXPECT_FALSE(sheet().busy());
}

TEST_F(Retention, RecentPaymentAsksBeforePayingAgain)
{
    struct Case {
        int minutesAgo;
        bool asks;
    };
    for (const Case& c : {Case{10, true}, Case{31, false}}) {
        questions.clear();
        opened.clear();
        exits.clear();
        const QDateTime at = clock.wall()().addSecs(-60 * c.minutesAgo);
        storage->items["settings"] = QString::fromStdString(
            Json{{"lastPay", {{"at", at.toUTC().toString(Qt::ISODate).toStdString()}, {"plan", "personal_1m"},
                              {"title", "Личная"}}}}
                .dump());
        answerYes = false;
        start();
        runTask(sheet().accept(), 10s);
        EXPECT_EQ(questions.size(), c.asks ? 1 : 0) << c.minutesAgo;
        EXPECT_EQ(opened.isEmpty(), c.asks) << c.minutesAgo;
        if (c.asks) {
            EXPECT_EQ(questions[0].keyPrefix, "retention_repeat");
        }
    }
}

TEST_F(Retention, UpgradeSeenOnlyAfterThePressStopsOnce)
{
    // The lookup answers late: the first press is the first time the line exists.
    billing.planChanges["personal"] = Json::parse(
        R"({"kind": "upgrade", "fromPlan": "basic", "toPlan": "personal", "remainingDays": 10, "convertedDays": 5})");
    server.answerWith("GET", "/app/v1/plan-change", [this](const RecordedRequest&) {
        return Answer::json(200, QByteArray::fromStdString(billing.planChanges["personal"].dump())).after(1s);
    });
    start();
    EXPECT_FALSE(sheet().changeLine());
    auto first = sheet().accept();
    processEventsUntil([this] { return !requestsTo("/app/v1/plan-change").isEmpty(); }, 5s);
    clock.advance(1s);
    runTask(std::move(first), 10s);
    EXPECT_TRUE(sheet().changeLine());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(sheet().busy());
    runTask(sheet().accept(), 10s);
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(Retention, DowngradeRevealedByThePaymentAsksAndNoKeepsTheSheet)
{
    billing.planChanges["personal"] = Json::parse(
        R"({"kind": "downgrade", "fromPlan": "family", "toPlan": "personal", "remainingDays": 10, "convertedDays": 5})");
    // The lookup names nothing; only the payment reveals the downgrade.
    server.answerWith("GET", "/app/v1/plan-change",
                      [](const RecordedRequest&) { return Answer::json(200, R"({"kind": "none"})"); });
    answerYes = false;
    start();
    runTask(sheet().accept(), 10s);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0].keyPrefix, "retention_downgrade");
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(exits.isEmpty());
    EXPECT_FALSE(sheet().busy());
    EXPECT_FALSE(sheet().error());
}

TEST_F(Retention, DeclineReportsAndEndsWithZero)
{
    start();
    runTask(sheet().decline(), 10s);
    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_EQ(events(), (QStringList{"uninstall_started", "uninstall_offer_shown", "uninstall_offer_declined",
                                     "uninstall_completed"}));
    EXPECT_EQ(eventData(3)["offer_shown"], true);
}
