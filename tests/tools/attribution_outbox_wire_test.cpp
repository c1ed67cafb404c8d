// The attribution outbox over real HTTPS against the backend double, with
// the store in a temporary folder and every wait on a fake clock: first open
// while the double fails and after a restart, the bind's two tries, and a
// funnel pass against a double that cannot be reached.
#include "backend_double/attribution_endpoints.h"
#include "backend_double/backend_double.h"
#include "core/attribution_outbox.h"
#include "platform/attribution_store_io.h"
#include "platform/api_http_io.h"
#include "api_wire.h"

#include "support/counted_calls.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/temp_folder.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::AttributionEndpoints;
using backend_double::BackendDouble;
using backend_double::TestCertificateAuthority;

inline namespace attribution_outbox_wire_test_local {

// Every API host the pipeline may fail over to is the double, so refusing
// and resuming the double reaches whichever host is active.
const QStringList kHosts = {"127.0.0.2", "127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9"};
const QString kEvents = AttributionEndpoints::kEventsPath;
const QString kBind = AttributionEndpoints::kBindPath;

struct OutboxWire : ::testing::Test {
    FakeClock clock;
    BackendDouble server{TestCertificateAuthority::shared(), clock.timerFactory()};
    AttributionEndpoints endpoints{server};
    std::shared_ptr<BackendEndpoints> hosts;
    std::unique_ptr<ApiHttpIo> io;
    CountedCalls calls;
    TempFolder temp;
    QStringList logs;
    QList<Millis> waits;
    int ids = 0;
    const AttributionFirstOpenContext context = AttributionFirstOpenContext::fromOsHeader("14.5.0 arm64");
    std::unique_ptr<AttributionOutbox> outbox;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen(QHostAddress(kHosts[0])));
        for (const QString& host : kHosts.mid(1))
            ASSERT_TRUE(server.listenAlso(QHostAddress(host)));
        hosts = wireHosts(server, clock);
        io = wirePipeline(hosts, clock);
        outbox = start();
    }

    void TearDown() override
    {
        server.refuseAll();
        server.closeConnections();
        EXPECT_TRUE(processEventsUntil([this] { return calls.allEnded(); }));
    }

    // The waits of the outbox pass on the fake clock at once.
    static QCoro::Task<> passTime(OutboxWire* self, Millis d)
    {
        self->waits.append(d);
        self->clock.advance(d);
        co_return;
    }

    // A new run of the app on the same folder.
    std::unique_ptr<AttributionOutbox> start()
    {
        AttributionOutboxFunctions fn;
        fn.newEventId = [this] { return QString("%1-0000-4000-8000-000000000000").arg(++ids, 8, 10, QChar('0')); };
        fn.now = [wall = clock.wall()] { return microTimeOf(wall()); };
        fn.wait = [this](Millis d) { return passTime(this, d); };
        fn.random = [] { return 0.5; };
        fn.timers = clock.timerFactory();
        return std::make_unique<AttributionOutbox>(
            std::make_shared<ProgramDataAttributionStore>(temp.path() + "/attribution", nullptr),
            std::make_shared<AttributionApiClient>(calls.wrap(io->httpFunction()), hosts->apiBase() + "/",
                                                   clock.timerFactory()),
            [this](const QString& line) { logs << line; }, fn);
    }

    void resumeAll()
    {
        for (const QString& host : kHosts)
            ASSERT_TRUE(server.resume(QHostAddress(host)));
    }

    QStringList sentKeys() const
    {
        QStringList out;
        for (const auto& r : endpoints.events())
            out << QString::fromUtf8(r.header("Idempotency-Key").value_or(QByteArray()));
        return out;
    }
    int pendingFunnelFiles() const
    {
        return QDir(temp.path() + "/attribution/events").entryList({"*.json"}, QDir::Files).size();
    }
};

}  // namespace attribution_outbox_wire_test_local

TEST_F(OutboxWire, FirstOpenTriesFourTimesAndIsResentWithItsEventIdAfterARestart)
{
    // 503 throughout, but the second answer asks for 300 s.
    endpoints.refuseAll(kEvents, 503);
    endpoints.answerOnce(kEvents, 503, "{}");
    endpoints.rateLimitOnce(kEvents, 120, 300);
    ASSERT_EQ(runTask(outbox->stageFirstOpen(context)), AttributionOutboxOutcome::staged);
    EXPECT_EQ(runTask(outbox->flushFirstOpen()), AttributionOutboxOutcome::pendingRetry);
    // 5 s, 300 s from the server instead of 12.5 s, then 20 s; a quarter of each as jitter at 0.5.
    EXPECT_EQ(waits, (QList<Millis>{5625ms, 300s, 22500ms}));
    const QString eventId = "00000002-0000-4000-8000-000000000000";
    EXPECT_EQ(sentKeys(), QStringList(4, eventId));
    EXPECT_EQ(logs.filter(" attempt=").join('\n'),
              "attribution first_open event=00000002 install=00000001 attempt=1 outcome=server_error\n"
              "attribution first_open event=00000002 install=00000001 attempt=2 outcome=rate_limited\n"
              "attribution first_open event=00000002 install=00000001 attempt=3 outcome=server_error\n"
              "attribution first_open event=00000002 install=00000001 attempt=4 outcome=server_error");
    const QByteArray pendingFile = temp.read("attribution/first_open.pending.json");
    ASSERT_FALSE(pendingFile.isEmpty());

    // The next start sends the same event, and the double accepts it.
    endpoints.recover();
    outbox = start();
    EXPECT_EQ(runTask(outbox->stageFirstOpen(context)), AttributionOutboxOutcome::staged);
    EXPECT_EQ(runTask(outbox->flushFirstOpen()), AttributionOutboxOutcome::delivered);
    ASSERT_EQ(endpoints.events().size(), 5);
    EXPECT_EQ(sentKeys().last(), eventId);
    EXPECT_EQ(endpoints.eventBodies().last(), endpoints.eventBodies().first());
    EXPECT_FALSE(temp.exists("attribution/first_open.pending.json"));

    // Once done, no start sends it again: not even when a stop came between
    // the done marker and the removal of the pending file.
    outbox = start();
    EXPECT_EQ(runTask(outbox->stageFirstOpen(context)), AttributionOutboxOutcome::delivered);
    EXPECT_EQ(runTask(outbox->flushFirstOpen()), AttributionOutboxOutcome::delivered);
    temp.write("attribution/first_open.pending.json", pendingFile);
    outbox = start();
    EXPECT_EQ(runTask(outbox->stageFirstOpen(context)), AttributionOutboxOutcome::delivered);
    EXPECT_EQ(runTask(outbox->flushFirstOpen()), AttributionOutboxOutcome::delivered);
    EXPECT_EQ(endpoints.events().size(), 5);
}

TEST_F(OutboxWire, APendingFirstOpenOfALostIdentityIsMovedAsideAndANewOneSent)
{
    ASSERT_EQ(runTask(outbox->stageFirstOpen(context)), AttributionOutboxOutcome::staged);
    const QString lostId = *runTask(outbox->payInstallId());
    // The identity file is damaged: the next start makes a new identity.
    temp.write("attribution/install.json", R"({"schema":2})");
    outbox = start();
    EXPECT_EQ(runTask(outbox->stageFirstOpen(context)), AttributionOutboxOutcome::staged);
    EXPECT_EQ(runTask(outbox->flushFirstOpen()), AttributionOutboxOutcome::delivered);

    const QString newId = *runTask(outbox->payInstallId());
    EXPECT_NE(newId, lostId);
    ASSERT_EQ(endpoints.eventBodies().size(), 1);
    EXPECT_EQ(endpoints.eventBodies()[0]["install_id"], newId.toStdString());
    EXPECT_TRUE(logs.contains("attribution first_open event=00000002 outcome=storage_mismatch_replaced"));
    EXPECT_EQ(QDir(temp.path() + "/attribution").entryList({"first_open.pending.json.*.damaged"}).size(), 1);
}

TEST_F(OutboxWire, BindTriesTwiceAndStopsAtOnceOnARefusedToken)
{
    ASSERT_EQ(runTask(outbox->stageFirstOpen(context)), AttributionOutboxOutcome::staged);
    endpoints.refuseAll(kBind, 503);
    EXPECT_EQ(runTask(outbox->bindAuthenticated("session-1")), AttributionBindOutcome::pendingRetry);
    EXPECT_EQ(endpoints.binds().size(), 2);
    EXPECT_EQ(waits, QList<Millis>{5625ms});

    endpoints.recover();
    EXPECT_EQ(runTask(outbox->bindAuthenticated("stale")), AttributionBindOutcome::permanentFailure);
    EXPECT_EQ(endpoints.binds().size(), 3);
    EXPECT_EQ(waits.size(), 1);
    EXPECT_EQ(logs.last(), "attribution bind install=00000001 attempt=1 outcome=auth_rejected");

    EXPECT_EQ(runTask(outbox->bindAuthenticated("session-1")), AttributionBindOutcome::bound);
    EXPECT_EQ(endpoints.binds().last().header("Authorization"), QByteArray("Bearer session-1"));
    EXPECT_EQ(endpoints.binds().last().body, R"({"install_id":"00000001-0000-4000-8000-000000000000"})");
}

TEST_F(OutboxWire, APassAgainstAnUnreachableDoubleTriesTheFirstEventFourTimesAndKeepsAllFive)
{
    QStringList staged;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(runTask(outbox->recordFunnelEvent(AttributionFunnelKind::checkoutStarted, context, std::nullopt)),
                  AttributionOutboxOutcome::staged);
        staged << QString("%1-0000-4000-8000-000000000000").arg(ids, 8, 10, QChar('0'));
        clock.advance(1s);
    }
    server.refuseAll();
    EXPECT_EQ(runTask(outbox->flushFunnelEvents()), AttributionOutboxOutcome::pendingRetry);
    const QString tried = "attribution funnel event=checkout_started id=" + staged[0].left(8) + " outcome=network";
    EXPECT_EQ(logs.filter(" outcome=network"), QStringList(4, tried));
    EXPECT_EQ(waits, (QList<Millis>{5625ms, 11250ms, 22500ms}));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(pendingFunnelFiles(), 5);

    // Reachable again at the next start: its pass sends all five, oldest first.
    resumeAll();
    hosts = wireHosts(server, clock);
    io = wirePipeline(hosts, clock);
    outbox = start();
    EXPECT_EQ(runTask(outbox->flushFunnelEvents()), AttributionOutboxOutcome::delivered);
    EXPECT_EQ(sentKeys(), staged);
    EXPECT_EQ(pendingFunnelFiles(), 0);
}
