// The support contacts store on a fake clock over a scripted backend and an
// in-memory keychain: the start-up spread, the cache and what it drops, the
// failure back-off, the 5 min throttle and the screen and network triggers.
#include "ui/state/support_contacts_store.h"

#include "core/json_read.h"

#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/server_list_fakes.h"

#include <gtest/gtest.h>

#include <deque>

using namespace std::chrono_literals;

inline namespace ui_support_contacts_store_test {

const QString kGoodBody = R"({"telegram":{"url":"https://t.me/help","username":"@help"},"hours":"10-22"})";

struct ContactsFixture : ::testing::Test {
    FakeClock clock;
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    // Each request takes the next answer; an empty script answers 503.
    std::deque<HttpResult> script;
    QList<QUrl> urls;
    QList<HttpHeaders> headers;
    QStringList lines;
    QList<std::pair<QString, QString>> repeats;
    quint32 randomValue = 0;
    std::unique_ptr<SupportContactsStore> store;

    static QCoro::Task<HttpResult> answer(ContactsFixture* f, QUrl url, HttpHeaders h)
    {
        f->urls << url;
        f->headers << h;
        if (f->script.empty())
            co_return HttpResult{503, QString(), {}};
        HttpResult next = f->script.front();
        f->script.pop_front();
        co_return next;
    }

    void build()
    {
        ApiHttpFunction http = [this](QString, QUrl url, HttpHeaders h, std::optional<QString>) {
            return answer(this, std::move(url), std::move(h));
        };
        store = std::make_unique<SupportContactsStore>(
            SupportContactsApi(http, "https://api.test", ClientIdentity{"0.1.10", "macos-legacy"}, clock.timerFactory()),
            [this](const QString& line) { lines << line; },
            [this](const QString& text, const QString& key) { repeats.append({text, key}); }, storage, clock.wall(),
            clock.timerFactory(), [this] { return randomValue; });
    }

    void good(const QString& body = kGoodBody)
    {
        script.push_back(HttpResult{200, body, {{"content-type", "application/json"}}});
    }
    void start() { runTask(store->start()); }
    // Advances to just before and then to the next timer; answers the wait.
    Millis nextWait() const { return clock.nextDue().value_or(Millis(-1)); }
    void fireNext()
    {
        clock.advance(*clock.nextDue());
        drainPostedEvents();
    }
    static QString cached(const QString& body, qint64 ms, int schema = 1)
    {
        Json doc = Json::object();
        doc["schema"] = schema;
        doc["fetchedAtMs"] = ms;
        doc["body"] = body.toStdString();
        return QString::fromStdString(doc.dump());
    }
    qint64 nowMs() { return clock.wall()().toMSecsSinceEpoch(); }
};

}  // namespace ui_support_contacts_store_test

TEST_F(ContactsFixture, FirstStartFetchesAtOnceAndCachesTheGoodReply)
{
    build();
    good();
    start();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(urls[0].toString(), "https://api.test/app/v1/contacts");
    EXPECT_EQ(headers[0].items(), (QList<std::pair<QString, QString>>{{"X-Tw-App", "macos-legacy/0.1.10"}}));
    ASSERT_TRUE(store->contacts());
    EXPECT_EQ(store->contacts()->telegram->label, "@help");
    EXPECT_EQ(storage->items.value("supportContacts"),
              R"({"schema":1,"fetchedAtMs":)" + QString::number(nowMs()) + R"(,"body":)" +
                  QString::fromStdString(Json(kGoodBody.toStdString()).dump()) + "}");
    ASSERT_EQ(repeats.size(), 1);
    EXPECT_EQ(repeats[0], std::make_pair(QString("support contacts updated (telegram=true, email=false)"), kGoodBody));
    EXPECT_EQ(nextWait(), 21'600s);
}

TEST_F(ContactsFixture, FailuresBackOffAndAGoodFetchResetsTheBackOff)
{
    build();
    start();   // 503
    EXPECT_EQ(lines, QStringList{"support contacts fetch failed: http 503"});
    QList<Millis> waits{nextWait()};
    fireNext();
    waits << nextWait();
    fireNext();
    waits << nextWait();
    EXPECT_EQ(waits, (QList<Millis>{300s, 600s, 1'200s}));
    for (int i = 0; i < 4; ++i)
        fireNext();
    EXPECT_EQ(nextWait(), 7'200s);
    fireNext();
    EXPECT_EQ(nextWait(), 7'200s);
    good();
    fireNext();
    EXPECT_EQ(nextWait(), 21'600s);
    fireNext();   // 503 again
    EXPECT_EQ(nextWait(), 300s);
    EXPECT_EQ(urls.size(), 10);
}

TEST_F(ContactsFixture, GoodCacheWaitsForTheSpreadBeforeFetching)
{
    storage->items["supportContacts"] = cached(kGoodBody, nowMs() - 60'000);
    randomValue = 61;   // 61 mod 31 = 30: the latest start
    build();
    int changes = 0;
    QObject::connect(store.get(), &SupportContactsStore::changed, [&] { ++changes; });
    start();
    EXPECT_TRUE(store->contacts());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(lines, QStringList{"support contacts restored from cache (fetched " +
                                 QDateTime::fromMSecsSinceEpoch(nowMs() - 60'000).toLocalTime().toString(Qt::ISODateWithMs) +
                                 ")"});
    EXPECT_TRUE(urls.isEmpty());
    clock.advance(39'999ms);
    EXPECT_TRUE(urls.isEmpty());
    good();
    clock.advance(1ms);
    drainPostedEvents();
    EXPECT_EQ(urls.size(), 1);
}

TEST_F(ContactsFixture, UnusableCacheIsDeletedAndFetchedAtOnce)
{
    struct Case {
        const char* name;
        std::function<void(MemoryStorage&)> setup;
        QStringList lines;
        bool removed;
    };
    const Case cases[] = {
        {"schema 2", [](MemoryStorage& s) { s.items["supportContacts"] = cached(kGoodBody, 0, 2); },
         {"support contacts cache is unusable — dropped"}, true},
        {"keychain refusal",
         [](MemoryStorage& s) {
             s.failRead = "item broken";
             s.readStateError = true;
         },
         {"support contacts cache read failed: StateError: item broken — dropped"}, true},
        {"other read failure", [](MemoryStorage& s) { s.failRead = "busy"; },
         {"support contacts cache read failed: busy"}, false},
    };
    for (const Case& c : cases) {
        storage = std::make_shared<MemoryStorage>();
        c.setup(*storage);
        lines.clear();
        urls.clear();
        build();
        start();
        EXPECT_EQ(lines.mid(0, 1), c.lines) << c.name;
        EXPECT_EQ(storage->removes, c.removed ? 1 : 0) << c.name;
        EXPECT_EQ(urls.size(), 1) << c.name;
    }
}

TEST_F(ContactsFixture, UnparsableReplyKeepsTheContactsAndTheCache)
{
    storage->items["supportContacts"] = cached(kGoodBody, nowMs());
    build();
    start();
    const QString before = storage->items.value("supportContacts");
    script.push_back(HttpResult{200, R"({"hours": 7})", {}});
    fireNext();
    EXPECT_EQ(urls.size(), 1);
    EXPECT_TRUE(lines.contains("support contacts response ignored (unparsable), cache kept"));
    EXPECT_EQ(store->contacts()->hours, "10-22");
    EXPECT_EQ(storage->items.value("supportContacts"), before);
    EXPECT_EQ(nextWait(), 300s);
}

TEST_F(ContactsFixture, NetworkChangesJustAfterAFailureMakeNoRequest)
{
    build();
    start();   // fails
    clock.advance(30s);
    store->onNetworkChanged();
    clock.advance(20s);
    store->onNetworkChanged();
    drainPostedEvents();
    EXPECT_EQ(urls.size(), 1);
    // The retry comes from the timer, moved to 300 s after the last change.
    EXPECT_EQ(nextWait(), 300s);
    good();
    fireNext();
    EXPECT_EQ(urls.size(), 2);
    EXPECT_TRUE(store->contacts());
}

TEST_F(ContactsFixture, ScreenAndNetworkTriggersRespectTheirFreshness)
{
    build();
    good();
    start();
    ASSERT_EQ(urls.size(), 1);
    struct Step {
        Millis after;
        bool screen;
        int requests;
    };
    const Step steps[] = {
        {3'599'999ms, true, 1},       // opened within the hour
        {1ms, true, 2},               // exactly an hour since the good fetch
        {3'600s, false, 2},           // network change within 6 h of the last good fetch
    };
    for (const Step& s : steps) {
        good();
        clock.advance(s.after);
        if (s.screen)
            store->onScreenOpened();
        else
            store->onNetworkChanged();
        drainPostedEvents();
        EXPECT_EQ(urls.size(), s.requests) << s.after.count();
    }
}

TEST_F(ContactsFixture, CacheWriteProblemsAreLogged)
{
    storage->failWrite = true;
    build();
    good();
    start();
    EXPECT_TRUE(lines.contains("support contacts cache write failed: disk full"));
    EXPECT_TRUE(store->contacts());

    // Escaped twice over, a body within its own limit outgrows the cache's.
    storage->failWrite = false;
    const QString big = R"({"hours":")" + QString(16'360, '\\') + R"("})";
    ASSERT_TRUE(parseSupportContactsBody(big));
    good(big);
    fireNext();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) {
        return l.startsWith("support contacts cache skipped: ") && l.endsWith(" chars");
    }));
    EXPECT_EQ(storage->writes, 0);
}
