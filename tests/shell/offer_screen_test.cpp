// The promo offer screen drawn offscreen on a route stack, over the
// controller harness whose offer, claim and billing calls go over HTTPS to
// the backend double: the default choices, the discount pill, family and
// term picks, the plan-change line before an upgrade, the public offer's
// claim with and without a session, the re-check before the hand-over, the
// saved card, and the ways the screen closes.
#include "ui/screens/offer_screen.h"
#include "support/term_card_price.h"

#include "platform/attribution_store_io.h"
#include "ui/design_variants_plans.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/format.h"
#include "ui/screens/payment_email_screen.h"
#include "ui/state/app_controller.h"
#include "ui/strings.h"
#include "ui/theme.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/text_label.h"

#include "backend_double/billing_endpoints.h"
#include "backend_double/offer_endpoints.h"
#include "tools/account_backend.h"

#include "over_https.h"
#include "support/controller_harness.h"
#include "support/run_task.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <QAbstractButton>

using namespace std::chrono_literals;
using backend_double::BillingEndpoints;
using backend_double::OfferEndpoints;

namespace {

const QString kToken = QStringLiteral("session-1");

// ---- the pure rules ------------------------------------------------------------------------------

OfferPlanGroup groupOf(std::initializer_list<std::pair<int, qint64>> terms)
{
    OfferPlanGroup g{QStringLiteral("personal"), QStringLiteral("Личная"), {}};
    for (const auto& [months, offerRub] : terms)
        g.periods << OfferPeriod{QStringLiteral("%1m").arg(months), months, offerRub * 2, offerRub, std::nullopt,
                                 std::nullopt};
    return g;
}

TEST(OfferScreenRules, DefaultTermHasTheLowestExactPricePerMonthAndTheEarlierOneWinsATie)
{
    struct Case {
        const char* name;
        OfferPlanGroup group;
        QString expected;
    };
    const Case cases[] = {
        {"a year at 200 a month beats a month at 300", groupOf({{1, 300}, {12, 2400}}), QStringLiteral("12m")},
        {"a tie keeps the earlier term", groupOf({{1, 300}, {3, 900}}), QStringLiteral("1m")},
        {"a tie keeps the earlier term, longest first", groupOf({{3, 900}, {1, 300}}), QStringLiteral("3m")},
        {"a dearer long term loses", groupOf({{1, 100}, {12, 1300}}), QStringLiteral("1m")},
        // 333.33 against 333.17 a month: equal when rounded, apart when cross-multiplied.
        {"compared exactly, not rounded", groupOf({{3, 1000}, {6, 1999}}), QStringLiteral("6m")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<OfferPeriod> p = defaultOfferPeriod(c.group);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->periodCode, c.expected);
    }
    EXPECT_FALSE(defaultOfferPeriod(OfferPlanGroup{}).has_value());
}

TEST(OfferScreenRules, TitleStatesThePercentOnlyAsAWholeNumberBeforeAPercentSign)
{
    struct Case {
        const char* title;
        int percent;
        bool states;
    };
    const Case cases[] = {
        {"Скидка 30 % на год", 30, true},  {"Скидка 30% на год", 30, true}, {"30% на год", 30, true},
        {"Скидка −30%", 30, true},         {"Скидка 130%", 30, false},      {"Скидка 30 лет", 30, false},
        {"Скидка 30  %", 30, false},       {"Скидка 3%", 30, false},        {"130% и 30 %", 30, true},
        {"Скидка 30", 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(offerTitleShowsPercent(QString::fromUtf8(c.title), c.percent), c.states);
    }
}

// ---- the screen over the double ---------------------------------------------------------------

struct OfferTerm {
    const char* family;
    const char* title;
    const char* period;
    qint64 full;
    qint64 offer;
};

// A personal offer as the double serves it.
Json offerJson(const QString& campaign, const QList<OfferTerm>& terms, const QString& title = QStringLiteral("Весна"),
               const QString& target = QStringLiteral("personal"))
{
    Json targets = Json::array();
    for (const OfferTerm& t : terms) {
        Json row{{"periodCode", t.period},
                 {"code", std::string(t.family) + "_" + t.period},
                 {"regularPriceRub", t.full},
                 {"priceRub", t.offer}};
        if (*t.title)
            row["planTitle"] = t.title;
        targets.push_back(row);
    }
    return Json{{"campaignId", campaign.toStdString()},
                {"title", title.toStdString()},
                {"text", "Только до весны"},
                {"offerToken", "ot-1"},
                {"discountPercent", 30},
                {"validUntil", "2026-03-01T00:00:00Z"},
                {"target", {{"planCode", target.toStdString()}, {"planTitle", "Личная"}}},
                {"targets", targets}};
}

const QList<OfferTerm> kTwoFamilies = {{"personal", "Личная", "1m", 299, 199},
                                  {"personal", "Личная", "12m", 2990, 1990},
                                  {"family", "Семейная", "1m", 499, 399},
                                  {"family", "Семейная", "3m", 1497, 999}};

struct OfferScreenTest : ::testing::Test {
    OverHttps net;
    std::unique_ptr<OfferEndpoints> offers;
    std::unique_ptr<BillingEndpoints> billing;
    std::unique_ptr<ControllerHarness> h;
    std::unique_ptr<RouteStack> stack;
    QPointer<OfferScreen> screen;
    Strings s;

    void SetUp() override
    {
        if (!net.start())
            GTEST_SKIP() << "the backend double cannot listen";
        offers = std::make_unique<OfferEndpoints>(net.backend.server);
        billing = std::make_unique<BillingEndpoints>(net.backend.server);
        h = makeHarness();
        s = ctl().strings();
        stack = std::make_unique<RouteStack>(new QWidget);
        stack->resize(900, 1600);
        stack->show();
    }

    void TearDown() override
    {
        stack.reset();
        if (h) {
            net.backend.server.closeConnections();
            processEventsUntil([] { return false; }, 50ms);
        }
        h.reset();
    }

    virtual std::unique_ptr<ControllerHarness> makeHarness() { return net.harness(); }

    AppController& ctl() { return h->controller(); }
    void signIn() { h->seedSession(kToken, std::nullopt); }
    // Signs out, which forgets the session's offer, and in again.
    void signInAfresh()
    {
        h->run((*h)->signOut());
        signIn();
    }
    // An active paid plan that runs for another month.
    void paidPlan()
    {
        AccountInfo account;
        account.status = AccountStatus::active;
        account.expiry = h->clock.wall()().addDays(30);
        account.planCode = QStringLiteral("personal_1m");
        account.planTitle = QStringLiteral("Личная");
        h->setAccount(account);
    }

    // Lets the calls on the wire end and what they wake run, without moving time.
    void settle()
    {
        for (int round = 0; round < 20; ++round) {
            h->drain();
            drainPostedEvents();
            if (*net.onWire == 0)
                break;
            processEventsUntil([this] { return *net.onWire == 0; }, 5s);
        }
        for (int i = 0; i < 3; ++i) {
            h->drain();
            drainPostedEvents();
            // Popped pages go by deleteLater; their waiters resume when they are gone.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    template <typename T>
    T finish(QCoro::Task<T> task)
    {
        auto out = startTask(std::move(task));
        EXPECT_TRUE(net.until(*h, [out] { return out->done; }));
        settle();
        if (out->error)
            std::rethrow_exception(out->error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*out->value);
    }

    // The controller reads the double's personal offer (`offer`, or the one it holds).
    PromoOffer serve(const std::optional<Json>& offer = std::nullopt)
    {
        if (offer)
            offers->offer = *offer;
        const std::optional<PromoOffer> read = finish(ctl().refreshOffer());
        if (!read)
            throw std::logic_error("the double's offer did not read");
        return *read;
    }

    PromoOffer publicOffer() const
    {
        const std::optional<PromoOffer> read =
            parsePublicOfferBody(QString::fromStdString(Json{{"offer", offers->publicOffer}}.dump()));
        if (!read)
            throw std::logic_error("the public offer does not parse");
        return *read;
    }

    OfferScreen& open(const PromoOffer& offer, bool settled = true)
    {
        screen = new OfferScreen(ctl(), offer, h->clock.timerFactory(), h->clock.wall());
        stack->push(screen);
        if (settled)
            settle();
        return *screen;
    }

    template <typename T = QWidget>
    T* shown(const QString& key) const
    {
        if (!screen)
            return nullptr;
        for (T* w : screen->findChildren<T*>(key)) {
            if (w->isVisibleTo(screen.data()))
                return w;
        }
        return nullptr;
    }
    QString textOf(const QString& key) const
    {
        auto* label = shown<TextLabel>(key);
        return label ? label->text() : QString();
    }
    // The note under the button is drawn in the theme's error colour.
    bool messageInErrorColour() const
    {
        auto* label = shown<TextLabel>(QStringLiteral("offer_message"));
        return label && label->style().color == AppTheme::of(label).scheme.error;
    }
    PvPayButton* pay() const { return shown<PvPayButton>(QStringLiteral("offer_pay")); }
    // The pay button names the payment being made instead of the price.
    bool payShowsBusy() const { return pay() && pay()->text() == s.get(QStringLiteral("pay_creating")); }
    void press(const QString& key)
    {
        auto* button = shown<QAbstractButton>(key);
        ASSERT_NE(button, nullptr) << key.toStdString();
        ASSERT_TRUE(button->isEnabled()) << key.toStdString();
        button->click();
        settle();
    }
    // The term cards on screen, by key.
    QMap<QString, PvTermCard*> terms() const
    {
        QMap<QString, PvTermCard*> out;
        for (PvTermCard* card : screen->findChildren<PvTermCard*>()) {
            if (card->isVisibleTo(screen.data()))
                out.insert(card->objectName(), card);
        }
        return out;
    }
    QString selectedTerm() const
    {
        const QMap<QString, PvTermCard*> all = terms();
        for (auto it = all.begin(); it != all.end(); ++it) {
            if ((*it)->isChecked())
                return it.key();
        }
        return {};
    }
    bool closed() { return !screen || stack->indexOf(screen) < 0; }
    int planChangeAsks() const { return net.sent("GET", "/app/v1/plan-change"); }
    QString paySum(qint64 rub) const { return g1s(s, QStringLiteral("g1_pay_sum"), {{QStringLiteral("p"), formatRub(rub)}}); }
};

TEST_F(OfferScreenTest, OpensOnTheCheapestMonthWithTheWholeOfferAndCountsOneShowPerOpen)
{
    signIn();
    const PromoOffer offer = serve();
    open(offer);

    EXPECT_EQ(selectedTerm(), "offer_personal_12m");
    EXPECT_EQ(textOf("offer_title"), "Весна");
    ASSERT_NE(shown<G1Pill>("offer_discount_pill"), nullptr);
    EXPECT_EQ(textOf("offer_family_name"), "Личная");
    EXPECT_EQ(pay()->text(), paySum(1990));
    EXPECT_TRUE(pay()->isEnabled());
    // As wide as the column lets it be, up to its cap; centred in it.
    EXPECT_EQ(pay()->width(), 344);
    const QRect payAt(pay()->mapTo(screen.data(), QPoint()), pay()->size());
    EXPECT_NEAR(payAt.center().x(), shown("offer_title")->mapTo(screen.data(), shown("offer_title")->rect().center()).x(), 2);
    EXPECT_NE(shown("payment_legal"), nullptr);
    // No saved card: the trust line is shown.
    bool trust = false;
    for (PvFinePrint* f : screen->findChildren<PvFinePrint*>())
        trust = trust || (f->isVisibleTo(screen.data()) &&
                          f->findChild<PvTrustLine*>(QStringLiteral("payment_trust"))->isVisibleTo(screen.data()));
    EXPECT_TRUE(trust);
    auto* heading = screen->findChild<G1Heading*>();
    ASSERT_NE(heading, nullptr);
    // The double's offer has no text: the date line alone.
    ASSERT_EQ(heading->lines().size(), 1);
    EXPECT_EQ(heading->lines().first()->text(),
              g1HeadingLine(g1s(s, QStringLiteral("g1_offer_until"),
                                {{QStringLiteral("date"),
                                  formatShortDate(*offer.validUntil(), false, h->clock.wall()())}})));
    // A plain account asks no plan-change preview.
    EXPECT_EQ(planChangeAsks(), 0);

    // Each open is one show of the campaign.
    EXPECT_TRUE(h->offers().offerScreenShown("spring-1"));
    EXPECT_EQ(finish(ctl().offerStore().showMark("spring-1")).count, 1);
    press("offer_back");
    EXPECT_TRUE(closed());
    open(offer);
    EXPECT_EQ(finish(ctl().offerStore().showMark("spring-1")).count, 2);
}

TEST_F(OfferScreenTest, TheDiscountPillStandsAboveTheTitleUnlessTheTitleStatesIt)
{
    signIn();
    struct Case {
        const char* title;
        bool pill;
    };
    for (const Case& c : {Case{"Весна", true}, Case{"Скидка 30 % на год", false}, Case{"Скидка 130%", true}}) {
        SCOPED_TRACE(c.title);
        open(serve(offerJson(QStringLiteral("spring-1"), {{"personal", "", "1m", 299, 199}},
                             QString::fromUtf8(c.title))));
        auto* pill = shown<G1Pill>("offer_discount_pill");
        EXPECT_EQ(pill != nullptr, c.pill);
        press("offer_back");
    }
}

TEST_F(OfferScreenTest, PickingAFamilyKeepsThePeriodItHasOrTakesItsCheapestAndNeverAsksAPlainAccount)
{
    signIn();
    open(serve(offerJson(QStringLiteral("spring-1"), kTwoFamilies)));
    ASSERT_NE(shown("offer_family_toggle"), nullptr);
    EXPECT_EQ(selectedTerm(), "offer_personal_12m");

    struct Step {
        const char* name;
        const char* key;
        const char* family;
        const char* term;
    };
    const Step steps[] = {
        {"the family lacks 12 months: its cheapest term", "offer_family_tab_family", "family", "offer_family_3m"},
        {"a term of the family", "offer_family_1m", "family", "offer_family_1m"},
        {"back to a family with 1 month: kept", "offer_family_tab_personal", "personal", "offer_personal_1m"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        press(QString::fromLatin1(step.key));
        auto* tab = shown<QAbstractButton>(QStringLiteral("offer_family_tab_") + QLatin1String(step.family));
        ASSERT_NE(tab, nullptr);
        EXPECT_TRUE(tab->isChecked());
        EXPECT_EQ(selectedTerm(), step.term);
    }
    EXPECT_EQ(pay()->text(), paySum(199));
    // The rebuilt column is placed whole: its last parts lie inside it.
    auto* column = screen->findChild<QWidget*>(QStringLiteral("g1_offer"));
    ASSERT_NE(column, nullptr);
    auto* later = shown<QAbstractButton>("offer_not_now");
    ASSERT_NE(later, nullptr);
    EXPECT_TRUE(column->rect().contains(later->mapTo(column, QPoint(0, later->height() - 1))));

    // Without a paid plan the pay road waits for no preview either.
    press("offer_pay");
    EXPECT_TRUE(closed());
    ASSERT_TRUE(ctl().offerCheckout().has_value());
    EXPECT_EQ(ctl().offerCheckout()->plan, "personal_1m");
    EXPECT_EQ(planChangeAsks(), 0);
}

TEST_F(OfferScreenTest, AnUpgradeLineNotYetShownTakesTheFirstTapAndTheSecondPays)
{
    signIn();
    paidPlan();
    billing->planChanges.insert(QStringLiteral("family"),
                                Json{{"kind", "upgrade"},
                                     {"fromPlan", "personal"},
                                     {"toPlan", "family"},
                                     {"remainingDays", 20},
                                     {"convertedDays", 12}});
    const PromoOffer offer = serve(offerJson(QStringLiteral("spring-1"),
                                             {{"family", "Семейная", "1m", 499, 399},
                                              {"family", "Семейная", "12m", 4990, 3990}},
                                             QStringLiteral("Весна"), QStringLiteral("family")));
    // Tapped before the preview came back.
    open(offer, false);
    EXPECT_EQ(shown("offer_change_note"), nullptr);
    press("offer_pay");

    EXPECT_FALSE(closed());
    EXPECT_FALSE(ctl().offerCheckout().has_value());
    EXPECT_TRUE(h->logged(QStringLiteral("plan_change_line_first kind=upgrade")));
    EXPECT_FALSE(payShowsBusy());
    EXPECT_TRUE(pay()->isEnabled());
    EXPECT_FALSE(textOf("offer_change_note").isEmpty());
    EXPECT_EQ(planChangeAsks(), 1);

    press("offer_pay");
    EXPECT_TRUE(closed());
    ASSERT_TRUE(ctl().offerCheckout().has_value());
    EXPECT_EQ(ctl().offerCheckout()->plan, "family_12m");
    EXPECT_EQ(planChangeAsks(), 1);
}

TEST_F(OfferScreenTest, APublicOfferWithoutASessionOpensTheEmailPageAndAnEmptyCloseChangesNothing)
{
    open(publicOffer());
    EXPECT_EQ(pay()->text(), s.get("offer_public_cta"));
    EXPECT_EQ(textOf("offer_public_note"), s.get("offer_public_note"));
    EXPECT_EQ(shown("payment_legal"), nullptr);

    press("offer_pay");
    auto* email = qobject_cast<PaymentEmailScreen*>(stack->top());
    ASSERT_NE(email, nullptr);
    QAbstractButton* back = nullptr;
    for (auto* b : email->findChildren<QAbstractButton*>("pay_email_back"))
        back = b;
    ASSERT_NE(back, nullptr);
    back->click();
    settle();

    EXPECT_EQ(stack->top(), screen.data());
    EXPECT_EQ(shown<TextLabel>(QStringLiteral("offer_message")), nullptr);
    EXPECT_FALSE(payShowsBusy());
    EXPECT_TRUE(pay()->isEnabled());
    EXPECT_EQ(net.sent("POST", "/app/v1/offer/claim"), 0);
    // The offer is still claimed from the start: the next tap opens the e-mail page again.
    EXPECT_EQ(pay()->text(), s.get("offer_public_cta"));
    press("offer_pay");
    EXPECT_TRUE(qobject_cast<PaymentEmailScreen*>(stack->top()));
}

TEST_F(OfferScreenTest, ClaimOutcomesOfAPublicOfferWithASession)
{
    struct Case {
        const char* name;
        std::function<void(OfferEndpoints&)> script;
        const char* key;
        bool error;
        bool adopted;   // the personal offer replaced the public one
        bool refused;
    };
    const Case cases[] = {
        {"ok, same campaign with a token", [](OfferEndpoints&) {}, "offer_claim_saved", false, true, false},
        {"ok, but /offer names another campaign",
         [](OfferEndpoints& o) { o.offer["campaignId"] = "summer-1"; }, "offer_claim_saved_no_price", false, false,
         false},
        {"refused: the campaign is over",
         [](OfferEndpoints& o) { o.claims[QStringLiteral("ct-1")] = QStringLiteral("claim_expired"); },
         "offer_claim_gone", true, false, true},
        {"refused: not eligible",
         [](OfferEndpoints& o) { o.claims[QStringLiteral("ct-1")] = QStringLiteral("claim_not_eligible"); },
         "offer_claim_not_eligible", true, false, true},
        {"no answer: still claimable", [](OfferEndpoints& o) { o.claimServerError = true; }, "offer_claim_failed",
         true, false, false},
    };
    signIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        offers = std::make_unique<OfferEndpoints>(net.backend.server);
        offers->publicOffer["discountPercent"] = 25;
        offers->publicOffer["validUntil"] = "2026-03-01T00:00:00Z";
        c.script(*offers);
        open(publicOffer());
        EXPECT_EQ(pay()->text(), s.get("offer_claim_cta"));
        press("offer_pay");

        EXPECT_EQ(messageInErrorColour(), c.error);
        EXPECT_EQ(textOf("offer_message"), s.get(QString::fromLatin1(c.key)));
        // The personal offer names its price on the button; the public one still asks for the claim.
        EXPECT_EQ(pay()->text() != s.get("offer_claim_cta"), c.adopted);
        EXPECT_EQ(pay()->isEnabled(), !c.refused);
        EXPECT_FALSE(ctl().offerCheckout().has_value());
        // A refused discount shows the full price alone and drops the pill and the date.
        EXPECT_EQ(shown<G1Pill>("offer_discount_pill") != nullptr, !c.refused);
        PvTermCard* term = terms().value(QStringLiteral("offer_personal_1m"));
        ASSERT_TRUE(term);
        const ShownPrice expected = c.refused ? ShownPrice{299, 1, std::nullopt} : ShownPrice{199, 1, qint64(299)};
        EXPECT_TRUE(showsPrice(term, expected));
        press("offer_back");
    }
}

TEST_F(OfferScreenTest, ChangedTermsAreAdoptedWithARecheckNoteAndNothingIsPaid)
{
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
    };
    const Case cases[] = {
        {"another price", [](Json& o) { o["targets"][1]["priceRub"] = 1790; }},
        {"another campaign", [](Json& o) { o["campaignId"] = "spring-2"; }},
        {"the term is gone", [](Json& o) { o["targets"].erase(1); }},
    };
    signIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json original = offerJson(QStringLiteral("spring-1"), {{"personal", "Личная", "1m", 299, 199},
                                                                     {"personal", "Личная", "12m", 2990, 1990}});
        open(serve(original));
        Json changed = original;
        c.change(changed);
        const PromoOffer fresh = serve(changed);
        press("offer_pay");

        EXPECT_FALSE(closed());
        EXPECT_FALSE(ctl().offerCheckout().has_value());
        EXPECT_EQ(textOf("offer_message"), s.get("offer_updated_recheck"));
        EXPECT_TRUE(messageInErrorColour());
        // The terms on screen are the new ones, card by card.
        QStringList expected;
        for (const OfferPeriod& p : fresh.periods())
            expected << QStringLiteral("offer_personal_") + p.periodCode;
        expected.sort();
        EXPECT_EQ(terms().keys(), expected);
        for (const OfferPeriod& p : fresh.periods())
            EXPECT_TRUE(showsPrice(terms().value(QStringLiteral("offer_personal_") + p.periodCode),
                                   ShownPrice{p.offerRub, p.months, p.fullRub}))
                << p.periodCode.toStdString();
        EXPECT_TRUE(pay()->isEnabled());
        // The next tap pays for the campaign now shown.
        press("offer_pay");
        ASSERT_TRUE(ctl().offerCheckout().has_value());
        EXPECT_EQ(ctl().offerCheckout()->campaignId, fresh.campaignId());
        signInAfresh();
    }
}

TEST_F(OfferScreenTest, AMatchingOfferClosesTheScreenAndHandsTheCheckoutWithTheDefaultCard)
{
    signIn();
    billing->cards = {Json{{"id", 1}, {"kind", "card"}, {"last4", "1111"}},
                      Json{{"id", 2}, {"kind", "sbp"}, {"isDefault", true}},
                      Json{{"id", 3}, {"kind", "card"}, {"last4", "4242"}, {"isDefault", true}}};
    open(serve());
    EXPECT_EQ(pay()->text(), g1s(s, QStringLiteral("g1_pay_card"),
                                  {{QStringLiteral("p"), formatRub(1990)}, {QStringLiteral("n"), QStringLiteral("4242")}}));
    for (PvFinePrint* f : screen->findChildren<PvFinePrint*>()) {
        if (f->isVisibleTo(screen.data())) {
            EXPECT_FALSE(f->findChild<PvTrustLine*>(QStringLiteral("payment_trust"))->isVisibleTo(screen.data()));
        }
    }

    press("offer_pay");
    EXPECT_TRUE(closed());
    OfferCheckout expected;
    expected.campaignId = QStringLiteral("spring-1");
    expected.offerToken = QStringLiteral("ot-1");
    expected.plan = QStringLiteral("personal_12m");
    expected.planTitle = QStringLiteral("Личная");
    expected.months = 12;
    expected.offerRub = 1990;
    expected.saved = true;
    expected.savedCardLast4 = QStringLiteral("4242");
    expected.fullRub = 2990;
    ASSERT_TRUE(ctl().offerCheckout().has_value());
    EXPECT_EQ(*ctl().offerCheckout(), expected) << ctl().offerCheckout()->toString().toStdString();
    EXPECT_TRUE(h->logged(QStringLiteral("funnel step=pay_clicked source=offer")));
}

TEST_F(OfferScreenTest, TheSavedCardIsTheDefaultCardWithKnownDigitsElseTheFirstElseNone)
{
    struct Case {
        const char* name;
        QList<Json> cards;
        std::optional<QString> last4;
    };
    const Case cases[] = {
        {"no default: the first card", {Json{{"id", 1}, {"kind", "card"}, {"last4", "1111"}},
                                        Json{{"id", 2}, {"kind", "card"}, {"last4", "2222"}}},
         QStringLiteral("1111")},
        {"only other methods and a card without digits",
         {Json{{"id", 1}, {"kind", "sbp"}, {"last4", "9999"}}, Json{{"id", 2}, {"kind", "card"}, {"isDefault", true}}},
         std::nullopt},
        {"a lookup that fails", {}, std::nullopt},
    };
    signIn();
    const PromoOffer offer = serve();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        billing->cards = c.cards;
        if (c.cards.isEmpty())
            billing->sessionToken = QStringLiteral("another");
        open(offer);
        EXPECT_EQ(pay()->text(), c.last4 ? g1s(s, QStringLiteral("g1_pay_card"),
                                                {{QStringLiteral("p"), formatRub(1990)}, {QStringLiteral("n"), *c.last4}})
                                          : paySum(1990));
        press("offer_back");
    }
}

TEST_F(OfferScreenTest, AnOfferPriceNotBelowTheFullPriceIsShownAlone)
{
    signIn();
    open(serve(offerJson(QStringLiteral("spring-1"), {{"personal", "", "1m", 299, 299},
                                                      {"personal", "", "3m", 897, 950},
                                                      {"personal", "", "12m", 2990, 1990}})));
    const QMap<QString, PvTermCard*> shownTerms = terms();
    const struct {
        const char* key;
        ShownPrice price;
    } shown[] = {
        {"offer_personal_1m", {299, 1, std::nullopt}},
        {"offer_personal_3m", {950, 3, std::nullopt}},
        {"offer_personal_12m", {1990, 12, qint64(2990)}},
    };
    for (const auto& t : shown) {
        PvTermCard* card = shownTerms.value(QString::fromLatin1(t.key));
        ASSERT_TRUE(card) << t.key;
        EXPECT_TRUE(showsPrice(card, t.price)) << t.key;
    }
    // No card carries a saving pill.
    for (PvTermCard* card : shownTerms)
        EXPECT_FALSE(card->findChild<PvSavingPill*>()) << card->objectName().toStdString();
}

struct RefreshCase {
    const char* name;
    std::optional<int> failStatus;
    bool closes;
};

TEST_F(OfferScreenTest, TheOpeningRefreshClosesOnNoOfferAndAFailedOneKeepsTheOffer)
{
    signIn();
    const PromoOffer offer = serve();
    for (const RefreshCase& c : {RefreshCase{"the server has no offer", std::nullopt, true},
                                 RefreshCase{"the read fails", 500, false}}) {
        SCOPED_TRACE(c.name);
        signInAfresh();
        offers->offer = nullptr;
        offers->failStatus = c.failStatus;
        open(offer);
        EXPECT_EQ(closed(), c.closes);
        if (c.closes)
            continue;
        // The shown offer stays, its terms on their cards; a tap finds no fresh offer and says so.
        EXPECT_EQ(terms().size(), offer.periods().size());
        for (const OfferPeriod& p : offer.periods())
            EXPECT_TRUE(showsPrice(terms().value(QStringLiteral("offer_personal_") + p.periodCode),
                                   ShownPrice{p.offerRub, p.months, p.fullRub}))
                << p.periodCode.toStdString();
        press("offer_pay");
        EXPECT_EQ(textOf("offer_message"), s.get("offer_refresh_failed"));
        EXPECT_TRUE(messageInErrorColour());
        EXPECT_FALSE(payShowsBusy());
        EXPECT_TRUE(pay()->isEnabled());
        EXPECT_FALSE(ctl().offerCheckout().has_value());
    }
}

TEST_F(OfferScreenTest, OutsideARouteStackThePageClosesItsOwnWindow)
{
    signIn();
    screen = new OfferScreen(ctl(), serve(), h->clock.timerFactory(), h->clock.wall());
    screen->setAttribute(Qt::WA_DeleteOnClose);
    screen->show();
    settle();
    press("offer_not_now");
    EXPECT_TRUE(screen.isNull());
}

// The funnel goes to an attribution store in a folder of the test.
struct OfferScreenFunnelTest : OfferScreenTest {
    TempFolder folder;

    std::unique_ptr<ControllerHarness> makeHarness() override
    {
        ControllerHarness::Options options;
        OverHttps* wire = &net;
        options.apiHttp = [wire](QString method, QUrl url, HttpHeaders headers, std::optional<QString> body) {
            url.setHost(QStringLiteral("127.0.0.2"));
            url.setPort(wire->backend.server.port());
            return OverHttps::counted(
                wire->backend.io->apiHttp(std::move(method), std::move(url), std::move(headers), std::move(body)),
                wire->onWire);
        };
        const QString path = folder.path();
        options.attributionStore = [path] {
            return std::make_shared<ProgramDataAttributionStore>(path, [](Millis) -> QCoro::Task<> { co_return; });
        };
        return std::make_unique<ControllerHarness>(options);
    }

    int funnelLines(const QString& event) const
    {
        int n = 0;
        for (const QString& text : h->logTexts())
            n += text.startsWith(QStringLiteral("attribution funnel event=") + event + QStringLiteral(" outcome="));
        return n;
    }
};

TEST_F(OfferScreenFunnelTest, NotNowNotesTheDismissalAndTheBackPillDoesNot)
{
    ctl().startAttribution();
    settle();
    signIn();
    const PromoOffer offer = serve();

    open(offer);
    press("offer_back");
    EXPECT_TRUE(closed());
    EXPECT_EQ(funnelLines("offer_dismissed"), 0);

    open(offer);
    press("offer_not_now");
    EXPECT_TRUE(closed());
    EXPECT_EQ(funnelLines("offer_dismissed"), 1);
    EXPECT_FALSE(ctl().offerCheckout().has_value());
}

}  // namespace
