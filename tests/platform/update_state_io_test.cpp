#include "core/file_system_error.h"
#include "platform/app_paths.h"
#include "platform/update_state_io.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

inline namespace platform_update_state_io_test {

const QString kSha = QStringLiteral("ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789");

// A private home whose state folder the file operations use.
struct UpdateStateFiles : ::testing::Test {
    TempFolder home;
    ScopedEnv env{"TARNWICK_HOME", home.path().toUtf8()};

    QString state(const QString& name) const { return AppPaths::stateDir() + QLatin1Char('/') + name; }
    QByteArray read(const QString& name) const
    {
        QFile f(state(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void write(const QString& name, const QByteArray& bytes) const
    {
        QDir().mkpath(AppPaths::stateDir());
        QFile f(state(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A folder where the temp file must go makes the next write fail.
    void blockWrites(const QString& name) const { QDir().mkpath(state(name + QStringLiteral(".tmp"))); }
};

std::string failureText(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    }
}

}  // namespace platform_update_state_io_test

TEST_F(UpdateStateFiles, DownloadRecordRoundTripsWithBlanksKeptAndTheHashLowerCased)
{
    EXPECT_EQ(runTask(readDownloadedUpdate()), std::nullopt);
    const DownloadedUpdate record{"0.1.11", kSha, QStringLiteral("  /Users/me/Tarnwick 0.1.11.dmg "), true};
    ASSERT_TRUE(runTask(writeDownloadedUpdate(record)));
    EXPECT_EQ(read("update-download.json"), jsonCompactBytes(record.toJson()));
    EXPECT_FALSE(QFile::exists(state("update-download.json.tmp")));

    const auto back = runTask(readDownloadedUpdate());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->path, record.path);
    EXPECT_EQ(back->sha256, kSha.toLower());
    EXPECT_TRUE(back->mandatory);

    ASSERT_TRUE(runTask(writeDownloadedUpdate(std::nullopt)));
    EXPECT_FALSE(QFile::exists(state("update-download.json")));

    write("update-download.json", "{not json");
    EXPECT_EQ(runTask(readDownloadedUpdate()), std::nullopt);
    write("update-download.json", R"({"version":"1","sha256":"a"})");
    EXPECT_EQ(runTask(readDownloadedUpdate()), std::nullopt);
}

TEST_F(UpdateStateFiles, WritingNothingWhereNothingIsCreatesNothing)
{
    EXPECT_TRUE(runTask(writeDownloadedUpdate(std::nullopt)));
    EXPECT_TRUE(runTask(writeStartupUpdateAttempt(std::nullopt)));
    EXPECT_FALSE(QFileInfo::exists(AppPaths::stateDir()));
}

TEST_F(UpdateStateFiles, AttemptMarkerRoundTripsAndAnInvalidOneFailsTheRead)
{
    EXPECT_EQ(runTask(readStartupUpdateAttempt()), std::nullopt);
    const StartupUpdateAttempt marker{"0.1.10", "0.1.11", kSha};
    ASSERT_TRUE(runTask(writeStartupUpdateAttempt(marker)));
    EXPECT_EQ(read("update-startup-attempt.json"),
              QByteArray(R"({"fromVersion":"0.1.10","targetVersion":"0.1.11","sha256":")") + kSha.toLower().toLatin1() +
                  "\"}");
    EXPECT_EQ(runTask(readStartupUpdateAttempt()), (StartupUpdateAttempt{"0.1.10", "0.1.11", kSha.toLower()}));

    write("update-startup-attempt.json",
          R"({"fromVersion":"0.1.10","targetVersion":"0.1.11","sha256":")" + kSha.left(63).toLatin1() + "\"}");
    EXPECT_EQ(failureText(failureOf(readStartupUpdateAttempt())),
              "FormatError: invalid startup update attempt state");

    write("update-startup-attempt.json", "[1,");
    EXPECT_THROW(runTask(readStartupUpdateAttempt()), FormatError);

    ASSERT_TRUE(runTask(writeStartupUpdateAttempt(std::nullopt)));
    EXPECT_EQ(runTask(readStartupUpdateAttempt()), std::nullopt);
}

TEST_F(UpdateStateFiles, AnUnreadableMarkerPassesTheReadErrorOn)
{
    QDir().mkpath(state("update-startup-attempt.json"));   // a folder cannot be read as a file
    EXPECT_THROW(runTask(readStartupUpdateAttempt()), FileSystemError);
}

TEST_F(UpdateStateFiles, RollbackStateDefaultsForAMissingOrDamagedFile)
{
    EXPECT_EQ(runTask(readRollbackState()), RollbackState{});
    const RollbackState s{12, 3, QStringLiteral("{\"alg\":\"x\"}")};
    ASSERT_TRUE(runTask(writeRollbackState(s)));
    EXPECT_EQ(read("update.json"), R"({"minSeq":12,"keyEpoch":3,"keyCert":"{\"alg\":\"x\"}"})");
    EXPECT_EQ(runTask(readRollbackState()), s);

    for (const QByteArray& damaged : {QByteArray("{oops"), QByteArray("[12, 3]"), QByteArray(R"({"minSeq":"12"})")}) {
        write("update.json", damaged);
        EXPECT_EQ(runTask(readRollbackState()), RollbackState{}) << damaged.constData();
    }
}

TEST_F(UpdateStateFiles, AFailedWriteLeavesTheOldFile)
{
    const DownloadedUpdate before{"0.1.11", "aa", "/a.dmg", false};
    ASSERT_TRUE(runTask(writeDownloadedUpdate(before)));
    ASSERT_TRUE(runTask(writeStartupUpdateAttempt(StartupUpdateAttempt{"0.1.10", "0.1.11", kSha})));
    ASSERT_TRUE(runTask(writeRollbackState(RollbackState{1, 1, std::nullopt})));
    for (const char* name : {"update-download.json", "update-startup-attempt.json", "update.json"})
        blockWrites(QString::fromLatin1(name));

    EXPECT_FALSE(runTask(writeDownloadedUpdate(DownloadedUpdate{"0.1.12", "bb", "/b.dmg", true})));
    EXPECT_FALSE(runTask(writeStartupUpdateAttempt(StartupUpdateAttempt{"0.1.10", "0.1.12", kSha})));
    EXPECT_FALSE(runTask(writeRollbackState(RollbackState{5, 5, std::nullopt})));

    EXPECT_EQ(runTask(readDownloadedUpdate()), before);
    EXPECT_EQ(runTask(readStartupUpdateAttempt())->targetVersion, "0.1.11");
    EXPECT_EQ(runTask(readRollbackState()), (RollbackState{1, 1, std::nullopt}));
}

TEST_F(UpdateStateFiles, AStateFolderThatCannotBeMadeFailsTheWrite)
{
    QDir().mkpath(QFileInfo(AppPaths::stateDir()).path());
    QFile blocker(AppPaths::stateDir());   // a file where the folder belongs
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(runTask(writeRollbackState(RollbackState{1, 1, std::nullopt})));
    EXPECT_FALSE(runTask(writeDownloadedUpdate(DownloadedUpdate{"0.1.12", "bb", "/b.dmg", true})));
}
