// The whole telemetry road against the backend double over HTTPS: queue,
// file outbox under a temporary TARNWICK_HOME, batch request and report
// transport, with time on a fake clock. Delivery survives server errors and
// a restart; shutdown does not wait on a server that never answers.
#include "backend_double/backend_double.h"
#include "backend_double/telemetry_endpoints.h"
#include "core/telemetry.h"
#include "platform/diagnostic_http_io.h"
#include "platform/telemetry_store_io.h"

#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/watched_http_clients.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::BackendDouble;
using backend_double::TelemetryEndpoints;
using backend_double::TestCertificateAuthority;

namespace {

const TelemetryRedaction kNoRedaction = [](const QString& text) { return text; };

// One run of the client: its transport, outbox and queue.
struct ClientRun {
    // The transport is free once it has let go of every client it made.
    WatchedHttpClients clients;
    DiagnosticHttpTransport transport;
    std::shared_ptr<TelemetryQueue> queue;

    ClientRun(FakeClock& clock, QUrl url)
        : transport(DiagnosticHttpOptions{DiagnosticHttpTransport::kTelemetryTimeout,
                                          DiagnosticHttpOptions{}.maxResponseBytes,
                                          clients.factory(),
                                          clock.timerFactory(),
                                          [](const QUrl& u) { return u; }})
    {
        const ApiHttpFunction http = transport.callFunction();
        const WallClock wall = clock.wall();
        queue = std::make_shared<TelemetryQueue>(
            [http, url, wall](TelemetryBatch batch) {
                return sendTelemetryBatch(http, url, std::move(batch), QString("hw-1"), QString("tok"), wall);
            },
            [this] { transport.cancel(); }, createTelemetryOutbox(clock.wall()), kNoRedaction,
            TelemetryQueueOptions{clock.timerFactory(), clock.wall(), [] { return 3u; }});
    }
};

struct Delivery : ::testing::Test {
    TempFolder home;
    ScopedEnv env{"TARNWICK_HOME", home.path().toUtf8()};
    FakeClock clock;
    BackendDouble server{TestCertificateAuthority::shared(), clock.timerFactory()};
    TelemetryEndpoints telemetry{server};
    const TelemetryContext context{"account:7", "macos-legacy/0.1.10", "14.5.0 arm64", {{"x-device-os", "macOS"}}};

    void SetUp() override { ASSERT_TRUE(server.listen()); }

    QUrl url() const { return QUrl(server.url(TelemetryEndpoints::kPath)); }
    TelemetryEvent event(int i)
    {
        return TelemetryEvent{TelemetryEventType::uiClick, TelemetryLevel::info, microTimeOf(clock.wall()()),
                              QString("click %1").arg(i), Json{{"n", i}}};
    }
    // Lets the network work and fake time run until `done`. Time moves only
    // while no request is in flight, so no time limit fires on a request that
    // merely needs real time; then it jumps to the next timer.
    bool runUntil(ClientRun& run, const std::function<bool()>& done, Millis limit = 2h)
    {
        for (Millis spent{0}; spent <= limit;) {
            if (processEventsUntil(done, 2ms))
                return true;
            if (!run.clients.allReleased()) {
                processEventsUntil([&] { return done() || run.clients.allReleased(); });
                continue;
            }
            const Millis step = std::max(Millis(1), std::min(clock.nextDue().value_or(1s), Millis(1s)));
            clock.advance(step);
            spent += step;
        }
        return false;
    }
    QSet<QString> deliveredMessages() const
    {
        QSet<QString> out;
        for (const Json& e : telemetry.acceptedEvents())
            out.insert(QString::fromStdString(e["message"].get<std::string>()));
        return out;
    }
};

TEST_F(Delivery, EveryEventArrivesThroughServerErrorsAndARestart)
{
    telemetry.refuseAll(503);
    auto first = std::make_unique<ClientRun>(clock, url());
    ASSERT_TRUE(runTask(first->queue->configureContext(context)));
    runTask(first->queue->start());
    for (int i = 0; i < 150; ++i)
        first->queue->add(event(i));
    // Three refused attempts, then the client quits.
    ASSERT_TRUE(runUntil(*first, [&] { return telemetry.received() >= 3; }));
    EXPECT_TRUE(telemetry.accepted().isEmpty());
    auto stopped = startTask(first->queue->shutdown());
    ASSERT_TRUE(runUntil(*first, [&] { return stopped->done; }, 10s));
    ASSERT_TRUE(processEventsUntil([&] { return first->clients.allReleased(); }));
    first.reset();

    telemetry.recover();
    auto second = std::make_unique<ClientRun>(clock, url());
    ASSERT_TRUE(runTask(second->queue->configureContext(context)));
    EXPECT_EQ(second->queue->localStatus()["pending"], 150);
    runTask(second->queue->start());
    ASSERT_TRUE(runUntil(*second, [&] { return telemetry.acceptedEvents().size() >= 150; }));
    QSet<QString> expected;
    for (int i = 0; i < 150; ++i)
        expected.insert(QString("click %1").arg(i));
    EXPECT_EQ(deliveredMessages(), expected);
    EXPECT_EQ(telemetry.acceptedEvents().size(), 150);

    const auto& request = telemetry.accepted().first();
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    EXPECT_EQ(request.header("X-Tw-OS"), "14.5.0 arm64");
    EXPECT_EQ(request.header("x-hwid"), "hw-1");
    EXPECT_EQ(request.header("x-device-os"), "macOS");
    ASSERT_TRUE(runUntil(*second, [&] { return second->queue->localStatus()["pending"] == 0; }));
    runTask(second->queue->shutdown());
}

TEST_F(Delivery, TheServersAnswersSetThePauseOrDropTheBatch)
{
    struct Case {
        const char* name;
        std::function<void(TelemetryEndpoints&)> script;
        Millis pause;
        bool authPaused;
        int left;   // events still queued
    };
    const QDateTime twoDaysAhead = clock.wall()().addDays(2);
    const Case cases[] = {
        {"429 for 120 s", [](TelemetryEndpoints& t) { t.rateLimitOnce(120); }, 120s, false, 2},
        {"429 until two days ahead", [&](TelemetryEndpoints& t) { t.rateLimitUntilOnce(twoDaysAhead); }, 24h, false, 2},
        {"401", [](TelemetryEndpoints& t) { t.refuseOnce(401); }, 15s, true, 2},
        {"413", [](TelemetryEndpoints& t) { t.refuseOnce(413); }, 15s, false, 0},
        {"500", [](TelemetryEndpoints& t) { t.refuseOnce(500); }, 15s, false, 2},
        {"dropped connection", [](TelemetryEndpoints& t) { t.dropOnce(); }, 15s, false, 2},
    };
    int owner = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientRun run(clock, url());
        // An owner per case: the outbox starts empty for each.
        const TelemetryContext mine(QString("account:%1").arg(++owner), context.app(), context.os());
        ASSERT_TRUE(runTask(run.queue->configureContext(mine)));
        c.script(telemetry);
        runTask(run.queue->start());
        run.queue->add(event(1));
        run.queue->add({TelemetryEventType::connectFail, TelemetryLevel::error, microTimeOf(clock.wall()()), "x", {}});
        // The queue's local status tells the pause.
        const auto status = [&run](const char* key) { return run.queue->localStatus()[key]; };
        ASSERT_TRUE(processEventsUntil([&] { return run.clients.allReleased() && !status("pause_until").is_null(); }));
        EXPECT_EQ(QDateTime::fromString(QString::fromStdString(status("pause_until").get<std::string>()),
                                        Qt::ISODateWithMs),
                  clock.wall()().addMSecs(c.pause.count()));
        EXPECT_EQ(status("pause_reason") == "auth", c.authPaused);
        EXPECT_EQ(run.queue->localStatus()["pending"], c.left);
        runTask(run.queue->shutdown());
    }
}

TEST_F(Delivery, ShutdownReturnsWithinThreeSecondsWhileTheServerHangs)
{
    telemetry.hangAll();
    auto run = std::make_unique<ClientRun>(clock, url());
    ASSERT_TRUE(runTask(run->queue->configureContext(context)));
    runTask(run->queue->start());
    for (int i = 0; i < 5; ++i)
        run->queue->add(event(i));
    run->queue->add({TelemetryEventType::connectFail, TelemetryLevel::error, microTimeOf(clock.wall()()), "fail", {}});
    ASSERT_TRUE(processEventsUntil([&] { return telemetry.received() == 1; }));

    auto shutdown = startTask(run->queue->shutdown());
    QCoreApplication::processEvents();
    clock.advance(2'999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(shutdown->done);
    clock.advance(1ms);
    ASSERT_TRUE(processEventsUntil([&] { return shutdown->done; }));
    EXPECT_FALSE(shutdown->error);
    ASSERT_TRUE(processEventsUntil([&] { return run->clients.allReleased(); }));
    run.reset();

    // Everything is still there for the next run.
    auto next = std::make_unique<ClientRun>(clock, url());
    ASSERT_TRUE(runTask(next->queue->configureContext(context)));
    EXPECT_EQ(next->queue->localStatus()["pending"], 6);
}

}  // namespace
