#include "platform/app_log_file_io.h"
#include "platform/app_paths.h"
#include "platform/bounded_log_writer.h"
#include "support/fake_clock.h"
#include "support/file_mode.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

void setModified(const QString& path, const QDateTime& when)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

}  // namespace

class LogWriterTest : public ::testing::Test {
protected:
    TempFolder tmp;
    FakeClock clock{QDateTime::currentDateTimeUtc()};
    QString path = tmp.file("logs/app.log");

    std::unique_ptr<BoundedLogWriter> writer(qint64 maxBytes = 100, int maxFiles = 3, QString at = {})
    {
        return std::make_unique<BoundedLogWriter>(at.isEmpty() ? path : at, maxBytes, maxFiles, clock.wall(),
                                                  clock.uptime());
    }
    static void drain(BoundedLogWriter& w) { runTask(w.flush(), 2s); }
};

TEST_F(LogWriterTest, WritesRecordsInOrderLaterAndCreatesTheFolder)
{
    auto w = writer();
    EXPECT_TRUE(w->add("one\n"));
    EXPECT_TRUE(w->add(""));   // accepted, nothing queued
    EXPECT_TRUE(w->add("two\n"));
    EXPECT_FALSE(tmp.exists("logs/app.log"));   // the caller never waits for the disk
    drain(*w);
    EXPECT_EQ(tmp.read("logs/app.log"), "one\ntwo\n");
    EXPECT_EQ(w->droppedRecords(), 0);
}

TEST_F(LogWriterTest, FlushWithNothingQueuedCompletesAtOnce)
{
    auto w = writer();
    auto task = w->flush();
    EXPECT_TRUE(task.isReady());
}

TEST_F(LogWriterTest, RefusesRecordsOverTheFileLimitAndRotatesForAFullSizeOne)
{
    auto w = writer(10);
    EXPECT_FALSE(w->add(QByteArray(11, 'x')));
    EXPECT_EQ(w->droppedRecords(), 1);
    EXPECT_EQ(w->droppedBytes(), 11);
    EXPECT_TRUE(w->add("abc"));
    drain(*w);
    EXPECT_TRUE(w->add(QByteArray(10, 'y')));
    drain(*w);
    EXPECT_EQ(tmp.read("logs/app.log"), QByteArray(10, 'y'));
    EXPECT_EQ(tmp.read("logs/app.log.1"), "abc");
}

TEST_F(LogWriterTest, RecordsOfOneTurnRotateAtTheRecordThatWouldOverflow)
{
    auto w = writer(10, 3);
    for (const char* record : {"abcd", "efgh", "ijkl", "mn"})
        EXPECT_TRUE(w->add(record));
    drain(*w);
    EXPECT_EQ(tmp.read("logs/app.log"), "ijklmn");
    EXPECT_EQ(tmp.read("logs/app.log.1"), "abcdefgh");

    // A link in place of the live file fails the next drain: its records
    // are counted as dropped, and the file it points at is never written.
    ASSERT_TRUE(QFile::remove(tmp.file("logs/app.log")));
    tmp.write("elsewhere", "");
    ASSERT_TRUE(QFile::link(tmp.file("elsewhere"), tmp.file("logs/app.log")));
    EXPECT_TRUE(w->add("op"));
    EXPECT_TRUE(w->add("qr"));
    drain(*w);
    EXPECT_EQ(w->droppedRecords(), 2);
    EXPECT_EQ(w->droppedBytes(), 4);   // only the two records of the failed drain
    EXPECT_EQ(tmp.read("elsewhere"), "");
}

TEST_F(LogWriterTest, BoundsTheQueueByRecordsAndBytes)
{
    auto w = writer(2'000'000);
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(w->add("r"));
    EXPECT_FALSE(w->add("r"));   // the 257th waits for nobody
    EXPECT_EQ(w->droppedRecords(), 1);
    drain(*w);
    EXPECT_EQ(tmp.read("logs/app.log").size(), 256);

    EXPECT_TRUE(w->add(QByteArray(1'048'575, 'a')));
    EXPECT_FALSE(w->add("bc"));   // would pass 1 MiB queued
    EXPECT_TRUE(w->add("b"));
    EXPECT_FALSE(w->add(QByteArray(1'048'577, 'c')));
    EXPECT_EQ(w->droppedRecords(), 3);
    drain(*w);
}

TEST_F(LogWriterTest, RotationShiftsEveryNumberedFileUpByOne)
{
    tmp.write("logs/app.log", QByteArray(95, 'L'));
    tmp.write("logs/app.log.1", "one");
    tmp.write("logs/app.log.2", "two");
    auto w = writer(100, 3);
    w->add("0123456789");
    drain(*w);
    EXPECT_EQ(tmp.read("logs/app.log"), "0123456789");
    EXPECT_EQ(tmp.read("logs/app.log.1"), QByteArray(95, 'L'));
    EXPECT_EQ(tmp.read("logs/app.log.2"), "one");
    EXPECT_FALSE(tmp.exists("logs/app.log.3"));

    auto single = writer(100, 1, tmp.file("logs/core.log"));
    tmp.write("logs/core.log", QByteArray(95, 'C'));
    single->add("0123456789");
    drain(*single);
    EXPECT_EQ(tmp.read("logs/core.log"), "0123456789");
    EXPECT_FALSE(tmp.exists("logs/core.log.1"));
}

TEST_F(LogWriterTest, DeletesFilesOlderThanSevenDaysOrOverTheLimitBeforeEachWrite)
{
    tmp.write("logs/app.log", "live");
    tmp.write("logs/app.log.1", "eight days");
    tmp.write("logs/app.log.2", QByteArray(101, 'B'));
    tmp.write("logs/app.log.3", "outside the set");
    setModified(tmp.file("logs/app.log.1"), clock.wall()().addDays(-8));
    setModified(tmp.file("logs/app.log.3"), clock.wall()().addDays(-8));
    auto w = writer(100, 3);
    w->add("+");
    drain(*w);
    EXPECT_EQ(tmp.read("logs/app.log"), "live+");
    EXPECT_FALSE(tmp.exists("logs/app.log.1"));
    EXPECT_FALSE(tmp.exists("logs/app.log.2"));
    EXPECT_TRUE(tmp.exists("logs/app.log.3"));

    // Six days old stays; the writer's clock decides what "old" is.
    tmp.write("logs/app.log.1", "six days");
    setModified(tmp.file("logs/app.log.1"), clock.wall()().addDays(-6));
    w->add("+");
    drain(*w);
    EXPECT_TRUE(tmp.exists("logs/app.log.1"));
    clock.advance(std::chrono::hours(24 * 1 + 1));
    w->add("+");
    drain(*w);
    EXPECT_FALSE(tmp.exists("logs/app.log.1"));
}

// The logs name the places a user visits: nobody else may read them, also
// where an older version left them open.
TEST_F(LogWriterTest, TheFolderAndEveryLogAreTheUsersAlone)
{
    const mode_t umaskBefore = ::umask(022);
    auto fresh = writer(100, 3, tmp.file("new/app.log"));
    fresh->add("one\n");
    drain(*fresh);
    EXPECT_EQ(fileModeOf(tmp.file("new")), 0700u);
    EXPECT_EQ(fileModeOf(tmp.file("new/app.log")), 0600u);

    tmp.write("logs/app.log", "old\n");
    tmp.write("logs/app.log.1", "older\n");
    ::chmod(QFile::encodeName(tmp.file("logs")).constData(), 0755);
    for (const char* name : {"logs/app.log", "logs/app.log.1"})
        ::chmod(QFile::encodeName(tmp.file(name)).constData(), 0644);
    auto old = writer();
    old->add("two\n");
    drain(*old);
    ::umask(umaskBefore);
    EXPECT_EQ(old->droppedRecords(), 0);
    EXPECT_EQ(tmp.read("logs/app.log"), "old\ntwo\n");
    EXPECT_EQ(fileModeOf(tmp.file("logs")), 0700u);
    EXPECT_EQ(fileModeOf(tmp.file("logs/app.log")), 0600u);
    EXPECT_EQ(fileModeOf(tmp.file("logs/app.log.1")), 0600u);
}

TEST_F(LogWriterTest, RefusesToWriteThroughLinks)
{
    QDir().mkpath(tmp.file("real"));
    QFile::link(tmp.file("real"), tmp.file("linked"));
    auto viaFolder = writer(100, 3, tmp.file("linked/sub/app.log"));
    EXPECT_TRUE(viaFolder->add("x"));
    drain(*viaFolder);
    EXPECT_EQ(viaFolder->droppedRecords(), 1) << "wrote through a linked folder";

    tmp.write("target.txt", "keep");
    QDir().mkpath(tmp.file("logs"));
    QFile::link(tmp.file("target.txt"), tmp.file("logs/app.log.1"));
    auto besideLink = writer();
    EXPECT_TRUE(besideLink->add("x"));
    drain(*besideLink);
    EXPECT_EQ(besideLink->droppedRecords(), 1) << "accepted a linked log file";
    EXPECT_FALSE(tmp.exists("logs/app.log"));
    EXPECT_EQ(tmp.read("target.txt"), "keep");
    EXPECT_FALSE(tmp.exists("real/sub"));
}

TEST_F(LogWriterTest, AFailedWriteDropsTheQueueAndPausesIntakeForASecond)
{
    QDir().mkpath(tmp.file("real"));
    QFile::link(tmp.file("real"), tmp.file("linked"));
    auto w = writer(100, 3, tmp.file("linked/app.log"));
    w->add("a");
    w->add("bb");
    w->add("ccc");
    drain(*w);
    EXPECT_EQ(w->droppedRecords(), 3);
    EXPECT_EQ(w->droppedBytes(), 6);
    EXPECT_TRUE(QDir(tmp.file("real")).isEmpty());

    clock.advance(999ms);
    EXPECT_FALSE(w->add("d"));
    EXPECT_EQ(w->droppedRecords(), 4);
    clock.advance(1ms);
    EXPECT_TRUE(w->add("e"));   // a new drain starts (and fails again)
    drain(*w);
    EXPECT_EQ(w->droppedRecords(), 5);
    // The failed queue was emptied: the second failure drops only its own record.
    EXPECT_EQ(w->droppedBytes(), 8);
}

// A drain's file work runs beside the event loop: while the disk holds a
// drain up (here a pipe nobody reads yet in place of the file), the loop
// goes on, and records added meanwhile wait for the next drain and follow
// the first ones in order.
TEST_F(LogWriterTest, ADrainHeldUpByTheDiskLeavesTheLoopFreeAndKeepsTheOrder)
{
    QDir().mkpath(tmp.file("logs"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    // Should a drain hold the loop, this opens the pipe after a while, so the
    // test ends (and fails) instead of hanging.
    std::mutex mutex;
    std::condition_variable released;
    bool loopRan = false, heldTheLoop = false;
    std::thread rescue([&] {
        std::unique_lock lock(mutex);
        if (!released.wait_for(lock, 5s, [&] { return loopRan; })) {
            heldTheLoop = true;
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
            released.wait_for(lock, 5s, [&] { return loopRan; });
            if (fd >= 0)
                ::close(fd);
        }
    });

    auto w = writer(100, 3);
    EXPECT_TRUE(w->add("one\n"));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();   // the drain starts and waits for the pipe
    EXPECT_TRUE(w->add("two\n"));   // waits behind the stuck drain
    {
        std::lock_guard lock(mutex);
        loopRan = true;
    }
    released.notify_all();
    rescue.join();
    EXPECT_FALSE(heldTheLoop);

    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    drain(*w);
    drain(*w);
    EXPECT_EQ(w->droppedRecords(), 0);
    QByteArray read(64, '\0');
    const ssize_t got = ::read(reader, read.data(), read.size());
    ::close(reader);
    EXPECT_EQ(read.left(int(std::max<ssize_t>(got, 0))), "one\ntwo\n");
}

TEST(AppLog, ALongLineIsCutAndMarkedThenWritten)
{
    const QString line(70'000, QLatin1Char('x'));
    const QByteArray expected = QByteArray(65'536, 'x') + " [log_record_truncated]\n";
    EXPECT_EQ(appLogRecord(line), expected);
    EXPECT_EQ(appLogRecord(QStringLiteral("ошибка")), QStringLiteral("ошибка\n").toUtf8());

    TempFolder home;
    ScopedEnv env("TARNWICK_HOME", QFile::encodeName(home.path()));
    appendAppLog(line);
    appendAppLog(QStringLiteral("next"));
    runTask(flushAppLog(), std::chrono::seconds(5));
    QFile file(*appLogPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), expected + "next\n");
    EXPECT_EQ(fileModeOf(*appLogPath()), 0600u);
    EXPECT_EQ(fileModeOf(QFileInfo(*appLogPath()).absolutePath()), 0700u);
}
