// Broadcast notices: the defensive parser, the wire form and its round trip,
// the store of received broadcasts, the ledger of what the user saw, and the
// pickers of the modal and the banner.
#include "core/broadcast_notice.h"
#include "core/iso_time.h"
#include "ui/content/content_model.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QDateTime kNow(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
const QString kEllipsis = QString(QChar(0x2026));

Json element(const std::string& id, Json data = Json::object())
{
    if (!data.contains("title"))
        data["title"] = "Title";
    if (!data.contains("spans"))
        data["spans"] = Json::array({{{"text", "body"}}});
    return Json{{"id", id}, {"kind", "broadcast"}, {"data", std::move(data)}};
}

BroadcastNotice notice(const std::string& id, Json data = Json::object(), Json top = Json::object())
{
    Json e = element(id, std::move(data));
    e.update(top);
    auto parsed = BroadcastNotice::parseElement(e);
    if (!parsed)
        throw std::runtime_error("fixture notice did not parse");
    return *parsed;
}

std::string text16(const QString& s)
{
    return s.toStdString();
}

// ---- the parser --------------------------------------------------------------------

TEST(BroadcastParse, TheNoticesListGivesEachParserItsOwnKindAndTheFirstOfAnId)
{
    Json list = Json::array();
    list.push_back(element("b1", {{"title", "first"}}));
    list.push_back({{"kind", "subscription_ended"}, {"id", "s1"}});
    list.push_back(element("b1", {{"title", "second"}}));
    list.push_back(element("b2"));
    list.push_back(42);
    const auto parsed = BroadcastNotice::parseList(Json{{"notices", list}});
    ASSERT_EQ(parsed.size(), 2);
    EXPECT_EQ(parsed[0].id, "b1");
    EXPECT_EQ(parsed[0].title, "first");
    EXPECT_EQ(parsed[1].id, "b2");
    EXPECT_TRUE(BroadcastNotice::parseList(Json{{"notices", Json::object()}}).isEmpty());
}

struct TitleCase {
    const char* name;
    QString wireTitle;
    std::optional<QString> title;   // none: the element is dropped
};

TEST(BroadcastParse, TitlesAreCollapsedAndCutWithoutSplittingACharacter)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\x89");   // two UTF-16 units
    const TitleCase cases[] = {
        {"100 letters", QString(100, 'a'), QString(79, 'a') + kEllipsis},
        {"exactly 80", QString(80, 'a'), QString(80, 'a')},
        {"only blanks", " \t  ", std::nullopt},
        {"line break collapsed", " Big\r\n  news ", QString("Big news")},
        {"79 letters and an emoji", QString(79, 'a') + emoji, QString(79, 'a') + kEllipsis},
        {"78 letters and an emoji", QString(78, 'a') + emoji + "zz", QString(78, 'a') + kEllipsis},
        {"blank before the cut", QString(78, 'a') + "  " + "bbbb", QString(78, 'a') + kEllipsis},
    };
    for (const TitleCase& c : cases) {
        const auto parsed = BroadcastNotice::parseElement(element("b", {{"title", text16(c.wireTitle)}}));
        ASSERT_EQ(parsed.has_value(), c.title.has_value()) << c.name;
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->title, *c.title) << c.name;
        const auto again = BroadcastNotice::parseElement(parsed->toWire());
        ASSERT_TRUE(again) << c.name;
        EXPECT_TRUE(again->sameAs(*parsed)) << c.name;
        EXPECT_EQ(*again, *parsed) << c.name;
    }
}

TEST(BroadcastParse, SpansKeepTwentyAndFourHundredUnits)
{
    Json many = Json::array();
    for (int i = 0; i < 25; ++i)
        many.push_back({{"text", "w" + std::to_string(i)}});
    EXPECT_EQ(notice("b", {{"spans", many}}).spans.size(), 20);

    const Json spans = Json::array({{{"text", std::string(300, 'a')}},
                                    {{"text", std::string(98, 'b') + "  " + std::string(200, 'c')}},
                                    {{"text", "third"}}});
    const BroadcastNotice cut = notice("b", {{"spans", spans}});
    ASSERT_EQ(cut.spans.size(), 2);
    EXPECT_EQ(cut.spans[0].text, QString(300, 'a'));
    EXPECT_EQ(cut.spans[1].text, QString(98, 'b') + kEllipsis);   // trailing blank removed before "…"
    const auto again = BroadcastNotice::parseElement(cut.toWire());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, cut);
}

TEST(BroadcastParse, SpanTextsLoseCarriageReturnsOnly)
{
    const BroadcastNotice n = notice("b", {{"spans", Json::array({{{"text", "a\r\nb "}, {"tone", "accent"}},
                                                                   {{"text", 5}},
                                                                   {{"text", "\r"}},
                                                                   {{"text", " x"}, {"bold", 1}}})}});
    ASSERT_EQ(n.spans.size(), 2);
    EXPECT_EQ(n.spans[0], (BroadcastSpan{"a\nb ", BroadcastSpanTone::accent, false}));
    EXPECT_EQ(n.spans[1], (BroadcastSpan{" x", BroadcastSpanTone::neutral, false}));
    EXPECT_EQ(n.plainText(), "a\nb  x");

    EXPECT_FALSE(BroadcastNotice::parseElement(element("b", {{"spans", Json::array({{{"text", " \r "}},
                                                                                   {{"text", "\r\r"}}})}})));
    EXPECT_FALSE(BroadcastNotice::parseElement(element("b", {{"spans", "text"}})));
}

TEST(BroadcastParse, WholeElementFailures)
{
    Json noData = element("b");
    noData.erase("data");
    Json otherKind = element("b");
    otherKind["kind"] = "Broadcast";
    const Json failures[] = {element("  "), noData, otherKind, Json::array(), element("b", {{"title", 5}})};
    for (const Json& e : failures)
        EXPECT_FALSE(BroadcastNotice::parseElement(e)) << e.dump();
}

TEST(BroadcastParse, WordsFallBackAndMatchExactly)
{
    const BroadcastNotice fallbacks = notice("b", {{"display", "Modal"}, {"repeat", "weekly"}, {"tone", 3}});
    EXPECT_EQ(fallbacks.display, BroadcastDisplay::banner);
    EXPECT_EQ(fallbacks.repeat, BroadcastRepeat::once);
    EXPECT_EQ(fallbacks.tone, BroadcastTone::info);
    const BroadcastNotice exact = notice("b", {{"display", "modal"}, {"repeat", "every_launch"}, {"tone", "danger"}});
    EXPECT_EQ(exact.display, BroadcastDisplay::modal);
    EXPECT_EQ(exact.repeat, BroadcastRepeat::everyLaunch);
    EXPECT_EQ(exact.tone, BroadcastTone::danger);
}

struct ButtonCase {
    const char* name;
    Json button;
    bool kept;
};

TEST(BroadcastParse, ABadButtonCostsOnlyTheButton)
{
    const std::string host = allowedContentHosts().first().toStdString();
    const std::string good = "https://www." + host + "/promo";
    const ButtonCase cases[] = {
        {"https url", {{"label", " Open   it "}, {"action", "open_url"}, {"url", " " + good + " "}}, true},
        {"http url", {{"label", "Open"}, {"action", "open_url"}, {"url", "http://" + host + "/"}}, false},
        {"foreign host", {{"label", "Open"}, {"action", "open_url"}, {"url", "https://evil" + host + "/"}}, false},
        {"40-unit label", {{"label", std::string(40, 'l')}, {"action", "offer"}, {"campaignId", "c1"}}, true},
        {"41-unit label", {{"label", std::string(41, 'l')}, {"action", "offer"}, {"campaignId", "c1"}}, false},
        {"128-unit campaign", {{"label", "Go"}, {"action", "offer"}, {"campaignId", std::string(128, 'c')}}, true},
        {"129-unit campaign", {{"label", "Go"}, {"action", "offer"}, {"campaignId", std::string(129, 'c')}}, false},
        {"known screen", {{"label", "Go"}, {"action", "open"}, {"screen", "tg"}}, true},
        {"unknown screen", {{"label", "Go"}, {"action", "open"}, {"screen", "Plans"}}, false},
        {"unknown action", {{"label", "Go"}, {"action", "call"}, {"screen", "tg"}}, false},
        {"not a map", "open", false},
    };
    for (const ButtonCase& c : cases) {
        const auto parsed = BroadcastNotice::parseElement(element("b", {{"button", c.button}}));
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(parsed->button.has_value(), c.kept) << c.name;
    }
    const BroadcastNotice withUrl = notice("b", {{"button", cases[0].button}});
    EXPECT_EQ(withUrl.button->label, "Open it");
    EXPECT_EQ(withUrl.button->url, QString::fromStdString(good));
    EXPECT_FALSE(withUrl.button->campaignId);
    EXPECT_FALSE(withUrl.button->screen);
}

TEST(BroadcastParse, TimesAreInstantsInUtc)
{
    const BroadcastNotice n =
        notice("b", {{"until", "2026-03-02T00:00:00Z"}}, {{"createdAt", " 2026-03-01T13:00:00+03:00 "}});
    EXPECT_EQ(n.createdAt, kNow);
    EXPECT_FALSE(notice("b", {}, {{"createdAt", ""}}).createdAt);
    EXPECT_FALSE(notice("b", {}, {{"createdAt", "yesterday"}}).createdAt);
    // No zone: local time.
    const BroadcastNotice local = notice("b", {}, {{"createdAt", "2026-03-01T10:00:00"}});
    EXPECT_EQ(local.createdAt, QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::LocalTime).toUTC());
}

TEST(BroadcastNoticeTest, ExpiresExactlyAtItsEnd)
{
    const BroadcastNotice n = notice("b", {{"until", "2026-03-01T10:00:00Z"}});
    EXPECT_FALSE(n.expiredAt(kNow.addMSecs(-1)));
    EXPECT_TRUE(n.expiredAt(kNow));
    EXPECT_TRUE(n.expiredAt(kNow.toOffsetFromUtc(3600)));
    EXPECT_TRUE(n.expiredAt(kNow.addSecs(1)));
    EXPECT_FALSE(notice("b").expiredAt(kNow.addYears(10)));
}

TEST(BroadcastNoticeTest, TheWireFormRoundTripsAndComparesEveryField)
{
    const std::string host = allowedContentHosts().first().toStdString();
    const BroadcastNotice full = notice(
        "b7",
        {{"title", "Sale"},
         {"spans", Json::array({{{"text", "Half "}, {"tone", "good"}, {"bold", true}}, {{"text", "price"}}})},
         {"tone", "warn"},
         {"display", "modal"},
         {"until", "2026-03-05T12:00:00.5+01:00"},
         {"repeat", "daily"},
         {"button", {{"label", "Buy"}, {"action", "open_url"}, {"url", "https://" + host + "/x"}}}},
        {{"category", " marketing "}, {"createdAt", "2026-03-01T10:00:00Z"}});
    EXPECT_EQ(jsonCompact(full.toWire()).toStdString(),
              R"({"id":"b7","kind":"broadcast","category":"marketing","createdAt":"2026-03-01T10:00:00.000Z",)"
              R"("data":{"title":"Sale","spans":[{"text":"Half ","tone":"good","bold":true},{"text":"price"}],)"
              R"("tone":"warn","display":"modal","until":"2026-03-05T11:00:00.500Z","repeat":"daily",)"
              R"("button":{"label":"Buy","action":"open_url","url":"https://)" +
                  host + R"(/x"}}})");
    const auto again = BroadcastNotice::parseElement(full.toWire());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->sameAs(full));

    Json changed = full.toWire();
    changed["data"]["spans"][1]["bold"] = true;
    EXPECT_FALSE(BroadcastNotice::parseElement(changed)->sameAs(full));

    EXPECT_EQ(full.toString(),
              "broadcast id=b7 display=modal repeat=daily tone=warn button=open_url until=2026-03-05T11:00:00.500Z");
    EXPECT_EQ(notice("b").toString(), "broadcast id=b display=banner repeat=once tone=info button=— until=—");
}

// ---- the store ---------------------------------------------------------------------

TEST(BroadcastStoreTest, PutReportsNewOwnerOrContentAndAlwaysRefreshesTheReceiveTime)
{
    BroadcastStore store;
    const BroadcastNotice n = notice("b1");
    EXPECT_TRUE(store.put(n, kNow, QString("acc")));
    EXPECT_FALSE(store.put(n, kNow.addSecs(60), std::nullopt));   // owner kept from before
    EXPECT_EQ(store["b1"]->receivedAt, kNow.addSecs(60));
    EXPECT_EQ(store["b1"]->owner, QString("acc"));
    EXPECT_TRUE(store.put(notice("b1", {{"spans", Json::array({{{"text", "other"}}})}}), kNow, std::nullopt));
    EXPECT_TRUE(store.put(n, kNow, QString("acc2")));
    EXPECT_FALSE(store["missing"]);
}

TEST(BroadcastStoreTest, ASealedStoreForgetsTheOwnerOfAnUnownedPut)
{
    BroadcastStore store;
    store.put(notice("b1"), kNow, QString("acc"));
    EXPECT_TRUE(store.seal());   // the owned entry stays, the flag turns on
    EXPECT_TRUE(store.sealed());
    EXPECT_TRUE(store.put(notice("b1"), kNow, std::nullopt));
    EXPECT_FALSE(store["b1"]->owner);
}

TEST(BroadcastStoreTest, TheOldestByCreationTimeGoesBeyondFifty)
{
    BroadcastStore store;
    for (int i = 0; i < 50; ++i)
        store.put(notice("b" + std::to_string(i), {}, {{"createdAt", "2026-02-10T00:00:00Z"}}), kNow.addSecs(i),
                  std::nullopt);
    // Received last but created first: it goes.
    store.put(notice("old", {}, {{"createdAt", "2026-01-01T00:00:00Z"}}), kNow.addSecs(100), std::nullopt);
    EXPECT_EQ(store.length(), 50);
    EXPECT_FALSE(store["old"]);

    // Undated entries compete by receive time; on equal times the first in order goes.
    BroadcastStore undated;
    for (int i = 0; i < 51; ++i)
        undated.put(notice("u" + std::to_string(i)), kNow.addSecs(i == 50 ? -10 : 0), std::nullopt);
    EXPECT_FALSE(undated["u50"]);
    EXPECT_TRUE(undated["u0"]);
    undated.put(notice("u51"), kNow, std::nullopt);
    EXPECT_FALSE(undated["u0"]);
    EXPECT_TRUE(undated["u1"]);
}

TEST(BroadcastStoreTest, SealAndAdopt)
{
    BroadcastStore unowned;
    unowned.put(notice("x"), kNow, std::nullopt);
    EXPECT_TRUE(unowned.seal());
    EXPECT_TRUE(unowned.isEmpty());
    EXPECT_FALSE(unowned.sealed());

    BroadcastStore owned;
    owned.put(notice("a"), kNow, QString("A"));
    EXPECT_TRUE(owned.seal());
    EXPECT_FALSE(owned.seal());

    BroadcastStore mixed;
    mixed.put(notice("a"), kNow, QString("A"));
    mixed.put(notice("b"), kNow, QString("B"));
    mixed.put(notice("n"), kNow, std::nullopt);
    EXPECT_TRUE(mixed.adopt("B"));
    ASSERT_EQ(mixed.length(), 2);
    EXPECT_EQ(mixed["b"]->owner, QString("B"));
    EXPECT_EQ(mixed["n"]->owner, QString("B"));
    EXPECT_EQ(mixed["n"]->receivedAt, kNow);
    EXPECT_FALSE(mixed.adopt("B"));
    mixed.seal();
    EXPECT_TRUE(mixed.adopt("B"));   // nothing to drop, but the seal is lifted
    EXPECT_FALSE(mixed.sealed());
}

TEST(BroadcastStoreTest, PruneKeepsANoticeFourteenDaysOrUntilItsEnd)
{
    BroadcastStore store;
    store.put(notice("plain"), kNow, std::nullopt);
    store.put(notice("ends", {{"until", "2026-03-01T11:00:00Z"}}), kNow, std::nullopt);
    EXPECT_FALSE(store.prune(kNow.addSecs(3599)));
    EXPECT_TRUE(store.prune(kNow.addSecs(3600)));
    EXPECT_EQ(store.length(), 1);
    EXPECT_FALSE(store.prune(kNow.addDays(14).addMSecs(-1)));
    EXPECT_TRUE(store.prune(kNow.addDays(14)));
    EXPECT_TRUE(store.isEmpty());
}

Json storedEntry(const std::string& id, const QDateTime& at, std::optional<std::string> owner = std::nullopt,
                 const std::string& createdAt = "")
{
    Json e{{"at", isoUtcText(at).toStdString()}};
    if (owner)
        e["o"] = *owner;
    e["n"] = notice(id, {}, createdAt.empty() ? Json::object() : Json{{"createdAt", createdAt}}).toWire();
    return e;
}

TEST(BroadcastStoreTest, RestoreSkipsBadEntriesAndFutureStamps)
{
    const Json stored = Json::array({
        storedEntry("ahead2d", kNow.addDays(2)),
        storedEntry("ahead23h", kNow.addSecs(23 * 3600), std::string("acc")),
        Json{{"at", "not a date"}, {"n", notice("bad").toWire()}},
        Json{{"at", isoUtcText(kNow).toStdString()}, {"n", {{"id", "x"}}}},
        storedEntry("gone", kNow.addDays(-15)),
        storedEntry("dup", kNow.addSecs(-60), std::string("")),
        storedEntry("dup", kNow, std::string("acc")),
        "junk",
    });
    BroadcastStore store;
    store.restore(stored, kNow, false);
    ASSERT_EQ(store.length(), 2);
    EXPECT_EQ(store.entries()[0].notice.id, "ahead23h");
    EXPECT_EQ(store.entries()[1].notice.id, "dup");
    EXPECT_EQ(store["dup"]->owner, QString("acc"));
    EXPECT_EQ(store["dup"]->receivedAt, kNow);

    BroadcastStore again;
    again.restore(store.toJson(), kNow, false);
    EXPECT_EQ(again.toJson(), store.toJson());
    again.restore(Json::object(), kNow, true);
    EXPECT_TRUE(again.isEmpty());
    EXPECT_FALSE(again.sealed());
}

TEST(BroadcastStoreTest, SixtyStoredEntriesAreTrimmedThenSealed)
{
    Json stored = Json::array();
    for (int i = 0; i < 60; ++i)
        stored.push_back(storedEntry("b" + std::to_string(i), kNow, i % 2 ? std::optional<std::string>("acc")
                                                                           : std::nullopt,
                                     "2026-02-01T00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "Z"));
    BroadcastStore store;
    store.restore(stored, kNow, true);
    EXPECT_TRUE(store.sealed());
    // The ten oldest went first (b0..b9), then the unowned of the rest.
    EXPECT_EQ(store.length(), 25);
    EXPECT_EQ(store.entries().first().notice.id, "b11");
    for (const StoredBroadcast& e : store.entries())
        EXPECT_EQ(e.owner, QString("acc"));
}

// ---- the ledger and the pickers ---------------------------------------------------------

TEST(BroadcastLedgerTest, DailyModalsComeBackAfterADayOrAClockJump)
{
    const BroadcastNotice daily = notice("d", {{"display", "modal"}, {"repeat", "daily"}});
    struct Case {
        const char* name;
        qint64 shownSecsAgo;
        bool due;
    };
    const Case cases[] = {
        {"23:59 ago", 23 * 3600 + 59 * 60, false},
        {"exactly 24 h ago", 86400, true},
        {"30 h in the future", -30 * 3600, true},
        {"23 h in the future", -23 * 3600, false},
    };
    for (const Case& c : cases) {
        BroadcastLedger ledger;
        EXPECT_TRUE(ledger.modalDue(daily, kNow)) << c.name;
        ledger.noteModalShown("d", kNow.addSecs(-c.shownSecsAgo));
        EXPECT_EQ(ledger.modalDue(daily, kNow), c.due) << c.name;
    }
}

TEST(BroadcastLedgerTest, RepeatNeverHiddenAndExpiry)
{
    const BroadcastNotice once = notice("o", {{"display", "modal"}});
    const BroadcastNotice every = notice("e", {{"display", "modal"}, {"repeat", "every_launch"}});
    const BroadcastNotice banner = notice("b");
    const BroadcastNotice expired = notice("x", {{"display", "modal"}, {"until", "2026-03-01T09:59:59Z"}});
    BroadcastLedger ledger;
    EXPECT_TRUE(ledger.modalDue(once, kNow));
    EXPECT_TRUE(ledger.bannerDue(once, kNow));   // an unshown modal also shows as a banner
    EXPECT_FALSE(ledger.modalDue(banner, kNow));
    EXPECT_FALSE(ledger.modalDue(expired, kNow));
    EXPECT_FALSE(ledger.bannerDue(expired, kNow));
    ledger.noteModalShown("o", kNow);
    ledger.noteModalShown("e", kNow);
    EXPECT_FALSE(ledger.modalDue(once, kNow.addYears(1)));
    EXPECT_FALSE(ledger.bannerDue(once, kNow));
    EXPECT_TRUE(ledger.modalDue(every, kNow));
    EXPECT_TRUE(ledger.markNeverAgain("e"));
    EXPECT_FALSE(ledger.markNeverAgain("e"));
    EXPECT_FALSE(ledger.modalDue(every, kNow));
    EXPECT_TRUE(ledger.bannerDue(banner, kNow));
    EXPECT_TRUE(ledger.hideBanner("b"));
    EXPECT_FALSE(ledger.bannerDue(banner, kNow));
}

TEST(BroadcastLedgerTest, PickersTakeTheFreshest)
{
    const BroadcastLedger ledger;
    const BroadcastNotice undated = notice("u");
    const BroadcastNotice a = notice("a", {}, {{"createdAt", "2026-02-01T00:00:00Z"}});
    const BroadcastNotice b = notice("b", {}, {{"createdAt", "2026-02-01T00:00:00Z"}});
    const BroadcastNotice older = notice("o", {}, {{"createdAt", "2026-01-01T00:00:00Z"}});
    EXPECT_EQ(pickBroadcastBanner({a, b}, ledger, kNow)->id, "a");
    EXPECT_EQ(pickBroadcastBanner({undated, older, a}, ledger, kNow)->id, "a");
    EXPECT_EQ(pickBroadcastBanner({undated, notice("u2")}, ledger, kNow)->id, "u");
    EXPECT_EQ(pickBroadcastBanner({a, older}, ledger, kNow)->id, "a");
    EXPECT_FALSE(pickBroadcastModal({a, b}, ledger, kNow));
    const BroadcastNotice modal = notice("m", {{"display", "modal"}});
    EXPECT_EQ(pickBroadcastModal({a, modal}, ledger, kNow)->id, "m");
}

TEST(BroadcastLedgerTest, RestoreKeepsTheLastFiftyAndSkipsBadValues)
{
    Json never = Json::array();
    for (int i = 0; i < 60; ++i)
        never.push_back("n" + std::to_string(i));
    never.push_back(5);
    never.push_back("");
    const Json stored{{"shown", {{"s1", "2026-03-01T09:00:00+01:00"}, {"s2", "soon"}, {"", "2026-03-01T00:00:00Z"}}},
                      {"never", never},
                      {"hidden", "h1"},
                      {"reported", Json::array({"r1", "r1", "r2"})}};
    BroadcastLedger ledger;
    ledger.restore(stored);
    const Json kept = ledger.toJson();
    ASSERT_EQ(kept["never"].size(), 50u);
    EXPECT_EQ(kept["never"].front(), "n10");
    EXPECT_EQ(kept["never"].back(), "n59");
    EXPECT_TRUE(ledger.hidden().isEmpty());
    EXPECT_EQ(kept["reported"], Json::array({"r1", "r2"}));
    // s1's time is kept in UTC; s2's and the nameless one are dropped.
    EXPECT_TRUE(jsonCompact(ledger.toJson()).startsWith(R"({"shown":{"s1":"2026-03-01T08:00:00.000Z"},"never":["n10",)"));

    BroadcastLedger again;
    again.restore(ledger.toJson());
    EXPECT_EQ(again.toJson(), ledger.toJson());
    again.restore(Json::array());
    EXPECT_TRUE(again.isEmpty());
}

TEST(ContentUrl, OnlyHttpsLinksIntoTheAllowedHosts)
{
    const QStringList hosts{"tarnwick.net", "t.me"};
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://tarnwick.net/x", true},
        {"https://www.Tarnwick.NET:443/x?y#z", true},
        {"https://t.me/tarnwick", true},
        {"http://tarnwick.net/", false},
        {"https://tarnwick.net:8443/", false},
        {"https://user@tarnwick.net/", false},
        {"https://1.2.3.4/", false},
        {"https://[::1]/", false},
        {"https://tarnwick.net./", false},
        {"https://eviltarnwick.net/", false},
        {"https://tarnwick.net.evil.com/", false},
        {"/relative", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isAllowedContentUrl(c.url, hosts), c.allowed) << c.url;
    EXPECT_EQ(allowedContentHosts().size(), 5);
}

}  // namespace
