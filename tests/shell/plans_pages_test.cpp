// The Plans tab's pages: the money texts every page shares, which page the
// pick stage shows while no plan list is there, and the opening page of an
// order requested from elsewhere.
#include "support/controller_harness.h"
#include "support/http_answers.h"
#include "support/payment_screen_probe.h"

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

Plan planOf(QString code, QString title, int months, std::optional<int> trafficGb = std::nullopt)
{
    Plan plan;
    plan.code = std::move(code);
    plan.title = std::move(title);
    plan.months = months;
    plan.fullRub = 100;
    plan.trafficGb = trafficGb;
    return plan;
}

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
    std::unique_ptr<PaymentScreen> open()
    {
        auto screen = std::make_unique<PaymentScreen>(h.controller(), [] {}, true);
        h.drain();
        return screen;
    }
};

TEST_F(PlansPages, PurchaseLineOfTopupsUntitledAndFamilyPlans)
{
    servePlans(kOneFamily);
    auto screen = open();
    PaymentScreenProbe p(*screen);
    const Strings s;
    const struct {
        Plan plan;
        QString line;
    } cases[] = {
        {planOf("traffic_10", "10 ГБ", 1, 10), s.fill("topup_gb", "gb", "10")},
        {planOf("traffic_x", "Пакет", 1), QStringLiteral("Пакет")},
        {planOf("personal_3m", "", 3), s.monthsLabel(3)},
        {planOf("family_12m", "Семейная", 12),
         s.familyTitle("family", "Семейная") + QStringLiteral(" · ") + s.monthsLabel(12)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(p.purchaseLine(c.plan), c.line) << c.plan.code.toStdString();
}

// ---- the plans-unavailable block ----------------------------------------------------------

TEST_F(PlansPages, UnavailableBlockLoadsThenOffersARetryThatCannotRunTwice)
{
    auto gate = std::make_shared<OneShotSignal>();
    h.api[kPlansPath] = [gate] { return heldWith(gate, HttpResult{503, {}, {}}); };
    auto screen = open();
    PaymentScreenProbe p(*screen);

    // The first load runs: a ring and the loading title, no button.
    auto* block = p.page()->findChild<PlansUnavailable*>();
    ASSERT_TRUE(block);
    EXPECT_TRUE(block->loading());
    EXPECT_EQ(block->title(), Strings().get("plans_loading"));
    EXPECT_FALSE(block->retryButton());
    EXPECT_TRUE(block->findChild<QWidget*>(QStringLiteral("plans_unavailable_ring")));

    // It fails with no cache: the offline form with an enabled retry.
    gate->fire();
    h.drain();
    block = p.page()->findChild<PlansUnavailable*>();
    ASSERT_TRUE(block);
    EXPECT_FALSE(block->loading());
    EXPECT_EQ(block->title(), Strings().get("plans_offline"));
    EXPECT_TRUE(block->findChild<TextLabel*>(QStringLiteral("plans_unavailable_note")));
    ASSERT_TRUE(block->retryButton());
    EXPECT_TRUE(block->retryButton()->isEnabled());
    EXPECT_EQ(block->retryButton()->label(), Strings().get("update_action_retry"));

    // The retry runs: disabled with a small ring, and a second tap asks nothing more.
    auto gate2 = std::make_shared<OneShotSignal>();
    int calls = 0;
    h.api[kPlansPath] = [gate2, &calls] {
        ++calls;
        return heldWith(gate2, HttpResult{200, kOneFamily, {}});
    };
    block->retryButton()->click();
    h.drain();
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(block->retryButton());
    EXPECT_TRUE(block->retrying());
    EXPECT_FALSE(block->retryButton()->isEnabled());
    EXPECT_TRUE(block->retryButton()->busy());
    block->retryButton()->click();
    h.drain();
    EXPECT_EQ(calls, 1);

    // The list arrives: the block gives way to the picker.
    gate2->fire();
    h.drain();
    EXPECT_TRUE(p.plansLive());
    ASSERT_TRUE(p.page());
    EXPECT_FALSE(p.page()->findChild<PlansUnavailable*>());
}

TEST_F(PlansPages, ALiveListThatSelectsNothingShowsTheOfflineForm)
{
    servePlans(kOneFamily);
    auto screen = open();
    PaymentScreenProbe p(*screen);
    ASSERT_TRUE(p.plansLive());
    ASSERT_TRUE(p.page());
    EXPECT_FALSE(p.page()->findChild<PlansUnavailable*>());
    p.selected().reset();
    p.applyModel();
    auto* block = p.page()->findChild<PlansUnavailable*>();
    ASSERT_TRUE(block);
    EXPECT_FALSE(p.plansFailed());
    EXPECT_FALSE(block->loading());
    EXPECT_EQ(block->title(), Strings().get("plans_offline"));
    ASSERT_TRUE(block->retryButton());
}

// ---- the opening page -----------------------------------------------------------------------

TEST_F(PlansPages, AnOrderWaitingToBeOpenedShowsTheOpeningPageWithoutButtons)
{
    auto gate = std::make_shared<OneShotSignal>();
    h.api[kPlansPath] = [gate] { return heldWith(gate, HttpResult{200, kOneFamily, {}}); };
    // Signed in with an e-mail: no e-mail question holds the order.
    h.seedSession(QStringLiteral("tok-1"), std::nullopt);
    h.accountTopic().setAccountEmail(QStringLiteral("a@b.c"));
    auto screen = open();
    h->requestPlansTab(QStringLiteral("personal_3m"), false, QStringLiteral("offer"));
    h.drain();
    PaymentScreenProbe p(*screen);
    ASSERT_TRUE(p.page());
    EXPECT_EQ(p.page()->objectName(), QStringLiteral("pay_opening"));
    QWidget* opening = p.page();
    ASSERT_TRUE(opening);
    auto* waiting = opening->findChild<G1PayWaitingView*>();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->inputs().title, Strings().get("pay_presenting_title"));
    EXPECT_EQ(waiting->inputs().subtitle, Strings().get("pay_presenting_sub"));
    EXPECT_FALSE(waiting->inputs().orderLine);
    EXPECT_TRUE(waiting->inputs().notes.isEmpty());
    EXPECT_FALSE(waiting->inputs().extraNote);
    EXPECT_TRUE(waiting->findChildren<KitButton*>().isEmpty());

    // The load ends and the order is taken or dropped: the opening page goes.
    gate->fire();
    h.drain();
    EXPECT_NE(p.page()->objectName(), QStringLiteral("pay_opening"));
}

// ---- headings --------------------------------------------------------------------------------

struct PlansHeadings : PlansPages {
    void setAccount(AccountStatus status, int daysLeft, QString planCode = QStringLiteral("personal_1m"))
    {
        h.seedSession(QStringLiteral("tok-1"), std::nullopt);
        AccountInfo a;
        a.status = status;
        a.daysLeft = daysLeft;
        a.accountId = "1001";
        a.planCode = std::move(planCode);
        a.planTitle = "Личная";
        a.expiry = h.clock.wall()().addDays(daysLeft);
        h.accountTopic().setAccount(a);
    }
    void paywall()
    {
        h.subscription().noteBlock(
            SubscriptionBlocked(SubscriptionBlockKind::trialDisabled, QStringLiteral("refused"), std::nullopt));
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
        setAccount(AccountStatus::trial, c.days);
        auto screen = open();
        PaymentScreenProbe p(*screen);
        const PvHeader header = p.kassaHeader();
        EXPECT_EQ(header.title, s.get("pv_trial_head")) << c.days;
        EXPECT_EQ(header.suffix, s.pvTrialLeft(c.days)) << c.days;
        EXPECT_EQ(header.urgent, c.urgent) << c.days;
        EXPECT_TRUE(header.lines.isEmpty());   // a live list has no stamp
        EXPECT_FALSE(header.extra);
    }

    // Trials switched off: the paywall title with its blocks, capped at 30 % of (height - 48).
    paywall();
    auto screen = open();
    PaymentScreenProbe p(*screen);
    const PvHeader header = p.kassaHeader(1048);
    EXPECT_EQ(header.title, s.get("checkout_title_paywall"));
    EXPECT_FALSE(header.suffix);
    EXPECT_FALSE(header.urgent);
    ASSERT_TRUE(header.extra);
    std::unique_ptr<QWidget> extra(header.extra);
    EXPECT_EQ(extra->objectName(), QStringLiteral("plans_heading_scroll"));
    EXPECT_EQ(extra->maximumHeight(), 300);
    EXPECT_TRUE(extra->findChild<QWidget*>(QStringLiteral("plans_paywall_header")));
    std::unique_ptr<QWidget> tiny(p.kassaHeader(20).extra);
    EXPECT_EQ(tiny->maximumHeight(), 0);
}

TEST_F(PlansHeadings, NoAccountGivesThePlainTitleWithOnlyTheStampOfACachedList)
{
    servePlans(kTwoFamilies);
    auto screen = open();
    PaymentScreenProbe p(*screen);
    const Strings s;
    PvHeader header = p.kassaHeader();
    EXPECT_EQ(header.title, s.get("nav_plans"));
    EXPECT_TRUE(header.lines.isEmpty());
    EXPECT_FALSE(header.extra);
    EXPECT_FALSE(header.badge);

    // The server fails and the cache answers: its stamp is the one (and last) line.
    servePlans({}, 503);
    h.run(p.loadPlans());
    ASSERT_TRUE(p.cachedAt());
    header = p.kassaHeader();
    ASSERT_EQ(header.lines.size(), 1);
    EXPECT_TRUE(header.lines.last().startsWith(s.get("plans_cached_at").section('{', 0, 0)));

    // An ended trial puts its own line first and the stamp still last.
    setAccount(AccountStatus::expired, 0);
    h->notifyListeners();
    header = p.kassaHeader();
    ASSERT_GE(header.lines.size(), 1);
    EXPECT_TRUE(header.lines.last().startsWith(s.get("plans_cached_at").section('{', 0, 0)));
}

TEST_F(PlansHeadings, UpgradeNamesThePickedFamilyAndTheCurrentOneReadsAsRenew)
{
    servePlans(kTwoFamilies);
    setAccount(AccountStatus::active, 20);
    auto screen = open();
    PaymentScreenProbe p(*screen);
    const Strings s;
    p.pickView() = PaymentScreenProbe::PickView::upgrade;
    p.selectFamily(QStringLiteral("family"));
    EXPECT_EQ(p.kassaHeader().title, s.fill("upgrade_family_title", "plan", s.familyTitle("family", "Семейная")));
    p.selectFamily(QStringLiteral("personal"));
    EXPECT_EQ(p.kassaHeader().title, s.fill("myplan_renew_title", "plan", s.familyTitle("personal", "Личная")));
}

TEST_F(PlansHeadings, TheOfferChipNeedsADiscountedPlanAndNamesAPublicOfferPlainly)
{
    servePlans(kTwoFamilies);
    auto screen = open();
    PaymentScreenProbe p(*screen);
    const Strings s;
    EXPECT_FALSE(p.offerChipText());

    // An offer whose prices match no plan of the list: no chip.
    Json offer = {{"campaignId", "c-1"}, {"title", "Offer"}, {"text", "Offer text"}, {"offerToken", "ot-1"},
                  {"target", {{"planCode", "personal"}, {"planTitle", "Personal"}}},
                  {"targets", Json::array({{{"periodCode", "6m"}, {"code", "personal_6m"},
                                            {"regularPriceRub", 2000}, {"priceRub", 1000}}})}};
    h.loadShowcaseOffer(offer);
    ASSERT_TRUE(h.offers().offer());
    h->notifyListeners();
    EXPECT_FALSE(p.offerChipText());

    // A public offer (no token) without a percent or an end date, discounting a plan: only its word.
    offer.erase("offerToken");
    offer["claimToken"] = "claim-1";
    offer["targets"] = Json::array({{{"periodCode", "3m"}, {"code", "personal_3m"},
                                     {"regularPriceRub", 840}, {"priceRub", 700}}});
    h.loadShowcaseOffer(offer);
    ASSERT_TRUE(h.offers().offer());
    h->notifyListeners();
    ASSERT_TRUE(p.showcaseOffer());
    EXPECT_EQ(p.offerChipText(), s.get("plans_offer_chip_public"));

    // The same offer with a token, a percent and an end date.
    offer.erase("claimToken");
    offer["offerToken"] = "ot-1";
    offer["discountPercent"] = 17;
    h.loadShowcaseOffer(offer);
    ASSERT_TRUE(h.offers().offer());
    h->notifyListeners();
    EXPECT_EQ(p.offerChipText(), s.get("plans_offer_chip") + QStringLiteral(" \u221217%"));
}

// ---- the plan picker -------------------------------------------------------------------------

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
    PaymentScreenProbe p(*screen);
    EXPECT_EQ(p.termMonths(), (QList<int>{1, 3, 6, 12}));
    EXPECT_TRUE(p.showFamilyTabs());

    p.selectFamily(QStringLiteral("personal"));
    p.selectTerm(QStringLiteral("personal"), 1);
    ASSERT_TRUE(p.checkout());
    // 2,990 over 12 months saves 17 %; 870 over 3 months only 3 %: no pill.
    EXPECT_EQ(termKeys(*p.checkout()), (QStringList{"plan_personal_1m", "plan_personal_3m", "plan_personal_12m:17"}));
    EXPECT_EQ(p.checkout()->families.size(), 3);
    EXPECT_EQ(p.checkout()->factLines, QStringList{Strings().devicesLabel(3)});
    EXPECT_EQ(p.checkout()->payKey, QStringLiteral("plans_pay"));

    // A family switch keeps the term it has.
    p.selectFamily(QStringLiteral("family"));
    EXPECT_EQ(p.selectedCode(), QStringLiteral("family_1m"));
    EXPECT_EQ(termKeys(*p.checkout()), (QStringList{"plan_family_1m", "plan_family_6m:17"}));

    // A family without the overall shortest term shows no savings.
    p.selectFamily(QStringLiteral("duo"));
    EXPECT_EQ(termKeys(*p.checkout()), (QStringList{"plan_duo_3m", "plan_duo_12m"}));
}

TEST_F(PlansPages, AControllerChangeRefreshesThePickerInPlace)
{
    servePlans(kPickerPlans);
    h.heartbeat().trialOffer = false;   // the sign-in link shows
    auto screen = open();
    PaymentScreenProbe p(*screen);
    p.setEmailFlash(QStringLiteral("no e-mail"), QStringLiteral("Add e-mail"));
    p.applyModel();
    ASSERT_TRUE(p.checkout());
    ASSERT_TRUE(p.checkout()->signInLink);
    const int builds = p.pickerBuilds();
    QWidget* const page = p.page();
    for (int i = 0; i < 3; ++i)
        h->notifyListeners();
    EXPECT_EQ(p.page(), page);
    EXPECT_EQ(p.pickerBuilds(), builds);

    // A different banner text is a new view: the kit builds again.
    p.setEmailFlash(QStringLiteral("another"), QStringLiteral("Add e-mail"));
    p.applyModel();
    EXPECT_EQ(p.pickerBuilds(), builds + 1);
}

TEST_F(PlansPages, NoFamilyToggleWhenAFamilyHasNoTitle)
{
    servePlans(R"({"plans": [
        {"code": "personal_1m", "title": "Личная", "months": 1, "priceRub": 300},
        {"code": "x_1m", "title": "", "months": 1, "priceRub": 100},
        {"code": "x_3m", "title": "", "months": 3, "priceRub": 250}
    ]})");
    auto screen = open();
    PaymentScreenProbe p(*screen);
    EXPECT_FALSE(p.showFamilyTabs());
    ASSERT_TRUE(p.checkout());
    EXPECT_TRUE(p.checkout()->families.isEmpty());
}

TEST_F(PlansPages, PayIsOffWhileBusyTheAnimationOnlyWithTheEmailDialogClosed)
{
    servePlans(kPickerPlans);
    auto screen = open();
    PaymentScreenProbe p(*screen);
    ASSERT_TRUE(p.checkout());
    EXPECT_TRUE(p.checkout()->onPay);
    EXPECT_FALSE(p.checkout()->busy);

    p.showcaseBusy() = true;
    p.applyModel();
    EXPECT_FALSE(p.checkout()->onPay);
    EXPECT_TRUE(p.checkout()->busy);
    EXPECT_EQ(p.checkout()->busyLabel, Strings().get("pay_creating"));
    p.emailOpen() = true;
    p.applyModel();
    EXPECT_FALSE(p.checkout()->onPay);
    EXPECT_FALSE(p.checkout()->busy);

    // A tap while busy starts nothing.
    const int taps = payTaps();
    p.payCard(p.plans().first());
    h.drain();
    EXPECT_EQ(payTaps(), taps);
}

TEST_F(PlansPages, TheEmailRetryButtonShowsOnThePickerOnly)
{
    servePlans(kPickerPlans);
    auto screen = open();
    PaymentScreenProbe p(*screen);
    p.setEmailFlash(QStringLiteral("no e-mail"), QStringLiteral("Add e-mail"));
    p.applyModel();
    ASSERT_TRUE(p.checkout());
    ASSERT_FALSE(p.checkout()->banners.isEmpty());
    QWidget* banner = p.checkout()->banners.first();
    EXPECT_EQ(banner->objectName(), QStringLiteral("plans_flash"));
    auto* action = banner->findChild<KitButton*>(QStringLiteral("plans_flash_action"));
    ASSERT_TRUE(action);
    EXPECT_EQ(action->label(), QStringLiteral("Add e-mail"));

    std::unique_ptr<QWidget> plain(p.plainFlashBanner());
    EXPECT_TRUE(plain->findChild<TextLabel*>(QStringLiteral("plans_flash_text")));
    EXPECT_FALSE(plain->findChild<KitButton*>(QStringLiteral("plans_flash_action")));
}

TEST_F(PlansHeadings, TheSignInLinkShowsOnlyWhereNoTrialIsOnOffer)
{
    servePlans(kPickerPlans);
    auto screen = open();
    PaymentScreenProbe p(*screen);
    // No account: hidden while a trial is on offer, shown when none is or trials are off.
    h.heartbeat().trialOffer = true;
    EXPECT_FALSE(p.signInLinkShown());
    h.heartbeat().trialOffer = false;
    EXPECT_TRUE(p.signInLinkShown());
    h.heartbeat().trialOffer = true;
    paywall();
    EXPECT_TRUE(p.signInLinkShown());
    // A trial account never sees it; another account without an e-mail does.
    setAccount(AccountStatus::trial, 3);
    EXPECT_FALSE(p.signInLinkShown());
    setAccount(AccountStatus::expired, 0);
    EXPECT_TRUE(p.signInLinkShown());
    h.accountTopic().setAccountEmail(QStringLiteral("a@b.c"));
    EXPECT_FALSE(p.signInLinkShown());
}

TEST_F(PlansHeadings, AnUpgradeOfARunningPlanTakesTwoTapsWhenItsLineWasNotShown)
{
    servePlans(kPickerPlans);
    h.api[QStringLiteral("/app/v1/plan-change")] = [] { return answerNow(HttpResult{503, {}, {}}); };
    setAccount(AccountStatus::active, 20);
    auto screen = open();
    PaymentScreenProbe p(*screen);
    p.selectFamily(QStringLiteral("personal"));
    h.drain();
    const Plan upgrade = planOf("family_1m", "Семейная", 1);
    auto paid = [&] { return payTaps(); };

    p.payCard(upgrade);
    h.drain();
    EXPECT_EQ(paid(), 0);
    EXPECT_TRUE(h.logged("plan_change_line_first kind=upgrade"));
    EXPECT_EQ(p.selectedCode(), QStringLiteral("family_1m"));

    p.payCard(upgrade);
    h.drain();
    EXPECT_EQ(paid(), 1);
}

TEST_F(PlansHeadings, BackFromRenewReturnsToMyPlanAndClearsTheBanner)
{
    servePlans(kPickerPlans);
    setAccount(AccountStatus::active, 20);
    auto screen = open();
    PaymentScreenProbe p(*screen);
    p.pickView() = PaymentScreenProbe::PickView::renew;
    p.flash() = QStringLiteral("failed");
    p.applyModel();
    p.backToMyPlan();
    EXPECT_EQ(p.pickView(), PaymentScreenProbe::PickView::myPlan);
    EXPECT_FALSE(p.flash());
    EXPECT_FALSE(p.flashActionLabel());
}

// ---- waiting and success pages -----------------------------------------------------------

struct PayPages : PlansPages {
    std::unique_ptr<PaymentScreen> screen;
    std::unique_ptr<PaymentScreenProbe> p;

    void SetUp() override
    {
        servePlans(kOneFamily);
        screen = open();
        p = std::make_unique<PaymentScreenProbe>(*screen);
    }
    G1PayWaitingView* waiting()
    {
        p->stage() = PaymentScreenProbe::PayStage::waiting;
        p->applyModel();
        return p->page() ? p->page()->findChild<G1PayWaitingView*>() : nullptr;
    }
    G1PaySuccessView* success()
    {
        p->stage() = PaymentScreenProbe::PayStage::success;
        p->applyModel();
        return p->page() ? p->page()->findChild<G1PaySuccessView*>() : nullptr;
    }
};

TEST_F(PayPages, WaitingTextsFollowTheFirstTrueFlag)
{
    using F = PaymentScreenProbe::WaitingFlags;
    const Strings s;
    const struct {
        F flags;
        const char* title;
        const char* sub;
    } cases[] = {
        {{true, true, true, true, true, true, false}, "pay_checking_slow_title", "pay_checking_slow_sub"},
        {{true, false, true, true, false, false, false}, "pay_checking_title", "pay_checking_sub"},
        {{false, true, true, true, true, true, false}, "pay_presenting_title", "pay_presenting_sub"},
        {{false, false, false, true, true, true, false}, "pay_browser_failed_title", "pay_browser_failed_sub"},
        {{false, false, false, false, true, true, false}, "pay_not_seen_title", "pay_not_seen_sub"},
        {{false, false, false, false, false, true, false}, "pay_waiting_title", "pay_waiting_sub"},
        {{false, false, false, false, false, false, true}, "pay_waiting_title_app", "pay_waiting_sub_app"},
    };
    for (const auto& c : cases) {
        p->setWaiting(c.flags);
        G1PayWaitingView* view = waiting();
        ASSERT_TRUE(view);
        EXPECT_EQ(view->inputs().title, s.get(c.title)) << c.title;
        EXPECT_EQ(view->inputs().subtitle, s.get(c.sub)) << c.title;
        EXPECT_FALSE(view->inputs().extraNote) << c.title;
    }
    // The in-app page closed and the browser took over: the browser texts and one more note.
    p->setWaiting({false, false, false, false, false, true, true});
    G1PayWaitingView* view = waiting();
    EXPECT_EQ(view->inputs().title, s.get("pay_waiting_title"));
    EXPECT_EQ(view->inputs().extraNote, s.get("pay_webview_unavailable"));
}

TEST_F(PayPages, PageButtonsNeedAPageNotBeingPresentedCancelAlwaysShows)
{
    const struct {
        std::optional<QString> url;
        bool presenting;
        bool linkButtons;
    } cases[] = {
        {std::nullopt, false, false},
        {QStringLiteral("https://pay.example/confirm"), true, false},
        {QStringLiteral("https://pay.example/confirm"), false, true},
    };
    for (const auto& c : cases) {
        p->setWaiting({false, false, c.presenting});
        p->setPage(c.url, std::nullopt);
        G1PayWaitingView* view = waiting();
        ASSERT_TRUE(view);
        EXPECT_EQ(view->findChild<KitButton*>(QStringLiteral("pay_open_again")) != nullptr, c.linkButtons);
        EXPECT_EQ(view->findChild<KitButton*>(QStringLiteral("pay_copy_link")) != nullptr, c.linkButtons);
        EXPECT_TRUE(view->findChild<KitButton*>(QStringLiteral("pay_waiting_cancel")));
    }
}

TEST_F(PayPages, CopyTakesThePageAddressOpenAgainTheTrackedLink)
{
    p->setWaiting({false, false, false, false, false, true});
    p->setPage(QStringLiteral("https://pay.example/confirm"), QStringLiteral("https://app.example/open/abc"));
    G1PayWaitingView* view = waiting();
    ASSERT_TRUE(view);
    view->inputs().onCopy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://pay.example/confirm"));
    view->inputs().onOpenAgain();
    h.drain();
    EXPECT_TRUE(h.logged(QStringLiteral("payment page: opening in system browser")));
}

TEST_F(PayPages, TheOrderPillNamesThePlanAndItsPriceTheNotesFollow)
{
    const Strings s;
    p->setPaying(planOf("personal_3m", "Личная", 3));
    p->orderNotesRef() = {QStringLiteral("note a"), QStringLiteral("note b")};
    G1PayWaitingView* view = waiting();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->inputs().orderLine, g1OrderLine(s, 100, p->purchaseLine(planOf("personal_3m", "Личная", 3))));
    EXPECT_EQ(view->inputs().notes, (QStringList{"note a", "note b"}));
    EXPECT_TRUE(view->findChild<TextLabel*>(QStringLiteral("pay_note_1")));

    p->setPaying(planOf("traffic_x", "Пакет", 1));   // a pack without GB names nothing
    EXPECT_FALSE(waiting()->inputs().orderLine);
}

TEST_F(PayPages, SuccessTitlesAndLinesForAPlanAPlanWithoutExpiryAndATopup)
{
    const Strings s;
    const QDateTime until = h.clock.wall()().addMonths(3);
    const Plan plan = planOf("personal_3m", "Личная", 3);
    const QString planLine = s.fillAll("pay_success_plan", {{"plan", p->purchaseLine(plan)}, {"price", formatRub(100)}});

    p->setPaying(plan, until);
    G1PaySuccessView* view = success();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->inputs().title, g1s(s, "g1_pay_done_title"));
    EXPECT_EQ(view->inputs().lines, (QStringList{s.fill("pay_success_until", "date", s.date(until)), planLine}));

    p->setPaying(plan);
    EXPECT_EQ(success()->inputs().lines, QStringList{planLine});
    // A paid-until date already past is not what the payment bought: the page does not name it.
    p->setPaying(plan, h.clock.wall()().addDays(-30));
    EXPECT_EQ(success()->inputs().lines, QStringList{planLine});

    p->setPaying(planOf("traffic_10", "10 ГБ", 1, 10));
    view = success();
    EXPECT_EQ(view->inputs().title, s.fill("topup_done", "gb", "10"));
    EXPECT_TRUE(view->inputs().lines.isEmpty());
}

TEST_F(PayPages, TheSuccessButtonConnectsUnlessConnected)
{
    G1PaySuccessView* view = success();   // disconnected
    ASSERT_TRUE(view);
    EXPECT_EQ(view->inputs().buttonKey, QStringLiteral("pay_success_connect"));
    EXPECT_EQ(view->inputs().buttonLabel, Strings().get("pay_success_connect"));
    EXPECT_TRUE(view->findChild<KitButton*>(QStringLiteral("pay_success_connect")));
    EXPECT_TRUE(view->findChild<KitButton*>(QStringLiteral("pay_success_phone")));

    h.markConnected();
    view = success();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->inputs().buttonKey, QStringLiteral("pay_success_done"));
    EXPECT_EQ(view->inputs().buttonLabel, Strings().get("pay_done"));
}

}  // namespace
