// The content reply parser: what it keeps, cleans, cuts and drops.
#include "ui/content/content_model.h"

#include "core/json_read.h"

#include <gtest/gtest.h>

namespace {

QString dump(const Json& j)
{
    return QString::fromStdString(j.dump());
}

// A reply with one doc under "phone" holding `blocks`.
std::optional<ContentBundle> withBlocks(const Json& blocks)
{
    return parseContentBody(dump(Json{{"rev", 1}, {"docs", {{"phone", {{"id", 1}, {"blocks", blocks}}}}}}));
}

QList<ContentBlockKind> kindsOf(const ContentDoc& doc)
{
    QList<ContentBlockKind> kinds;
    for (const ContentBlockPtr& block : doc.blocks)
        kinds << block->kind();
    return kinds;
}

// A copy: the bundle is often a temporary.
ContentDoc phone(const std::optional<ContentBundle>& bundle)
{
    if (!bundle || !bundle->doc("phone"))
        return {};
    return *bundle->doc("phone");
}

Json text(const std::string& t)
{
    return Json{{"kind", "text"}, {"text", t}};
}

}  // namespace

TEST(ContentBody, LengthLimitAndRevisionAndTtl)
{
    // Exactly 131,072 UTF-16 units parse; one more is refused.
    const QString head = QStringLiteral(R"({"rev":1,"pad":")");
    const QString tail = QStringLiteral(R"("})");
    const QString fits = head + QString(kContentBodyLimit - head.size() - tail.size(), QLatin1Char('x')) + tail;
    ASSERT_EQ(fits.size(), kContentBodyLimit);
    EXPECT_TRUE(parseContentBody(fits));
    const QString over = head + QString(kContentBodyLimit - head.size() - tail.size() + 1, QLatin1Char('x')) + tail;
    EXPECT_FALSE(parseContentBody(over));

    struct Case {
        const char* body;
        std::optional<qint64> rev;
        int ttlS;
    };
    const Case cases[] = {
        {R"({"rev":0})", 0, 21'600},
        {R"({"rev":-1})", std::nullopt, 0},
        {R"({"rev":"3"})", std::nullopt, 0},
        {R"({"rev":1.5})", std::nullopt, 0},
        {R"({"rev":2.0})", 2, 21'600},
        {R"({})", std::nullopt, 0},
        {R"([1])", std::nullopt, 0},
        {R"({"rev":1)", std::nullopt, 0},
        {R"({"rev":1,"ttlS":10})", 1, 900},
        {R"({"rev":1,"ttlS":100000})", 1, 86'400},
        {R"({"rev":1,"ttlS":"x"})", 1, 21'600},
        {R"({"rev":1,"ttlS":3600.0})", 1, 3'600},
    };
    for (const Case& c : cases) {
        const std::optional<ContentBundle> bundle = parseContentBody(QString::fromUtf8(c.body));
        ASSERT_EQ(bundle.has_value(), c.rev.has_value()) << c.body;
        if (!bundle)
            continue;
        EXPECT_EQ(bundle->rev, *c.rev) << c.body;
        EXPECT_EQ(bundle->ttlS, c.ttlS) << c.body;
        EXPECT_TRUE(bundle->docs.isEmpty());
        EXPECT_TRUE(bundle->feed.isEmpty());
    }
}

TEST(ContentBody, SlotsDocsAndFeed)
{
    // Thirteen entries refuse the whole reply, even when none is valid; twelve are fine.
    Json docs = Json::object();
    for (int i = 0; i < 12; ++i)
        docs["s" + std::to_string(i)] = {{"id", i}, {"blocks", Json::array({text("a")})}};
    EXPECT_EQ(parseContentBody(dump(Json{{"rev", 1}, {"docs", docs}}))->docs.size(), 12);
    Json invalid = Json::object();
    for (int i = 0; i < 13; ++i)
        invalid["Bad" + std::to_string(i)] = 5;
    EXPECT_FALSE(parseContentBody(dump(Json{{"rev", 1}, {"docs", invalid}})));

    const Json block = Json::array({text("a")});
    const Json reply = {
        {"rev", 4},
        {"docs",
         {{"Home", {{"id", 1}, {"blocks", block}}},
          {"1tv", {{"id", 2}, {"blocks", block}}},
          {"home_promo", {{"id", 42}, {"ver", 3}, {"blocks", block}}},
          {"tv", {{"id", 3}, {"blocks", Json::array({{{"kind", "divider"}}, {{"kind", "divider"}}})}}},
          {"tg", {{"id", 4}, {"blocks", Json::array({{{"kind", "poll"}}})}}},
          {"site", {{"id", true}, {"blocks", block}}},
          {"bell", {{"id", "   "}, {"blocks", block}}},
          {"paywall", {{"id", " p\x07w "}, {"blocks", "x"}}},
          {"phone", {{"id", " ph\x07one "}, {"blocks", block}}}}},
    };
    const std::optional<ContentBundle> bundle = parseContentBody(dump(reply));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->slotNames(), (QStringList{"home_promo", "phone"}));
    EXPECT_EQ(bundle->doc("home_promo")->id, "d:42");
    EXPECT_EQ(bundle->doc("home_promo")->stateKey(), "d:42:3");
    EXPECT_EQ(bundle->doc("phone")->id, "phone");
    EXPECT_EQ(bundle->doc("phone")->stateKey(), "phone:0");
    EXPECT_EQ(bundle->unknownKinds, QStringList{"poll"});
    EXPECT_EQ(bundle->doc("tv"), nullptr);

    // The feed keeps the first 20 docs that survive.
    Json feed = Json::array({Json{{"id", "x"}, {"blocks", Json::array()}}});
    for (int i = 0; i < 25; ++i)
        feed.push_back({{"id", i}, {"blocks", block}});
    const std::optional<ContentBundle> withFeed = parseContentBody(dump(Json{{"rev", 1}, {"feed", feed}}));
    ASSERT_EQ(withFeed->feed.size(), 20);
    EXPECT_EQ(withFeed->feed.first().id, "d:0");
    EXPECT_EQ(withFeed->feed.last().id, "d:19");
}

TEST(ContentBody, DocHeaderFields)
{
    const Json reply = {{"rev", 1},
                        {"docs",
                         {{"phone",
                           {{"id", "p"},
                            {"title", std::string(90, 't')},
                            {"tone", "critical"},
                            {"createdAt", "2026-03-01T10:00:00Z"},
                            {"dismissible", "true"},
                            {"effectiveFrom", " 2024-03-01 "},
                            {"blocks", Json::array({text("a")})}}},
                          {"tv",
                           {{"id", "t"},
                            {"tone", "urgent"},
                            {"dismissible", true},
                            {"effectiveFrom", "2023-02-29"},
                            {"blocks", Json::array({text("a")})}}}}}};
    const std::optional<ContentBundle> bundle = parseContentBody(dump(reply));
    ASSERT_TRUE(bundle);
    const ContentDoc& p = *bundle->doc("phone");
    EXPECT_EQ(p.title->size(), 80);
    EXPECT_EQ(p.tone, ContentTone::critical);
    EXPECT_EQ(p.createdAt, QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC));
    EXPECT_FALSE(p.dismissible);
    EXPECT_EQ(p.effectiveFrom, QDate(2024, 3, 1));
    const ContentDoc& t = *bundle->doc("tv");
    EXPECT_EQ(t.tone, ContentTone::low);
    EXPECT_TRUE(t.dismissible);
    EXPECT_FALSE(t.effectiveFrom);
}

TEST(ContentDay, Forms)
{
    EXPECT_EQ(parseContentDay(" 2024-03-01 "), QDate(2024, 3, 1));
    EXPECT_EQ(parseContentDay("2024-02-29"), QDate(2024, 2, 29));
    for (const char* bad : {"2024-3-01", "2024-03-1", "2023-02-29", "2024-02-30", "24-03-01", "2024/03/01", ""})
        EXPECT_FALSE(parseContentDay(QString::fromLatin1(bad))) << bad;
}

TEST(ContentBlocks, CapsAndTheTextBudget)
{
    Json titles = Json::array();
    for (int i = 0; i < 45; ++i)
        titles.push_back({{"kind", "title"}, {"text", "T"}});
    EXPECT_EQ(phone(withBlocks(titles)).blocks.size(), 40);

    // Each list holds 8 × 300 + 0 = 2,400 units: after 13 blocks 1,568 of
    // the 32,768 are left, so the fourteenth is kept whole and no more.
    Json lists = Json::array();
    Json items = Json::array();
    for (int i = 0; i < 8; ++i)
        items.push_back(std::string(300, 'a'));
    for (int i = 0; i < 20; ++i)
        lists.push_back({{"kind", "list"}, {"items", items}});
    const ContentDoc& doc = phone(withBlocks(lists));
    ASSERT_EQ(doc.blocks.size(), 14);
    EXPECT_EQ(doc.blocks.last()->as<ContentListBlock>()->items.size(), 8);
}

TEST(ContentBlocks, CleaningByCodePoint)
{
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    const Json blocks = Json::array({
        {{"kind", "title"}, {"text", "\x07Word\r\n"}},
        {{"kind", "title"}, {"text", std::string(130, 'w')}},
        {{"kind", "text"}, {"text", emoji.repeated(1'201).toStdString()}},
        {{"kind", "text"}, {"text", "a\tb\nc\xE2\x80\xA8" "d\xE2\x80\xAE" "e"}},
        {{"kind", "lead"}, {"text", " \x01 "}},
    });
    const ContentDoc& doc = phone(withBlocks(blocks));
    ASSERT_EQ(doc.blocks.size(), 4);
    EXPECT_EQ(doc.blocks[0]->as<ContentTitleBlock>()->text, "Word");
    EXPECT_EQ(doc.blocks[1]->as<ContentTitleBlock>()->text.size(), 120);
    const QString kept = doc.blocks[2]->as<ContentTextBlock>()->text;
    EXPECT_EQ(kept.size(), 2'400);
    EXPECT_EQ(kept, emoji.repeated(1'200));
    EXPECT_EQ(doc.blocks[3]->as<ContentTextBlock>()->text, "a\tb\ncde");
}

TEST(ContentBlocks, DividersCollapse)
{
    const Json div = {{"kind", "divider"}};
    const ContentDoc& doc = phone(withBlocks(Json::array({div, text("a"), div, div, {{"kind", "title"}, {"text", "t"}}, div})));
    EXPECT_EQ(kindsOf(doc), (QList<ContentBlockKind>{ContentBlockKind::text, ContentBlockKind::divider,
                                                      ContentBlockKind::title}));
}

TEST(ContentBlocks, IdsKindsAndFields)
{
    const Json blocks = Json::array({
        {{"kind", "text"}, {"id", "intro.1"}, {"text", "a"}, {"tone", "muted"}},   // 0
        {{"kind", "Poll"}},                                                       // 1: not a kind name
        {{"kind", 5}},                                                            // 2
        {{"kind", "lead"}, {"text", "l"}},                                        // 3
        {{"kind", "lead"}, {"id", std::string(65, 'i')}, {"text", "l"}},          // 4
        {{"kind", "title"}, {"text", "t"}, {"level", 2}},                         // 5
        {{"kind", "title"}, {"text", "t"}, {"level", "2"}},                       // 6
        {{"kind", "steps"}, {"items", {"one", 3, " ", "two"}}},                   // 7
        {{"kind", "steps"}, {"items", "one"}},                                    // 8: dropped
        {{"kind", "list"}, {"title", "L"}, {"items", Json::array({"a"})}},        // 9
        {{"kind", "keyfield"}, {"source", "subUrl"}},                             // 10
        {{"kind", "keyfield"}, {"source", "other"}},                              // 11: dropped
        {{"kind", "callout"}, {"text", "c"}, {"tone", "danger"}},                 // 12
        {{"kind", "callout"}, {"text", "c"}, {"tone", "info"}},                   // 13
        {{"kind", "callout"}, {"text", "c"}, {"tone", "warn"}},                   // 14
        {{"kind", "callout"}, {"text", "c"}, {"tone", "loud"}},                   // 15
        {{"kind", "callout"}, {"text", "c"}},                                     // 16
        {{"kind", "carousel"}},                                                   // 17: unknown
    });
    const std::optional<ContentBundle> bundle = withBlocks(blocks);
    const ContentDoc& doc = phone(bundle);
    ASSERT_EQ(doc.blocks.size(), 13);
    EXPECT_EQ(bundle->unknownKinds, QStringList{"carousel"});

    const auto* t = doc.blocks[0]->as<ContentTextBlock>();
    EXPECT_EQ(t->id, "intro.1");
    EXPECT_EQ(t->tone, ContentTextTone::muted);
    EXPECT_EQ(doc.blocks[1]->id, "lead#3");
    EXPECT_EQ(doc.blocks[2]->id, "lead#4");
    EXPECT_EQ(doc.blocks[3]->as<ContentTitleBlock>()->level, 2);
    EXPECT_EQ(doc.blocks[4]->as<ContentTitleBlock>()->level, 1);
    EXPECT_EQ(doc.blocks[5]->as<ContentStepsBlock>()->items, (QStringList{"one", "two"}));
    EXPECT_EQ(doc.blocks[6]->as<ContentListBlock>()->title, "L");
    EXPECT_EQ(doc.blocks[7]->kind(), ContentBlockKind::keyField);
    const ContentCalloutTone tones[] = {ContentCalloutTone::danger, ContentCalloutTone::info, ContentCalloutTone::warn,
                                        ContentCalloutTone::warn, ContentCalloutTone::warn};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(doc.blocks[8 + i]->as<ContentCalloutBlock>()->tone, tones[i]) << i;
}

TEST(ContentBlocks, LinkTargets)
{
    struct Case {
        const char* name;
        Json block;
        bool kept;
        std::optional<ContentAction> action;
        std::optional<QString> url;
    };
    const std::string allowed = "https://tarnwick.net/help";
    const Case cases[] = {
        {"action only", {{"kind", "button"}, {"label", "Plans"}, {"action", "open_plans"}}, true,
         ContentAction::openPlans, std::nullopt},
        {"allowed url only", {{"kind", "button"}, {"label", "Go"}, {"url", allowed}}, true, std::nullopt,
         QString::fromStdString(allowed)},
        {"open_url with an allowed url",
         {{"kind", "link"}, {"label", "Go"}, {"action", "open_url"}, {"url", allowed}}, true, ContentAction::openUrl,
         QString::fromStdString(allowed)},
        {"open_url without url", {{"kind", "button"}, {"label", "Go"}, {"action", "open_url"}}, false},
        {"open_url with a foreign url",
         {{"kind", "button"}, {"label", "Go"}, {"action", "open_url"}, {"url", "https://evil.test/"}}, false},
        {"action and url", {{"kind", "button"}, {"label", "Go"}, {"action", "open_plans"}, {"url", allowed}}, false},
        {"unknown action", {{"kind", "button"}, {"label", "Go"}, {"action", "launch"}}, false},
        {"foreign url", {{"kind", "link"}, {"label", "Go"}, {"url", "http://tarnwick.net/"}}, false},
        {"neither", {{"kind", "link"}, {"label", "Go"}}, false},
        {"no label", {{"kind", "button"}, {"action", "open_plans"}}, false},
        {"empty action, url", {{"kind", "button"}, {"label", "Go"}, {"action", ""}, {"url", allowed}}, true,
         std::nullopt, QString::fromStdString(allowed)},
    };
    for (const Case& c : cases) {
        const ContentDoc& doc = phone(withBlocks(Json::array({c.block})));
        ASSERT_EQ(doc.blocks.size(), c.kept ? 1 : 0) << c.name;
        if (!c.kept)
            continue;
        const ContentBlock& b = *doc.blocks.first();
        const auto action = b.kind() == ContentBlockKind::button ? b.as<ContentButtonBlock>()->action
                                                                 : b.as<ContentLinkBlock>()->action;
        const auto url = b.kind() == ContentBlockKind::button ? b.as<ContentButtonBlock>()->url
                                                              : b.as<ContentLinkBlock>()->url;
        EXPECT_EQ(action, c.action) << c.name;
        EXPECT_EQ(url, c.url) << c.name;
    }
    const ContentDoc& primary =
        phone(withBlocks(Json::array({{{"kind", "button"}, {"label", "P"}, {"action", "open_support"}, {"style", "primary"}}})));
    EXPECT_TRUE(primary.blocks.first()->as<ContentButtonBlock>()->primary);
    EXPECT_EQ(contentActionFromWire("tg_add_proxy"), ContentAction::tgAddProxy);
    EXPECT_EQ(contentActionFromWire("Open_plans"), std::nullopt);
    EXPECT_EQ(contentActionWire(ContentAction::copyKey), "copy_key");
}

TEST(ContentDocs, DirectUrl)
{
    const Json open = {{"kind", "button"}, {"label", "Go"}, {"action", "open_url"}, {"url", "https://t.me/x"}};
    const Json plainUrl = {{"kind", "button"}, {"label", "Go"}, {"url", "https://t.me/x"}};
    EXPECT_EQ(phone(withBlocks(Json::array({open}))).directUrl(), "https://t.me/x");
    EXPECT_EQ(phone(withBlocks(Json::array({open, {{"kind", "divider"}}}))).directUrl(), "https://t.me/x");
    EXPECT_EQ(phone(withBlocks(Json::array({plainUrl}))).directUrl(), std::nullopt);
    EXPECT_EQ(phone(withBlocks(Json::array({open, text("a")}))).directUrl(), std::nullopt);
}
