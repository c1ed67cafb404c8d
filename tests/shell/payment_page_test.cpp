// The Plans tab after the pay button: paying a showcase offer (and claiming
// a public one), the payment page and the status polling that follows it,
// the in-app page sheet, and the traffic top-up. The backend is scripted
// per test; time moves only on the harness's fake clock.
#include "support/account_email.h"
#include "support/controller_harness.h"
#include "support/fake_process_runner.h"
#include "support/http_answers.h"
#include "support/purchase_steps.h"
#include "support/term_card_price.h"
#include "home_fixture.h"

#include "core/one_shot_signal.h"
#include "platform/url_opener_io.h"
#include "ui/design_variants_plans.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/format.h"
#include "ui/screens/offer_screen.h"
#include "ui/screens/payment_email_screen.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/paying_animation.h"
#include "ui/screens/payment_screen.h"
#include "ui/widgets/payment_webview_sheet.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/text_label.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kPlansPath = QStringLiteral("/app/v1/plans");

const char* const kPlans = R"({"plans": [
    {"code": "personal_1m", "title": "Личная", "months": 1, "priceRub": 300},
    {"code": "personal_3m", "title": "Личная", "months": 3, "priceRub": 840},
    {"code": "family_1m", "title": "Семейная", "months": 1, "priceRub": 600}
]})";

Json offerJson(const QString& campaign, qint64 price, bool claim = false, const QString& token = QStringLiteral("ot-1"))
{
    Json offer = {{"campaignId", campaign.toStdString()},
                  {"title", "Offer"},
                  {"text", "Offer text"},
                  {"target", {{"planCode", "personal"}, {"planTitle", "Personal"}}},
                  {"targets", Json::array({{{"periodCode", "3m"},
                                            {"code", "personal_3m"},
                                            {"regularPriceRub", 840},
                                            {"priceRub", price}}})}};
    if (claim)
        offer["claimToken"] = "claim-1";
    else
        offer["offerToken"] = token.toStdString();
    // The server applies its offers to the plan list.
    return Json{{"offer", offer}, {"policy", {{"prices", {{"applyToShowcase", true}}}}}};
}

// Every endpoint the tab reads or writes here, scripted per test.
struct Backend {
    QString plans = QString::fromUtf8(kPlans);
    HttpResult pay{200, R"({"status": "pending", "paymentId": "0a1b2c3d-77",
        "confirmationUrl": "https://pay.example.com/p/1"})", {}};
    // Status replies in order; the last one repeats.
    QList<HttpResult> statuses{HttpResult{200, R"({"status": "pending"})", {}}};
    bool holdStatus = false;
    std::shared_ptr<OneShotSignal> hold = std::make_shared<OneShotSignal>();
    QString topups = QStringLiteral(R"({"topups": [{"code": "traffic_10", "title": "10 ГБ", "gb": 10, "priceRub": 100}]})");
    HttpResult topup{200, R"({"status": "pending", "paymentId": "7e57ab1e-01",
        "confirmationUrl": "https://pay.example.com/t/1"})", {}};
    std::optional<HttpResult> offer;   // GET /app/v1/offer; 503 when empty
    HttpResult claim{200, "{}", {}};
    // Claim replies taken in order before `claim` answers.
    QList<HttpResult> claimsFirst;
    QMap<QString, int> calls;
    QList<Json> payBodies;

    static ApiHttpFunction function(std::shared_ptr<Backend> b)
    {
        return [b](QString method, QUrl url, HttpHeaders, std::optional<QString> body) {
            const QString path = url.path();
            b->calls[method + QLatin1Char(' ') + path] += 1;
            if (path == kPlansPath)
                return answerNow(HttpResult{200, b->plans, {}});
            if (path == QStringLiteral("/health"))
                return answerNow(HttpResult{200, "{}", {}});
            if (path == QStringLiteral("/app/v1/pay") && method == QStringLiteral("POST")) {
                b->payBodies << Json::parse(body.value_or("{}").toStdString());
                return answerNow(b->pay);
            }
            if (path.startsWith(QStringLiteral("/app/v1/pay/"))) {
                const HttpResult answer = b->statuses.size() > 1 ? b->statuses.takeFirst() : b->statuses.first();
                return b->holdStatus ? heldWith(b->hold, answer) : answerNow(answer);
            }
            if (path == QStringLiteral("/app/v1/topups"))
                return answerNow(HttpResult{200, b->topups, {}});
            if (path == QStringLiteral("/app/v1/topup"))
                return answerNow(b->topup);
            if (path == QStringLiteral("/app/v1/offer") && b->offer)
                return answerNow(*b->offer);
            if (path == QStringLiteral("/app/v1/offer/claim"))
                return answerNow(b->claimsFirst.isEmpty() ? b->claim : b->claimsFirst.takeFirst());
            if (path == QStringLiteral("/app/v1/email/check"))
                return answerNow(HttpResult{200, R"({"exists": true, "mine": true, "deliverable": true})", {}});
            return answerNow(HttpResult{503, {}, {}});
        };
    }
    int count(const QString& call) const { return calls.value(call); }
    int statusReads() const
    {
        int n = 0;
        for (auto it = calls.begin(); it != calls.end(); ++it)
            n += it.key().startsWith(QStringLiteral("GET /app/v1/pay/")) ? it.value() : 0;
        return n;
    }
};

// The offer with a field of its "offer" object changed.
Json offerWith(Json body, const char* field, Json value)
{
    body["offer"][field] = std::move(value);
    return body;
}

HttpResult status(const char* body)
{
    return HttpResult{200, QString::fromUtf8(body), {}};
}

struct PayPage : ::testing::Test {
    std::shared_ptr<Backend> backend = std::make_shared<Backend>();
    std::shared_ptr<FakeProcessRunner> runner = std::make_shared<FakeProcessRunner>();
    std::unique_ptr<ControllerHarness> h;
    std::unique_ptr<PaymentScreen> screen;
    int wentHome = 0;

    // Signed in on an active plan unless told otherwise: a trial opens the tab on the showcase picker.
    // `seenBefore` is a public offer read before the session began.
    void start(bool signedIn = true, AccountStatus status = AccountStatus::active,
               const std::optional<Json>& seenBefore = std::nullopt)
    {
        ControllerHarness::Options options;
        options.apiHttp = Backend::function(backend);
        auto opener = runner;
        options.ports = [opener](AppControllerPorts& ports) {
            ports.openUrlPort = [opener](QString url) { return openUrl(std::move(url), opener); };
        };
        h = std::make_unique<ControllerHarness>(options);
        if (seenBefore)
            h->loadShowcaseOffer(seenBefore->at("offer"));
        if (signedIn) {
            AccountInfo account;
            account.status = status;
            account.daysLeft = 20;
            account.planCode = QStringLiteral("personal_1m");
            account.expiry = h->clock.wall()().addDays(20);
            account.trafficLimitGb = 50;   // a limit a pack can raise
            rereadAccount(*h, account);
            // Later reads of /me go to the scripted backend, which does not answer them.
            h->api.remove(QStringLiteral("/app/v1/me"));
            claimAccountEmail(*h, QStringLiteral("user@example.com"));
        }
        screen = std::make_unique<PaymentScreen>(h->controller(), [this] { ++wentHome; }, true);
        screen->resize(800, 600);
        screen->show();
        drain();
    }
    // A trial account: the tab opens on the showcase picker, whose pay button pays the picked term.
    void startOnShowcase() { start(true, AccountStatus::trial); }
    // The same with a public offer seen before the session, whose claim at the sign-in found no server.
    void startOnShowcaseWithUnclaimedOffer(const Json& offer)
    {
        backend->claimsFirst = {HttpResult{503, {}, {}}};
        start(true, AccountStatus::trial, offer);
        ASSERT_TRUE(h->offers().offer());
        ASSERT_EQ(backend->count("POST /app/v1/offer/claim"), 1);
        ASSERT_FALSE(h->offers().offer()->offerToken());
    }
    void TearDown() override
    {
        backend->hold->fire();
        screen.reset();
        if (h)
            drain();
    }
    PlansTabSteps tab() const { return {*h, *screen}; }
    void drain() const { tab().drain(); }
    void showOffer(const Json& body)
    {
        h->loadShowcaseOffer(body.at("offer"));
        ASSERT_TRUE(h->offers().offer());
        h->controller().notifyListeners();
        drain();
    }
    // Starts waiting on the showcase's plain plan; the page address is opened by the runner.
    void payAndWait()
    {
        startOnShowcase();
        pressPay();
        ASSERT_TRUE(waitingShown());
    }
    QStringList steps(TelemetryEventType type) const
    {
        QStringList out;
        for (const TelemetryEvent& e : h->events(type))
            out << e.message;
        return out;
    }
    QString text(const char* key) const { return (*h)->strings().get(key); }

    // ---- the user's steps and what the tab draws ----
    QWidget* find(const char* key) const { return tab().find(key); }
    void press(const char* key) const { ASSERT_TRUE(tab().press(key)) << key; }
    void pressPay() const { press("plans_pay"); }
    PvTermCard* termCard(const QString& code) const { return tab().termCard(code); }
    // A tap on the term card of the plan `code`, then a press on pay.
    void pay(const QString& code) const
    {
        ASSERT_TRUE(tab().tapTerm(code)) << code.toStdString();
        ASSERT_TRUE(termCard(code)->isChecked()) << code.toStdString();
        pressPay();
    }
    PvPayButton* payButton() const { return tab().payButton(); }
    std::optional<QString> banner() const { return tab().banner(); }
    bool lineShown(const QString& line) const { return tab().lineShown(line); }
    QString orderLine() const { return tab().orderLine(); }
    QString successLines() const { return tab().successLines().join(QLatin1Char('\n')); }
    bool waitingShown() const { return find("pay_waiting_page"); }
    bool successShown() const { return find("pay_success_page"); }
    bool pickerShown() const { return find("plans_picker"); }
    QString waitingTitle() const { return tab().waitingTitle(); }
    // The window gains the focus; the app is opened through its return link.
    void focusWindow()
    {
        h->controller().windowFocusSignal().bump();
        drain();
    }
    void returnFromPage()
    {
        h->controller().paymentReturnSignal().bump();
        drain();
    }
    // Fake time passes; the pages it changes are shown.
    void advance(Millis by)
    {
        h->advance(by);
        drain();
    }
    // Whether the status is read again within the next poll interval.
    bool stillPolling()
    {
        const int reads = backend->statusReads();
        advance(3s);
        return backend->statusReads() > reads;
    }
};

// ---- showcase offer payment ------------------------------------------------------------------

TEST_F(PayPage, APlainPlanIsPaidDirectlyWithOneClickNote)
{
    start(true, AccountStatus::trial);
    pressPay();   // on the plan the showcase picked
    ASSERT_EQ(backend->payBodies.size(), 1);
    EXPECT_EQ(backend->payBodies[0].value("planCode", std::string()), "personal_1m");
    EXPECT_EQ(h->logTexts().count(QStringLiteral("funnel step=pay_clicked source=plans")), 1);
    EXPECT_EQ(steps(TelemetryEventType::uiClick).count(QStringLiteral("pay")), 1);
    EXPECT_TRUE(waitingShown());
}

TEST_F(PayPage, AnExternalRequestAtAnOfferPriceNotesNoClickAndPaysTheCheckout)
{
    backend->offer = HttpResult{200, QString::fromStdString(offerJson("spring", 600).dump()), {}};
    backend->statuses = {status(R"({"status": "succeeded"})")};
    start();
    showOffer(offerJson("spring", 600));
    // Another part of the app asks the tab for the plan (a renewal prompt, say).
    h->controller().requestPlansTab(QStringLiteral("personal_3m"), false, QStringLiteral("renew"));
    drain();
    EXPECT_FALSE(h->logged(QStringLiteral("funnel step=pay_clicked source=renew")));
    EXPECT_TRUE(steps(TelemetryEventType::uiClick).isEmpty());
    ASSERT_EQ(backend->payBodies.size(), 1);
    EXPECT_EQ(backend->payBodies[0].value("offerToken", std::string()), "ot-1");
    ASSERT_TRUE(waitingShown());
    EXPECT_TRUE(orderLine().contains(formatRub(600))) << orderLine().toStdString();
    // The checkout is kept with its payment: paying it marks the campaign paid.
    EXPECT_FALSE(h->offers().campaignPaid(QStringLiteral("spring")));
    advance(3s);
    ASSERT_TRUE(successShown());
    EXPECT_TRUE(h->offers().campaignPaid(QStringLiteral("spring")));
}

TEST_F(PayPage, AnOfferChangedOnTheServerIsNotPaid)
{
    struct Case {
        const char* name;
        std::optional<Json> server;   // nothing: the offer cannot be read
        const char* key;
    };
    const Case cases[] = {
        {"price", offerJson("spring", 700), "offer_updated_recheck"},
        {"campaign", offerJson("summer", 600), "offer_updated_recheck"},
        {"token", offerJson("spring", 600, true), "offer_updated_recheck"},
        {"expiry", offerWith(offerJson("spring", 600), "validUntil", "2025-12-31T00:00:00Z"), "offer_updated_recheck"},
        {"unreadable", std::nullopt, "offer_refresh_failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend = std::make_shared<Backend>();
        if (c.server)
            backend->offer = HttpResult{200, QString::fromStdString(c.server->dump()), {}};
        startOnShowcase();
        showOffer(offerJson("spring", 600));
        pay(QStringLiteral("personal_3m"));
        EXPECT_EQ(backend->count("POST /app/v1/pay"), 0);
        EXPECT_EQ(banner(), text(c.key));
        ASSERT_TRUE(payButton());
        EXPECT_FALSE(payButton()->animation()->isVisibleTo(payButton()));
        TearDown();
    }
}

TEST_F(PayPage, AnOfferPastItsEndOrWithoutUsesLeavesTheShowcase)
{
    for (const Json& body : {offerWith(offerJson("spring", 600), "validUntil", "2025-12-31T00:00:00Z"),
                             offerWith(offerJson("spring", 600), "usesLeft", 0)}) {
        SCOPED_TRACE(body.dump());
        backend = std::make_shared<Backend>();
        startOnShowcase();
        const int reads = backend->count("GET /app/v1/offer");
        showOffer(body);
        PvTermCard* card = termCard(QStringLiteral("personal_3m"));
        ASSERT_TRUE(card);
        EXPECT_TRUE(showsPrice(card, ShownPrice{840, 3, std::nullopt}));
        pay(QStringLiteral("personal_3m"));
        // Paid at the regular price, without reading the offer again.
        ASSERT_EQ(backend->payBodies.size(), 1);
        EXPECT_FALSE(backend->payBodies[0].contains("offerToken"));
        EXPECT_TRUE(orderLine().contains(formatRub(840))) << orderLine().toStdString();
        EXPECT_EQ(backend->count("GET /app/v1/offer"), reads);
        TearDown();
    }
}

TEST_F(PayPage, APublicOfferIsClaimedOnTheFirstPressAndPaidOnTheSecond)
{
    backend->offer = HttpResult{200, QString::fromStdString(offerJson("spring", 600).dump()), {}};
    startOnShowcaseWithUnclaimedOffer(offerJson("spring", 600, true));
    pay(QStringLiteral("personal_3m"));
    EXPECT_EQ(backend->count("POST /app/v1/offer/claim"), 2);
    EXPECT_EQ(backend->count("POST /app/v1/pay"), 0);
    EXPECT_TRUE(lineShown(text("offer_claim_saved")));
    EXPECT_FALSE(banner());
    EXPECT_TRUE(h->logged(QStringLiteral("offer claim: показывали spring → ok")));
    // The claim gave the account its token: the button now pays the offer price.
    ASSERT_TRUE(payButton());
    EXPECT_EQ(payButton()->text(), (*h)->strings().fill(QStringLiteral("pv_pay_sum"), QStringLiteral("p"), formatRub(600)));
    pressPay();
    EXPECT_EQ(backend->count("POST /app/v1/pay"), 1);
    EXPECT_EQ(backend->count("POST /app/v1/offer/claim"), 2);
}

TEST_F(PayPage, EachClaimOutcomeGivesItsBanner)
{
    struct Case {
        int status;
        const char* code;
        const char* outcome;
        const char* key;
    };
    const Case cases[] = {{409, "claim_invalid", "claimInvalid", "offer_claim_link_stale"},
                          {410, "claim_expired", "claimExpired", "offer_claim_gone"},
                          {403, "claim_not_eligible", "claimNotEligible", "offer_claim_not_eligible"},
                          {503, "", "networkError", "offer_claim_failed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        backend = std::make_shared<Backend>();
        backend->claim = HttpResult{c.status, QString::fromStdString(Json{{"code", c.code}}.dump()), {}};
        startOnShowcaseWithUnclaimedOffer(offerJson("spring", 600, true));
        pay(QStringLiteral("personal_3m"));
        EXPECT_EQ(banner(), text(c.key));
        EXPECT_FALSE(lineShown(text("offer_claim_saved")));
        // The button asks for the claim again, and is no longer busy.
        ASSERT_TRUE(payButton());
        EXPECT_FALSE(payButton()->animation()->isVisibleTo(payButton()));
        EXPECT_EQ(payButton()->text(), text(publicOfferCtaKey(h->controller()).toLatin1().constData()));
        EXPECT_TRUE(h->logged(QStringLiteral("offer claim: показывали spring → ") + c.outcome));
        TearDown();
    }
}

TEST_F(PayPage, TheEmailRetryAsksAndThenPaysThePlanWithItsSource)
{
    // The server wants a confirmed address first: the banner offers to give it.
    backend->pay = PurchaseAnswers::refusal(403, "need_email", R"({"hasEmail": true})");
    startOnShowcase();
    pay(QStringLiteral("personal_3m"));
    EXPECT_EQ(banner(), text("pay_err_need_email_verify"));
    backend->pay = PurchaseAnswers{}.created;
    const int clicks = h->logTexts().count(QStringLiteral("funnel step=pay_clicked source=plans"));
    press("plans_flash_action");
    auto emailDialog = [] {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->objectName() == "pay_email_dialog")
                return d;
        return static_cast<QDialog*>(nullptr);
    };
    QDialog* dialog = emailDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(backend->payBodies.size(), 1);
    auto* panel = dialog->findChild<PaymentEmailPanel*>();
    ASSERT_TRUE(panel);
    auto* field = panel->findChild<QLineEdit*>(QStringLiteral("pay_email_field"));
    field->setText(QStringLiteral("user@example.com"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(field, &enter);
    drain();
    EXPECT_FALSE(emailDialog());
    EXPECT_EQ(h->logTexts().count(QStringLiteral("funnel step=pay_clicked source=plans")), clicks + 1);
    ASSERT_EQ(backend->payBodies.size(), 2);
    EXPECT_EQ(backend->payBodies[1].value("planCode", std::string()), "personal_3m");
    EXPECT_TRUE(waitingShown());
}

TEST_F(PayPage, SignedOutAClaimAsksForTheEmailPageFirstAndLeavingItClaimsNothing)
{
    start(false);
    showOffer(offerJson("spring", 600, true));
    auto* home = new QWidget;
    RouteStack stack(home);
    auto claiming = claimPublicOfferInteractive(home, h->controller(), *h->offers().offer());
    drain();
    ASSERT_EQ(stack.depth(), 2);
    auto* page = qobject_cast<PaymentEmailScreen*>(stack.top());
    ASSERT_TRUE(page);
    auto* back = page->findChild<BackPill*>();
    ASSERT_TRUE(back);
    back->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const PublicOfferClaim claim = h->run(std::move(claiming));
    EXPECT_EQ(stack.depth(), 1);
    EXPECT_FALSE(claim.messageKey);
    EXPECT_FALSE(claim.claimed);
    EXPECT_FALSE(claim.refused);
    EXPECT_EQ(backend->count("POST /app/v1/offer/claim"), 0);
    EXPECT_EQ(publicOfferCtaKey(h->controller()), QStringLiteral("offer_public_cta"));
    h->seedSession(QStringLiteral("tok-1"), std::nullopt);
    EXPECT_EQ(publicOfferNoteKey(h->controller()), QStringLiteral("offer_claim_note"));
}

// ---- the in-app page sheet -------------------------------------------------------------------

struct SheetRig {
    FakeClock clock;
    QStringList failures;
    int returns = 0;
    int closedByHand = 0;
    std::function<void()> ready;
    std::function<void(QString)> navigate;
    // How each sheet ended, in the order it said so.
    QHash<const PaymentWebViewSheet*, QList<bool>> endings;

    std::unique_ptr<PaymentWebViewSheet> open(const QString& url = QStringLiteral("https://pay.example.com/p/1"))
    {
        PaymentWebViewSheet::Options options;
        options.url = url;
        options.timers = clock.timerFactory();
        options.buildView = [this](QString, QColor, std::function<void()> onReady, std::function<void(QString)>,
                                   std::function<void(QString)> onNavigation) -> QWidget* {
            ready = onReady;
            navigate = onNavigation;
            return new QWidget;
        };
        options.isReturnUrl = [](const QString& a) { return a.endsWith(QStringLiteral("/app/v1/pay/return")); };
        options.onReturned = [this] { ++returns; };
        options.onFailed = [this](QString reason) { failures << reason; };
        options.onClosedByHand = [this] { ++closedByHand; };
        auto sheet = std::make_unique<PaymentWebViewSheet>(std::move(options));
        const PaymentWebViewSheet* key = sheet.get();
        QObject::connect(sheet.get(), &PaymentWebViewSheet::closedWith, [this, key](bool result) { endings[key] << result; });
        return sheet;
    }
};

TEST(PaymentSheet, AViewReadyAtFourteenSecondsStaysOneNeverReadyFailsAtFifteen)
{
    SheetRig rig;
    auto stays = rig.open();
    rig.clock.advance(14s);
    rig.ready();
    rig.clock.advance(10s);
    EXPECT_TRUE(rig.endings.value(stays.get()).isEmpty());
    EXPECT_TRUE(rig.failures.isEmpty());

    auto dead = rig.open();
    rig.clock.advance(14'999ms);
    EXPECT_TRUE(rig.endings.value(dead.get()).isEmpty());
    rig.clock.advance(1ms);
    EXPECT_EQ(rig.endings.value(dead.get()), QList<bool>{false});
    EXPECT_EQ(rig.failures, QStringList{QStringLiteral("timeout: окно не ожило за 15 с")});
}

TEST(PaymentSheet, ClosesOnceAReturnAfterAHandCloseIsIgnored)
{
    SheetRig rig;
    auto sheet = rig.open();
    int closes = 0;
    QObject::connect(sheet.get(), &PaymentWebViewSheet::closedWith, [&closes](bool) { ++closes; });
    auto* close = sheet->findChild<KitButton*>(QStringLiteral("pay_webview_close"));
    ASSERT_TRUE(close);
    close->click();
    rig.navigate(QStringLiteral("https://api.example.com/app/v1/pay/return"));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(rig.returns, 0);
    EXPECT_EQ(rig.closedByHand, 1);
    EXPECT_EQ(rig.endings.value(sheet.get()), QList<bool>{true});

    auto returned = rig.open();
    rig.navigate(QStringLiteral("https://api.example.com/app/v1/pay/return"));
    EXPECT_EQ(rig.returns, 1);
    EXPECT_EQ(rig.endings.value(returned.get()), QList<bool>{true});
    EXPECT_EQ(returned->findChild<TextLabel*>(QStringLiteral("pay_webview_host"))->text(),
              QStringLiteral("pay.example.com"));
    // An address that does not parse shows no host line.
    EXPECT_FALSE(rig.open(QStringLiteral("not a url"))->findChild<TextLabel*>(QStringLiteral("pay_webview_host")));
}

// ---- presenting the page ---------------------------------------------------------------------

TEST_F(PayPage, ThePageOpensInTheBrowserWithItsLogAndSteps)
{
    payAndWait();
    EXPECT_TRUE(h->logged(QStringLiteral("payment page: webview supported=false (не Windows (macos))")));
    ASSERT_EQ(runner->runs.size(), 1);
    EXPECT_EQ(runner->runs[0].args.last(), QStringLiteral("https://pay.example.com/p/1"));
    const QStringList page = steps(TelemetryEventType::payStep).filter(QStringLiteral("page_open/"));
    EXPECT_EQ(page, (QStringList{QStringLiteral("page_open/inapp_unsupported"),
                                 QStringLiteral("page_open/browser_started")}));
    EXPECT_EQ(waitingTitle(), text("pay_waiting_title"));

    // Opened again, the launcher fails: the waiting page says so, polling goes on.
    runner->defaultOutcome = FakeProcessRunner::notStarted();
    press("pay_open_again");
    EXPECT_EQ(runner->runs.size(), 2);
    EXPECT_TRUE(steps(TelemetryEventType::payFail).contains(QStringLiteral("page_open/all_failed")));
    EXPECT_EQ(waitingTitle(), text("pay_browser_failed_title"));
    EXPECT_TRUE(stillPolling());
}

TEST_F(PayPage, AnAddressThatIsNotPlainHttpsNeverReachesTheRunner)
{
    for (const char* address : {"file:///etc/passwd", "https://user:pw@pay.example.com/p", "http://pay.example.com/p"}) {
        SCOPED_TRACE(address);
        backend = std::make_shared<Backend>();
        backend->pay = HttpResult{200,
                                  QString::fromStdString(Json{{"status", "pending"},
                                                              {"paymentId", "0a1b2c3d-77"},
                                                              {"confirmationUrl", address}}
                                                             .dump()),
                                  {}};
        startOnShowcase();
        pressPay();
        EXPECT_TRUE(runner->runs.isEmpty());
        TearDown();
        runner = std::make_shared<FakeProcessRunner>();
    }
}

TEST_F(PayPage, TheReturnAddressIsRecognisedOnlyOnTheApiHost)
{
    const QString api = QStringLiteral("https://api.example.com");
    const struct {
        QString address;
        bool ret;
    } cases[] = {
        {QStringLiteral("https://API.EXAMPLE.COM/app/v1/pay/return"), true},
        {QStringLiteral("https://api.example.com/app/v1/pay/return/"), true},
        {QStringLiteral("tarnwick://paid"), true},
        {QStringLiteral("https://evil.example.org/app/v1/pay/return"), false},
        {QStringLiteral("https://api.example.com/app/v1/pay/return/more"), false},
        {QStringLiteral("https://api.example.com.evil.example.org/app/v1/pay/return"), false},
        {QStringLiteral("/app/v1/pay/return"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PaymentWebViewSheet::isReturnAddress(c.address, api), c.ret) << c.address.toStdString();
}

// ---- polling ---------------------------------------------------------------------------------

TEST_F(PayPage, PollsEveryThreeSecondsAndLogsReadErrorsOncePerMinute)
{
    backend->statuses = {HttpResult{503, {}, {}}};
    payAndWait();
    const int before = backend->statusReads();
    advance(2'999ms);
    EXPECT_EQ(backend->statusReads(), before);
    advance(1ms);
    EXPECT_EQ(backend->statusReads(), before + 1);
    auto failLines = [this] {
        int n = 0;
        for (const QString& line : h->logTexts())
            n += line.startsWith(QStringLiteral("pay poll failed: ")) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(failLines(), 1);
    // The first line came at 3 s: a forced read 59,999 ms later adds none,
    // the timer's read at 60,000 ms does.
    advance(59'999ms);
    const int reads = backend->statusReads();
    focusWindow();
    EXPECT_EQ(backend->statusReads(), reads + 1);
    EXPECT_EQ(failLines(), 1);
    advance(1ms);
    EXPECT_EQ(failLines(), 2);
    EXPECT_TRUE(waitingShown());
}

TEST_F(PayPage, WithoutAnOpenedPageTheWaitEndsAtSixHundredSeconds)
{
    runner->defaultOutcome = FakeProcessRunner::notStarted();
    payAndWait();
    ASSERT_EQ(waitingTitle(), text("pay_browser_failed_title"));
    advance(597s);
    EXPECT_TRUE(waitingShown());
    advance(3s);
    EXPECT_FALSE(waitingShown());
    EXPECT_TRUE(pickerShown());
    EXPECT_EQ(banner(), text("pay_timeout"));
    EXPECT_TRUE(steps(TelemetryEventType::payResult).contains(QStringLiteral("timeout")));
    EXPECT_FALSE(stillPolling());
}

TEST_F(PayPage, AnOpenedBrowserKeepsTheWaitUpToTheHardEnd)
{
    payAndWait();
    ASSERT_EQ(waitingTitle(), text("pay_waiting_title"));
    advance(3'897s);
    EXPECT_TRUE(waitingShown());
    advance(3s);
    EXPECT_TRUE(pickerShown());
    EXPECT_EQ(banner(), text("pay_timeout"));
}

TEST_F(PayPage, AReturnShortlyBeforeTheWindowEndsStillWaitsAFullWindow)
{
    payAndWait();
    advance(590s);
    // The return link: the browser mark goes and the check finds it still pending; only
    // the window keeps the wait.
    returnFromPage();
    EXPECT_EQ(waitingTitle(), text("pay_checking_slow_title"));
    advance(597s);
    EXPECT_TRUE(waitingShown());
    advance(6s);
    EXPECT_TRUE(pickerShown());
    EXPECT_EQ(banner(), text("pay_timeout"));
}

TEST_F(PayPage, SuccessKeepsTheServersAmountMarksTheOfferAndRereadsTheAccount)
{
    backend->offer = HttpResult{200, QString::fromStdString(offerJson("spring", 600).dump()), {}};
    backend->statuses = {status(R"({"status": "pending"})"),
                         status(R"({"status": "succeeded", "amountRub": 590, "expireAt": "2027-01-20T00:00:00Z"})")};
    startOnShowcase();
    showOffer(offerJson("spring", 600));
    pay(QStringLiteral("personal_3m"));
    ASSERT_TRUE(waitingShown());
    advance(3s);
    ASSERT_TRUE(successShown());
    EXPECT_TRUE(successLines().contains(formatRub(590))) << successLines().toStdString();
    EXPECT_TRUE(h->logged(QStringLiteral("pay amount differs: shown=600 server=590")));
    EXPECT_TRUE(h->offers().campaignPaid(QStringLiteral("spring")));
    EXPECT_TRUE(successLines().contains(QStringLiteral("2027"))) << successLines().toStdString();
    EXPECT_TRUE(steps(TelemetryEventType::payResult).contains(QStringLiteral("succeeded")));
    // The after-payment refresh runs first (the account never reads as paid here: it takes
    // every attempt); the account is read again 8 s after it ends.
    const QString ended = QStringLiteral("payment signal: /me unchanged after %1 attempts").arg(kPaymentRefreshPolicy.meAttempts);
    for (int i = 0; i < 30'000 && !h->logged(ended); ++i) {
        h->advance(1ms);
        h->drain();
    }
    ASSERT_TRUE(h->logged(ended));
    const int reads = backend->count("GET /app/v1/me");
    advance(7'999ms);
    EXPECT_EQ(backend->count("GET /app/v1/me"), reads);
    advance(1ms);
    EXPECT_GT(backend->count("GET /app/v1/me"), reads);
}

TEST_F(PayPage, ACanceledPaymentReturnsToThePickerWithItsBanner)
{
    backend->statuses = {status(R"({"status": "canceled"})")};
    payAndWait();
    advance(3s);
    EXPECT_TRUE(pickerShown());
    EXPECT_EQ(banner(), text("pay_canceled"));
    EXPECT_TRUE(steps(TelemetryEventType::payResult).contains(QStringLiteral("canceled")));
}

TEST_F(PayPage, TheOpenTraceIsDecidedFromTheSixthReply)
{
    struct Case {
        const char* name;
        const char* reply;
        std::optional<const char*> step;
        bool unseen;
    };
    const Case cases[] = {
        {"seen", R"({"status": "pending", "confirmationOpenCount": 1})", "page_open/server_seen", false},
        {"unseen", R"({"status": "pending", "confirmationOpenCount": 0})", "page_open/server_unseen", true},
        {"undecided", R"({"status": "pending"})", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend = std::make_shared<Backend>();
        backend->pay = HttpResult{200, R"({"status": "pending", "paymentId": "0a1b2c3d-77",
            "confirmationUrl": "https://pay.example.com/p/1", "confirmationOpenUrl": "https://pay.example.com/o/1"})", {}};
        backend->statuses = {status(c.reply)};
        payAndWait();
        auto traced = [this] {
            QStringList all = steps(TelemetryEventType::payStep) + steps(TelemetryEventType::payFail);
            return all.filter(QStringLiteral("page_open/server_"));
        };
        const QString unseenTitle = text("pay_not_seen_title");
        advance(15s);   // five replies
        EXPECT_TRUE(traced().isEmpty());
        EXPECT_NE(waitingTitle(), unseenTitle);
        advance(3s);
        if (c.step)
            EXPECT_EQ(traced(), QStringList{QString::fromUtf8(*c.step)});
        else
            EXPECT_TRUE(traced().isEmpty());
        EXPECT_EQ(waitingTitle() == unseenTitle, c.unseen);
        advance(30s);
        EXPECT_EQ(traced().size(), c.step ? 1 : 0);   // once per payment
        TearDown();
    }
}

TEST_F(PayPage, AFocusReadsAtOnceEvenWhileATimerPollIsInFlight)
{
    payAndWait();
    backend->holdStatus = true;
    advance(3s);
    const int reads = backend->statusReads();
    backend->statuses = {status(R"({"status": "succeeded"})")};
    backend->holdStatus = false;
    focusWindow();
    EXPECT_EQ(backend->statusReads(), reads + 1);
    EXPECT_TRUE(successShown());
    backend->hold->fire();   // the older read ends after the success: it changes nothing
    drain();
    EXPECT_TRUE(successShown());
}

TEST_F(PayPage, SuccessComesOnlyFromASucceededReadOfThatPayment)
{
    // A saved card charged without a page: waiting starts checking, the return link only reads.
    backend->pay = HttpResult{200, R"({"status": "pending", "paymentId": "0a1b2c3d-77"})", {}};
    payAndWait();
    EXPECT_EQ(waitingTitle(), text("pay_checking_title"));
    returnFromPage();
    focusWindow();
    EXPECT_TRUE(waitingShown());
    EXPECT_EQ(waitingTitle(), text("pay_checking_slow_title"));

    // Cancelled by hand (there was no page to leave unpaid); a later focus within 30 minutes finds it paid.
    press("pay_waiting_cancel");
    EXPECT_TRUE(pickerShown());
    EXPECT_FALSE(find("plans_abandoned_hint"));
    backend->statuses = {status(R"({"status": "succeeded"})")};
    advance(20min);
    focusWindow();
    EXPECT_TRUE(successShown());
}

TEST_F(PayPage, AfterThirtyMinutesAFocusNoLongerRereadsTheLastPayment)
{
    backend->pay = HttpResult{200, R"({"status": "pending", "paymentId": "0a1b2c3d-77"})", {}};
    payAndWait();
    press("pay_waiting_cancel");
    backend->statuses = {status(R"({"status": "succeeded"})")};
    advance(31min);
    const int reads = backend->statusReads();
    focusWindow();
    EXPECT_EQ(backend->statusReads(), reads);
    EXPECT_TRUE(pickerShown());
}

TEST_F(PayPage, TheCopyLinkAndTheSuccessPageButtons)
{
    startOnShowcase();
    MessageHost* host = MessageHost::install(screen.get(), h->clock.timerFactory());
    pressPay();
    ASSERT_TRUE(waitingShown());
    press("pay_copy_link");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://pay.example.com/p/1"));
    EXPECT_TRUE(h->logged(QStringLiteral("pay copy link used")));
    EXPECT_TRUE(steps(TelemetryEventType::payStep).contains(QStringLiteral("copy_link")));
    ASSERT_TRUE(host->current());
    EXPECT_EQ(host->current()->objectName(), QStringLiteral("pay_copied"));

    backend->statuses = {status(R"({"status": "succeeded"})")};
    advance(3s);
    ASSERT_TRUE(successShown());
    press("pay_success_connect");
    EXPECT_FALSE(successShown());
    EXPECT_EQ(wentHome, 1);
    EXPECT_TRUE(steps(TelemetryEventType::uiClick).contains(QStringLiteral("pay_success_connect")));
}

// ---- top-ups ----------------------------------------------------------------------------------

TEST_F(PayPage, TopupsLoadOnceAndBuyWithoutTheRepeatDialog)
{
    start();
    h->controller().notePaySucceeded("personal_1m", "Личная", h->clock.wall()().addDays(30));
    h->advance(std::chrono::minutes(1));
    // My plan reads the packs once for the screen; its top-up row opens them as often as asked.
    press("myplan_topup_action");
    press("topup_back");
    press("myplan_topup_action");
    EXPECT_EQ(backend->count("GET /app/v1/topups"), 1);
    ASSERT_TRUE(find("topup_traffic_10"));
    pressPay();
    EXPECT_EQ(backend->count("POST /app/v1/topup"), 1);
    EXPECT_EQ(backend->count("POST /app/v1/pay"), 0);
    ASSERT_TRUE(waitingShown());
    EXPECT_TRUE(orderLine().contains(formatRub(100))) << orderLine().toStdString();
    // Cancelling a top-up's wait leaves no unpaid mark on the plans picked afterwards.
    press("pay_waiting_cancel");
    EXPECT_FALSE(waitingShown());
    press("topup_back");
    press("myplan_renew");
    ASSERT_TRUE(pickerShown());
    EXPECT_FALSE(find("plans_abandoned_hint"));
}

TEST_F(PayPage, DecliningAHigherTopupPriceReloadsBothLists)
{
    backend->statuses = {status(R"({"status": "pending", "amountRub": 150})")};
    start();
    press("myplan_topup_action");
    const int plans = backend->count("GET /app/v1/plans");
    const int packs = backend->count("GET /app/v1/topups");
    pressPay();
    G1ConfirmDialog* dialog = nullptr;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* d = qobject_cast<G1ConfirmDialog*>(w); d && d->isVisible())
            dialog = d;
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->objectName(), QStringLiteral("pay_price_changed_dialog"));
    dialog->findChild<QAbstractButton*>("pay_price_changed_cancel")->click();
    drain();
    EXPECT_EQ(banner(), text("pay_prices_changed"));
    EXPECT_EQ(backend->count("GET /app/v1/plans"), plans + 1);
    EXPECT_EQ(backend->count("GET /app/v1/topups"), packs + 1);
    EXPECT_FALSE(waitingShown());
    EXPECT_TRUE(find("topup_traffic_10"));
}

TEST_F(PayPage, AGoneTopupShowsItsBannerAndReloadsTheList)
{
    backend->topup = HttpResult{404, R"({"code": "topup_not_found", "detail": "gone"})", {}};
    start();
    press("myplan_topup_action");
    const int packs = backend->count("GET /app/v1/topups");
    pressPay();
    EXPECT_EQ(banner(), text("pay_err_plan_gone"));
    EXPECT_EQ(backend->count("GET /app/v1/topups"), packs + 1);
    ASSERT_TRUE(payButton());
    EXPECT_FALSE(payButton()->animation()->isVisibleTo(payButton()));
}

}  // namespace
