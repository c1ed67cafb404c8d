// The content request over real HTTPS against the backend double: the URL
// and the four headers, and what each kind of reply becomes.
#include "backend_double/content_endpoints.h"
#include "ui/content/content_api.h"
#include "ui/content/content_model.h"
#include "api_wire.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace std::chrono_literals;
using backend_double::Answer;
using backend_double::ContentEndpoints;
using backend_double::RecordedRequest;

inline namespace content_api_wire_test_local {

struct ContentWire : ApiWireTest {
    ContentEndpoints endpoints{server};
    std::optional<ContentApi> api;

    void SetUp() override
    {
        ApiWireTest::SetUp();
        api.emplace(ContentApi::Options{calls.wrap(io->httpFunction()), hosts->apiBase(), clock.timerFactory(),
                                        QStringLiteral("macos-legacy"), QStringLiteral("0.1.10")});
    }

    ContentFetchResult fetch(std::optional<QString> etag = std::nullopt, std::optional<QString> hwid = std::nullopt,
                             std::optional<QString> token = std::nullopt, QString lang = QStringLiteral("ru"))
    {
        return runTask(api->fetch(std::move(etag), std::move(hwid), std::move(lang), std::move(token)));
    }
    const RecordedRequest& last() const { return server.requests().back(); }
};

}  // namespace content_api_wire_test_local

TEST_F(ContentWire, TheUrlAndExactlyTheHeadersThatApply)
{
    const ContentFetchResult bare = fetch();
    EXPECT_EQ(bare.kind, ContentFetchKind::ok);
    EXPECT_EQ(last().method, "GET");
    EXPECT_EQ(last().path, "/app/v1/content");
    EXPECT_EQ(last().query, "slots=phone%2Ctv%2Ctg%2Cdevice2%2Csite%2Cpaywall%2Chome_promo%2Cbell%2Clegal_offer%2C"
                            "legal_privacy&build=macos-legacy&ver=0.1.10&lang=ru");
    EXPECT_EQ(chosenHeaders(last()), (HeaderItems{{"X-Tw-App", "macos-legacy/0.1.10"}}));

    fetch(QStringLiteral("\"old\""), QStringLiteral("hw-1"), QStringLiteral("tok"), QStringLiteral("en"));
    EXPECT_TRUE(last().query.endsWith("&lang=en"));
    EXPECT_EQ(chosenHeaders(last()), (HeaderItems{{"X-Tw-App", "macos-legacy/0.1.10"},
                                                  {"x-hwid", "hw-1"},
                                                  {"Authorization", "Bearer tok"},
                                                  {"If-None-Match", "\"old\""}}));

    // Empty values count as none.
    fetch(QString(), QString(), QString());
    EXPECT_EQ(chosenHeaders(last()), (HeaderItems{{"X-Tw-App", "macos-legacy/0.1.10"}}));
}

TEST_F(ContentWire, OkAndNotModified)
{
    endpoints.body = R"({"rev":7,"docs":{}})";
    const ContentFetchResult ok = fetch();
    EXPECT_EQ(ok.kind, ContentFetchKind::ok);
    EXPECT_EQ(ok.body, R"({"rev":7,"docs":{}})");
    EXPECT_EQ(ok.etag, "\"c1\"");
    EXPECT_TRUE(ok.error.isEmpty());

    const ContentFetchResult same = fetch(QStringLiteral("\"c1\""));
    EXPECT_EQ(same.kind, ContentFetchKind::notModified);
    EXPECT_TRUE(same.error.isEmpty());

    endpoints.etag.reset();
    EXPECT_EQ(fetch().etag, std::nullopt);

    endpoints.contentType = "Application/JSON; charset=utf-8";
    EXPECT_EQ(fetch().kind, ContentFetchKind::ok);
}

// The demo documents come in the language the request asks for, each with its
// own tag: the Russian tag held from before a switch to English brings the
// English documents, not a 304 that would keep the Russian ones.
TEST_F(ContentWire, TheDemoDocumentsAnswerInTheAskedLanguage)
{
    endpoints.useDemoDocuments();
    const auto siteTitle = [](const ContentFetchResult& r) {
        const std::optional<ContentBundle> bundle = parseContentBody(r.body);
        const ContentDoc* site = bundle ? bundle->doc(QStringLiteral("site")) : nullptr;
        return site && site->title ? *site->title : QString();
    };
    const ContentFetchResult ru = fetch();
    EXPECT_EQ(siteTitle(ru), "Личный кабинет на сайте");
    ASSERT_TRUE(ru.etag);

    const ContentFetchResult en = fetch(ru.etag, std::nullopt, std::nullopt, QStringLiteral("en"));
    ASSERT_EQ(en.kind, ContentFetchKind::ok);
    EXPECT_EQ(siteTitle(en), "Your account online");
    const std::optional<ContentBundle> english = parseContentBody(en.body);
    ASSERT_TRUE(english);
    for (const char* slot : {"tv", "tg", "device2", "site", "home_promo"}) {
        const ContentDoc* doc = english->doc(QString::fromLatin1(slot));
        ASSERT_TRUE(doc) << slot;
        EXPECT_FALSE(doc->title->contains(QRegularExpression(QStringLiteral("[а-яА-Я]")))) << slot;
    }
    EXPECT_EQ(fetch(en.etag, std::nullopt, std::nullopt, QStringLiteral("en")).kind, ContentFetchKind::notModified);
}

TEST_F(ContentWire, EveryFailureRow)
{
    struct Case {
        const char* name;
        Answer answer;
        QString error;
        std::optional<qint64> retryAfterS;
    };
    const QByteArray big = "{\"rev\":1,\"pad\":\"" + QByteArray(kContentBodyLimit, 'x') + "\"}";
    const Case cases[] = {
        {"429 integer", ContentEndpoints::rateLimited("30"), "rate_limited", 30},
        {"429 rounded", ContentEndpoints::rateLimited("2.5"), "rate_limited", 3},
        {"429 negative rounded", ContentEndpoints::rateLimited("-2.5"), "rate_limited", -3},
        {"429 text", ContentEndpoints::rateLimited("\"30\""), "rate_limited", std::nullopt},
        {"429 without body", Answer::empty(429), "rate_limited", std::nullopt},
        {"html", Answer::text(200, "<html></html>", "text/html"), "content-type", std::nullopt},
        {"no content type", Answer::empty(200), "content-type", std::nullopt},
        {"too big", Answer::json(200, big), "too big", std::nullopt},
        {"204", Answer::empty(204), "http 204", std::nullopt},
        {"500", ContentEndpoints::status(500), "http 500", std::nullopt},
        {"404", ContentEndpoints::status(404), "http 404", std::nullopt},
    };
    for (const Case& c : cases) {
        server.answerOnce("GET", ContentEndpoints::kPath, c.answer);
        const ContentFetchResult result = fetch();
        EXPECT_EQ(result.kind, ContentFetchKind::failed) << c.name;
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_EQ(result.retryAfterS, c.retryAfterS) << c.name;
        EXPECT_TRUE(result.body.isEmpty()) << c.name;
    }
}

TEST_F(ContentWire, AHangingRequestFailsAfter15Seconds)
{
    server.answerOnce("GET", ContentEndpoints::kPath, Answer::of(Answer::Kind::hang));
    auto out = startTask(api->fetch(std::nullopt, std::nullopt, QStringLiteral("ru"), std::nullopt));
    const int armed = clock.pendingTimers();
    // The client heard its request go out: its connect limit has ended.
    ASSERT_TRUE(processEventsUntil(
        [&] { return server.count("GET", ContentEndpoints::kPath) == 1 && clock.pendingTimers() < armed; }));
    clock.advance(14'999ms);
    drainPostedEvents();
    EXPECT_FALSE(out->done);
    clock.advance(1ms);
    ASSERT_TRUE(processEventsUntil([&] { return out->done; }));
    EXPECT_EQ(out->value->kind, ContentFetchKind::failed);
    EXPECT_TRUE(out->value->error.startsWith("TimeLimitExceeded")) << out->value->error.toStdString();
}
