// The home plan card: the base rules in their order of precedence, the live
// cards of a trial or paid account, and the rows under the card, with every
// text checked against the UI text table in both languages.
#include "ui/state/plan_block.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using W = PlanCtaWeight;
using A = PlanAction;
using X = PlanAccent;
using K = SubscriptionBlockKind;

AccountInfo account(AccountStatus status, int daysLeft)
{
    AccountInfo a;
    a.status = status;
    a.daysLeft = daysLeft;
    a.accountId = "1001";
    a.planTitle = "Личная";
    a.planCode = "personal_1m";
    return a;
}

SubscriptionBlocked block(K kind, std::optional<QString> announce = std::nullopt)
{
    return SubscriptionBlocked(kind, QStringLiteral("refused"), std::move(announce));
}

// A text as the test expects it: a key of the text table, "=" and a literal
// text, "@plan" for the name of the test account's plan, or nullptr for none.
std::optional<QString> expected(const char* spec, const Strings& s)
{
    if (!spec)
        return std::nullopt;
    if (std::string_view(spec) == "@plan")
        return s.familyTitle("personal", "Личная");
    if (spec[0] == '=')
        return QString::fromUtf8(spec + 1);
    EXPECT_NE(s.get(QString::fromUtf8(spec)), QString::fromUtf8(spec)) << "no such text: " << spec;
    return s.get(QString::fromUtf8(spec));
}

struct Card {
    const char* kind;   // nullptr: no card
    const char* title;
    const char* status;
    const char* cta;
    W weight;
    A action;
    const char* secondary;
    A secondaryAction;
    X accent;
    bool titleTinted;
    bool statusTinted;
    const char* dialHint;
    bool trafficOut;
};

struct CardCase {
    const char* name;
    std::function<void(PlanBlockInputs&)> facts;
    Card card;
};

void expectCard(const CardCase& c, const Strings& s)
{
    PlanBlockInputs in;
    c.facts(in);
    const auto m = PlanBlockModel::of(in, s);
    ASSERT_EQ(m.has_value(), c.card.kind != nullptr);
    if (!m)
        return;
    EXPECT_EQ(planBlockKindName(m->kind), c.card.kind);
    EXPECT_EQ(m->title, expected(c.card.title, s).value_or(QString()));
    EXPECT_EQ(m->status, expected(c.card.status, s));
    EXPECT_EQ(m->ctaText, expected(c.card.cta, s));
    EXPECT_EQ(m->ctaWeight, c.card.weight);
    EXPECT_EQ(m->action, c.card.action);
    EXPECT_EQ(m->secondaryText, expected(c.card.secondary, s));
    EXPECT_EQ(m->secondaryAction, c.card.secondaryAction);
    EXPECT_EQ(m->accent, c.card.accent);
    EXPECT_EQ(m->titleTinted, c.card.titleTinted);
    EXPECT_EQ(m->statusTinted, c.card.statusTinted);
    EXPECT_EQ(m->dialHint, expected(c.card.dialHint, s));
    EXPECT_EQ(m->trafficOut, c.card.trafficOut);
}

// Each case takes the facts of the one before it (where it says so) and
// removes the fact that decided, so the order of the rules shows.
const CardCase kBaseRules[] = {
    {"transport unsupported wins over everything",
     [](PlanBlockInputs& in) {
         in.transportUnsupported = true;
         in.subscriptionBlock = block(K::deviceLimit);
         in.sessionEnded = in.signedOut = true;
         in.account = account(AccountStatus::expired, 0);
     },
     {"u1", "sub_unsupported_transport", nullptr, "sub_unsupported_update", W::filled, A::update, nullptr, A::none,
      X::none, false, false, nullptr, false}},
    {"the notice is the title of u1",
     [](PlanBlockInputs& in) {
         in.transportUnsupported = true;
         in.subscriptionNotice = "none of the links work here";
     },
     {"u1", "=none of the links work here", nullptr, "sub_unsupported_update", W::filled, A::update, nullptr, A::none,
      X::none, false, false, nullptr, false}},
    {"device limit, even with the session ended",
     [](PlanBlockInputs& in) {
         in.subscriptionBlock = block(K::deviceLimit);
         in.sessionEnded = in.signedOut = true;
         in.familyPlanOffered = true;
     },
     {"d1", "plan_block_devices_title", "sub_block_devices", "sub_block_free_device", W::filled, A::support,
      "plan_block_family_hint", A::upgradeFamily, X::critical, true, false, nullptr, false}},
    {"device limit on the family plan, with an e-mail",
     [](PlanBlockInputs& in) {
         in.subscriptionBlock = block(K::deviceLimit);
         in.subscriptionNotice = "Все 6 мест заняты";
         in.account = account(AccountStatus::active, 10);
         in.account->planCode = "family_1m";
         in.accountEmail = "user@example.com";
         in.familyPlanOffered = true;
     },
     {"d1", "plan_block_devices_title", "=Все 6 мест заняты", "sub_block_free_device", W::filled, A::devices, nullptr,
      A::none, X::critical, true, false, nullptr, false}},
    {"ended session, even under a trial-ended block",
     [](PlanBlockInputs& in) {
         in.sessionEnded = in.signedOut = true;
         in.subscriptionBlock = block(K::trialEnded);
     },
     {"r1", "auth_session_ended", nullptr, "auth_sign_in", W::filled, A::auth, nullptr, A::none, X::critical, false,
      false, "hint_tap_to_sign_in", false}},
    {"ended session revoked with texts",
     [](PlanBlockInputs& in) {
         in.sessionEnded = true;
         in.revokedTitle = "Вход с другого устройства";
         in.revokedBody = "Войдите снова";
     },
     {"r1", "=Вход с другого устройства", "=Войдите снова", "auth_sign_in", W::filled, A::auth, nullptr, A::none,
      X::critical, false, false, "hint_tap_to_sign_in", false}},
    {"signed out",
     [](PlanBlockInputs& in) {
         in.signedOut = true;
         in.subscriptionBlock = block(K::trialEnded);
     },
     {"r2", "signed_out_title", "signed_out_sub", "auth_sign_in", W::tonal, A::auth, nullptr, A::none, X::none, false,
      false, "hint_tap_to_sign_in", false}},
    {"signed out by the server",
     [](PlanBlockInputs& in) {
         in.signedOut = true;
         in.serverSignInNotice = "Войдите, чтобы продолжить";
     },
     {"r2", "=Войдите, чтобы продолжить", nullptr, "auth_sign_in", W::tonal, A::auth, nullptr, A::none, X::none, false,
      false, "hint_tap_to_sign_in", false}},
    {"trial ended",
     [](PlanBlockInputs& in) {
         in.subscriptionBlock = block(K::trialEnded);
         in.account = account(AccountStatus::trial, 5);
     },
     {"e2", "plan_block_trial_ended", "plan_block_trial_ended_sub", "choose_plan", W::filled, A::checkout,
      "home_have_account", A::auth, X::critical, true, false, "hint_tap_to_choose_plan", false}},
    {"trial not given",
     [](PlanBlockInputs& in) {
         in.subscriptionBlock = block(K::trialDisabled);
         in.accountEmail = "user@example.com";
     },
     {"e4", "paywall_lead", "paywall_text", "choose_plan", W::filled, A::checkout, nullptr, A::none, X::critical, true,
      false, "hint_tap_to_choose_plan", false}},
    {"suspended", [](PlanBlockInputs& in) { in.subscriptionBlock = block(K::suspended); },
     {"s1", "sub_row_suspended_title", "sub_row_suspended_sub", "plan_block_support", W::tonal, A::support, nullptr,
      A::none, X::critical, true, false, nullptr, false}},
    {"client not supported", [](PlanBlockInputs& in) { in.subscriptionBlock = block(K::unsupportedClient); },
     {"c1", "plan_block_client_title", "plan_block_client_sub", "plan_block_support", W::tonal, A::support, nullptr,
      A::none, X::critical, true, false, nullptr, false}},
    {"denied",
     [](PlanBlockInputs& in) {
         in.subscriptionBlock = block(K::denied);
         in.account = account(AccountStatus::active, 20);
     },
     {"e3", "plan_block_denied", "plan_block_denied_sub", "renew", W::filled, A::renew, nullptr, A::none, X::critical,
      true, false, "hint_tap_to_renew", false}},
    {"a live account under an unknown block",
     [](PlanBlockInputs& in) {
         in.subscriptionBlock = block(K::unknown);
         in.account = account(AccountStatus::active, 20);
     },
     {"a1", "@plan", nullptr, "renew", W::tonal, A::renew, nullptr, A::none, X::none, false, false,
      "hint_tap_to_connect", false}},
    {"a disabled account", [](PlanBlockInputs& in) { in.account = account(AccountStatus::disabled, 20); },
     {"s1", "sub_row_suspended_title", "sub_row_suspended_sub", "plan_block_support", W::tonal, A::support, nullptr,
      A::none, X::critical, true, false, nullptr, false}},
    {"a session whose account has not arrived", [](PlanBlockInputs& in) { in.hasSession = true; },
     {nullptr, nullptr, nullptr, nullptr, W::none, A::none, nullptr, A::none, X::none, false, false, nullptr, false}},
    {"no account, no session",
     [](PlanBlockInputs& in) { in.subscriptionBlock = block(K::unknown); },
     {"n0", "=", nullptr, nullptr, W::none, A::none, "home_have_account", A::auth, X::none, false, false,
      "hint_tap_to_enable", false}},
    {"no account while a trial is on offer", [](PlanBlockInputs& in) { in.trialPromiseAllowed = true; },
     {"n0", "=", nullptr, nullptr, W::none, A::none, nullptr, A::none, X::none, false, false, "hint_tap_to_enable",
      false}},
    {"an expired account", [](PlanBlockInputs& in) { in.account = account(AccountStatus::expired, 9); },
     {"e1", "plan_block_expired", "plan_block_expired_sub", "renew", W::filled, A::renew, nullptr, A::none,
      X::critical, true, false, "hint_tap_to_renew", false}},
    {"an expired trial account",
     [](PlanBlockInputs& in) {
         in.account = account(AccountStatus::expired, 9);
         in.wasTrialAccount = true;
     },
     {"e2", "plan_block_trial_ended", "plan_block_trial_ended_sub", "choose_plan", W::filled, A::checkout,
      "home_have_account", A::auth, X::critical, true, false, "hint_tap_to_choose_plan", false}},
    {"an active account under an expired block",
     [](PlanBlockInputs& in) {
         in.account = account(AccountStatus::active, 9);
         in.subscriptionBlock = block(K::expired);
         in.hasSession = true;
     },
     {"e1", "plan_block_expired", "plan_block_expired_sub", "renew", W::filled, A::renew, nullptr, A::none,
      X::critical, true, false, "hint_tap_to_renew", false}},
};

const CardCase kLiveCards[] = {
    {"paid, 5 % of the traffic left",
     [](PlanBlockInputs& in) {
         in.account = account(AccountStatus::active, 10);
         in.account->trafficLimitGb = 100;
         in.account->trafficUsedBytes = 95'000'000'000;
     },
     {"a1", "@plan", nullptr, "plan_block_add_traffic", W::tonal, A::plansTopup, nullptr, A::none, X::warning, false,
      false, "hint_tap_to_connect", false}},
    {"paid, no traffic left",
     [](PlanBlockInputs& in) {
         in.account = account(AccountStatus::active, 10);
         in.account->trafficLimitGb = 100;
         in.account->trafficUsedBytes = 100'000'000'000;
     },
     {"x1", "@plan", "plan_block_traffic_out_nodate", "plan_block_add_traffic", W::tonal, A::plansTopup, nullptr,
      A::none, X::critical, false, true, "hint_tap_to_connect", true}},
    {"trial, no traffic left",
     [](PlanBlockInputs& in) {
         in.account = account(AccountStatus::trial, 1);
         in.account->trafficLimitGb = 10;
         in.account->trafficUsedBytes = 11'000'000'000;
     },
     {"x2", "account_status_trial", "plan_block_trial_traffic_out_nodate", "choose_plan", W::tonal, A::plans, nullptr,
      A::none, X::critical, false, true, "hint_tap_to_connect", true}},
    {"trial, 0 days", [](PlanBlockInputs& in) { in.account = account(AccountStatus::trial, 0); },
     {"t3", "account_status_trial", nullptr, "choose_plan", W::filled, A::plans, nullptr, A::none, X::warning, true,
      false, "hint_tap_to_connect", false}},
    {"trial without an e-mail", [](PlanBlockInputs& in) { in.account = account(AccountStatus::trial, 2); },
     {"t1", "account_status_trial", nullptr, "choose_plan", W::tonal, A::plans, nullptr, A::none, X::none, false,
      false, "hint_tap_to_connect", false}},
    {"trial with an e-mail",
     [](PlanBlockInputs& in) {
         in.account = account(AccountStatus::trial, 5);
         in.accountEmail = "user@example.com";
     },
     {"t2", "account_status_trial", nullptr, "choose_plan", W::tonal, A::plans, nullptr, A::none, X::none, false,
      false, "hint_tap_to_connect", false}},
    {"paid, no plan title",
     [](PlanBlockInputs& in) {
         in.account = account(AccountStatus::active, 4);
         in.account->planTitle = "";
     },
     {"a1", "plan_block_subscription", nullptr, "renew", W::tonal, A::renew, nullptr, A::none, X::none, false, false,
      "hint_tap_to_connect", false}},
    {"paid, 1 day, auto-renew off", [](PlanBlockInputs& in) { in.account = account(AccountStatus::active, 1); },
     {"a3", "@plan", nullptr, "renew", W::filled, A::renew, nullptr, A::none, X::warning, true, false,
      "hint_tap_to_connect", false}},
    {"paid, 3 days", [](PlanBlockInputs& in) { in.account = account(AccountStatus::active, 3); },
     {"a3", "@plan", nullptr, "renew", W::tonal, A::renew, nullptr, A::none, X::none, false, false,
      "hint_tap_to_connect", false}},
    {"paid, 1 day, auto-renew on but no expiry known",
     [](PlanBlockInputs& in) {
         in.account = account(AccountStatus::active, 1);
         in.account->autoRenew = true;
     },
     {"a3", "@plan", nullptr, "renew", W::filled, A::renew, nullptr, A::none, X::warning, true, false,
      "hint_tap_to_connect", false}},
};

class PlanCard : public ::testing::TestWithParam<AppLanguage> {};

TEST_P(PlanCard, BaseRulesInTheirOrder)
{
    const Strings s(GetParam());
    for (const CardCase& c : kBaseRules) {
        SCOPED_TRACE(c.name);
        expectCard(c, s);
    }
}

TEST_P(PlanCard, LiveCards)
{
    const Strings s(GetParam());
    for (const CardCase& c : kLiveCards) {
        SCOPED_TRACE(c.name);
        expectCard(c, s);
    }
}

TEST_P(PlanCard, DatedTextsAndTheAutoRenewTitle)
{
    const Strings s(GetParam());
    const QDateTime reset(QDate(2026, 2, 1), QTime(0, 0), Qt::UTC);
    PlanBlockInputs in;
    in.account = account(AccountStatus::active, 10);
    in.account->trafficLimitGb = 100;
    in.account->trafficUsedBytes = 100'000'000'000;
    in.account->trafficResetAt = reset;
    const auto out = PlanBlockModel::of(in, s);
    EXPECT_EQ(out->status, s.fill("plan_block_traffic_out", "date", s.date(reset)));
    EXPECT_EQ(out->trafficLabel, s.fillAll("myplan_traffic_left", {{"left", QStringLiteral("0")}, {"limit", 100}}));
    in.account->status = AccountStatus::trial;
    EXPECT_EQ(PlanBlockModel::of(in, s)->status, s.fill("plan_block_trial_traffic_out", "date", s.date(reset)));

    // Auto-renew on with a known expiry wins over the short-time warning.
    PlanBlockInputs renews;
    renews.account = account(AccountStatus::active, 1);
    renews.account->autoRenew = true;
    renews.account->expiry = reset;
    const auto a2 = PlanBlockModel::of(renews, s);
    EXPECT_EQ(a2->kind, PlanBlockKind::a2);
    EXPECT_EQ(a2->title, s.fillAll("plan_block_autorenew", {{"plan", s.familyTitle("personal", "Личная")},
                                                            {"date", s.date(reset)}}));
    EXPECT_EQ(a2->accent, PlanAccent::none);
    EXPECT_EQ(a2->ctaWeight, PlanCtaWeight::tonal);
}

INSTANTIATE_TEST_SUITE_P(Languages, PlanCard, ::testing::Values(AppLanguage::ru, AppLanguage::en));

// --- Rows ------------------------------------------------------------------------

struct RowCase {
    const char* name;
    std::function<void(PlanBlockInputs&)> facts;
    const char* kind;
    const char* tariff;
    const char* status;
    bool alert;
    std::optional<int> daysLeft;
    const char* devices;
    X devicesAccent;
    const char* note;
};

AccountInfo withDevices(AccountInfo a, int used, int limit)
{
    a.devicesUsed = used;
    a.deviceLimit = limit;
    return a;
}

TEST(PlanCardRows, FollowTheKindOfTheCard)
{
    const Strings s(AppLanguage::ru);
    const RowCase cases[] = {
        {"n0 with a trial on offer", [](PlanBlockInputs& in) { in.trialPromiseAllowed = true; }, "n0",
         "home_card_tariff_trial", "home_card_not_started", false, std::nullopt, nullptr, X::none, nullptr},
        {"n0", [](PlanBlockInputs&) {}, "n0", "home_card_tariff_none", "home_card_no_access", false, std::nullopt,
         nullptr, X::none, nullptr},
        {"t3 at 0 days", [](PlanBlockInputs& in) { in.account = account(AccountStatus::trial, 0); }, "t3",
         "home_card_tariff_trial", "home_card_less_than_day", true, 0, nullptr, X::none, nullptr},
        {"a1 on the family plan",
         [](PlanBlockInputs& in) {
             in.account = account(AccountStatus::active, 21);
             in.account->planCode = "family_12m";
         },
         "a1", "home_card_tariff_family", "=Остался 21 день", false, 21, nullptr, X::none, nullptr},
        {"a3 on another plan, over the limit",
         [](PlanBlockInputs& in) {
             in.account = withDevices(account(AccountStatus::active, 2), 3, 2);
             in.account->planCode = "pro_1m";
             in.account->planTitle = "Pro";
         },
         "a3", "=Pro", "=Осталось 2 дня", false, 2, "=3 из 2 — больше лимита", X::warning, nullptr},
        {"a1, 2 of 2 devices", [](PlanBlockInputs& in) { in.account = withDevices(account(AccountStatus::active, 9), 2, 2); },
         "a1", "home_card_tariff_personal", "=Осталось 9 дней", false, 9, "=2 из 2", X::none, nullptr},
        {"e1 without an account",
         [](PlanBlockInputs& in) {
             in.subscriptionBlock = block(K::expired);
         },
         "e1", nullptr, "home_card_ended", true, std::nullopt, nullptr, X::none, nullptr},
        {"e1", [](PlanBlockInputs& in) { in.account = withDevices(account(AccountStatus::expired, 0), 1, 3); }, "e1",
         "home_card_tariff_personal", "home_card_ended", true, std::nullopt, "=1 из 3", X::none, nullptr},
        {"e2", [](PlanBlockInputs& in) { in.subscriptionBlock = block(K::trialEnded); }, "e2",
         "home_card_tariff_trial", "home_card_ended", true, std::nullopt, nullptr, X::none, nullptr},
        {"e3", [](PlanBlockInputs& in) { in.subscriptionBlock = block(K::denied); }, "e3", nullptr,
         "plan_block_denied", true, std::nullopt, nullptr, X::none, nullptr},
        {"e4", [](PlanBlockInputs& in) { in.subscriptionBlock = block(K::trialDisabled); }, "e4",
         "home_card_tariff_none", "home_card_no_access", false, std::nullopt, nullptr, X::none, nullptr},
        {"d1 knowing the devices",
         [](PlanBlockInputs& in) {
             in.subscriptionBlock = block(K::deviceLimit, "  Отключите одно устройство  ");
             in.account = withDevices(account(AccountStatus::active, 12), 3, 2);
         },
         "d1", "home_card_tariff_personal", "=Осталось 12 дней", false, 12, "=3 из 2 — больше лимита", X::critical,
         "=Отключите одно устройство"},
        {"d1 at 2 of 2",
         [](PlanBlockInputs& in) {
             in.subscriptionBlock = block(K::deviceLimit, "  ");
             in.account = withDevices(account(AccountStatus::active, 12), 2, 2);
         },
         "d1", "home_card_tariff_personal", "=Осталось 12 дней", false, 12, "=2 из 2", X::critical, nullptr},
        {"d1 without an account", [](PlanBlockInputs& in) { in.subscriptionBlock = block(K::deviceLimit); }, "d1",
         nullptr, "plan_block_devices_title", true, std::nullopt, nullptr, X::none, nullptr},
        {"s1", [](PlanBlockInputs& in) { in.account = account(AccountStatus::disabled, 3); }, "s1",
         "home_card_tariff_personal", "home_card_suspended", true, std::nullopt, nullptr, X::none, nullptr},
        {"c1 gets no rows",
         [](PlanBlockInputs& in) {
             in.subscriptionBlock = block(K::unsupportedClient);
             in.account = withDevices(account(AccountStatus::active, 12), 3, 2);
         },
         "c1", nullptr, nullptr, false, std::nullopt, nullptr, X::none, nullptr},
        {"r1 gets no rows",
         [](PlanBlockInputs& in) {
             in.sessionEnded = true;
             in.account = withDevices(account(AccountStatus::active, 12), 3, 2);
         },
         "r1", nullptr, nullptr, false, std::nullopt, nullptr, X::none, nullptr},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.name);
        PlanBlockInputs in;
        c.facts(in);
        const auto m = PlanBlockModel::of(in, s);
        ASSERT_TRUE(m);
        EXPECT_EQ(planBlockKindName(m->kind), c.kind);
        EXPECT_EQ(m->tariffWord, expected(c.tariff, s));
        EXPECT_EQ(m->statusWord, expected(c.status, s));
        EXPECT_EQ(m->statusAlert, c.alert);
        EXPECT_EQ(m->daysLeft, c.daysLeft);
        EXPECT_EQ(m->devicesLine, expected(c.devices, s));
        EXPECT_EQ(m->devicesAccent, c.devicesAccent);
        EXPECT_EQ(m->serverNote, expected(c.note, s));
    }
}

// One plan, one name: the home card's tariff word for the two families is
// the name the plan list gives the same plan (the service's title in
// Russian, the table's word in English).
TEST(PlanCardRows, TheTariffWordIsThePlansOwnName)
{
    const struct {
        const char* code;
        const char* family;
        const char* title;
    } plans[] = {{"personal_1m", "personal", "Личная"}, {"family_12m", "family", "Семейная"}};
    for (const AppLanguage lang : {AppLanguage::ru, AppLanguage::en}) {
        const Strings s(lang);
        for (const auto& plan : plans) {
            SCOPED_TRACE(std::string(plan.code) + (lang == AppLanguage::ru ? " ru" : " en"));
            PlanBlockInputs in;
            in.account = account(AccountStatus::active, 9);
            in.account->planCode = QString::fromLatin1(plan.code);
            in.account->planTitle = QString::fromUtf8(plan.title);
            const auto m = PlanBlockModel::of(in, s);
            ASSERT_TRUE(m);
            EXPECT_EQ(m->tariffWord, s.planName(QString::fromLatin1(plan.family), QString::fromUtf8(plan.title)));
        }
    }
}

TEST(PlanCardRows, TheFamilyHintNeedsTheFamilyPlanOnOffer)
{
    const Strings s(AppLanguage::ru);
    PlanBlockInputs in;
    in.subscriptionBlock = block(K::deviceLimit);
    in.account = account(AccountStatus::active, 12);
    in.account->planCode.reset();   // no plan code: the hint is still offered
    EXPECT_EQ(PlanBlockModel::of(in, s)->secondaryAction, PlanAction::none);
    in.familyPlanOffered = true;
    EXPECT_EQ(PlanBlockModel::of(in, s)->secondaryAction, PlanAction::upgradeFamily);
    EXPECT_EQ(PlanBlockModel::of(in, s)->secondaryText, s.get("plan_block_family_hint"));
}

TEST(PlanCardKinds, NamesAndLiveKinds)
{
    QStringList live;
    for (int k = 0; k <= static_cast<int>(PlanBlockKind::r2); ++k) {
        if (isLivePlanBlock(static_cast<PlanBlockKind>(k)))
            live << planBlockKindName(static_cast<PlanBlockKind>(k));
    }
    EXPECT_EQ(live, (QStringList{"t1", "t2", "t3", "a1", "a2", "a3", "x1", "x2"}));
    EXPECT_EQ(planBlockKindName(PlanBlockKind::r2), "r2");
}

}  // namespace
