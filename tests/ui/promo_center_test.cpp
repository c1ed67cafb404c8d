// The sidebar promo center on a fake clock: when it fetches, what it keeps
// and stores, what it shows, and the events it uploads, with its log lines.
#include "ui/promo/promo_center.h"

#include "core/completer.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/server_list_fakes.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace std::chrono_literals;

inline namespace ui_promo_center_test {

const QDateTime kStart(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);

class FakeHost final : public PromoHost {
public:
    QString language = QStringLiteral("ru");
    std::optional<QString> token = QStringLiteral("tok");
    std::optional<PromoAccountFacts> facts =
        PromoAccountFacts{QStringLiteral("acc-1"), AccountStatus::active, std::nullopt, QStringLiteral("pro_1m")};
    bool quest = true;
    bool tg = false;
    bool notices = true;
    bool loadedOffer = false;
    std::optional<QString> campaign;
    std::optional<bool> visible = true;
    QStringList lines;

    QString languageName() const override { return language; }
    std::optional<QString> clientToken() const override { return token; }
    std::optional<PromoAccountFacts> account() const override { return facts; }
    bool questTab() const override { return quest; }
    bool hasTgDocument() const override { return tg; }
    bool promoNotices() const override { return notices; }
    bool offerLoaded() const override { return loadedOffer; }
    std::optional<QString> offerCampaign() const override { return campaign; }
    HttpHeaders apiDeviceHeaders() const override { return HttpHeaders{{"X-Tw-App", "macos-legacy/0.1.10"}}; }
    QCoro::Task<std::optional<bool>> isWindowVisible() override { return answer(visible); }
    void log(const QString& line) override { lines << line; }

    // The lines that begin with "promo:".
    QStringList promoLines() const { return lines.filter(QRegularExpression(QStringLiteral("^promo:"))); }

private:
    static QCoro::Task<std::optional<bool>> answer(std::optional<bool> v) { co_return v; }
};

// The backend as the promo client sees it: a feed answer (or a scripted
// queue of them, or one held until released), event statuses and art.
struct Backend {
    struct Call {
        QString method;
        QUrl url;
        HttpHeaders headers;
        std::optional<QString> body;
    };
    QList<Call> calls;
    QString feed = QStringLiteral(R"({"rev":1,"ttlS":3600,"slides":[]})");
    // Empty: no tag, so every fetch gets the whole feed.
    QString etag;
    QList<HttpResult> feedAnswers;
    std::shared_ptr<Completer<HttpResult>> held;
    QList<int> eventStatuses;
    QMap<QString, QByteArray> art;

    int feedCalls() const
    {
        return int(std::count_if(calls.begin(), calls.end(), [](const Call& c) { return c.method == "GET"; }));
    }
    QList<Call> eventCalls() const
    {
        QList<Call> out;
        for (const Call& c : calls) {
            if (c.method == "POST")
                out << c;
        }
        return out;
    }
};

QCoro::Task<HttpResult> answerOf(std::shared_ptr<Backend> b, QString method, QUrl url, HttpHeaders headers,
                                 std::optional<QString> body)
{
    b->calls.append({method, url, headers, body});
    if (method == "POST") {
        const int status = b->eventStatuses.isEmpty() ? 200 : b->eventStatuses.takeFirst();
        co_return HttpResult{status, QStringLiteral("{}"), {}};
    }
    if (b->held) {
        std::shared_ptr<Completer<HttpResult>> held = std::exchange(b->held, nullptr);
        co_return co_await held->result();
    }
    if (!b->feedAnswers.isEmpty())
        co_return b->feedAnswers.takeFirst();
    const std::optional<QString> match = headers.value(QStringLiteral("If-None-Match"));
    if (match && *match == b->etag)
        co_return HttpResult{304, QString(), {}};
    QMap<QString, QString> replyHeaders{{"content-type", "application/json"}};
    if (!b->etag.isEmpty())
        replyHeaders.insert(QStringLiteral("etag"), b->etag);
    co_return HttpResult{200, b->feed, replyHeaders};
}

QCoro::Task<HttpBytesResult> artOf(std::shared_ptr<Backend> b, QUrl url)
{
    b->calls.append({QStringLiteral("ART"), url, {}, std::nullopt});
    if (!b->art.contains(url.toString()))
        co_return HttpBytesResult{404, {}, {}};
    co_return HttpBytesResult{200, b->art.value(url.toString()), {}};
}

QByteArray webp()
{
    return QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16) + QByteArray(16, 'x');
}

HttpResult status(int code, QString body = QStringLiteral("{}"), QMap<QString, QString> headers = {})
{
    return HttpResult{code, std::move(body), std::move(headers)};
}

QString cardJson(const QString& id, const QString& extra = QString())
{
    return QStringLiteral(R"({"id":"%1","title":"T %1","action":{"type":"screen","screen":"plans"}%2})").arg(id, extra);
}

QString feedOf(const QStringList& slides, int ttl = 3600)
{
    return QStringLiteral(R"({"rev":5,"ttlS":%1,"slides":[%2]})").arg(ttl).arg(slides.join(','));
}

std::optional<PromoOffer> offer(const char* campaign, std::optional<int> percent, const char* planCode = "pro")
{
    Json o = {{"campaignId", campaign},
              {"title", "Весенняя   скидка"},
              {"text", "Только   до конца"},
              {"offerToken", "ot"},
              {"validUntil", "2026-02-01T00:00:00Z"},
              {"target", {{"planCode", planCode}, {"periods", {{{"periodCode", "1m"}, {"fullRub", 300}, {"offerRub", 200}}}}}}};
    if (percent)
        o["discountPercent"] = *percent;
    return parseOfferBody(QString::fromStdString(Json{{"offer", o}}.dump()));
}

struct PromoCenterTest : ::testing::Test {
    FakeClock clock{kStart};
    std::shared_ptr<Backend> backend = std::make_shared<Backend>();
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    std::shared_ptr<PromoApi> api;
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::optional<PromoOffer> live;
    std::unique_ptr<SidebarPromoCenter> center;
    int uuids = 0;
    // How often the center told its views to read it again (the first time once it has loaded).
    int changes = 0;

    void SetUp() override
    {
        ApiHttpFunction http = [b = backend](QString m, QUrl u, HttpHeaders h, std::optional<QString> body) {
            return answerOf(b, std::move(m), std::move(u), std::move(h), std::move(body));
        };
        ApiHttpBytesFunction bytes = [b = backend](QString, QUrl u, std::optional<QByteArray>, HttpHeaders) {
            return artOf(b, std::move(u));
        };
        api = std::make_shared<PromoApi>(PromoApi::Options{http, bytes, QStringLiteral("https://api.example"),
                                                           clock.timerFactory(), QStringLiteral("0.1.10")});
        makeCenter();
    }

    void makeCenter()
    {
        SidebarPromoCenter::Options o;
        o.timers = clock.timerFactory();
        o.clock = clock.wall();
        o.api = [this] { return api; };
        o.storage = [this] { return std::static_pointer_cast<SecureStorage>(storage); };
        o.newUuid = [this] { return QStringLiteral("u%1").arg(++uuids); };
        o.liveOffer = [this](const PromoHost&, const QDateTime&) { return live; };
        o.followApplicationState = false;
        center = std::make_unique<SidebarPromoCenter>(std::move(o));
        changes = 0;
        QObject::connect(center.get(), &PromoCenterNotifier::changed, [this] { ++changes; });
    }

    // The center has read what the previous run stored.
    bool loaded() const { return changes > 0; }

    void advance(Millis by)
    {
        clock.advanceStepwise(by);
        drainPostedEvents();
    }

    // Attaches and lets the load and the first settle run.
    void start()
    {
        center->attach(host);
        drainPostedEvents();
        ASSERT_TRUE(processEventsUntil([&] { return loaded(); }));
        advance(2'000ms);
    }

    void storeCache(const QString& body, const QString& bucket, const QDateTime& at, std::optional<QString> etag)
    {
        storage->items[PromoCache::kStorageKey] = PromoCache{body, bucket, at, std::move(etag)}.encode();
    }

    QString bucket() const { return SidebarPromoCenter::bucketOf(*host); }
    QList<SidebarPromoSlide> shown() { return center->slidesFor(*host, clock.wall()()); }
    QStringList shownIds()
    {
        QStringList ids;
        for (const SidebarPromoSlide& s : shown())
            ids << s.id;
        return ids;
    }
};

}  // namespace ui_promo_center_test

TEST_F(PromoCenterTest, KeysOfBucketTriggerAndSlides)
{
    EXPECT_EQ(bucket(), "ru|0.1.10|acct|acc-1|active");
    host->token.reset();
    host->facts.reset();
    host->language = QStringLiteral("en");
    EXPECT_EQ(bucket(), "en|0.1.10|anon|-|none");

    SidebarPromoSlide card;
    card.id = QStringLiteral("c");
    EXPECT_EQ(SidebarPromoCenter::keyOf(card), "c");
    SidebarPromoSlide slide = card;
    slide.kind = PromoKind::offer;
    EXPECT_EQ(SidebarPromoCenter::keyOf(slide), "c:");
    slide.offerCampaign = QStringLiteral("oc_a");
    EXPECT_EQ(SidebarPromoCenter::keyOf(slide), "c:oc_a");
    slide.campaignId = QStringLiteral("oc_b");
    EXPECT_EQ(SidebarPromoCenter::keyOf(slide), "c:oc_b");
}

TEST_F(PromoCenterTest, AnotherAccountsCacheIsHiddenAndFetchedWithoutTag)
{
    backend->feed = feedOf({cardJson("mine")});
    storeCache(feedOf({cardJson("theirs")}), QStringLiteral("ru|0.1.10|acct|acc-2|active"), kStart,
               QStringLiteral("\"old\""));
    center->attach(host);
    ASSERT_TRUE(processEventsUntil([&] { return loaded(); }));
    EXPECT_TRUE(shown().isEmpty());
    advance(1'999ms);
    EXPECT_EQ(backend->feedCalls(), 0);
    advance(1ms);
    ASSERT_EQ(backend->feedCalls(), 1);
    EXPECT_FALSE(backend->calls[0].headers.contains(QStringLiteral("If-None-Match")));
    EXPECT_EQ(shownIds(), QStringList{"mine"});
    EXPECT_EQ(host->promoLines(), QStringList{"promo: с сервера 1 плит. (rev 5, запуск)"});
}

TEST_F(PromoCenterTest, AFreshCacheOfThisAccountIsShownWithoutAFetch)
{
    backend->etag = QStringLiteral("\"e1\"");
    storeCache(feedOf({cardJson("a")}), bucket(), kStart.addSecs(-60), QStringLiteral("\"e1\""));
    start();
    EXPECT_EQ(backend->feedCalls(), 0);
    EXPECT_EQ(shownIds(), QStringList{"a"});
    emit host->windowShown();
    drainPostedEvents();
    EXPECT_EQ(backend->feedCalls(), 0);
    // Once its time to live has run out, the window coming back asks conditionally.
    advance(3'540'000ms);
    emit host->windowShown();
    drainPostedEvents();
    ASSERT_EQ(backend->feedCalls(), 1);
    EXPECT_EQ(backend->calls[0].headers.value(QStringLiteral("If-None-Match")), "\"e1\"");
    EXPECT_EQ(shownIds(), QStringList{"a"});
}

TEST_F(PromoCenterTest, NotModifiedMovesTheTimeAndRewritesTheCache)
{
    backend->etag = QStringLiteral("\"e1\"");
    backend->feed = feedOf({cardJson("a")});
    start();
    ASSERT_EQ(backend->feedCalls(), 1);
    const QString first = storage->items.value(PromoCache::kStorageKey);
    advance(3'600'000ms);
    ASSERT_EQ(backend->feedCalls(), 2);
    drainPostedEvents();   // the storage steps queued so far
    const auto cache = PromoCache::decode(storage->items.value(PromoCache::kStorageKey));
    ASSERT_TRUE(cache);
    EXPECT_NE(storage->items.value(PromoCache::kStorageKey), first);
    EXPECT_EQ(cache->body, feedOf({cardJson("a")}));
    EXPECT_EQ(cache->etag, "\"e1\"");
    EXPECT_EQ(cache->at, kStart.addMSecs(2'000 + 3'600'000));
    // The feed counts as fetched at that time: the next read is a time to live later.
    advance(3'599'999ms);
    EXPECT_EQ(backend->feedCalls(), 2);
    advance(1ms);
    EXPECT_EQ(backend->feedCalls(), 3);
}

TEST_F(PromoCenterTest, ALanguageChangeDuringAFetchDropsItAndFetchesAgainAtOnce)
{
    start();
    ASSERT_EQ(backend->feedCalls(), 1);
    backend->held = std::make_shared<Completer<HttpResult>>();
    auto held = backend->held;
    emit host->offerChanged();   // a forced fetch while the window shows
    drainPostedEvents();
    ASSERT_EQ(backend->feedCalls(), 2);
    host->language = QStringLiteral("en");
    held->complete(HttpResult{200, feedOf({cardJson("ru")}), {{"content-type", "application/json"}}});
    drainPostedEvents();
    ASSERT_EQ(backend->feedCalls(), 3);
    EXPECT_TRUE(backend->calls[2].url.query().contains(QStringLiteral("lang=en")));
    EXPECT_TRUE(host->promoLines().contains("promo: с сервера 0 плит. (rev 1, сменилось положение)"));
    EXPECT_FALSE(host->promoLines().join('\n').contains("сменилась акция"));
}

TEST_F(PromoCenterTest, TriggersWithinTwoSecondsMakeOneFetch)
{
    start();
    ASSERT_EQ(backend->feedCalls(), 1);
    host->facts->planCode = QStringLiteral("pro_3m");
    emit host->changed();
    advance(1'000ms);
    host->facts->planCode = QStringLiteral("pro_6m");
    emit host->changed();
    advance(1'000ms);
    host->quest = false;
    emit host->changed();
    advance(1'999ms);
    EXPECT_EQ(backend->feedCalls(), 1);
    advance(1ms);
    EXPECT_EQ(backend->feedCalls(), 2);
    advance(10'000ms);
    EXPECT_EQ(backend->feedCalls(), 2);
    // Forced although the feed was fresh: its context changed.
    EXPECT_EQ(host->promoLines().last(), "promo: с сервера 0 плит. (rev 1, сменилось положение)");
}

TEST_F(PromoCenterTest, FailuresWaitTheClampedTime)
{
    struct Case {
        const char* name;
        HttpResult answer;
        Millis wait;
        QString line;
    };
    const Case cases[] = {
        {"429 of 5 s", status(429, R"({"context":{"retry_after_s":5}})"), 30'000ms,
         "promo: сервер не ответил (rate_limited) — показываю, что было"},
        {"429 of 7,200 s", status(429, R"({"context":{"retry_after_s":7200}})"), 3'600'000ms,
         "promo: сервер не ответил (rate_limited) — показываю, что было"},
        {"503", status(503), 300'000ms, "promo: сервер не ответил (http 503) — показываю, что было"},
        {"unparsable", HttpResult{200, "{}", {{"content-type", "application/json"}}}, 900'000ms,
         "promo: ответ /promos не разобран — показываю, что было"},
    };
    for (const Case& c : cases) {
        backend = std::make_shared<Backend>();
        storage = std::make_shared<MemoryStorage>();
        SetUp();
        host = std::make_shared<FakeHost>();
        backend->feedAnswers = {c.answer};
        start();
        ASSERT_EQ(backend->feedCalls(), 1) << c.name;
        EXPECT_EQ(host->promoLines(), QStringList{c.line}) << c.name;
        // Not even the window coming back fetches before the retry time.
        emit host->windowShown();
        advance(c.wait - 1ms);
        EXPECT_EQ(backend->feedCalls(), 1) << c.name;
        advance(1ms);
        EXPECT_EQ(backend->feedCalls(), 2) << c.name;
    }
}

TEST_F(PromoCenterTest, AMissingFeedEndpointHidesTilesErasesTheCacheAndLogsOnce)
{
    backend->feed = feedOf({cardJson("a")});
    start();
    ASSERT_EQ(shownIds(), QStringList{"a"});
    backend->feedAnswers = {status(404), status(404), HttpResult{200, feedOf({cardJson("b")}),
                                                                  {{"content-type", "application/json"}}},
                            status(404)};
    advance(3'600'000ms);
    EXPECT_TRUE(shown().isEmpty());
    drainPostedEvents();   // the storage steps queued so far
    EXPECT_FALSE(storage->items.contains(PromoCache::kStorageKey));
    advance(21'600'000ms);
    EXPECT_EQ(backend->feedCalls(), 3);
    const QString noEndpoint = "promo: ручки /promos для боковой панели нет (404) — плитки нет";
    EXPECT_EQ(host->promoLines().count(noEndpoint), 1);
    advance(21'600'000ms);
    EXPECT_EQ(shownIds(), QStringList{"b"});
    advance(3'600'000ms);
    EXPECT_EQ(host->promoLines().count(noEndpoint), 2);
}

TEST_F(PromoCenterTest, NoFetchWhileTheWindowIsHidden)
{
    start();
    ASSERT_EQ(backend->feedCalls(), 1);
    host->visible = false;
    advance(3'600'000ms);
    advance(7'200'000ms);
    EXPECT_EQ(backend->feedCalls(), 1);
    host->visible = true;
    emit host->windowShown();
    drainPostedEvents();
    EXPECT_EQ(backend->feedCalls(), 2);
    EXPECT_EQ(host->promoLines().last(), "promo: с сервера 0 плит. (rev 1, окно показали)");
}

TEST_F(PromoCenterTest, AnOfferChangeWhileHiddenForcesAFetchWhenShown)
{
    start();
    host->visible = false;
    emit host->offerChanged();
    drainPostedEvents();
    EXPECT_EQ(backend->feedCalls(), 1);
    host->visible = true;
    emit host->windowShown();
    drainPostedEvents();
    EXPECT_EQ(backend->feedCalls(), 2);
    EXPECT_EQ(host->promoLines().last(), "promo: с сервера 0 плит. (rev 1, окно показали, акция сменилась)");
    emit host->offerChanged();
    drainPostedEvents();
    EXPECT_EQ(backend->feedCalls(), 3);
}

TEST_F(PromoCenterTest, HidingForADayAndForGood)
{
    backend->feed = feedOf({cardJson("a"), cardJson("b"), cardJson("c"), cardJson("d")});
    start();
    EXPECT_EQ(shownIds(), (QStringList{"a", "b", "c"}));
    const QList<SidebarPromoSlide> slides = shown();
    center->hide(slides[0], false);
    center->hide(slides[1], true);
    EXPECT_EQ(shownIds(), (QStringList{"c", "d"}));
    advance(86'399'000ms);
    EXPECT_EQ(shownIds(), (QStringList{"c", "d"}));
    advance(1'000ms);
    EXPECT_EQ(shownIds(), (QStringList{"a", "c", "d"}));
    EXPECT_TRUE(host->promoLines().contains("promo: «a» скрыт на сутки"));
    EXPECT_TRUE(host->promoLines().contains("promo: «b» скрыт навсегда"));

    drainPostedEvents();   // the storage steps queued so far
    const PromoHiddenIds stored = decodePromoHidden(storage->items.value(kPromoHiddenStorageKey));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].first, "b");

    for (int i = 0; i < 200; ++i) {
        SidebarPromoSlide s;
        s.id = QStringLiteral("x%1").arg(i);
        center->hide(s, true);
    }
    drainPostedEvents();
    const PromoHiddenIds kept = decodePromoHidden(storage->items.value(kPromoHiddenStorageKey));
    ASSERT_EQ(kept.size(), 200u);
    EXPECT_EQ(kept.front().first, "x0");
    EXPECT_TRUE(shownIds().contains("b"));
}

TEST_F(PromoCenterTest, AClockSetBackKeepsADayHide)
{
    backend->feed = feedOf({cardJson("a")});
    start();
    center->hide(shown()[0], false);
    clock.setWall(kStart.addSecs(-3'600));
    EXPECT_TRUE(shown().isEmpty());
}

TEST_F(PromoCenterTest, HiddenIdsComeBackFromStorage)
{
    storage->items[kPromoHiddenStorageKey] = encodePromoHidden({{"a", "2026-01-01T00:00:00.000Z"}});
    backend->feed = feedOf({cardJson("a"), cardJson("b")});
    start();
    EXPECT_EQ(shownIds(), QStringList{"b"});
}

TEST_F(PromoCenterTest, OfferSlidesTakeTheLiveOffer)
{
    const QString bound = QStringLiteral(R"({"id":"o1","kind":"offer","offerCampaign":"oc_a"})");
    const QString free = QStringLiteral(R"({"id":"o2","kind":"offer","title":"Own","badge":"x"})");
    backend->feed = feedOf({bound, free});
    start();
    EXPECT_TRUE(shown().isEmpty());

    live = offer("oc_b", 20);
    QList<SidebarPromoSlide> slides = shown();
    ASSERT_EQ(slides.size(), 1);
    EXPECT_EQ(slides[0].id, "o2");
    EXPECT_EQ(slides[0].title, "Own");
    EXPECT_EQ(slides[0].text, "Только до конца");
    EXPECT_EQ(slides[0].badge, QString(QChar(0x2212)) + "20%");
    EXPECT_EQ(slides[0].campaignId, "oc_b");
    EXPECT_EQ(slides[0].endsAt, QDateTime(QDate(2026, 2, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(SidebarPromoCenter::keyOf(slides[0]), "o2:oc_b");

    live = offer("oc_a", std::nullopt);
    slides = shown();
    ASSERT_EQ(slides.size(), 2);
    EXPECT_EQ(slides[0].title, "Весенняя скидка");
    EXPECT_FALSE(slides[0].badge);

    // Without a live offer the offer slides go.
    live.reset();
    EXPECT_TRUE(shown().isEmpty());
}

TEST_F(PromoCenterTest, ScreensThatAreNotThereHideTheirCards)
{
    const QString referral = cardJson("r").replace("plans", "friends");
    const QString tg = cardJson("t").replace("plans", "tg");
    backend->feed = feedOf({referral, tg, cardJson("p")});
    host->quest = false;
    start();
    EXPECT_EQ(shownIds(), QStringList{"p"});
    host->quest = true;
    host->tg = true;
    EXPECT_EQ(shownIds(), (QStringList{"r", "t", "p"}));
}

TEST_F(PromoCenterTest, PromoNoticesOffShowNothingButTheFeedStaysFresh)
{
    backend->feed = feedOf({cardJson("a")});
    host->notices = false;
    start();
    EXPECT_EQ(backend->feedCalls(), 1);
    EXPECT_TRUE(shown().isEmpty());
    host->notices = true;
    EXPECT_EQ(shownIds(), QStringList{"a"});
}

TEST_F(PromoCenterTest, SystemOfferKinds)
{
    start();
    EXPECT_FALSE(center->systemOfferOf(*host, clock.wall()()));
    live = offer("oc_a", std::nullopt);
    EXPECT_EQ(center->systemOfferOf(*host, clock.wall()())->kind, PromoSystemOfferKind::any);
    live = offer("oc_a", 30, "pro");
    host->facts->planCode = QStringLiteral("pro_1m");
    EXPECT_EQ(center->systemOfferOf(*host, clock.wall()())->kind, PromoSystemOfferKind::renew);
    host->facts->planCode = QStringLiteral("pro");
    EXPECT_EQ(center->systemOfferOf(*host, clock.wall()())->kind, PromoSystemOfferKind::renew);
    host->facts->planCode = QStringLiteral("basic_1m");
    EXPECT_EQ(center->systemOfferOf(*host, clock.wall()())->kind, PromoSystemOfferKind::discount);
    host->facts->planCode.reset();
    EXPECT_EQ(center->systemOfferOf(*host, clock.wall()())->kind, PromoSystemOfferKind::discount);
}

TEST_F(PromoCenterTest, OneShownEventPerHalfHourAndTheirUpload)
{
    backend->feed = feedOf({cardJson("a")});
    start();
    const SidebarPromoSlide slide = shown()[0];
    center->noteShown(slide, true, 0);
    advance(1'000ms);
    center->noteShown(slide, false, 0);   // within the half hour: not noted
    advance(18'999ms);
    EXPECT_TRUE(backend->eventCalls().isEmpty());
    advance(1ms);   // the first goes up 20 s after it was noted, alone
    ASSERT_EQ(backend->eventCalls().size(), 1);
    EXPECT_EQ(backend->eventCalls()[0].body,
              R"({"events":[{"id":"u1","slide":"a","type":"shown","ver":0,"rev":5,"pos":0,"auto":true,)"
              R"("at":"2026-01-01T12:00:02.000Z"}]})");
    EXPECT_TRUE(host->promoLines().contains("promo: события доставлены (1)"));
    advance(1'780'000ms);   // half an hour after the first
    center->noteShown(slide, false, 1);
    advance(20'000ms);
    ASSERT_EQ(backend->eventCalls().size(), 2);
    const auto second = Json::parse(backend->eventCalls()[1].body->toStdString());
    ASSERT_EQ(second["events"].size(), 1u);
    EXPECT_EQ(second["events"][0]["pos"], 1);
}

TEST_F(PromoCenterTest, TheQueueKeepsTheNewest200AndUploadsFiftyAtATime)
{
    backend->feed = feedOf({cardJson("a")});
    start();
    const SidebarPromoSlide slide = shown()[0];
    backend->eventStatuses = {503};
    for (int i = 0; i < 250; ++i)
        center->noteClick(slide);
    const auto batch = [&](qsizetype i) { return Json::parse(backend->eventCalls()[i].body->toStdString())["events"]; };
    advance(20'000ms);
    ASSERT_EQ(backend->eventCalls().size(), 1);
    EXPECT_EQ(batch(0).size(), 50u);
    EXPECT_EQ(batch(0)[0]["id"], "u51");
    advance(119'999ms);
    EXPECT_EQ(backend->eventCalls().size(), 1);
    advance(1ms);
    ASSERT_EQ(backend->eventCalls().size(), 2);
    EXPECT_EQ(batch(1), batch(0));   // the refused batch was kept for the retry
    // The other 150 follow fifty at a time, 20 s apart, up to the newest.
    advance(60'000ms);
    ASSERT_EQ(backend->eventCalls().size(), 5);
    EXPECT_EQ(batch(2)[0]["id"], "u101");
    EXPECT_EQ(batch(4).size(), 50u);
    EXPECT_EQ(batch(4)[49]["id"], "u250");
    advance(200'000ms);
    EXPECT_EQ(backend->eventCalls().size(), 5);
}

TEST_F(PromoCenterTest, ARejectedBatchIsDroppedAndAMissingEndpointStopsEvents)
{
    backend->feed = feedOf({cardJson("a")});
    start();
    const SidebarPromoSlide slide = shown()[0];
    backend->eventStatuses = {400, 404};
    center->noteClick(slide);
    advance(20'000ms);
    EXPECT_TRUE(host->promoLines().contains("promo: сервер отверг пакет событий — выброшен"));
    center->noteButton(slide, 1);
    center->noteLink(slide, 2);
    advance(20'000ms);
    ASSERT_EQ(backend->eventCalls().size(), 2);
    const auto second = Json::parse(backend->eventCalls()[1].body->toStdString())["events"];
    ASSERT_EQ(second.size(), 2u);   // the rejected click is not sent again
    EXPECT_EQ(second[0]["type"], "button");
    EXPECT_EQ(second[1]["type"], "link");
    EXPECT_FALSE(center->eventsEnabled());
    EXPECT_TRUE(host->promoLines().contains("promo: ручки событий нет — до перезапуска не шлю"));
    center->noteClick(slide);
    advance(200'000ms);
    EXPECT_EQ(backend->eventCalls().size(), 2);
}

TEST_F(PromoCenterTest, DetachingSendsWhatIsQueuedOnce)
{
    backend->feed = feedOf({cardJson("a")});
    start();
    center->noteClick(shown()[0]);
    center->detach(host);
    drainPostedEvents();
    EXPECT_EQ(backend->eventCalls().size(), 1);
    advance(200'000ms);
    EXPECT_EQ(backend->eventCalls().size(), 1);
    EXPECT_EQ(backend->feedCalls(), 1);
}

TEST_F(PromoCenterTest, ArtIsLoadedOnceAndAFailureIsNotRetried)
{
    backend->art[QStringLiteral("https://tarnwick.net/a.webp")] = webp();
    backend->feed = feedOf({cardJson("a", R"(,"image":{"url":"https://tarnwick.net/a.webp"})"),
                            cardJson("b", R"(,"image":{"url":"https://tarnwick.net/b.webp"})")});
    start();
    const QList<SidebarPromoSlide> slides = shown();
    EXPECT_EQ(center->imageOf(slides[0]), webp());
    EXPECT_FALSE(center->imageOf(slides[1]));
    drainPostedEvents();
    EXPECT_TRUE(host->promoLines().contains("promo: картинка с tarnwick.net не загрузилась — плитка без неё"));
    const auto artCalls = [&] {
        return std::count_if(backend->calls.begin(), backend->calls.end(), [](const auto& c) { return c.method == "ART"; });
    };
    EXPECT_EQ(artCalls(), 2);
    center->imageOf(slides[1]);
    drainPostedEvents();
    EXPECT_EQ(artCalls(), 2);
}

TEST_F(PromoCenterTest, ASlowFirstWriteIsNotOvertaken)
{
    backend->feed = feedOf({cardJson("a")});
    start();
    OneShotSignal release;
    storage->park = QStringLiteral("write promoHidden");
    storage->parkRelease = &release;
    SidebarPromoSlide one;
    one.id = QStringLiteral("one");
    SidebarPromoSlide two;
    two.id = QStringLiteral("two");
    center->hide(one, true);
    center->hide(two, true);
    drainPostedEvents();
    EXPECT_TRUE(storage->parked);
    release.fire();
    drainPostedEvents();   // the storage steps queued so far
    const PromoHiddenIds stored = decodePromoHidden(storage->items.value(kPromoHiddenStorageKey));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].first, "two");
}

TEST_F(PromoCenterTest, StorageFailuresAreLoggedByType)
{
    storage->failing = {QStringLiteral("read promos"), QStringLiteral("write promos")};
    start();
    drainPostedEvents();   // the storage steps queued so far
    EXPECT_EQ(host->promoLines(), (QStringList{"promo: кэш рекламы не прочитался (StorageError)",
                                               "promo: с сервера 0 плит. (rev 1, запуск)",
                                               "promo: кэш рекламы не записался (StorageError)"}));
}

TEST_F(PromoCenterTest, WithoutTheClientNothingRuns)
{
    api.reset();
    start();
    advance(10'000'000ms);
    EXPECT_TRUE(backend->calls.isEmpty());
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_FALSE(center->eventsEnabled());
}
