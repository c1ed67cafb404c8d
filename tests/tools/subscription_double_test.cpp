// The subscription side against the backend double over real HTTPS: the
// panel fetch with every header rule, the locations catalogue with its ETag,
// and the access check. API hosts are 127.0.0.2 (primary) and 127.0.0.3-6;
// the panel also listens on 127.0.0.1, which is not an API host.
#include "backend_double/backend_double.h"
#include "backend_double/subscription_routes.h"
#include "core/locations_api.h"
#include "core/subscription_access_api.h"
#include "platform/api_http_io.h"
#include "platform/subscription_fetch_io.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::Answer;
using backend_double::BackendDouble;
using backend_double::PanelAnswer;
using backend_double::TestCertificateAuthority;

namespace {

const QHostAddress kPrimary("127.0.0.2");
const QHostAddress kPanel("127.0.0.1");
const QByteArray kServedLinkA = "vless://11111111-2222-3333-4444-555555555555@a.example.com:443?security=tls#A";
const QByteArray kServedLinkB = "trojan://secret@b.example.com:443?type=ws#B";

QCoro::Task<bool> online()
{
    co_return true;
}

struct SubscriptionDouble : ::testing::Test {
    FakeClock clock;
    BackendDouble server{TestCertificateAuthority::shared(), clock.timerFactory()};
    QStringList log;
    std::shared_ptr<BackendEndpoints> endpoints;
    std::unique_ptr<ApiHttpIo> io;
    std::unique_ptr<SubscriptionService> service;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen(kPrimary));
        ASSERT_TRUE(server.listenAlso(kPanel));
        endpoints = std::make_shared<BackendEndpoints>(
            QStringList{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"}, clock.wall(), server.port());
        io = std::make_unique<ApiHttpIo>(ApiHttpIo::Options{
            endpoints, std::make_shared<NetworkTransition>(clock.uptime()), clock.timerFactory(), online,
            []() { return newApiHttpClient(); }, [this](const QString& line) { log.append(line); }});
        service = std::make_unique<SubscriptionService>(
            [this](QUrl url) {
                return fetchSubscription(url, HttpHeaders{{"x-hwid", "hw-1"}, {"X-Tw-Location", "auto"}},
                                         [this](const QString& line) { log.append(line); }, kSubscriptionFetchTimeout,
                                         io.get(), clock.timerFactory());
            },
            [this](const QString& line) { log.append(line); });
    }

    QUrl panelUrl(const QString& pathAndQuery = QStringLiteral("/sub/t1"), const QString& host = "127.0.0.1") const
    {
        return QUrl(server.url(pathAndQuery, host));
    }
    SubscriptionResult refresh(QUrl url) { return runTask(service->refresh(url), 5000ms); }
    SubscriptionResult refresh() { return refresh(panelUrl()); }
    QString failure(QUrl url = {})
    {
        try {
            refresh(url.isEmpty() ? panelUrl() : url);
        } catch (const SubscriptionException& e) {
            return QString::fromUtf8(e.what());
        }
        return QStringLiteral("no failure");
    }
};

TEST_F(SubscriptionDouble, Base64BodyWithEveryHeaderOfAGoodAnswer)
{
    backend_double::servePanel(server, "/sub/t1",
                               {.body = kServedLinkA + "\n" + kServedLinkB, .base64 = true, .hwidActive = true,
                                .updateInterval = "12", .stale = "1", .staleReason = "swr", .staleAge = "90",
                                .location = "NL", .locationFallback = "down"});
    const SubscriptionResult r = refresh();
    EXPECT_EQ(r.links.size(), 2);
    EXPECT_EQ(r.body, QString::fromLatin1((kServedLinkA + "\n" + kServedLinkB).toBase64()));
    EXPECT_EQ(r.updateInterval, 12h);
    EXPECT_TRUE(r.stale);
    EXPECT_EQ(r.staleReason, StaleReason::swr);
    EXPECT_EQ(r.staleAgeS, 90);
    EXPECT_EQ(r.servedLocation.locServed, "nl");
    EXPECT_EQ(r.servedLocation.fallback, LocationFallback::down);
    EXPECT_TRUE(log.contains("hwid: active"));
    EXPECT_TRUE(log.contains("subscription: тело из копии (x-tw-stale, штатный SWR, возраст 90 с) — панель здорова, не сигнал"));

    const auto requests = server.requestsTo("GET", "/sub/t1");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].query, "format=plain");
    EXPECT_EQ(requests[0].header("x-hwid"), "hw-1");
    EXPECT_EQ(requests[0].localAddress, kPanel);   // not an API host: never moved
}

TEST_F(SubscriptionDouble, TheServersQueryIsSentAsGiven)
{
    backend_double::servePanel(server, "/sub/t1", {.body = kServedLinkA});
    refresh(panelUrl("/sub/t1?t=1&t=2&n=a%2Bb%26c"));
    refresh(panelUrl("/sub/t1?format=raw&x=1"));
    const auto requests = server.requestsTo("GET", "/sub/t1");
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].query, "t=1&t=2&n=a%2Bb%26c&format=plain");
    EXPECT_EQ(requests[1].query, "format=raw&x=1");
}

TEST_F(SubscriptionDouble, APanelUrlOnAnApiHostFollowsTheActiveHost)
{
    backend_double::servePanel(server, "/sub/t1", {.body = kServedLinkA});
    refresh(panelUrl("/sub/t1", "127.0.0.3"));
    EXPECT_EQ(server.requestsTo("GET", "/sub/t1").first().localAddress, kPrimary);
}

TEST_F(SubscriptionDouble, RefusalsAndActivation)
{
    struct Case {
        const char* name;
        PanelAnswer answer;
        const char* type;
        const char* message;
    };
    const QByteArray announce = "base64:" + QByteArray("Ваша подписка истекла").toBase64();
    const QByteArray stubs = "vless://00000000-0000-0000-0000-000000000000@a.example.com:443\n"
                             "vless://11111111-2222-3333-4444-555555555555@a.example.com:1";
    const Case cases[] = {
        {"stub with state", {.body = stubs, .subState = "expired"}, "SubscriptionBlocked",
         "subscription stub (x-sub-state: expired)"},
        {"announce only", {.body = stubs, .announce = announce}, "SubscriptionBlocked", "Ваша подписка истекла"},
        {"404 not supported", {.status = 404, .hwidNotSupported = true}, "SubscriptionBlocked",
         "hwid device limit (HTTP 404, not-supported)"},
        {"403 max devices", {.status = 403, .hwidMaxDevicesReached = true}, "SubscriptionBlocked",
         "hwid device limit (HTTP 403, max-devices-reached)"},
        {"404 plain", {.status = 404}, "SubscriptionException", "HTTP 404"},
        {"503 retry", {.status = 503, .retryAfter = "7"}, "SubscriptionActivating",
         "activating: HTTP 503 retry_after=7s"},
        {"202", {.status = 202}, "SubscriptionActivating", "activating: HTTP 202"},
        {"500", {.status = 500}, "SubscriptionException", "HTTP 500"},
        {"unsupported", {.body = "ssr://x\nwireguard://y"}, "SubscriptionUnsupported",
         "unsupported links only: ssr://, wireguard://"},
        {"empty", {.body = "<html>maintenance</html>"}, "SubscriptionException", "subscription is empty or expired"},
    };
    for (const Case& c : cases) {
        backend_double::servePanelOnce(server, "/sub/t1", c.answer);
        try {
            refresh();
            ADD_FAILURE() << c.name;
        } catch (const SubscriptionBlocked& e) {
            EXPECT_STREQ("SubscriptionBlocked", c.type) << c.name;
            EXPECT_EQ(e.message(), c.message) << c.name;
        } catch (const SubscriptionActivating& e) {
            EXPECT_STREQ("SubscriptionActivating", c.type) << c.name;
            EXPECT_EQ(e.message(), c.message) << c.name;
        } catch (const SubscriptionUnsupported& e) {
            EXPECT_STREQ("SubscriptionUnsupported", c.type) << c.name;
            EXPECT_EQ(e.message(), c.message) << c.name;
        } catch (const SubscriptionException& e) {
            EXPECT_STREQ("SubscriptionException", c.type) << c.name;
            EXPECT_EQ(e.message(), c.message) << c.name;
        }
    }
    EXPECT_TRUE(log.contains("hwid: панель не получила x-hwid — устройство не посчитано (x-hwid-not-supported)"));
}

TEST_F(SubscriptionDouble, TransportFailuresAndTheDeadline)
{
    // Standing answers: the HTTP client itself resends a GET whose connection closed.
    server.answer("GET", "/sub/t1", Answer::of(Answer::Kind::drop));
    EXPECT_EQ(failure(), "SubscriptionException: fetch transport failed");

    Answer latin = Answer::text(200, "vless://\xff\xfe@a.example.com:443");
    server.answer("GET", "/sub/t1", latin);
    EXPECT_EQ(failure(), "SubscriptionException: fetch transport failed");

    server.answer("GET", "/sub/t1", Answer::of(Answer::Kind::hang));
    const int before = server.count("GET", "/sub/t1");
    auto task = service->refresh(panelUrl());
    ASSERT_TRUE(processEventsUntil([&] { return server.count("GET", "/sub/t1") > before; }, 5000ms));
    clock.advance(11'999ms);
    clock.advance(1ms);
    try {
        runTask(std::move(task), 5000ms);
        FAIL();
    } catch (const SubscriptionException& e) {
        EXPECT_EQ(e.message(), "fetch timeout after 12s");
    }
}

TEST_F(SubscriptionDouble, LocationsCatalogueWithEtag)
{
    backend_double::serveLocations(server, R"({"locations":[{"code":"de","name":"Германия","nodes":[{"host":"a.example.com","port":443}]}]})",
                                   "\"v1\"");
    LocationsApiClient client(endpoints->apiBase(), io->httpFunction(), "macos-legacy/0.1.10", clock.timerFactory());
    const LocationsFetch first = runTask(client.fetch(std::nullopt, "hw-1", ""), 5000ms);
    ASSERT_TRUE(first.catalog);
    EXPECT_EQ(first.catalog->countryOfHost("a.example.com"), "de");
    EXPECT_EQ(first.etag, "\"v1\"");
    const LocationsFetch second = runTask(client.fetch(first.etag, "hw-1", "tok"), 5000ms);
    EXPECT_TRUE(second.notModified);
    EXPECT_FALSE(second.catalog);
    const auto requests = server.requestsTo("GET", "/app/v1/locations");
    ASSERT_EQ(requests.size(), 2);
    EXPECT_FALSE(requests[0].header("If-None-Match"));
    EXPECT_FALSE(requests[0].header("Authorization"));
    EXPECT_EQ(requests[1].header("If-None-Match"), "\"v1\"");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok");
}

TEST_F(SubscriptionDouble, AccessCheck)
{
    SubscriptionAccessApi api(endpoints->apiBase(), io->httpFunction(), HttpHeaders{{"X-Tw-Device", "mac"}},
                              "macos-legacy/0.1.10", clock.timerFactory());
    backend_double::serveAccessCheck(server, 200, R"({"access":"denied","reason":"trial_ended"})");
    const SubscriptionAccess verdict = runTask(api.check("tok", QStringLiteral("hw-1"), std::nullopt), 5000ms);
    EXPECT_EQ(verdict.blockKind(), SubscriptionBlockKind::trialEnded);
    const auto request = server.requestsTo("GET", "/app/v1/subscription").first();
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    EXPECT_EQ(request.header("x-hwid"), "hw-1");
    EXPECT_EQ(request.header("X-Tw-Device"), "mac");

    backend_double::serveAccessCheck(server, 401, R"({"code":"invalid_token","detail":"gone"})");
    EXPECT_THROW(runTask(api.check("tok", std::nullopt, std::nullopt), 5000ms), InvalidToken);
}

}  // namespace
