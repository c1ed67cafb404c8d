// The heartbeat over HTTPS against the backend double, sent with the pulse
// pipeline call: the request as it leaves, error answers, a long poll the
// server really holds, and the pulse driving both on a fake clock.
#include "backend_double/backend_double.h"
#include "backend_double/telemetry_endpoints.h"
#include "core/device_headers.h"
#include "core/heartbeat.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include "api_wire.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::BackendDouble;
using backend_double::HeartbeatEndpoint;
using backend_double::TestCertificateAuthority;

namespace {

QCoro::Task<std::optional<Json>> sendOver(ApiHttpIo* io, QUrl url, HttpHeaders headers, Json body, bool longPoll)
{
    const HttpResult reply = co_await io->pulseHttp(QStringLiteral("POST"), url, headers, jsonCompact(body));
    co_return heartbeatReply(reply, longPoll);
}

struct HeartbeatWire : ::testing::Test {
    FakeClock clock;
    BackendDouble server{TestCertificateAuthority::shared(), clock.timerFactory()};
    HeartbeatEndpoint heartbeat{server};
    std::shared_ptr<BackendEndpoints> hosts;
    std::unique_ptr<ApiHttpIo> io;
    QStringList log;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen(QHostAddress("127.0.0.2")));
        hosts = wireHosts(server, clock);
        io = wirePipeline(hosts, clock);
    }

    static HttpHeaders headers()
    {
        const HttpHeaders profile{{"x-device-os", "macOS"},
                                  {"x-ver-os", "14.5.0"},
                                  {"user-agent", "Tarnwick/0.1.10 (macOS; macos-legacy)"}};
        return RequestHeaders::pulse(profile, "macos-legacy/0.1.10", "14.5.0 arm64", "hw-1", "tok", true);
    }

    std::unique_ptr<HeartbeatPulse> makePulse()
    {
        HeartbeatPulse::Callbacks c;
        ApiHttpIo* pipe = io.get();
        const QString base = hosts->apiBase();
        c.send = [pipe, base](Json body) { return sendOver(pipe, heartbeatUrl(base), headers(), body, false); };
        c.wait = [pipe, base](HeartbeatWaitRequest plan, Json body) {
            return sendOver(pipe, heartbeatUrl(base, &plan), headers(), body, true);
        };
        c.snapshot = [] { return HeartbeatSnapshot{}; };
        c.log = [this](const QString& line) { log.append(line); };
        c.timers = clock.timerFactory();
        c.clock = clock.wall();
        return std::make_unique<HeartbeatPulse>(c, base);
    }

    // Lets network traffic flow until `condition` holds.
    bool settle(const std::function<bool()>& condition) { return processEventsUntil(condition, 5s); }
};

TEST_F(HeartbeatWire, TheRequestCarriesItsHeadersAndBodyInOrder)
{
    heartbeat.setLevers({{"subRev", 3}, {"intervalS", 60}});
    HeartbeatSnapshot snapshot;
    snapshot.state = AppPulseState::connected;
    snapshot.node = QString("n1.example");
    const std::optional<Json> answer = runTask(sendOver(io.get(), heartbeatUrl(hosts->apiBase()), headers(),
                                                        snapshot.toJson(), false));
    EXPECT_EQ(answer, Json({{"subRev", 3}, {"intervalS", 60}}));
    ASSERT_EQ(heartbeat.received(), 1);
    const auto request = heartbeat.requests().first();
    EXPECT_EQ(request.query, "");
    EXPECT_EQ(sentHeaders(request), (HeaderItems{{"x-device-os", "macOS"},
                                                 {"x-ver-os", "14.5.0"},
                                                 {"user-agent", "Tarnwick/0.1.10 (macOS; macos-legacy)"},
                                                 {"Content-Type", "application/json"},
                                                 {"X-Tw-App", "macos-legacy/0.1.10"},
                                                 {"X-Tw-OS", "14.5.0 arm64"},
                                                 {"x-hwid", "hw-1"},
                                                 {"Authorization", "Bearer tok"}}));
    EXPECT_EQ(request.body, R"({"state":"connected","sinceS":0,"uptimeS":0,"launchSeq":0,"node":"n1.example",)"
                            R"("sessionUp":0,"sessionDown":0,"keySource":"none"})");
}

TEST_F(HeartbeatWire, ErrorAnswersBecomeTheirErrors)
{
    heartbeat.refuseOnce(401, 30);
    try {
        runTask(sendOver(io.get(), heartbeatUrl(hosts->apiBase()), headers(), Json::object(), false));
        FAIL() << "a 401 must fail";
    } catch (const HeartbeatHttpError& e) {
        EXPECT_EQ(e.status(), 401);
        EXPECT_EQ(e.retryAfter(), std::optional<Millis>(30s));
    }
    heartbeat.refuseOnce(503);
    const HeartbeatWaitRequest plan{25s, 40s, std::nullopt};
    EXPECT_THROW(runTask(sendOver(io.get(), heartbeatUrl(hosts->apiBase(), &plan), headers(), Json::object(), true)),
                 HeartbeatWaitHttpError);
}

TEST_F(HeartbeatWire, ALongPollIsHeldForItsWaitOrUntilReleased)
{
    heartbeat.setLevers({{"subRev", 7}});
    const HeartbeatWaitRequest plan{25s, 40s, 7};
    auto reply = watchTask(sendOver(io.get(), heartbeatUrl(hosts->apiBase(), &plan), headers(), Json::object(), true));
    ASSERT_TRUE(settle([&] { return heartbeat.received() == 1; }));
    EXPECT_EQ(heartbeat.polls().first().wait, 25);
    EXPECT_EQ(heartbeat.polls().first().since, 7);
    clock.advance(24'999ms);
    processEventsUntil([] { return false; }, 200ms);   // nothing arrives while the server holds it
    EXPECT_FALSE(reply->has_value());
    clock.advance(1ms);
    ASSERT_TRUE(settle([&] { return reply->has_value(); }));
    EXPECT_EQ(**reply, Json({{"subRev", 7}}));

    auto released = watchTask(sendOver(io.get(), heartbeatUrl(hosts->apiBase(), &plan), headers(), Json::object(), true));
    ASSERT_TRUE(settle([&] { return heartbeat.received() == 2; }));
    EXPECT_EQ(heartbeat.releaseHeld(), 1);
    ASSERT_TRUE(settle([&] { return released->has_value(); }));
}

TEST_F(HeartbeatWire, ThePulseHoldsLongPollsOnTheRealServer)
{
    heartbeat.setLevers({{"longPollS", 25}, {"subRev", 7}});
    auto pulse = makePulse();
    pulse->start();
    ASSERT_TRUE(settle([&] { return log.contains("пульс: subRev — → 7 (пульс)"); }));
    pulse->setWaiting(true);
    ASSERT_TRUE(settle([&] { return heartbeat.received() == 2; }));
    EXPECT_EQ(heartbeat.requests()[1].query, "wait=25&since=7");
    clock.advance(25s);
    ASSERT_TRUE(settle([&] { return log.contains("пульс #2 (ожидание 25 с): ответ longPollS,subRev"); }));
    // The poll held, so the next one follows 250 ms later.
    clock.advance(250ms);
    ASSERT_TRUE(settle([&] { return heartbeat.received() == 3; }));
    EXPECT_TRUE(log.filter("длинное ожидание").isEmpty());
}

TEST_F(HeartbeatWire, ABeatToAServerThatNeverAnswersFailsAtOneMinuteAndTheNextGoesOut)
{
    heartbeat.hangOnce();
    auto pulse = makePulse();
    pulse->start();
    ASSERT_TRUE(settle([&] { return heartbeat.received() == 1; }));
    clock.advance(60s);
    ASSERT_TRUE(settle([&] { return log.contains("пульс не ушёл: TimeLimitExceeded"); }));
    clock.advance(120s);
    ASSERT_TRUE(settle([&] { return heartbeat.received() == 2 && log.contains("пульс #1: ответ "); }))
        << log.join('|').toStdString();
}

TEST_F(HeartbeatWire, TheNoticesListReachesEachConsumerWithItsOwnKind)
{
    const Json notices = Json::parse(R"([
        {"kind":"broadcast","id":"b1","data":{"title":"One","spans":[{"text":"first"}],"display":"modal"}},
        {"kind":"subscription_expiring","id":"s1","data":{"accessUntil":"2026-01-02T00:00:00Z","trial":true}},
        {"kind":"broadcast","id":"b2","createdAt":"2026-01-01T10:00:00+03:00",
         "data":{"title":"Two","spans":[{"text":"second","bold":true}]}},
        {"kind":"broadcast","id":"b3","data":{"title":"   ","spans":[{"text":"x"}]}},
        {"kind":"mystery","id":"m1"}, 17, "junk"
    ])");
    heartbeat.setLevers({{"notices", notices}});
    QList<BroadcastNotice> broadcasts;
    QList<ServiceNotice> services;
    int lists = 0;
    HeartbeatPulse::Callbacks c;
    ApiHttpIo* pipe = io.get();
    const QString base = hosts->apiBase();
    c.send = [pipe, base](Json body) { return sendOver(pipe, heartbeatUrl(base), headers(), body, false); };
    c.snapshot = [] { return HeartbeatSnapshot{}; };
    c.log = [this](const QString& line) { log.append(line); };
    c.broadcasts = [&](const QList<BroadcastNotice>& list, bool, const QString&) {
        ++lists;
        broadcasts = list;
    };
    c.serviceNotices = [&](const QList<ServiceNotice>& list) { services = list; };
    c.timers = clock.timerFactory();
    c.clock = clock.wall();
    HeartbeatPulse bound(c, base);
    bound.start();
    ASSERT_TRUE(settle([&] { return lists == 1; }));
    ASSERT_EQ(broadcasts.size(), 2);
    EXPECT_EQ(broadcasts[0].toString(), "broadcast id=b1 display=modal repeat=once tone=info button=— until=—");
    EXPECT_EQ(broadcasts[1].id, "b2");
    EXPECT_EQ(broadcasts[1].createdAt, QDateTime(QDate(2026, 1, 1), QTime(7, 0), Qt::UTC));
    ASSERT_EQ(services.size(), 1);
    EXPECT_EQ(services[0].toString(), "subscription_expiring id=s1 accessUntil=2026-01-02T00:00:00.000Z trial=true "
                                      "autorenew=false createdAt=—");
}

}  // namespace
