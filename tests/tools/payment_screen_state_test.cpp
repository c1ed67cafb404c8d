// The Plans tab's purchase flow without its pages, over real HTTPS against
// the backend double's billing endpoints: the plan list and its default
// selection, a payment from the press to the success step, and a saved-card
// charge whose answer is lost, asked again after a restart and charged once.
// The account's side is a small fake of the flow's port; the questions the
// flow asks are answered by a script.
#include "api_wire.h"
#include "backend_double/billing_endpoints.h"

#include "core/billing_api.h"
#include "ui/state/payment_screen_state.h"
#include "ui/state/plans.h"

#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/server_list_fakes.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::Answer;
using backend_double::BillingEndpoints;

inline namespace payment_screen_state_test {

// The account, the offer and the requests as the flow reads them; what it
// tells the rest of the app is kept for the test to read.
struct FakeAccount final : PaymentAccountPort {
    FakeClock& clock;
    std::optional<QString> token = QStringLiteral("session-1");
    std::optional<AccountInfo> info;
    std::optional<QString> email = QStringLiteral("user@example.com");
    std::optional<QString> installId = QStringLiteral("install-9");
    std::optional<PromoOffer> promo;
    std::optional<QString> planCode;
    std::optional<QString> planSource;
    std::optional<OfferCheckout> checkout;
    std::shared_ptr<MemoryStorage> keychain = std::make_shared<MemoryStorage>();
    PlansCache cache;
    QStringList lines;
    QStringList tracked;   // "<step>" of every payStep, payFail and payResult
    int started = 0;
    int settled = 0;
    int afterPaymentRefreshes = 0;
    QStringList succeeded;   // plan codes
    QStringList opened;      // addresses given to the browser

    explicit FakeAccount(FakeClock& c) : clock(c), cache(keychain, [](const QString&) {}, c.wall()) {}

    const std::optional<QString>& clientToken() const override { return token; }
    const std::optional<AccountInfo>& account() const override { return info; }
    const std::optional<QString>& accountEmail() const override { return email; }
    bool paymentEmailAfterPay() const override { return false; }
    const std::optional<QString>& payInstallId() const override { return installId; }
    std::optional<RecentPay> recentPayment() const override { return std::nullopt; }
    bool paymentOutstanding() const override { return started > settled; }
    QCoro::Task<> onSessionRevoked(std::optional<QString>, std::optional<SessionRevocation>,
                                   std::optional<QString>) override
    {
        co_return;
    }
    void trackPay(TelemetryEventType, const QString& step, const std::optional<QString>&, TelemetryLevel) override
    {
        tracked << step;
    }
    void notePayClicked(const QString&) override {}
    void noteCheckoutStarted(const QString&) override {}
    void markPaymentStarted(const AccountSnapshot&, std::optional<QString>, std::optional<QString>) override
    {
        ++started;
    }
    void markPaymentSettled() override { settled = started; }
    void notePaySucceeded(const QString& code, const QString&, const std::optional<QDateTime>&) override
    {
        succeeded << code;
    }
    QCoro::Task<> noteEmailAfterPayNeeded() override { co_return; }
    QCoro::Task<> refreshAfterPaymentSignal(bool) override
    {
        ++afterPaymentRefreshes;
        co_return;
    }
    QCoro::Task<> refreshAccount() override { co_return; }
    void setBillingScreenVisible(bool) override {}
    void noteUiClick(const QString&, const QString&) override {}
    PlansCache& plansCache() override { return cache; }
    QCoro::Task<> refreshPlanAnchor() override { co_return; }
    const std::optional<PromoOffer>& offer() const override { return promo; }
    bool offerLoaded() const override { return true; }
    int offerAnswers() const override { return 0; }
    std::optional<PromoOffer> showcaseOffer() const override { return promo; }
    QCoro::Task<std::optional<PromoOffer>> refreshOffer() override { co_return promo; }
    void noteOfferAccepted(const QString&) override {}
    void noteOfferRefused(const QString&) override {}
    void markOfferCampaignPaid(const QString&) override {}
    const std::optional<QString>& plansRequestPlanCode() const override { return planCode; }
    const std::optional<QString>& plansRequestSource() const override { return planSource; }
    bool plansRequestTopup() const override { return false; }
    bool plansRequestRenew() const override { return false; }
    const std::optional<OfferCheckout>& offerCheckout() const override { return checkout; }
    void clearOfferCheckout() override { checkout.reset(); }
    void clearPlansRequestPlan() override
    {
        planCode.reset();
        planSource.reset();
    }
    void clearPlansRequestTopup() override {}
    void clearPlansRequestRenew() override {}
    Strings strings() const override { return Strings(AppLanguage::en); }
    void log(const QString& text) override { lines << text; }
    void log(const QString& text, const QString&) override { lines << text; }
    std::function<void(const QString&)> logSink() override
    {
        return [this](const QString& text) { lines << text; };
    }
    QDateTime nowUtc() const override { return clock.wall()(); }
    QTimeZone localZone() const override { return QTimeZone::utc(); }
    Millis uptime() const override { return clock.uptime()(); }
    TimerFactory timerFactory() const override { return clock.timerFactory(); }
    QCoro::Task<bool> openUrlInBrowser(QString url) override
    {
        opened << url;
        co_return true;
    }
};

// The answers a person gives; every question asked is named in `asked`.
struct ScriptedPrompts final : PaymentPrompts {
    bool chargeSavedCard = true;
    bool payHigherPrice = false;
    QStringList asked;

    QCoro::Task<bool> confirmRepeatPay(RecentPay, std::optional<QDateTime>) override
    {
        asked << QStringLiteral("repeat");
        co_return true;
    }
    QCoro::Task<bool> askPaymentEmail(Plan) override
    {
        asked << QStringLiteral("email");
        co_return true;
    }
    QCoro::Task<bool> confirmSavedCharge(OfferCheckout, Plan, std::optional<QString>) override
    {
        asked << QStringLiteral("saved charge");
        co_return chargeSavedCard;
    }
    QCoro::Task<bool> askPriceChanged(Plan, qint64) override
    {
        asked << QStringLiteral("price changed");
        co_return payHigherPrice;
    }
    QCoro::Task<bool> askDowngrade(PlanChangePreview, QString, QString) override
    {
        asked << QStringLiteral("downgrade");
        co_return true;
    }
    QCoro::Task<PublicOfferClaimNote> claimPublicOffer(PromoOffer) override
    {
        asked << QStringLiteral("claim");
        co_return PublicOfferClaimNote{};
    }
    QCoro::Task<bool> showInAppPage(QString, InAppPageHooks) override { co_return false; }
    bool inAppPageOpen() const override { return false; }
    void closeInAppPage() override {}
};

using Stage = PaymentScreenState::PayStage;

struct PaymentFlow : ApiWireTest {
    BillingEndpoints endpoints{server};
    std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>(clock);
    ScriptedPrompts prompts;

    void SetUp() override
    {
        ApiWireTest::SetUp();
        endpoints.now = clock.wall();
        AccountInfo trial;
        trial.status = AccountStatus::trial;
        trial.expiry = clock.wall()().addDays(5);
        account->info = trial;
    }

    // A billing client of one run of the app: its open payment attempts are
    // kept in the account's keychain, as the app keeps them.
    std::shared_ptr<BillingApiClient> client()
    {
        auto keys = std::make_shared<PayAttemptKeys>(account->keychain, clock.wall());
        return std::make_shared<BillingApiClient>(calls.wrap(io->httpFunction()), hosts->apiBase(),
                                                  [] { return HttpHeaders{}; }, fakeRetryDelay(clock),
                                                  BillingLimits{}, clock.timerFactory(), std::move(keys));
    }
    std::unique_ptr<PaymentScreenState> flow(bool visible = false)
    {
        return std::make_unique<PaymentScreenState>(client(), account, prompts, visible);
    }

    // Lets the network work and moves the fake clock to its next timer while
    // no call is out, until `done`.
    bool until(const std::function<bool()>& done, Millis fakeLimit = 10min)
    {
        Millis moved{0};
        for (int turn = 0; turn < 2000 && !done(); ++turn) {
            if (processEventsUntil(done, 20ms))
                break;
            if (calls.allEnded()) {
                const std::optional<Millis> due = clock.nextDue();
                if (due && moved + *due <= fakeLimit) {
                    clock.advance(*due);
                    moved += *due;
                }
            }
        }
        return done();
    }
    int sent(const char* method, const char* path) const
    {
        return server.count(QString::fromLatin1(method), QString::fromLatin1(path));
    }

    static OfferCheckout savedCheckout()
    {
        OfferCheckout offer;
        offer.campaignId = QStringLiteral("spring-1");
        offer.offerToken = QStringLiteral("ot-1");
        offer.plan = QStringLiteral("personal_12m");
        offer.planTitle = QStringLiteral("Personal");
        offer.months = 12;
        offer.offerRub = 1990;
        offer.saved = true;
        offer.savedCardLast4 = QStringLiteral("0001");
        offer.fullRub = 2990;
        return offer;
    }
};

}  // namespace payment_screen_state_test

TEST_F(PaymentFlow, TheListLoadsAndSelectsTheAccountsFamilyAtItsDefaultTerm)
{
    AccountInfo active = *account->info;
    active.status = AccountStatus::active;
    active.planCode = QStringLiteral("family_1m");
    account->info = active;
    auto state = flow(true);
    int selections = 0;
    QObject::connect(state.get(), &PaymentScreenState::selectionChanged, [&] { ++selections; });
    ASSERT_TRUE(until([&] { return state->plansLive() && !state->plansLoading(); }));

    EXPECT_FALSE(state->plansFailed());
    EXPECT_EQ(state->family(), QStringLiteral("family"));
    ASSERT_TRUE(state->selected());
    EXPECT_EQ(state->selected()->code, QStringLiteral("family_1m"));
    EXPECT_GE(selections, 1);
    // The user's family survives a reload; the list came from the server and was kept.
    state->selectFamily(QStringLiteral("personal"));
    EXPECT_EQ(state->selected()->code, QStringLiteral("personal_1m"));
    runTask(state->loadPlans());
    EXPECT_EQ(state->family(), QStringLiteral("personal"));
    EXPECT_EQ(state->selected()->code, QStringLiteral("personal_1m"));
    EXPECT_TRUE(until([&] { return account->keychain->items.contains(QStringLiteral("plans")); }, 0ms));
}

TEST_F(PaymentFlow, AFailedLoadShowsTheKeychainCopyStampedWithItsTime)
{
    {
        auto first = flow(true);
        ASSERT_TRUE(until([&] { return first->plansLive() && account->keychain->items.contains("plans"); }));
    }
    server.answerOnce("GET", "/app/v1/plans", BillingEndpoints::error(503, "down", "maintenance"));
    auto state = flow(true);
    ASSERT_TRUE(until([&] { return !state->plansLoading() && state->cachedAt(); }));
    EXPECT_TRUE(state->plansFailed());
    EXPECT_FALSE(state->plansLive());
    EXPECT_EQ(state->subscriptionPlans().size(), 3);
    ASSERT_TRUE(state->selected());
}

TEST_F(PaymentFlow, APagePaymentGoesFromThePressToSuccessThroughTheBrowserAndThePolls)
{
    auto state = flow(true);
    ASSERT_TRUE(until([&] { return state->plansLive(); }));
    ASSERT_TRUE(state->selected());
    const Plan plan = *state->selected();
    int stages = 0;
    QObject::connect(state.get(), &PaymentScreenState::stageChanged, [&] { ++stages; });

    state->payCard(plan);
    ASSERT_TRUE(until([&] { return state->stage() == Stage::waiting && state->browserOpened(); }, 0ms));
    EXPECT_EQ(account->opened.size(), 1);
    EXPECT_EQ(account->started, 1);
    ASSERT_EQ(endpoints.payments().size(), 1);
    const QString statusPath = QStringLiteral("/app/v1/pay/") + endpoints.payments().first().id;
    ASSERT_TRUE(until([&] { return state->stage() == Stage::success; }));

    EXPECT_EQ(account->succeeded, QStringList{plan.code});
    EXPECT_EQ(account->settled, account->started);
    // Asked while pending, then succeeded; the polls end with the success.
    EXPECT_EQ(server.count("GET", statusPath), 2);
    clock.advance(1min);
    ASSERT_TRUE(processEventsUntil([&] { return calls.allEnded(); }));
    EXPECT_EQ(server.count("GET", statusPath), 2);
    EXPECT_EQ(state->pickView(), PaymentScreenState::PickView::myPlan);
    EXPECT_GE(stages, 2);
    EXPECT_TRUE(account->tracked.contains("create"));
    EXPECT_TRUE(account->tracked.contains("succeeded"));
    EXPECT_EQ(endpoints.charges(), 1);
    EXPECT_TRUE(prompts.asked.isEmpty());   // no recent payment, an e-mail on the account
}

// The card is charged, but the answer never arrives: the app is closed while
// it checks, and the customer presses "Pay" on the same offer after the
// restart. The attempt kept in the keychain is asked again with its key;
// the server names the payment it made, whose status ends the wait.
TEST_F(PaymentFlow, ASavedCardChargeThatTimesOutIsAskedAgainAfterARestartAndChargedOnce)
{
    endpoints.cards = {Json{{"id", 3}, {"brand", "Mir"}, {"last4", "0001"}, {"isDefault", true}}};
    endpoints.refreshCardPaths();
    endpoints.offers["ot-1"] = 1990;
    endpoints.statusSteps = {QStringLiteral("pending"), QStringLiteral("succeeded")};
    endpoints.payAnswerDelay = 31s;   // past the client's 30 s
    const OfferCheckout offer = savedCheckout();
    {
        auto state = flow();
        // The offer's checkout, as the app hands it to the Plans tab.
        account->checkout = offer;
        state->onPlansTabRequested();
        ASSERT_TRUE(processEventsUntil([&] { return sent("POST", "/app/v1/pay") == 1; }));
        EXPECT_TRUE(state->busy());
        clock.advance(30s);
        ASSERT_TRUE(processEventsUntil([&] { return !state->busy(); }));
        // Not a failure the customer might pay again after: the charge is checked.
        EXPECT_EQ(state->stage(), Stage::waiting);
        EXPECT_TRUE(state->checking());
        EXPECT_TRUE(account->lines.contains(QStringLiteral("pay saved charge unknown: checking")));
        EXPECT_EQ(state->flash(), std::nullopt);
        EXPECT_TRUE(account->paymentOutstanding());
        EXPECT_TRUE(account->keychain->items.contains(QStringLiteral("payAttempts")));
        // The late answer reaches a request nobody waits for any more.
        clock.advance(1s);
        ASSERT_TRUE(processEventsUntil([&] { return calls.allEnded(); }));
    }
    ASSERT_EQ(endpoints.payments().size(), 1);   // the card was charged all the same

    // The restart: a new run of the app, its keys read back from the keychain.
    endpoints.payAnswerDelay = 0ms;
    auto state = flow();
    prompts.asked.clear();
    account->checkout = offer;
    state->onPlansTabRequested();
    ASSERT_TRUE(processEventsUntil([&] { return state->stage() == Stage::waiting && !state->busy(); }));
    EXPECT_FALSE(account->checkout);
    EXPECT_EQ(prompts.asked, QStringList{"saved charge"});
    EXPECT_EQ(state->stage(), Stage::waiting);
    EXPECT_TRUE(state->checking());   // charged without a page
    ASSERT_TRUE(until([&] { return state->stage() == Stage::success; }));

    EXPECT_EQ(sent("POST", "/app/v1/pay"), 2);
    EXPECT_EQ(endpoints.payments().size(), 1);
    ASSERT_EQ(endpoints.requestsByKey().size(), 1);
    EXPECT_EQ(endpoints.requestsByKey().first(), 2);
    EXPECT_EQ(endpoints.charges(), 1);
    EXPECT_TRUE(account->tracked.contains("create/reused"));
    EXPECT_EQ(account->succeeded, QStringList{offer.plan});
    EXPECT_FALSE(account->keychain->items.contains(QStringLiteral("payAttempts")));
}

TEST_F(PaymentFlow, AHigherServerAmountDeclinedLeavesThePaymentUnpaidAndReloadsThePlans)
{
    endpoints.chargedRub = 399;
    auto state = flow(true);
    ASSERT_TRUE(until([&] { return state->plansLive(); }));
    const int loads = sent("GET", "/app/v1/plans");
    state->payCard(*state->planOf(QStringLiteral("personal"), 1));
    ASSERT_TRUE(processEventsUntil([&] { return !prompts.asked.isEmpty() && !state->busy() && !state->showcaseBusy(); }));
    EXPECT_EQ(prompts.asked, QStringList{"price changed"});
    EXPECT_EQ(state->stage(), Stage::pick);
    EXPECT_FALSE(state->busy());
    EXPECT_EQ(state->flash(), Strings(AppLanguage::en).get("pay_prices_changed"));
    EXPECT_EQ(account->started, 0);   // no payment is followed
    ASSERT_TRUE(until([&] { return sent("GET", "/app/v1/plans") > loads && !state->plansLoading(); }, 0ms));
    EXPECT_EQ(endpoints.charges(), 0);
}
