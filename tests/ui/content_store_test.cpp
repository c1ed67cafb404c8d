// The content service on a fake clock: when it fetches, what it keeps, what
// it writes to the keychain and what it tells its listeners.
#include "ui/content/content_store.h"

#include "core/one_shot_signal.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/server_list_fakes.h"

#include <gtest/gtest.h>

#include <deque>

using namespace std::chrono_literals;

inline namespace ui_content_store_test {

// The keychain entry the service keeps the reply in.
const QString kStoredKey = QStringLiteral("content");

const QString kBody = QStringLiteral(R"({"rev":5,"ttlS":900,"docs":{"tg":{"id":1,"blocks":[{"kind":"text","text":"a"}]}}})");
const QString kOtherBody = QStringLiteral(R"({"rev":6,"ttlS":3600,"docs":{"tv":{"id":2,"blocks":[{"kind":"text","text":"b"}]}}})");

// The backend as the content request sees it: one scripted answer per call
// (a 503 when none is left), every call's If-None-Match recorded.
struct ScriptedContentHttp {
    std::deque<HttpResult> answers;
    QList<std::optional<QString>> etags;
    OneShotSignal* hold = nullptr;

    static QCoro::Task<HttpResult> run(ScriptedContentHttp* self, HttpHeaders headers)
    {
        self->etags << headers.value(QStringLiteral("If-None-Match"));
        if (self->hold)
            co_await self->hold->wait();
        if (self->answers.empty())
            co_return HttpResult{503, {}, {}};
        HttpResult next = self->answers.front();
        self->answers.pop_front();
        co_return next;
    }
    ApiHttpFunction function()
    {
        return [this](QString, QUrl, HttpHeaders headers, std::optional<QString>) { return run(this, std::move(headers)); };
    }
    void ok(const QString& body, const QString& etag = QStringLiteral("\"e1\""))
    {
        answers.push_back(HttpResult{200, body, {{"content-type", "application/json"}, {"etag", etag}}});
    }
    void status(int status, const QString& body = {}) { answers.push_back(HttpResult{status, body, {}}); }
};

Json bucketOf(const char* lang)
{
    return Json{{"build", "macos-legacy"}, {"ver", "0.1.10"}, {"lang", lang}, {"sub", "none"}};
}

QString cacheText(const QString& body, const char* lang = "ru", Millis age = 0ms)
{
    ContentCacheEntry entry;
    entry.etag = QStringLiteral("\"cached\"");
    entry.rev = 5;
    entry.fetchedAt = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC).addMSecs(-age.count());
    entry.bucket = bucketOf(lang);
    entry.body = body;
    return encodeContentCache(entry);
}

struct ContentServiceTest : ::testing::Test {
    FakeClock clock;
    ScriptedContentHttp http;
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    ContentEnv env;
    QStringList log;
    int notified = 0;
    std::unique_ptr<ContentService> service;

    void SetUp() override
    {
        env.ver = QStringLiteral("0.1.10");
        ContentService::Options o;
        o.api = std::make_shared<ContentApi>(ContentApi::Options{http.function(), QStringLiteral("https://api.test"),
                                                                 clock.timerFactory(), QStringLiteral("macos-legacy"),
                                                                 QStringLiteral("0.1.10")});
        o.env = [this] { return env; };
        o.log = [this](const QString& line) { log << line; };
        o.storage = storage;
        o.clock = clock.wall();
        o.random = [](int n) {
            EXPECT_EQ(n, 61);
            return 17;
        };
        o.timers = clock.timerFactory();
        service = std::make_unique<ContentService>(std::move(o));
        service->addListener([this] { ++notified; });
    }

    void start()
    {
        runTask(service->start());
        drainPostedEvents();
    }
    void advance(Millis by)
    {
        clock.advance(by);
        drainPostedEvents();
    }
    int fetches() const { return static_cast<int>(http.etags.size()); }
    // The fetch falls due exactly after `wait`, not a millisecond earlier.
    void expectFetchAfter(Millis wait, const char* what)
    {
        const int before = fetches();
        advance(wait - 1ms);
        EXPECT_EQ(fetches(), before) << what << ": too early";
        advance(1ms);
        EXPECT_EQ(fetches(), before + 1) << what << ": not at its time";
    }
    // A fresh service over a fresh store (for tables of starts).
    void restart()
    {
        storage = std::make_shared<MemoryStorage>();
        log.clear();
        notified = 0;
        SetUp();
    }
    std::optional<ContentCacheEntry> stored() const
    {
        if (!storage->items.contains(kStoredKey))
            return std::nullopt;
        return decodeContentCache(storage->items.value(kStoredKey));
    }
};

}  // namespace ui_content_store_test

TEST_F(ContentServiceTest, AColdStartFetchesAtOnceWithoutATag)
{
    http.ok(kBody);
    start();
    // Nothing is held: no documents are known until the first fetch ends.
    EXPECT_FALSE(service->settled());
    EXPECT_EQ(fetches(), 0);
    advance(0ms);   // the next turn
    EXPECT_TRUE(service->settled());
    EXPECT_EQ(http.etags, (QList<std::optional<QString>>{std::nullopt}));
    EXPECT_EQ(log.last(), "content updated: rev=5, docs=tg, feed=0");
    EXPECT_EQ(notified, 1);
    ASSERT_TRUE(service->doc("tg"));

    const std::optional<ContentCacheEntry> entry = stored();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->body, kBody);
    EXPECT_EQ(entry->etag, "\"e1\"");
    EXPECT_EQ(entry->rev, 5);
    EXPECT_EQ(entry->fetchedAt, clock.wall()());
    EXPECT_EQ(entry->bucket, bucketOf("ru"));
    EXPECT_TRUE(storage->items.value(kStoredKey).startsWith(R"({"schema":1,"etag":)"));

    // The reply's time-to-live arms the next fetch, with the tag.
    http.status(304);
    expectFetchAfter(900s, "time to live");
    EXPECT_EQ(http.etags.last(), "\"e1\"");
}

TEST_F(ContentServiceTest, ALanguageChangeFetchesAtOnceWithTheCachedTag)
{
    storage->items[kStoredKey] = cacheText(kBody, "en");
    start();
    EXPECT_EQ(log.first(), "content restored from cache: rev=5, docs=tg, feed=0");
    EXPECT_EQ(notified, 1);
    advance(0ms);   // the next turn
    ASSERT_EQ(fetches(), 1);
    EXPECT_EQ(http.etags.first(), "\"cached\"");
}

TEST_F(ContentServiceTest, TheSameAudienceWaitsAndANotModifiedReplyIsQuiet)
{
    storage->items[kStoredKey] = cacheText(kOtherBody, "ru", 2h);   // ttlS 3,600
    start();
    EXPECT_TRUE(service->settled()) << "the last run's documents are known";
    EXPECT_EQ(fetches(), 0);
    http.status(304);
    expectFetchAfter(47s, "first fetch");
    EXPECT_EQ(notified, 1) << "only the cache load";
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->fetchedAt, clock.wall()());
    EXPECT_EQ(stored()->body, kOtherBody);

    // A screen opened within 900 s of the 304 fetches nothing; at 900 s it does.
    advance(899s);
    service->onSlotOpened();
    drainPostedEvents();
    EXPECT_EQ(fetches(), 1);
    advance(1s);
    service->onSlotOpened();
    drainPostedEvents();
    EXPECT_EQ(fetches(), 2);
}

TEST_F(ContentServiceTest, ARevisionSoonAfterAFetchWaitsFor300Seconds)
{
    http.ok(kBody);
    start();
    advance(0ms);
    ASSERT_EQ(fetches(), 1);
    advance(100s);
    runTask(service->refresh());
    EXPECT_EQ(fetches(), 1);
    http.ok(kOtherBody, QStringLiteral("\"e2\""));
    expectFetchAfter(300s, "the revision");
    EXPECT_TRUE(service->doc("tv"));
    EXPECT_FALSE(service->doc("tg"));
}

TEST_F(ContentServiceTest, FailuresBackOffAndASuccessResetsTheLadder)
{
    start();
    EXPECT_FALSE(service->settled());
    advance(0ms);   // the first fetch fails: 503
    EXPECT_EQ(log.last(), "content fetch failed: http 503");
    // Known now to have no documents: the listeners hear it once.
    EXPECT_TRUE(service->settled());
    EXPECT_EQ(notified, 1);
    const int waits[] = {900, 1'800, 3'600, 7'200, 14'400, 21'600, 21'600};
    for (const int s : waits)
        expectFetchAfter(Millis(s * 1000), "back-off");
    http.ok(kBody);
    expectFetchAfter(21'600s, "back-off");
    http.status(500);
    expectFetchAfter(900s, "time to live");
    expectFetchAfter(900s, "back-off after a success");
}

TEST_F(ContentServiceTest, ServerDelaysOfRateLimits)
{
    start();
    http.status(429, R"({"context":{"retry_after_s":30}})");
    advance(0ms);
    EXPECT_EQ(log.last(), "content fetch failed: rate_limited");
    http.status(429, R"({"context":{"retry_after_s":1000}})");
    expectFetchAfter(300s, "30 s floored");
    http.status(429, R"({"context":{"retry_after_s":0}})");
    expectFetchAfter(1'000s, "the server's 1,000 s");
    http.status(429);
    expectFetchAfter(900s, "0: the back-off, which the server's delays left alone");
    expectFetchAfter(1'800s, "no body: the back-off, doubled");
}

TEST_F(ContentServiceTest, AnUnparsableReplyKeepsTheOldDocuments)
{
    storage->items[kStoredKey] = cacheText(kBody, "ru", 2h);
    start();
    QString thirteen = QStringLiteral(R"({"rev":9,"docs":{)");
    for (int i = 0; i < 13; ++i)
        thirteen += QStringLiteral(R"("s%1":{"id":1,"blocks":[{"kind":"text","text":"a"}]},)").arg(i);
    thirteen.chop(1);
    thirteen += QStringLiteral("}}");
    http.ok(thirteen, QStringLiteral("\"bad\""));
    advance(47s);
    EXPECT_EQ(log.last(), "content response ignored (unparsable), cache kept");
    EXPECT_EQ(service->bundle().rev, 5);
    EXPECT_TRUE(service->doc("tg"));
    EXPECT_EQ(storage->writes, 0);
    EXPECT_EQ(notified, 1);
    expectFetchAfter(900s, "back-off");
    EXPECT_EQ(http.etags.last(), "\"cached\"") << "the next fetch still sends the cached tag";
}

TEST_F(ContentServiceTest, UnusableCacheEntriesAreDroppedAndErased)
{
    struct Case {
        const char* name;
        QString stored;
        QString line;
    };
    Json schema2 = Json::parse(cacheText(kBody).toStdString());
    schema2["schema"] = 2;
    Json numericTag = Json::parse(cacheText(kBody).toStdString());
    numericTag["etag"] = 7;
    Json long1 = Json::parse(cacheText(kBody).toStdString());
    long1["pad"] = "";
    const qsizetype pad = kContentCacheLimit + 1 - QString::fromStdString(long1.dump()).size();
    long1["pad"] = std::string(pad, 'x');
    const Case cases[] = {
        {"schema 2", QString::fromStdString(schema2.dump()), "content cache is unusable — dropped"},
        {"numeric etag", QString::fromStdString(numericTag.dump()), "content cache is unusable — dropped"},
        {"262,145 units", QString::fromStdString(long1.dump()), "content cache is unusable — dropped"},
        {"not JSON", QStringLiteral("{"), "content cache is unusable — dropped"},
        {"body unparsable", cacheText(QStringLiteral("{}")), "content cache did not parse — dropped"},
    };
    for (const Case& c : cases) {
        restart();
        storage->items[kStoredKey] = c.stored;
        start();
        EXPECT_EQ(log, QStringList{c.line}) << c.name;
        EXPECT_FALSE(storage->items.contains(kStoredKey)) << c.name;
        EXPECT_EQ(notified, 0) << c.name;
        EXPECT_EQ(service->bundle().rev, 0) << c.name;
    }
    // One unit less is read.
    long1["pad"] = std::string(pad - 1, 'x');
    EXPECT_TRUE(decodeContentCache(QString::fromStdString(long1.dump())));
}

TEST_F(ContentServiceTest, OnlyAKeychainFailureDropsTheEntry)
{
    storage->items[kStoredKey] = cacheText(kBody);
    storage->failRead = QStringLiteral("keychain locked");
    storage->readStateError = true;
    start();
    EXPECT_EQ(log, QStringList{"content cache read failed: StateError: keychain locked — dropped"});
    EXPECT_FALSE(storage->items.contains(kStoredKey));

    restart();
    storage->items[kStoredKey] = cacheText(kBody);
    storage->failRead = QStringLiteral("io");
    start();
    EXPECT_EQ(log, QStringList{"content cache read failed: io"});
    EXPECT_TRUE(storage->items.contains(kStoredKey));
    EXPECT_EQ(service->bundle().rev, 0);
}

TEST_F(ContentServiceTest, ANotModifiedReplyWithNothingHeldIsAFailure)
{
    start();
    http.status(304);
    advance(0ms);
    EXPECT_EQ(log.last(), "content fetch failed: http 304");
    EXPECT_FALSE(stored());
    EXPECT_EQ(storage->writes, 0);
    http.ok(kBody);
    expectFetchAfter(900s, "back-off");
    EXPECT_TRUE(service->doc("tg"));
}

TEST_F(ContentServiceTest, ARevisionDuringAFetchBringsTheNextOneCloser)
{
    OneShotSignal release;
    http.hold = &release;
    http.ok(kBody);   // ttlS 900
    start();
    advance(0ms);
    ASSERT_EQ(fetches(), 1);
    EXPECT_FALSE(stored());   // its answer is held
    runTask(service->refresh());   // the heartbeat announces a revision meanwhile
    EXPECT_EQ(fetches(), 1);
    release.fire();
    drainPostedEvents();
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->fetchedAt, clock.wall()());
    http.hold = nullptr;
    expectFetchAfter(300s, "the revision asked during the fetch");
}

TEST(ContentEnvOf, BuildsFromJsonWithDefaults)
{
    const ContentEnv none = contentEnvOf(Json::object());
    EXPECT_EQ(none.lang, "ru");
    EXPECT_EQ(none.sub, "none");
    EXPECT_EQ(none.ver, "0.1.10");
    EXPECT_FALSE(none.token);
    const ContentEnv env = contentEnvOf(Json{{"lang", "en"}, {"sub", "trial"}, {"token", "t"}, {"hwid", ""}});
    EXPECT_EQ(env.lang, "en");
    EXPECT_EQ(env.sub, "trial");
    EXPECT_EQ(env.token, "t");
    EXPECT_FALSE(env.hwid);
    EXPECT_EQ(env.bucket(QStringLiteral("macos-legacy")).dump(),
              R"({"build":"macos-legacy","ver":"0.1.10","lang":"en","sub":"trial"})");
}
