// The promo feed parser: limits, clamps, drops and the URL and emoji checks.
#include "ui/promo/sidebar_promo.h"
#include "tarnwick/build_settings.h"

#include <gtest/gtest.h>

inline namespace ui_sidebar_promo_test {

Json parsed(const char* text)
{
    return Json::parse(text);
}

QString feedWith(const QString& slides, const QString& extra = QString())
{
    return QStringLiteral(R"({"rev":1,"slides":[)") + slides + QStringLiteral("]") + extra + QStringLiteral("}");
}

QString card(const QString& id)
{
    return QStringLiteral(R"({"id":"%1","title":"T","action":{"type":"screen","screen":"plans"}})").arg(id);
}

std::optional<PromoModal> modalOf(const char* text)
{
    return parsePromoModal(parsed(text));
}

QString repeated(QChar c, int n)
{
    return QString(n, c);
}

// A text block of `n` visible characters.
QString textBlock(int n)
{
    return QStringLiteral(R"({"kind":"text","text":"%1"})").arg(repeated(QLatin1Char('a'), n));
}

std::optional<PromoModal> modalOfBlocks(const QStringList& blocks)
{
    const QString text = QStringLiteral(R"({"title":"M","blocks":[)") + blocks.join(',') + QStringLiteral("]}");
    return parsePromoModal(Json::parse(text.toStdString()));
}

}  // namespace ui_sidebar_promo_test

TEST(PromoFeedParse, BodyLimitInUtf16Units)
{
    const QString head = QStringLiteral(R"({"rev":1,"slides":[],"pad":")");
    const QString tail = QStringLiteral("\"}");
    const QString exact = head + repeated(QLatin1Char('x'), int(kPromoFeedBodyLimit - head.size() - tail.size())) + tail;
    ASSERT_EQ(exact.size(), kPromoFeedBodyLimit);
    EXPECT_TRUE(parsePromoFeed(exact));
    const QString over = head + repeated(QLatin1Char('x'), int(kPromoFeedBodyLimit + 1 - head.size() - tail.size())) + tail;
    EXPECT_FALSE(parsePromoFeed(over));
}

TEST(PromoFeedParse, TopLevelRules)
{
    struct Case {
        const char* body;
        std::optional<qint64> rev;   // none: rejected
    };
    const Case cases[] = {
        {R"({"rev":3.0,"slides":[]})", 3},
        {R"({"rev":0,"slides":[]})", 0},
        {R"({"rev":3.5,"slides":[]})", std::nullopt},
        {R"({"rev":-1,"slides":[]})", std::nullopt},
        {R"({"rev":"3","slides":[]})", std::nullopt},
        {R"({"slides":[]})", std::nullopt},
        {R"({"rev":1})", std::nullopt},
        {R"({"rev":1,"slides":{}})", std::nullopt},
        {R"([1])", std::nullopt},
        {R"(not json)", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<PromoFeed> feed = parsePromoFeed(QString::fromUtf8(c.body));
        EXPECT_EQ(feed.has_value(), c.rev.has_value()) << c.body;
        if (feed && c.rev) {
            EXPECT_EQ(feed->rev, *c.rev) << c.body;
        }
    }
}

TEST(PromoFeedParse, AutoplayAndTimeToLiveClamps)
{
    struct Case {
        const char* extra;
        int autoplayS;
        int ttlS;
    };
    const Case cases[] = {
        {"", 0, 3'600},
        {R"(,"autoplayS":1,"ttlS":10)", 3, 300},
        {R"(,"autoplayS":45,"ttlS":100000)", 30, 86'400},
        {R"(,"autoplayS":0,"ttlS":600)", 0, 600},
        {R"(,"autoplayS":-5,"ttlS":"600")", 0, 3'600},
        {R"(,"autoplayS":7.0,"ttlS":1.5)", 7, 3'600},
    };
    for (const Case& c : cases) {
        const std::optional<PromoFeed> feed = parsePromoFeed(feedWith(QString(), QString::fromUtf8(c.extra)));
        ASSERT_TRUE(feed) << c.extra;
        EXPECT_EQ(feed->autoplayS, c.autoplayS) << c.extra;
        EXPECT_EQ(feed->ttlS, c.ttlS) << c.extra;
    }
}

TEST(PromoFeedParse, TenSlidesAtMostAndTheFirstOfAnIdWins)
{
    QStringList twelve;
    for (int i = 0; i < 12; ++i)
        twelve << card(QStringLiteral("s%1").arg(i));
    const std::optional<PromoFeed> many = parsePromoFeed(feedWith(twelve.join(',')));
    ASSERT_TRUE(many);
    EXPECT_EQ(many->slides.size(), 10);
    EXPECT_EQ(many->rejected, 0);
    EXPECT_EQ(many->slides.back().id, "s9");

    const QString second = QStringLiteral(R"({"id":"a","title":"Second","action":{"type":"screen","screen":"plans"}})");
    const std::optional<PromoFeed> twice = parsePromoFeed(feedWith(card("a") + "," + second + ",7"));
    ASSERT_TRUE(twice);
    ASSERT_EQ(twice->slides.size(), 1);
    EXPECT_EQ(twice->slides[0].title, "T");
    EXPECT_EQ(twice->rejected, 2);
}

TEST(PromoSlideParse, KindsTitlesAndActions)
{
    struct Case {
        const char* name;
        const char* wire;
        bool kept;
    };
    const Case cases[] = {
        {"card", R"({"id":"a","title":"T","action":{"type":"screen","screen":"plans"}})", true},
        {"card without title", R"({"id":"a","action":{"type":"screen","screen":"plans"}})", false},
        {"card title of control characters", R"({"id":"a","title":"\u0001\u0002","action":{"type":"screen","screen":"plans"}})", false},
        {"card without action", R"({"id":"a","title":"T"})", false},
        {"card with a bad screen", R"({"id":"a","title":"T","action":{"type":"screen","screen":"home"}})", false},
        {"offer bare", R"({"id":"a","kind":"offer"})", true},
        {"offer with null action", R"({"id":"a","kind":"offer","action":null})", true},
        {"offer with a bad action", R"({"id":"a","kind":"offer","action":{"type":"nope"}})", false},
        {"unknown kind", R"({"id":"a","kind":"banner","title":"T","action":{"type":"screen","screen":"plans"}})", false},
        {"close on a slide", R"({"id":"a","title":"T","action":{"type":"close"}})", false},
        {"upper-case id", R"({"id":"A","title":"T","action":{"type":"screen","screen":"plans"}})", false},
        {"id of 33", R"({"id":"a12345678901234567890123456789012","title":"T","action":{"type":"screen","screen":"plans"}})", false},
        {"id of 32 with - and _", R"({"id":"a-_45678901234567890123456789012","title":"T","action":{"type":"screen","screen":"plans"}})", true},
        {"not an object", R"("a")", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parsePromoSlide(parsed(c.wire)).has_value(), c.kept) << c.name;

    const auto offer = parsePromoSlide(parsed(R"({"id":"a","kind":"offer","badge":"B","endsAt":"2026-02-01T00:00:00Z"})"));
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->action, PromoAction(PromoGo{PromoLink{std::nullopt, PromoScreen::offer}}));
    EXPECT_FALSE(offer->title);
    EXPECT_FALSE(offer->badge);
    EXPECT_FALSE(offer->endsAt);

    const auto friends = parsePromoSlide(parsed(R"({"id":"a","title":"T","badge":"-20%","endsAt":"2026-02-01T00:00:00Z",
        "action":{"type":"screen","screen":"friends"}})"));
    ASSERT_TRUE(friends);
    EXPECT_EQ(friends->action, PromoAction(PromoGo{PromoLink{std::nullopt, PromoScreen::referral}}));
    EXPECT_EQ(friends->badge, "-20%");
    EXPECT_EQ(friends->endsAt, QDateTime(QDate(2026, 2, 1), QTime(0, 0), Qt::UTC));
    EXPECT_FALSE(friends->endedAt(QDateTime(QDate(2026, 1, 31), QTime(23, 59, 59), Qt::UTC)));
    EXPECT_TRUE(friends->endedAt(QDateTime(QDate(2026, 2, 1), QTime(0, 0), Qt::UTC)));
}

TEST(PromoSlideParse, TextLimitsAndCleaning)
{
    const QString seventy = repeated(QLatin1Char('t'), 70);
    const Json wire = {{"id", "a"},
                       {"title", ("  " + seventy + "  ").toStdString()},
                       {"text", "one\ntwo\u2028 three\u0007"},
                       {"emoji", "\xF0\x9F\x8E\x81"},
                       {"badge", "   "},
                       {"icon", "Gift"},
                       {"style", "gift"},
                       {"ver", 4},
                       {"action", {{"type", "url"}, {"url", "http://example.com/x"}}}};
    const auto slide = parsePromoSlide(wire);
    ASSERT_TRUE(slide);
    // The cut comes before the trim: the two leading blanks take two of the 60.
    EXPECT_EQ(slide->title, repeated(QLatin1Char('t'), 58));
    EXPECT_EQ(slide->text, "one two three");
    EXPECT_EQ(slide->emoji, QString::fromUtf8("\xF0\x9F\x8E\x81"));
    EXPECT_FALSE(slide->badge);
    EXPECT_FALSE(slide->icon);
    EXPECT_EQ(slide->style, PromoTileStyle::gift);
    EXPECT_EQ(slide->ver, 4);
    EXPECT_EQ(slide->action, PromoAction(PromoGo{PromoLink{"http://example.com/x", std::nullopt}}));
}

TEST(PromoSlideParse, OfferCampaignForms)
{
    const std::pair<std::string, bool> cases[] = {
        {"oc_a", true},
        {"oc_" + std::string(40, 'z'), true},
        {"oc_summer2026", true},
        {"oc_" + std::string(41, 'z'), false},
        {"oc_", false},
        {"oc_Summer", false},
        {"xc_a", false},
    };
    for (const auto& [campaign, kept] : cases) {
        const Json wire = {{"id", "a"}, {"kind", "offer"}, {"offerCampaign", campaign}};
        const auto slide = parsePromoSlide(wire);
        ASSERT_TRUE(slide) << campaign;
        EXPECT_EQ(slide->offerCampaign.has_value(), kept) << campaign;
    }
}

TEST(PromoSlideParse, ImageFitAndUrl)
{
    struct Case {
        const char* image;
        bool kept;
    };
    const Case cases[] = {
        {R"({"url":"https://cdn.tarnwick.net/a.webp"})", true},
        {R"({"fit":"art","url":"https://tarnwick.org/a.webp"})", true},
        {R"({"fit":"cover","url":"https://tarnwick.net/a.webp"})", false},
        {R"({"url":"http://tarnwick.net/a.webp"})", false},
        {R"({"url":"https://tarnwick.net:8443/a.webp"})", false},
        {R"({"url":"https://tarnwick.net:443/a.webp"})", true},
        {R"({"url":"https://example.com/a.webp"})", false},
        {R"({"url":"https://eviltarnwick.net/a.webp"})", false},
        {R"("https://tarnwick.net/a.webp")", false},
    };
    for (const Case& c : cases) {
        const std::string wire = std::string(R"({"id":"a","kind":"offer","image":)") + c.image + "}";
        const auto slide = parsePromoSlide(Json::parse(wire));
        ASSERT_TRUE(slide) << c.image;
        EXPECT_EQ(slide->imageUrl.has_value(), c.kept) << c.image;
    }
}

TEST(PromoModalParse, ActionsInsideAndOutsideADialog)
{
    const Json close = {{"type", "close"}};
    const Json modal = {{"type", "modal"}, {"modal", {{"title", "M"}}}};
    EXPECT_FALSE(parsePromoAction(close));
    EXPECT_TRUE(parsePromoAction(close, true));
    EXPECT_TRUE(parsePromoAction(modal));
    EXPECT_FALSE(parsePromoAction(modal, true));

    // A dialog of close buttons only is empty, and so is the slide that opens it.
    EXPECT_FALSE(modalOf(R"({"buttons":[{"label":"OK","action":{"type":"close"}}]})"));
    EXPECT_FALSE(parsePromoSlide(parsed(R"({"id":"a","title":"T","action":{"type":"modal",
        "modal":{"buttons":[{"label":"OK","action":{"type":"close"}}]}}})")));
    EXPECT_TRUE(modalOf(R"({"buttons":[{"label":"Go","action":{"type":"screen","screen":"plans"}}]})"));
}

TEST(PromoModalParse, ButtonsKeepTheirWirePosition)
{
    const auto modal = modalOf(R"({"title":"M","buttons":[5,{"label":"Close","action":{"type":"close"}},
        {"label":"No action"},{"label":"A","action":{"type":"url","url":"https://a.example"},"primary":true},
        {"label":"B","action":{"type":"screen","screen":"support"},"primary":"yes"},
        {"label":"C","action":{"type":"screen","screen":"plans"}}]})");
    ASSERT_TRUE(modal);
    ASSERT_EQ(modal->buttons.size(), 4);
    EXPECT_EQ(modal->buttons[0].label, "Close");
    EXPECT_EQ(modal->buttons[0].index, 1);
    EXPECT_EQ(modal->buttons[1].index, 3);
    EXPECT_TRUE(modal->buttons[1].primary);
    EXPECT_FALSE(modal->buttons[2].primary);
    const QList<PromoButton> actions = modal->actionButtons();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0].label, "A");
    EXPECT_EQ(actions[1].label, "B");
}

TEST(PromoModalParse, DividersCollapse)
{
    const auto modal = modalOfBlocks({R"({"kind":"divider"})", R"({"kind":"divider"})", textBlock(3),
                                      R"({"kind":"divider"})", R"({"kind":"divider"})"});
    ASSERT_TRUE(modal);
    ASSERT_EQ(modal->blocks.size(), 1);
    EXPECT_TRUE(std::holds_alternative<PromoParagraph>(modal->blocks[0]));

    const auto between = modalOfBlocks({textBlock(1), R"({"kind":"divider"})", R"({"kind":"divider"})", textBlock(2)});
    ASSERT_TRUE(between);
    EXPECT_EQ(between->blocks.size(), 3);
}

TEST(PromoModalParse, TextBudgetAndBlockCount)
{
    struct Case {
        const char* name;
        int blocks;
        int length;
        int expected;
    };
    const Case cases[] = {
        {"7 x 200", 7, 200, 5},
        {"3 x 800", 3, 800, 2},
        {"8 short", 8, 5, 6},
    };
    for (const Case& c : cases) {
        QStringList blocks;
        for (int i = 0; i < c.blocks; ++i)
            blocks << textBlock(c.length);
        const auto modal = modalOfBlocks(blocks);
        ASSERT_TRUE(modal) << c.name;
        EXPECT_EQ(modal->blocks.size(), c.expected) << c.name;
    }
}

TEST(PromoModalParse, BlockKinds)
{
    const auto modal = modalOfBlocks({
        R"({"kind":"title","text":"Head\nline"})",
        R"({"kind":"text","text":"Quiet","tone":"muted"})",
        R"({"kind":"lead","text":"Lead","tone":"muted"})",
        R"({"kind":"callout","text":"Careful","tone":"danger"})",
        R"({"kind":"list","title":"Why","items":["one",5,"","two"]})",
        R"({"kind":"steps","title":"Ignored","items":["first"]})",
    });
    ASSERT_TRUE(modal);
    ASSERT_EQ(modal->blocks.size(), 6);
    EXPECT_EQ(std::get<PromoHeading>(modal->blocks[0]).text, "Head line");
    EXPECT_TRUE(std::get<PromoParagraph>(modal->blocks[1]).muted);
    EXPECT_FALSE(std::get<PromoParagraph>(modal->blocks[1]).lead);
    EXPECT_TRUE(std::get<PromoParagraph>(modal->blocks[2]).lead);
    EXPECT_FALSE(std::get<PromoParagraph>(modal->blocks[2]).muted);
    EXPECT_EQ(std::get<PromoCallout>(modal->blocks[3]).tone, PromoCalloutTone::danger);
    const PromoList list = std::get<PromoList>(modal->blocks[4]);
    EXPECT_EQ(list.title, "Why");
    ASSERT_EQ(list.items.size(), 2);
    EXPECT_EQ(list.items[1][0].text, "two");
    const PromoList steps = std::get<PromoList>(modal->blocks[5]);
    EXPECT_TRUE(steps.numbered);
    EXPECT_FALSE(steps.title);

    const auto rows = modalOfBlocks({
        R"({"kind":"link","label":"Site","url":"https://example.com","n":2})",
        R"({"kind":"button","label":"Go","action":"open_url","url":"http://example.com/go"})",
        R"({"kind":"button","label":"Go","action":"open_screen","url":"https://example.com"})",
        R"({"kind":"link","label":"Bad","url":"ftp://example.com"})",
        R"({"kind":"video","url":"https://example.com"})",
    });
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->blocks.size(), 2);
    EXPECT_EQ(std::get<PromoLinkRow>(rows->blocks[0]).n, 2);
    EXPECT_EQ(std::get<PromoLinkRow>(rows->blocks[1]).link.url, "http://example.com/go");
}

TEST(PromoModalParse, SpanRefusalsMakeOnePlainSpan)
{
    const char* link = R"({"type":"url","url":"https://example.com"})";
    QStringList twentyOne;
    for (int i = 0; i < 21; ++i)
        twentyOne << R"({"text":"a"})";
    const struct {
        const char* name;
        QString text;
        QString spans;
    } cases[] = {
        {"texts do not join", "ab", R"([{"text":"a"},{"text":"c"}])"},
        {"21 spans", repeated(QLatin1Char('a'), 21), "[" + twentyOne.join(',') + "]"},
        {"linked span without n", "ab", QStringLiteral(R"([{"text":"a","link":%1},{"text":"b"}])").arg(link)},
        {"empty span text", "ab", R"([{"text":""},{"text":"ab"}])"},
        {"text cut by the limit", repeated(QLatin1Char('a'), 1'201),
         QStringLiteral(R"([{"text":"%1"}])").arg(repeated(QLatin1Char('a'), 1'201))},
    };
    for (const auto& c : cases) {
        const QString block = QStringLiteral(R"({"kind":"text","text":"%1","spans":%2})").arg(c.text, c.spans);
        const auto modal = modalOfBlocks({block});
        ASSERT_TRUE(modal) << c.name;
        const PromoSpans spans = std::get<PromoParagraph>(modal->blocks[0]).spans;
        ASSERT_EQ(spans.size(), 1) << c.name;
        EXPECT_FALSE(spans[0].link) << c.name;
        EXPECT_FALSE(spans[0].bold) << c.name;
    }

    const auto good = modalOfBlocks({QStringLiteral(R"({"kind":"text","text":"Hi there",
        "spans":[{"text":"Hi ","bold":true},{"text":"there","link":%1,"n":0}]})").arg(link)});
    ASSERT_TRUE(good);
    const PromoSpans spans = std::get<PromoParagraph>(good->blocks[0]).spans;
    ASSERT_EQ(spans.size(), 2);
    EXPECT_TRUE(spans[0].bold);
    EXPECT_EQ(spans[1].link, (PromoLink{"https://example.com", std::nullopt}));
    EXPECT_EQ(spans[1].n, 0);
}

TEST(PromoModalParse, FiveLinksPerDialogAndShortLinkedSpans)
{
    QStringList blocks;
    for (int i = 0; i < 6; ++i) {
        blocks << QStringLiteral(R"({"kind":"text","text":"L%1","spans":[{"text":"L%1","n":%1,
            "link":{"type":"screen","screen":"plans"}}]})").arg(i);
    }
    const auto modal = modalOfBlocks(blocks);
    ASSERT_TRUE(modal);
    ASSERT_EQ(modal->blocks.size(), 6);
    for (int i = 0; i < 6; ++i) {
        const PromoSpan span = std::get<PromoParagraph>(modal->blocks[i]).spans[0];
        EXPECT_EQ(span.link.has_value(), i < 5) << i;
        EXPECT_EQ(span.n.has_value(), i < 5) << i;
        EXPECT_EQ(span.text, QStringLiteral("L%1").arg(i));
    }

    const QString longText = repeated(QLatin1Char('w'), 81);
    const auto tooLong = modalOfBlocks({QStringLiteral(R"({"kind":"text","text":"%1","spans":[{"text":"%1","n":0,
        "link":{"type":"screen","screen":"plans"}}]})").arg(longText)});
    ASSERT_TRUE(tooLong);
    const PromoSpan span = std::get<PromoParagraph>(tooLong->blocks[0]).spans[0];
    EXPECT_FALSE(span.link);
    EXPECT_FALSE(span.n);
    EXPECT_EQ(span.text, longText);
}

TEST(PromoModalParse, ListItemSpansAllOrNone)
{
    const char* link = R"({"type":"screen","screen":"support"})";
    const auto used = modalOfBlocks({QStringLiteral(R"({"kind":"list","items":["ab","c"],
        "itemSpans":[[{"text":"a","bold":true},{"text":"b"}],[{"text":"c","link":%1,"n":1}]]})").arg(link)});
    ASSERT_TRUE(used);
    const PromoList list = std::get<PromoList>(used->blocks[0]);
    EXPECT_EQ(list.items[0].size(), 2);
    EXPECT_EQ(list.items[1][0].n, 1);

    const auto oneBad = modalOfBlocks({QStringLiteral(R"({"kind":"list","items":["ab","c"],
        "itemSpans":[[{"text":"a"},{"text":"b"}],[{"text":"x"}]]})")});
    ASSERT_TRUE(oneBad);
    const PromoList plain = std::get<PromoList>(oneBad->blocks[0]);
    EXPECT_EQ(plain.items[0], (PromoSpans{PromoSpan{"ab", false, std::nullopt, std::nullopt}}));

    QStringList nine;
    for (int i = 0; i < 9; ++i)
        nine << QStringLiteral("\"i%1\"").arg(i);
    const auto many = modalOfBlocks({QStringLiteral(R"({"kind":"steps","items":[%1]})").arg(nine.join(','))});
    ASSERT_TRUE(many);
    EXPECT_EQ(std::get<PromoList>(many->blocks[0]).items.size(), 7);
}

TEST(PromoUrls, LinkChecks)
{
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com/a?b=c", true},
        {"http://example.com", true},
        {"HTTPS://example.com", true},
        {"https://example.com:8443/x", true},
        {"ftp://example.com", false},
        {"https://example.com/#top", false},
        {"https://example.com/#", false},
        {"https://user@example.com", false},
        {"https://user:pw@example.com", false},
        {"https://exa mple.com", false},
        {"https://example.com/a b", false},
        {"https://ex%41mple.com", false},
        {"https://example.com.", false},
        {"https://пример.рф", false},
        {"https://", false},
        {"example.com", false},
        {"mailto:a@example.com", false},
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ(isAllowedPromoUrl(QString::fromUtf8(url)), allowed) << url;
}

TEST(PromoUrls, ImageChecks)
{
    const std::pair<const char*, bool> cases[] = {
        {"https://tarnwick.net/a.webp", true},
        {"https://img.tarnwick.org/a.webp", true},
        {"https://TARNWICK.NET/a.webp", true},
        {"https://tarnwick.net:443/a.webp", true},
        {"https://tarnwick.net:8443/a.webp", false},
        {"http://tarnwick.net/a.webp", false},
        {"https://tarnwick.net./a.webp", false},
        {"https://a@tarnwick.net/a.webp", false},
        {"https://tarnwick.net/a.webp#x", false},
        {"https://nottarnwick.net/a.webp", false},
        {"https://tarnwick.net.example.com/a.webp", false},
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ(isAllowedPromoImageUrl(QString::fromUtf8(url)), allowed) << url;

    // The art domains are the build's two web domains, not a list of their own;
    // the outside content hosts (Telegram, the stores) serve no promo art.
    const QString own = QString::fromUtf8(build_settings::kContentHosts[0]);
    const QString second = QString::fromUtf8(build_settings::kContentHosts[1]);
    EXPECT_EQ(promoWebDomains(), (QStringList{own, second}));
    EXPECT_TRUE(isAllowedPromoImageUrl("https://cdn." + second + "/a.webp"));
    EXPECT_FALSE(isAllowedPromoImageUrl("https://" + QString::fromUtf8(build_settings::kContentHosts[2]) + "/a.webp"));
}

TEST(PromoEmoji, OnlyWhatTheOldestSystemDraws)
{
    const std::pair<char32_t, bool> cases[] = {
        {0x1FA70, true}, {0x1FA73, true}, {0x1FA74, false}, {0x1FA95, true}, {0x1FAF6, false},
        {0x1F972, false}, {0x1F9CC, false}, {0x1F381, true}, {0x2764, true},
    };
    for (const auto& [c, ok] : cases)
        EXPECT_EQ(promoEmojiSupported(QStringLiteral("a") + QString::fromUcs4(&c, 1)), ok) << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_TRUE(promoEmojiSupported(QString()));
}

TEST(PromoSlideCopy, TakesTitleAndCampaignAlwaysAndTheRestWhenGiven)
{
    auto slide = parsePromoSlide(parsed(R"({"id":"a","title":"T","text":"x","badge":"b",
        "endsAt":"2026-03-01T00:00:00Z","action":{"type":"screen","screen":"plans"}})"));
    ASSERT_TRUE(slide);
    const SidebarPromoSlide kept = slide->copyWith(std::nullopt, QStringLiteral("oc_a"));
    EXPECT_FALSE(kept.title);
    EXPECT_EQ(kept.campaignId, "oc_a");
    EXPECT_EQ(kept.text, "x");
    EXPECT_EQ(kept.badge, "b");
    const QDateTime end(QDate(2026, 4, 1), QTime(0, 0), Qt::UTC);
    const SidebarPromoSlide replaced =
        slide->copyWith(QStringLiteral("N"), std::nullopt, QStringLiteral("y"), QStringLiteral("c"), end);
    EXPECT_EQ(replaced.title, "N");
    EXPECT_EQ(replaced.text, "y");
    EXPECT_EQ(replaced.badge, "c");
    EXPECT_EQ(replaced.endsAt, end);
    EXPECT_EQ(replaced.action, slide->action);
}
