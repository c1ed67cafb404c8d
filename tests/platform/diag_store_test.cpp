// Diagnostic packages on disk: a real package read back by the system's
// unzip, the spool in a temporary folder (limits, pruning, damaged and
// foreign files, the lock against a second process, invalidation), the
// memory spool, and the quota store.
#include "core/file_system_error.h"
#include "core/format_exception.h"
#include "platform/diag_collect_io.h"
#include "platform/diag_store_io.h"

#include "support/lock_holder.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/thrown_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

MicroTime at(const char* iso)
{
    return *parseIsoDateTime(QString::fromLatin1(iso));
}

QString failureText(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("no failure");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return thrownText(e);
    }
}

QByteArray zipOf(qsizetype size)
{
    return QByteArray("PK\x03\x04", 4) + QByteArray(size - 4, 'z');
}

DiagUploadRequest requestAt(MicroTime time, QString kind = "manual", QString attempt = "a1", qsizetype size = 64)
{
    DiagUploadRequest r;
    r.kind = std::move(kind);
    r.attempt = std::move(attempt);
    r.tsClient = time;
    r.summary = "summary";
    r.appVersion = "0.1.10";
    r.appBuild = "macos-legacy";
    r.zip = zipOf(size);
    r.ownerScope = "account:7";
    return r;
}

QStringList namesOf(const QList<DiagSpooled>& list)
{
    QStringList names;
    for (const DiagSpooled& s : list)
        names.append(s.name);
    return names;
}

// Runs unzip with `args`; nothing when it is not installed.
std::optional<QByteArray> unzip(const QStringList& args)
{
    const QString program = QStandardPaths::findExecutable("unzip");
    if (program.isEmpty())
        return std::nullopt;
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10'000);
    return p.readAllStandardOutput();
}

}  // namespace

TEST(DiagPackageOnDisk, UnzipReadsTheElevenEntriesAndTheManifest)
{
    if (QStandardPaths::findExecutable("unzip").isEmpty())
        GTEST_SKIP() << "unzip is not installed (tools/setup.sh installs it)";
    DiagCollectInput input;
    input.attemptLines = {"connect started", "token=abcdefghijkl failed"};
    input.coreLog = "2026-12-15 07:33:30 ERROR dial failed\n";
    const DiagCollection collection =
        runTask(collectDiagParts(input, [](const QString& line) { return line; }));
    const MicroTime time = at("2026-12-15T07:33:31.5Z");
    const DiagManifestFacts facts{"manual",      "attempt-1",         time, "0.1.10", "macos-legacy", "14.5 arm64",
                                  collection.collectMs, collection.errors};
    const DiagZipBuild build = buildDiagZip(
        collection.parts, [&](const QList<DiagPartInfo>& infos) { return diagManifest(facts, infos); }, time);

    TempFolder folder;
    const QString path = folder.write("package.zip", build.zip);
    const auto listed = unzip({"-Z1", path});
    ASSERT_TRUE(listed);
    EXPECT_EQ(QString::fromUtf8(*listed).split('\n', Qt::SkipEmptyParts),
              (QStringList{"manifest.json", "core_log.txt", "attempt_log.txt", "adapters.txt", "net_drivers.txt",
                           "wintun_copies.txt", "setupapi_tail.txt", "routes.txt", "env.txt", "security.txt",
                           "processes.txt"}));
    EXPECT_TRUE(unzip({"-tq", path})->startsWith("No errors detected"));
    EXPECT_TRUE(unzip({"-Z", "-T", path})->contains("20261215.073330"));   // DOS time keeps even seconds

    QString placeholders;
    QString errors;
    for (const char* name : {"adapters.txt", "net_drivers.txt", "wintun_copies.txt", "setupapi_tail.txt",
                             "routes.txt", "security.txt", "processes.txt"}) {
        const int size = QStringLiteral("%1: не собрано — не Windows\n").arg(name).toUtf8().size();
        placeholders += QStringLiteral(",\n    \"%1\": {\n      \"bytes\": %2,\n      \"original\": %2\n    }")
                            .arg(name)
                            .arg(size);
        errors += QStringLiteral("%1\n    \"%2\": \"не Windows\"").arg(errors.isEmpty() ? "" : ",").arg(name);
    }
    const int envBytes = collection.parts[2].bytes.size();
    const QString expected = QStringLiteral("{\n"
                                            "  \"kind\": \"manual\",\n"
                                            "  \"attempt\": \"attempt-1\",\n"
                                            "  \"ts_client\": \"2026-12-15T07:33:31.500Z\",\n"
                                            "  \"app_version\": \"0.1.10\",\n"
                                            "  \"app_build\": \"macos-legacy\",\n"
                                            "  \"os_version\": \"14.5 arm64\",\n"
                                            "  \"parts\": {\n"
                                            "    \"core_log.txt\": {\n      \"bytes\": 38,\n      \"original\": 38\n    },\n"
                                            "    \"attempt_log.txt\": {\n      \"bytes\": 42,\n      \"original\": 42\n    },\n"
                                            "    \"env.txt\": {\n      \"bytes\": %1,\n      \"original\": %1\n    }")
                                 .arg(envBytes) +
                             placeholders +
                             QStringLiteral("\n  },\n  \"collect_ms\": {},\n  \"errors\": {") + errors +
                             QStringLiteral("\n  }\n}");
    EXPECT_EQ(QString::fromUtf8(*unzip({"-p", path, "manifest.json"})), expected);
    EXPECT_EQ(*unzip({"-p", path, "attempt_log.txt"}), "connect started\ntoken=abcdefghijkl failed\n");
    EXPECT_EQ(*unzip({"-p", path, "routes.txt"}), "routes.txt: не собрано — не Windows\n");
}

TEST(DiagCollect, TheAppRedactorMasksEveryBasePart)
{
    TempFolder home;
    ScopedEnv env("TARNWICK_HOME", home.path().toUtf8());
    DiagCollectInput input;
    // Each of the three parts gets a link's secret and a path in the home folder;
    // the core log also a destination with its own secret.
    const QString secret = QStringLiteral("vless://abcdefghijklmnop@host");
    const QString file = home.path() + QStringLiteral("/app/tarnwick-core");
    input.coreLog = QStringLiteral("+0800 2026-12-15 07:33:31 ERROR outbound/vless[proxy]: dial %1 from %2\n"
                                   "ERROR outbound/vless[A]: dial vless://core-secret-uuid@node.example.com:443\n"
                                   "WARN config read from %3/app/config.json\n")
                        .arg(secret, file, home.path());
    input.attemptLines = {QStringLiteral("sub %1 at %2").arg(secret, file)};
    input.env.notes = {QStringLiteral("coreExe: cannot read %1 for %2").arg(file, secret)};
    const DiagCollection collection = runTask(collectDiagParts(input));
    // The three base parts: the two logs and the environment.
    ASSERT_GE(collection.parts.size(), 3);
    for (const DiagPart& part : collection.parts.mid(0, 3)) {
        SCOPED_TRACE(part.name.toStdString());
        EXPECT_FALSE(part.bytes.contains("abcdefghijklmnop")) << part.bytes.toStdString();
        EXPECT_FALSE(part.bytes.contains(home.path().toUtf8())) << part.bytes.toStdString();
        EXPECT_TRUE(part.bytes.contains("~/app/tarnwick-core")) << part.bytes.toStdString();
    }
    ASSERT_EQ(collection.parts[0].name, "core_log.txt");
    EXPECT_FALSE(collection.parts[0].bytes.contains("core-secret-uuid"));
    EXPECT_TRUE(collection.parts[0].bytes.contains("WARN config read from ~/app/config.json"));
    EXPECT_TRUE(collection.parts[2].bytes.contains("note=coreExe: cannot read ~/app/tarnwick-core"));
    EXPECT_EQ(collection.errors.size(), 7);
    EXPECT_TRUE(collection.collectMs.isEmpty());
}

TEST(DiagCollect, CoreLinesAreMaskedForTheCoreFirstThenLikeEveryText)
{
    DiagCollectInput input;
    input.coreLog = QStringLiteral("WARN a\nERROR b\n");
    input.attemptLines = {"a"};
    DiagMasking masking;
    masking.coreLine = [](const QString& line) { return line == "ERROR b" ? QStringLiteral("<secret>") : line + " core"; };
    masking.text = [](const QString& text) { return text.toUpper(); };
    const DiagCollection collection = runTask(collectDiagParts(input, masking));
    EXPECT_EQ(collection.parts[0].bytes, "WARN A CORE\n<SECRET>\n");
    EXPECT_EQ(collection.parts[1].bytes, "A\n");
}

// ---- The file spool ----

struct Spool : ::testing::Test {
    TempFolder root;
    QString folder = root.path() + "/support/diag";
    MicroTime now = at("2026-12-15T07:33:31Z");
    quint32 nextRandom = 1;
    std::unique_ptr<FileDiagSpool> spool = make();

    std::unique_ptr<FileDiagSpool> make(FileStepHook steps = {})
    {
        return std::make_unique<FileDiagSpool>(folder, [this] { return now; }, [this] { return nextRandom++; },
                                               std::move(steps));
    }
    QString put(const DiagUploadRequest& r) { return runTask(spool->put(r)); }
    QStringList list() { return namesOf(runTask(spool->list())); }
    QString path(const QString& name) const { return folder + "/" + name; }
    bool exists(const QString& name) const { return QFileInfo::exists(path(name)); }
    void write(const QString& name, const QByteArray& bytes) const
    {
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray readFile(const QString& name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString stateEpoch() const
    {
        return QString::fromStdString(
            Json::parse(readFile("spool-state.json").toStdString())["epoch"].get<std::string>());
    }
};

TEST_F(Spool, PutWritesThePackageAndItsMetadataAndListReadsThemBack)
{
    DiagUploadRequest r = requestAt(at("2026-12-15T07:33:32.123456Z"), "core_exit", "try #1");
    r.ownerScope.reset();
    const QString name = put(r);
    EXPECT_EQ(name, "20261215073332123456-core_exit-try__1.zip");
    EXPECT_EQ(readFile(name), r.zip);
    EXPECT_EQ(stateEpoch(), QString::number(epochMicros(now)) + "-1");
    EXPECT_EQ(readFile("20261215073332123456-core_exit-try__1.json"),
              R"({"kind":"core_exit","attempt":"try #1","ts_client":"2026-12-15T07:33:32.123456Z","summary":"summary",)"
              R"("app_version":"0.1.10","app_build":"macos-legacy","bytes":64,"owner_scope":null,"epoch":")" +
                  stateEpoch().toUtf8() + "\"}");
    const QList<DiagSpooled> listed = runTask(spool->list());
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].attempt, "try #1");
    EXPECT_EQ(listed[0].tsClient, r.tsClient);
    EXPECT_EQ(listed[0].bytes, 64);
    EXPECT_EQ(listed[0].ownerScope, "");
    EXPECT_EQ(runTask(spool->read(name)), r.zip);
    EXPECT_EQ(runTask(spool->read("20990101000000000-manual-x.zip")), std::nullopt);
    // Same time, kind and attempt: the newer one replaces it.
    r.zip = zipOf(80);
    put(r);
    EXPECT_EQ(runTask(spool->list()).value(0).bytes, 80);
}

TEST_F(Spool, RenamesAndDeletionsAreFollowedByAFlushOfTheFolder)
{
    QStringList steps;
    spool = make([&](FileStep step, const QString& path) {
        const QString name = path == folder ? QStringLiteral(".") : QFileInfo(path).fileName();
        const char* words[] = {"written", "renamed", "deleted", "synced"};
        steps.append(QString::fromLatin1(words[int(step)]) + QLatin1Char(' ') + name);
    });
    const QString name = put(requestAt(now));
    // The state file of the first use, then the package.
    EXPECT_EQ(steps, (QStringList{"written spool-state.json.tmp", "renamed spool-state.json", "synced .",
                                  "renamed 20261215073331000-manual-a1.zip", "renamed 20261215073331000-manual-a1.json",
                                  "synced ."}));
    steps.clear();
    runTask(spool->remove(name));
    EXPECT_EQ(steps, (QStringList{"deleted 20261215073331000-manual-a1.zip", "deleted 20261215073331000-manual-a1.json",
                                  "synced ."}));
    put(requestAt(now, "manual", "a2"));
    steps.clear();
    EXPECT_TRUE(runTask(spool->invalidate()));
    ASSERT_GE(steps.size(), 2);
    EXPECT_EQ(steps.mid(steps.size() - 3), (QStringList{"deleted 20261215073331000-manual-a2.zip",
                                                         "deleted 20261215073331000-manual-a2.json", "synced ."}));
}

TEST_F(Spool, TheFourthPutPrunesTheOldestAndThreeFullPackagesFit)
{
    for (int i = 0; i < 4; ++i)
        put(requestAt(now + std::chrono::seconds(i), "manual", QStringLiteral("n%1").arg(i)));
    EXPECT_EQ(list(), (QStringList{"20261215073332000-manual-n1.zip", "20261215073333000-manual-n2.zip",
                                   "20261215073334000-manual-n3.zip"}));
    EXPECT_FALSE(exists("20261215073331000-manual-n0.json"));

    // Two stored packages of 8 MiB leave room for a third.
    runTask(spool->invalidate());
    for (int i = 0; i < 3; ++i)
        put(requestAt(now + std::chrono::seconds(i), "tun_fail", QStringLiteral("big%1").arg(i), 8'388'608));
    EXPECT_EQ(list().size(), 3);
}

TEST_F(Spool, PackagesOverEightMebibytesOrNotZipAreRefused)
{
    EXPECT_EQ(failureText(failureOf(spool->put(requestAt(now, "manual", "a", 8'388'609)))),
              "FormatException: diag archive");
    DiagUploadRequest notZip = requestAt(now);
    notZip.zip = QByteArray(100, 'x');
    EXPECT_EQ(failureText(failureOf(spool->put(notZip))), "FormatException: diag archive");
    DiagUploadRequest badKind = requestAt(now);
    badKind.kind = "../../evil";
    EXPECT_EQ(failureText(failureOf(spool->put(badKind))), "FormatException: diag name");
    EXPECT_EQ(list(), QStringList());

    MemoryDiagSpool memory;
    EXPECT_EQ(failureText(failureOf(memory.put(requestAt(now, "manual", "a", 8'388'609)))),
              "FormatException: diag cap");
    EXPECT_EQ(runTask(memory.put(requestAt(now, "manual", "a", 8'388'608))), "0-manual-a.zip");
}

TEST_F(Spool, DamagedOrphanedAndForeignFilesAreRemovedOrLeftAlone)
{
    const QString wrongEpoch = put(requestAt(now, "manual", "epoch"));
    const QString bigMeta = put(requestAt(now + 1s, "manual", "meta"));
    const QString kept = put(requestAt(now + 2s, "manual", "kept"));
    QByteArray meta = readFile(wrongEpoch.chopped(4) + ".json");
    meta.replace(stateEpoch().toUtf8(), "1-2");
    write(wrongEpoch.chopped(4) + ".json", meta);
    write(bigMeta.chopped(4) + ".json", QByteArray(8'193, ' '));
    write("20200101000000000-manual-orphan.zip", zipOf(10));
    write("hand copy.zip", zipOf(10));
    write("20200101000000000-manual-x.zip.tmp", "partial");
    write("20200101000000000-manual-x.json.tmp", "partial");
    write("quota.json.tmp", "{}");

    EXPECT_EQ(list(), QStringList{kept});
    for (const QString& gone : {wrongEpoch, bigMeta, QStringLiteral("20200101000000000-manual-orphan.zip")})
        EXPECT_FALSE(exists(gone)) << gone.toStdString();
    EXPECT_TRUE(exists("hand copy.zip"));
    EXPECT_TRUE(exists("20200101000000000-manual-x.zip.tmp"));

    put(requestAt(now + 3s, "manual", "next"));
    EXPECT_FALSE(exists("20200101000000000-manual-x.zip.tmp"));
    EXPECT_FALSE(exists("20200101000000000-manual-x.json.tmp"));
    EXPECT_TRUE(exists("quota.json.tmp"));
    EXPECT_TRUE(exists("hand copy.zip"));
}

TEST_F(Spool, HandCopiedZipsCountAgainstThePackageLimit)
{
    write("hand copy.zip", zipOf(10));
    put(requestAt(now, "manual", "one"));
    put(requestAt(now + 1s, "manual", "two"));
    EXPECT_EQ(failureText(failureOf(spool->put(requestAt(now + 2s, "manual", "three")))),
              "FileSystemError: diag storage cap");
}

TEST_F(Spool, PackagesOlderThanSevenDaysGoAtTheNextPut)
{
    const QString exactly = put(requestAt(now - 604'800s, "manual", "exact"));
    const QString older = put(requestAt(now - 604'800s - 1us, "manual", "older"));
    put(requestAt(now, "manual", "fresh"));
    EXPECT_FALSE(exists(older));
    EXPECT_TRUE(exists(exactly));
}

TEST_F(Spool, BadNamesAreRefusedOnReadAndIgnoredOnRemove)
{
    put(requestAt(now));
    for (const QString& name : {QStringLiteral("a..b.zip"), QString(177, 'a') + ".zip", QStringLiteral("../x.zip"),
                                QStringLiteral("x.json")})
        EXPECT_EQ(failureText(failureOf(spool->read(name))), "FormatException: diag name") << name.toStdString();
    write("a..b.zip", zipOf(10));
    runTask(spool->remove("a..b.zip"));
    EXPECT_TRUE(exists("a..b.zip"));
    write("too-big.zip", zipOf(8'388'609));
    EXPECT_EQ(failureText(failureOf(spool->read("too-big.zip"))), "FormatException: diag cap");
}

TEST_F(Spool, InvalidateStartsANewEpochAndEmptiesTheSpool)
{
    put(requestAt(now));
    const QString before = stateEpoch();
    EXPECT_TRUE(runTask(spool->invalidate()));
    EXPECT_NE(stateEpoch(), before);
    EXPECT_EQ(list(), QStringList());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot),
              (QStringList{"spool-state.json", "spool-writer.lock"}));
}

TEST_F(Spool, ASecondProcessHoldingTheLockIsRefusedAtOnce)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        LockHolder holder(path("spool-writer.lock"));
        ASSERT_TRUE(holder.locked());
        EXPECT_TRUE(failureText(failureOf(spool->put(requestAt(now)))).startsWith("FileSystemError: Cannot lock file"));
        EXPECT_TRUE(failureText(failureOf(spool->list())).startsWith("FileSystemError: Cannot lock file"));
        EXPECT_FALSE(runTask(spool->invalidate()));
    }
    put(requestAt(now));
    // Held now: another spool on the folder (another process's view) is refused too.
    LockHolder second(path("spool-writer.lock"));
    EXPECT_FALSE(second.locked());
    runTask(spool->close());
    LockHolder third(path("spool-writer.lock"));
    EXPECT_TRUE(third.locked());
}

TEST_F(Spool, ADamagedStateStartsANewEpochAndItsPackagesGo)
{
    for (const QByteArray& damage : {QByteArray("not json"), QByteArray(R"({"epoch":5})"),
                                     QByteArray(R"({"epoch":")") + QByteArray(1'100, 'e') + "\"}"}) {
        SCOPED_TRACE(damage.left(20).toStdString());
        spool = make();
        const QString name = put(requestAt(now, "manual", "old"));
        runTask(spool->close());
        write("spool-state.json", damage);
        spool = make();
        EXPECT_EQ(list(), QStringList());
        EXPECT_FALSE(exists(name));
        EXPECT_FALSE(stateEpoch().isEmpty());
        put(requestAt(now, "manual", "new"));
        EXPECT_EQ(list().size(), 1);
        runTask(spool->close());
    }
}

TEST_F(Spool, LinksAndForeignEntriesStillBlockIt)
{
    const QString real = root.path() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QDir().mkpath(root.path() + "/support"));
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(folder).constData()), 0);
    EXPECT_EQ(failureText(failureOf(spool->list())), "FileSystemError: diag link");
    EXPECT_FALSE(runTask(spool->invalidate()));

    ASSERT_EQ(::unlink(QFile::encodeName(folder).constData()), 0);
    ASSERT_TRUE(QDir().mkpath(folder + "/sub"));
    EXPECT_EQ(failureText(failureOf(spool->list())), "FileSystemError: diag inventory");
    ASSERT_TRUE(QDir().rmdir(folder + "/sub"));
    for (int i = 0; i < 32; ++i)
        write(QStringLiteral("f%1").arg(i), "x");
    EXPECT_EQ(failureText(failureOf(spool->list())), "FileSystemError: diag inventory");   // 32 + the lock file
}

TEST(MemorySpool, TheFourthPutDropsTheFirst)
{
    MemoryDiagSpool spool;
    for (int i = 0; i < 4; ++i)
        runTask(spool.put(requestAt(at("2026-12-15T07:33:31Z"), "manual", QStringLiteral("x%1").arg(i))));
    EXPECT_EQ(namesOf(runTask(spool.list())), (QStringList{"1-manual-x1.zip", "2-manual-x2.zip", "3-manual-x3.zip"}));
    EXPECT_EQ(runTask(spool.read("0-manual-x0.zip")), std::nullopt);
    EXPECT_EQ(runTask(spool.list()).value(0).ownerScope, "account:7");
    runTask(spool.remove("1-manual-x1.zip"));
    EXPECT_EQ(runTask(spool.list()).size(), 2);
    EXPECT_TRUE(runTask(spool.invalidate()));
    EXPECT_TRUE(runTask(spool.list()).isEmpty());
}

TEST(DiagStoreFactories, WithoutAHomeEverythingStaysInMemory)
{
    {
        ScopedEnv env("TARNWICK_HOME", std::nullopt);
        env.set("HOME", std::nullopt);
        EXPECT_NE(dynamic_cast<MemoryDiagSpool*>(createDiagSpool().get()), nullptr);
        EXPECT_NE(dynamic_cast<MemoryDiagQuotaStore*>(createDiagQuotaStore().get()), nullptr);
    }
    TempFolder home;
    ScopedEnv env("TARNWICK_HOME", home.path().toUtf8());
    const auto spool = createDiagSpool();
    ASSERT_NE(dynamic_cast<FileDiagSpool*>(spool.get()), nullptr);
    const std::optional<QString> folder = diagDirectory();
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->startsWith(home.path()));
    EXPECT_TRUE(folder->endsWith("/diag"));
    EXPECT_FALSE(QFileInfo::exists(*folder));
    // The spool the app gets keeps its packages there.
    EXPECT_TRUE(runTask(spool->list()).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(*folder + "/spool-writer.lock"));
    runTask(spool->close());
    EXPECT_NE(dynamic_cast<FileDiagQuotaStore*>(createDiagQuotaStore().get()), nullptr);
}

// ---- The quota store ----

TEST(QuotaStore, SavesAtomicallyAndReadsLeniently)
{
    TempFolder root;
    const QString folder = root.path() + "/diag";
    FileDiagQuotaStore store(folder);
    EXPECT_EQ(runTask(store.load()), DiagQuotaState());

    DiagQuotaState state;
    state.dayCount = 3;
    state.dayStart = at("2026-12-15T07:00:00Z");
    runTask(store.save(state));
    EXPECT_EQ(runTask(store.load()), state);
    EXPECT_FALSE(QFileInfo::exists(folder + "/quota.json.tmp"));

    QFile file(folder + "/quota.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(R"({"dayCount":4})") + QByteArray(65'537 - 14, ' '));
    file.close();
    EXPECT_EQ(runTask(store.load()), DiagQuotaState());

    DiagQuotaState huge;
    for (int i = 0; i < 300; ++i)
        huge.lastByKind.insert(QStringLiteral("kind-%1").arg(i), at("2026-12-15T07:00:00Z"));
    EXPECT_EQ(failureText(failureOf(store.save(huge))), "FormatException: diag quota cap");

    ASSERT_TRUE(QFile::remove(folder + "/quota.json"));
    ASSERT_EQ(::symlink("/etc/hostname", QFile::encodeName(folder + "/quota.json").constData()), 0);
    EXPECT_EQ(failureText(failureOf(store.load())), "FileSystemError: diag quota link");
    EXPECT_EQ(failureText(failureOf(store.save(state))), "FileSystemError: diag quota link");
}

TEST(QuotaStore, ALinkAboveTheFolderIsRefused)
{
    TempFolder root;
    ASSERT_TRUE(QDir().mkpath(root.path() + "/real"));
    ASSERT_EQ(::symlink(QFile::encodeName(root.path() + "/real").constData(),
                        QFile::encodeName(root.path() + "/linked").constData()),
              0);
    FileDiagQuotaStore store(root.path() + "/linked/diag");
    EXPECT_EQ(failureText(failureOf(store.save(DiagQuotaState()))), "FileSystemError: diag quota parent link");
}
