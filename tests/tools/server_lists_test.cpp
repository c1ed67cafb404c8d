// The bypass list and IP-range services over real HTTPS through the backend
// pipeline, against the backend double on 127.0.0.1, with fake timers.
#include "backend_double/backend_double.h"
#include "core/bypass_list_api.h"
#include "core/ip_ranges_list.h"
#include "platform/api_http_io.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "ui/state/bypass_list_store.h"
#include "ui/state/ip_ranges_store.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::Answer;
using backend_double::BackendDouble;
using backend_double::RecordedRequest;
using backend_double::TestCertificateAuthority;

namespace {

const QByteArray kAppTag = "macos-legacy/0.1.10";
const QByteArray kBypassV1 = R"({"listVersion":"2026-12-01.1","ttlSeconds":600,"entries":[{"domain":"sber.ru","match":"suffix","category":"bank"}]})";
const QByteArray kBypassV2 = R"({"listVersion":"2026-12-01.2","ttlSeconds":600,"entries":[{"domain":"vk.com","match":"suffix"}]})";

QCoro::Task<bool> alwaysOnline()
{
    co_return true;
}

// A document served with an entity tag: a request that names the current tag gets 304.
struct TaggedDocument {
    QByteArray body;
    QByteArray etag;

    Answer answerTo(const RecordedRequest& request) const
    {
        if (request.header("If-None-Match") == etag)
            return Answer::empty(304);
        return Answer::json(200, body).withHeader("ETag", etag);
    }
};

struct ServerListsOverHttps : ::testing::Test {
    FakeClock clock;
    BackendDouble server{TestCertificateAuthority::shared(), clock.timerFactory()};
    std::shared_ptr<BackendEndpoints> endpoints;
    std::unique_ptr<ApiHttpIo> io;
    QStringList lines;
    int changes = 0;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        endpoints = std::make_shared<BackendEndpoints>(
            QStringList{"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}, clock.wall(), server.port());
        ApiHttpIo::Options options;
        options.endpoints = endpoints;
        options.transition = std::make_shared<NetworkTransition>(clock.uptime());
        options.timers = clock.timerFactory();
        options.hasAnyNetwork = alwaysOnline;
        options.log = [this](const QString& line) { lines << line; };
        io = std::make_unique<ApiHttpIo>(options);
        server.answer("GET", "/app/v1/generate_204", Answer::empty(204));
    }

    template <typename Service, typename Api>
    std::unique_ptr<Service> make()
    {
        Api api(io->httpFunction(), endpoints->apiBase(), QString::fromLatin1(kAppTag), clock.timerFactory());
        auto s = std::make_unique<Service>(api, [this](const QString& l) { lines << l; }, nullptr, clock.wall(),
                                           clock.timerFactory());
        QObject::connect(s.get(), &ServerListService::changed, [this] { ++changes; });
        return s;
    }

    bool requestsReach(const QString& path, int n)
    {
        return processEventsUntil([&] { return server.count("GET", path) >= n; }, 5s);
    }
    // Fires the pending timer, then lets the refresh it starts finish.
    void fireTimerAndSettle(const QString& path, const QString& lastLine)
    {
        const int before = server.count("GET", path);
        clock.advance(*clock.nextDue());
        ASSERT_TRUE(requestsReach(path, before + 1));
        ASSERT_TRUE(processEventsUntil([&] { return !lines.isEmpty() && lines.last().startsWith(lastLine); }, 5s))
            << lines.join('\n').toStdString();
    }
};

TEST_F(ServerListsOverHttps, BypassListWithEntityTagsRevisionsAndRateLimits)
{
    TaggedDocument doc{kBypassV1, "\"v1\""};
    server.answerWith("GET", "/app/v1/bypass", [&](const RecordedRequest& r) { return doc.answerTo(r); });
    auto service = make<BypassListService, BypassListApi>();

    runTask(service->start());
    ASSERT_TRUE(processEventsUntil([&] { return service->list().has_value(); }));
    EXPECT_EQ(service->list()->listVersion(), "2026-12-01.1");
    EXPECT_EQ(changes, 1);
    const RecordedRequest first = server.requestsTo("GET", "/app/v1/bypass").first();
    EXPECT_EQ(first.header("X-Tw-App"), kAppTag);
    EXPECT_FALSE(first.header("If-None-Match"));
    EXPECT_EQ(clock.nextDue(), 600s);

    // The time to live runs out: one short answer confirms the list.
    fireTimerAndSettle("/app/v1/bypass", "bypass not modified: version=2026-12-01.1");
    EXPECT_EQ(server.requestsTo("GET", "/app/v1/bypass").last().header("If-None-Match"), "\"v1\"");
    EXPECT_EQ(changes, 1);

    // The heartbeat reports a new revision: re-read at once.
    doc = {kBypassV2, "\"v2\""};
    service->noteServerRev("2026-12-01.2", "heartbeat");
    ASSERT_TRUE(processEventsUntil([&] { return service->list()->listVersion() == "2026-12-01.2"; }));
    EXPECT_EQ(changes, 2);

    // Rate limited: the server's delay wins over the back-off.
    server.answerOnce("GET", "/app/v1/bypass", Answer::json(429, R"({"error":"slow down","context":{"retry_after_s":900}})"));
    fireTimerAndSettle("/app/v1/bypass", "bypass fetch failed: rate_limited");
    EXPECT_EQ(clock.nextDue(), 900s);
    EXPECT_EQ(service->list()->listVersion(), "2026-12-01.2");

    // Not JSON: a failure with the back-off series.
    server.answerOnce("GET", "/app/v1/bypass", Answer::text(200, "<html>"));
    fireTimerAndSettle("/app/v1/bypass", "bypass fetch failed: content-type");
    EXPECT_EQ(clock.nextDue(), 30s);
}

TEST_F(ServerListsOverHttps, IpRangesServerWithoutAListAndAGatewayError)
{
    server.answerOnce("GET", "/app/v1/bypass/ipranges",
                      Answer::json(200, R"({"version":"rir-1","country":"RU","v4":["5.8.0.0/19"],"ttlSeconds":300})")
                          .withHeader("ETag", "r1"));
    server.answerOnce("GET", "/app/v1/bypass/ipranges", Answer::empty(204));
    server.answer("GET", "/app/v1/bypass/ipranges", Answer::json(502, R"({"error":"bad gateway"})"));
    auto service = make<IpRangesService, IpRangesApi>();

    runTask(service->start());
    ASSERT_TRUE(processEventsUntil([&] { return service->ranges().has_value(); }));
    EXPECT_EQ(service->ranges()->v4(), QStringList({"5.8.0.0/19"}));

    fireTimerAndSettle("/app/v1/bypass/ipranges", "ru_ranges: server has no list (204) — builtin");
    EXPECT_FALSE(service->ranges());
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(clock.nextDue(), 21600s);

    fireTimerAndSettle("/app/v1/bypass/ipranges", "ru_ranges fetch failed: http 502");
    EXPECT_EQ(clock.nextDue(), 30s);
}

}  // namespace
