// The promo-offer readers: the offer reply with its period rows, the plan
// family arithmetic and plan groups, the offer's time checks, and the
// display policy with its clamps and JSON round trip.
#include "core/offer_api.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A valid personal reply; `change` edits the "offer" member before it is sent.
QString replyWith(const std::function<void(Json&)>& change = {}, bool personal = true)
{
    Json offer = Json::parse(R"({"campaignId": "spring-1", "title": "  Весна  ", "text": " Скидка ",
        "target": {"planCode": "personal", "planTitle": " Личная "},
        "targets": [{"periodCode": "1m", "code": "personal_1m", "regularPriceRub": 299, "priceRub": 199}]})");
    offer[personal ? "offerToken" : "claimToken"] = "tok-1";
    if (change)
        change(offer);
    return jsonCompact(Json{{"offer", offer}});
}

std::string periodsOf(const std::optional<PromoOffer>& offer)
{
    if (!offer)
        return "no offer";
    std::string out;
    for (const OfferPeriod& p : offer->periods())
        out += p.periodCode.toStdString() + ":" + std::to_string(p.fullRub) + "/" + std::to_string(p.offerRub) + ":" +
               p.planCode.value_or("-").toStdString() + " ";
    return out;
}

}  // namespace

TEST(OfferReply, ReadsAValidReplyWithTrimmedTexts)
{
    const auto offer = parseOfferBody(replyWith());
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->campaignId(), "spring-1");
    EXPECT_EQ(offer->title(), "Весна");
    EXPECT_EQ(offer->text(), "Скидка");
    EXPECT_EQ(offer->planTitle(), "Личная");
    EXPECT_EQ(offer->offerToken(), QString("tok-1"));
    EXPECT_FALSE(offer->claimToken());
    EXPECT_EQ(offer->toString(), "PromoOffer(campaignId=spring-1, plan=personal, periods=1)");
    // The public reader wants the other token.
    EXPECT_FALSE(parsePublicOfferBody(replyWith()));
    const auto pub = parsePublicOfferBody(replyWith({}, false));
    ASSERT_TRUE(pub);
    EXPECT_EQ(pub->claimToken(), QString("tok-1"));
    EXPECT_FALSE(pub->offerToken());
}

TEST(OfferReply, RequiredMembersRefuseTheOffer)
{
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        bool kept;
    };
    const Case cases[] = {
        {"title of 300 units", [](Json& o) { o["title"] = std::string(300, 'a'); }, true},
        {"title of 301 units", [](Json& o) { o["title"] = " " + std::string(301, 'a') + " "; }, false},
        {"title with a line feed", [](Json& o) { o["title"] = "a\nb"; }, true},
        {"title with U+0007", [](Json& o) { o["title"] = "a\u0007b"; }, false},
        {"blank title", [](Json& o) { o["title"] = "   "; }, false},
        {"campaign id of 128 units", [](Json& o) { o["campaignId"] = std::string(128, 'c'); }, true},
        {"campaign id of 129 units", [](Json& o) { o["campaignId"] = std::string(129, 'c'); }, false},
        {"campaign id with a tab", [](Json& o) { o["campaignId"] = "a\tb"; }, false},
        {"campaign id as a number", [](Json& o) { o["campaignId"] = 7; }, false},
        {"traffic_ target", [](Json& o) { o["target"]["planCode"] = "traffic_50"; }, false},
        {"target without a plan code", [](Json& o) { o["target"].erase("planCode"); }, false},
        {"personal reply without offerToken", [](Json& o) { o.erase("offerToken"); }, false},
        {"offer token of 513 units", [](Json& o) { o["offerToken"] = std::string(513, 't'); }, false},
        {"no periods at all", [](Json& o) { o.erase("targets"); }, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseOfferBody(replyWith(c.change)).has_value(), c.kept) << c.name;
    EXPECT_FALSE(parseOfferBody(R"({"offer": null, "policy": {}})"));
    EXPECT_FALSE(parseOfferBody("{not json"));
    EXPECT_FALSE(parseOfferBody("[]"));
}

TEST(OfferReply, PeriodRows)
{
    struct Case {
        const char* name;
        const char* targets;   // "targets" member
        const char* periods;   // "target"."periods" member
        const char* expected;
    };
    const Case cases[] = {
        {"row without code dropped, fallback used with and without planCode",
         R"([{"periodCode": "1m", "regularPriceRub": 299, "priceRub": 199}])",
         R"([{"periodCode": "3m", "fullRub": 799, "offerRub": 599},
             {"periodCode": "6m", "planCode": "pro_6m", "fullRub": 1500, "offerRub": 999}])",
         "3m:799/599:- 6m:1500/999:pro_6m "},
        {"targets win over target.periods",
         R"([{"periodCode": "1m", "code": "personal_1m", "regularPriceRub": 299, "priceRub": 199}])",
         R"([{"periodCode": "3m", "fullRub": 799, "offerRub": 599}])", "1m:299/199:personal_1m "},
        {"period codes", "[]",
         R"([{"periodCode": "0m", "fullRub": 9, "offerRub": 5}, {"periodCode": "1000m", "fullRub": 9, "offerRub": 5},
             {"periodCode": "3M", "fullRub": 9, "offerRub": 5}, {"periodCode": " 3m", "fullRub": 9, "offerRub": 5},
             {"periodCode": "03m", "fullRub": 9, "offerRub": 5}, {"periodCode": "999m", "fullRub": 9, "offerRub": 5}])",
         "999m:9/5:- "},
        {"prices", "[]",
         R"([{"periodCode": "1m", "fullRub": 0.9, "offerRub": 5}, {"periodCode": "2m", "fullRub": 250, "offerRub": 199.99},
             {"periodCode": "3m", "fullRub": "300", "offerRub": 100}])",
         "2m:250/199:- "},
        {"plan code suffix must match the period", "[]",
         R"([{"periodCode": "3m", "planCode": "pro_6m", "fullRub": 9, "offerRub": 5},
             {"periodCode": "6m", "planCode": "pro_6m", "fullRub": 9, "offerRub": 5},
             {"periodCode": "3m", "planCode": "pro", "fullRub": 9, "offerRub": 5},
             {"periodCode": "3m", "planCode": "pro_x", "fullRub": 9, "offerRub": 5},
             {"periodCode": "1m", "planCode": "traffic_1m", "fullRub": 9, "offerRub": 5}])",
         "6m:9/5:pro_6m 3m:9/5:pro 3m:9/5:pro_x "},
        {"an over-long plan code is dropped, the row stays", "[]",
         R"([{"periodCode": "1m", "planCode": "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "fullRub": 9, "offerRub": 5}])",
         "1m:9/5:- "},
    };
    for (const Case& c : cases) {
        const auto offer = parseOfferBody(replyWith([&](Json& o) {
            o["targets"] = Json::parse(c.targets);
            o["target"]["periods"] = Json::parse(c.periods);
        }));
        EXPECT_EQ(periodsOf(offer), c.expected) << c.name;
    }
}

TEST(OfferReply, OptionalNumbers)
{
    struct Case {
        Json value;
        std::optional<int> discount;
        std::optional<int> uses;
    };
    const Case cases[] = {
        {100, std::nullopt, 100},      {0.5, std::nullopt, 0},      {99.9, 99, 99},
        {-3, std::nullopt, 0},         {2'000'000, std::nullopt, 1'000'000},
        {"5", std::nullopt, std::nullopt}, {1, 1, 1},
    };
    for (const Case& c : cases) {
        const auto offer = parseOfferBody(replyWith([&](Json& o) {
            o["discountPercent"] = c.value;
            o["usesLeft"] = c.value;
        }));
        ASSERT_TRUE(offer);
        EXPECT_EQ(offer->discountPercent(), c.discount) << c.value.dump();
        EXPECT_EQ(offer->usesLeft(), c.uses) << c.value.dump();
    }
}

TEST(OfferReply, EndDateAndUsesDecideWhetherTheDiscountIsActive)
{
    const QDateTime now(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    const auto past = parseOfferBody(replyWith([](Json& o) { o["validUntil"] = "2026-01-01T11:59:59Z"; }));
    ASSERT_TRUE(past);
    EXPECT_TRUE(past->expiredAt(now));
    EXPECT_FALSE(past->discountActiveAt(now));
    EXPECT_FALSE(past->expiredAt(now.addSecs(-1)));
    // Compared in UTC whatever the zone of `now`.
    EXPECT_TRUE(past->expiredAt(now.toOffsetFromUtc(3 * 3600)));

    const auto usedUp = parseOfferBody(replyWith([](Json& o) { o["usesLeft"] = 0; }));
    ASSERT_TRUE(usedUp);
    EXPECT_FALSE(usedUp->expiredAt(now));
    EXPECT_FALSE(usedUp->discountActiveAt(now));

    const auto open = parseOfferBody(replyWith([](Json& o) { o["validUntil"] = "someday"; }));
    ASSERT_TRUE(open);
    EXPECT_FALSE(open->validUntil());
    EXPECT_TRUE(open->discountActiveAt(now));
}

TEST(OfferPlans, FamilyAndPayCode)
{
    const std::pair<const char*, const char*> families[] = {
        {"basic_12m", "basic"}, {"basic_x", "basic_x"}, {"_3m", "_3m"}, {"pro_1000m", "pro_1000m"}, {"a_b_3m", "a_b"}};
    for (const auto& [code, family] : families)
        EXPECT_EQ(offerPlanFamily(code), family) << code;
    const std::tuple<const char*, const char*, const char*> pay[] = {
        {"pro_3m", "6m", "pro_6m"}, {"pro", "6m", "pro_6m"}, {"pro_6m", "6m", "pro_6m"}, {"pro_x", "1m", "pro_x_1m"}};
    for (const auto& [code, period, expected] : pay)
        EXPECT_EQ(offerPayPlanCode(code, period), expected) << code << " " << period;
}

TEST(OfferPlans, GroupsLookUpsAndDisplay)
{
    // Two families; the family of the target plan has no titled period.
    const auto offer = parseOfferBody(replyWith([](Json& o) {
        o["target"] = Json::parse(R"({"planCode": "personal_1m", "planTitle": "Личная"})");
        o["targets"] = Json::array();
        o["target"]["periods"] = Json::parse(R"([
            {"periodCode": "1m", "fullRub": 299, "offerRub": 199},
            {"periodCode": "1m", "planCode": "family_1m", "fullRub": 499, "offerRub": 399},
            {"periodCode": "12m", "fullRub": 2990, "offerRub": 1990},
            {"periodCode": "12m", "planCode": "family_12m", "fullRub": 4990, "offerRub": 3990}])");
    }));
    ASSERT_TRUE(offer);
    const auto groups = offer->planGroups();
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].family, "personal");
    EXPECT_EQ(groups[0].title, "Личная");   // the offer's title for the target family
    EXPECT_EQ(groups[0].periods.size(), 2);
    EXPECT_EQ(groups[1].family, "family");
    EXPECT_EQ(groups[1].title, "");
    EXPECT_EQ(groups[1].periodByCode("12m")->offerRub, 3990);
    EXPECT_FALSE(groups[1].periodByCode("3m"));
    // One group without a title: only the target family is shown.
    const auto shown = offer->displayPlans();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].family, "personal");

    EXPECT_EQ(offer->periodForPayCode("personal_12m")->offerRub, 1990);
    EXPECT_EQ(offer->periodForPayCode("family_1m")->offerRub, 399);
    EXPECT_FALSE(offer->periodForPayCode("family_3m"));
    EXPECT_EQ(offer->periodIn("family", "1m")->fullRub, 499);
    EXPECT_FALSE(offer->periodIn("pro", "1m"));

    // With a title on every group, all groups are shown in order of first appearance.
    const auto titled = parseOfferBody(replyWith([](Json& o) {
        o["targets"] = Json::parse(R"([
            {"periodCode": "1m", "code": "family_1m", "planTitle": "Семейная", "regularPriceRub": 499, "priceRub": 399},
            {"periodCode": "1m", "code": "personal_1m", "regularPriceRub": 299, "priceRub": 199}])");
    }));
    ASSERT_TRUE(titled);
    const auto all = titled->displayPlans();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].title, "Семейная");
    EXPECT_EQ(all[1].title, "Личная");
}

// --- Policy ---------------------------------------------------------------------

TEST(OfferPolicyReader, DefaultsAndTextForm)
{
    EXPECT_EQ(offerPolicyFromJson(Json::object()), kDefaultOfferPolicy);
    EXPECT_EQ(offerPolicyFromJson(Json("x")), kDefaultOfferPolicy);
    EXPECT_EQ(parseOfferPolicy("garbage"), kDefaultOfferPolicy);
    EXPECT_EQ(kDefaultOfferPolicy.toString(),
              "OfferPolicy(v1, screen=cooldown/86400s/max=0, refresh=0s, showcase=false, toast=once_per_campaign)");
    // A reply without an offer still brings its policy.
    EXPECT_EQ(parseOfferPolicy(R"({"offer": null, "policy": {"prices": {"applyToShowcase": true}}})")
                  .prices.applyToShowcase,
              true);
}

TEST(OfferPolicyReader, ClampsAndFallbacks)
{
    struct Case {
        const char* policy;
        std::function<qint64(const OfferPolicy&)> read;
        qint64 expected;
    };
    const auto screenCooldown = [](const OfferPolicy& p) { return qint64(p.screen.cooldown.count()); };
    const auto toastCooldown = [](const OfferPolicy& p) { return qint64(p.toast.cooldown.count()); };
    const auto every = [](const OfferPolicy& p) { return qint64(p.refresh.every.count()); };
    const auto cacheAge = [](const OfferPolicy& p) { return qint64(p.refresh.cacheMaxAge.count()); };
    const auto maxShows = [](const OfferPolicy& p) { return qint64(p.screen.maxShows); };
    const auto version = [](const OfferPolicy& p) { return qint64(p.policyVersion); };
    const Case cases[] = {
        {R"({"screen": {"mode": "cooldown", "cooldownS": 60}})", screenCooldown, 3600},
        {R"({"screen": {"mode": "every_launch", "cooldownS": 60}})", screenCooldown, 60},
        {R"({"screen": {"mode": "cooldown", "cooldownS": 0}})", screenCooldown, 0},
        {R"({"screen": {"mode": "once", "cooldownS": 0}})", screenCooldown, 0},
        {R"({"screen": {"mode": "every_launch", "cooldownS": 0}})", screenCooldown, 0},
        {R"({"screen": {"cooldownS": 7776000}})", screenCooldown, 2'592'000},
        {R"({"screen": {"cooldownS": -5}})", screenCooldown, 86'400},
        {R"({"screen": {"cooldownS": 7200.9}})", screenCooldown, 7200},
        {R"({"toast": {"cooldownS": 0}})", toastCooldown, 3600},
        {R"({"toast": {"cooldownS": "60"}})", toastCooldown, 86'400},
        {R"({"refresh": {"everyS": 100}})", every, 900},
        {R"({"refresh": {"everyS": 0}})", every, 0},
        {R"({"refresh": {"everyS": 9999999}})", every, 604'800},
        {R"({"refresh": {"cacheMaxAgeS": 0}})", cacheAge, 3600},
        {R"({"refresh": {"cacheMaxAgeS": -1}})", cacheAge, 2'592'000},
        {R"({"refresh": {"cacheMaxAgeS": 4000000000}})", cacheAge, 2'592'000},
        {R"({"screen": {"maxShows": 75}})", maxShows, 50},
        {R"({"screen": {"maxShows": 2.9}})", maxShows, 2},
        {R"({"screen": {"maxShows": -1}})", maxShows, 0},
        {R"({"screen": {"maxShows": "3"}})", maxShows, 0},
        {R"({"policyVersion": 0})", version, 1},
        {R"({"policyVersion": "2"})", version, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.read(offerPolicyFromJson(Json::parse(c.policy))), c.expected) << c.policy;
}

TEST(OfferPolicyReader, VersionAboveOneAndModeWords)
{
    const Json full = Json::parse(R"({"policyVersion": 2, "screen": {"mode": "once", "maxShows": 3},
        "prices": {"applyToShowcase": true}})");
    EXPECT_EQ(offerPolicyFromJson(full), kDefaultOfferPolicy);

    const auto p = offerPolicyFromJson(Json::parse(R"({"screen": {"mode": "sometimes", "stopAfterPaid": false,
        "requirePlansViewed": 0}, "toast": {"mode": 3}})"));
    EXPECT_EQ(p.screen.mode, OfferScreenMode::cooldown);
    EXPECT_EQ(p.toast.mode, OfferToastMode::oncePerCampaign);
    EXPECT_FALSE(p.screen.stopAfterPaid);
    EXPECT_TRUE(p.screen.requirePlansViewed);
    EXPECT_EQ(byWire<OfferToastMode>("off"), OfferToastMode::off);
    EXPECT_FALSE(byWire<OfferScreenMode>("Once"));
}

TEST(OfferPolicyReader, JsonRoundTripGivesAnEqualPolicy)
{
    OfferPolicy p;
    p.screen = {OfferScreenMode::everyLaunch, 60s, 7, false, true, false};
    p.refresh = {1800s, 7200s};
    p.prices.applyToShowcase = true;
    p.toast = {OfferToastMode::cooldown, 5400s};
    const OfferPolicy back = offerPolicyFromJson(p.toJson());
    EXPECT_EQ(back, p);
    EXPECT_EQ(jsonCompact(p.toJson()),
              R"({"policyVersion":1,"screen":{"mode":"every_launch","cooldownS":60,"maxShows":7,)"
              R"("requireExpiredSubscription":false,"requirePlansViewed":true,"stopAfterPaid":false},)"
              R"("refresh":{"everyS":1800,"cacheMaxAgeS":7200},"prices":{"applyToShowcase":true},)"
              R"("toast":{"mode":"cooldown","cooldownS":5400}})");
    EXPECT_EQ(offerPolicyFromJson(kDefaultOfferPolicy.toJson()), kDefaultOfferPolicy);
}

TEST(OfferRecords, TextForms)
{
    const OfferCheckout checkout{"spring-1", "ot", "personal_12m", "Личная", 12, 1990, true, "4242", 2990};
    EXPECT_EQ(checkout.toString(), "OfferCheckout(campaignId=spring-1, plan=personal_12m, saved=true)");
    EXPECT_EQ(offerClaimOutcomeName(OfferClaimOutcome::claimNotEligible), "claimNotEligible");
}
