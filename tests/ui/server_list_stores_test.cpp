#include "core/bypass_list_api.h"
#include "core/bypass_list_cache.h"
#include "core/ip_ranges_list.h"
#include "platform/secure_storage.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/server_list_fakes.h"
#include "support/temp_folder.h"
#include "ui/state/bypass_list_store.h"
#include "ui/state/ip_ranges_store.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Kind = ServerListFetch::Kind;

namespace {

ServerListFetch ok(const QString& body, std::optional<QString> etag = std::nullopt)
{
    return {Kind::ok, body, etag, {}, {}};
}

const QString kBypassBody = QStringLiteral(R"({"listVersion":"2026-12-01.3","ttlSeconds":3600,
  "entries":[{"domain":"sber.ru","match":"suffix","category":"bank"},{"domain":"*.su","match":"suffix"},
             {"domain":"*.ru","match":"suffix","category":"other"},{"domain":"a b.ru"},{"domain":"*ru","match":"suffix"},
             {"domain":"ru."},{"domain":"123"},{"domain":"a_b.com"},{"domain":"*.co.uk","match":"suffix"}],
  "keep":[{"domain":"*.ru"}],
  "apps":[{"name":"Telegram.app","category":"service"},{"name":"Safari.app"},{"name":"tarnwick"}]})");

class ListStores : public ::testing::Test {
protected:
    // Each service over its own API, whose HTTP answers come from the script.
    template <typename Service>
    std::unique_ptr<Service> make(std::shared_ptr<SecureStorage> storage)
    {
        using Api = std::conditional_t<std::is_same_v<Service, BypassListService>, BypassListApi, IpRangesApi>;
        const Api api(fetch.http(), QStringLiteral("https://api.example.com"), QStringLiteral("macos-legacy/0.1.10"),
                      clock.timerFactory());
        auto s = std::make_unique<Service>(api, [this](const QString& l) { lines << l; }, storage, clock.wall(),
                                           clock.timerFactory());
        QObject::connect(s.get(), &ServerListService::changed, [this] { ++notified; });
        return s;
    }

    FakeClock clock;
    ScriptedListFetcher fetch;
    QStringList lines;
    int notified = 0;
};

TEST_F(ListStores, BypassLogsCountsAndRejectionsAppsFirst)
{
    auto store = std::make_shared<MemoryStorage>();
    auto s = make<BypassListService>(store);
    fetch.script = {ok(kBypassBody, "\"e1\"")};
    runTask(s->start());
    ASSERT_TRUE(s->list());
    EXPECT_EQ(s->appsRejected(), 2);
    ASSERT_GE(lines.size(), 3) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], "bypass updated: version=2026-12-01.3 entries=3 apps=1 keep=0 zones=2 ttl=3600 source=start");
    EXPECT_EQ(lines[1], "bypass apps rejected (2): safari.app, tarnwick");
    EXPECT_EQ(lines[2], "bypass entries rejected (7): a b.ru (bad_domain), *ru (zone_bad_form), ru. (bare_zone), "
                        "123 (bad_domain), a_b.com (bad_domain) … +2");
    EXPECT_TRUE(store->items.contains("bypassList"));
    EXPECT_EQ(notified, 1);

    // A restart restores it with the same lines and its age.
    lines.clear();
    clock.advance(125s);
    auto again = make<BypassListService>(store);
    runTask(again->load());
    EXPECT_EQ(lines.value(0), "bypass restored from cache: version=2026-12-01.3 entries=3 apps=1 keep=0 zones=2 age=125s");
    EXPECT_EQ(lines.size(), 3);
    EXPECT_EQ(again->etag(), "\"e1\"");
}

TEST_F(ListStores, BypassCacheThatCannotBeUsedIsDropped)
{
    const QDateTime now = clock.wall()();
    struct Case {
        const char* name;
        QString stored;
        const char* line;
    };
    const Case cases[] = {
        {"schema 2", R"({"schema":2,"fetchedAtMs":0,"body":"{}"})", "bypass cache is unusable — dropped"},
        {"too long", encodeBypassCache({kBypassBody + QString(263'169, u' '), now, {}}), "bypass cache is unusable — dropped"},
        {"body without version", encodeBypassCache({R"({"ttlSeconds":60})", now, {}}), "bypass cache did not parse — dropped"},
    };
    for (const Case& c : cases) {
        auto store = std::make_shared<MemoryStorage>();
        store->items["bypassList"] = c.stored;
        lines.clear();
        auto s = make<BypassListService>(store);
        runTask(s->load());
        QCoreApplication::processEvents();
        EXPECT_EQ(lines, QStringList({c.line})) << c.name;
        EXPECT_FALSE(store->items.contains("bypassList")) << c.name;
        EXPECT_FALSE(s->list()) << c.name;
    }
}

const QString kRangesBody = QStringLiteral(R"({"version":"rir-1","country":"RU","v4":["5.8.0.0/19","x"],"ttlSeconds":7200})");

TEST_F(ListStores, RangesInAFileAndTheServerSayingItHasNone)
{
    TempFolder folder;
    auto store = std::make_shared<FileSecureStorage>(folder.path());
    auto s = make<IpRangesService>(store);
    fetch.script = {ok(kRangesBody, "r1"), {Kind::noList}, {Kind::noList}};
    runTask(s->start());
    EXPECT_EQ(lines.last(), "ru_ranges updated: version=rir-1 v4=1 rejected=1 ttl=7200 source=start");
    const QString file = folder.path() + "/bypassIpRanges.txt";
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_EQ(notified, 1);

    clock.advance(7200s);
    EXPECT_EQ(lines.last(), "ru_ranges: server has no list (204) — builtin");
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(s->ranges());
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(clock.nextDue(), 21600s);
    clock.advance(21600s);
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(fetch.etags.last(), std::nullopt);
}

TEST_F(ListStores, VersionTextsThatLookLikePlaceholdersAreLoggedIntact)
{
    auto ranges = make<IpRangesService>(std::make_shared<MemoryStorage>());
    fetch.script = {ok(QStringLiteral(R"({"version":"rir-%1%2","country":"RU","v4":["5.8.0.0/19"],"ttlSeconds":60})"))};
    runTask(ranges->start());
    EXPECT_EQ(lines.last(), "ru_ranges updated: version=rir-%1%2 v4=1 rejected=0 ttl=60 source=start");
    const QString cached = encodeBypassCache({QStringLiteral(R"({"version":"rir-%3","country":"RU","v4":["5.8.0.0/19"]})"),
                                              clock.wall()().addSecs(-5), {}});
    auto store = std::make_shared<MemoryStorage>();
    store->items["bypassIpRanges"] = cached;
    runTask(make<IpRangesService>(store)->load());
    EXPECT_EQ(lines.last(), "ru_ranges restored from cache: version=rir-%3 v4=1 age=5s");

    lines.clear();
    fetch.script = {ok(QStringLiteral(R"({"listVersion":"50%1off","ttlSeconds":60})"))};
    runTask(make<BypassListService>(std::make_shared<MemoryStorage>())->start());
    EXPECT_EQ(lines.value(0), "bypass updated: version=50%1off entries=0 apps=0 keep=0 zones=0 ttl=60 source=start");
}

TEST_F(ListStores, RangesRestoreAndDropTheirFileCache)
{
    TempFolder folder;
    auto store = std::make_shared<FileSecureStorage>(folder.path());
    runTask(store->write("bypassIpRanges", encodeBypassCache({kRangesBody, clock.wall()().addSecs(-60), "r1"})));
    auto s = make<IpRangesService>(store);
    runTask(s->load());
    EXPECT_EQ(lines.last(), "ru_ranges restored from cache: version=rir-1 v4=1 age=60s");
    EXPECT_EQ(notified, 1);

    runTask(store->write("bypassIpRanges", QString(4'195'329, u' ')));
    auto big = make<IpRangesService>(store);
    runTask(big->load());
    QCoreApplication::processEvents();
    EXPECT_EQ(lines.last(), "ru_ranges cache is unusable — dropped");
    EXPECT_FALSE(QFile::exists(folder.path() + "/bypassIpRanges.txt"));

    // The revision line names the range revision.
    fetch.script = {ok(kRangesBody)};
    runTask(s->refresh());
    s->noteServerRev("rir-2", "heartbeat");
    EXPECT_TRUE(lines.contains("ru_ranges: ipRangesRev rir-2 ≠ rir-1 (heartbeat) — перечитываю список"));
}

TEST_F(ListStores, RangesWithoutAStoreStillFetchAndNotify)
{
    auto s = make<IpRangesService>(nullptr);
    fetch.script = {ok(kRangesBody)};
    runTask(s->start());
    EXPECT_TRUE(s->ranges());
    EXPECT_EQ(notified, 1);
    fetch.script = {ok(R"({"version":"v2","country":"ru","v4":[]})")};
    clock.advance(7200s);
    EXPECT_EQ(lines.last(), "ru_ranges response ignored (unparsable), cache kept");
    EXPECT_EQ(s->ranges()->version(), "rir-1");
}

}  // namespace
