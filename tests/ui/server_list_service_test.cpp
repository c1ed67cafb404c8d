#include "core/bypass_list_cache.h"
#include "core/json_read.h"
#include "core/one_shot_signal.h"
#include "core/shared_task.h"
#include "core/state_error.h"
#include "support/fake_clock.h"
#include "support/server_list_fakes.h"
#include "support/run_task.h"
#include "ui/state/server_list_service.h"

#include <gtest/gtest.h>

#include <deque>

using namespace std::chrono_literals;
using Kind = ServerListFetch::Kind;

namespace {

// A list whose body is "version;ttl;payload".
struct FakeDoc {
    QString version;
    qint64 ttl = 0;
    QString payload;
    bool operator==(const FakeDoc&) const = default;
};

std::optional<FakeDoc> parseFake(const QString& body)
{
    const QStringList parts = body.split(u';');
    if (parts.size() != 3 || parts[0].isEmpty())
        return std::nullopt;
    return FakeDoc{parts[0], parts[1].toLongLong(), parts[2]};
}

class FakeListService : public ServerListService {
public:
    using ServerListService::ServerListService;
    std::optional<FakeDoc> doc;

protected:
    std::optional<bool> adopt(const QString& body) override
    {
        auto parsed = parseFake(body);
        if (!parsed)
            return std::nullopt;
        const bool changed = !doc || *doc != *parsed;
        doc = parsed;
        return changed;
    }
    void dropList() override { doc.reset(); }
    bool hasList() const override { return doc.has_value(); }
    std::optional<QString> listVersion() const override
    {
        return doc ? std::optional<QString>(doc->version) : std::nullopt;
    }
    std::optional<qint64> listTtlSeconds() const override
    {
        return doc ? std::optional<qint64>(doc->ttl) : std::nullopt;
    }
    QStringList updatedLines(const QString& source) const override
    {
        return {QStringLiteral("fake updated: version=%1 source=%2").arg(doc->version, source)};
    }
    QStringList restoredLines(qint64 age) const override
    {
        return {QStringLiteral("fake restored from cache: version=%1 age=%2s").arg(doc->version).arg(age)};
    }
    QString noListLine() const override { return QStringLiteral("fake: server has no list"); }
};

ServerListFetch ok(const QString& body, std::optional<QString> etag = std::nullopt)
{
    return {Kind::ok, body, etag, {}, {}};
}

class ServerListTest : public ::testing::Test {
protected:
    std::unique_ptr<FakeListService> make(bool withStore = true)
    {
        ServerListProfile profile{"fake",  "fakeRev", "fakeList", "fake cache is unusable — dropped",
                                  "fake cache did not parse — dropped", true, 200};
        auto s = std::make_unique<FakeListService>(profile, fetch.fetcher(), [this](const QString& l) { lines << l; },
                                                   withStore ? store : nullptr,
                                                   clock.wall(), clock.timerFactory());
        QObject::connect(s.get(), &ServerListService::changed, [this] { ++notified; });
        return s;
    }
    // Delays between consecutive fetches while every fetch fails.
    std::vector<qint64> retryDelaysSeconds(int n)
    {
        std::vector<qint64> out;
        for (int i = 0; i < n; ++i) {
            const auto due = clock.nextDue();
            if (!due)
                break;
            out.push_back(due->count() / 1000);
            const int before = fetch.etags.size();
            clock.advance(*due);
            EXPECT_EQ(fetch.etags.size(), before + 1);
        }
        return out;
    }

    FakeClock clock;
    std::shared_ptr<MemoryStorage> store = std::make_shared<MemoryStorage>();
    ScriptedListFetcher fetch;
    QStringList lines;
    int notified = 0;
};

TEST_F(ServerListTest, FailuresBackOffDoublingToTheCap)
{
    auto s = make();
    runTask(s->start());
    EXPECT_EQ(fetch.etags.size(), 1);
    EXPECT_EQ(lines.last(), "fake fetch failed: host unreachable");
    EXPECT_EQ(retryDelaysSeconds(8), (std::vector<qint64>{30, 60, 120, 240, 480, 960, 1800, 1800}));
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(clock.pendingTimers(), 1);

    // One good answer starts the series again at 30 s.
    fetch.script = {ok("v1;3600;a"), {Kind::failed, {}, {}, {}, "http 500"}};
    clock.advance(*clock.nextDue());
    EXPECT_EQ(clock.nextDue(), Millis(3'600'000));
    clock.advance(3600s);
    EXPECT_EQ(clock.nextDue(), 30s);
}

TEST_F(ServerListTest, ServerRetryDelayHasAFloorAndLeavesTheBackoffAlone)
{
    auto s = make();
    fetch.script = {{Kind::failed, {}, {}, {}, "http 500"},
                    {Kind::failed, {}, {}, 5, "rate_limited"},
                    {Kind::failed, {}, {}, 600, "rate_limited"},
                    {Kind::failed, {}, {}, 0, "rate_limited"}};
    runTask(s->refresh());
    EXPECT_EQ(retryDelaysSeconds(3), (std::vector<qint64>{30, 30, 600}));
    EXPECT_TRUE(lines.contains("fake fetch failed: rate_limited"));
    // A zero delay from the server is ignored: the back-off series goes on
    // from where the first failure left it, untouched by the server's delays.
    EXPECT_EQ(retryDelaysSeconds(2), (std::vector<qint64>{60, 120}));
}

TEST_F(ServerListTest, OkPersistsAndNotifiesOnlyOnChange)
{
    auto s = make();
    fetch.script = {ok("v1;3600;a", "\"t1\""), ok("v1;3600;a", "\"t2\""), {Kind::notModified}, ok("v2;100;b")};
    runTask(s->refresh(QStringLiteral("start")));
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(s->doc->version, "v1");
    EXPECT_EQ(lines.last(), "fake updated: version=v1 source=start");
    auto cached = decodeBypassCache(store->items.value("fakeList"));
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->body, "v1;3600;a");
    EXPECT_EQ(cached->etag, "\"t1\"");
    EXPECT_EQ(cached->fetchedAt, clock.wall()());
    EXPECT_EQ(clock.nextDue(), 3600s);

    // Same content, new tag: the tag is kept, nobody is told.
    clock.advance(3600s);
    EXPECT_EQ(fetch.etags.last(), "\"t1\"");
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(decodeBypassCache(store->items.value("fakeList"))->etag, "\"t2\"");

    // Not modified: confirmed now, written again, next check after the ttl.
    clock.advance(3600s);
    EXPECT_EQ(fetch.etags.last(), "\"t2\"");
    EXPECT_EQ(lines.last(), "fake not modified: version=v1");
    EXPECT_EQ(decodeBypassCache(store->items.value("fakeList"))->fetchedAt, clock.wall()());
    EXPECT_EQ(store->writes, 3);

    clock.advance(3600s);
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(lines.last(), "fake updated: version=v2 source=timer");
    EXPECT_EQ(decodeBypassCache(store->items.value("fakeList"))->etag, std::nullopt);
    EXPECT_EQ(clock.nextDue(), 100s);
}

TEST_F(ServerListTest, NotModifiedWithoutAListWritesNothing)
{
    auto s = make();
    fetch.script = {{Kind::notModified}};
    runTask(s->refresh());
    EXPECT_EQ(lines.last(), "fake not modified: version=none");
    EXPECT_EQ(clock.nextDue(), 21600s);
    EXPECT_EQ(store->writes, 0);
    // The answer counts as good: a failure after it retries at the first step.
    clock.advance(21600s);
    EXPECT_EQ(clock.nextDue(), 30s);
}

TEST_F(ServerListTest, UnreadableAnswerKeepsListCacheAndTag)
{
    auto s = make();
    fetch.script = {ok("v1;3600;a", "t1"), ok("garbage", "t9"), {Kind::notModified}};
    runTask(s->refresh());
    clock.advance(3600s);
    EXPECT_EQ(lines.last(), "fake response ignored (unparsable), cache kept");
    EXPECT_EQ(s->doc->version, "v1");
    EXPECT_EQ(s->etag(), "t1");
    EXPECT_EQ(store->writes, 1);
    EXPECT_EQ(clock.nextDue(), 30s);
    // The retry is confirmed unchanged: the entry written again holds the kept body.
    clock.advance(30s);
    EXPECT_EQ(fetch.etags.last(), "t1");
    EXPECT_EQ(store->writes, 2);
    EXPECT_EQ(decodeBypassCache(store->items.value("fakeList"))->body, "v1;3600;a");
}

TEST_F(ServerListTest, WriteFailureIsLoggedAndChangesNothingElse)
{
    auto s = make();
    store->failWrite = true;
    fetch.script = {ok("v1;3600;a")};
    runTask(s->refresh());
    EXPECT_TRUE(lines.contains("fake cache write failed: disk full"));
    EXPECT_EQ(s->doc->version, "v1");
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(clock.nextDue(), 3600s);
}

TEST_F(ServerListTest, WithoutAStoreItStillFetchesAndNotifies)
{
    auto s = make(false);
    fetch.script = {ok("v1;3600;a")};
    runTask(s->start());
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(store->items.isEmpty());
}

TEST_F(ServerListTest, NoListDropsTheListAndTheCacheOnce)
{
    auto s = make();
    fetch.script = {ok("v1;3600;a", "t1"), {Kind::noList}, {Kind::noList}};
    runTask(s->refresh());
    clock.advance(3600s);
    EXPECT_FALSE(s->doc);
    EXPECT_FALSE(s->etag());
    EXPECT_FALSE(store->items.contains("fakeList"));
    EXPECT_EQ(lines.last(), "fake: server has no list");
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(clock.nextDue(), 21600s);
    clock.advance(21600s);
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(fetch.etags.last(), std::nullopt);
}

TEST_F(ServerListTest, RevisionsRereadAtMostOnceAMinute)
{
    auto s = make();
    fetch.script = {ok("v1;3600;a"), ok("v2;3600;b"), ok("v3;3600;c")};
    runTask(s->refresh());
    s->noteServerRev("v1", "heartbeat");   // the list held: nothing happens
    EXPECT_EQ(fetch.etags.size(), 1);

    s->noteServerRev("v2", "heartbeat");
    EXPECT_EQ(fetch.etags.size(), 2);
    EXPECT_TRUE(lines.contains("fake: fakeRev v2 ≠ v1 (heartbeat) — перечитываю список"));
    EXPECT_EQ(lines.last(), "fake updated: version=v2 source=heartbeat");

    clock.advance(10s);
    s->noteServerRev("v3", "push");
    EXPECT_EQ(lines.last(), "fake: fakeRev v3 ≠ v2 (push) — перечитаю через 50 с");
    EXPECT_EQ(fetch.etags.size(), 2);
    clock.advance(49'999ms);
    EXPECT_EQ(fetch.etags.size(), 2);
    clock.advance(1ms);
    EXPECT_EQ(fetch.etags.size(), 3);
    EXPECT_EQ(lines.last(), "fake updated: version=v3 source=timer");
}

TEST_F(ServerListTest, RevisionArrivingDuringARefreshIsReadOnceMore)
{
    auto s = make();
    fetch.script = {ok("v1;3600;a"), ok("v2;3600;b")};
    OneShotSignal hold;
    fetch.hold = &hold;
    startDetached(s->refresh(QStringLiteral("start")), {}, "test");
    ASSERT_EQ(fetch.etags.size(), 1);
    s->noteServerRev("v2", "heartbeat");   // the running fetch may predate it
    fetch.hold = nullptr;
    hold.fire();
    ASSERT_TRUE(processEventsUntil([&] { return s->doc.has_value(); }));
    // Re-read right away (the first revision this minute), not after the ttl.
    ASSERT_TRUE(processEventsUntil([&] { return fetch.etags.size() == 2; }));
    EXPECT_EQ(s->doc->version, "v2");
    EXPECT_EQ(clock.nextDue(), 3600s);
}

TEST_F(ServerListTest, RevisionDuringARefreshThatBringsItIsDropped)
{
    auto s = make();
    fetch.script = {ok("v2;3600;b")};
    OneShotSignal hold;
    fetch.hold = &hold;
    startDetached(s->refresh(), {}, "test");
    s->noteServerRev("v2", "heartbeat");
    fetch.hold = nullptr;
    hold.fire();
    ASSERT_TRUE(processEventsUntil([&] { return s->doc.has_value(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(fetch.etags.size(), 1);
}

struct CacheCase {
    const char* name;
    std::optional<QString> stored;
    std::optional<QString> readError;
    bool stateError;
    const char* line;   // the last log line, or nullptr for none
    bool erased;
    bool restored;
};

TEST_F(ServerListTest, LoadRestoresOrDropsTheCache)
{
    const QString good = encodeBypassCache({"v1;3600;a", clock.wall()().addSecs(-90), "t1"});
    const CacheCase cases[] = {
        {"good", good, {}, false, "fake restored from cache: version=v1 age=90s", false, true},
        {"nothing stored", std::nullopt, {}, false, nullptr, false, false},
        {"schema 2", R"({"schema":2,"fetchedAtMs":0,"body":"v1;1;a"})", {}, false, "fake cache is unusable — dropped",
         true, false},
        {"too long", QString(201, u' '), {}, false, "fake cache is unusable — dropped", true, false},
        {"body does not parse", R"({"schema":1,"fetchedAtMs":0,"body":"x"})", {}, false,
         "fake cache did not parse — dropped", true, false},
        {"store failure", good, "keychain locked", true, "fake cache read failed: StateError: keychain locked — dropped", true,
         false},
        {"other read error", good, "channel gone", false, "fake cache read failed: channel gone", false, false},
    };
    for (const CacheCase& c : cases) {
        store = std::make_shared<MemoryStorage>();
        lines.clear();
        notified = 0;
        if (c.stored)
            store->items["fakeList"] = *c.stored;
        store->failRead = c.readError;
        store->readStateError = c.stateError;
        auto s = make();
        runTask(s->load());
        QCoreApplication::processEvents();
        EXPECT_EQ(lines.isEmpty() ? QString() : lines.last(), c.line ? QString(c.line) : QString()) << c.name;
        EXPECT_EQ(store->removes, c.erased ? 1 : 0) << c.name;
        EXPECT_EQ(s->doc.has_value(), c.restored) << c.name;
        EXPECT_EQ(notified, c.restored ? 1 : 0) << c.name;
        if (c.restored) {
            EXPECT_EQ(s->etag(), "t1");
            EXPECT_EQ(s->fetchedAt(), clock.wall()().addSecs(-90));
        }
    }
}

TEST(BypassCacheCodec, WritesKeysInOrderAndReadsDefensively)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'767'268'800'123, Qt::UTC);
    EXPECT_EQ(encodeBypassCache({"{\"a\":1}\n", at, "W/\"x\""}),
              R"({"schema":1,"etag":"W/\"x\"","fetchedAtMs":1767268800123,"body":"{\"a\":1}\n"})");
    EXPECT_EQ(encodeBypassCache({"b", at, QString("")}), R"({"schema":1,"etag":"","fetchedAtMs":1767268800123,"body":"b"})");
    EXPECT_EQ(encodeBypassCache({"b", at, std::nullopt}), R"({"schema":1,"fetchedAtMs":1767268800123,"body":"b"})");

    const auto back = decodeBypassCache(encodeBypassCache({"{\"a\":1}\n\u0001", at, "t"}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->body, "{\"a\":1}\n\u0001");
    EXPECT_EQ(back->fetchedAt, at);

    struct Case {
        const char* text;
        bool readable;
        qint64 fetchedAtMs;
    };
    const Case cases[] = {
        {R"({"schema":1,"body":"b"})", true, 0},
        {R"({"schema":1,"fetchedAtMs":12.5,"body":"b"})", true, 0},
        {R"({"schema":1,"fetchedAtMs":-5,"body":"b"})", true, -5},
        {R"({"schema":1,"fetchedAtMs":8640000000000001,"body":"b"})", false, 0},
        {R"({"schema":1,"fetchedAtMs":18446744073709551615,"body":"b"})", false, 0},
        {R"({"schema":1.0,"body":"b"})", false, 0},
        {R"({"schema":"1","body":"b"})", false, 0},
        {R"({"schema":1,"body":5})", false, 0},
        {R"({"schema":1,"etag":5,"body":"b"})", false, 0},
        {R"({"schema":1,"etag":null,"body":"b"})", false, 0},
        {R"([1])", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        const auto entry = decodeBypassCache(QString::fromUtf8(c.text));
        EXPECT_EQ(entry.has_value(), c.readable) << c.text;
        if (entry) {
            EXPECT_EQ(entry->fetchedAt.toMSecsSinceEpoch(), c.fetchedAtMs) << c.text;
        }
    }
    const QString exact = R"({"schema":1,"body":")" + QString(263'168 - 22, u'x') + R"("})";
    ASSERT_EQ(exact.size(), 263'168);
    EXPECT_TRUE(decodeBypassCache(exact));
    EXPECT_FALSE(decodeBypassCache(exact + u' '));
    EXPECT_TRUE(decodeBypassCache(exact + u' ', 4'195'328));
}

}  // namespace
