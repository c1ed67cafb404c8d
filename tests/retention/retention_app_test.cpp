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
#include "support/fake_native_side.h"
#include "support/dialog_buttons.h"
#include "support/fake_clock.h"
#include "support/fill_recorder.h"
#include "support/run_task.h"
#include "support/server_list_fakes.h"
#include "support/term_card_price.h"

#include "ui/design_variants_plans.h"
#include "ui/theme.h"
#include "ui/format.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/widgets/text_label.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <algorithm>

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
        p.funnel.storage = [this]() -> std::shared_ptr<SecureStorage> {
            if (keychainBroken)
                throw std::runtime_error("keychain unavailable");
            return storage;
        };
        p.funnel.deviceId = [] {
            return [](QString id) -> QCoro::Task<QString> { co_return id; }(QStringLiteral("hw-1"));
        };
        return onDouble(std::move(p));
    }

    // The network, the clocks and the window of `p` on the double and this
    // fixture; its keychain and device id stay as they are.
    RetentionPorts onDouble(RetentionPorts p)
    {
        p.baseUrl = hosts->apiBase();
        p.funnel.http = calls.wrap(io->httpFunction());
        p.installTrustedRoots = nullptr;
        p.funnel.timers = clock.timerFactory();
        p.funnel.clock = clock.wall();
        p.exit = [this](int status) { exits << status; };
        p.openUrl = [this](QString url) {
            opened << url;
            return answer(openAnswer);
        };
        p.showWindow = [this](QWidget* sheet) {
            // Shown as the real port shows it: a question is laid over the
            // sheet's own window, so it is on screen only while the sheet is.
            shown.reset(sheet);
            sheet->show();
            return done();
        };
        p.retryDelay = fakeRetryDelay(clock);
        return p;
    }

    void start() { runTask(runRetentionApp(ports()), 20s); }
    // The purchase of the selected period, whose answer the server loses
    // although it made the payment: the sheet says so and stays.
    void buyAndLoseTheAnswer()
    {
        billing.lostPayAnswers = {Answer::of(Answer::Kind::reset)};
        settle();
        accept();
        EXPECT_EQ(errorLine(), "Не получилось создать платёж. Проверьте интернет.");
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_EQ(billing.payments().size(), 1);
    }
    // The one key every payment request carried, and how many carried it.
    std::pair<QString, int> onlyKey() const
    {
        EXPECT_EQ(billing.requestsByKey().size(), 1);
        if (billing.requestsByKey().isEmpty())
            return {};
        return {billing.requestsByKey().firstKey(), billing.requestsByKey().first()};
    }
    // The customer pays every payment the server made: polled until each has succeeded.
    void payEveryPayment()
    {
        BillingApiClient polling(io->httpFunction(), hosts->apiBase(), {}, fakeRetryDelay(clock), {},
                                 clock.timerFactory());
        for (const BillingEndpoints::Payment& p : billing.payments()) {
            bool paid = false;
            for (int poll = 0; poll < 4 && !paid; ++poll)
                paid = runTask(polling.paymentStatus(QStringLiteral("session-1"), p.id)).isSucceeded();
            EXPECT_TRUE(paid) << p.id.toStdString();
        }
    }
    RetentionSheet& sheet()
    {
        auto* s = qobject_cast<RetentionSheet*>(shown.get());
        EXPECT_NE(s, nullptr);
        return *s;
    }
    // The change line under the periods, when the sheet shows one.
    std::optional<QString> changeLine()
    {
        auto* note = sheet().findChild<TextLabel*>(QStringLiteral("retention_change_note"));
        if (!note || !note->parentWidget()->isVisibleTo(&sheet()))
            return std::nullopt;
        return note->text();
    }
    // Lets the sheet's own lookups finish.
    void settle() { processEventsUntil([this] { return calls.allEnded(); }, 5s); }

    // The sheet's open question, if one is on screen.
    static G1ConfirmDialog* question()
    {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<G1ConfirmDialog*>(w); d && d->isVisible())
                return d;
        return nullptr;
    }
    // Answers the open question with the button of `key` and lets the purchase go on to its end.
    void reply(G1ConfirmDialog* dialog, const QString& key)
    {
        auto* button = dialog->findChild<KitButton*>(key);
        ASSERT_NE(button, nullptr) << key.toStdString();
        button->click();
        settlePurchase();
    }

    // The sheet as a user meets it: its buttons, its period cards, its lines.
    PvPayButton* acceptButton() { return sheet().findChild<PvPayButton*>(QStringLiteral("retention_accept")); }
    G1QuietButton* declineButton() { return sheet().findChild<G1QuietButton*>(QStringLiteral("retention_decline")); }
    // The period cards top to bottom, as the list shows them.
    QList<PvTermCard*> cards()
    {
        sheet().layout()->activate();
        QList<PvTermCard*> out = sheet().findChildren<PvTermCard*>();
        std::stable_sort(out.begin(), out.end(), [this](const PvTermCard* a, const PvTermCard* b) {
            return a->mapTo(&sheet(), QPoint()).y() < b->mapTo(&sheet(), QPoint()).y();
        });
        return out;
    }
    static QString codeOf(const PvTermCard* card) { return card->objectName().mid(int(qstrlen("retention_tap_"))); }
    QStringList shownPeriods()
    {
        QStringList codes;
        for (const PvTermCard* card : cards())
            codes << codeOf(card);
        return codes;
    }
    // The period whose card is marked as chosen (also for assistive tools).
    QString selectedPeriod()
    {
        QString code;
        for (const PvTermCard* card : cards()) {
            if (!card->isChecked())
                continue;
            EXPECT_TRUE(code.isEmpty()) << "two cards are chosen";
            code = codeOf(card);
        }
        return code;
    }
    // The error line, when the sheet shows one.
    std::optional<QString> errorLine()
    {
        auto* line = sheet().findChild<TextLabel*>(QStringLiteral("retention_error"));
        if (!line || !line->isVisibleTo(&sheet()))
            return std::nullopt;
        return line->text();
    }
    // A purchase under way: the pay button shows the paying label and the decline waits.
    bool busy()
    {
        const bool paying = acceptButton()->text() == QString::fromUtf8("Создаём платёж…");
        EXPECT_EQ(paying, !declineButton()->isEnabled());
        return paying;
    }
    // Presses the purchase button and leaves the purchase to run.
    void pressAccept()
    {
        ASSERT_TRUE(acceptButton()->isEnabled());
        acceptButton()->click();
    }
    // Waits until the purchase has ended: the app exits, or the sheet takes presses again.
    void settlePurchase() { EXPECT_TRUE(processEventsUntil([this] { return !exits.isEmpty() || !busy(); }, 10s)); }
    void accept()
    {
        pressAccept();
        settlePurchase();
    }
    void decline()
    {
        ASSERT_TRUE(declineButton()->isEnabled());
        declineButton()->click();
        EXPECT_TRUE(processEventsUntil([this] { return !exits.isEmpty(); }, 10s));
    }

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
    accept();
    EXPECT_EQ(errorLine(), "Не получилось создать платёж. Попробуйте позже.");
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
    EXPECT_EQ(shownPeriods(), (QStringList{"b_12m", "b_24m", "a_6m", "a_3m"}));
    // The sheet is made of the kits: the discount pill, a term card per period, the pay and quiet buttons.
    auto* pill = sheet().findChild<G1Pill*>("retention_discount");
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(paintedTextOf(pill), QString::fromUtf8("\u221230%"));
    // Drawn in the success tint.
    const PaintedColours painted = paintedColours(pill);
    ASSERT_FALSE(painted.fills.isEmpty());
    ASSERT_FALSE(painted.inks.isEmpty());
    EXPECT_EQ(painted.fills.first(), StatusColors::of(pill).successBg);
    EXPECT_EQ(painted.inks.last(), StatusColors::of(pill).success);
    ASSERT_NE(sheet().findChild<QWidget*>("retention_a_3m"), nullptr);
    auto* card = sheet().findChild<QWidget*>("retention_a_3m")->findChild<PvTermCard*>("retention_tap_a_3m");
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(showsPrice(card, ShownPrice{600, 3, qint64(900)}));
    EXPECT_TRUE(sheet().findChild<PvTermCard*>("retention_tap_b_12m")->isChecked());
    EXPECT_EQ(selectedPeriod(), "b_12m");
    EXPECT_NE(sheet().findChild<PvPayButton*>("retention_accept"), nullptr);
    EXPECT_NE(sheet().findChild<G1QuietButton*>("retention_decline"), nullptr);
    // Two plans: each card names its plan and the heading line is left out.
    EXPECT_FALSE(sheet().findChild<TextLabel*>("retention_plan"));
    auto* note = card->findChild<TextLabel*>("pv_term_plan");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), "A");
    // A tap selects its card and names its price on the purchase button.
    card->click();
    EXPECT_EQ(selectedPeriod(), "a_3m");
    EXPECT_TRUE(card->isChecked());
    EXPECT_TRUE(sheet().findChild<PvPayButton*>("retention_accept")->text().endsWith(formatRub(600)));
}

TEST_F(Retention, OnePlanIsNamedOnceAndNoPillWithoutDiscount)
{
    offers.retention["discountPercent"] = 0;
    offers.retention["periods"][0]["planTitle"] = "Личная";
    offers.retention["periods"][1]["planTitle"] = "Личная";
    start();
    EXPECT_FALSE(sheet().findChild<G1Pill*>("retention_discount"));
    EXPECT_TRUE(sheet().findChild<TextLabel*>("retention_plan")->text().contains(QString::fromUtf8("Личная")));
    EXPECT_FALSE(sheet().findChild<TextLabel*>("pv_term_plan"));
}

TEST_F(Retention, PeriodsWithoutTitlesAreNamedByTheirPlanFamily)
{
    // The offer as the backend double serves it: plan codes, no titles.
    start();
    auto* plan = sheet().findChild<TextLabel*>("retention_plan");
    ASSERT_NE(plan, nullptr);
    EXPECT_TRUE(plan->text().contains(QString::fromUtf8("«Личная»"))) << plan->text().toStdString();
    EXPECT_FALSE(sheet().findChild<TextLabel*>("pv_term_plan"));
}

TEST_F(Retention, PurchaseOpensThePaymentPageAndEndsWithOne)
{
    start();
    settle();
    accept();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].startsWith("https://"));
    EXPECT_EQ(exits, QList<int>{1});
    const auto pay = requestsTo("/app/v1/pay");
    ASSERT_EQ(pay.size(), 1);
    const Json body = json_read::parse(pay[0].body).value();
    EXPECT_EQ(body["offerToken"], "rt-1");
    EXPECT_EQ(body["planCode"], selectedPeriod().toStdString());
    EXPECT_EQ(events().last(), "uninstall_offer_taken");
    EXPECT_FALSE(sheet().findChild<QLineEdit*>("retention_email"));
}

TEST_F(Retention, PageThatDoesNotOpenKeepsTheSheet)
{
    openAnswer = false;
    start();
    accept();
    EXPECT_TRUE(exits.isEmpty());
    EXPECT_EQ(errorLine(), "Не получилось создать платёж. Проверьте интернет.");
    EXPECT_FALSE(busy());
}

TEST_F(Retention, OnlyHttpsPaymentPagesOpen)
{
    server.answerWith("POST", "/app/v1/pay", [](const RecordedRequest&) {
        return Answer::json(200, R"({"paymentId": "p1", "status": "pending", "confirmationUrl": "file:///etc/passwd"})");
    });
    start();
    accept();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(exits.isEmpty());
    EXPECT_EQ(errorLine(), "Не получилось создать платёж. Проверьте интернет.");
}

TEST_F(Retention, AccountWithoutEmailMustEnterOne)
{
    storage->items.remove("accountEmail");
    start();
    auto* field = sheet().findChild<QLineEdit*>("retention_email");
    ASSERT_TRUE(field);
    accept();
    EXPECT_EQ(errorLine(), Strings(AppLanguage::ru).get("pay_email_required"));
    EXPECT_TRUE(requestsTo("/app/v1/pay").isEmpty());

    server.answerWith("POST", "/app/v1/email/check", [](const RecordedRequest&) {
        return Answer::json(200, R"({"exists": true, "mine": false, "deliverable": true})");
    });
    field->setText(" Other@Example.com ");
    // Enter in the field is the purchase button.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(field, &enter);
    settlePurchase();
    EXPECT_EQ(errorLine(), Strings(AppLanguage::ru).get("retention_email_taken"));
    EXPECT_EQ(requestsTo("/app/v1/email/check").size(), 1);
    EXPECT_TRUE(requestsTo("/app/v1/pay").isEmpty());
    EXPECT_FALSE(busy());
}

TEST_F(Retention, RecentPaymentAsksBeforePayingAgain)
{
    struct Case {
        int minutesAgo;
        bool asks;
    };
    for (const Case& c : {Case{10, true}, Case{31, false}}) {
        SCOPED_TRACE(c.minutesAgo);
        opened.clear();
        exits.clear();
        const QDateTime at = clock.wall()().addSecs(-60 * c.minutesAgo);
        storage->items["settings"] = QString::fromStdString(
            Json{{"lastPay", {{"at", at.toUTC().toString(Qt::ISODate).toStdString()}, {"plan", "personal_1m"},
                              {"title", "Личная"}}}}
                .dump());
        start();
        pressAccept();
        if (!c.asks) {
            settlePurchase();
            EXPECT_EQ(question(), nullptr);
            EXPECT_EQ(opened.size(), 1);
            continue;
        }
        ASSERT_TRUE(processEventsUntil([] { return question() != nullptr; }, 10s));
        G1ConfirmDialog* asked = question();
        // The checkout kit's own question, titled by its text table.
        EXPECT_EQ(asked->objectName(), "retention_repeat");
        EXPECT_EQ(asked->titleLabel()->text(), QString::fromUtf8("Оплата уже прошла"));
        EXPECT_EQ(asked->titleLabel()->text(), g1s(Strings(AppLanguage::ru), "g1_repeat_title"));
        EXPECT_NE(asked->findChild<TextLabel*>("retention_repeat_body"), nullptr);
        // Staying is the primary answer; paying again is the quiet one.
        EXPECT_EQ(buttonOfKind(asked, KitButtonKind::filled)->objectName(), "retention_repeat_cancel");
        EXPECT_EQ(buttonOfKind(asked, KitButtonKind::text)->objectName(), "retention_repeat_again");
        EXPECT_TRUE(busy());
        reply(asked, QStringLiteral("retention_repeat_cancel"));
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_FALSE(busy());

        // Asked again, "pay again" goes on to the payment page.
        pressAccept();
        ASSERT_TRUE(processEventsUntil([] { return question() != nullptr; }, 10s));
        reply(question(), QStringLiteral("retention_repeat_again"));
        EXPECT_EQ(opened.size(), 1);
        EXPECT_EQ(exits, QList<int>{1});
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
    EXPECT_FALSE(changeLine());
    pressAccept();
    processEventsUntil([this] { return !requestsTo("/app/v1/plan-change").isEmpty(); }, 5s);
    EXPECT_TRUE(busy());
    clock.advance(1s);
    settlePurchase();
    EXPECT_TRUE(changeLine());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(busy());
    accept();
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(Retention, DowngradeRevealedByThePaymentAsksAndNoKeepsTheSheet)
{
    billing.planChanges["personal"] = Json::parse(
        R"({"kind": "downgrade", "fromPlan": "family", "toPlan": "personal", "remainingDays": 10, "convertedDays": 5})");
    // The lookup names nothing; only the payment reveals the downgrade.
    server.answerWith("GET", "/app/v1/plan-change",
                      [](const RecordedRequest&) { return Answer::json(200, R"({"kind": "none"})"); });
    start();
    pressAccept();
    ASSERT_TRUE(processEventsUntil([] { return question() != nullptr; }, 10s));
    G1ConfirmDialog* asked = question();
    EXPECT_EQ(asked->objectName(), "retention_downgrade");
    EXPECT_NE(asked->findChild<TextLabel*>("retention_downgrade_body"), nullptr);
    EXPECT_EQ(buttonOfKind(asked, KitButtonKind::filled)->objectName(), "retention_downgrade_pay");
    reply(asked, QStringLiteral("retention_downgrade_cancel"));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(exits.isEmpty());
    EXPECT_FALSE(busy());
    EXPECT_FALSE(errorLine());
}

TEST_F(Retention, DeclineReportsAndEndsWithZero)
{
    start();
    decline();
    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_EQ(events(), (QStringList{"uninstall_started", "uninstall_offer_shown", "uninstall_offer_declined",
                                     "uninstall_completed"}));
    EXPECT_EQ(eventData(3)["offer_shown"], true);
}

// A purchase whose answer is lost, the mini app started again and the
// purchase pressed again: the second press repeats the first attempt, its
// key and its body, and the server makes no second payment.
TEST_F(Retention, LostPurchaseAnswerIsRepeatedWithItsKeyAfterARestart)
{
    start();
    buyAndLoseTheAnswer();
    EXPECT_TRUE(storage->items.contains("payAttempts"));

    // A new run: new objects over the same keychain.
    shown.reset();
    start();
    settle();
    accept();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(exits, QList<int>{1});
    const auto [key, requests] = onlyKey();
    EXPECT_EQ(requests, 2);
    const auto pay = requestsTo("/app/v1/pay");
    ASSERT_EQ(pay.size(), 2);
    EXPECT_EQ(pay[1].body, pay[0].body);
    EXPECT_EQ(pay[1].header("Idempotency-Key").value_or(QByteArray()), key.toUtf8());
    ASSERT_EQ(billing.payments().size(), 1);
    EXPECT_TRUE(opened[0].contains(billing.payments()[0].id));
    // The answer settled the attempt.
    EXPECT_FALSE(storage->items.contains("payAttempts"));
    payEveryPayment();
    EXPECT_EQ(billing.charges(), 1);
}

// The main app keeps its attempts in the same keychain item, and names an
// offer purchase as the mini app does (the campaign, the plan, the page, the
// offer price): checking out the same offer there, with a token fetched again
// and its install id, repeats the mini app's open attempt.
TEST_F(Retention, OpenRetentionPurchaseIsTheMainAppsOfferPurchase)
{
    start();
    const QString code = selectedPeriod();
    qint64 offerRub = 0;
    for (const Json& period : offers.retention["periods"])
        if (period["code"] == code.toStdString())
            offerRub = period["offerRub"].get<qint64>();
    ASSERT_GT(offerRub, 0);
    buyAndLoseTheAnswer();

    // As the controller keeps the keys, and as the plans screen buys an offer checkout.
    billing.offers[QStringLiteral("rt-2")] = 179;
    auto keys = std::make_shared<PayAttemptKeys>(storage, clock.wall());
    BillingApiClient mainApp(io->httpFunction(), hosts->apiBase(), {}, fakeRetryDelay(clock), {},
                             clock.timerFactory(), keys);
    PayPurchase purchase;
    purchase.campaignId = QStringLiteral("stay-1");
    purchase.amountRub = offerRub;
    const PayResponse reply = runTask(mainApp.pay(QStringLiteral("session-1"), false, QStringLiteral("rt-2"), code,
                                                  QStringLiteral("install-1"), false, purchase));
    EXPECT_TRUE(reply.reused);
    EXPECT_EQ(onlyKey().second, 2);
    const auto pay = requestsTo("/app/v1/pay");
    ASSERT_EQ(pay.size(), 2);
    EXPECT_EQ(pay[1].body, pay[0].body);
    EXPECT_EQ(billing.payments().size(), 1);
}

// The mini app as the program starts it: its keychain is the window
// program's (over "tarnwick/mac"), and only the network, the clocks and the
// window are the double's. The attempt outlives the run in that keychain.
TEST_F(Retention, ProgramsOwnKeychainKeepsTheAttemptOverARestart)
{
    FakeNativeSide native{"tarnwick/mac"};
    QVariantMap keychain{{"clientToken", "session-1"}, {"accountEmail", "user@example.com"}};
    native.answerWith("keychainRead", [&](const QVariant& args) {
        return ChannelReply::success(keychain.value(args.toMap().value("key").toString()));
    });
    native.answerWith("keychainWrite", [&](const QVariant& args) {
        keychain.insert(args.toMap().value("key").toString(), args.toMap().value("value"));
        return ChannelReply::success();
    });
    native.answerWith("keychainDelete", [&](const QVariant& args) {
        keychain.remove(args.toMap().value("key").toString());
        return ChannelReply::success();
    });
    native.answer("hardwareInfo", QVariantMap{{"platformUUID", "UUID-1"}});
    const auto run = [this] { runTask(runRetentionApp(onDouble(retentionEntryPorts(nullptr))), 20s); };

    run();
    ASSERT_TRUE(shown);
    buyAndLoseTheAnswer();
    EXPECT_TRUE(keychain.contains("payAttempts"));

    shown.reset();
    run();
    settle();
    accept();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(onlyKey().second, 2);
    EXPECT_EQ(billing.payments().size(), 1);
    EXPECT_FALSE(keychain.contains("payAttempts"));
}
