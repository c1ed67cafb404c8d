// The attribution store in a temporary folder: write-once publishing that
// lets the first writer win, damaged files moved aside under their exact
// names, retried reads on fake time, and the done marker written before the
// pending first-open file goes.
#include "core/file_system_error.h"
#include "core/state_error.h"
#include "platform/attribution_store_io.h"
#include "platform/app_paths.h"

#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/thrown_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/wait.h>
#include <dlfcn.h>
#include <functional>
#include <unistd.h>
#include <utility>

using namespace std::chrono_literals;

inline namespace platform_attribution_store_test {

// Two writers on one folder only race between the check for an existing file
// and link(2). The program's own `link` below is found before the C
// library's, so a test can let another writer publish in exactly that gap
// and see what each link call answered.
struct LinkCall {
    QString target;
    int result;
    int error;
};
std::function<void()> beforeNextLink;
QList<LinkCall>* linkCalls = nullptr;

}  // namespace platform_attribution_store_test

extern "C" int link(const char* from, const char* to) noexcept
{
    using Real = int (*)(const char*, const char*);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "link"));
    if (std::function<void()> hook = std::exchange(beforeNextLink, nullptr))
        hook();
    const int result = real(from, to);
    const int code = errno;
    if (linkCalls)
        linkCalls->append({QFileInfo(QFile::decodeName(to)).fileName(), result, result == 0 ? 0 : code});
    errno = code;
    return result;
}

inline namespace platform_attribution_store_test {

const QString kId = "0f8a3c52-1d2e-4b6f-9a7c-3e5d1f2a4b6c";
const QString kOtherId = "11111111-2222-4333-8444-555555555555";
const QString kEvent = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
const MicroTime kAt = *parseIsoDateTime("2026-01-01T12:00:00Z");

QCoro::Task<> noteWait(QList<Millis>* into, Millis d)
{
    into->append(d);
    co_return;
}

struct Store : ::testing::Test {
    TempFolder temp;
    QList<Millis> waits;
    ProgramDataAttributionStore store{temp.path() + "/attribution", [this](Millis d) { return noteWait(&waits, d); }};

    QString file(const QString& name) const { return temp.file("attribution/" + name); }
    void put(const QString& name, const QByteArray& bytes) { temp.write("attribution/" + name, bytes); }
    QStringList damaged() const
    {
        return QDir(temp.path() + "/attribution").entryList({"*.damaged"}, QDir::Files, QDir::Name);
    }
    AttributionFirstOpenEvent firstOpen(const QString& installId, const QString& eventId = kEvent) const
    {
        return AttributionFirstOpenEvent(eventId, kAt, AttributionIdentity(installId, std::nullopt), "macos-legacy",
                                         "arm64", "0.1.10", "macOS 14.5.0 arm64");
    }
};

}  // namespace platform_attribution_store_test

TEST_F(Store, TwoStoresPublishingTheIdentityAtOnceBothReadTheWinner)
{
    ProgramDataAttributionStore second(temp.path() + "/attribution", nullptr);
    QList<LinkCall> calls;
    linkCalls = &calls;
    // The first store has found no file and written its temporary one when
    // the second publishes its own identity.
    std::optional<AttributionIdentity> secondHolds;
    beforeNextLink = [&] {
        secondHolds = runTask(second.writeIdentityIfAbsent(AttributionIdentity(kOtherId, std::nullopt)));
    };
    const auto firstHolds = runTask(store.writeIdentityIfAbsent(AttributionIdentity(kId, QString("abcd1234"))));
    linkCalls = nullptr;

    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].target, "install.json");
    EXPECT_EQ(calls[0].result, 0);
    EXPECT_EQ(calls[1].target, "install.json");
    EXPECT_EQ(calls[1].result, -1);
    EXPECT_EQ(calls[1].error, EEXIST);
    ASSERT_TRUE(firstHolds && secondHolds);
    EXPECT_EQ(firstHolds->installId(), kOtherId);
    EXPECT_EQ(firstHolds->installToken(), std::nullopt);
    EXPECT_EQ(*secondHolds, *firstHolds);
    EXPECT_EQ(runTask(store.readIdentity()), firstHolds);
    EXPECT_EQ(temp.read("attribution/install.json"),
              R"({"schema":1,"install_id":")" + kOtherId.toUtf8() + R"(","install_token":null})");
    // Neither temporary file is left behind.
    EXPECT_EQ(QDir(temp.path() + "/attribution").entryList(QDir::Files), QStringList{"install.json"});
}

TEST_F(Store, TwoStoresOneAfterTheOtherKeepTheFirstIdentity)
{
    ProgramDataAttributionStore second(temp.path() + "/attribution", nullptr);
    const auto first = runTask(store.writeIdentityIfAbsent(AttributionIdentity(kId, QString("abcd1234"))));
    const auto other = runTask(second.writeIdentityIfAbsent(AttributionIdentity(kOtherId, std::nullopt)));
    ASSERT_TRUE(first && other);
    EXPECT_EQ(first->installId(), kId);
    EXPECT_EQ(*other, *first);
    EXPECT_EQ(temp.read("attribution/install.json"),
              R"({"schema":1,"install_id":")" + kId.toUtf8() + R"(","install_token":"abcd1234"})");
}

TEST_F(Store, FilesCarryTheSchemaFirstAndTheirKeysInOrder)
{
    ASSERT_TRUE(runTask(store.writeIdentityIfAbsent(AttributionIdentity(kId, std::nullopt))));
    ASSERT_TRUE(runTask(store.writePendingFirstOpenIfAbsent(firstOpen(kId))));
    AttributionFunnelState state;
    state.installCompleted = true;
    state.stagedDays.insert("offer_shown:c1", "2026-01-01");
    runTask(store.writeFunnelState(state));
    ASSERT_TRUE(runTask(store.appendPendingFunnelEvent(AttributionFunnelEvent(
        AttributionFunnelKind::offerShown, kEvent, kAt, kId, "macos-legacy", "arm64", "0.1.10", "macOS 14", QString("c1")))));

    const QByteArray id = kId.toUtf8();
    EXPECT_EQ(temp.read("attribution/first_open.pending.json"),
              R"({"schema":1,"event_id":"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d","event_name":"first_open",)"
              R"("occurred_at_client":"2026-01-01T12:00:00.000Z","install_token":null,"install_id":")" +
                  id + R"(","app_build":"macos-legacy","arch":"arm64","app_version":"0.1.10","os_version":"macOS 14.5.0 arm64"})");
    EXPECT_EQ(temp.read("attribution/funnel.json"),
              R"({"schema":1,"install_id":")" + id +
                  R"(","install_completed":true,"plans_viewed_ever":false,"staged_days":{"offer_shown:c1":"2026-01-01"}})");
    EXPECT_EQ(temp.read("attribution/events/" + kEvent + ".json"),
              R"({"schema":1,"event_id":"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d","event_name":"offer_shown",)"
              R"("occurred_at_client":"2026-01-01T12:00:00.000Z","install_id":")" +
                  id + R"(","app_build":"macos-legacy","arch":"arm64","app_version":"0.1.10","os_version":"macOS 14","campaignId":"c1"})");
}

TEST_F(Store, DamagedFilesAreMovedAsideAndReadAsAbsent)
{
    put("funnel.json", QByteArray(R"({"schema":1,"pad":")") + QByteArray(70'000, 'x') + "\"}");
    put("install.json", R"({"schema":2,"install_id":")" + kId.toUtf8() + R"(","install_token":null})");
    EXPECT_EQ(runTask(store.readFunnelState()), AttributionFunnelState{});
    EXPECT_EQ(runTask(store.readIdentity()), std::nullopt);
    const QStringList moved = damaged();
    ASSERT_EQ(moved.size(), 2);
    static const QRegularExpression funnel(R"(^funnel\.json\.\d{16}\.damaged$)");
    static const QRegularExpression install(R"(^install\.json\.\d{16}\.damaged$)");
    EXPECT_TRUE(funnel.match(moved[0]).hasMatch()) << moved[0].toStdString();
    EXPECT_TRUE(install.match(moved[1]).hasMatch()) << moved[1].toStdString();
    // The next write starts afresh.
    EXPECT_EQ(runTask(store.writeIdentityIfAbsent(AttributionIdentity(kOtherId, std::nullopt)))->installId(),
              kOtherId);
}

TEST_F(Store, NotJsonAndForeignOwnersAreMovedAside)
{
    put("install.json", R"({"schema":1,"install_id":")" + kId.toUtf8() + R"(","install_token":null})");
    put("first_open.pending.json", "\xff\xfe not utf-8");
    put("funnel.json", R"({"schema":1,"install_id":")" + kOtherId.toUtf8() +
                           R"(","install_completed":true,"plans_viewed_ever":true,"staged_days":{}})");
    EXPECT_EQ(runTask(store.readPendingFirstOpen()), std::nullopt);
    EXPECT_EQ(runTask(store.readFunnelState()), AttributionFunnelState{});
    EXPECT_EQ(damaged().size(), 2);
}

TEST_F(Store, AForeignDoneMarkerIsMovedAside)
{
    runTask(store.markFirstOpenTerminal(firstOpen(kOtherId),
                                        AttributionDelivery{AttributionDeliveryKind::accepted, "accepted", 200},
                                        kAt));
    EXPECT_TRUE(runTask(store.isFirstOpenDone(kOtherId.toUpper())));
    EXPECT_FALSE(runTask(store.isFirstOpenDone(kId)));
    EXPECT_EQ(damaged().size(), 1);
    EXPECT_FALSE(temp.exists("attribution/first_open.done.json"));
}

TEST_F(Store, AFileThatCannotBeReadIsTriedFiveTimes25MsApart)
{
    QDir().mkpath(file("install.json"));   // a folder where the file should be: every read fails
    EXPECT_EQ(runTask(store.readIdentity()), std::nullopt);
    EXPECT_EQ(waits, (QList<Millis>{25ms, 25ms, 25ms, 25ms}));
}

TEST_F(Store, TheDoneMarkerIsWrittenBeforeThePendingFileGoes)
{
    const AttributionFirstOpenEvent event = firstOpen(kId);
    ASSERT_TRUE(runTask(store.writePendingFirstOpenIfAbsent(event)));
    EXPECT_THROW(runTask(store.markFirstOpenTerminal(event, AttributionDelivery{AttributionDeliveryKind::retry,
                                                                                 "network"},
                                                     kAt)),
                 StateError);
    EXPECT_TRUE(temp.exists("attribution/first_open.pending.json"));

    // A pending file of another event stays: only the marker is written.
    const AttributionFirstOpenEvent other = firstOpen(kId, "b1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d");
    runTask(store.markFirstOpenTerminal(other, AttributionDelivery{AttributionDeliveryKind::permanentFailure,
                                                                    "client_error", 422},
                                        kAt));
    EXPECT_TRUE(temp.exists("attribution/first_open.pending.json"));
    EXPECT_EQ(temp.read("attribution/first_open.done.json"),
              R"({"schema":1,"install_id":")" + kId.toUtf8() +
                  R"(","event_id":"b1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d","completed_at":"2026-01-01T12:00:00.000Z",)"
                  R"("outcome":"permanentFailure","reason":"client_error","status_code":422})");

    runTask(store.markFirstOpenTerminal(event, AttributionDelivery{AttributionDeliveryKind::accepted, "accepted", 200},
                                        kAt));
    EXPECT_FALSE(temp.exists("attribution/first_open.pending.json"));
    EXPECT_TRUE(runTask(store.isFirstOpenDone(kId)));
}

TEST_F(Store, PendingFunnelEventsOldestFirstSkippingWhatIsNoEvent)
{
    auto event = [](const QString& id, const char* at, AttributionFunnelKind kind = AttributionFunnelKind::appActive) {
        return AttributionFunnelEvent(kind, id, *parseIsoDateTime(at), kId, "macos-legacy", "arm64", "0.1.10",
                                      "macOS 14", std::nullopt);
    };
    const QString late = "ffffffff-0000-4000-8000-000000000000";
    const QString tieB = "bbbbbbbb-0000-4000-8000-000000000000";
    const QString tieA = "aaaaaaaa-0000-4000-8000-000000000000";
    EXPECT_TRUE(runTask(store.appendPendingFunnelEvent(event(late, "2026-01-02T00:00:00Z"))));
    EXPECT_TRUE(runTask(store.appendPendingFunnelEvent(event(tieB, "2026-01-01T00:00:00Z"))));
    EXPECT_TRUE(runTask(store.appendPendingFunnelEvent(event(tieA, "2026-01-01T00:00:00Z"))));
    put("events/cccccccc-0000-4000-8000-000000000000.json", R"({"schema":1,"event_name":"nope"})");
    QDir().mkpath(file("events/folder.json"));
    QFile::link(file("events/" + late + ".json"), file("events/link.json"));

    const QList<AttributionFunnelEvent> pending = runTask(store.readPendingFunnelEvents());
    QStringList ids;
    for (const auto& e : pending)
        ids << e.eventId();
    EXPECT_EQ(ids, (QStringList{tieA, tieB, late}));
    EXPECT_EQ(QDir(file("events")).entryList({"*.damaged"}, QDir::Files).size(), 1);
    EXPECT_TRUE(QFileInfo(file("events/folder.json")).isDir());

    runTask(store.removePendingFunnelEvent(tieA.toUpper()));
    EXPECT_EQ(runTask(store.readPendingFunnelEvents()).size(), 2);
}

namespace {

// The funnel outbox's work of one delivery pass: two events staged, the
// state rewritten, the first event delivered and removed.
struct FunnelPass {
    QString first = "aaaaaaaa-0000-4000-8000-000000000000";
    QString second = "bbbbbbbb-0000-4000-8000-000000000000";
    AttributionFunnelState state{true, true, {{"app_active", "2026-01-01"}}};

    AttributionFunnelEvent event(const QString& id) const
    {
        return AttributionFunnelEvent(AttributionFunnelKind::appActive, id, kAt, kId, "macos-legacy", "arm64",
                                      "0.1.10", "macOS 14", std::nullopt);
    }
    // Runs inline: nothing in it waits, so each step has ended when it returns.
    void run(ProgramDataAttributionStore& store) const
    {
        const auto a = store.appendPendingFunnelEvent(event(first));
        const auto b = store.appendPendingFunnelEvent(event(second));
        const auto c = store.writeFunnelState(state);
        const auto d = store.removePendingFunnelEvent(first);
    }
};

}  // namespace

TEST_F(Store, EachPublishRewriteAndRemovalIsFlushedFromItsFolder)
{
    const QString root = temp.path() + "/attribution";
    QStringList steps;
    ProgramDataAttributionStore watched(root, nullptr, [&](FileStep step, const QString& path) {
        const char* words[] = {"written", "renamed", "deleted", "synced"};
        QString name = QDir(root).relativeFilePath(path);
        name.replace(QRegularExpression(R"(\.\d+_[0-9a-f-]{36}\.tmp$)"), ".tmp");
        steps << QString::fromLatin1(words[int(step)]) + ' ' + (path == temp.path() ? "/" : name);
    });
    FunnelPass().run(watched);
    const QString a = "events/aaaaaaaa-0000-4000-8000-000000000000.json";
    const QString b = "events/bbbbbbbb-0000-4000-8000-000000000000.json";
    EXPECT_EQ(steps, (QStringList{// the two new folders' names first
                                  "synced .", "synced /",
                                  "written " + a + ".tmp", "renamed " + a, "synced events",
                                  "written " + b + ".tmp", "renamed " + b, "synced events",
                                  "written funnel.json.tmp", "renamed funnel.json", "synced .",
                                  "deleted " + a, "synced events"}));
}

TEST_F(Store, ACrashBetweenTheStepsOfAFunnelPassLosesNoEvent)
{
    const FunnelPass pass;
    const QString root = temp.path() + "/attribution";
    // Where each change shows in the step count of a whole pass.
    QStringList all;
    {
        ProgramDataAttributionStore dry(temp.path() + "/dry", nullptr, [&](FileStep step, const QString& path) {
            all << QString::number(int(step)) + ' ' + QFileInfo(path).fileName();
        });
        pass.run(dry);
    }
    const auto stepOf = [&all](const QString& line) { return int(all.indexOf(line)); };
    const int firstPublished = stepOf("1 " + pass.first + ".json");
    const int secondPublished = stepOf("1 " + pass.second + ".json");
    const int stateReplaced = stepOf("1 funnel.json");
    const int firstRemoved = stepOf("2 " + pass.first + ".json");
    ASSERT_TRUE(firstPublished >= 0 && secondPublished >= 0 && stateReplaced >= 0 && firstRemoved >= 0);

    int crashes = 0;
    for (int crashAfter = 0;; ++crashAfter) {
        SCOPED_TRACE(crashAfter);
        QDir(root).removeRecursively();
        // The writer is a process of its own that dies after step `crashAfter`,
        // leaving the folder as it is.
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            int step = 0;
            ProgramDataAttributionStore file(root, nullptr, [&](FileStep, const QString&) {
                if (step++ == crashAfter)
                    ::_exit(0);
            });
            pass.run(file);
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFEXITED(status));

        // A second process reads what was left: every event published and not
        // yet removed, no other file, and the state old or new, never damaged.
        ProgramDataAttributionStore reader(root, nullptr);
        QStringList found;
        for (const AttributionFunnelEvent& e : runTask(reader.readPendingFunnelEvents()))
            found << e.eventId();
        QStringList expected;
        if (crashAfter >= firstPublished && crashAfter < firstRemoved)
            expected << pass.first;
        if (crashAfter >= secondPublished)
            expected << pass.second;
        EXPECT_EQ(found, expected);
        EXPECT_EQ(runTask(reader.readFunnelState()),
                  crashAfter >= stateReplaced ? pass.state : AttributionFunnelState{});
        EXPECT_TRUE(QDir(root).entryList({"*.damaged"}, QDir::Files).isEmpty());
        EXPECT_TRUE(QDir(root + "/events").entryList({"*.damaged"}, QDir::Files).isEmpty());
        // What the dead writer had half written is gone once a store starts.
        EXPECT_EQ(QDir(root).entryList({"*.tmp"}, QDir::Files), QStringList());
        EXPECT_EQ(QDir(root + "/events").entryList({"*.tmp"}, QDir::Files), QStringList());
        if (WEXITSTATUS(status) == 3) {
            EXPECT_EQ(crashAfter, int(all.size()));
            break;
        }
        ++crashes;
    }
    EXPECT_EQ(crashes, int(all.size()));
}

// At start the store deletes what its writers left half written: the
// temporary files of processes that are gone, of its own process id (an
// earlier process's) or older than any write; a live writer's fresh file and
// files that are not its own stay, and so does every event.
TEST(AttributionStoreStart, SweepsTheTemporaryFilesOfDeadWritersAndKeepsTheEvents)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const auto temporary = [](const QString& target, qint64 pid) {
        return target + '.' + QString::number(pid) + "_0f8a3c52-1d2e-4b6f-9a7c-3e5d1f2a4b6c.tmp";
    };
    const QString event = "events/" + kEvent + ".json";
    const QStringList gone = {temporary(event, child), temporary("events/" + kOtherId + ".json", ::getpid()),
                              temporary("funnel.json", child)};
    const QStringList kept = {temporary("events/" + kOtherId + ".json", ::getppid()), "events/notes.tmp",
                              "events/" + kOtherId + ".json.damaged"};

    TempFolder home;
    ScopedEnv env("TARNWICK_HOME", QFile::encodeName(home.path()));
    const QString root = *AppPaths::resolve() + "/attribution/";
    ProgramDataAttributionStore writer(root.chopped(1), nullptr);
    runTask(writer.appendPendingFunnelEvent(AttributionFunnelEvent(AttributionFunnelKind::appActive, kEvent, kAt, kId,
                                                                   "macos-legacy", "arm64", "0.1.10", "macOS 14",
                                                                   std::nullopt)));
    const QString old = temporary("events/old.json", ::getppid());
    for (const QString& name : gone + kept + QStringList{old})
        home.write(QDir(home.path()).relativeFilePath(root + name), "{\"schema\":1");
    {
        QFile stale(root + old);
        ASSERT_TRUE(stale.open(QIODevice::ReadWrite));
        ASSERT_TRUE(stale.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-7'200), QFileDevice::FileModificationTime));
    }

    // The store the app makes at start, on its own folder.
    const std::shared_ptr<ProgramDataAttributionStore> store = createAttributionStore();
    for (const QString& name : gone)
        EXPECT_FALSE(QFileInfo::exists(root + name)) << name.toStdString();
    EXPECT_FALSE(QFileInfo::exists(root + old));
    for (const QString& name : kept)
        EXPECT_TRUE(QFileInfo::exists(root + name)) << name.toStdString();
    const QList<AttributionFunnelEvent> pending = runTask(store->readPendingFunnelEvents());
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending[0].eventId(), kEvent);
}

TEST_F(Store, OldCampaignKeyInAnEventFileIsRead)
{
    put("events/" + kEvent + ".json",
        R"({"schema":1,"event_id":")" + kEvent.toUtf8() +
            R"(","event_name":"offer_shown","occurred_at_client":"2026-01-01T12:00:00.000Z","install_id":")" +
            kId.toUtf8() +
            R"(","app_build":"macos-legacy","arch":"arm64","app_version":"0.1.10","os_version":"macOS 14","campaign_id":"spring"})");
    const auto pending = runTask(store.readPendingFunnelEvents());
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending[0].toJson()["campaignId"], "spring");
}

TEST(AttributionStoreWithoutFolder, ReadsFindNothingAndWritesFail)
{
    ScopedEnv home("TARNWICK_HOME", "");
    ScopedEnv plain("HOME", "");
    const auto store = createAttributionStore();
    EXPECT_EQ(runTask(store->readPendingFirstOpen()), std::nullopt);
    EXPECT_EQ(runTask(store->writeIdentityIfAbsent(AttributionIdentity(kId, std::nullopt))), std::nullopt);
    EXPECT_FALSE(runTask(store->appendPendingFunnelEvent(AttributionFunnelEvent(
        AttributionFunnelKind::appActive, kEvent, kAt, kId, "macos", "a", "b", "c", std::nullopt))));
    try {
        runTask(store->writeFunnelState({}));
        FAIL();
    } catch (const FileSystemError& e) {
        EXPECT_EQ(thrownText(e), "FileSystemError: attribution storage unavailable");
    }
}
