// The Plans tab's pages: the money texts every page shares, which page the
// pick stage shows while no plan list is there, and the opening page of an
// order requested from elsewhere.
#include "support/busy_shown.h"
#include "support/account_email.h"
#include "support/controller_harness.h"
#include "support/session_seed.h"
#include "support/http_answers.h"
#include "support/parts_made.h"
#include "support/purchase_steps.h"
#include "home_fixture.h"

#include "core/one_shot_signal.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/format.h"
#include "ui/g1/g1_money_views.h"
#include "ui/screens/payment_screen.h"
#include "ui/strings.h"
#include "ui/widgets/text_label.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

const QString kPlansPath = QStringLiteral("/app/v1/plans");

const char* const kTwoFamilies = R"({"plans": [
    {"code": "personal_1m", "title": "Личная", "months": 1, "priceRub": 300},
    {"code": "personal_3m", "title": "Личная", "months": 3, "priceRub": 840},
    {"code": "family_1m", "title": "Семейная", "months": 1, "priceRub": 600},
    {"code": "family_3m", "title": "Семейная", "months": 3, "priceRub": 1500}
]})";

const char* const kOneFamily = R"({"plans": [
    {"code": "personal_1m", "title": "Личная", "months": 1, "priceRub": 300},
    {"code": "personal_3m", "title": "Личная", "months": 3, "priceRub": 840}
]})";

// ---- money texts --------------------------------------------------------------------------

TEST(ShownPriceRounding, HalvesGoAwayFromZeroOnWholeRoubles)
{
    const struct {
        qint64 total;
        int months;
        qint64 perMonth;
    } cases[] = {
        {15, 2, 8},
        {-15, 2, -8},
        {0, 12, 0},
        {2990, 3, 997},
        {1000, 3, 333},
        {1490, 1, 1490},
        {2000, 12, 167},
        // Past a double's exact range: only integer arithmetic keeps the half.
        {9007199254740993LL, 2, 4503599627370497LL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ((ShownPrice{c.total, c.months, std::nullopt}).perMonthRub(), c.perMonth) << c.total;
        EXPECT_EQ((ShownPrice{1, c.months, c.total}).fullPerMonthRub(), c.perMonth) << c.total;
    }
}

TEST(TariffFacts, DevicesThenTrafficSkippingAbsentAndZero)
{
    const Strings en(AppLanguage::en);
    const struct {
        std::optional<int> devices;
        std::optional<int> gb;
        QStringList ids;
    } cases[] = {
        {std::nullopt, std::nullopt, {}},
        {0, 0, {}},
        {5, std::nullopt, {"devices"}},
        {-1, 50, {"traffic"}},
        {3, 100, {"devices", "traffic"}},
    };
    for (const auto& c : cases) {
        const QList<TariffFact> facts = tariffFacts(en, c.devices, c.gb);
        QStringList ids;
        for (const TariffFact& fact : facts)
            ids << fact.id;
        EXPECT_EQ(ids, c.ids);
    }
    const QList<TariffFact> both = tariffFacts(en, 3, 100);
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(both[0].text, en.devicesLabel(3));
    EXPECT_EQ(both[1].text, QStringLiteral("100 GB a month"));
}

TEST(G1OrderLine, NamesTheLineWithItsPriceOrNothing)
{
    const Strings en(AppLanguage::en);
    EXPECT_EQ(g1OrderLine(en, 840, std::nullopt), std::nullopt);
    EXPECT_EQ(g1OrderLine(en, 840, QString()), std::nullopt);
    const std::optional<QString> line = g1OrderLine(en, 840, QStringLiteral("Personal · 3 months"));
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->startsWith(QStringLiteral("“Personal · 3 months” — ")));
    EXPECT_TRUE(line->contains(QStringLiteral("840")));
}

struct PlansPages : ::testing::Test {
    ControllerHarness h;

    // Pay presses that went ahead (each records its "pay" click).
    int payTaps()
    {
        int n = 0;
        for (const TelemetryEvent& e : h.events(TelemetryEventType::uiClick))
            n += e.data && e.data->value("button", std::string()) == "pay";
        return n;
    }
    void servePlans(const QString& body, int status = 200)
    {
        h.api[kPlansPath] = [body, status] { return answerNow(HttpResult{status, body, {}}); };
    }
    // The tab shown at `size` (the paywall's cap follows the window's height).
    std::unique_ptr<PaymentScreen> open(QSize size = {900, 800})
    {
        auto screen = std::make_unique<PaymentScreen>(h.controller(), [] {}, true);
        screen->resize(size);
        screen->show();
        h.drain();
        return screen;
    }
    PlansTabSteps tab(const PaymentScreen& screen) { return {h, screen}; }
    // The checkout the picker on screen draws, or null when another page shows.
    static const PvCheckout* checkout(const PlansTabSteps& tab)
    {
        auto* pane = tab.find<PvCenteredPane>(QStringLiteral("plans_picker"));
        return pane ? &pane->body()->checkout() : nullptr;
    }
    static std::optional<QString> selectedCode(const PlansTabSteps& tab)
    {
        for (PvTermCard* card : tab.shownOfKind<PvTermCard>())
            if (card->isChecked())
                return card->objectName().mid(5);
        return std::nullopt;
    }
    void tapFamily(const PlansTabSteps& tab, const QString& family)
    {
        auto* button = tab.find<QAbstractButton>(QStringLiteral("plans_family_tab_") + family);
        ASSERT_TRUE(button) << family.toStdString();
        button->click();
        tab.drain();
    }
    void signIn(AccountStatus status, int daysLeft, std::optional<QString> email = QStringLiteral("a@b.c"),
                QString planCode = QStringLiteral("personal_1m"))
    {
        h.seedSession(QStringLiteral("tok-1"), std::nullopt);
        AccountInfo a;
        a.status = status;
        a.daysLeft = daysLeft;
        a.accountId = "1001";
        a.planCode = std::move(planCode);
        a.planTitle = "Личная";
        a.expiry = h.clock.wall()().addDays(daysLeft);
        rereadAccount(h, a);
        if (email)
            claimAccountEmail(h, *email);
    }
    // A monthly traffic limit on the signed-in account: only limited traffic is topped up.
    void limitTraffic(int gb)
    {
        AccountInfo a = *h->account();
        a.trafficLimitGb = gb;
        rereadAccount(h, a);
    }
};

// ---- what an order names ------------------------------------------------------------------

TEST_F(PlansPages, TheOrderPillNamesUntitledAndFamilyPlansAndTopupsByTheirGigabytes)
{
    const Strings s;
    signIn(AccountStatus::trial, 5);
    const std::shared_ptr<PurchaseAnswers> purchase = PurchaseAnswers::serve(h);
    const struct {
        const char* plans;
        qint64 price;
        QString line;
    } cases[] = {
        {R"({"plans": [{"code": "personal_3m", "title": "", "months": 3, "priceRub": 840}]})", 840, s.monthsLabel(3)},
        {R"({"plans": [{"code": "family_12m", "title": "Семейная", "months": 12, "priceRub": 5000}]})", 5000,
         s.familyTitle("family", "Семейная") + QStringLiteral(" · ") + s.monthsLabel(12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        servePlans(QString::fromUtf8(c.plans));
        auto screen = open();
        const PlansTabSteps steps = tab(*screen);
        ASSERT_TRUE(steps.press("plans_pay"));
        ASSERT_TRUE(steps.find("pay_waiting_page"));
        EXPECT_EQ(steps.orderLine(), g1OrderLine(s, c.price, c.line));
    }

    // A top-up from my plan names its gigabytes.
    signIn(AccountStatus::active, 20);
    limitTraffic(50);
    servePlans(kOneFamily);
    h.api[QStringLiteral("/app/v1/topups")] = [] {
        return answerNow(HttpResult{200, R"({"topups": [{"code": "traffic_10", "title": "Пакет", "gb": 10, "priceRub": 100}]})", {}});
    };
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    ASSERT_TRUE(steps.press("myplan_topup_action"));
    ASSERT_TRUE(steps.press("plans_pay"));
    // Named as extra traffic, not as a plan ("Тариф «+10 ГБ»").
    EXPECT_EQ(steps.orderLine(), g1OrderLine(s, 100, s.fill("topup_gb", "gb", QStringLiteral("10")), true));
    EXPECT_EQ(steps.orderLine(), s.fillAll("pay_success_topup", {{"plan", s.fill("topup_gb", "gb", QStringLiteral("10"))},
                                                                 {"price", formatRub(100)}}));
}

// ---- the plans-unavailable block ----------------------------------------------------------

TEST_F(PlansPages, UnavailableBlockLoadsThenOffersARetryThatCannotRunTwice)
{
    auto gate = std::make_shared<OneShotSignal>();
    h.api[kPlansPath] = [gate] { return heldWith(gate, HttpResult{503, {}, {}}); };
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);

    // The first load runs: a ring and the loading title, no button.
    auto* block = steps.page()->findChild<PlansUnavailable*>();
    // The block's retry button, busy ring and title as shown (no button while the first load runs).
    const auto retry = [&block] { return findShown<KitButton>(block, QStringLiteral("plans_retry")); };
    const auto ring = [&block] { return findShown<QWidget>(block, QStringLiteral("plans_unavailable_ring")); };
    const auto title = [&block] {
        auto* label = findShown<TextLabel>(block, QStringLiteral("plans_unavailable_title"));
        return label ? label->text() : QString();
    };
    ASSERT_TRUE(block);
    EXPECT_TRUE(ring());
    EXPECT_EQ(title(), Strings().get("plans_loading"));
    EXPECT_FALSE(retry());

    // It fails with no cache: the offline form with an enabled retry.
    gate->fire();
    h.drain();
    block = steps.page()->findChild<PlansUnavailable*>();
    ASSERT_TRUE(block);
    EXPECT_FALSE(ring());
    EXPECT_EQ(title(), Strings().get("plans_offline"));
    EXPECT_TRUE(block->findChild<TextLabel*>(QStringLiteral("plans_unavailable_note")));
    ASSERT_TRUE(retry());
    EXPECT_TRUE(retry()->isEnabled());
    EXPECT_EQ(retry()->text(), Strings().get("update_action_retry"));

    // The retry runs: disabled with a small ring, and a second tap asks nothing more.
    auto gate2 = std::make_shared<OneShotSignal>();
    int calls = 0;
    h.api[kPlansPath] = [gate2, &calls] {
        ++calls;
        return heldWith(gate2, HttpResult{200, kOneFamily, {}});
    };
    retry()->click();
    h.drain();
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(retry());
    EXPECT_FALSE(retry()->isEnabled());
    EXPECT_EQ(retry()->text(), QString());
    EXPECT_TRUE(showsBusyRing(retry()));
    retry()->click();
    h.drain();
    EXPECT_EQ(calls, 1);

    // The list arrives: the block gives way to the picker.
    gate2->fire();
    steps.drain();
    ASSERT_TRUE(steps.page());
    EXPECT_FALSE(steps.page()->findChild<PlansUnavailable*>());
    EXPECT_TRUE(steps.find("plans_picker"));
}

// ---- the opening page -----------------------------------------------------------------------

TEST_F(PlansPages, AnOrderWaitingToBeOpenedShowsTheOpeningPageWithoutButtons)
{
    auto gate = std::make_shared<OneShotSignal>();
    h.api[kPlansPath] = [gate] { return heldWith(gate, HttpResult{200, kOneFamily, {}}); };
    // Signed in with an e-mail: no e-mail question holds the order.
    h.seedSession(QStringLiteral("tok-1"), std::nullopt);
    claimAccountEmail(h, QStringLiteral("a@b.c"));
    auto screen = open();
    h->requestPlansTab(QStringLiteral("personal_3m"), false, QStringLiteral("offer"));
    const PlansTabSteps steps = tab(*screen);
    steps.drain();
    ASSERT_TRUE(steps.page());
    EXPECT_EQ(steps.page()->objectName(), QStringLiteral("pay_opening"));
    auto* waiting = steps.page()->findChild<G1PayWaitingView*>();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(steps.labelText("pay_waiting_title"), Strings().get("pay_presenting_title"));
    EXPECT_EQ(plainSpaced(steps.labelText("pay_waiting_sub")), plainSpaced(Strings().get("pay_presenting_sub")));
    EXPECT_FALSE(steps.find("pay_order_line"));
    EXPECT_FALSE(steps.find("pay_note_0"));
    EXPECT_FALSE(steps.find("pay_extra_note"));
    EXPECT_TRUE(waiting->findChildren<KitButton*>().isEmpty());

    // The load ends and the order is taken or dropped: the opening page goes.
    gate->fire();
    steps.drain();
    EXPECT_NE(steps.page()->objectName(), QStringLiteral("pay_opening"));
}

// Family "personal" with 1, 3 and 12 months, "family" with 1 and 6, "duo"
// (without the shortest term) with 3 and 12.
const char* const kPickerPlans = R"({"plans": [
    {"code": "personal_1m", "title": "Личная", "months": 1, "priceRub": 300, "deviceLimit": 3},
    {"code": "personal_3m", "title": "Личная", "months": 3, "priceRub": 870},
    {"code": "personal_12m", "title": "Личная", "months": 12, "priceRub": 2990},
    {"code": "family_1m", "title": "Семейная", "months": 1, "priceRub": 600},
    {"code": "family_6m", "title": "Семейная", "months": 6, "priceRub": 3000},
    {"code": "duo_3m", "title": "Дуо", "months": 3, "priceRub": 900},
    {"code": "duo_12m", "title": "Дуо", "months": 12, "priceRub": 1200}
]})";

// ---- headings --------------------------------------------------------------------------------

struct PlansHeadings : PlansPages {
    void paywall()
    {
        blockSubscription(h, SubscriptionBlockKind::trialDisabled);
    }
    // An active personal plan's renewal picker switched to the family plans, whose
    // plan-change question `planChange` answers; pay requests are answered.
    template <typename Answer>
    std::unique_ptr<PaymentScreen> renewalOnFamily(Answer planChange)
    {
        servePlans(kPickerPlans);
        h.api[QStringLiteral("/app/v1/plan-change")] = std::move(planChange);
        signIn(AccountStatus::active, 20);
        PurchaseAnswers::serve(h);
        auto screen = open();
        const PlansTabSteps steps = tab(*screen);
        EXPECT_TRUE(steps.press("myplan_renew"));
        tapFamily(steps, QStringLiteral("family"));
        EXPECT_EQ(selectedCode(steps), QStringLiteral("family_1m"));
        return screen;
    }
    static PvHeader header(const PlansTabSteps& tab)
    {
        const PvCheckout* drawn = checkout(tab);
        return drawn ? drawn->header : PvHeader{};
    }
};

TEST_F(PlansHeadings, ATrialIsUrgentBelowFourDaysAndThePaywallWinsOverIt)
{
    servePlans(kTwoFamilies);
    const Strings s;
    const struct {
        int days;
        bool urgent;
    } cases[] = {{3, true}, {4, false}};
    for (const auto& c : cases) {
        signIn(AccountStatus::trial, c.days);
        auto screen = open();
        const PvHeader header = PlansHeadings::header(tab(*screen));
        EXPECT_EQ(header.title, s.get("pv_trial_head")) << c.days;
        EXPECT_EQ(header.suffix, s.pvTrialLeft(c.days)) << c.days;
        EXPECT_EQ(header.urgent, c.urgent) << c.days;
        EXPECT_TRUE(header.lines.isEmpty());   // a live list has no stamp
        EXPECT_FALSE(header.extra);
    }

    // Trials switched off: the paywall title with its blocks, capped at 30 % of (height - 48).
    paywall();
    auto screen = open({900, 1048});
    const PvHeader header = PlansHeadings::header(tab(*screen));
    EXPECT_EQ(header.title, s.get("checkout_title_paywall"));
    EXPECT_FALSE(header.suffix);
    EXPECT_FALSE(header.urgent);
    ASSERT_TRUE(header.extra);
    EXPECT_EQ(header.extra->objectName(), QStringLiteral("plans_heading_scroll"));
    EXPECT_EQ(header.extra->maximumHeight(), 300);
    EXPECT_TRUE(header.extra->findChild<QWidget*>(QStringLiteral("plans_paywall_header")));
}

TEST_F(PlansHeadings, NoAccountGivesThePlainTitleWithOnlyTheStampOfACachedList)
{
    servePlans(kTwoFamilies);
    const Strings s;
    {
        auto screen = open();
        const PvHeader header = PlansHeadings::header(tab(*screen));
        EXPECT_EQ(header.title, s.get("nav_plans"));
        EXPECT_TRUE(header.lines.isEmpty());
        EXPECT_FALSE(header.extra);
        EXPECT_FALSE(header.badge);
    }

    // The server fails and the list read before answers: its stamp is the one (and last) line.
    servePlans({}, 503);
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    PvHeader header = PlansHeadings::header(steps);
    ASSERT_EQ(header.lines.size(), 1);
    EXPECT_TRUE(header.lines.last().startsWith(s.get("plans_cached_at").section('{', 0, 0)));

    // An ended trial puts its own line first and the stamp still last.
    signIn(AccountStatus::expired, 0);
    h->notifyListeners();
    steps.drain();
    header = PlansHeadings::header(steps);
    ASSERT_GE(header.lines.size(), 2);
    EXPECT_TRUE(header.lines.last().startsWith(s.get("plans_cached_at").section('{', 0, 0)));
}

TEST_F(PlansHeadings, UpgradeNamesThePickedFamilyAndTheCurrentOneReadsAsRenew)
{
    servePlans(kTwoFamilies);
    signIn(AccountStatus::active, 20);
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    const Strings s;
    ASSERT_TRUE(steps.press("myplan_upgrade"));
    tapFamily(steps, QStringLiteral("family"));
    EXPECT_EQ(PlansHeadings::header(steps).title,
              s.fill("upgrade_family_title", "plan", s.familyTitle("family", "Семейная")));
    tapFamily(steps, QStringLiteral("personal"));
    EXPECT_EQ(PlansHeadings::header(steps).title,
              s.fill("myplan_renew_title", "plan", s.familyTitle("personal", "Личная")));
}

TEST_F(PlansHeadings, TheOfferChipNeedsADiscountedPlanAndNamesAPublicOfferPlainly)
{
    servePlans(kTwoFamilies);
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    const Strings s;
    const auto chip = [&]() -> std::optional<QString> {
        QWidget* shown = steps.find("plans_offer_chip");
        auto* label = shown ? shown->findChild<TextLabel*>() : nullptr;
        return label ? std::optional<QString>(label->text()) : std::nullopt;
    };
    const auto show = [&](const Json& offer) {
        h.loadShowcaseOffer(offer);
        ASSERT_TRUE(h.offers().offer());
        h->notifyListeners();
        steps.drain();
    };
    EXPECT_FALSE(chip());

    // An offer whose prices match no plan of the list: no chip.
    Json offer = {{"campaignId", "c-1"}, {"title", "Offer"}, {"text", "Offer text"}, {"offerToken", "ot-1"},
                  {"target", {{"planCode", "personal"}, {"planTitle", "Personal"}}},
                  {"targets", Json::array({{{"periodCode", "6m"}, {"code", "personal_6m"},
                                            {"regularPriceRub", 2000}, {"priceRub", 1000}}})}};
    show(offer);
    EXPECT_FALSE(chip());

    // A public offer (no token) without a percent or an end date, discounting a plan: only its word.
    offer.erase("offerToken");
    offer["claimToken"] = "claim-1";
    offer["targets"] = Json::array({{{"periodCode", "3m"}, {"code", "personal_3m"},
                                     {"regularPriceRub", 840}, {"priceRub", 700}}});
    show(offer);
    EXPECT_EQ(chip(), s.get("plans_offer_chip_public"));

    // The same offer with a token, a percent and an end date.
    offer.erase("claimToken");
    offer["offerToken"] = "ot-1";
    offer["discountPercent"] = 17;
    show(offer);
    EXPECT_EQ(chip(), s.get("plans_offer_chip") + QStringLiteral(" \u221217%"));
}

// ---- the plan picker -------------------------------------------------------------------------


QStringList termKeys(const PvCheckout& checkout)
{
    QStringList keys;
    for (const PvTerm& term : checkout.terms)
        keys << term.key + (term.saving ? QStringLiteral(":%1").arg(*term.saving) : QString());
    return keys;
}

TEST_F(PlansPages, PickerTermsCardsAndSavingsPerFamily)
{
    servePlans(kPickerPlans);
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    ASSERT_TRUE(steps.find("plans_family_toggle"));

    tapFamily(steps, QStringLiteral("personal"));
    ASSERT_TRUE(steps.tapTerm(QStringLiteral("personal_1m")));
    ASSERT_TRUE(checkout(steps));
    // 2,990 over 12 months saves 17 % against the monthly price; 870 over 3 months only 3 %: no pill.
    EXPECT_EQ(termKeys(*checkout(steps)), (QStringList{"plan_personal_1m", "plan_personal_3m", "plan_personal_12m:17"}));
    EXPECT_EQ(checkout(steps)->families.size(), 3);
    EXPECT_EQ(checkout(steps)->factLines, QStringList{Strings().devicesLabel(3)});
    EXPECT_EQ(checkout(steps)->payKey, QStringLiteral("plans_pay"));

    // A family switch keeps the term it has.
    tapFamily(steps, QStringLiteral("family"));
    EXPECT_EQ(selectedCode(steps), QStringLiteral("family_1m"));
    EXPECT_EQ(termKeys(*checkout(steps)), (QStringList{"plan_family_1m", "plan_family_6m:17"}));

    // A family without the overall shortest term shows no savings.
    tapFamily(steps, QStringLiteral("duo"));
    EXPECT_EQ(termKeys(*checkout(steps)), (QStringList{"plan_duo_3m", "plan_duo_12m"}));
}

TEST_F(PlansPages, AControllerChangeRefreshesThePickerInPlace)
{
    servePlans(kPickerPlans);
    signIn(AccountStatus::expired, 0);
    const std::shared_ptr<PurchaseAnswers> purchase = PurchaseAnswers::serve(h);
    purchase->created = PurchaseAnswers::refusal(403, "need_email", R"({"hasEmail": true})");
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    ASSERT_TRUE(steps.press("plans_pay"));
    ASSERT_EQ(steps.banner(), Strings().get("pay_err_need_email_verify"));
    ASSERT_TRUE(checkout(steps));
    const PartsMade builds{"PlansKassaBody", "PvHeading"};
    QWidget* const page = steps.page();
    for (int i = 0; i < 3; ++i)
        h->notifyListeners();
    steps.drain();
    EXPECT_EQ(steps.page(), page);
    EXPECT_EQ(builds.count(), 0);

    // A different banner text is a new view: the kit builds again.
    purchase->created = PurchaseAnswers::refusal(403, "need_email", R"({"hasEmail": false})");
    ASSERT_TRUE(steps.press("plans_pay"));
    ASSERT_EQ(steps.banner(), Strings().get("pay_err_need_email"));
    EXPECT_EQ(steps.page(), page);
    EXPECT_GE(builds.count(), 1);
}

TEST_F(PlansPages, NoFamilyToggleWhenAFamilyHasNoTitle)
{
    servePlans(R"({"plans": [
        {"code": "personal_1m", "title": "Личная", "months": 1, "priceRub": 300},
        {"code": "x_1m", "title": "", "months": 1, "priceRub": 100},
        {"code": "x_3m", "title": "", "months": 3, "priceRub": 250}
    ]})");
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    EXPECT_FALSE(steps.find("plans_family_toggle"));
    ASSERT_TRUE(checkout(steps));
    EXPECT_TRUE(checkout(steps)->families.isEmpty());
}

TEST_F(PlansPages, PayIsOffWhileBusyTheAnimationOnlyWithTheEmailDialogClosed)
{
    servePlans(kPickerPlans);
    // Signed in without an address for the receipt: the pay press asks for one first.
    signIn(AccountStatus::trial, 5, std::nullopt);
    const std::shared_ptr<PurchaseAnswers> purchase = PurchaseAnswers::serve(h);
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    ASSERT_TRUE(checkout(steps));
    EXPECT_TRUE(checkout(steps)->onPay);
    EXPECT_FALSE(checkout(steps)->busy);

    // The e-mail dialog is open: pay is off and its animation rests.
    ASSERT_TRUE(steps.press("plans_pay"));
    QDialog* dialog = nullptr;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->objectName() == "pay_email_dialog")
            dialog = d;
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(checkout(steps)->onPay);
    EXPECT_FALSE(checkout(steps)->busy);
    dialog->reject();
    steps.drain();

    // The pay request is under way: pay is off and busy with its label; a tap starts nothing.
    claimAccountEmail(h, QStringLiteral("a@b.c"));
    auto gate = std::make_shared<OneShotSignal>();
    h.api[QStringLiteral("/app/v1/pay")] = [gate, purchase] { return heldWith(gate, purchase->created); };
    const int taps = payTaps();
    ASSERT_TRUE(steps.press("plans_pay"));
    EXPECT_EQ(payTaps(), taps + 1);
    ASSERT_TRUE(checkout(steps));
    EXPECT_FALSE(checkout(steps)->onPay);
    EXPECT_TRUE(checkout(steps)->busy);
    EXPECT_EQ(checkout(steps)->busyLabel, Strings().get("pay_creating"));
    ASSERT_TRUE(steps.press("plans_pay"));
    EXPECT_EQ(payTaps(), taps + 1);
    gate->fire();
    steps.drain();
}

TEST_F(PlansPages, TheEmailRetryButtonShowsOnThePickerOnly)
{
    servePlans(kPickerPlans);
    signIn(AccountStatus::active, 20);
    limitTraffic(50);
    h.api[QStringLiteral("/app/v1/topups")] = [] {
        return answerNow(HttpResult{200, R"({"topups": [{"code": "traffic_10", "gb": 10, "priceRub": 100}]})", {}});
    };
    const std::shared_ptr<PurchaseAnswers> purchase = PurchaseAnswers::serve(h);
    purchase->created = PurchaseAnswers::refusal(403, "need_email", R"({"hasEmail": true})");
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);

    // Refused on the renewal's picker: the banner offers to confirm the address.
    ASSERT_TRUE(steps.press("myplan_renew"));
    ASSERT_TRUE(steps.press("plans_pay"));
    ASSERT_TRUE(steps.banner());
    auto* action = steps.find<KitButton>(QStringLiteral("plans_flash_action"));
    ASSERT_TRUE(action);
    EXPECT_EQ(action->text(), Strings().get("pay_confirm_email"));

    // Refused on the top-up page (no plan to retry there): the same banner without the button.
    ASSERT_TRUE(steps.press("plans_variant_back"));
    ASSERT_TRUE(steps.press("myplan_topup_action"));
    ASSERT_TRUE(steps.press("plans_pay"));
    EXPECT_EQ(steps.banner(), Strings().get("pay_err_need_email_verify"));
    EXPECT_FALSE(steps.find("plans_flash_action"));
}

TEST_F(PlansHeadings, TheSignInLinkShowsOnlyWhereNoTrialIsOnOffer)
{
    servePlans(kPickerPlans);
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    const auto linkShown = [&] {
        h->notifyListeners();
        steps.drain();
        return steps.find("plans_have_account") != nullptr;
    };
    // No account: hidden while a trial is on offer, shown when none is or trials are off.
    h.heartbeat().trialOffer = true;
    EXPECT_FALSE(linkShown());
    h.heartbeat().trialOffer = false;
    EXPECT_TRUE(linkShown());
    h.heartbeat().trialOffer = true;
    paywall();
    EXPECT_TRUE(linkShown());
    // A trial account never sees it; another account without an e-mail does.
    signIn(AccountStatus::trial, 3, std::nullopt);
    EXPECT_FALSE(linkShown());
    signIn(AccountStatus::expired, 0, std::nullopt);
    EXPECT_TRUE(linkShown());
    claimAccountEmail(h, QStringLiteral("a@b.c"));
    EXPECT_FALSE(linkShown());
}

TEST_F(PlansHeadings, AnUpgradeOfARunningPlanTakesTwoTapsWhenItsLineWasNotShown)
{
    // The server's answer about the change is still to come.
    auto gate = std::make_shared<OneShotSignal>();
    auto screen = renewalOnFamily([gate] { return heldWith(gate, HttpResult{503, {}, {}}); });
    const PlansTabSteps steps = tab(*screen);
    ASSERT_FALSE(steps.find("plans_change_note"));

    // The first press only names the change; the second pays (its answer arrives meanwhile).
    ASSERT_TRUE(steps.press("plans_pay"));
    EXPECT_EQ(payTaps(), 0);
    EXPECT_TRUE(h.logged("plan_change_line_first kind=upgrade"));
    EXPECT_EQ(selectedCode(steps), QStringLiteral("family_1m"));
    EXPECT_TRUE(steps.find("plans_change_note"));
    gate->fire();
    steps.drain();
    ASSERT_TRUE(steps.press("plans_pay"));
    EXPECT_EQ(payTaps(), 1);
}

TEST_F(PlansHeadings, AnUpgradeOfARunningPlanShowsItsLineAndPaysAtTheFirstPress)
{
    // No answer from the server: the change is named from the plans alone before the pay.
    auto screen = renewalOnFamily([] { return answerNow(HttpResult{503, {}, {}}); });
    const PlansTabSteps steps = tab(*screen);
    const QString line = steps.labelText("plans_change_note");
    ASSERT_FALSE(line.isEmpty());

    ASSERT_TRUE(steps.press("plans_pay"));
    EXPECT_EQ(payTaps(), 1);
    EXPECT_FALSE(h.logged("plan_change_line_first kind=upgrade"));
    ASSERT_TRUE(steps.find("pay_waiting_page"));
    EXPECT_EQ(steps.lines(QStringLiteral("pay_note_")), QStringList{line});
}

TEST_F(PlansHeadings, BackFromRenewReturnsToMyPlanAndClearsTheBanner)
{
    servePlans(kPickerPlans);
    signIn(AccountStatus::active, 20);
    const std::shared_ptr<PurchaseAnswers> purchase = PurchaseAnswers::serve(h);
    purchase->created = HttpResult{500, "{}", {}};
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    ASSERT_TRUE(steps.press("myplan_renew"));
    ASSERT_TRUE(steps.press("plans_pay"));
    ASSERT_TRUE(steps.banner());
    ASSERT_TRUE(steps.press("plans_variant_back"));
    EXPECT_TRUE(steps.find("plans_my_plan"));
    EXPECT_FALSE(steps.banner());
    // Back on the renewal's picker the banner is gone too.
    ASSERT_TRUE(steps.press("myplan_renew"));
    EXPECT_TRUE(steps.find("plans_picker"));
    EXPECT_FALSE(steps.banner());
}

// ---- waiting and success pages -----------------------------------------------------------

// A trial account pays the one plan of the list; the backend's answers decide
// the pages that follow.
struct PayPages : PlansPages {
    std::shared_ptr<PurchaseAnswers> purchase;
    std::unique_ptr<PaymentScreen> screen;

    void SetUp() override
    {
        servePlans(kOneFamily);
        signIn(AccountStatus::trial, 5);
        purchase = PurchaseAnswers::serve(h);
    }
    PlansTabSteps steps() { return tab(*screen); }
    void payOn(const QString& code = QStringLiteral("personal_1m"))
    {
        screen = open();
        ASSERT_TRUE(steps().tapTerm(code));
        ASSERT_TRUE(steps().press("plans_pay"));
        // A pay soon after a paid one asks first whether to pay again.
        for (QWidget* w : QApplication::allWidgets())
            if (auto* again = qobject_cast<QAbstractButton*>(w);
                again && again->isVisible() && again->objectName() == QStringLiteral("pay_repeat_again")) {
                again->click();
                steps().drain();
                break;
            }
    }
    // The status read answers `status`; the next poll reads it.
    void statusIs(const char* body)
    {
        purchase->status = HttpResult{200, QString::fromUtf8(body), {}};
        h.advance(std::chrono::seconds(3));
        steps().drain();
    }
};

TEST_F(PayPages, PageButtonsNeedAPageCancelAlwaysShows)
{
    const struct {
        const char* created;
        bool linkButtons;
    } cases[] = {
        // A saved card charged without a page.
        {R"({"status": "pending", "paymentId": "0a1b2c3d-77"})", false},
        {R"({"status": "pending", "paymentId": "0a1b2c3d-77", "confirmationUrl": "https://pay.example.com/p/1"})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.created);
        purchase->created = HttpResult{200, QString::fromUtf8(c.created), {}};
        payOn();
        ASSERT_TRUE(steps().find("pay_waiting_page"));
        EXPECT_EQ(steps().find("pay_open_again") != nullptr, c.linkButtons);
        EXPECT_EQ(steps().find("pay_copy_link") != nullptr, c.linkButtons);
        EXPECT_TRUE(steps().find("pay_waiting_cancel"));
    }
}

TEST_F(PayPages, CopyTakesThePageAddressOpenAgainTheTrackedLink)
{
    purchase->created = HttpResult{200, R"({"status": "pending", "paymentId": "0a1b2c3d-77",
        "confirmationUrl": "https://pay.example.com/confirm", "confirmationOpenUrl": "https://pay.example.com/open/abc"})", {}};
    payOn();
    ASSERT_TRUE(steps().find("pay_waiting_page"));
    ASSERT_TRUE(steps().press("pay_copy_link"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://pay.example.com/confirm"));
    const int opened = h.logTexts().count(QStringLiteral("payment page: opening in system browser"));
    ASSERT_TRUE(steps().press("pay_open_again"));
    EXPECT_EQ(h.logTexts().count(QStringLiteral("payment page: opening in system browser")), opened + 1);
}

TEST_F(PayPages, TheOrderPillNamesThePlanAndItsPriceTheNotesFollow)
{
    const Strings s;
    // The server charges less than the picker showed: the pill names its amount, a note says why.
    purchase->status = HttpResult{200, R"({"status": "pending", "amountRub": 250})", {}};
    payOn();
    ASSERT_TRUE(steps().find("pay_waiting_page"));
    EXPECT_EQ(steps().orderLine(),
              g1OrderLine(s, 250, s.familyTitle("personal", "Личная") + QStringLiteral(" · ") + s.monthsLabel(1)));
    EXPECT_EQ(steps().lines(QStringLiteral("pay_note_")), QStringList{s.payDiscountApplied(250, 300)});
}

TEST_F(PayPages, SuccessTitlesAndLinesForAPlanAPlanWithoutExpiryAndATopup)
{
    const Strings s;
    const QString planLine = s.fillAll(
        "pay_success_plan", {{"plan", s.familyTitle("personal", "Личная") + QStringLiteral(" · ") + s.monthsLabel(1)},
                             {"price", formatRub(300)}});
    const QDateTime until = h.clock.wall()().addMonths(3).toUTC();
    const QString later = until.toString(Qt::ISODate);
    const QString past = h.clock.wall()().addDays(-30).toUTC().toString(Qt::ISODate);
    const struct {
        QString status;
        QStringList lines;
    } cases[] = {
        {QStringLiteral(R"({"status": "succeeded", "expireAt": "%1"})").arg(later),
         {s.fill("pay_success_until", "date", s.date(QDateTime::fromString(later, Qt::ISODate))), planLine}},
        {QStringLiteral(R"({"status": "succeeded"})"), {planLine}},
        // A paid-until date already past is not what the payment bought: the page does not name it.
        {QStringLiteral(R"({"status": "succeeded", "expireAt": "%1"})").arg(past), {planLine}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        payOn();
        statusIs(c.status.toUtf8().constData());
        ASSERT_TRUE(steps().find("pay_success_page"));
        EXPECT_EQ(steps().labelText("pay_success_title"), g1s(s, "g1_pay_done_title"));
        QStringList drawn;
        for (const QString& line : steps().successLines())
            drawn << plainSpaced(line);
        QStringList expected;
        for (const QString& line : c.lines)
            expected << plainSpaced(line);
        EXPECT_EQ(drawn, expected);
    }

    // A top-up: its gigabytes in the title and no lines.
    signIn(AccountStatus::active, 20);
    limitTraffic(50);
    h.api[QStringLiteral("/app/v1/topups")] = [] {
        return answerNow(HttpResult{200, R"({"topups": [{"code": "traffic_10", "gb": 10, "priceRub": 100}]})", {}});
    };
    screen = open();
    ASSERT_TRUE(steps().press("myplan_topup_action"));
    ASSERT_TRUE(steps().press("plans_pay"));
    statusIs(R"({"status": "succeeded"})");
    ASSERT_TRUE(steps().find("pay_success_page"));
    EXPECT_EQ(steps().labelText("pay_success_title"), s.fill("topup_done", "gb", QStringLiteral("10")));
    EXPECT_TRUE(steps().successLines().isEmpty());
}

TEST_F(PayPages, TheSuccessButtonConnectsUnlessConnected)
{
    payOn();
    statusIs(R"({"status": "succeeded"})");
    ASSERT_TRUE(steps().find("pay_success_page"));   // disconnected
    auto* button = steps().find<KitButton>(QStringLiteral("pay_success_connect"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), Strings().get("pay_success_connect"));
    EXPECT_TRUE(steps().find("pay_success_phone"));

    h.markConnected();
    payOn();
    statusIs(R"({"status": "succeeded"})");
    ASSERT_TRUE(steps().find("pay_success_page"));
    EXPECT_FALSE(steps().find("pay_success_connect"));
    button = steps().find<KitButton>(QStringLiteral("pay_success_done"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), Strings().get("pay_done"));
}

}  // namespace
