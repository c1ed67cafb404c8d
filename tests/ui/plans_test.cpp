// The plan model: plan codes and families, the plan a picker opens on, the
// family ranks behind an upgrade offer, the traffic left on a limited plan,
// the checkout reason, and the keychain cache of the plan list.
#include "ui/state/checkout_reason.h"
#include "ui/state/my_plan.h"
#include "ui/state/offer_store.h"
#include "ui/state/plans.h"
#include "ui/state/traffic_left.h"

#include "core/iso_time.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/server_list_fakes.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

Plan plan(const char* code, qint64 rub, int months = 1, const char* title = "")
{
    Plan p;
    p.code = code;
    p.fullRub = rub;
    p.months = months;
    p.title = QString::fromUtf8(title);
    return p;
}

QStringList codes(const QList<Plan>& plans)
{
    QStringList out;
    for (const Plan& p : plans)
        out << p.code;
    return out;
}

TEST(PlanCodes, FamilyIsTheTextBeforeTheLastUnderscore)
{
    const struct {
        std::optional<QString> code;
        std::optional<QString> family;
    } cases[] = {
        {"personal_1m", "personal"}, {"family_12m", "family"}, {"pro_team_3m", "pro_team"}, {"personal", "personal"},
        {"_1m", "_1m"},              {"traffic_50", "traffic"}, {"", std::nullopt},         {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(familyOfCode(c.code), c.family) << c.code.value_or("<none>").toStdString();
    EXPECT_EQ(plan("family_1m", 1).family(), "family");
    EXPECT_TRUE(plan("traffic_50", 1).isTopup());
}

TEST(PlanCodes, ACopyAtAnotherPriceKeepsEverythingElse)
{
    Plan p = plan("personal_12m", 2990, 12, "Личная");
    p.deviceLimit = 3;
    p.autoRenewAvailable = true;
    const Plan cheaper = p.withPriceRub(1990);
    EXPECT_EQ(cheaper.fullRub, 1990);
    EXPECT_EQ(cheaper.withPriceRub(2990).code, p.code);
    EXPECT_EQ(cheaper.months, 12);
    EXPECT_EQ(cheaper.deviceLimit, 3);
    EXPECT_TRUE(cheaper.autoRenewAvailable);

    BillingPlan wire;
    wire.code = "family_1m";
    wire.priceRub = 499;
    wire.months = 1;
    wire.trafficGb = 200;
    EXPECT_EQ(Plan::fromBilling(wire).trafficGb, 200);
    EXPECT_EQ(Plan::fromTopup(TopupItem{"traffic_50", "50 ГБ", 50, 149}).months, 1);
}

TEST(PlanPicker, PreferredFamily)
{
    const QList<Plan> plans = {plan("traffic_50", 149, 1, "50 ГБ"), plan("personal_1m", 299, 1, "Личная"),
                               plan("personal_12m", 2990, 12, "Личная"), plan("family_1m", 499, 1, "Семейная")};
    const struct {
        std::optional<QString> code;
        std::optional<QString> title;
        std::optional<QString> family;
    } cases[] = {
        {"family_12m", std::nullopt, "family"},   // the family is listed, even if the period is not
        {"family", std::nullopt, "family"},       // a bare family name
        {"gold_1m", "Семейная", "family"},
        {"traffic_50", "50 ГБ", "personal"},      // top-ups never decide
        {"", "", "personal"},
        {std::nullopt, std::nullopt, "personal"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(preferredFamilyOf(plans, c.code, c.title), c.family) << c.code.value_or("<none>").toStdString();
    EXPECT_EQ(preferredFamilyOf({plan("traffic_50", 149)}, "traffic_50", std::nullopt), std::nullopt);
    EXPECT_EQ(preferredFamilyOf({}, std::nullopt, std::nullopt), std::nullopt);
}

TEST(PlanPicker, PreselectTakesTheBestMonthlyPriceOrElseTheShortest)
{
    const auto all = [](const Plan&) { return true; };
    const auto none = [](const Plan&) { return false; };
    const auto price = [](const Plan& p) { return p.fullRub; };
    const struct {
        const char* name;
        QList<Plan> plans;
        std::function<bool(const Plan&)> filter;
        std::function<qint64(const Plan&)> price;
        std::optional<QString> chosen;
    } cases[] = {
        {"lowest per month", {plan("p_1m", 299), plan("p_12m", 2990, 12), plan("p_3m", 747, 3)}, all, price, "p_3m"},
        {"tie keeps the earlier", {plan("a_1m", 300), plan("a_2m", 600, 2)}, all, price, "a_1m"},
        {"only filtered plans", {plan("p_1m", 299), plan("f_12m", 100, 12), plan("p_12m", 2990, 12)},
         [](const Plan& p) { return p.family() == "p"; }, price, "p_12m"},
        {"by the given price", {plan("p_1m", 299), plan("p_12m", 2990, 12)}, all,
         [](const Plan& p) { return p.months == 1 ? qint64(99) : p.fullRub; }, "p_1m"},
        {"nothing passes: fewest months", {plan("p_12m", 2990, 12), plan("p_3m", 747, 3), plan("p_1m", 299),
                                           plan("q_1m", 1)}, none, price, "p_1m"},
        {"empty", {}, all, price, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto chosen = preselectPlan(c.plans, c.filter, c.price);
        EXPECT_EQ(chosen ? std::optional(chosen->code) : std::nullopt, c.chosen) << c.name;
    }
}

TEST(PlanPicker, AutoRenewIsNeverShownOnATopup)
{
    const QMap<QString, bool> renew{{"personal_1m", true}, {"traffic_50", true}, {"family_1m", false}};
    EXPECT_TRUE(planAutoRenews(plan("personal_1m", 1), renew));
    EXPECT_FALSE(planAutoRenews(plan("traffic_50", 1), renew));
    EXPECT_FALSE(planAutoRenews(plan("family_1m", 1), renew));
    EXPECT_FALSE(planAutoRenews(plan("personal_12m", 1, 12), renew));
}

TEST(FamilyRanks, RankAndUpgrade)
{
    const QList<Plan> plans = {plan("personal_12m", 2990, 12), plan("personal_1m", 299), plan("personal_1m", 199),
                               plan("family_3m", 1500, 3), plan("pro_1m", 999), plan("team_1m", 500)};
    EXPECT_EQ(familyRank(plans, "personal"), 299);   // the first one-month plan
    EXPECT_EQ(familyRank(plans, "family"), 500);     // 1500 / 3
    EXPECT_EQ(familyRank({plan("odd_7m", 1000, 7)}, "odd"), 142);
    EXPECT_EQ(familyRank(plans, "gold"), 0);

    const struct {
        QList<Plan> plans;
        std::optional<QString> current;
        std::optional<QString> upgrade;
    } cases[] = {
        {plans, "personal", "family"},   // family and team tie at 500: listed first wins
        {plans, "family", "pro"},
        {plans, "pro", std::nullopt},    // the most expensive
        {plans, std::nullopt, std::nullopt},
        {{plan("basic_1m", 100), plan("traffic_50", 149), plan("family_1m", 499)}, "basic", "family"},
        {{plan("traffic_50", 149)}, "traffic", std::nullopt},
        {plans, "gold", "personal"},     // an unknown family ranks 0
    };
    for (const auto& c : cases)
        EXPECT_EQ(upgradeFamilyFor(c.plans, c.current), c.upgrade)
            << codes(c.plans).join(',').toStdString() << " from " << c.current.value_or("<none>").toStdString();
}

AccountInfo limited(AccountStatus status, std::optional<int64_t> usedBytes, std::optional<int64_t> limitGb)
{
    AccountInfo a;
    a.status = status;
    a.trafficUsedBytes = usedBytes;
    a.trafficLimitGb = limitGb;
    return a;
}

TEST(TrafficLeftOfAccount, ShareBytesAndTexts)
{
    const auto t = trafficLeftOf(limited(AccountStatus::active, 95'000'000'000, 100));
    ASSERT_TRUE(t);
    EXPECT_DOUBLE_EQ(t->fraction, 0.05);
    EXPECT_EQ(t->bytesLeft, 5'000'000'000);
    EXPECT_EQ(t->limitGb, 100);
    EXPECT_EQ(t->leftGb(), "5,0");
    EXPECT_EQ(t->label(Strings(AppLanguage::ru)), "Осталось 5,0 из 100 ГБ");
    EXPECT_EQ(t->label(Strings(AppLanguage::en)), "5,0 of 100 GB left");

    const auto over = trafficLeftOf(limited(AccountStatus::trial, 120'000'000'000, 100));
    ASSERT_TRUE(over);
    EXPECT_EQ(over->fraction, 0);
    EXPECT_EQ(over->bytesLeft, 0);
    EXPECT_EQ(over->leftGb(), "0");
    EXPECT_EQ(trafficLeftOf(limited(AccountStatus::active, 0, 50))->fraction, 1);

    EXPECT_EQ(trafficLeftOf(limited(AccountStatus::active, 1, 0)), std::nullopt);
    EXPECT_EQ(trafficLeftOf(limited(AccountStatus::expired, 1, 100)), std::nullopt);
    EXPECT_EQ(trafficLeftOf(limited(AccountStatus::active, std::nullopt, 100)), std::nullopt);
    EXPECT_EQ(trafficLeftOf(std::nullopt), std::nullopt);
    EXPECT_TRUE(trafficLeftOf(limited(AccountStatus::active, 1, std::numeric_limits<int64_t>::max())));
}

TEST(TrafficLeftOfAccount, LogTagIgnoresTheStatus)
{
    EXPECT_EQ(trafficLogTag(limited(AccountStatus::expired, 95'400'000'000, 100)), "95/100 ГБ");
    EXPECT_EQ(trafficLogTag(limited(AccountStatus::active, 1'250'000'000, 5)), "1,3/5 ГБ");
    EXPECT_EQ(trafficLogTag(limited(AccountStatus::active, std::nullopt, 5)), "нет");
    EXPECT_EQ(trafficLogTag(limited(AccountStatus::active, 5, std::nullopt)), "нет");
    EXPECT_EQ(trafficLogTag(std::nullopt), "нет");
}

TEST(CheckoutReasonOf, PaywallThenTrialThenExpired)
{
    using K = SubscriptionBlockKind;
    const struct {
        std::optional<K> block;
        bool wasTrial;
        CheckoutReason reason;
    } cases[] = {
        {K::trialDisabled, true, CheckoutReason::paywall}, {K::trialEnded, false, CheckoutReason::trialEnded},
        {K::expired, true, CheckoutReason::trialEnded},    {std::nullopt, true, CheckoutReason::trialEnded},
        {K::expired, false, CheckoutReason::expired},      {std::nullopt, false, CheckoutReason::expired},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkoutReasonOf(c.block, c.wasTrial), c.reason);
}

// --- The cache ----------------------------------------------------------------

const QString kBody = QStringLiteral(
    R"({"plans":[{"code":"personal_1m","months":1,"priceRub":299},{"code":"family_1m","months":1,"priceRub":499}]})");

struct Cache : ::testing::Test {
    FakeClock clock{QDateTime(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC)};
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    QStringList log;
    PlansCache cache{storage, [this](const QString& line) { log.append(line); }, clock.wall()};

    QDateTime now() { return clock.wall()(); }
    void store(const QString& doc) { storage->items["plans"] = doc; }
    bool stored() const { return storage->items.contains("plans"); }
};

TEST_F(Cache, SavesAndRestoresThePlanList)
{
    const QDateTime fetched = now().addSecs(-3600);
    runTask(cache.save(kBody, fetched));
    EXPECT_EQ(storage->items["plans"], encodeOfferCache(kBody, fetched));
    EXPECT_TRUE(storage->items["plans"].startsWith(R"({"schema":1,"fetchedAtMs":)"));
    const auto cached = runTask(cache.load());
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->plans.size(), 2);
    EXPECT_EQ(cached->fetchedAt, fetched);
    EXPECT_EQ(cached->fetchedAt.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(log, QStringList{"plans restored from cache: 2 cells, fetched " + isoUtcText(fetched)});
}

TEST_F(Cache, UsedUntilThirtyFullDaysAndNeverFromTheFuture)
{
    const struct {
        const char* name;
        Millis age;
        bool used;
    } cases[] = {
        {"29 d 23 h", 29 * 24h + 23h, true},
        {"30 d", 30 * 24h, false},
        {"a minute ahead", -1min, false},
        {"now", 0ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        store(encodeOfferCache(kBody, now().addMSecs(-c.age.count())));
        EXPECT_EQ(runTask(cache.load()).has_value(), c.used);
        EXPECT_EQ(stored(), c.used);   // an unusable document is erased by the read that finds it
        if (!c.used) {
            EXPECT_EQ(log, QStringList{"plans cache is unusable — dropped"});
        }
    }
}

TEST_F(Cache, MalformedDocumentsAreErased)
{
    const qint64 ms = now().addDays(-1).toMSecsSinceEpoch();
    const Json body = jsonText(kBody);
    const std::string documents[] = {
        Json{{"schema", 1}, {"fetchedAtMs", ms + 0.5}, {"body", body}}.dump(),
        Json{{"schema", 2}, {"fetchedAtMs", ms}, {"body", body}}.dump(),
        Json{{"fetchedAtMs", ms}, {"body", body}}.dump(),
        Json{{"schema", 1}, {"fetchedAtMs", 0}, {"body", body}}.dump(),
        Json{{"schema", 1}, {"fetchedAtMs", ms}, {"body", R"({"plans":[]})"}}.dump(),
        Json{{"schema", 1}, {"fetchedAtMs", ms}, {"body", Json::parse(kBody.toStdString())}}.dump(),
        Json{{"schema", 1}, {"fetchedAtMs", std::numeric_limits<int64_t>::max()}, {"body", body}}.dump(),
        "not json",
    };
    for (const std::string& doc : documents) {
        SCOPED_TRACE(doc);
        store(QString::fromStdString(doc));
        EXPECT_EQ(runTask(cache.load()), std::nullopt);
        EXPECT_FALSE(stored());
    }
    EXPECT_EQ(decodePlansCache(QString(kMaxPlansCacheChars + 1, u' '), now()), std::nullopt);
}

TEST_F(Cache, ADocumentOverTheLimitIsNotWrittenAndTheOldOneStays)
{
    runTask(cache.save(kBody, now()));
    const QString old = storage->items["plans"];
    QString big = R"({"plans":[{"code":"personal_1m","months":1,"priceRub":299,"subtitle":")";
    big += QString(65'500 - big.size() - 4, u'x') + R"("}]})";
    ASSERT_EQ(big.size(), 65'500);
    runTask(cache.save(big, now()));
    EXPECT_EQ(storage->items["plans"], old);
    EXPECT_EQ(storage->writes, 1);
    const qsizetype docSize = encodeOfferCache(big, now()).size();
    EXPECT_GT(docSize, kMaxPlansCacheChars);
    EXPECT_EQ(log, QStringList{QStringLiteral("plans cache skipped: %1 chars").arg(docSize)});
}

TEST_F(Cache, StorageFailuresAreLoggedAndNeverThrown)
{
    EXPECT_EQ(runTask(cache.load()), std::nullopt);   // nothing stored: no line
    store("");
    EXPECT_EQ(runTask(cache.load()), std::nullopt);
    EXPECT_TRUE(log.isEmpty());

    storage->failRead = "keychain locked";
    EXPECT_EQ(runTask(cache.load()), std::nullopt);
    storage->failWrite = true;
    runTask(cache.save(kBody, now()));
    EXPECT_EQ(log, (QStringList{"plans cache read failed: keychain locked", "plans cache write failed: disk full"}));

    storage->failRead.reset();
    storage->failWrite = false;
    runTask(cache.save(kBody, now()));
    runTask(cache.erase());
    EXPECT_FALSE(stored());
}

}  // namespace

// ---- the plan list as the plans tab shows it ----------------------------------------------------------

namespace {

BillingPlan billing(const char* code, qint64 rub, int months)
{
    BillingPlan p;
    p.code = QString::fromLatin1(code);
    p.priceRub = rub;
    p.months = months;
    return p;
}

QStringList codesOf(const QList<Plan>& plans)
{
    QStringList out;
    for (const Plan& p : plans)
        out << p.code;
    return out;
}

}  // namespace

TEST(PlanList, BestValuePerFamilyWithTiesKeptFirst)
{
    const QList<BillingPlan> list = {
        billing("personal_1m", 300, 1),  billing("personal_3m", 810, 3),  billing("personal_12m", 3240, 12),
        billing("family_1m", 500, 1),    billing("family_3m", 1500, 3),   billing("family_12m", 6000, 12),
        billing("traffic_10gb", 100, 1), billing("traffic_50gb", 400, 1), billing("solo", 999, 1),
    };
    // personal: 300, 270, 270 a month, so the 3 months stay; family: all 500, so the first stays;
    // the two traffic codes are one family; a code without "_" is its own family.
    const QSet<QString> expected = {"personal_3m", "family_1m", "traffic_10gb", "solo"};
    EXPECT_EQ(bestValueCodes(list), expected);
    const QList<Plan> mapped = mapPlans(list);
    EXPECT_EQ(codesOf(mapped), (QStringList{"personal_1m", "personal_3m", "personal_12m", "family_1m", "family_3m",
                                            "family_12m", "traffic_10gb", "traffic_50gb", "solo"}));
    QStringList marked;
    for (const Plan& p : mapped)
        if (p.bestValue)
            marked << p.code;
    EXPECT_EQ(marked, (QStringList{"personal_3m", "family_1m", "traffic_10gb", "solo"}));
    EXPECT_EQ(codesOf(subscriptionPlansOf(mapped)),
              (QStringList{"personal_1m", "personal_3m", "personal_12m", "family_1m", "family_3m", "family_12m", "solo"}));
}

TEST(PlanList, DefaultTermWithAndWithoutAnOffer)
{
    const QList<Plan> plans = mapPlans({billing("personal_1m", 300, 1), billing("personal_3m", 810, 3),
                                        billing("personal_12m", 3240, 12), billing("family_1m", 500, 1)});
    auto none = [](const Plan&) { return std::optional<qint64>(); };
    // No offer: the shortest term.
    EXPECT_EQ(defaultPlanIn(plans, "personal", std::nullopt, none)->code, "personal_1m");
    // An offer on two terms: the discounted term with the lowest price per month.
    auto offer = [](const Plan& p) -> std::optional<qint64> {
        if (p.code == "personal_3m")
            return 600;    // 200 a month
        if (p.code == "personal_12m")
            return 2160;   // 180 a month
        return std::nullopt;
    };
    EXPECT_EQ(defaultPlanIn(plans, "personal", std::nullopt, offer)->code, "personal_12m");
    // The term of the previous selection wins while the family offers it.
    const std::optional<Plan> previous = plans[2];
    EXPECT_EQ(defaultPlanIn(plans, "personal", plans[1], offer)->code, "personal_3m");
    EXPECT_EQ(defaultPlanIn(plans, "family", previous, none)->code, "family_1m");
    // A family without plans: the first best-value plan of all.
    EXPECT_EQ(defaultPlanIn(plans, "gone", std::nullopt, none)->code, "personal_3m");
    EXPECT_FALSE(defaultPlan({}));
}
