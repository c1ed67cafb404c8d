// The uninstall retention offer: the request body, the reply reader with
// its declines, and the order of the offered periods.
#include "core/retention_offer.h"

#include <gtest/gtest.h>

namespace {

Json available(Json periods = Json::parse(R"([{"code": "p_1m", "periodCode": "1m", "offerRub": 299}])"))
{
    Json reply = Json::parse(R"({"available": true, "campaignId": "stay-1", "title": " Останьтесь ",
        "offerToken": "rt-1", "autoRenew": true})");
    reply["periods"] = std::move(periods);
    return reply;
}

std::string order(const QList<RetentionPeriod>& periods)
{
    std::string out;
    for (const RetentionPeriod& p : periods)
        out += p.periodCode.toStdString() + "=" + std::to_string(p.perMonth()) + " ";
    return out;
}

Json period(const char* code, qint64 offerRub)
{
    return Json{{"code", std::string("p_") + code}, {"periodCode", code}, {"offerRub", offerRub}};
}

}  // namespace

TEST(RetentionOffer, BuildBody)
{
    EXPECT_EQ(jsonCompact(RetentionOffer::buildBody("0.1.10")),
              R"({"trigger":"uninstall","build":"modern","version":"0.1.10"})");
}

TEST(RetentionOffer, ReadsAnAvailableOffer)
{
    Json reply = available();
    reply["body"] = " Скидка ";
    reply["acceptLabel"] = "   ";
    reply["declineLabel"] = " Удалить ";
    reply["discountPercent"] = "40";
    const RetentionOffer offer = RetentionOffer::parse(reply);
    ASSERT_TRUE(offer.available);
    EXPECT_FALSE(offer.reason);
    EXPECT_EQ(offer.title, " Останьтесь ");   // used as received
    EXPECT_EQ(offer.body, " Скидка ");
    EXPECT_EQ(offer.acceptLabel, "Забрать скидку");
    EXPECT_EQ(offer.declineLabel, "Удалить");
    EXPECT_EQ(offer.discountPercent, 40);
    EXPECT_TRUE(offer.autoRenew);
    EXPECT_EQ(offer.offerToken, "rt-1");
    ASSERT_EQ(offer.periods.size(), 1);
    EXPECT_EQ(offer.periods[0].code, "p_1m");

    const RetentionOffer plain = RetentionOffer::parse(available());
    EXPECT_EQ(plain.declineLabel, "Всё равно удалить");
    EXPECT_EQ(plain.discountPercent, 0);
}

TEST(RetentionOffer, Declines)
{
    struct Case {
        const char* name;
        Json reply;
        const char* reason;   // nullptr: available
    };
    const auto with = [](const char* key, Json value) {
        Json r = available();
        r[key] = std::move(value);
        return r;
    };
    const Case cases[] = {
        {"not an object", Json::array(), "server_error"},
        {"available as text", with("available", "true"), "server_error"},
        {"declined with a reason", Json::parse(R"({"available": false, "reason": "recent_payment"})"), "recent_payment"},
        {"declined without a reason", Json::parse(R"({"available": false, "reason": ""})"), "server_error"},
        {"offer price 0", available(Json::parse(R"([{"code": "p_1m", "periodCode": "1m", "offerRub": 0}])")),
         "server_error"},
        {"offer price not a number", available(Json::parse(R"([{"code": "p_1m", "offerRub": "cheap"}])")),
         "server_error"},
        {"period without code", available(Json::parse(R"([{"periodCode": "1m", "offerRub": 100}])")), "server_error"},
        {"no title", with("title", ""), "server_error"},
        {"token not a text", with("offerToken", 5), "server_error"},
        {"one good period among bad ones",
         available(Json::parse(R"([7, {"offerRub": 5}, {"code": "p_3m", "offerRub": 1}])")), nullptr},
    };
    for (const Case& c : cases) {
        const RetentionOffer offer = RetentionOffer::parse(c.reply);
        EXPECT_EQ(offer.available, c.reason == nullptr) << c.name;
        if (c.reason) {
            EXPECT_EQ(offer.reason, QString(c.reason)) << c.name;
            EXPECT_TRUE(offer.periods.isEmpty() && offer.title.isEmpty() && offer.offerToken.isEmpty()) << c.name;
        }
    }
    EXPECT_EQ(RetentionOffer::declined(std::nullopt).reason, QString("server_error"));
    EXPECT_EQ(RetentionOffer::declined(QString("no_network")).reason, QString("no_network"));
}

TEST(RetentionOffer, PriceReading)
{
    const std::pair<Json, qint64> cases[] = {{299.9, 299}, {"299", 299}, {"+12", 12}, {"2.5", 0}, {true, 0}};
    for (const auto& [value, expected] : cases) {
        Json p = Json::parse(R"({"code": "p", "periodCode": "1m", "offerRub": 1})");
        p["fullRub"] = value;
        const RetentionOffer offer = RetentionOffer::parse(available(Json::array({p})));
        ASSERT_TRUE(offer.available) << value.dump();
        EXPECT_EQ(offer.periods[0].fullRub, expected) << value.dump();
    }
}

TEST(RetentionOffer, BestPeriods)
{
    const auto best = [](Json periods) { return order(RetentionOffer::parse(available(periods)).bestPeriods()); };
    EXPECT_EQ(best(Json::array({period("1m", 299), period("3m", 799), period("12m", 2388)})),
              "12m=199 3m=266 1m=299 ");
    EXPECT_EQ(best(Json::array({period("6m", 1800), period("12m", 3600)})), "12m=300 6m=300 ");
    EXPECT_EQ(best(Json::array({period("1m", 500), period("2m", 800), period("3m", 900), period("4m", 1000),
                                period("5m", 1000), period("6m", 1080)})),
              "6m=180 5m=200 4m=250 3m=300 ");
    EXPECT_EQ(best(Json::array({period("1m", 500), period("2m", 800), period("3m", 900), period("4m", 1000)})),
              "4m=250 3m=300 2m=400 1m=500 ");
    // No digits: no months, and the month price is the whole price.
    const RetentionOffer odd = RetentionOffer::parse(available(Json::array({period("year", 1200)})));
    EXPECT_EQ(odd.periods[0].months(), 0);
    EXPECT_EQ(odd.periods[0].perMonth(), 1200);
}
