// The home plan card gathered from the controller's state: each fact the
// card rules read comes from the controller field that holds it.
#include "support/account_roads.h"
#include "support/account_states.h"
#include "support/controller_harness.h"
#include "support/subscription_blocks.h"
#include "support/session_seed.h"
#include "ui/state/plan_block.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

AccountInfo account(AccountStatus status, int daysLeft)
{
    AccountInfo a;
    a.status = status;
    a.daysLeft = daysLeft;
    a.accountId = "1001";
    a.planTitle = "Personal";
    a.planCode = "personal_1m";
    return a;
}

AccountInfo withDevices(AccountInfo a, int used, int limit)
{
    a.devicesUsed = used;
    a.deviceLimit = limit;
    return a;
}

struct Facts {
    ControllerHarness& h;
    void session() { holdSession(h); }
    void setAccount(AccountInfo a) { rereadAccount(h, std::move(a)); }
    // The trial notices remember a trial that ended at `end`.
    void rememberTrialKey(const QDateTime& end)
    {
        TrialNoticeState remembered;
        remembered.key = TrialNoticeState::keyOf(end);
        h.restoreTrialNotices(remembered);
    }
    void block(SubscriptionBlockKind kind) { blockSubscription(h, kind); }
};

struct OfCase {
    const char* name;
    std::function<void(Facts&)> facts;
    const char* kind;   // nullptr: no card
    const char* devicesKey = nullptr;
    PlanAccent devicesAccent = PlanAccent::none;
    std::optional<PlanAction> action = std::nullopt;
    std::optional<PlanAccent> accent = std::nullopt;
};

const OfCase kCases[] = {
    {"device limit while the session has ended",
     [](Facts& f) {
         endSession(f.h);
         f.block(SubscriptionBlockKind::deviceLimit);
     },
     "d1"},
    {"ended session after a trial-ended block",
     [](Facts& f) {
         // The ending takes the session's subscription and its block with it.
         f.block(SubscriptionBlockKind::trialEnded);
         endSession(f.h);
     },
     "r1"},
    {"unsupported transport over a device limit and an ended session",
     [](Facts& f) {
         // The ending drops the session's subscription: the unsupported panel is read after it.
         endSession(f.h);
         f.h.subscribeAnswering([](const QUrl&) -> FetchResult {
             throw SubscriptionUnsupported({"vmess"}, {}, QStringLiteral("unsupported"));
         });
         f.session();
         f.setAccount(account(AccountStatus::active, 20));
         f.block(SubscriptionBlockKind::deviceLimit);
     },
     "u1"},
    {"active with no traffic left",
     [](Facts& f) {
         f.session();
         AccountInfo a = account(AccountStatus::active, 10);
         a.trafficLimitGb = 100;
         a.trafficUsedBytes = qint64(100) * 1000 * 1000 * 1000;
         f.setAccount(a);
     },
     "x1", nullptr, PlanAccent::none, PlanAction::plansTopup},
    {"session, account not arrived", [](Facts& f) { f.session(); }, nullptr},
    {"no session, nothing known", [](Facts&) {}, "n0"},
    {"signed out", [](Facts& f) { restoreBarrier(f.h); }, "r2"},
    {"active, 10 days, 5% traffic left",
     [](Facts& f) {
         f.session();
         AccountInfo a = account(AccountStatus::active, 10);
         a.trafficLimitGb = 100;
         a.trafficUsedBytes = qint64(95) * 1000 * 1000 * 1000;
         f.setAccount(a);
     },
     "a1", nullptr, PlanAccent::none, PlanAction::plansTopup, PlanAccent::warning},
    {"active, 1 day, auto-renew on",
     [](Facts& f) {
         f.session();
         AccountInfo a = account(AccountStatus::active, 1);
         a.autoRenew = true;
         a.expiry = QDateTime::currentDateTimeUtc().addDays(1);
         f.setAccount(a);
     },
     "a2"},
    {"active, 1 day, auto-renew off",
     [](Facts& f) {
         f.session();
         f.setAccount(account(AccountStatus::active, 1));
     },
     "a3", nullptr, PlanAccent::none, std::nullopt, PlanAccent::warning},
    {"trial at 0 days", [](Facts& f) { f.session(); f.setAccount(account(AccountStatus::trial, 0)); }, "t3"},
    {"expired, not a trial account",
     [](Facts& f) {
         f.session();
         f.setAccount(account(AccountStatus::expired, 5));
     },
     "e1"},
    {"expired at the end of the remembered trial",
     [](Facts& f) {
         f.session();
         AccountInfo a = account(AccountStatus::expired, 0);
         a.expiry = QDateTime(QDate(2026, 11, 30), QTime(12, 0), Qt::UTC);
         f.rememberTrialKey(*a.expiry);
         f.setAccount(a);
     },
     "e2"},
    {"expired after a paid plan that followed an earlier trial",
     [](Facts& f) {
         f.session();
         AccountInfo a = account(AccountStatus::expired, 0);
         a.expiry = QDateTime(QDate(2026, 11, 30), QTime(12, 0), Qt::UTC);
         f.rememberTrialKey(a.expiry->addDays(-30));
         f.setAccount(a);
     },
     "e1"},
    {"expired block, the trial remembered, account not arrived",
     [](Facts& f) {
         f.session();
         f.rememberTrialKey(QDateTime(QDate(2026, 11, 30), QTime(12, 0), Qt::UTC));
         f.block(SubscriptionBlockKind::expired);
     },
     "e2"},
    {"device limit, 3 of 2 devices",
     [](Facts& f) {
         f.session();
         f.setAccount(withDevices(account(AccountStatus::active, 20), 3, 2));
         f.block(SubscriptionBlockKind::deviceLimit);
     },
     "d1", "home_card_devices_over", PlanAccent::critical},
    {"a3 with 3 of 2 devices",
     [](Facts& f) {
         f.session();
         f.setAccount(withDevices(account(AccountStatus::active, 2), 3, 2));
     },
     "a3", "home_card_devices_over", PlanAccent::warning},
    {"2 of 2 devices",
     [](Facts& f) {
         f.session();
         f.setAccount(withDevices(account(AccountStatus::active, 20), 2, 2));
     },
     "a1", "devices_used_of", PlanAccent::none},
    {"device limit without a plan code, family on offer",
     [](Facts& f) {
         f.session();
         AccountInfo a = account(AccountStatus::active, 20);
         a.planCode.reset();
         f.setAccount(a);
         f.block(SubscriptionBlockKind::deviceLimit);
         f.h.listPlans({QStringLiteral("personal_1m"), QStringLiteral("family_12m")});
     },
     "d1"},
};

}  // namespace

TEST(PlanBlockOf, ReadsEveryFactFromTheController)
{
    for (const OfCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        Facts facts{h};
        c.facts(facts);
        const auto model = planBlockOf(h.controller());
        ASSERT_EQ(model.has_value(), c.kind != nullptr);
        if (!model)
            continue;
        EXPECT_EQ(planBlockKindName(model->kind), c.kind);
        if (c.action) {
            EXPECT_EQ(model->action, *c.action);
        }
        if (c.accent) {
            EXPECT_EQ(model->accent, *c.accent);
        }
        if (c.devicesKey) {
            // "{n} of {m}" or the over-the-limit text, with the account's two numbers.
            ASSERT_TRUE(model->devicesLine.has_value());
            EXPECT_TRUE(model->devicesLine->contains(QString::number(*h->account()->devicesUsed)));
            EXPECT_TRUE(model->devicesLine->contains(QString::number(*h->account()->deviceLimit)));
            EXPECT_EQ(model->devicesAccent, c.devicesAccent);
        }
        if (std::string_view(c.name) == "active with no traffic left") {
            EXPECT_TRUE(model->trafficOut);
        }
        if (std::string_view(c.name) == "device limit without a plan code, family on offer") {
            EXPECT_EQ(model->secondaryAction, PlanAction::upgradeFamily);
        }
    }
}

TEST(PlanBlockOf, FollowsTheControllerLanguage)
{
    // A first run without a session: a trial is on offer, so the card promises it.
    ControllerHarness h;
    ASSERT_TRUE(h->trialPromiseAllowed());
    h->setLanguage(AppLanguage::en);
    const auto en = planBlockOf(h.controller());
    h->setLanguage(AppLanguage::ru);
    const auto ru = planBlockOf(h.controller());
    ASSERT_TRUE(en && ru);
    EXPECT_EQ(en->tariffWord, Strings(AppLanguage::en).get("home_card_tariff_trial"));
    EXPECT_EQ(ru->tariffWord, Strings(AppLanguage::ru).get("home_card_tariff_trial"));
}
