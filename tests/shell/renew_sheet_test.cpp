// The renew and checkout sheet over the controller harness, offscreen: where
// its plans come from (the cache, else the double's live list over HTTPS),
// what it offers for a plan list and a reason, its two steps, and what it
// hands to the Plans tab.
#include "over_https.h"
#include "support/account_email.h"
#include "support/animation_clock.h"
#include "support/raise_count.h"
#include "support/content_reply.h"
#include "support/controller_harness.h"
#include "support/subscription_blocks.h"
#include "support/legal_spans.h"
#include "support/offer_fixtures.h"
#include "support/session_seed.h"

#include "backend_double/billing_endpoints.h"
#include "backend_double/subscription_routes.h"
#include "core/one_shot_signal.h"
#include "ui/design_variants.h"
#include "ui/design_variants_plans.h"
#include "ui/format.h"
#include "ui/screens/home_screen.h"
#include "ui/screens/home_screen/home_parts.h"
#include "ui/screens/payment_email_screen.h"
#include "ui/strings.h"
#include "ui/theme.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/payment_legal_line.h"
#include "ui/widgets/renew_sheet.h"
#include "ui/widgets/text_label.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>

#include <QImage>

#include <gtest/gtest.h>

#include <list>

inline namespace shell_renew_sheet_test {

const char* const kTwoFamilies = R"([
    {"code": "personal_1m", "title": "Личная", "months": 1, "priceRub": 300, "deviceLimit": 3},
    {"code": "personal_3m", "title": "Личная", "months": 3, "priceRub": 840, "deviceLimit": 3},
    {"code": "personal_12m", "title": "Личная", "months": 12, "priceRub": 2880, "deviceLimit": 3},
    {"code": "family_3m", "title": "Семейная", "months": 3, "priceRub": 1500, "deviceLimit": 6},
    {"code": "family_6m", "title": "Семейная", "months": 6, "priceRub": 2700, "deviceLimit": 6},
    {"code": "family_12m", "title": "Семейная", "months": 12, "priceRub": 4800, "deviceLimit": 6},
    {"code": "traffic_50", "title": "50 ГБ", "months": 1, "priceRub": 149}])";

struct RenewSheet : ::testing::Test {
    AnimationClock animations{AnimationClock::Runs::ended};
    OverHttps wire;
    backend_double::BillingEndpoints billing{wire.backend.server};
    std::unique_ptr<ControllerHarness> h;
    std::unique_ptr<RaiseCount> plansTab;
    QWidget window;
    std::list<QCoro::Task<>> flows;
    MessageHost* messages = nullptr;

    void SetUp() override
    {
        if (!wire.start())
            GTEST_SKIP() << "the backend double cannot listen";
        h = wire.harness();
        plansTab = std::make_unique<RaiseCount>(h->controller().plansTabSignal());
        window.resize(1100, 900);
        window.show();
        messages = MessageHost::install(&window, h->clock.timerFactory());
    }
    void TearDown() override
    {
        if (h) {
            closeAll();
            for (QCoro::Task<>& flow : flows)
                h->run(std::move(flow), std::chrono::seconds(5));
        }
        plansTab.reset();
        h.reset();
    }

    AppController& controller() { return h->controller(); }
    Strings strings() { return controller().strings(); }
    bool until(const std::function<bool()>& done) { return wire.until(*h, done); }
    // Lets queued work run without moving time.
    void settle()
    {
        for (int i = 0; i < 4; ++i)
            h->drain();
    }

    void cache(const char* plans)
    {
        const QString body = QStringLiteral(R"({"plans": %1})").arg(QString::fromUtf8(plans));
        h->run(controller().plansCache().save(body, h->clock.wall()()));
    }
    // Starts the entry point as the shell does, and lets it run until it waits on the user.
    void open()
    {
        flows.push_back(showRenewOrOffer(&window, controller()));
        until([this] { return sheet() != nullptr || flows.back().isReady(); });
        settle();
    }
    bool flowsDone() const
    {
        for (const QCoro::Task<>& flow : flows)
            if (!flow.isReady())
                return false;
        return true;
    }
    static QList<QDialog*> sheets()
    {
        QList<QDialog*> open;
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->objectName() == "checkout_sheet_dialog")
                open << d;
        return open;
    }
    static QDialog* sheet()
    {
        const QList<QDialog*> open = sheets();
        return open.isEmpty() ? nullptr : open.last();
    }
    static void closeAll()
    {
        for (QDialog* d : sheets())
            d->reject();
    }
    // The choice on screen (a step that was left goes later, hidden).
    PlansKassaBody* body() const
    {
        if (!sheet())
            return nullptr;
        for (PlansKassaBody* b : sheet()->findChildren<PlansKassaBody*>())
            if (b->isVisible())
                return b;
        return nullptr;
    }
    QAbstractButton* button(const QString& key) const
    {
        return sheet() ? sheet()->findChild<QAbstractButton*>(key) : nullptr;
    }
    void click(const QString& key)
    {
        QAbstractButton* b = button(key);
        ASSERT_NE(b, nullptr) << key.toStdString();
        b->click();
        settle();
    }
    void pressEscape()
    {
        QDialog* d = sheet();
        ASSERT_NE(d, nullptr);
        QWidget* target = QApplication::focusWidget() && d->isAncestorOf(QApplication::focusWidget())
                              ? QApplication::focusWidget()
                              : d;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        settle();
    }
    // The terms the body shows: months → saving, in the order given.
    QList<std::pair<int, std::optional<int>>> savings() const
    {
        QList<std::pair<int, std::optional<int>>> found;
        for (const PvTerm& term : body()->checkout().terms)
            found << std::pair{term.months, term.saving};
        return found;
    }
    std::optional<int> selectedMonths() const
    {
        for (const PvTerm& term : body()->checkout().terms)
            if (term.selected)
                return term.months;
        return std::nullopt;
    }
    int plansTabBumps() const { return plansTab->count(); }
    std::optional<QString> requestedCode() { return controller().plansRequestPlanCode(); }
    std::optional<QString> requestedSource() { return controller().plansRequestSource(); }

    void signIn(std::optional<QString> email)
    {
        h->seedSession(wire.backend.account.sessionToken, std::nullopt);
        if (email)
            claimAccountEmail(*h, *email);
    }
    // The backend double's access check denies the account with `kind`, as a connect asks it.
    void block(SubscriptionBlockKind kind)
    {
        AccessRoad road;
        road.serve = [this](const QString& verdict) {
            backend_double::serveAccessCheck(wire.backend.server, 200, verdict.toUtf8());
        };
        road.finish = [this](QCoro::Task<AccessCheckResult> check) {
            const auto result = watchTask(std::move(check));
            until([&result] { return result->has_value(); });
            return result->value_or(AccessCheckResult{});
        };
        blockSubscription(*h, kind, road);
    }
};

// ---- where the plans come from -------------------------------------------------------------

TEST_F(RenewSheet, AValidCacheOpensTheSheetWithoutAskingTheServer)
{
    cache(R"([{"code": "personal_1m", "title": "Личная", "months": 1, "priceRub": 300}])");
    billing.plans = Json::parse(kTwoFamilies);   // the live list has moved on
    open();
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(savings(), (QList<std::pair<int, std::optional<int>>>{{1, std::nullopt}}));
    EXPECT_EQ(wire.sent("GET", "/app/v1/plans"), 0);
    EXPECT_TRUE(controller().renewSheetOpen());
    closeAll();
    until([this] { return flowsDone(); });
    EXPECT_FALSE(controller().renewSheetOpen());
    EXPECT_EQ(plansTabBumps(), 0);   // closed without a choice: nothing goes on
}

TEST_F(RenewSheet, WithoutACacheTheLiveListIsShown)
{
    open();
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(wire.sent("GET", "/app/v1/plans"), 1);
    // The double's list: personal 1 and 12 months, family 1 month.
    EXPECT_EQ(body()->checkout().families.size(), 2);
    EXPECT_EQ(savings().size(), 2);
}

TEST_F(RenewSheet, NoPlansAnywhereOpensThePlansTabWithoutArguments)
{
    billing.plans = Json::array();
    controller().requestPlansTab(QStringLiteral("stale"));
    const int staleBumps = plansTabBumps();
    open();
    EXPECT_TRUE(flowsDone());
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_EQ(wire.sent("GET", "/app/v1/plans"), 1);
    EXPECT_EQ(plansTabBumps(), staleBumps + 1);
    EXPECT_EQ(requestedCode(), std::nullopt);
    EXPECT_EQ(requestedSource(), std::nullopt);
    EXPECT_FALSE(controller().renewSheetOpen());
}

TEST_F(RenewSheet, AScreenGoneDuringTheLoadEndsTheFlowWithoutEffects)
{
    cache(kTwoFamilies);
    h->loadOffer(noOfferBody(), false);   // no offer, and no read for one
    OneShotSignal reads;
    h->storage->hold = &reads;
    auto* context = new QWidget(&window);
    flows.push_back(showRenewOrOffer(context, controller()));
    settle();
    EXPECT_TRUE(controller().renewSheetOpen());
    delete context;
    h->storage->hold = nullptr;
    reads.fire();
    until([this] { return flowsDone(); });
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_EQ(plansTabBumps(), 0);
    EXPECT_FALSE(controller().renewSheetOpen());
}

TEST_F(RenewSheet, TheHomeScreensRenewActionOpensTheSheet)
{
    cache(kTwoFamilies);
    // An ended subscription: the dial's press asks for the renewal.
    AccountInfo expired;
    expired.status = AccountStatus::expired;
    expired.accountId = QStringLiteral("1001");
    expired.planCode = QStringLiteral("personal_1m");
    rereadAccount(*h, expired);
    ASSERT_TRUE(controller().connectNeedsRenewal());
    auto* home = new HomeScreen(controller(), {}, &window, h->clock.timerFactory());
    home->resize(window.size());
    home->show();
    settle();
    auto* dial = home->findChild<ConnectButton*>(QStringLiteral("home_dial"));
    ASSERT_TRUE(dial && dial->isVisible());
    const QPointF middle = QRectF(dial->rect()).center();
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, middle, dial->mapToGlobal(middle), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(dial, &event);
    }
    until([this] { return sheet() != nullptr; });
    EXPECT_EQ(sheets().size(), 1);
    EXPECT_TRUE(controller().renewSheetOpen());
    closeAll();
    until([this] { return !controller().renewSheetOpen(); });
    EXPECT_FALSE(controller().renewSheetOpen());
    delete home;
}

// ---- one at a time, and the offer first ----------------------------------------------------

TEST_F(RenewSheet, TwoQuickCallsOpenOneSheet)
{
    cache(kTwoFamilies);
    flows.push_back(showRenewOrOffer(&window, controller()));
    flows.push_back(showRenewOrOffer(&window, controller()));
    EXPECT_TRUE(flows.back().isReady());   // the second returned at once
    until([this] { return sheet() != nullptr; });
    settle();
    EXPECT_EQ(sheets().size(), 1);
    closeAll();
    until([this] { return flowsDone(); });
    EXPECT_FALSE(controller().renewSheetOpen());
    // Free again: the next call opens the sheet.
    open();
    EXPECT_EQ(sheets().size(), 1);
}

TEST_F(RenewSheet, AReadyOfferIsPromptedInsteadWithTheFlagClearedFirst)
{
    cache(kTwoFamilies);
    h->loadOffer(testOfferBody(QStringLiteral("spring")));
    std::optional<bool> openAtPrompt;
    QObject::connect(&controller().offerPromptSignal(), &ValueNotifier::changed, &window,
                     [this, &openAtPrompt] { openAtPrompt = controller().renewSheetOpen(); });
    open();
    EXPECT_TRUE(flowsDone());
    EXPECT_EQ(sheet(), nullptr);
    ASSERT_TRUE(openAtPrompt.has_value());
    EXPECT_FALSE(*openAtPrompt);
    const std::optional<PromoOffer> prompted = controller().takeStartupOffer();
    ASSERT_TRUE(prompted);
    EXPECT_EQ(prompted->campaignId(), QStringLiteral("spring"));
}

// ---- what the sheet offers -----------------------------------------------------------------

TEST_F(RenewSheet, OnlyTrafficPacksLeaveTheFamilyPersonalWithNothingToPay)
{
    cache(R"([{"code": "traffic_50", "title": "50 ГБ", "months": 1, "priceRub": 149},
              {"code": "traffic_100", "title": "100 ГБ", "months": 1, "priceRub": 249}])");
    open();
    ASSERT_NE(sheet(), nullptr);
    const PvCheckout& c = body()->checkout();
    EXPECT_EQ(c.families, (QList<PvFamily>{{QStringLiteral("personal"), QStringLiteral("personal")}}));
    EXPECT_EQ(c.selectedFamily, QStringLiteral("personal"));
    EXPECT_TRUE(c.terms.isEmpty());
    EXPECT_FALSE(c.payLabel.has_value());
    EXPECT_EQ(body()->payButton(), nullptr);
    click(QStringLiteral("checkout_sheet_later"));
    until([this] { return flowsDone(); });
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_EQ(plansTabBumps(), 0);
}

TEST_F(RenewSheet, SavingsCountAgainstTheGloballyShortestTermFromFivePercent)
{
    const struct {
        const char* name;
        const char* plans;
        QList<std::pair<int, std::optional<int>>> shown;
    } cases[] = {
        // 12 months at 956 a month against 1000: 4.4 % rounds to 4, hidden.
        {"4.4 %",
         R"([{"code": "personal_1m", "months": 1, "priceRub": 1000},
             {"code": "personal_12m", "months": 12, "priceRub": 11472}])",
         {{1, std::nullopt}, {12, std::nullopt}}},
        // 955 a month: 4.5 % rounds to 5, shown.
        {"4.5 %",
         R"([{"code": "personal_1m", "months": 1, "priceRub": 1000},
             {"code": "personal_12m", "months": 12, "priceRub": 11460}])",
         {{1, std::nullopt}, {12, 5}}},
        {"20 % and 40 %",
         R"([{"code": "personal_1m", "months": 1, "priceRub": 300},
             {"code": "personal_3m", "months": 3, "priceRub": 720},
             {"code": "personal_12m", "months": 12, "priceRub": 2160}])",
         {{1, std::nullopt}, {3, 20}, {12, 40}}},
        // The family lacks the shortest term of the list: no figures at all.
        {"no shortest term",
         R"([{"code": "family_3m", "months": 3, "priceRub": 1500},
             {"code": "family_12m", "months": 12, "priceRub": 3000},
             {"code": "personal_1m", "months": 1, "priceRub": 300}])",
         {{3, std::nullopt}, {12, std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cache(c.plans);
        open();
        ASSERT_NE(sheet(), nullptr);
        EXPECT_EQ(savings(), c.shown);
        closeAll();
        until([this] { return flowsDone(); });
    }
}

TEST_F(RenewSheet, OpensOnTheAccountsFamilyAtItsShortestTerm)
{
    cache(kTwoFamilies);
    AccountInfo account;
    account.status = AccountStatus::expired;
    account.planCode = QStringLiteral("family_6m");
    h->seedSession(QStringLiteral("tok-1"), std::nullopt);
    h->setAccount(account);
    open();
    ASSERT_NE(sheet(), nullptr);
    const PvCheckout& c = body()->checkout();
    EXPECT_EQ(c.selectedFamily, QStringLiteral("family"));
    EXPECT_EQ(selectedMonths(), 3);
    EXPECT_EQ(c.factLines, QStringList{strings().devicesLabel(6)});
    // Families in order of first appearance, titled by their plans; packs stay out.
    ASSERT_EQ(c.families.size(), 2);
    EXPECT_EQ(c.families[0].family, QStringLiteral("personal"));
    EXPECT_EQ(c.families[1].family, QStringLiteral("family"));
}

TEST_F(RenewSheet, FactLinesAreTheFirstDeviceLimitAndTrafficElseASubtitle)
{
    const Strings s = strings();
    const struct {
        const char* name;
        const char* plans;
        QStringList lines;
    } cases[] = {
        {"limit and traffic from different terms",
         R"([{"code": "personal_1m", "months": 1, "priceRub": 300, "subtitle": "Fast"},
             {"code": "personal_3m", "months": 3, "priceRub": 800, "deviceLimit": 5, "trafficGb": 200},
             {"code": "personal_12m", "months": 12, "priceRub": 3000, "deviceLimit": 9}])",
         {s.devicesLabel(5), s.fill(QStringLiteral("traffic_per_month"), QStringLiteral("gb"), 200)}},
        {"the first subtitle alone",
         R"([{"code": "personal_3m", "months": 3, "priceRub": 800, "subtitle": "Slow"},
             {"code": "personal_1m", "months": 1, "priceRub": 300, "subtitle": "Fast"}])",
         {"Fast"}},
        {"nothing", R"([{"code": "personal_1m", "months": 1, "priceRub": 300}])", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cache(c.plans);
        open();
        ASSERT_NE(sheet(), nullptr);
        EXPECT_EQ(body()->checkout().factLines, c.lines);
        closeAll();
        until([this] { return flowsDone(); });
    }
}

TEST_F(RenewSheet, AFamilySwitchKeepsTheTermOrTakesTheShortest)
{
    const struct {
        const char* name;
        int pickedMonths;
        const char* to;
        int expectedMonths;
    } cases[] = {
        {"12 months exist in both", 12, "family", 12},
        {"1 month only in personal", 1, "family", 3},
        {"6 months only in family", 6, "personal", 1},
    };
    cache(kTwoFamilies);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        ASSERT_NE(sheet(), nullptr);
        const QString from = QString::fromLatin1(c.to) == "family" ? QStringLiteral("personal") : QStringLiteral("family");
        body()->checkout().onFamily(from);
        settle();
        click(QStringLiteral("checkout_term_") + QString::number(c.pickedMonths));
        EXPECT_EQ(selectedMonths(), c.pickedMonths);
        body()->checkout().onFamily(QString::fromLatin1(c.to));
        settle();
        EXPECT_EQ(body()->checkout().selectedFamily, QString::fromLatin1(c.to));
        EXPECT_EQ(selectedMonths(), c.expectedMonths);
        closeAll();
        until([this] { return flowsDone(); });
    }
}

TEST_F(RenewSheet, EachReasonHasItsHeadingWordingAndSource)
{
    const struct {
        const char* name;
        std::optional<SubscriptionBlockKind> block;
        const char* title;
        bool backLine;
        bool paywallHeader;
        const char* payKey;
        const char* legalKey;
        const char* source;
    } cases[] = {
        {"expired", std::nullopt, "pv_expired", true, false, "pv_renew_sum", "payment_legal_renew", "renew"},
        {"trial ended", SubscriptionBlockKind::trialEnded, "pv_trial_ended", true, false, "pv_pay_sum",
         "payment_legal", "sheet_trial"},
        {"paywall", SubscriptionBlockKind::trialDisabled, "checkout_title_paywall", false, true, "pv_pay_sum",
         "payment_legal", "sheet_paywall"},
    };
    cache(kTwoFamilies);
    signIn(QStringLiteral("user@example.com"));
    const Strings s = strings();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        liftSubscriptionBlock(*h);
        if (c.block)
            block(*c.block);
        open();
        ASSERT_NE(sheet(), nullptr);
        const PvCheckout& checkout = body()->checkout();
        EXPECT_EQ(checkout.header.title, s.get(c.title));
        // The title gets the height its text needs at the width it is given.
        auto* title = body()->findChild<QLabel*>(QStringLiteral("plans_title"));
        ASSERT_NE(title, nullptr);
        EXPECT_GE(title->height(), title->heightForWidth(title->width()));
        EXPECT_EQ(checkout.header.lines,
                  c.backLine ? QStringList{s.get(QStringLiteral("pv_back_after_pay"))} : QStringList{});
        EXPECT_EQ(sheet()->findChild<QWidget*>(QStringLiteral("checkout_paywall_header")) != nullptr, c.paywallHeader);
        // The personal family's shortest plan is preselected.
        EXPECT_EQ(checkout.payLabel, s.fill(c.payKey, QStringLiteral("p"), formatRub(300)));
        ASSERT_NE(checkout.legal, nullptr);
        const QString legalText = s.get(c.legalKey);
        QString shown;
        for (const PaymentLegalLine::Span& span : shownSpans(*checkout.legal))
            shown += span.text;
        EXPECT_EQ(shown, legalText);
        click(QStringLiteral("checkout_sheet_pay"));
        until([this] { return flowsDone(); });
        EXPECT_EQ(sheet(), nullptr);
        EXPECT_EQ(requestedCode(), QStringLiteral("personal_1m"));
        EXPECT_EQ(requestedSource(), QString::fromLatin1(c.source));
        EXPECT_TRUE(h->logged(QStringLiteral("funnel step=pay_clicked source=") + c.source));
    }
}

TEST_F(RenewSheet, AnEndedTrialRecapsTheTrafficUsed)
{
    cache(kTwoFamilies);
    block(SubscriptionBlockKind::trialEnded);
    AccountInfo account;
    account.status = AccountStatus::expired;
    account.trafficUsedBytes = 12LL * 1024 * 1024 * 1024;
    h->seedSession(QStringLiteral("tok-1"), std::nullopt);
    h->setAccount(account);
    open();
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(body()->checkout().header.recap, strings().fill(QStringLiteral("pv_usage_recap"), QStringLiteral("gb"),
                                                              *pvRecapGb(12LL * 1024 * 1024 * 1024)));
}

TEST_F(RenewSheet, ThePaywallHeaderTakesTheServersBlocksOrOneTextBlock)
{
    const struct {
        const char* name;
        std::optional<Json> block;
        QStringList ids;
    } cases[] = {
        {"no document", std::nullopt, {"paywall_text"}},
        {"a text block", Json{{"id", "intro"}, {"kind", "text"}, {"text", "Pay to go on"}}, {"intro"}},
        {"only a button",
         Json{{"id", "go"}, {"kind", "button"}, {"label", "Open"}, {"action", "open_url"}, {"url", "https://x.example"}},
         {"paywall_text"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json reply = Json{{"rev", 1}, {"docs", Json::object()}};
        if (c.block)
            reply["docs"]["paywall"] = Json{{"id", "paywall"}, {"ver", 1}, {"blocks", Json::array({*c.block})}};
        ASSERT_TRUE(adoptContentReply(*h, QString::fromStdString(reply.dump())));
        QStringList ids;
        for (const ContentBlockPtr& b : paywallBlocksOf(controller()))
            ids << b->id;
        EXPECT_EQ(ids, c.ids);
    }
}

// ---- paying: the e-mail first when it is not known ------------------------------------------

TEST_F(RenewSheet, AKnownEmailOrTheAfterPaymentPolicyClosesOnPay)
{
    const struct {
        const char* name;
        std::optional<QString> email;
        bool afterPay;
    } cases[] = {
        {"account e-mail", QStringLiteral("user@example.com"), false},
        {"after-payment policy", std::nullopt, true},
    };
    cache(kTwoFamilies);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        signIn(c.email);
        // The policy as the backend's /me answers it to the account re-read.
        wire.backend.account.account["payEmailAfter"] = c.afterPay;
        QCoro::Task<> reread = controller().refreshAccount();
        until([&reread] { return reread.isReady(); });
        ASSERT_EQ(h->accountTopic().trial().paymentEmailAfterPay, c.afterPay);
        const int before = plansTabBumps();
        open();
        click(QStringLiteral("checkout_term_12"));
        click(QStringLiteral("checkout_sheet_pay"));
        until([this] { return flowsDone(); });
        EXPECT_EQ(sheet(), nullptr);
        EXPECT_EQ(plansTabBumps(), before + 1);
        EXPECT_EQ(requestedCode(), QStringLiteral("personal_12m"));
        EXPECT_EQ(requestedSource(), QStringLiteral("renew"));
    }
}

TEST_F(RenewSheet, SignedOutPayAsksTheEmailAndEscapeThereEndsWithNothing)
{
    cache(kTwoFamilies);
    open();
    click(QStringLiteral("checkout_term_3"));
    click(QStringLiteral("checkout_sheet_pay"));
    ASSERT_NE(sheet(), nullptr);
    auto* panel = sheet()->findChild<PaymentEmailPanel*>(QStringLiteral("checkout_sheet_email"));
    ASSERT_NE(panel, nullptr);
    // The sheet's title, not the page's centred headline.
    auto* title = panel->findChild<TextLabel*>(QStringLiteral("pay_email_title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->style().size, AppTheme::of(panel).text.titleLarge.size);
    EXPECT_EQ(body(), nullptr);
    // Back keeps the choice.
    click(QStringLiteral("checkout_sheet_back"));
    ASSERT_NE(body(), nullptr);
    EXPECT_EQ(selectedMonths(), 3);
    click(QStringLiteral("checkout_sheet_pay"));
    ASSERT_NE(sheet()->findChild<PaymentEmailPanel*>(), nullptr);
    pressEscape();
    until([this] { return flowsDone(); });
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_EQ(plansTabBumps(), 0);
    EXPECT_FALSE(controller().renewSheetOpen());
}

TEST_F(RenewSheet, TheEmailStepsAnswerShowsTheNoticeAndHandsThePlanOn)
{
    cache(kTwoFamilies);
    signIn(std::nullopt);   // a session without an e-mail
    open();
    click(QStringLiteral("checkout_sheet_pay"));
    auto* panel = sheet() ? sheet()->findChild<PaymentEmailPanel*>() : nullptr;
    ASSERT_NE(panel, nullptr);
    auto* field = panel->findChild<QLineEdit*>(QStringLiteral("pay_email_field"));
    field->setText(QStringLiteral("new@example.com"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(field, &enter);
    // The notice is read while it shows: waiting for the rest of the flows
    // moves the fake clock on, and a snack bar's time may run out before they end.
    QString notice;
    until([&] {
        if (QWidget* shown = messages->current())
            if (const auto* text = shown->findChild<TextLabel*>(QStringLiteral("pay_email_notice_text")))
                notice = text->text();
        return flowsDone() && !notice.isEmpty();
    });
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_EQ(wire.sent("POST", "/app/v1/email/claim"), 1);
    EXPECT_EQ(requestedCode(), QStringLiteral("personal_1m"));
    EXPECT_EQ(requestedSource(), QStringLiteral("renew"));
    EXPECT_EQ(notice, strings().fill(QStringLiteral("pay_email_created"), QStringLiteral("email"),
                                     QStringLiteral("new@example.com")));
}

TEST_F(RenewSheet, TheStepChangeMovesTheHeightThroughItsAnimation)
{
    animations.setRuns(AnimationClock::Runs::held);
    cache(kTwoFamilies);
    open();
    ASSERT_NE(sheet(), nullptr);
    auto* size = sheet()->findChild<QWidget*>(QStringLiteral("checkout_sheet_size"));
    ASSERT_NE(size, nullptr);
    auto* run = size->findChild<AnimationValue*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(run, nullptr);
    run->setValue(1);
    settle();
    const int choice = size->height();
    click(QStringLiteral("checkout_sheet_pay"));
    QWidget* steps = sheet()->findChild<QWidget*>(QStringLiteral("checkout_sheet_steps"));
    ASSERT_NE(steps, nullptr);
    const int target = steps->sizeHint().height();
    ASSERT_NE(target, choice);
    EXPECT_EQ(size->height(), choice);   // held until the value moves
    run->setValue(0.5);
    EXPECT_GT(size->height(), std::min(choice, target));
    EXPECT_LT(size->height(), std::max(choice, target));
    run->setValue(1);
    EXPECT_EQ(size->height(), target);
}

}  // namespace shell_renew_sheet_test

inline namespace shell_renew_sheet_test {

// The width of the sheet's drawn box: its rounded panel's columns at the
// dialog's middle row that are not the scrim around it.
int drawnBoxWidth(QDialog* dialog)
{
    // As the window shows it: the dialog over its scrim.
    const QImage image = dialog->parentWidget()->grab(dialog->geometry()).toImage();
    const int y = image.height() / 2;
    const QColor scrim = image.pixelColor(1, y);
    int first = -1, last = -1;
    for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (std::abs(c.red() - scrim.red()) + std::abs(c.green() - scrim.green()) + std::abs(c.blue() - scrim.blue()) >
            30) {
            if (first < 0)
                first = x;
            last = x;
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

}  // namespace shell_renew_sheet_test

// Going to the e-mail step narrows the sheet from the choice's 760 px to 420
// over the same run as its height: half way the drawn box stands between the
// two, and at the end it is the e-mail step's width.
TEST_F(RenewSheet, TheStepChangeMovesTheWidthThroughItsAnimation)
{
    animations.setRuns(AnimationClock::Runs::held);
    cache(kTwoFamilies);
    open();
    QDialog* dialog = sheet();
    ASSERT_NE(dialog, nullptr);
    AnimationValue* widthRun = nullptr;
    for (AnimationValue* run : dialog->findChildren<AnimationValue*>(QString(), Qt::FindDirectChildrenOnly))
        widthRun = run;
    ASSERT_NE(widthRun, nullptr);
    auto* size = dialog->findChild<QWidget*>(QStringLiteral("checkout_sheet_size"));
    ASSERT_NE(size, nullptr);
    auto* heightRun = size->findChild<AnimationValue*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(heightRun, nullptr);
    heightRun->setValue(1);
    settle();
    // The drawn box carries its soft edge on both sides: compare the widths it moves through.
    const int choice = drawnBoxWidth(dialog);
    click(QStringLiteral("checkout_sheet_pay"));
    EXPECT_NEAR(drawnBoxWidth(dialog), choice, 2) << "held until the run moves";
    widthRun->setValue(0.5);
    heightRun->setValue(0.5);
    const int half = drawnBoxWidth(dialog);
    EXPECT_GT(half, choice - (760 - 420) + 20);
    EXPECT_LT(half, choice - 20);
    widthRun->setValue(1);
    heightRun->setValue(1);
    EXPECT_NEAR(choice - drawnBoxWidth(dialog), 760 - 420, 2);
}
