// The support contacts reply and its cached copy: which links and texts are
// kept, and which cached values are refused.
#include "core/support_contacts.h"

#include <gtest/gtest.h>

namespace {

std::string linksOf(const std::optional<SupportContacts>& c)
{
    if (!c)
        return "none";
    return std::string(c->telegram ? "telegram " : "") + (c->email ? "email " : "") + "hours=" +
           c->hours.toStdString();
}

}  // namespace

TEST(SupportContactsBody, LinksAndTexts)
{
    struct Case {
        const char* name;
        const char* body;
        const char* links;
    };
    const Case cases[] = {
        {"only hours", R"({"hours": "10-22"})", "hours=10-22"},
        {"nothing usable", R"({"telegram": {"url": "https://t.me/x"}, "hours": 5})", "none"},
        {"telegram over https", R"({"telegram": {"url": "https://t.me/x", "username": "@x"}})", "telegram hours="},
        {"telegram over http", R"({"telegram": {"url": "http://t.me/x", "username": "@x"}, "hours": "h"})", "hours=h"},
        {"user info", R"({"telegram": {"url": "https://u:p@t.me/x", "title": "T"}, "hours": "h"})", "hours=h"},
        {"no label", R"({"telegram": {"url": "https://t.me/x", "username": " "}, "hours": "h"})", "hours=h"},
        {"mailto kept", R"({"email": {"url": "mailto:help@x.test", "address": "help@x.test"}})", "email hours="},
        {"empty mailto", R"({"email": {"url": "mailto:", "address": "a@b"}, "hours": "h"})", "hours=h"},
        {"other scheme", R"({"email": {"url": "tg://resolve", "title": "T"}, "hours": "h"})", "hours=h"},
        {"not an object", R"(["hours"])", "none"},
        {"not json", "hours", "none"},
        {"empty", "", "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(linksOf(parseSupportContactsBody(c.body)), c.links) << c.name;

    const auto texts = parseSupportContactsBody(
        QString::fromStdString(Json{{"hours", std::string(201, 'h')}, {"responseTime", " a\tb "}}.dump()));
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->hours, QString(200, 'h'));
    EXPECT_EQ(texts->responseTime, "a b");
    EXPECT_FALSE(parseSupportContactsBody(R"({"hours": ")" + QString(16'400, 'h') + R"("})"));
}

TEST(SupportContactsBody, CachedCopy)
{
    const QString body = R"({"hours": "10-22"})";
    const auto encoded = [&body](const Json& schema, const Json& ms) {
        Json doc = Json::object();
        doc["schema"] = schema;
        doc["fetchedAtMs"] = ms;
        doc["body"] = body.toStdString();
        return QString::fromStdString(doc.dump());
    };
    const auto good = decodeSupportContactsCache(encoded(1, 1'767'268'800'000LL));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->body, body);
    EXPECT_EQ(good->contacts.hours, "10-22");
    EXPECT_EQ(good->fetchedAt.toMSecsSinceEpoch(), 1'767'268'800'000LL);
    // A stamp that is not a whole number gives the epoch.
    EXPECT_EQ(decodeSupportContactsCache(encoded(1, "x"))->fetchedAt.toMSecsSinceEpoch(), 0);
    EXPECT_FALSE(decodeSupportContactsCache(encoded(2, 0)));
    EXPECT_FALSE(decodeSupportContactsCache(encoded(1, 9'000'000'000'000'000'000ULL)));
    EXPECT_FALSE(decodeSupportContactsCache(R"({"schema": 1, "body": "{}"})"));
    EXPECT_FALSE(decodeSupportContactsCache(""));
    EXPECT_FALSE(decodeSupportContactsCache(QString(32'769, ' ')));
}
