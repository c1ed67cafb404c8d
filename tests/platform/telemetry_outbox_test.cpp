// The telemetry outbox on disk under a temporary TARNWICK_HOME: the files
// byte for byte, what a save writes and leaves alone, what a load counts as
// lost, damaged and stale files, the lock against a second process, links,
// the size cap, and the queue going on in memory while the outbox is taken.
#include "core/file_system_error.h"
#include "core/telemetry.h"
#include "platform/bounded_log_writer.h"
#include "platform/file_worker.h"
#include "platform/telemetry_store_io.h"

#include "support/fake_clock.h"
#include "support/lock_holder.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const TelemetryRedaction kNoRedaction = [](const QString& text) { return text; };

Json parsed(const char* json)
{
    return Json::parse(json);
}

QCoro::Task<> acceptInto(QList<TelemetryBatch>* sent, TelemetryBatch batch)
{
    sent->append(batch);
    co_return;
}

QString failureText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const FileSystemError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

struct Outbox : ::testing::Test {
    TempFolder home;
    ScopedEnv env{"TARNWICK_HOME", home.path().toUtf8()};
    FakeClock clock;
    quint32 nextRandom = 42;
    QString folder = home.path() + "/.local/share/Tarnwick/telemetry-modern-v1";
    std::shared_ptr<FileTelemetryOutbox> outbox;

    void SetUp() override { outbox = reopen(); }

    // Another outbox object on the same folder, as after a restart.
    std::shared_ptr<FileTelemetryOutbox> reopen(FileStepHook steps = {})
    {
        return std::make_shared<FileTelemetryOutbox>(folder, clock.wall(), [this] { return nextRandom; },
                                                     FileWork::worker, std::move(steps));
    }
    QString path(const QString& name) const { return folder + "/" + name; }
    QByteArray read(const QString& name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QStringList files() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> out;
        for (const QString& name : files())
            out.insert(name, read(name));
        return out;
    }
    ino_t inode(const QString& name) const
    {
        struct stat st {};
        ::lstat(QFile::encodeName(path(name)).constData(), &st);
        return st.st_ino;
    }
    QString epoch() const { return QString::fromStdString(Json::parse(read("state.json").toStdString())["epoch"]); }

    StoredTelemetryEvent stored(const QString& id, const QString& owner = "anonymous",
                                TelemetryEventType type = TelemetryEventType::uiClick, std::optional<Json> data = {},
                                std::optional<MicroTime> created = {})
    {
        const MicroTime when = created.value_or(microTimeOf(clock.wall()()));
        const TelemetryEvent e{type, TelemetryLevel::info, when, "event " + id, std::move(data)};
        return StoredTelemetryEvent(id, when,
                                    std::make_shared<const TelemetryContext>(owner, "macos-legacy/0.1.10", "14.5.0"),
                                    e.toJson(kNoRedaction));
    }
    QList<StoredTelemetryEvent> many(int n, const QString& prefix = "e")
    {
        QList<StoredTelemetryEvent> out;
        for (int i = 0; i < n; ++i)
            out.append(stored(prefix + QString::number(i)));
        return out;
    }
    // A segment file of the current epoch holding `elements` as they are.
    QByteArray segment(const QList<Json>& elements) const
    {
        Json doc = {{"v", 1}, {"epoch", epoch().toStdString()}, {"events", Json::array()}};
        for (const Json& e : elements)
            doc["events"].push_back(e);
        return QByteArray::fromStdString(doc.dump());
    }
    QStringList ids(const QList<StoredTelemetryEvent>& events) const
    {
        QStringList out;
        for (const auto& e : events)
            out.append(e.id());
        return out;
    }
};

// The outbox the app makes lives in the application-support folder and
// touches nothing there before its first use.
TEST_F(Outbox, TheAppsOutboxLivesInTheApplicationSupportFolder)
{
    const std::shared_ptr<TelemetryOutbox> made = createTelemetryOutbox(clock.wall());
    ASSERT_TRUE(std::dynamic_pointer_cast<FileTelemetryOutbox>(made));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(runTask(made->load("anonymous")).isEmpty());
    EXPECT_EQ(files(), (QStringList{"state.json", "writer.lock"}));
    EXPECT_EQ(Json::parse(read("state.json").toStdString())["owner"], "anonymous");
}

TEST_F(Outbox, AFirstLoadWritesAStateAndFindsNothing)
{
    EXPECT_TRUE(runTask(outbox->load("anonymous")).isEmpty());
    EXPECT_EQ(files(), (QStringList{"state.json", "writer.lock"}));
    EXPECT_EQ(read("state.json"), R"({"v":1,"owner":"anonymous","epoch":"1767268800000000-42"})");
    EXPECT_EQ(outbox->lastLoadLosses(), TelemetryLossCounters());
}

TEST_F(Outbox, TwoHundredFiftyEventsSplitAs100And100And50AndARepeatSaveWritesNothing)
{
    runTask(outbox->load("anonymous"));
    write("segment-003.json", "{}");
    write("segment-063.json", "{}");
    const QList<StoredTelemetryEvent> events = many(250);
    ASSERT_TRUE(runTask(outbox->save(events)));
    EXPECT_EQ(files(), (QStringList{"segment-000.json", "segment-001.json", "segment-002.json", "state.json",
                                    "writer.lock"}));
    QByteArray expected = R"({"v":1,"epoch":"1767268800000000-42","events":[)";
    for (int i = 200; i < 250; ++i)
        expected += (i > 200 ? "," : "") + events[i].toJson().dump();
    EXPECT_EQ(read("segment-002.json"), expected + "]}");
    for (const char* name : {"segment-000.json", "segment-001.json"})
        EXPECT_EQ(Json::parse(read(name).toStdString())["events"].size(), 100u);

    const ino_t before = inode("segment-001.json");
    ASSERT_TRUE(runTask(outbox->save(events)));
    EXPECT_EQ(inode("segment-001.json"), before);
    EXPECT_FALSE(QFileInfo::exists(path("segment-001.json.tmp")));

    EXPECT_EQ(ids(runTask(reopen()->load("anonymous"))), ids(events));
}

TEST_F(Outbox, RefusedSavesChangeNoFile)
{
    runTask(outbox->load("anonymous"));
    ASSERT_TRUE(runTask(outbox->save(many(3))));
    const auto before = snapshot();

    // An element of 65,537 bytes.
    const qint64 base = stored("big", "anonymous", TelemetryEventType::uiClick, Json{{"b", ""}}).encodedBytes();
    const StoredTelemetryEvent big =
        stored("big", "anonymous", TelemetryEventType::uiClick, Json{{"b", std::string(65'537 - base, 'b')}});
    ASSERT_EQ(big.encodedBytes(), 65'537);

    const QList<QList<StoredTelemetryEvent>> refused = {many(5'001), {stored("x", "account:9")}, {big}};
    for (const auto& events : refused) {
        EXPECT_FALSE(runTask(outbox->save(events)));
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(Outbox, DamagedSegmentsCostOnlyTheirOwnEvents)
{
    runTask(outbox->load("anonymous"));
    ASSERT_TRUE(runTask(outbox->save(many(250))));
    write("segment-001.json", "{");
    write("segment-004.json", QByteArray(262'145, ' '));
    write("segment-005.json", R"({"v":1,"epoch":"another","events":[]})");
    write("segment-006.json", R"({"v":1,"epoch":")" + epoch().toUtf8() + R"(","events":{}})");
    write("segment-007.json", "[1]");
    write("segment-008.json", "{\"epoch\":\"\xC3\x28\"}");

    auto again = reopen();
    const QStringList loaded = ids(runTask(again->load("anonymous")));
    ASSERT_EQ(loaded.size(), 150);
    EXPECT_EQ(loaded.first(), "e0");
    EXPECT_EQ(loaded[100], "e200");
    const TelemetryLossCounters losses = again->lastLoadLosses();
    EXPECT_EQ(losses.count(TelemetryLossReason::corrupt, TelemetryLossClass::unknown), 5);
    EXPECT_EQ(losses.droppedRecords(), 0);
}

TEST_F(Outbox, ElementsAreJudgedOneByOne)
{
    runTask(outbox->load("anonymous"));
    const MicroTime eightDaysAgo = microTimeOf(clock.wall()()) - std::chrono::hours(8 * 24);
    Json oldSummary = stored("s-old", "anonymous", TelemetryEventType::appLog, {}, eightDaysAgo).toJson();
    oldSummary["drop_summary"] = true;
    Json unreadableSummary = oldSummary;
    unreadableSummary.erase("context");
    Json replacement = stored("a").toJson();
    replacement["event"]["message"] = "second copy";
    write("segment-000.json",
          segment({stored("a").toJson(),
                   parsed(R"({"id":"x","event":{"type":"core_crash"}})"),          // invalid, critical
                   parsed(R"({"id":"y","event":"not a map"})"),                    // invalid, unknown
                   unreadableSummary,                                              // skipped, no count
                   stored("old", "anonymous", TelemetryEventType::uiClick, {}, eightDaysAgo).toJson(),   // expired
                   oldSummary,                                                     // skipped, no count
                   stored("theirs", "account:9").toJson(),                         // other owner: skipped
                   stored("b").toJson(), replacement}));
    auto again = reopen();
    const auto loaded = runTask(again->load("anonymous"));
    ASSERT_EQ(ids(loaded), (QStringList{"a", "b"}));
    EXPECT_EQ(loaded[0].event()["message"], "second copy");
    const TelemetryLossCounters losses = again->lastLoadLosses();
    EXPECT_EQ(losses.compact(), "invalid=0/1/1 capacity=0/0/0 expired=1/0/0 corrupt=0/0/0 storage=0/0/0");
}

TEST_F(Outbox, AtMost5000EventsAreKept)
{
    runTask(outbox->load("anonymous"));
    for (int s = 0; s < 51; ++s) {
        QList<Json> elements;
        for (int i = 0; i < 100 && s * 100 + i < 5'001; ++i) {
            const int n = s * 100 + i;
            elements.append(
                stored(QString::number(n), "anonymous", n == 5'000 ? TelemetryEventType::coreCrash : TelemetryEventType::uiClick)
                    .toJson());
        }
        write(QString("segment-%1.json").arg(s, 3, 10, QChar('0')), segment(elements));
    }
    auto again = reopen();
    const auto loaded = runTask(again->load("anonymous"));
    EXPECT_EQ(loaded.size(), 5'000);
    EXPECT_EQ(again->lastLoadLosses().count(TelemetryLossReason::capacity, TelemetryLossClass::critical), 1);
}

TEST_F(Outbox, AnotherOwnerStartsANewGenerationAndDeletesTheOldSegments)
{
    runTask(outbox->load("account:1"));
    ASSERT_TRUE(runTask(outbox->save({stored("a", "account:1")})));
    write("segment-007.json.tmp", "partial");
    nextRandom = 7;
    EXPECT_TRUE(runTask(reopen()->load("account:2")).isEmpty());
    EXPECT_EQ(files(), (QStringList{"state.json", "writer.lock"}));
    EXPECT_EQ(read("state.json"), R"({"v":1,"owner":"account:2","epoch":"1767268800000000-7"})");
}

TEST_F(Outbox, AStaleTempFileAndAnAbandonedOutboxLoseNothing)
{
    runTask(outbox->load("anonymous"));
    ASSERT_TRUE(runTask(outbox->save(many(120))));
    write("segment-001.json.tmp", "half a segm");
    write("state.json.tmp", "{");
    outbox.reset();   // never closed: the process went away

    auto again = reopen();
    const auto loaded = runTask(again->load("anonymous"));
    EXPECT_EQ(loaded.size(), 120);
    ASSERT_TRUE(runTask(again->save(many(130))));
    EXPECT_FALSE(QFileInfo::exists(path("segment-001.json.tmp")));
    EXPECT_EQ(runTask(reopen()->load("anonymous")).size(), 130);
}

TEST_F(Outbox, RetryTimeBelongsToTheGeneration)
{
    runTask(outbox->load("anonymous"));
    const QDateTime at = clock.wall()().addSecs(120).addMSecs(5);
    runTask(outbox->saveRetryAt(at));
    EXPECT_EQ(read("retry.json"),
              R"({"owner":"anonymous","epoch":"1767268800000000-42","retry_at":"2026-01-01T12:02:00.005Z"})");
    EXPECT_EQ(runTask(outbox->loadRetryAt()), at);
    runTask(outbox->saveRetryAt(std::nullopt));
    EXPECT_EQ(runTask(outbox->loadRetryAt()), std::nullopt);

    runTask(outbox->saveRetryAt(at));
    nextRandom = 43;
    ASSERT_TRUE(runTask(outbox->invalidate(QString("anonymous"))));
    EXPECT_EQ(runTask(outbox->loadRetryAt()), std::nullopt);   // another epoch now
}

TEST_F(Outbox, AfterCloseNothingIsWritten)
{
    runTask(outbox->load("anonymous"));
    runTask(outbox->close());
    const auto before = snapshot();
    EXPECT_FALSE(runTask(outbox->save(many(2))));
    runTask(outbox->saveRetryAt(clock.wall()()));
    EXPECT_EQ(failureText(failureOf(outbox->load("anonymous"))), "outbox closed");
    EXPECT_FALSE(runTask(outbox->invalidate(std::nullopt)));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Outbox, LinksInThePathAreRefused)
{
    TempFolder elsewhere;
    QDir().mkpath(QFileInfo(folder).absolutePath());
    ASSERT_TRUE(QFile::link(elsewhere.path(), folder));
    EXPECT_EQ(failureText(failureOf(outbox->load("anonymous"))), "outbox link");
    EXPECT_FALSE(runTask(outbox->invalidate(QString("anonymous"))));
    ASSERT_TRUE(QFile::remove(folder));

    QDir().mkpath(folder);
    ASSERT_TRUE(QFile::link(elsewhere.file("lock"), path("writer.lock")));
    EXPECT_EQ(failureText(failureOf(reopen()->load("anonymous"))), "outbox lease link");
    ASSERT_TRUE(QFile::remove(path("writer.lock")));
    ASSERT_TRUE(QDir().mkpath(path("sub")));
    EXPECT_EQ(failureText(failureOf(reopen()->load("anonymous"))), "outbox inventory");
}

TEST_F(Outbox, ARewriteThatFitsUnderTheCapIsNotRefused)
{
    runTask(outbox->load("anonymous"));
    ASSERT_TRUE(runTask(outbox->save(many(90))));
    const qint64 segmentBytes = QFileInfo(path("segment-000.json")).size();
    const qint64 others = QFileInfo(path("state.json")).size();
    // Fill the folder to 10 bytes under the cap.
    write("filler", QByteArray(8'388'608 - 10 - segmentBytes - others, 'f'));   // the folder cap is 8 MiB
    QList<StoredTelemetryEvent> grown = many(90);
    grown.last() = stored("e89+", "anonymous");   // five bytes longer: "e89" -> "e89+" twice, in id and message
    ASSERT_EQ(grown.last().encodedBytes() - many(90).last().encodedBytes(), 2);
    EXPECT_TRUE(runTask(outbox->save(grown)));
    grown.append(stored("one more"));
    EXPECT_FALSE(runTask(outbox->save(grown)));
}

TEST_F(Outbox, ASecondProcessHoldingTheLockLeavesTheQueueWorkingFromMemory)
{
    QDir().mkpath(folder);
    LockHolder other(path("writer.lock"));
    ASSERT_TRUE(other.locked());
    EXPECT_FALSE(failureText(failureOf(outbox->load("anonymous"))).isEmpty());
    EXPECT_FALSE(runTask(outbox->invalidate(QString("anonymous"))));

    QList<TelemetryBatch> sent;
    TelemetryQueue queue(
        [&sent](TelemetryBatch batch) { return acceptInto(&sent, std::move(batch)); },
        [] {}, outbox, kNoRedaction, TelemetryQueueOptions{clock.timerFactory(), clock.wall(), [] { return 1u; }});
    queue.add({TelemetryEventType::appStart, TelemetryLevel::info, microTimeOf(clock.wall()()), "launch", {}});
    EXPECT_FALSE(runTask(queue.configureContext(TelemetryContext("anonymous", "macos-legacy/0.1.10"))));
    queue.add({TelemetryEventType::uiClick, TelemetryLevel::info, microTimeOf(clock.wall()()), "click", {}});
    runTask(queue.start());
    ASSERT_TRUE(processEventsUntil([&] { return !sent.isEmpty(); }));
    ASSERT_EQ(sent[0].events.size(), 2);
    EXPECT_EQ(sent[0].events[1]["message"], "click");
    EXPECT_EQ(files(), (QStringList{"writer.lock"}));

    // The other client quits: the next tick takes the folder over.
    other.release();
    queue.add({TelemetryEventType::uiClick, TelemetryLevel::info, microTimeOf(clock.wall()()), "later", {}});
    clock.advance(6s);
    ASSERT_TRUE(processEventsUntil([&] { return sent.size() == 2 && !queue.bulkBacklogged(); }));
    EXPECT_EQ(sent[1].events[0]["message"], "later");
    EXPECT_TRUE(QFileInfo::exists(path("state.json")));
}

TEST_F(Outbox, TwoContextChangesInARowForOneOwnerKeepItsEvents)
{
    QList<TelemetryBatch> sent;
    TelemetryQueue queue([&sent](TelemetryBatch batch) { return acceptInto(&sent, std::move(batch)); }, [] {}, outbox,
                         kNoRedaction, TelemetryQueueOptions{clock.timerFactory(), clock.wall(), [] { return 1u; }});
    ASSERT_TRUE(runTask(queue.configureContext(TelemetryContext("account:7", "macos-legacy/0.1.10"))));
    for (int i = 0; i < 3; ++i)
        queue.add({TelemetryEventType::uiClick, TelemetryLevel::info, microTimeOf(clock.wall()()), "click", {}});
    // The device id and then the OS header become known while the save runs.
    auto first = startTask(queue.configureContext(TelemetryContext("account:7", "macos-legacy/0.1.10", "", {{"x-hwid", "h"}})));
    auto second =
        startTask(queue.configureContext(TelemetryContext("account:7", "macos-legacy/0.1.10", "14.5.0", {{"x-hwid", "h"}})));
    ASSERT_TRUE(processEventsUntil([&] { return first->done && second->done; }));
    EXPECT_FALSE(*first->value);
    EXPECT_TRUE(*second->value);
    EXPECT_EQ(queue.queued().size(), 3);
    ASSERT_TRUE(processEventsUntil([&] { return runTask(queue.persist()); }));
    EXPECT_EQ(Json::parse(read("segment-000.json").toStdString())["events"].size(), 3u);
}

// The durable steps of the file work as "<step> <file name>" ("." for the
// folder); the work runs on the outbox's worker, hence the lock.
struct StepLog {
    QString folder;
    mutable std::mutex mutex;
    QStringList steps;

    FileStepHook hook()
    {
        return [this](FileStep step, const QString& path) {
            const char* words[] = {"written", "renamed", "deleted", "synced"};
            const QString name = path == folder ? QStringLiteral(".") : QFileInfo(path).fileName();
            std::lock_guard lock(mutex);
            steps.append(QString::fromLatin1(words[int(step)]) + QLatin1Char(' ') + name);
        };
    }
    QStringList take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(steps, {});
    }
};

TEST_F(Outbox, DeletedSegmentsAreFlushedFromTheFolderBeforeTheOperationEnds)
{
    StepLog log{folder};
    outbox = reopen(log.hook());
    runTask(outbox->load("anonymous"));
    ASSERT_TRUE(runTask(outbox->save(many(250))));
    log.take();
    // Events 100 to 249 were sent: their segments must not come back after a power loss.
    ASSERT_TRUE(runTask(outbox->save(many(250).mid(200))));
    EXPECT_EQ(log.take(), (QStringList{"written segment-000.json.tmp", "renamed segment-000.json", "synced .",
                                       "deleted segment-001.json", "deleted segment-002.json", "synced ."}));
    nextRandom = 43;
    ASSERT_TRUE(runTask(outbox->invalidate(QString("anonymous"))));
    EXPECT_EQ(log.take(), (QStringList{"written state.json.tmp", "renamed state.json", "synced .",
                                       "deleted segment-000.json", "synced ."}));
}

TEST_F(Outbox, TheSavesAskedForInOneTurnBecomeOneWrite)
{
    StepLog log{folder};
    outbox = reopen(log.hook());
    QList<TelemetryBatch> sent;
    TelemetryQueue queue([&sent](TelemetryBatch batch) { return acceptInto(&sent, std::move(batch)); }, [] {}, outbox,
                         kNoRedaction, TelemetryQueueOptions{clock.timerFactory(), clock.wall(), [] { return 1u; }});
    ASSERT_TRUE(runTask(queue.configureContext(TelemetryContext("anonymous", "macos-legacy/0.1.10"))));
    ASSERT_TRUE(runTask(queue.persist()));
    log.take();

    // A connect reports a burst of events in one turn of the event loop.
    for (int i = 0; i < 5; ++i)
        queue.add({TelemetryEventType::uiClick, TelemetryLevel::info, microTimeOf(clock.wall()()), "burst", {}});
    ASSERT_TRUE(runTask(queue.persist()));
    EXPECT_EQ(log.take().filter("renamed segment-"), QStringList{"renamed segment-000.json"});
    EXPECT_EQ(Json::parse(read("segment-000.json").toStdString())["events"].size(), 5u);

    // The next turn's event is the next write.
    queue.add({TelemetryEventType::uiClick, TelemetryLevel::info, microTimeOf(clock.wall()()), "later", {}});
    ASSERT_TRUE(runTask(queue.persist()));
    EXPECT_EQ(log.take().filter("renamed segment-"), QStringList{"renamed segment-000.json"});
    EXPECT_EQ(Json::parse(read("segment-000.json").toStdString())["events"].size(), 6u);
}

namespace {

int threadsOfThisProcess()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

}  // namespace

// The outbox and the log writers hand their file work to one worker thread:
// the app runs one thread beside its event loop, not one per store.
TEST_F(Outbox, SharesTheOneFileWorkerThreadWithTheLogWriters)
{
    std::shared_ptr<FileWorker> worker = sharedFileWorker();
    EXPECT_EQ(sharedFileWorker(), worker);
    EXPECT_NE(sharedFileWorker(FileWork::inlined), worker);
    const std::thread::id workerThread =
        runTask(worker->run<std::thread::id>([] { return std::this_thread::get_id(); }));
    EXPECT_NE(workerThread, std::this_thread::get_id());
    const int threads = threadsOfThisProcess();

    std::mutex mutex;
    std::set<std::thread::id> stepThreads;
    outbox = reopen([&](FileStep, const QString&) {
        std::lock_guard lock(mutex);
        stepThreads.insert(std::this_thread::get_id());
    });
    runTask(outbox->load("anonymous"));
    ASSERT_TRUE(runTask(outbox->save(many(3))));
    BoundedLogWriter log(home.path() + "/logs/app.log", 1000, 2, clock.wall(), clock.uptime());
    ASSERT_TRUE(log.add("one\n"));
    runTask(log.flush());
    EXPECT_EQ(QFile(home.path() + "/logs/app.log").size(), 4);

    EXPECT_EQ(stepThreads, std::set<std::thread::id>{workerThread});
    EXPECT_EQ(threadsOfThisProcess(), threads) << "no thread started for the log writer or the outbox";
}

// Drives a task of an outbox whose file work runs inline: it has ended when this returns.
template <typename T>
QCoro::Task<> into(QCoro::Task<T> task, std::optional<T>* out)
{
    *out = co_await std::move(task);
}

TEST_F(Outbox, ACrashBetweenTheStepsOfASaveLosesNoEvent)
{
    // Before: 250 events on disk in three segments. The save: the first 120
    // were sent, 40 arrived, so the segments shift and the last one goes.
    const QList<StoredTelemetryEvent> before = many(250);
    const QList<StoredTelemetryEvent> after = before.mid(120) + many(40, "n");
    QSet<QString> kept;
    for (const StoredTelemetryEvent& e : before.mid(120))
        kept.insert(e.id());
    QSet<QString> known = kept;
    for (const StoredTelemetryEvent& e : before + after)
        known.insert(e.id());

    int crashes = 0;
    for (int crashAfter = 0;; ++crashAfter) {
        SCOPED_TRACE(crashAfter);
        QDir(folder).removeRecursively();
        // The writer is a process of its own that dies after step `crashAfter`
        // of the second save, leaving the folder as it is.
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            int step = 0;
            bool armed = false;
            FileTelemetryOutbox file(folder, clock.wall(), [] { return 7u; }, FileWork::inlined,
                                     [&](FileStep, const QString&) {
                                         if (armed && step++ == crashAfter)
                                             ::_exit(0);
                                     });
            std::optional<QList<StoredTelemetryEvent>> loaded;
            std::optional<bool> first;
            std::optional<bool> second;
            auto a = into(file.load("anonymous"), &loaded);
            auto b = into(file.save(before), &first);
            armed = true;
            auto c = into(file.save(after), &second);
            ::_exit(loaded && first == true && second == true ? 3 : 4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 4);

        // A second process reads what was left.
        const QList<StoredTelemetryEvent> found = runTask(reopen()->load("anonymous"));
        QSet<QString> ids;
        for (const StoredTelemetryEvent& e : found)
            ids.insert(e.id());
        EXPECT_TRUE(ids.contains(kept)) << ids.size();
        EXPECT_TRUE(known.contains(ids));
        EXPECT_EQ(ids.size(), found.size());
        if (WEXITSTATUS(status) == 3) {
            EXPECT_EQ(ids.size(), after.size());
            break;
        }
        ++crashes;
    }
    // Two segments written (three steps each), one deleted, the folder flushed.
    EXPECT_EQ(crashes, 8);
}

TEST(MemoryOutbox, KeepsOneListAndGivesEachOwnerItsOwn)
{
    MemoryTelemetryOutbox outbox;
    const auto event = [](QString id, QString owner) {
        return StoredTelemetryEvent(id, MicroTime{}, std::make_shared<const TelemetryContext>(owner, "a"),
                                    Json::object());
    };
    EXPECT_TRUE(runTask(outbox.save({event("1", "anonymous"), event("2", "account:1")})));
    const auto mine = runTask(outbox.load("account:1"));
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(mine[0].id(), "2");
    EXPECT_TRUE(runTask(outbox.invalidate(QString("anonymous"))));
    EXPECT_TRUE(runTask(outbox.load("account:1")).isEmpty());
}

TEST(MemoryOutbox, IsWhatAProcessWithoutAHomeGets)
{
    ScopedEnv env;
    env.set("TARNWICK_HOME", std::nullopt).set("HOME", std::nullopt);
    EXPECT_TRUE(std::dynamic_pointer_cast<MemoryTelemetryOutbox>(createTelemetryOutbox()));
}

}  // namespace
