// The promo client over real HTTPS against the backend double: the feed URL
// and headers, every kind of feed reply, the art checks, the event upload
// statuses, and the stored documents in their key order.
#include "backend_double/promo_endpoints.h"
#include "ui/promo/promo_api.h"
#include "api_wire.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::Answer;
using backend_double::PromoEndpoints;
using backend_double::RecordedRequest;

inline namespace promo_api_wire_test_local {

const QString kCaps16 = promoCaps(false, false);

struct PromoWire : ApiWireTest {
    PromoEndpoints endpoints{server};
    std::optional<PromoApi> api;
    int byteCalls = 0;

    void SetUp() override
    {
        ApiWireTest::SetUp();
        // Art lives on the service's web domain; here that domain is the double.
        ApiHttpBytesFunction bytes = [this](QString method, QUrl url, std::optional<QByteArray> body,
                                            HttpHeaders headers) {
            ++byteCalls;
            url.setHost(QStringLiteral("127.0.0.2"));
            url.setPort(server.port());
            return io->apiHttpBytes(std::move(method), std::move(url), std::move(body), std::move(headers));
        };
        api.emplace(PromoApi::Options{calls.wrap(io->httpFunction()), calls.wrapBytes(std::move(bytes)),
                                      hosts->apiBase(), clock.timerFactory(), QStringLiteral("0.1.10")});
    }

    static HttpHeaders device()
    {
        return HttpHeaders{{"X-Tw-App", "macos-legacy/0.1.10"}, {"x-hwid", "hw-1"}};
    }

    PromoFetch fetch(std::optional<QString> etag = std::nullopt, std::optional<QString> token = std::nullopt,
                     QString caps = kCaps16, QString lang = QStringLiteral("ru"))
    {
        return runTask(api->fetch(std::move(caps), device(), std::move(etag), std::move(lang), std::move(token)));
    }
    PromoSendResult send(QList<PromoEvent> events, std::optional<QString> token = std::nullopt)
    {
        return runTask(api->sendEvents(device(), std::move(events), std::move(token)));
    }
    const RecordedRequest& last() const { return server.requests().back(); }
};

PromoEvent event(QString id, QString type = QStringLiteral("click"))
{
    PromoEvent e;
    e.id = std::move(id);
    e.slide = QStringLiteral("s1");
    e.type = std::move(type);
    e.at = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 60), Qt::UTC);
    e.ver = 2;
    e.rev = 7;
    return e;
}

}  // namespace promo_api_wire_test_local

TEST_F(PromoWire, TheFeedUrlCarriesTheCapabilities)
{
    EXPECT_EQ(kCaps16.split(',').size(), 16);
    const QString caps18 = promoCaps(true, true);
    EXPECT_EQ(caps18,
              "card,offer,emoji,icon,badge,ends_at,url,modal,image:webp,image:art,screen:referral,screen:devices,"
              "screen:plans,screen:offer,screen:support,screen:tg,text:spans,modal:any_url");

    EXPECT_EQ(fetch().kind, PromoFetchKind::ok);
    EXPECT_EQ(last().method, "GET");
    EXPECT_EQ(last().path, "/app/v1/promos");
    EXPECT_EQ(last().query, "place=sidebar&build=macos-legacy&ver=0.1.10&lang=ru&caps=" + kCaps16);

    fetch(std::nullopt, std::nullopt, caps18, QStringLiteral("en"));
    EXPECT_EQ(last().query, "place=sidebar&build=macos-legacy&ver=0.1.10&lang=en&caps=" + caps18);
}

TEST_F(PromoWire, HeadersWithAndWithoutTagAndToken)
{
    fetch();
    EXPECT_EQ(chosenHeaders(last()), (HeaderItems{{"X-Tw-App", "macos-legacy/0.1.10"},
                                                  {"x-hwid", "hw-1"},
                                                  {"Accept", "application/json"}}));
    fetch(QStringLiteral("\"old\""), QStringLiteral("tok"));
    EXPECT_EQ(chosenHeaders(last()), (HeaderItems{{"X-Tw-App", "macos-legacy/0.1.10"},
                                                  {"x-hwid", "hw-1"},
                                                  {"Accept", "application/json"},
                                                  {"Authorization", "Bearer tok"},
                                                  {"If-None-Match", "\"old\""}}));
    fetch(QString(), QString());
    EXPECT_EQ(chosenHeaders(last()).size(), 3);
}

TEST_F(PromoWire, EveryFeedReply)
{
    endpoints.feed = R"({"rev":3,"slides":[]})";
    const PromoFetch ok = fetch();
    EXPECT_EQ(ok, (PromoFetch{PromoFetchKind::ok, R"({"rev":3,"slides":[]})", "\"p1\"", 200, std::nullopt, ""}));
    EXPECT_EQ(fetch(QStringLiteral("\"p1\"")),
              (PromoFetch{PromoFetchKind::notModified, std::nullopt, std::nullopt, 304, std::nullopt, ""}));

    const QByteArray head = R"({"rev":1,"slides":[],"pad":")";
    const auto padded = [&](qsizetype total) {
        return head + QByteArray(total - head.size() - 2, 'x') + "\"}";
    };
    struct Case {
        const char* name;
        Answer answer;
        PromoFetchKind kind;
        std::optional<int> status;
        std::optional<qint64> retryAfterS;
        QString error;
    };
    const Case cases[] = {
        {"charset", Answer::text(200, "{\"rev\":1,\"slides\":[]}", "Application/JSON; charset=utf-8"),
         PromoFetchKind::ok, 200, std::nullopt, ""},
        {"html", Answer::text(200, "<html/>", "text/html"), PromoFetchKind::failed, 200, std::nullopt, "content-type"},
        {"65,536 units", Answer::json(200, padded(65'536)), PromoFetchKind::ok, 200, std::nullopt, ""},
        {"65,537 units", Answer::json(200, padded(65'537)), PromoFetchKind::failed, 200, std::nullopt, "too big"},
        {"404", PromoEndpoints::status(404), PromoFetchKind::noEndpoint, 404, std::nullopt, "http 404"},
        {"405", PromoEndpoints::status(405), PromoFetchKind::noEndpoint, 405, std::nullopt, "http 405"},
        {"429 body 42.6", PromoEndpoints::rateLimitedBody("42.6"), PromoFetchKind::failed, 429, 43, "rate_limited"},
        {"429 header 120", PromoEndpoints::rateLimitedHeader("120"), PromoFetchKind::failed, 429, 120, "rate_limited"},
        {"429 http date", PromoEndpoints::rateLimitedHeader("Wed, 21 Oct 2026 07:28:00 GMT"), PromoFetchKind::failed,
         429, std::nullopt, "rate_limited"},
        {"429 body text", PromoEndpoints::rateLimitedBody("\"5\"").withHeader("Retry-After", "9"),
         PromoFetchKind::failed, 429, 9, "rate_limited"},
        // The other spelling of the body value.
        {"429 body camel", Answer::json(429, R"({"context":{"retryAfterS":7}})"), PromoFetchKind::failed, 429, 7,
         "rate_limited"},
        {"503", PromoEndpoints::status(503), PromoFetchKind::failed, 503, std::nullopt, "http 503"},
    };
    for (const Case& c : cases) {
        server.answerOnce("GET", PromoEndpoints::kFeedPath, c.answer);
        const PromoFetch result = fetch();
        EXPECT_EQ(result.kind, c.kind) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.retryAfterS, c.retryAfterS) << c.name;
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_EQ(result.body.has_value(), c.kind == PromoFetchKind::ok) << c.name;
    }
}

TEST_F(PromoWire, AHangingFeedRequestFailsWithTimeout)
{
    server.answerOnce("GET", PromoEndpoints::kFeedPath, Answer::of(Answer::Kind::hang));
    auto out = startTask(api->fetch(kCaps16, device(), std::nullopt, QStringLiteral("ru"), std::nullopt));
    const int armed = clock.pendingTimers();
    // The client heard its request go out: its connect limit has ended.
    ASSERT_TRUE(processEventsUntil(
        [&] { return server.count("GET", PromoEndpoints::kFeedPath) == 1 && clock.pendingTimers() < armed; }));
    clock.advance(15'000ms);
    ASSERT_TRUE(processEventsUntil([&] { return out->done; }));
    ASSERT_TRUE(out->value);
    EXPECT_EQ(*out->value, (PromoFetch{PromoFetchKind::failed, std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt, "timeout"}));
}

TEST_F(PromoWire, ArtOnlyAsSmallWebpFromTheServiceDomains)
{
    const std::optional<QByteArray> art = runTask(api->image(QStringLiteral("https://tarnwick.net/art/a.webp")));
    ASSERT_TRUE(art);
    EXPECT_EQ(*art, PromoEndpoints::webp());
    EXPECT_EQ(chosenHeaders(last()), (HeaderItems{{"Accept", "image/webp"}}));

    for (const char* refused : {"https://tarnwick.net/art/big.webp", "https://tarnwick.net/art/pic.png",
                                "https://tarnwick.net/art/partial.webp"}) {
        EXPECT_FALSE(runTask(api->image(QString::fromLatin1(refused)))) << refused;
    }
    const int before = byteCalls;
    EXPECT_FALSE(runTask(api->image(QStringLiteral("https://example.com/art/a.webp"))));
    EXPECT_EQ(byteCalls, before);
}

TEST_F(PromoWire, EventUploadStatuses)
{
    const std::pair<int, PromoSendResult> cases[] = {
        {200, PromoSendResult::sent},       {204, PromoSendResult::sent},
        {400, PromoSendResult::rejected},   {413, PromoSendResult::rejected},
        {401, PromoSendResult::retryLater}, {408, PromoSendResult::retryLater},
        {429, PromoSendResult::retryLater}, {503, PromoSendResult::retryLater},
        {404, PromoSendResult::noEndpoint}, {405, PromoSendResult::noEndpoint},
    };
    for (const auto& [status, expected] : cases) {
        endpoints.eventStatuses = {status};
        EXPECT_EQ(send({event("e1")}, QStringLiteral("tok")), expected) << status;
    }
    EXPECT_EQ(last().path, "/app/v1/promos/events");
    EXPECT_EQ(chosenHeaders(last()), (HeaderItems{{"X-Tw-App", "macos-legacy/0.1.10"},
                                                  {"x-hwid", "hw-1"},
                                                  {"Accept", "application/json"},
                                                  {"Authorization", "Bearer tok"},
                                                  {"Content-Type", "application/json"}}));

    server.answerOnce("POST", PromoEndpoints::kEventsPath, Answer::of(Answer::Kind::reset));
    EXPECT_EQ(send({event("e1")}), PromoSendResult::retryLater);
}

TEST_F(PromoWire, EventsTravelInQueueOrderWithTheirKeysInOrder)
{
    PromoEvent full = event("e2", QStringLiteral("shown"));
    full.pos = 1;
    full.autoShown = true;
    full.campaign = QStringLiteral("oc_a");
    PromoEvent button = event("e3", QStringLiteral("button"));
    button.button = 2;
    button.link = 4;
    endpoints.batches.clear();
    ASSERT_EQ(send({event("e1"), full, button}), PromoSendResult::sent);
    ASSERT_EQ(endpoints.batches.size(), 1);
    EXPECT_EQ(QString::fromStdString(endpoints.batches[0].dump()),
              R"([{"id":"e1","slide":"s1","type":"click","ver":2,"rev":7,"at":"2026-01-02T03:04:05.060Z"},)"
              R"({"id":"e2","slide":"s1","type":"shown","ver":2,"rev":7,"pos":1,"auto":true,"campaign":"oc_a",)"
              R"("at":"2026-01-02T03:04:05.060Z"},)"
              R"({"id":"e3","slide":"s1","type":"button","ver":2,"rev":7,"button":2,"link":4,)"
              R"("at":"2026-01-02T03:04:05.060Z"}])");
}

TEST(PromoDocuments, CacheEncodingAndDecoding)
{
    PromoCache cache{R"({"rev":1})", "ru|0.1.10|anon|-|none", QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC),
                     QStringLiteral("\"e\"")};
    EXPECT_EQ(cache.encode(), R"({"v":1,"body":"{\"rev\":1}","bucket":"ru|0.1.10|anon|-|none","etag":"\"e\"",)"
                              R"("at":"2026-01-01T12:00:00.000Z"})");
    EXPECT_EQ(PromoCache::decode(cache.encode()), cache);
    cache.etag.reset();
    EXPECT_EQ(cache.encode(), R"({"v":1,"body":"{\"rev\":1}","bucket":"ru|0.1.10|anon|-|none",)"
                              R"("at":"2026-01-01T12:00:00.000Z"})");
    EXPECT_EQ(PromoCache::decode(cache.encode()), cache);

    const char* refused[] = {
        R"({"v":2,"body":"b","bucket":"k","at":"2026-01-01T12:00:00Z"})",
        R"({"v":1,"body":"b","bucket":5,"at":"2026-01-01T12:00:00Z"})",
        R"({"v":1,"body":"b","bucket":"k","at":"yesterday"})",
        R"({"v":1,"bucket":"k","at":"2026-01-01T12:00:00Z"})",
        R"([1])",
        "",
    };
    for (const char* text : refused)
        EXPECT_FALSE(PromoCache::decode(QString::fromUtf8(text))) << text;
    const QString big = R"({"v":1,"body":")" + QString(262'144, 'x') + R"(","bucket":"k","at":"2026-01-01T12:00:00Z"})";
    EXPECT_FALSE(PromoCache::decode(big));
    const auto other = PromoCache::decode(R"({"v":1,"body":"b","bucket":"k","at":"2026-01-01T12:00:00Z","etag":3})");
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->etag);
}

TEST(PromoDocuments, HiddenIds)
{
    const PromoHiddenIds ids = {{"b", "2026-01-01T00:00:00.000Z"}, {"a:oc_x", "2026-01-02T00:00:00.000Z"}};
    const QString text = encodePromoHidden(ids);
    EXPECT_EQ(text, R"({"v":1,"ids":{"b":"2026-01-01T00:00:00.000Z","a:oc_x":"2026-01-02T00:00:00.000Z"}})");
    EXPECT_EQ(decodePromoHidden(text), ids);
    EXPECT_EQ(decodePromoHidden(QStringLiteral(R"({"v":1,"ids":{"n":5}})")), (PromoHiddenIds{{"n", "5"}}));
    EXPECT_TRUE(decodePromoHidden(std::nullopt).empty());
    EXPECT_TRUE(decodePromoHidden(QStringLiteral(R"({"v":2,"ids":{"n":"x"}})")).empty());
    EXPECT_TRUE(decodePromoHidden(QStringLiteral("{")).empty());
}
