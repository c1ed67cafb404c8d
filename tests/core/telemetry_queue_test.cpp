// The telemetry queue on a fake clock, with an in-memory outbox and a
// sender whose answers the tests script: batching, pauses, back-off and
// Retry-After, owners and contexts, switching off, the launch phase, loss
// reports, and what happens when the outbox cannot be used.
#include "core/file_system_error.h"
#include "core/one_shot_signal.h"
#include "core/telemetry.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <deque>

using namespace std::chrono_literals;

namespace {

const TelemetryRedaction kNoRedaction = [](const QString& text) { return text; };

class FakeOutbox final : public TelemetryOutbox,
                         public TelemetryOutboxSchedule,
                         public TelemetryOutboxDiagnostics,
                         public TelemetryOutboxLifecycle {
public:
    QList<StoredTelemetryEvent> stored;
    bool loadFails = false;
    bool invalidateWorks = true;
    bool saveWorks = true;
    int loads = 0;
    int saves = 0;
    int invalidations = 0;
    int closes = 0;
    std::optional<QDateTime> retryAt;
    TelemetryLossCounters losses;
    std::shared_ptr<OneShotSignal> hold;   // set: saves and discards wait for it

    QCoro::Task<QList<StoredTelemetryEvent>> load(QString owner) override
    {
        ++loads;
        if (loadFails)
            throw FileSystemError("Cannot lock file", "writer.lock", 11);
        QList<StoredTelemetryEvent> out;
        for (const auto& e : std::as_const(stored))
            if (e.context()->owner() == owner)
                out.append(e);
        co_return out;
    }
    QCoro::Task<bool> save(QList<StoredTelemetryEvent> events) override
    {
        ++saves;
        if (const std::shared_ptr<OneShotSignal> waiting = hold)
            co_await waiting->wait();
        if (saveWorks)
            stored = events;
        co_return saveWorks;
    }
    QCoro::Task<bool> invalidate(std::optional<QString>) override
    {
        ++invalidations;
        if (const std::shared_ptr<OneShotSignal> waiting = hold)
            co_await waiting->wait();
        if (invalidateWorks)
            stored.clear();
        co_return invalidateWorks;
    }
    QCoro::Task<std::optional<QDateTime>> loadRetryAt() override { co_return retryAt; }
    QCoro::Task<> saveRetryAt(std::optional<QDateTime> at) override
    {
        retryAt = at;
        co_return;
    }
    TelemetryLossCounters lastLoadLosses() const override { return losses; }
    QCoro::Task<> close() override
    {
        ++closes;
        co_return;
    }
};

struct FakeSender {
    QList<TelemetryBatch> batches;
    QList<Millis> sentAt;
    std::deque<std::exception_ptr> next;   // answers used once each, before `standing`
    std::exception_ptr standing;           // none: accepted
    std::shared_ptr<SharedTaskSignal> hold;   // set: the send waits for it, then fails as cancelled
};

QCoro::Task<> fakeSend(FakeSender* sender, Millis now, TelemetryBatch batch)
{
    sender->batches.append(batch);
    sender->sentAt.append(now);
    if (auto hold = sender->hold) {
        co_await qCoro(hold.get(), &SharedTaskSignal::finished);
        throw ApiUnreachable("diagnostic request cancelled", nullptr);
    }
    std::exception_ptr outcome = sender->standing;
    if (!sender->next.empty()) {
        outcome = sender->next.front();
        sender->next.pop_front();
    }
    if (outcome)
        std::rethrow_exception(outcome);
}

std::exception_ptr refused(int status, std::optional<Millis> retryAfter = std::nullopt)
{
    return std::make_exception_ptr(TelemetrySendException(status, retryAfter));
}

QString messageOf(const Json& event)
{
    return QString::fromStdString(event["message"].get<std::string>());
}

struct Queue : ::testing::Test {
    FakeClock clock;
    std::shared_ptr<FakeOutbox> outbox = std::make_shared<FakeOutbox>();
    FakeSender sender;
    int cancels = 0;
    quint32 random = 0;
    std::unique_ptr<TelemetryQueue> queue;

    void SetUp() override { make(); }

    // A fresh queue, outbox and sender, for tables of cases.
    void reset()
    {
        outbox = std::make_shared<FakeOutbox>();
        sender = FakeSender();
        make();
    }

    void make()
    {
        queue = std::make_unique<TelemetryQueue>(
            [this](TelemetryBatch batch) { return fakeSend(&sender, clock.now(), std::move(batch)); },
            [this] {
                ++cancels;
                if (auto hold = sender.hold)
                    emit hold->finished();
            },
            outbox, kNoRedaction, TelemetryQueueOptions{clock.timerFactory(), clock.wall(), [this] { return random; }});
    }

    static TelemetryContext context(QString owner = "anonymous", QString os = "14.5.0 arm64")
    {
        return TelemetryContext(owner, "macos-legacy/0.1.10", os, {{"x-hwid", "hw-1"}});
    }
    bool configure(std::optional<TelemetryContext> c = context()) { return runTask(queue->configureContext(c)); }
    void start() { runTask(queue->start()); }

    TelemetryEvent event(QString message, TelemetryEventType type = TelemetryEventType::uiClick,
                         TelemetryLevel level = TelemetryLevel::info)
    {
        return TelemetryEvent{type, level, microTimeOf(clock.wall()()), message, std::nullopt};
    }
    void addMany(int n, const QString& prefix = "e")
    {
        for (int i = 0; i < n; ++i)
            queue->add(event(prefix + QString::number(i)));
    }
    int sends() const { return int(sender.batches.size()); }
    qint64 lost(TelemetryLossReason reason, TelemetryLossClass cls = TelemetryLossClass::ordinary) const
    {
        return queue->localStatus()["losses_ordinary_critical_unknown"][telemetryLossReasonName(reason).toStdString()]
            [int(cls)]
                .get<qint64>();
    }
    // What the local status says of the pause.
    QString pauseReason() const { return QString::fromStdString(queue->localStatus()["pause_reason"].get<std::string>()); }
    std::optional<QDateTime> pauseUntil() const
    {
        const Json until = queue->localStatus()["pause_until"];
        if (until.is_null())
            return std::nullopt;
        return QDateTime::fromString(QString::fromStdString(until.get<std::string>()), Qt::ISODateWithMs);
    }
    qint64 droppedRecords() const { return queue->localStatus()["dropped_records"].get<qint64>(); }
    // The events the queue still holds, the launch buffer's included.
    qint64 pending() const { return queue->localStatus()["pending"].get<qint64>(); }
    // Time passes exactly up to `by`; a send falls due on the last millisecond or not.
    void advance(Millis by) { clock.advance(by); }
};

TEST_F(Queue, BackOffGrowsFrom12To900SecondsAndOneAcceptedBatchResetsIt)
{
    for (const quint32 r : {0u, 5u, 4'294'967'295u}) {
        SCOPED_TRACE(r);
        random = r;
        const Millis extra(1000LL * (r % 6));
        reset();
        sender.standing = std::make_exception_ptr(std::runtime_error("network down"));
        ASSERT_TRUE(configure());
        queue->add(event("once"));
        start();
        ASSERT_EQ(sends(), 1);
        for (const int seconds : {12, 24, 48, 96, 192, 384, 768, 900, 900}) {
            advance(Millis(seconds * 1000LL) + extra - 1ms);
            EXPECT_EQ(sends(), 1 + 0) << seconds;
            advance(1ms);
            ASSERT_EQ(sends(), 2) << seconds;
            sender.batches.removeFirst();
        }
        // Accepted: the next failure starts from 12 s again (after the 6 s pause).
        sender.standing = nullptr;
        advance(900s + extra);
        ASSERT_EQ(sends(), 2);
        EXPECT_EQ(pending(), 0);
        sender.standing = std::make_exception_ptr(std::runtime_error("network down"));
        queue->add(event("again"));
        advance(6s);
        ASSERT_EQ(sends(), 3);
        advance(12s + extra - 1ms);
        EXPECT_EQ(sends(), 3);
        advance(1ms);
        EXPECT_EQ(sends(), 4);
    }
}

TEST_F(Queue, RetryAfterPausesExactlyAndIsCappedAt24Hours)
{
    struct Case {
        std::optional<Millis> retryAfter;
        Millis pause;
    };
    const Case cases[] = {{120s, 120s}, {48h, 24h}, {std::nullopt, 12s}, {0s, 12s}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pause.count());
        reset();
        sender.next.push_back(refused(429, c.retryAfter));
        ASSERT_TRUE(configure());
        queue->add(event("limited"));
        start();
        ASSERT_EQ(sends(), 1);
        EXPECT_EQ(pauseUntil(), clock.wall()().addMSecs(c.pause.count()));
        EXPECT_EQ(outbox->retryAt, pauseUntil());
        advance(c.pause - 1ms);
        EXPECT_EQ(sends(), 1);
        advance(1ms);
        EXPECT_EQ(sends(), 2);
        EXPECT_EQ(pending(), 0);
    }
}

TEST_F(Queue, UnauthorizedStopsSendingUntilTheNextContextAndKeepsTheEvents)
{
    sender.next.push_back(refused(401));
    ASSERT_TRUE(configure());
    addMany(3);
    start();
    ASSERT_EQ(sends(), 1);
    EXPECT_EQ(pauseReason(), "auth");
    advance(2h);
    EXPECT_EQ(sends(), 1);
    EXPECT_EQ(pending(), 3);
    EXPECT_EQ(pauseReason(), "auth");

    ASSERT_TRUE(configure());
    EXPECT_NE(pauseReason(), "auth");
    advance(30s);
    ASSERT_EQ(sends(), 2);
    EXPECT_EQ(sender.batches.last().events.size(), 3);
}

TEST_F(Queue, RefusedPayloadDropsTheBatchAsInvalid)
{
    for (const int status : {400, 413, 415, 422}) {
        SCOPED_TRACE(status);
        reset();
        sender.next.push_back(refused(status));
        ASSERT_TRUE(configure());
        addMany(4);
        queue->add(event("crash", TelemetryEventType::coreCrash));
        start();
        EXPECT_EQ(pending(), 0);
        EXPECT_TRUE(outbox->stored.isEmpty());
        EXPECT_EQ(lost(TelemetryLossReason::invalid), 4);
        EXPECT_EQ(lost(TelemetryLossReason::invalid, TelemetryLossClass::critical), 1);
    }
}

TEST_F(Queue, A101EventsGoOutAs100ThenOneSixSecondsLater)
{
    ASSERT_TRUE(configure());
    start();
    addMany(101);
    EXPECT_EQ(sends(), 0);
    advance(30s);
    ASSERT_EQ(sends(), 1);
    EXPECT_EQ(sender.batches[0].events.size(), 100);
    EXPECT_EQ(messageOf(sender.batches[0].events.first()), "e0");
    advance(6s - 1ms);
    EXPECT_EQ(sends(), 1);
    advance(1ms);
    ASSERT_EQ(sends(), 2);
    ASSERT_EQ(sender.batches[1].events.size(), 1);
    EXPECT_EQ(messageOf(sender.batches[1].events.first()), "e100");
    EXPECT_TRUE(outbox->stored.isEmpty());
}

TEST_F(Queue, ABatchStopsBeforeTheEventThatWouldPassTheByteTotal)
{
    ASSERT_TRUE(configure());
    start();
    // Events of one size, so the cut falls at a known count.
    const auto big = [this](int i) {
        TelemetryEvent e = event(QString("%1").arg(i, 3, 10, QChar('0')));
        e.data = Json{{"blob", std::string(16'000, 'b')}};
        return e;
    };
    const qint64 length = jsonCompactBytes(*TelemetryQueue::sanitize(big(0).toJson(kNoRedaction), kNoRedaction)).size();
    constexpr qint64 kBatchCap = 245'760;
    const int fit = int((kBatchCap - 16) / (length + 1));
    ASSERT_LT(16 + fit * (length + 1), kBatchCap + 1);
    ASSERT_GT(16 + (fit + 1) * (length + 1), kBatchCap);
    for (int i = 0; i <= fit; ++i)
        queue->add(big(i));
    advance(30s);
    ASSERT_EQ(sends(), 1);
    EXPECT_EQ(sender.batches[0].events.size(), fit);
    advance(6s);
    ASSERT_EQ(sends(), 2);
    EXPECT_EQ(messageOf(sender.batches[1].events.first()), QString("%1").arg(fit, 3, 10, QChar('0')));
}

TEST_F(Queue, ContextsThatDifferOnlyInTheirOsGoOutInSeparateBatches)
{
    ASSERT_TRUE(configure(context("account:7", "14.5.0 arm64")));
    start();
    queue->add(event("first"));
    ASSERT_TRUE(configure(context("account:7", "")));
    queue->add(event("second"));
    EXPECT_EQ(pending(), 2);   // the same owner keeps its queue
    advance(30s);
    advance(6s);
    ASSERT_EQ(sends(), 2);
    EXPECT_EQ(sender.batches[0].context->os(), "14.5.0 arm64");
    EXPECT_EQ(messageOf(sender.batches[0].events[0]), "first");
    EXPECT_EQ(sender.batches[1].context->os(), "");
    EXPECT_EQ(messageOf(sender.batches[1].events[0]), "second");
}

TEST_F(Queue, AnotherOwnerDiscardsWhatThePreviousOneLeft)
{
    ASSERT_TRUE(configure(context("account:7")));
    addMany(3);
    ASSERT_TRUE(configure(context("account:8")));
    EXPECT_EQ(pending(), 0);
    EXPECT_TRUE(outbox->stored.isEmpty());
    EXPECT_EQ(outbox->invalidations, 1);
}

TEST_F(Queue, TheLaunchBufferHolds256EventsAndQueuesThemBehindStoredOnes)
{
    auto stored = std::make_shared<const TelemetryContext>(context());
    outbox->stored = {StoredTelemetryEvent("old-0", microTimeOf(clock.wall()()), stored,
                                           event("stored").toJson(kNoRedaction))};
    addMany(257, "launch");
    EXPECT_EQ(lost(TelemetryLossReason::capacity), 1);
    EXPECT_EQ(queue->localStatus()["pending"], 256);
    ASSERT_TRUE(configure());
    ASSERT_EQ(pending(), 257);
    EXPECT_EQ(outbox->stored[0].id(), "old-0");
    EXPECT_EQ(messageOf(outbox->stored[1].event()), "launch0");
    EXPECT_EQ(messageOf(outbox->stored[256].event()), "launch255");
    EXPECT_EQ(outbox->stored.size(), 257);

    // Once the context has been cleared, new events are ignored without a count.
    ASSERT_TRUE(configure(std::nullopt));
    queue->add(event("ignored"));
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(droppedRecords(), 0);
}

TEST_F(Queue, EventsTakenWhileAContextChangeRunsAreHeldForTheNewContext)
{
    struct Case {
        const char* name;
        const char* nextOwner;
        QStringList queued;
    };
    const Case cases[] = {
        {"another owner", "account:8", {"during0", "during1"}},
        {"the same owner", "account:7", {"before", "during0", "during1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        ASSERT_TRUE(configure(context("account:7")));
        // The save of this event is still on its way to disk when the context changes.
        outbox->hold = std::make_shared<OneShotSignal>();
        queue->add(event("before"));
        QCoro::Task<bool> changing = queue->configureContext(context(c.nextOwner, "15.0.0 arm64"));
        addMany(2, "during");
        outbox->hold->fire();
        ASSERT_TRUE(runTask(std::move(changing)));

        QStringList queued;
        for (const StoredTelemetryEvent& e : std::as_const(outbox->stored)) {
            queued << messageOf(e.event());
            EXPECT_EQ(e.context()->owner(), c.nextOwner);
        }
        EXPECT_EQ(queued, c.queued);
        EXPECT_EQ(droppedRecords(), 0);
    }
}

TEST_F(Queue, SwitchingOffDiscardsEverythingAndNothingComesBack)
{
    ASSERT_TRUE(configure());
    start();
    addMany(5);
    queue->setEnabled(false);
    EXPECT_EQ(pending(), 0);
    EXPECT_TRUE(outbox->stored.isEmpty());
    EXPECT_GE(cancels, 1);
    queue->add(event("while off"));
    EXPECT_EQ(droppedRecords(), 0);
    EXPECT_EQ(QString::fromStdString(queue->localStatus()["pause_reason"].get<std::string>()), "disabled");
    queue->setEnabled(true);
    advance(1h);
    EXPECT_EQ(sends(), 0);
    EXPECT_EQ(pending(), 0);
}

TEST_F(Queue, AnErrorEventSendsAtOnceUnlessAPauseRuns)
{
    ASSERT_TRUE(configure());
    start();
    queue->add(event("boom", TelemetryEventType::uncaughtException, TelemetryLevel::error));
    EXPECT_EQ(sends(), 1);
    queue->add(event("boom again", TelemetryEventType::uncaughtException, TelemetryLevel::error));
    EXPECT_EQ(sends(), 1);   // inside the 6 s after an accepted batch
    advance(6s);
    EXPECT_EQ(sends(), 2);
}

TEST_F(Queue, ADropSummaryReportsNewLossesOnceAfterAnAcceptedBatch)
{
    outbox->losses.record(TelemetryLossReason::corrupt, TelemetryLossClass::unknown);
    addMany(259);   // three refused by the launch buffer
    ASSERT_TRUE(configure());
    start();
    ASSERT_EQ(sends(), 1);
    const auto summary = std::find_if(outbox->stored.cbegin(), outbox->stored.cend(),
                                      [](const StoredTelemetryEvent& e) { return e.isDropSummary(); });
    ASSERT_NE(summary, outbox->stored.cend());
    EXPECT_EQ(messageOf(summary->event()),
              "telemetry_dropped count=3 total=3 corrupt_segments=1 o/c/u invalid=0/0/0 capacity=3/0/0 "
              "expired=0/0/0 corrupt=0/0/1 storage=0/0/0");
    EXPECT_EQ(QString::fromStdString(summary->event()["type"].get<std::string>()), "app_log");
    advance(6s);
    advance(6s);
    ASSERT_EQ(sends(), 3);
    EXPECT_EQ(pending(), 0);   // nothing new was lost: no second summary
}

TEST_F(Queue, LocalStatusLine)
{
    EXPECT_EQ(queue->localStatusLine(),
              "pending=0 bytes=0 age_s=0 sending=false ack=- pause=context until=- storage_failed=false o/c/u "
              "invalid=0/0/0 capacity=0/0/0 expired=0/0/0 corrupt=0/0/0 storage=0/0/0 corrupt_unknown=segments");
    ASSERT_TRUE(configure());
    start();
    queue->add(event("one"));
    advance(30s);
    EXPECT_EQ(queue->localStatusLine(),
              "pending=0 bytes=0 age_s=0 sending=false ack=2026-01-01T12:00:30.000Z pause=backoff "
              "until=2026-01-01T12:00:36.000Z storage_failed=false o/c/u invalid=0/0/0 capacity=0/0/0 "
              "expired=0/0/0 corrupt=0/0/0 storage=0/0/0 corrupt_unknown=segments");
}

TEST_F(Queue, AStoredRetryTimeCountsAfterARestartButAtMost24HoursAhead)
{
    outbox->retryAt = clock.wall()().addDays(3);
    ASSERT_TRUE(configure());
    EXPECT_EQ(pauseUntil(), clock.wall()().addSecs(24 * 3600));
    outbox->retryAt = clock.wall()().addSecs(90);
    make();
    ASSERT_TRUE(configure());
    EXPECT_EQ(pauseUntil(), clock.wall()().addSecs(90));
}

TEST_F(Queue, ADurableBatchIsQueuedOnceWhateverTheCallsAndDebugLogOffDropsLogEvents)
{
    ASSERT_TRUE(configure());
    const QList<TelemetryEvent> lines = {event("line 1", TelemetryEventType::appLog),
                                         event("line 2", TelemetryEventType::appLog)};
    EXPECT_TRUE(runTask(queue->addDurableBatch(lines, "installer-1")));
    EXPECT_TRUE(runTask(queue->addDurableBatch(lines, "installer-1")));
    ASSERT_EQ(pending(), 2);
    EXPECT_EQ(outbox->stored[1].id(), "source:installer-1:1");
    EXPECT_EQ(Json::parse(outbox->stored[1].encoded().toStdString())["source"], "installer-1");
    EXPECT_FALSE(runTask(queue->addDurableBatch(lines, QString(257, 's'))));

    queue->add(event("click"));
    queue->setDebugLogEnabled(false);
    ASSERT_EQ(pending(), 1);
    EXPECT_EQ(messageOf(outbox->stored[0].event()), "click");
    queue->add(event("line 3", TelemetryEventType::appLog));
    EXPECT_EQ(pending(), 1);
    EXPECT_FALSE(runTask(queue->addDurableBatch(lines, "installer-2")));
    EXPECT_EQ(droppedRecords(), 0);
}

TEST_F(Queue, OldEventsExpireAndOrdinaryPressureNeverDropsCriticalEvents)
{
    ASSERT_TRUE(configure());
    queue->add(event("old"));
    advance(7 * 24h + 1s);
    queue->add(event("crash", TelemetryEventType::coreCrash));
    EXPECT_EQ(lost(TelemetryLossReason::expired), 1);
    constexpr int kOrdinaryCap = 4'000;
    addMany(kOrdinaryCap + 1);
    EXPECT_EQ(lost(TelemetryLossReason::capacity), 1);
    EXPECT_EQ(messageOf(outbox->stored[0].event()), "crash");
    EXPECT_EQ(messageOf(outbox->stored[1].event()), "e1");
    EXPECT_EQ(pending(), kOrdinaryCap + 1);
}

TEST_F(Queue, AnUnusableOutboxLeavesTheQueueWorkingFromMemory)
{
    // Another running client holds the outbox: load and the discard both fail.
    outbox->loadFails = true;
    outbox->invalidateWorks = false;
    addMany(2, "launch");
    EXPECT_FALSE(configure());
    EXPECT_TRUE(queue->bulkBacklogged());
    addMany(300);
    EXPECT_EQ(pending(), 256);   // the launch buffer and the first 254
    EXPECT_EQ(lost(TelemetryLossReason::storage), 46);
    EXPECT_EQ(lost(TelemetryLossReason::capacity), 0);

    start();
    ASSERT_EQ(sends(), 1);
    EXPECT_EQ(messageOf(sender.batches[0].events[0]), "launch0");
    const int tries = outbox->invalidations;
    advance(6s);
    EXPECT_EQ(sends(), 2);
    EXPECT_GT(outbox->invalidations, tries);

    // The other client went away: the discard goes through, what is left in
    // memory is stored, and it goes out like everything else.
    outbox->invalidateWorks = true;
    const int saves = outbox->saves;
    advance(6s);
    ASSERT_EQ(sends(), 3);
    // The last 56 and the drop summary of the 46 refusals.
    ASSERT_EQ(sender.batches[2].events.size(), 57);
    EXPECT_TRUE(messageOf(sender.batches[2].events.last()).startsWith("telemetry_dropped count=46 total=46"));
    EXPECT_GT(outbox->saves, saves + 1);
    EXPECT_EQ(pending(), 0);
    EXPECT_TRUE(outbox->stored.isEmpty());
    EXPECT_FALSE(queue->bulkBacklogged());
}

TEST_F(Queue, ShutdownGivesUpOnAHangingSendAfterThreeSecondsWithTheEventsSaved)
{
    sender.hold = std::make_shared<SharedTaskSignal>();
    ASSERT_TRUE(configure());
    start();
    addMany(3);
    queue->add(event("stuck", TelemetryEventType::connectFail, TelemetryLevel::error));
    ASSERT_EQ(sends(), 1);
    auto done = startTask(queue->shutdown());
    advance(3s - 1ms);
    EXPECT_FALSE(done->done);
    advance(1ms);
    ASSERT_TRUE(processEventsUntil([&] { return done->done; }));
    EXPECT_FALSE(done->error);
    EXPECT_GE(cancels, 1);
    EXPECT_EQ(outbox->stored.size(), 4);
    ASSERT_TRUE(processEventsUntil([&] { return outbox->closes == 1; }));
    queue->add(event("after"));
    EXPECT_EQ(pending(), 4);
}

}  // namespace
