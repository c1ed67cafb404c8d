#include "core/subscription.h"
#include "core/time_limit.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kVlessA = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@a.example.com:443?security=tls#A");
const QString kVlessB = QStringLiteral("vless://11111111-2222-3333-4444-666666666666@b.example.com:443?security=tls#B");
const QString kTrojan = QStringLiteral("trojan://secret@t.example.com:443?type=ws");
const QString kBrokenVless = QStringLiteral("vless://@broken.example.com:443");
const QString kBrokenTrojan = QStringLiteral("trojan://@broken.example.com:443");
const QString kStubZero = QStringLiteral("vless://00000000-0000-0000-0000-000000000000@s.example.com:443");
const QString kStubPort = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@s.example.com:1");
const QString kStubLocal = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.1:443");

QString base64(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

TEST(SubscriptionBody, PlainAndBase64BodiesParseAlike)
{
    const QString plain = kVlessA + "\r\n\n  " + kTrojan + "\r# comment\nhttps://example.com/x\n";
    const ParsedBody a = SubscriptionService::parseBodyDetailed(plain);
    ASSERT_EQ(a.links.size(), 2);
    EXPECT_EQ(a.links[1].protocol, "trojan");
    QString encoded = base64(plain);
    encoded.replace('+', '-').replace('/', '_').remove('=');
    encoded.insert(10, QStringLiteral("\n "));
    const ParsedBody b = SubscriptionService::parseBodyDetailed(encoded);
    EXPECT_EQ(b.links, a.links);
    EXPECT_TRUE(SubscriptionService::parseBodyDetailed(QStringLiteral("not base64 at all!")).links.isEmpty());
    EXPECT_TRUE(SubscriptionService::parseBodyDetailed(QStringLiteral("   ")).links.isEmpty());
}

TEST(SubscriptionBody, SortsStubsUnsupportedAndBrokenLinks)
{
    const QString body = QStringList{kStubZero, kStubPort, kStubLocal, "ssr://abc", "WireGuard://x", "ssr://again",
                                     "hy2://pw@h.example.com:443?obfs=salamander", kBrokenTrojan,
                                     kBrokenVless, "hysteria2://pw@x.example.com:99999", kVlessA, "foo://bar"}
                             .join('\n');
    const ParsedBody p = SubscriptionService::parseBodyDetailed(body);
    EXPECT_EQ(p.stubLinks, 3);
    ASSERT_EQ(p.links.size(), 1);
    EXPECT_EQ(p.unsupportedSchemes, (QStringList{"ssr", "wireguard"}));
    EXPECT_EQ(p.unsupportedTransports, QStringList{"hy2:obfs"});
    EXPECT_EQ(p.brokenSchemes, (QStringList{"trojan", "vless", "hy2"}));
    EXPECT_EQ(p.unsupportedSummary(), "ssr://, wireguard://, hy2:obfs");
}

TEST(SubscriptionBody, LocalHosts)
{
    for (const char* host : {"", " LOCALHOST ", "x.localhost", "[::1]", "::", "fd00::1", "feb0::1", "0.1.2.3",
                             "10.9.9.9", "127.0.0.1", "192.168.1.1", "169.254.0.1", "172.16.0.1", "172.31.255.255",
                             "100.64.0.1", "100.127.0.1"})
        EXPECT_TRUE(SubscriptionService::isLocalHost(host)) << host;
    for (const char* host : {"example.com", "8.8.8.8", "172.32.0.1", "100.128.0.1", "192.169.0.1", "2001:db8::1",
                             "10.0.0.256", "fe7::1", "localhost.example.com"})
        EXPECT_FALSE(SubscriptionService::isLocalHost(host)) << host;
}

TEST(SubscriptionHeaders, Readers)
{
    using S = SubscriptionService;
    EXPECT_EQ(S::parseUpdateInterval({{"profile-update-interval", "0"}}), 3h);
    EXPECT_EQ(S::parseUpdateInterval({{"profile-update-interval", "25"}}), 3h);
    EXPECT_EQ(S::parseUpdateInterval({{"profile-update-interval", "abc"}}), 3h);
    EXPECT_EQ(S::parseUpdateInterval({{"profile-update-interval", " 24 "}}), 24h);
    EXPECT_EQ(S::parseUpdateInterval({}), 3h);
    EXPECT_EQ(S::parseStaleAge({{"x-tw-stale-age", "99999999"}}), 10'000'000);
    EXPECT_EQ(S::parseStaleAge({{"x-tw-stale-age", "99999999999999999999999"}}), 10'000'000);
    EXPECT_FALSE(S::parseStaleAge({{"x-tw-stale-age", "-5"}}));
    EXPECT_EQ(S::parseStaleAge({{"x-tw-stale-age", "42"}}), 42);
    EXPECT_FALSE(S::isStaleBody({{"x-tw-stale", "FALSE"}}));
    EXPECT_FALSE(S::isStaleBody({{"x-tw-stale", "0"}}));
    EXPECT_FALSE(S::isStaleBody({{"x-tw-stale", " "}}));
    EXPECT_TRUE(S::isStaleBody({{"x-tw-stale", "1"}}));
    EXPECT_EQ(S::parseStaleReason({{"x-tw-stale-reason", "SWR"}}), StaleReason::swr);
    EXPECT_EQ(S::parseStaleReason({{"x-tw-stale-reason", "other"}}), StaleReason::unknown);
    EXPECT_EQ(S::parseRetryAfter({{"retry-after", "7"}}), 7s);
    EXPECT_FALSE(S::parseRetryAfter({{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}));
    EXPECT_EQ(S::parseSubState({{"x-sub-state", "DEVICE_LIMIT"}}), SubscriptionBlockKind::deviceLimit);
    EXPECT_EQ(S::parseSubState({{"x-sub-state", "paused"}}), SubscriptionBlockKind::denied);
    EXPECT_FALSE(S::parseSubState({{"x-sub-state", ""}}));
    EXPECT_EQ(S::decodeAnnounce(QStringLiteral("base64:") + base64(" Привет ")), "Привет");
    EXPECT_FALSE(S::decodeAnnounce(QStringLiteral("base64:!!")));
    EXPECT_FALSE(S::decodeAnnounce(QStringLiteral("  ")));
    EXPECT_EQ(HwidFeedback::parse({{"x-hwid-active", "TRUE"}, {"x-hwid-limit", " true "}}).toString(), "active,limit");
    EXPECT_EQ(HwidFeedback::parse({{"x-hwid-active", "yes"}}).toString(), "none");
}

TEST(SubscriptionHeaders, BlockRules)
{
    using S = SubscriptionService;
    EXPECT_FALSE(S::blockFrom({{"x-hwid-active", "true"}}));
    const auto expired = S::blockFrom({{"announce", "base64:" + base64("Подписка истекла")}});
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->kind(), SubscriptionBlockKind::expired);
    EXPECT_EQ(expired->message(), "Подписка истекла");
    const auto device = S::blockFrom({{"x-hwid-max-devices-reached", "true"}});
    EXPECT_EQ(device->kind(), SubscriptionBlockKind::deviceLimit);
    EXPECT_EQ(device->message(), "hwid device limit reached");
    EXPECT_EQ(S::blockFrom({{"x-hwid-limit", "true"}})->kind(), SubscriptionBlockKind::deviceLimit);
    const auto unknown = S::blockFrom({{"announce", "Hello"}});
    EXPECT_EQ(unknown->kind(), SubscriptionBlockKind::unknown);
    EXPECT_EQ(unknown->announce(), "Hello");
    const auto stated = S::blockFrom({{"x-sub-state", "Suspended"}});
    EXPECT_EQ(stated->kind(), SubscriptionBlockKind::suspended);
    EXPECT_EQ(stated->message(), "subscription stub (x-sub-state: Suspended)");
    EXPECT_STREQ(stated->what(), "SubscriptionException: subscription stub (x-sub-state: Suspended)");

    QStringList log;
    const LogSink sink = [&log](const QString& line) { log.append(line); };
    const auto notSupported = S::blockForStatus(404, {{"x-hwid-not-supported", "true"}}, sink);
    ASSERT_TRUE(notSupported);
    EXPECT_EQ(notSupported->message(), "hwid device limit (HTTP 404, not-supported)");
    EXPECT_EQ(log, QStringList{"hwid: панель не получила x-hwid — устройство не посчитано (x-hwid-not-supported)"});
    EXPECT_FALSE(S::blockForStatus(404, {}, sink));
    EXPECT_FALSE(S::blockForStatus(403, {{"x-hwid-active", "true"}}, sink));
    EXPECT_TRUE(S::blockForStatus(403, {{"x-hwid-max-devices-reached", "true"}}, sink));
    const auto busy = S::activatingForStatus(503, {{"retry-after", "7"}});
    EXPECT_EQ(busy->message(), "activating: HTTP 503 retry_after=7s");
    EXPECT_EQ(busy->retryAfter(), 7s);
    EXPECT_EQ(S::activatingForStatus(202, {})->message(), "activating: HTTP 202");
    EXPECT_FALSE(S::activatingForStatus(500, {}));
}

TEST(SubscriptionFailureCode, ByMessage)
{
    const std::pair<const char*, const char*> cases[] = {
        {"activating: HTTP 202", "fetch_activating"},  {"fetch timeout after 12s", "fetch_timeout"},
        {"fetch transport failed", "fetch_transport"}, {"HTTP 404", "fetch_http"},
        {"bad link in subscription: vless", "bad_link"}, {"subscription is empty or expired", "empty_or_expired"},
        {"subscription stub", "fetch_unknown"},
        {"too many links in subscription: 2001 (at most 2000)", "too_many_links"},
        {"panel answer too large: over 8388608 bytes", "too_large"},
    };
    for (const auto& [message, code] : cases)
        EXPECT_EQ(subscriptionFailureCode(message), code) << message;
}

// --- The refresh ---------------------------------------------------------------

struct Panel {
    FetchResult next;
    std::exception_ptr failure;
    Millis delay{0};
    TimerFactory timers;
    QList<QUrl> urls;
};

QCoro::Task<FetchResult> fetchFrom(Panel* panel, QUrl url)
{
    panel->urls.append(url);
    if (panel->delay > Millis(0))
        co_await waitFor(panel->timers, panel->delay);
    if (panel->failure)
        std::rethrow_exception(panel->failure);
    // A copy: GCC 12 moves from the operand of co_return even when it is not a local.
    FetchResult copy = panel->next;
    co_return copy;
}

struct Refresh : ::testing::Test {
    FakeClock clock;
    Panel panel;
    QStringList log;
    SubscriptionService service{[this](QUrl url) { return fetchFrom(&panel, url); },
                                [this](const QString& line) { log.append(line); }};

    void SetUp() override { panel.timers = clock.timerFactory(); }
    void serve(QString body, QMap<QString, QString> headers = {})
    {
        panel.next = FetchResult{std::move(body), std::move(headers)};
        panel.failure = nullptr;
    }
    SubscriptionResult refresh() { return runTask(service.refresh(QUrl("https://panel.example.com/s/x"))); }
    QString failure()
    {
        try {
            refresh();
        } catch (const SubscriptionException& e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }
};

TEST_F(Refresh, ResultLinksOrderAndStaleLog)
{
    serve(kVlessA + "\n" + kVlessB, {{"profile-update-interval", "6"}, {"x-tw-stale", "1"},
                                     {"x-tw-stale-reason", "upstream"}, {"x-tw-stale-age", "30"},
                                     {"x-tw-location", "DE"}, {"x-hwid-active", "true"}});
    const SubscriptionResult first = refresh();
    EXPECT_EQ(panel.urls.first().query(), "format=plain");
    EXPECT_TRUE(first.changed);
    EXPECT_TRUE(first.previous.isEmpty());
    EXPECT_EQ(first.links.size(), 2);
    EXPECT_EQ(first.updateInterval, 6h);
    EXPECT_TRUE(first.stale);
    EXPECT_EQ(first.staleAgeS, 30);
    EXPECT_EQ(first.servedLocation.locServed, "de");
    EXPECT_EQ(service.source(), SubscriptionSource::server);
    EXPECT_EQ(log, (QStringList{"hwid: active",
                                "subscription: тело из копии (x-tw-stale, upstream, возраст 30 с) — панельный путь не "
                                "сработал, ссылки могут быть неактуальны"}));

    serve(kVlessB + "\n" + kVlessA + "\n" + kVlessB);
    const SubscriptionResult again = refresh();
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(again.links, first.links);   // the old order stays
    EXPECT_EQ(again.updateInterval, 3h);
}

TEST_F(Refresh, OnlyAMissingFormatIsAddedToTheFetchedUrl)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://panel.example.com/sub/abc", "https://panel.example.com/sub/abc?format=plain"},
        {"https://panel.example.com/sub?format=clash", "https://panel.example.com/sub?format=clash"},
        {"https://p.example.com/s?t=1&t=2&n=a%2Bb%26c", "https://p.example.com/s?t=1&t=2&n=a%2Bb%26c&format=plain"},
        {"https://p.example.com/s?f%6Frmat=x", "https://p.example.com/s?format=x"},
    };
    serve(kVlessA);
    for (const auto& [given, fetched] : cases) {
        runTask(service.refresh(QUrl(QString::fromUtf8(given))));
        EXPECT_EQ(panel.urls.last().toString(QUrl::FullyEncoded), fetched) << given;
    }
}

TEST_F(Refresh, OneBrokenLinkIsSkippedAndLoggedWithoutSecrets)
{
    serve(kBrokenVless + "\n" + kVlessA + "\n" + kBrokenTrojan);
    const SubscriptionResult result = refresh();
    EXPECT_EQ(result.links.size(), 1);
    EXPECT_EQ(log, QStringList{"subscription: пропущены битые ссылки (vless, trojan)"});
    serve(kBrokenVless);
    EXPECT_EQ(failure(), "SubscriptionException: bad link in subscription: vless");
    EXPECT_EQ(service.links().size(), 1);   // a failed refresh leaves the list alone
}

TEST_F(Refresh, NoUsableLinks)
{
    serve("ssr://a\nwireguard://b");
    EXPECT_EQ(failure(), "SubscriptionException: unsupported links only: ssr://, wireguard://");
    EXPECT_EQ(log.last(), "subscription: пропущены неподдерживаемые ссылки (ssr://, wireguard://)");
    try {
        refresh();
    } catch (const SubscriptionUnsupported& e) {
        EXPECT_EQ(e.summary(), "ssr://,wireguard://");
    }
    serve(kStubZero + "\n" + kStubPort + "\n" + kStubLocal, {{"x-sub-state", "expired"}});
    EXPECT_EQ(SubscriptionService::parseBodyDetailed(panel.next.body).stubLinks, 3);
    try {
        refresh();
        FAIL();
    } catch (const SubscriptionBlocked& e) {
        EXPECT_EQ(e.kind(), SubscriptionBlockKind::expired);
        EXPECT_EQ(e.message(), "subscription stub (x-sub-state: expired)");
    }
    serve(kStubZero + "\nssr://a", {{"x-sub-state", "suspended"}});
    EXPECT_EQ(failure(), "SubscriptionException: subscription stub (x-sub-state: suspended)");
    serve(kStubZero + "\nssr://a");
    EXPECT_EQ(failure(), "SubscriptionException: unsupported links only: ssr://");
    serve(kBrokenTrojan);
    EXPECT_EQ(failure(), "SubscriptionException: bad link in subscription: trojan");
    serve("nothing here");
    EXPECT_EQ(failure(), "SubscriptionException: subscription is empty or expired");
}

// A list at the cap is taken; one link more and none of it is parsed, the
// refresh fails and the links held so far stay.
TEST_F(Refresh, ALinkListPastTheCapIsRefusedWholeAndTheHeldListStays)
{
    const auto links = [](int count) {
        QStringList lines;
        for (int i = 0; i < count; ++i)
            lines << QStringLiteral("trojan://secret@n%1.example.com:443#n%1").arg(i);
        return lines.join('\n');
    };
    const ParsedBody atCap = SubscriptionService::parseBodyDetailed(links(kMaxSubscriptionLinks));
    EXPECT_EQ(atCap.links.size(), kMaxSubscriptionLinks);
    EXPECT_FALSE(atCap.tooManyLinks());
    const ParsedBody past = SubscriptionService::parseBodyDetailed(base64(links(kMaxSubscriptionLinks + 1)));
    EXPECT_TRUE(past.tooManyLinks());
    EXPECT_EQ(past.linkLines, kMaxSubscriptionLinks + 1);
    EXPECT_TRUE(past.links.isEmpty());

    serve(kVlessA);
    ASSERT_EQ(refresh().links.size(), 1);
    log.clear();
    serve(links(kMaxSubscriptionLinks + 1));
    EXPECT_EQ(failure(), "SubscriptionException: too many links in subscription: 2001 (at most 2000)");
    EXPECT_EQ(log, QStringList{"subscription: 2001 links in the answer, more than the 2000 the client takes — the "
                               "previous list is kept"});
    EXPECT_EQ(service.links().size(), 1);
    EXPECT_EQ(service.links().first().host, "a.example.com");
}

TEST_F(Refresh, FetchFailures)
{
    panel.failure = std::make_exception_ptr(std::runtime_error("socket closed"));
    EXPECT_EQ(failure(), "SubscriptionException: fetch transport failed");
    panel.failure = std::make_exception_ptr(SubscriptionActivating(202, std::nullopt));
    EXPECT_THROW(refresh(), SubscriptionActivating);
}

TEST_F(Refresh, ARefreshOvertakenByANewerStateEndsAsSuperseded)
{
    const QList<VlessLink> cached = SubscriptionService::parseBody(kVlessB);
    service.restoreFromCache(cached);
    EXPECT_EQ(service.source(), SubscriptionSource::cache);

    serve(kVlessA);
    panel.delay = 1s;
    {
        // Nothing to restore: the refresh in flight keeps its place.
        auto task = service.refresh(QUrl("https://panel.example.com/s/x"));
        service.restoreFromCache({});
        clock.advance(1s);
        EXPECT_EQ(runTask(std::move(task)).links, SubscriptionService::parseBody(kVlessA));
    }
    struct Step {
        const char* name;
        std::function<void(SubscriptionService&)> change;
        bool failing;
    };
    const Step steps[] = {
        {"invalidatePending", [](SubscriptionService& s) { s.invalidatePending(); }, false},
        {"setManual", [](SubscriptionService& s) { s.setManual(); }, false},
        {"restoreFromCache", [cached](SubscriptionService& s) { s.restoreFromCache(cached); }, false},
        {"invalidatePending, fetch failing", [](SubscriptionService& s) { s.invalidatePending(); }, true},
    };
    for (const Step& step : steps) {
        panel.failure = step.failing ? std::make_exception_ptr(SubscriptionException("HTTP 500")) : nullptr;
        service.restoreFromCache(cached);
        auto task = service.refresh(QUrl("https://panel.example.com/s/x"));
        step.change(service);
        const auto links = service.links();
        clock.advance(1s);
        EXPECT_THROW(runTask(std::move(task)), SubscriptionSuperseded) << step.name;
        EXPECT_EQ(service.links(), links) << step.name;
    }
    const int before = service.invalidatePending();
    EXPECT_EQ(service.invalidatePending(), before + 1);
}

}  // namespace
