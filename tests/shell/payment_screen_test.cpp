// The Plans tab's state: the plan load with its keychain fall-back, the
// default family and term, the requests other screens leave for the tab,
// and the plan-change preview before paying.
#include "support/account_email.h"
#include "support/controller_harness.h"
#include "support/dialog_buttons.h"
#include "support/session_seed.h"
#include "support/term_card_price.h"
#include "support/http_answers.h"
#include "support/purchase_steps.h"
#include "over_https.h"
#include "backend_double/billing_endpoints.h"

#include "core/one_shot_signal.h"
#include "core/session_end.h"
#include "ui/design_variants_plans.h"
#include "ui/design_variants_screens_g1.h"
#include "core/billing_api.h"
#include "core/trial_api.h"
#include "ui/screens/payment_screen.h"
#include "ui/format.h"
#include "ui/state/plans_cache.h"
#include "ui/widgets/renew_sheet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <stdexcept>
#include <variant>

using namespace std::chrono_literals;

inline namespace shell_payment_screen_test {

const QString kPlansPath = QStringLiteral("/app/v1/plans");
const QString kPlanChangePath = QStringLiteral("/app/v1/plan-change");

// Two families of 1, 3 and 12 months and a traffic pack. Best value:
// personal_12m (250/month), family_3m (500/month, the 12-month term only ties it).
const char* const kTwoFamilies = R"({"plans": [
    {"code": "personal_1m", "title": "Личная", "months": 1, "priceRub": 300, "autoRenewAvailable": true},
    {"code": "personal_3m", "title": "Личная", "months": 3, "priceRub": 840},
    {"code": "personal_12m", "title": "Личная", "months": 12, "priceRub": 3000},
    {"code": "family_1m", "title": "Семейная", "months": 1, "priceRub": 600},
    {"code": "family_3m", "title": "Семейная", "months": 3, "priceRub": 1500},
    {"code": "family_12m", "title": "Семейная", "months": 12, "priceRub": 6000},
    {"code": "traffic_10", "title": "10 ГБ", "months": 1, "priceRub": 100},
    {"code": "traffic_50", "title": "50 ГБ", "months": 1, "priceRub": 400}
]})";

const char* const kOnlyTraffic = R"({"plans": [
    {"code": "traffic_10", "title": "10 ГБ", "months": 1, "priceRub": 100}
]})";

int callsTo(const ControllerHarness& h, const QString& path)
{
    int n = 0;
    for (const ControllerHarness::ApiCall& call : h.apiCalls)
        n += call.url.path() == path ? 1 : 0;
    return n;
}

void servePlans(ControllerHarness& h, const QString& body, int status = 200)
{
    h.api[kPlansPath] = [body, status] { return answerNow(HttpResult{status, body, {}}); };
}

void signIn(ControllerHarness& h, std::optional<QString> planCode, AccountStatus status = AccountStatus::active)
{
    h.seedSession(QStringLiteral("tok-1"), std::nullopt);
    AccountInfo account;
    account.status = status;
    account.planCode = std::move(planCode);
    account.expiry = h.clock.wall()().addDays(20);
    account.trafficLimitGb = 50;   // a limit a pack can raise
    rereadAccount(h, account);
}

// The tab as the shell holds it, shown (hidden: the shell has another tab up).
std::unique_ptr<PaymentScreen> openTab(ControllerHarness& h, bool visible = true)
{
    auto screen = std::make_unique<PaymentScreen>(h.controller(), [] {}, visible);
    screen->resize(800, 600);
    screen->show();
    h.drain();
    return screen;
}

// The checkout the picker on screen draws, or null when another page shows.
const PvCheckout* drawnCheckout(const PlansTabSteps& tab)
{
    auto* pane = tab.find<PvCenteredPane>(QStringLiteral("plans_picker"));
    return pane ? &pane->body()->checkout() : nullptr;
}

// The plan of the selected term card and the family the picker shows.
std::optional<QString> selectedCode(const PlansTabSteps& tab)
{
    for (PvTermCard* card : tab.shownOfKind<PvTermCard>())
        if (card->isChecked())
            return card->objectName().mid(5);
    return std::nullopt;
}

std::optional<QString> shownFamily(const PlansTabSteps& tab)
{
    const PvCheckout* checkout = drawnCheckout(tab);
    return checkout ? std::optional<QString>(checkout->selectedFamily) : std::nullopt;
}

bool tapFamily(const PlansTabSteps& tab, const QString& family)
{
    auto* button = tab.find<QAbstractButton>(QStringLiteral("plans_family_tab_") + family);
    if (!button)
        return false;
    button->click();
    tab.drain();
    return true;
}

// A live offer of `campaign` whose periods price the given pay codes, shown on the plan list.
void setOffer(ControllerHarness& h, const QString& campaign, QMap<QString, qint64> prices)
{
    Json targets = Json::array();
    for (auto it = prices.constBegin(); it != prices.constEnd(); ++it) {
        const qsizetype cut = it.key().lastIndexOf(QLatin1Char('_'));
        targets.push_back({{"periodCode", it.key().mid(cut + 1).toStdString()},
                           {"code", it.key().toStdString()},
                           {"regularPriceRub", it.value() * 2},
                           {"priceRub", it.value()}});
    }
    Json offer = {{"campaignId", campaign.toStdString()},
                  {"title", "Offer"},
                  {"text", "Offer text"},
                  {"offerToken", "ot-1"},
                  {"target", {{"planCode", "personal"}, {"planTitle", "Personal"}}},
                  {"targets", targets}};
    h.loadShowcaseOffer(offer);
    ASSERT_TRUE(h.offers().offer());
    h->notifyListeners();
    // The notification goes out on the next turn of the loop.
    h.drain();
}

// The pay road's e-mail dialogs open now.
int emailDialogs()
{
    int n = 0;
    for (QWidget* w : QApplication::allWidgets())
        n += !w->isHidden() && w->objectName() == QLatin1String("pay_email_dialog") ? 1 : 0;   // opened, in its window
    return n;
}

int offerReads(const ControllerHarness& h)
{
    return callsTo(h, QStringLiteral("/app/v1/offer")) + callsTo(h, QStringLiteral("/app/v1/offer/public"));
}

struct PlansTab : ::testing::Test {
    ControllerHarness h;

    void servePlans(const QString& body, int status = 200) { ::servePlans(h, body, status); }
    void signIn(std::optional<QString> planCode = QStringLiteral("personal_1m"),
                AccountStatus status = AccountStatus::active)
    {
        ::signIn(h, std::move(planCode), status);
    }
    std::unique_ptr<PaymentScreen> open(bool visible = true) { return openTab(h, visible); }
    void setOffer(const QString& campaign, QMap<QString, qint64> prices) { ::setOffer(h, campaign, prices); }
    PlansTabSteps tab(const PaymentScreen& screen) { return {h, screen}; }
    // A load answered while `screen` shows a list that is not live: the tab hidden and shown again.
    void reshow(PaymentScreen& screen)
    {
        screen.setTabVisible(false);
        screen.setTabVisible(true);
        tab(screen).drain();
    }
};

// ---- loading ------------------------------------------------------------------------------

TEST_F(PlansTab, LiveListIsAppliedAndCachedAFailedOneShowsTheCacheWithItsTime)
{
    const Strings s;
    const QString stampStart = s.get("plans_cached_at").section('{', 0, 0);
    servePlans(kTwoFamilies);
    {
        auto screen = open();
        ASSERT_TRUE(drawnCheckout(tab(*screen)));
        EXPECT_TRUE(drawnCheckout(tab(*screen))->header.lines.isEmpty());   // a live list has no stamp
        EXPECT_TRUE(h.storage->items.contains(QStringLiteral("plans")));
    }

    // The server fails: the cached copy is shown with its fetch time.
    h.advance(1h);
    servePlans({}, 503);
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    ASSERT_TRUE(drawnCheckout(steps));
    const QStringList lines = drawnCheckout(steps)->header.lines;
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.last().startsWith(stampStart)) << lines.last().toStdString();
    EXPECT_EQ(selectedCode(steps), QStringLiteral("personal_1m"));

    // Neither the server nor a cache: whatever was on screen goes.
    h.storage->items.remove(QStringLiteral("plans"));
    reshow(*screen);
    EXPECT_FALSE(drawnCheckout(steps));
    EXPECT_TRUE(steps.find("plans_unavailable"));
}

TEST_F(PlansTab, AListWithoutSubscriptionPlansErasesTheCache)
{
    servePlans(kTwoFamilies);
    open();
    ASSERT_TRUE(h.storage->items.contains(QStringLiteral("plans")));

    servePlans(kOnlyTraffic);
    auto screen = open();
    EXPECT_FALSE(drawnCheckout(tab(*screen)));
    EXPECT_TRUE(tab(*screen).find("plans_unavailable"));
    EXPECT_FALSE(h.storage->items.contains(QStringLiteral("plans")));
}

TEST(PlanList, BestValuePerFamilyKeepsTheFirstOnATieAndTrafficIsItsOwnFamily)
{
    const std::optional<QList<BillingPlan>> billing = parsePlansBody(QString::fromUtf8(kTwoFamilies));
    ASSERT_TRUE(billing);
    QStringList best;
    const QList<Plan> plans = mapPlans(*billing);
    EXPECT_EQ(plans.size(), 8);   // the traffic packs stay in the list
    for (const Plan& plan : plans)
        if (plan.bestValue)
            best << plan.code;
    EXPECT_EQ(best, (QStringList{"personal_12m", "family_3m", "traffic_10"}));
}

// ---- default selection ----------------------------------------------------------------

TEST_F(PlansTab, DefaultFamilyAndTermWithAndWithoutAnOffer)
{
    const struct {
        const char* name;
        std::optional<QString> accountPlan;
        QMap<QString, qint64> offer;
        const char* family;
        const char* selected;
    } cases[] = {
        {"no account, no offer: first family, shortest term", std::nullopt, {}, "personal", "personal_1m"},
        {"the account's family", QStringLiteral("family_12m"), {}, "family", "family_1m"},
        {"an offer: the discounted term with the lowest price per month", QStringLiteral("family_1m"),
         {{"family_3m", 1200}, {"family_12m", 4200}, {"personal_12m", 100}}, "family", "family_12m"},
        {"an offer price not below the full price is no discount", QStringLiteral("family_1m"),
         {{"family_3m", 1500}}, "family", "family_1m"},
    };
    for (const auto& c : cases) {
        ControllerHarness local;   // a fresh controller per case
        ::servePlans(local, kTwoFamilies);
        if (c.accountPlan)   // an ended plan: the tab opens on the picker
            ::signIn(local, c.accountPlan, AccountStatus::expired);
        if (!c.offer.isEmpty())
            ::setOffer(local, QStringLiteral("spring"), c.offer);
        auto screen = openTab(local);
        const PlansTabSteps steps{local, *screen};
        EXPECT_EQ(shownFamily(steps), QString(c.family)) << c.name;
        EXPECT_EQ(selectedCode(steps), QString(c.selected)) << c.name;
    }
}

TEST_F(PlansTab, AUsersTermAndFamilySurviveAReloadAVanishedFamilyGivesTheAccounts)
{
    signIn(QStringLiteral("personal_1m"), AccountStatus::expired);
    claimAccountEmail(h, QStringLiteral("a@b.c"));
    servePlans(kTwoFamilies);
    // The pay is refused for a plan the server no longer has: the tab reads the list again.
    h.api[QStringLiteral("/app/v1/pay")] = [] {
        return answerNow(HttpResult{404, R"({"code": "plan_not_found"})", {}});
    };
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    ASSERT_TRUE(tapFamily(steps, QStringLiteral("family")));
    ASSERT_TRUE(steps.tapTerm(QStringLiteral("family_12m")));

    const int loads = callsTo(h, kPlansPath);
    ASSERT_TRUE(steps.press("plans_pay"));
    ASSERT_EQ(callsTo(h, kPlansPath), loads + 1);
    EXPECT_EQ(shownFamily(steps), QStringLiteral("family"));
    EXPECT_EQ(selectedCode(steps), QStringLiteral("family_12m"));

    // The family is no longer sold: the account's family again.
    servePlans(R"({"plans": [
        {"code": "personal_1m", "months": 1, "priceRub": 300},
        {"code": "personal_12m", "months": 12, "priceRub": 3000}]})");
    ASSERT_TRUE(steps.press("plans_pay"));
    ASSERT_EQ(callsTo(h, kPlansPath), loads + 2);
    EXPECT_EQ(shownFamily(steps), QStringLiteral("personal"));
    EXPECT_EQ(selectedCode(steps), QStringLiteral("personal_1m"));
}

TEST_F(PlansTab, AFamilySwitchKeepsTheMonths)
{
    servePlans(kTwoFamilies);
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    ASSERT_TRUE(steps.tapTerm(QStringLiteral("personal_3m")));
    ASSERT_TRUE(tapFamily(steps, QStringLiteral("family")));
    EXPECT_EQ(selectedCode(steps), QStringLiteral("family_3m"));
}

TEST_F(PlansTab, ANewShowcaseOfferMovesTheDefaultOnlyBeforeAUserPick)
{
    servePlans(kTwoFamilies);
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    ASSERT_EQ(selectedCode(steps), QStringLiteral("personal_1m"));

    setOffer(QStringLiteral("spring"), {{"personal_3m", 600}});
    steps.drain();
    EXPECT_EQ(selectedCode(steps), QStringLiteral("personal_3m"));

    ASSERT_TRUE(steps.tapTerm(QStringLiteral("personal_3m")));   // the user's own pick
    setOffer(QStringLiteral("summer"), {{"personal_12m", 1200}});
    steps.drain();
    EXPECT_EQ(selectedCode(steps), QStringLiteral("personal_3m"));
    EXPECT_EQ(shownFamily(steps), QStringLiteral("personal"));
}

TEST_F(PlansTab, ACodeWithoutUnderscoreIsItsOwnFamily)
{
    servePlans(R"({"plans": [
        {"code": "premium", "title": "Премиум", "months": 1, "priceRub": 900},
        {"code": "_odd", "title": "Odd", "months": 1, "priceRub": 800},
        {"code": "personal_1m", "title": "Личная", "months": 1, "priceRub": 300}]})");
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    EXPECT_EQ(shownFamily(steps), QStringLiteral("premium"));
    EXPECT_EQ(selectedCode(steps), QStringLiteral("premium"));
    ASSERT_TRUE(tapFamily(steps, QStringLiteral("_odd")));
    EXPECT_EQ(selectedCode(steps), QStringLiteral("_odd"));
}

// ---- entries ---------------------------------------------------------------------------

TEST_F(PlansTab, APlanRequestBeforeAnyPlanWaitsAndIsDroppedWhenTheLoadEndsEmpty)
{
    auto gate = std::make_shared<OneShotSignal>();
    h.api[kPlansPath] = [gate] { return heldWith(gate, HttpResult{200, kOnlyTraffic, {}}); };
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    h->requestPlansTab(QStringLiteral("personal_3m"), false, QStringLiteral("offer"));
    EXPECT_EQ(h->plansRequestPlanCode(), QStringLiteral("personal_3m"));
    steps.drain();
    EXPECT_TRUE(steps.find("pay_opening"));

    gate->fire();
    steps.drain();
    EXPECT_FALSE(h->plansRequestPlanCode());
    EXPECT_FALSE(h->plansRequestSource());
    EXPECT_FALSE(steps.find("pay_opening"));
    EXPECT_EQ(emailDialogs(), 0);
    EXPECT_EQ(callsTo(h, QStringLiteral("/app/v1/pay")), 0);
}

TEST_F(PlansTab, APlanRequestOpensItsPlanTrafficAndUnknownCodesAreCleared)
{
    servePlans(kTwoFamilies);
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    for (const char* code : {"traffic_10", "gold_1m"}) {
        h->requestPlansTab(QString(code));
        EXPECT_FALSE(h->plansRequestPlanCode()) << code;
    }
    steps.drain();
    EXPECT_EQ(emailDialogs(), 0);

    h->requestPlansTab(QStringLiteral("family_3m"));
    steps.drain();
    // Signed out, the pay road stops at the e-mail question; an external request notes no click.
    EXPECT_EQ(emailDialogs(), 1);
    EXPECT_FALSE(h.logged(QStringLiteral("funnel step=pay_clicked source=renew")));
    EXPECT_TRUE(steps.find("pay_opening"));   // until the pay road ends
    // Leaving the question shows the requested plan picked.
    for (QWidget* w : QApplication::allWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && !d->isHidden() && d->objectName() == "pay_email_dialog")
            d->reject();
    steps.drain();
    EXPECT_FALSE(steps.find("pay_opening"));
    EXPECT_EQ(shownFamily(steps), QStringLiteral("family"));
    EXPECT_EQ(selectedCode(steps), QStringLiteral("family_3m"));
}

TEST_F(PlansTab, AnOfferCheckoutDuringALoadStartsAtItsEndOneWhileWaitingIsDropped)
{
    auto gate = std::make_shared<OneShotSignal>();
    h.api[kPlansPath] = [gate] { return heldWith(gate, HttpResult{200, kTwoFamilies, {}}); };
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    OfferCheckout checkout;
    checkout.campaignId = QStringLiteral("spring");
    checkout.plan = QStringLiteral("personal_12m");
    checkout.months = 12;
    checkout.offerRub = 1990;
    h->requestOfferCheckout(checkout);
    EXPECT_TRUE(h->offerCheckout());
    steps.drain();
    EXPECT_EQ(emailDialogs(), 0);

    gate->fire();
    steps.drain();
    EXPECT_FALSE(h->offerCheckout());
    // The checkout went into the pay road: signed out, it stops at the e-mail question.
    EXPECT_EQ(emailDialogs(), 1);
    for (QWidget* w : QApplication::allWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && !d->isHidden() && d->objectName() == "pay_email_dialog")
            d->reject();
    steps.drain();

    // Signed in with an address, a payment is awaited: another checkout is dropped.
    ::signIn(h, std::nullopt, AccountStatus::trial);
    claimAccountEmail(h, QStringLiteral("a@b.c"));
    const std::shared_ptr<PurchaseAnswers> purchase = PurchaseAnswers::serve(h);
    ASSERT_TRUE(steps.press("plans_pay"));
    ASSERT_TRUE(steps.find("pay_waiting_page"));
    const int pays = callsTo(h, QStringLiteral("/app/v1/pay"));
    h->requestOfferCheckout(checkout);
    steps.drain();
    EXPECT_FALSE(h->offerCheckout());
    EXPECT_EQ(emailDialogs(), 0);
    EXPECT_EQ(callsTo(h, QStringLiteral("/app/v1/pay")), pays);
    EXPECT_TRUE(steps.find("pay_waiting_page"));
}

TEST_F(PlansTab, RenewAndTopupRequestsForAnInactiveAccountAreClearedAndOpenNothing)
{
    signIn(QStringLiteral("personal_1m"), AccountStatus::expired);
    servePlans(kTwoFamilies);
    h.api[QStringLiteral("/app/v1/topups")] = [] {
        return answerNow(HttpResult{200, R"({"topups": [{"code": "traffic_10", "gb": 10, "priceRub": 100}]})", {}});
    };
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    h->requestPlansTab(std::nullopt, true);
    h->requestPlansTab(std::nullopt, false, std::nullopt, true);
    EXPECT_FALSE(h->plansRequestRenew());
    EXPECT_FALSE(h->plansRequestTopup());
    steps.drain();
    EXPECT_TRUE(steps.find("plans_picker"));
    EXPECT_FALSE(steps.find("plans_topup"));

    // An active account opens them.
    signIn(QStringLiteral("personal_1m"));
    h->requestPlansTab(std::nullopt, false, std::nullopt, true);
    steps.drain();
    EXPECT_TRUE(steps.find("plans_topup"));
    EXPECT_EQ(callsTo(h, QStringLiteral("/app/v1/topups")), 1);
}

TEST_F(PlansTab, HidingTheTabOnSuccessReturnsToPickWhileWaitingKeepsTheStage)
{
    servePlans(kTwoFamilies);
    signIn(QStringLiteral("personal_1m"));
    claimAccountEmail(h, QStringLiteral("a@b.c"));
    const std::shared_ptr<PurchaseAnswers> purchase = PurchaseAnswers::serve(h);
    purchase->status = HttpResult{200, R"({"status": "succeeded"})", {}};
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    EXPECT_TRUE(h->billingScreenVisible());

    // Paid from the upgrade's picker: the success page.
    ASSERT_TRUE(steps.press("myplan_upgrade"));
    ASSERT_TRUE(steps.press("plans_pay"));
    h.advance(3s);
    steps.drain();
    ASSERT_TRUE(steps.find("pay_success_page"));
    screen->setTabVisible(false);
    EXPECT_FALSE(h->billingScreenVisible());
    screen->setTabVisible(true);
    steps.drain();
    EXPECT_TRUE(h->billingScreenVisible());
    EXPECT_FALSE(steps.find("pay_success_page"));
    EXPECT_TRUE(steps.find("plans_my_plan"));

    // A payment awaited stays awaited.
    purchase->status = HttpResult{200, R"({"status": "pending"})", {}};
    ASSERT_TRUE(steps.press("myplan_renew"));
    ASSERT_TRUE(steps.press("plans_pay"));
    for (QWidget* w : QApplication::allWidgets())
        if (auto* again = qobject_cast<QAbstractButton*>(w);
            again && again->isVisible() && again->objectName() == QStringLiteral("pay_repeat_again"))
            again->click();
    steps.drain();
    ASSERT_TRUE(steps.find("pay_waiting_page"));
    screen->setTabVisible(false);
    screen->setTabVisible(true);
    steps.drain();
    EXPECT_TRUE(steps.find("pay_waiting_page"));

    screen.reset();
    EXPECT_FALSE(h->billingScreenVisible());
}

TEST_F(PlansTab, AHiddenTabLoadsWhenShownAndAsksForTheOfferOnce)
{
    servePlans(kTwoFamilies);
    auto screen = open(false);
    EXPECT_EQ(callsTo(h, kPlansPath), 0);
    EXPECT_EQ(offerReads(h), 0);
    screen->setTabVisible(true);
    tab(*screen).drain();
    EXPECT_TRUE(drawnCheckout(tab(*screen)));
    reshow(*screen);
    EXPECT_EQ(callsTo(h, kPlansPath), 1);   // a live list is not loaded again
    EXPECT_EQ(offerReads(h), 1);
}

// ---- plan-change preview -----------------------------------------------------------------

TEST_F(PlansTab, SignedOutNoQueryAndNoPreview)
{
    servePlans(kTwoFamilies);
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    ASSERT_TRUE(tapFamily(steps, QStringLiteral("family")));
    ASSERT_TRUE(steps.tapTerm(QStringLiteral("family_3m")));
    EXPECT_EQ(callsTo(h, kPlanChangePath), 0);
    EXPECT_FALSE(steps.find("plans_change_note"));
}

// The line the picker draws about a change of plan, or nothing.
QString changeLine(const PlansTabSteps& steps)
{
    return steps.labelText("plans_change_note");
}

TEST_F(PlansTab, AnAnswerForAnotherFamilyGivesTheLocalGuess)
{
    signIn(QStringLiteral("personal_1m"));
    servePlans(kTwoFamilies);
    h.api[kPlanChangePath] = [] {
        return answerNow(HttpResult{200, R"({"kind": "upgrade", "fromPlan": "personal", "toPlan": "business",
            "remainingDays": 20, "convertedDays": 10, "currentExpireAt": "2026-01-21T12:00:00Z"})", {}});
    };
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    ASSERT_TRUE(steps.press("myplan_upgrade"));
    ASSERT_TRUE(tapFamily(steps, QStringLiteral("family")));
    EXPECT_EQ(callsTo(h, kPlanChangePath), 1);
    // The upgrade is named without the answer's figures: they are for another plan.
    const QString line = changeLine(steps);
    ASSERT_FALSE(line.isEmpty());
    EXPECT_FALSE(line.contains(QStringLiteral("20"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("10"))) << line.toStdString();
}

TEST_F(PlansTab, SameFamilyLineWithAndWithoutFigures)
{
    signIn(QStringLiteral("personal_1m"));
    servePlans(kTwoFamilies);
    const Strings s = h->strings();
    h.api[kPlanChangePath] = [] {
        return answerNow(HttpResult{200, R"({"kind": "same", "fromPlan": "personal", "toPlan": "personal",
            "remainingDays": 20, "convertedDays": 20, "currentExpireAt": "2026-01-21T12:00:00Z"})", {}});
    };
    {
        auto screen = open();
        const PlansTabSteps steps = tab(*screen);
        ASSERT_TRUE(steps.press("myplan_renew"));
        const QString line = changeLine(steps);
        EXPECT_TRUE(line.contains(QStringLiteral("20"))) << line.toStdString();
    }

    // No answer: the local guess has no figures and gives the plain line.
    h.api[kPlanChangePath] = [] { return answerNow(HttpResult{503, {}, {}}); };
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    ASSERT_TRUE(steps.press("myplan_renew"));
    PlanChangePreview guess;
    guess.kind = PlanChangeKind::same;
    guess.fromPlan = QStringLiteral("personal");
    guess.toPlan = QStringLiteral("personal");
    const QString personal = s.familyTitle(QStringLiteral("personal"), QStringLiteral("Личная"));
    EXPECT_EQ(plainSpaced(changeLine(steps)), plainSpaced(s.planChangeLine(guess, personal, personal)));
    EXPECT_FALSE(changeLine(steps).contains(QStringLiteral("20")));
}

TEST_F(PlansTab, TwoCardsOfOneFamilyMakeOneRequestAnAnswerAfterAResetIsNotStored)
{
    signIn(QStringLiteral("personal_1m"));
    servePlans(kTwoFamilies);
    auto gate = std::make_shared<OneShotSignal>();
    h.api[kPlanChangePath] = [gate] {
        return heldWith(gate, HttpResult{200, R"({"kind": "upgrade", "fromPlan": "personal", "toPlan": "family"})", {}});
    };
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    ASSERT_TRUE(steps.press("myplan_upgrade"));
    ASSERT_TRUE(tapFamily(steps, QStringLiteral("family")));
    ASSERT_TRUE(steps.tapTerm(QStringLiteral("family_3m")));
    ASSERT_TRUE(steps.tapTerm(QStringLiteral("family_12m")));
    EXPECT_EQ(callsTo(h, kPlanChangePath), 1);

    // The tab is left before the answer: it is not kept, the next visit asks again.
    screen->setTabVisible(false);
    gate->fire();
    steps.drain();
    screen->setTabVisible(true);
    ASSERT_TRUE(steps.press("myplan_upgrade"));
    ASSERT_TRUE(tapFamily(steps, QStringLiteral("family")));
    EXPECT_EQ(callsTo(h, kPlanChangePath), 2);
}

TEST_F(PlansTab, ThePrePayWaitEndsAtSixSeconds)
{
    signIn(QStringLiteral("personal_1m"));
    claimAccountEmail(h, QStringLiteral("a@b.c"));
    servePlans(kTwoFamilies);
    const std::shared_ptr<PurchaseAnswers> purchase = PurchaseAnswers::serve(h);
    // The plan-change question is never answered.
    auto gate = std::make_shared<OneShotSignal>();
    h.api[kPlanChangePath] = [gate] { return heldWith(gate, HttpResult{200, R"({"kind": "same"})", {}}); };
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    ASSERT_TRUE(steps.press("myplan_upgrade"));
    ASSERT_TRUE(tapFamily(steps, QStringLiteral("family")));
    ASSERT_TRUE(steps.tapTerm(QStringLiteral("family_1m")));
    // The first press names the upgrade (its line was not on screen); the second pays.
    ASSERT_TRUE(steps.press("plans_pay"));
    ASSERT_TRUE(h.logged("plan_change_line_first kind=upgrade"));
    ASSERT_TRUE(steps.press("plans_pay"));
    h.advance(5'999ms);
    steps.drain();
    EXPECT_EQ(callsTo(h, QStringLiteral("/app/v1/pay")), 0);
    h.advance(1ms);
    steps.drain();
    EXPECT_EQ(callsTo(h, QStringLiteral("/app/v1/pay")), 1);
    gate->fire();
    steps.drain();
}

TEST_F(PlansTab, TheDowngradeDialogsKeysAndItsLogLine)
{
    signIn(QStringLiteral("family_1m"));
    claimAccountEmail(h, QStringLiteral("a@b.c"));
    servePlans(kTwoFamilies);
    const std::shared_ptr<PurchaseAnswers> purchase = PurchaseAnswers::serve(h);
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    ASSERT_TRUE(steps.press("myplan_renew"));
    ASSERT_TRUE(tapFamily(steps, QStringLiteral("personal")));
    ASSERT_TRUE(steps.press("plans_pay"));
    G1ConfirmDialog* dialog = nullptr;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* d = qobject_cast<G1ConfirmDialog*>(w); d && d->isVisible())
            dialog = d;
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(dialog->findChild<QWidget*>("plan_change_downgrade_body"), nullptr);
    ASSERT_NE(dialog->findChild<QAbstractButton*>("plan_change_downgrade_pay"), nullptr);
    EXPECT_EQ(buttonOfKind(dialog, KitButtonKind::filled)->objectName(), "plan_change_downgrade_pay");
    dialog->findChild<QAbstractButton*>("plan_change_downgrade_cancel")->click();
    steps.drain();
    EXPECT_TRUE(h.logged("plan_change_downgrade stage=before choice=cancel"));
    EXPECT_EQ(callsTo(h, QStringLiteral("/app/v1/pay")), 0);
}

// ---- pay error mapping ----------------------------------------------------------------------

// What the transport raises when the backend cannot be read at all.
QCoro::Task<HttpResult> failWith(std::exception_ptr error)
{
    std::rethrow_exception(error);
    co_return HttpResult{};
}

HttpResult refused(int status, const char* body)
{
    return HttpResult{status, QString::fromUtf8(body), {}};
}

TEST(PayErrors, PayAndTopupErrorsMapToOneBannerLine)
{
    const Strings s;
    const struct {
        const char* name;
        std::variant<HttpResult, std::exception_ptr> answer;
        bool topup;
        QString flash;
        std::optional<QString> action;
    } cases[] = {
        {"unreachable", std::make_exception_ptr(ApiUnreachable("down", nullptr)), false, s.get("pay_err_unreachable"), {}},
        {"time-out", std::make_exception_ptr(ApiTimeout("slow")), false, s.get("pay_err_timeout"), {}},
        {"pay token refused", refused(401, R"({"code": "invalid_token", "detail": "gone"})"), false,
         s.get("pay_err_session"), {}},
        {"top-up token refused", refused(401, R"({"code": "invalid_token", "detail": "gone"})"), true, s.get("pay_error"),
         {}},
        {"upstream", refused(500, R"({"detail": "500"})"), false, s.get("pay_error"), {}},
        {"rate limited 120 s", refused(429, R"({"code": "rate_limited", "context": {"retry_after_s": 120}})"), true,
         s.rateLimited(120), {}},
        {"need_email with an e-mail", refused(409, R"({"code": "need_email", "context": {"hasEmail": true}})"), false,
         s.get("pay_err_need_email_verify"), s.get("pay_confirm_email")},
        {"need_email without", refused(409, R"({"code": "need_email"})"), false, s.get("pay_err_need_email"),
         s.get("pay_add_email")},
        {"payments_disabled", refused(403, R"({"code": "payments_disabled"})"), false, s.get("pay_err_disabled"), {}},
        {"user_banned", refused(403, R"({"code": "user_banned"})"), false, s.get("pay_err_banned"),
         s.get("pay_open_support")},
        {"unknown code", refused(400, R"({"code": "odd"})"), false, s.get("pay_error"), {}},
        {"top-up gone", refused(404, R"({"code": "topup_not_found"})"), true, s.get("pay_err_plan_gone"), {}},
        {"anything else", std::make_exception_ptr(std::runtime_error("boom")), false, s.get("trial_err_network"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;   // a refused token ends the session: a fresh one per case
        ::servePlans(h, kTwoFamilies);
        ::signIn(h, QStringLiteral("personal_1m"));
        claimAccountEmail(h, QStringLiteral("a@b.c"));
        h.api[QStringLiteral("/app/v1/topups")] = [] {
            return answerNow(HttpResult{200, R"({"topups": [{"code": "traffic_10", "gb": 10, "priceRub": 100}]})", {}});
        };
        const auto answer = c.answer;
        h.api[c.topup ? QStringLiteral("/app/v1/topup") : QStringLiteral("/app/v1/pay")] = [answer] {
            if (const auto* result = std::get_if<HttpResult>(&answer))
                return answerNow(*result);
            return failWith(std::get<std::exception_ptr>(answer));
        };
        auto screen = openTab(h);
        const PlansTabSteps steps{h, *screen};
        // A plan is paid on the renewal's picker, a pack on the top-up page.
        ASSERT_TRUE(steps.press(c.topup ? "myplan_topup_action" : "myplan_renew"));
        ASSERT_TRUE(steps.press("plans_pay"));
        EXPECT_EQ(steps.banner(), c.flash);
        auto* action = steps.find<KitButton>(QStringLiteral("plans_flash_action"));
        EXPECT_EQ(action ? std::optional<QString>(action->text()) : std::nullopt, c.action);
    }
}

TEST_F(PlansTab, PlanNotFoundReloadsTheList)
{
    servePlans(kTwoFamilies);
    signIn(QStringLiteral("personal_1m"), AccountStatus::expired);
    claimAccountEmail(h, QStringLiteral("a@b.c"));
    h.api[QStringLiteral("/app/v1/pay")] = [] { return answerNow(refused(404, R"({"code": "plan_not_found"})")); };
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    const int before = callsTo(h, kPlansPath);
    ASSERT_TRUE(steps.press("plans_pay"));
    EXPECT_EQ(steps.banner(), h->strings().get("pay_err_plan_gone"));
    EXPECT_EQ(callsTo(h, kPlansPath), before + 1);
}

// An offer's checkout for `code` at `rub`, as the offer page hands it to the tab.
OfferCheckout checkoutOf(const QString& code, int months, qint64 rub)
{
    OfferCheckout checkout;
    checkout.campaignId = QStringLiteral("spring");
    checkout.offerToken = QStringLiteral("ot-1");
    checkout.plan = code;
    checkout.planTitle = QStringLiteral("Личная");
    checkout.months = months;
    checkout.offerRub = rub;
    return checkout;
}

TEST_F(PlansTab, AnExpiredOfferWithARegularPriceShowsTheNewPriceEverywhere)
{
    servePlans(kTwoFamilies);
    signIn(QStringLiteral("personal_1m"), AccountStatus::expired);
    claimAccountEmail(h, QStringLiteral("a@b.c"));
    setOffer(QStringLiteral("spring"), {{"personal_12m", 1500}});
    h.api[QStringLiteral("/app/v1/pay")] = [] {
        return answerNow(refused(409, R"({"code": "offer_expired", "context": {"fullRub": 1990}})"));
    };
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    const Strings s = h->strings();
    ASSERT_TRUE(steps.termCard(QStringLiteral("personal_12m")));
    ASSERT_TRUE(shownTotal(steps.termCard(QStringLiteral("personal_12m"))).contains(formatRub(1500)));
    // Paid from the offer page while this list had another period chosen.
    ASSERT_TRUE(steps.tapTerm(QStringLiteral("personal_1m")));
    h->requestOfferCheckout(checkoutOf(QStringLiteral("personal_12m"), 12, 1500));
    steps.drain();
    EXPECT_EQ(steps.banner(), s.payOfferGone("pay_err_offer_expired", formatRub(1990)));
    EXPECT_FALSE(steps.find("plans_flash_action"));
    // The note's price is the chosen period's, and the period is the one picked now; the offer is gone.
    EXPECT_EQ(selectedCode(steps), QStringLiteral("personal_12m"));
    PvTermCard* card = steps.termCard(QStringLiteral("personal_12m"));
    ASSERT_TRUE(card);
    EXPECT_TRUE(showsPrice(card, ShownPrice{1990, 12, std::nullopt}));

    // Without a regular price: the rejection text alone, prices untouched.
    h.api[QStringLiteral("/app/v1/pay")] = [] { return answerNow(refused(409, R"({"code": "offer_revoked"})")); };
    h->requestOfferCheckout(checkoutOf(QStringLiteral("personal_1m"), 1, 200));
    steps.drain();
    EXPECT_EQ(steps.banner(), s.get("pay_err_offer_revoked"));
    ASSERT_TRUE(steps.termCard(QStringLiteral("personal_1m")));
    EXPECT_TRUE(showsPrice(steps.termCard(QStringLiteral("personal_1m")), ShownPrice{300, 1, std::nullopt}));
}

// A campaign whose price the server refused here is refused for every entry:
// the renew action that follows opens the plain sheet on screen, not the
// same offer again.
TEST_F(PlansTab, ARefusedOfferIsNotOfferedAgainByTheRenewEntry)
{
    servePlans(kTwoFamilies);
    signIn(QStringLiteral("personal_1m"), AccountStatus::expired);
    claimAccountEmail(h, QStringLiteral("a@b.c"));
    setOffer(QStringLiteral("spring"), {{"personal_12m", 1500}});
    h.api[QStringLiteral("/app/v1/pay")] = [] {
        return answerNow(refused(409, R"({"code": "offer_unavailable", "context": {"fullRub": 2990}})"));
    };
    auto screen = open();
    const PlansTabSteps steps = tab(*screen);
    h->requestOfferCheckout(checkoutOf(QStringLiteral("personal_12m"), 12, 1500));
    steps.drain();
    ASSERT_EQ(steps.banner(), h->strings().payOfferGone("pay_err_offer_unavailable", formatRub(2990)));

    QCoro::Task<> renew = showRenewOrOffer(screen.get(), h.controller());
    QDialog* sheet = nullptr;
    for (int i = 0; i < 20 && !sheet; ++i) {
        h.drain();
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && !d->isHidden() && d->objectName() == "checkout_sheet_dialog")
                sheet = d;
    }
    EXPECT_FALSE(h->takeStartupOffer()) << "the refused offer was prompted again";
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(h->showcaseOffer());
    sheet->reject();
    h.run(std::move(renew));
}

// ---- the pay road ---------------------------------------------------------------------------------

// The billing endpoints of the pay road, scripted per test.
struct PayBackend {
    QString plans = QString::fromUtf8(kTwoFamilies);
    // Answers of POST /app/v1/pay in order; the last one repeats.
    QList<HttpResult> pay{HttpResult{200, R"({"status": "pending", "paymentId": "0a1b2c3d-77",
        "confirmationUrl": "https://pay.example.com/p/1"})", {}}};
    std::optional<qint64> statusAmount;
    bool holdWarmUp = false;
    bool holdPay = false;
    std::shared_ptr<OneShotSignal> hold = std::make_shared<OneShotSignal>();
    struct PayRequest {
        Json body;
        QString key;
    };
    QList<PayRequest> payRequests;
    int statusReads = 0;

    static ApiHttpFunction function(std::shared_ptr<PayBackend> b)
    {
        return [b](QString method, QUrl url, HttpHeaders headers, std::optional<QString> body) {
            const QString path = url.path();
            if (path == kPlansPath)
                return answerNow(HttpResult{200, b->plans, {}});
            if (path == QStringLiteral("/health"))
                return b->holdWarmUp ? heldWith(b->hold, HttpResult{200, "{}", {}}) : answerNow(HttpResult{200, "{}", {}});
            if (path == QStringLiteral("/app/v1/pay") && method == QStringLiteral("POST")) {
                b->payRequests.append({Json::parse(body.value_or("{}").toStdString()),
                                       headers.value(QStringLiteral("Idempotency-Key")).value_or(QString())});
                const HttpResult answer = b->pay.size() > 1 ? b->pay.takeFirst() : b->pay.first();
                return b->holdPay ? heldWith(b->hold, answer) : answerNow(answer);
            }
            if (path.startsWith(QStringLiteral("/app/v1/pay/"))) {
                ++b->statusReads;
                const QString amount = b->statusAmount ? QStringLiteral(", \"amountRub\": %1").arg(*b->statusAmount)
                                                       : QString();
                return answerNow(HttpResult{200, QStringLiteral(R"({"status": "pending"%1})").arg(amount), {}});
            }
            return answerNow(HttpResult{503, {}, {}});
        };
    }
};

// An active account with an address for the receipt pays on the renewal's
// picker (or through an offer's checkout); the backend's answers decide the rest.
struct PayRoad : ::testing::Test {
    std::shared_ptr<PayBackend> backend = std::make_shared<PayBackend>();
    std::unique_ptr<ControllerHarness> h;
    std::unique_ptr<PaymentScreen> screen;

    void start(std::optional<QString> accountPlan = QStringLiteral("personal_1m"))
    {
        ControllerHarness::Options options;
        options.apiHttp = PayBackend::function(backend);
        h = std::make_unique<ControllerHarness>(options);
        ::signIn(*h, std::move(accountPlan));
        claimAccountEmail(*h, QStringLiteral("user@example.com"));
        screen = openTab(*h);
    }
    void TearDown() override
    {
        backend->hold->fire();
        if (h)
            h->drain();
    }
    PlansTabSteps tab() const { return {*h, *screen}; }
    // The renewal's picker: the term of `code` in its family, then pay.
    void pay(const QString& code)
    {
        if (tab().find("plans_my_plan")) {
            ASSERT_TRUE(tab().press("myplan_renew"));
        }
        const QString family = code.section(QLatin1Char('_'), 0, 0);
        if (shownFamily(tab()) != family) {
            ASSERT_TRUE(tapFamily(tab(), family)) << family.toStdString();
        }
        ASSERT_TRUE(tab().tapTerm(code)) << code.toStdString();
        ASSERT_TRUE(tab().press("plans_pay"));
    }
    static G1ConfirmDialog* dialog()
    {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<G1ConfirmDialog*>(w); d && d->isVisible())
                return d;
        return nullptr;
    }
    // Presses a button of the open dialog; false when no dialog is open.
    bool press(const char* key)
    {
        tab().drain();
        G1ConfirmDialog* d = dialog();
        if (!d || !d->findChild<QAbstractButton*>(key))
            return false;
        d->findChild<QAbstractButton*>(key)->click();
        tab().drain();
        return true;
    }
    bool waiting() const { return tab().find("pay_waiting_page"); }
    // Whether the status is read again within the next poll interval.
    bool polling()
    {
        const int reads = backend->statusReads;
        h->advance(3s);
        tab().drain();
        return backend->statusReads > reads;
    }
    // Fake time runs until the page settles on a banner (a request that never answers times out).
    void untilBanner()
    {
        for (int i = 0; i < 600 && !tab().banner(); ++i) {
            h->advance(1s);
            tab().drain();
        }
    }
    // The offer page's checkout for the 12-month term, paid with the saved card.
    static OfferCheckout savedCheckout()
    {
        OfferCheckout offer = checkoutOf(QStringLiteral("personal_12m"), 12, 2400);
        offer.saved = true;
        return offer;
    }
};

TEST_F(PayRoad, TheRepeatDialogOnlyWithinThirtyMinutes)
{
    const struct {
        int minutesAgo;
        const char* code;
        bool asked;
    } cases[] = {{10, "personal_3m", true}, {29, "family_1m", true}, {31, "personal_3m", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        backend = std::make_shared<PayBackend>();
        start();
        h->controller().notePaySucceeded("personal_1m", "Личная", h->clock.wall()().addDays(30));
        h->advance(std::chrono::minutes(c.minutesAgo));
        pay(QString::fromLatin1(c.code));
        EXPECT_EQ(press("pay_repeat_cancel"), c.asked) << c.minutesAgo;
        EXPECT_EQ(h->logged("pay_repeat_guard shown=1 choice=cancel"), c.asked) << c.minutesAgo;
        EXPECT_EQ(backend->payRequests.size(), c.asked ? 0 : 1) << c.minutesAgo;
        screen.reset();
        h.reset();
    }
}

TEST_F(PayRoad, ASavedCardTheServerRedirectsIsPaidAgainWithoutTheSavedMethod)
{
    backend->pay.prepend(HttpResult{409, R"({"code": "need_redirect", "detail": "3ds"})", {}});
    start();
    h->controller().requestOfferCheckout(savedCheckout());
    ASSERT_TRUE(press("offer_charge_pay"));

    ASSERT_EQ(backend->payRequests.size(), 2);
    EXPECT_EQ(backend->payRequests[0].body.value("useSavedMethod", false), true);
    EXPECT_FALSE(backend->payRequests[1].body.contains("useSavedMethod"));
    EXPECT_NE(backend->payRequests[0].key, backend->payRequests[1].key);
    EXPECT_TRUE(h->logged("offer pay: saved method refused (need_redirect) — redirect form"));
    ASSERT_TRUE(waiting());
    // The page of the second answer is the one offered again and copied.
    EXPECT_TRUE(tab().find("pay_open_again"));
    ASSERT_TRUE(tab().press("pay_copy_link"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://pay.example.com/p/1"));
    EXPECT_TRUE(polling());
    EXPECT_TRUE(h->logged(QStringLiteral("payment page: opening in system browser")));
}

TEST_F(PayRoad, TheServerAmountLowerIsTakenHigherIsAsked)
{
    backend->statusAmount = 250;
    start();
    pay(QStringLiteral("personal_1m"));
    ASSERT_TRUE(waiting());
    EXPECT_TRUE(tab().orderLine().contains(formatRub(250))) << tab().orderLine().toStdString();
    EXPECT_EQ(tab().lines(QStringLiteral("pay_note_")).value(0), (*h)->strings().payDiscountApplied(250, 300));
    EXPECT_TRUE(h->logged("pay_price_lower shown=300 server=250 auto=1"));

    // A higher amount is asked; declining leaves the banner and reloads the plans.
    ASSERT_TRUE(tab().press("pay_waiting_cancel"));
    backend->statusAmount = 350;
    const int loads = callsTo(*h, kPlansPath);
    pay(QStringLiteral("personal_1m"));
    press("pay_repeat_again");   // asked when the last payment was left moments ago
    ASSERT_TRUE(press("pay_price_changed_cancel"));
    EXPECT_FALSE(waiting());
    EXPECT_EQ(tab().banner(), (*h)->strings().get("pay_prices_changed"));
    EXPECT_EQ(callsTo(*h, kPlansPath), loads + 1);
}

TEST_F(PayRoad, ASavedCardTimeOutIsNeverASuccess)
{
    // Timed out in the warm-up, nothing was sent: the bank's note, the account re-read.
    backend->holdWarmUp = true;
    start();
    h->controller().requestOfferCheckout(savedCheckout());
    ASSERT_TRUE(press("offer_charge_pay"));
    untilBanner();
    EXPECT_EQ(tab().banner(), (*h)->strings().get("pay_err_saved_timeout"));
    EXPECT_FALSE(waiting());
    EXPECT_TRUE(backend->payRequests.isEmpty());
    ASSERT_TRUE((*h)->pendingPayment());
    EXPECT_EQ((*h)->pendingPayment()->planCode, QStringLiteral("personal_12m"));
    backend->hold->fire();
    screen.reset();
    h->drain();
    h.reset();

    // The charge itself timed out: it may have been made. The screen checks
    // it, asking for the same attempt again until the server names the payment.
    backend = std::make_shared<PayBackend>();
    backend->pay = {HttpResult{200, R"({"status": "pending", "paymentId": "0a1b2c3d-77", "reused": true})", {}}};
    backend->holdPay = true;
    start();
    h->controller().requestOfferCheckout(savedCheckout());
    ASSERT_TRUE(press("offer_charge_pay"));
    for (int i = 0; i < 31 && backend->payRequests.size() < 2; ++i) {
        h->advance(1s);
        tab().drain();
    }
    ASSERT_TRUE(waiting());
    EXPECT_EQ(tab().waitingTitle(), (*h)->strings().get("pay_checking_title"));
    EXPECT_EQ(tab().banner(), std::nullopt);
    ASSERT_TRUE((*h)->pendingPayment());
    EXPECT_TRUE(h->logged("pay saved charge unknown: checking"));

    backend->holdPay = false;
    h->advance(3s);
    tab().drain();
    ASSERT_GE(backend->payRequests.size(), 2);
    EXPECT_EQ(backend->payRequests[1].key, backend->payRequests[0].key);
    EXPECT_EQ(backend->payRequests[1].body, backend->payRequests[0].body);
    EXPECT_EQ(backend->payRequests[0].body.value("amountRub", 0), 2400);
    EXPECT_TRUE(waiting());
    EXPECT_TRUE(polling());   // the payment's status decides from here
}

// The screen as the program wires it: the controller's own billing client and
// key store, over HTTPS to the backend double, which makes the payment and
// counts the money that moved.
struct SavedChargeOverHttps : ::testing::Test {
    OverHttps net;
    std::unique_ptr<backend_double::BillingEndpoints> billing;
    std::unique_ptr<ControllerHarness> h;
    std::unique_ptr<PaymentScreen> screen;

    void SetUp() override
    {
        if (!net.start())
            GTEST_SKIP() << "the backend double cannot listen";
        billing = std::make_unique<backend_double::BillingEndpoints>(net.backend.server);
        billing->cards = {Json{{"id", 3}, {"brand", "Mir"}, {"last4", "0001"}, {"isDefault", true}}};
        billing->offers["ot-1"] = 1990;
        h = net.harness();
        h->seedSession(QStringLiteral("session-1"), std::nullopt);
        // A trial: nothing to move from, so the offer charges the saved card.
        AccountInfo account;
        account.status = AccountStatus::trial;
        account.expiry = h->clock.wall()().addDays(5);
        h->setAccount(account);
        claimAccountEmail(*h, QStringLiteral("user@example.com"));
        screen = openTab(*h);
        ASSERT_TRUE(net.until(*h, [this] { return net.sent("GET", "/app/v1/plans") > 0 && *net.onWire == 0; }, 0ms));
    }
    void TearDown() override
    {
        screen.reset();
        if (h) {
            net.backend.server.closeConnections();
            processEventsUntil([] { return false; }, 50ms);
        }
        h.reset();
    }
    PlansTabSteps tab() const { return {*h, *screen}; }
    static OfferCheckout savedCheckout(qint64 rub = 1990)
    {
        OfferCheckout offer = checkoutOf(QStringLiteral("personal_12m"), 12, rub);
        offer.campaignId = QStringLiteral("spring-1");
        offer.saved = true;
        offer.savedCardLast4 = QStringLiteral("0001");
        offer.fullRub = 2990;
        return offer;
    }
    // Hands the checkout to the tab and confirms the charge in its dialog.
    bool charge(const OfferCheckout& offer)
    {
        h->controller().requestOfferCheckout(offer);
        if (!net.until(*h, [] { return PayRoad::dialog() != nullptr; }))
            return false;
        auto* button = PayRoad::dialog()->findChild<QAbstractButton*>("offer_charge_pay");
        if (!button)
            return false;
        button->click();
        return true;
    }
    bool checking() const { return tab().waitingTitle() == h->controller().strings().get("pay_checking_title"); }
    bool succeeded() const { return tab().find("pay_success_page"); }
};

// A server failure or a lost connection after the card was charged is not a
// failure the customer may pay again after: the tab checks the charge, and
// the payment's status ends the wait.
struct LostChargeAnswer {
    const char* name;
    backend_double::Answer lost;
    const char* verdict;
};

struct SavedChargeVerdict : SavedChargeOverHttps, ::testing::WithParamInterface<LostChargeAnswer> {};

TEST_P(SavedChargeVerdict, LeadsToTheCheckAndThenToThePaymentsVerdict)
{
    const LostChargeAnswer& c = GetParam();
    billing->statusSteps = {QStringLiteral("pending"), QString::fromLatin1(c.verdict)};
    billing->lostPayAnswers = {c.lost};
    ASSERT_TRUE(charge(savedCheckout()));
    ASSERT_TRUE(net.until(*h, [this] { return checking(); }, 0ms));
    EXPECT_EQ(tab().banner(), std::nullopt);
    EXPECT_TRUE(h->controller().paymentOutstanding());
    ASSERT_EQ(billing->payments().size(), 1);   // the card was charged all the same
    EXPECT_EQ(net.sent("POST", "/app/v1/pay"), 1);

    // The check asks for the same attempt; the server names the payment it
    // made, and its status decides.
    ASSERT_TRUE(net.until(*h, [&] { return succeeded() || tab().banner().has_value(); }));
    EXPECT_EQ(net.sent("POST", "/app/v1/pay"), 2);
    EXPECT_EQ(billing->payments().size(), 1);
    EXPECT_EQ(billing->requestsByKey().value(billing->payments().front().idempotencyKey), 2);
    if (QLatin1String(c.verdict) == QLatin1String("succeeded"))
        EXPECT_TRUE(succeeded());
    else
        EXPECT_EQ(tab().banner(), h->controller().strings().get("pay_canceled"));
    EXPECT_FALSE(h->controller().paymentOutstanding());
    EXPECT_EQ(billing->charges(), 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, SavedChargeVerdict, ::testing::Values(
    LostChargeAnswer{"gateway502", backend_double::BillingEndpoints::htmlError(502), "succeeded"},
    LostChargeAnswer{"server500", backend_double::BillingEndpoints::error(500, "internal", "down"), "succeeded"},
    LostChargeAnswer{"unreadable", backend_double::Answer::json(200, "{\"paymentId\": 7"), "succeeded"},
    LostChargeAnswer{"reset", backend_double::Answer::of(backend_double::Answer::Kind::reset), "canceled"}),
    [](const ::testing::TestParamInfo<LostChargeAnswer>& info) { return std::string(info.param.name); });

// "Pay" pressed, the answer lost, the wait left and "Pay" pressed again on
// the same offer: the second press repeats the first purchase.
TEST_F(SavedChargeOverHttps, TwoPressesOfPayOnOneOfferChargeOnce)
{
    billing->statusSteps = {QStringLiteral("pending")};
    billing->lostPayAnswers = {backend_double::Answer::of(backend_double::Answer::Kind::reset)};
    ASSERT_TRUE(charge(savedCheckout()));
    ASSERT_TRUE(net.until(*h, [this] { return checking(); }, 0ms));
    ASSERT_TRUE(tab().press("pay_waiting_cancel"));

    ASSERT_TRUE(charge(savedCheckout()));
    ASSERT_TRUE(net.until(*h, [this] { return net.sent("POST", "/app/v1/pay") == 2 && tab().find("pay_waiting_page"); }));
    EXPECT_EQ(billing->payments().size(), 1);
    EXPECT_EQ(billing->charges(), 1);
    ASSERT_EQ(billing->requestsByKey().size(), 1);
}

TEST_F(SavedChargeOverHttps, AnotherServerPriceStopsTheChargeWithThePriceChangedNote)
{
    billing->offers["ot-1"] = 2190;   // the server's price moved after the customer confirmed 1990
    const int loads = net.sent("GET", "/app/v1/plans");
    ASSERT_TRUE(charge(savedCheckout()));
    ASSERT_TRUE(net.until(*h, [this] { return tab().banner().has_value(); }));
    EXPECT_EQ(tab().banner(), h->controller().strings().get("pay_prices_changed"));
    EXPECT_EQ(billing->charges(), 0);
    EXPECT_TRUE(billing->payments().isEmpty());
    EXPECT_FALSE(h->controller().paymentOutstanding());
    ASSERT_TRUE(net.until(*h, [&] { return net.sent("GET", "/app/v1/plans") > loads; }));
}

TEST_F(PayRoad, ADowngradeInThePayAnswerIsAskedOnlyWhenNotAskedBefore)
{
    const HttpResult downgrade{200, R"({"status": "pending", "paymentId": "p-1",
        "confirmationUrl": "https://pay.example.com/p/1",
        "planChange": {"kind": "downgrade", "fromPlan": "family", "toPlan": "personal"}})", {}};
    // Asked before paying (the local guess): not asked again after creation.
    backend->pay = {downgrade};
    start(QStringLiteral("family_1m"));
    pay(QStringLiteral("personal_1m"));
    ASSERT_TRUE(press("plan_change_downgrade_pay"));
    EXPECT_FALSE(dialog());
    EXPECT_TRUE(h->logged("plan_change_downgrade stage=before choice=pay"));
    EXPECT_TRUE(waiting());
    screen.reset();
    h.reset();

    // No current family, so nothing to ask before: the pay answer's downgrade is asked.
    backend = std::make_shared<PayBackend>();
    backend->pay = {downgrade};
    start(std::nullopt);
    pay(QStringLiteral("personal_1m"));
    ASSERT_TRUE(press("plan_change_downgrade_cancel"));
    EXPECT_TRUE(h->logged("plan_change_downgrade stage=after choice=cancel"));
    EXPECT_FALSE(h->logged("plan_change_downgrade stage=before choice=cancel"));
    EXPECT_EQ(backend->payRequests.size(), 1);
    EXPECT_FALSE(waiting());
    EXPECT_FALSE(polling());   // neither polled nor opened
    EXPECT_FALSE(h->logged(QStringLiteral("payment page: opening in system browser")));
}

TEST_F(PayRoad, ALateTokenRefusalDoesNotEndANewerSession)
{
    backend->pay = {HttpResult{401, R"({"code": "invalid_token", "detail": "expired"})", {}}};
    backend->holdPay = true;
    start();
    pay(QStringLiteral("personal_1m"));
    ASSERT_EQ(backend->payRequests.size(), 1);
    h->seedSession(QStringLiteral("tok-2"), std::nullopt);   // signed in again meanwhile
    backend->hold->fire();
    tab().drain();
    tab().drain();   // the answer reaches every request that joined it, then the page
    EXPECT_EQ(tab().banner(), (*h)->strings().get("pay_err_session"));
    EXPECT_EQ((*h)->clientToken(), QStringLiteral("tok-2"));
}

TEST_F(PayRoad, APageAddressThatIsNotPlainHttpsIsNeverOpened)
{
    for (const char* page : {"http://pay.example.com/p/1", "https://user:pw@pay.example.com/p/1", "https:///p"}) {
        SCOPED_TRACE(page);
        backend = std::make_shared<PayBackend>();
        backend->pay = {HttpResult{200, QStringLiteral(R"({"status": "pending", "paymentId": "p-1",
            "confirmationUrl": "%1"})").arg(page), {}}};
        start();
        pay(QStringLiteral("personal_1m"));
        EXPECT_FALSE(waiting());
        EXPECT_EQ(tab().banner(), (*h)->strings().get("pay_error"));
        EXPECT_TRUE(h->logged("pay page refused"));
        EXPECT_FALSE(polling());
        EXPECT_FALSE(h->logged(QStringLiteral("payment page: opening in system browser")));
        bool tracked = false;
        for (const TelemetryEvent& e : h->events(TelemetryEventType::payFail))
            tracked = tracked || e.message == QStringLiteral("create/bad_page_url");
        EXPECT_TRUE(tracked);
        screen.reset();
        h.reset();
    }
}

}  // namespace shell_payment_screen_test

TEST_F(PayRoad, APayPressedAgainAfterALostAnswerRepeatsTheSameAttempt)
{
    backend->holdPay = true;   // every pay answer is lost: the request times out
    start();
    const auto keys = [this] {
        QStringList out;
        for (const auto& request : backend->payRequests)
            out << request.key;
        return out;
    };
    const auto payLost = [&](const char* code) {
        pay(QString::fromLatin1(code));
        untilBanner();
        ASSERT_TRUE(tab().banner());
    };
    payLost("personal_1m");
    ASSERT_EQ(backend->payRequests.size(), 1);
    EXPECT_FALSE(waiting());
    // Pressed again, and again on a page opened anew: the same attempt.
    payLost("personal_1m");
    screen = openTab(*h);
    payLost("personal_1m");
    // Another plan is another attempt.
    payLost("personal_3m");
    // This time the answer comes: the first attempt again, now settled.
    backend->holdPay = false;
    pay(QStringLiteral("personal_1m"));
    press("pay_repeat_again");
    EXPECT_TRUE(waiting());
    // A payment for the same plan after that definite answer is a new attempt.
    ASSERT_TRUE(tab().press("pay_waiting_cancel"));
    pay(QStringLiteral("personal_1m"));
    press("pay_repeat_again");

    const QStringList sent = keys();
    ASSERT_EQ(sent.size(), 6);
    EXPECT_FALSE(sent[0].isEmpty());
    EXPECT_EQ(sent[1], sent[0]);
    EXPECT_EQ(sent[2], sent[0]);
    EXPECT_NE(sent[3], sent[0]);
    EXPECT_EQ(sent[4], sent[0]);
    EXPECT_NE(sent[5], sent[0]);
    EXPECT_NE(sent[5], sent[3]);
}
