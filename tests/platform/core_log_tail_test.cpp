#include "platform/app_paths.h"
#include "platform/core_log_tail_io.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

inline namespace platform_core_log_tail_test {

constexpr qint64 kMiB = 1'048'576;
const QString kUnavailable = QStringLiteral("core_tail_read_incomplete reason=unavailable");

class CoreLogTail : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.set("TARNWICK_HOME", QFile::encodeName(home.path()));
        logs = AppPaths::logs().value();
        ASSERT_TRUE(QDir().mkpath(logs));
    }

    void write(const QString& name, const QByteArray& bytes, std::optional<QDateTime> modified = std::nullopt)
    {
        QFile f(QDir(logs).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
        ASSERT_TRUE(f.flush());   // a later flush would move the time again
        if (modified) {
            ASSERT_TRUE(f.setFileTime(*modified, QFileDevice::FileModificationTime));
        }
    }

    static std::optional<QString> read(CoreLogTailRead request = {})
    {
        return runTask(readCoreLogTail(request));
    }

    TempFolder home;
    ScopedEnv env;
    QString logs;
};

}  // namespace platform_core_log_tail_test

TEST_F(CoreLogTail, FiveFullFilesGiveTheHeadTheMarkerAndTheTail)
{
    const QStringList names = {"core.log.4", "core.log.3", "core.log.2", "core.log.1", "core.log"};
    for (int i = 0; i < names.size(); ++i)
        write(names.at(i), QByteArray(kMiB, char('a' + i)));
    const auto text = read();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, QString(kMiB, u'a') + QStringLiteral("\ncore_tail_read_incomplete reason=read_cap omitted_bytes=3145728\n")
                         + QString(kMiB, u'e'));
}

TEST_F(CoreLogTail, SmallCapsAreRaisedTo1024Bytes)
{
    write(QStringLiteral("core.log.1"), QByteArray(600, 'x'));
    write(QStringLiteral("core.log"), QByteArray(600, 'y'));
    EXPECT_EQ(read({.maxBytes = 100}),
              QString(512, u'x') + QStringLiteral("\ncore_tail_read_incomplete reason=read_cap omitted_bytes=176\n")
                  + QString(512, u'y'));
}

TEST_F(CoreLogTail, FilesWithinTheCapComeWholeOldestFirst)
{
    write(QStringLiteral("core.log"), QByteArray("new line\n\xff end"));
    write(QStringLiteral("core.log.2"), QByteArray("old line\n"));
    EXPECT_EQ(read(), QStringLiteral("old line\n\nnew line\n") + QChar(0xFFFD) + QStringLiteral(" end"));
}

TEST_F(CoreLogTail, SinceSkipsFilesLastWrittenEarlier)
{
    const QDateTime since(QDate(2026, 8, 1), QTime(10, 0), Qt::UTC);
    write(QStringLiteral("core.log.2"), QByteArray("older"), since.addMSecs(-1'001));
    write(QStringLiteral("core.log.1"), QByteArray("edge"), since.addSecs(-1));
    write(QStringLiteral("core.log"), QByteArray("current"), since.addSecs(30));
    EXPECT_EQ(read({.since = since}), QStringLiteral("edge\ncurrent"));
    EXPECT_EQ(read({.since = since.addSecs(60)}), std::nullopt);
    EXPECT_EQ(read(), QStringLiteral("older\nedge\ncurrent"));
}

TEST_F(CoreLogTail, SomethingElseInPlaceOfAFileMarksTheReadIncomplete)
{
    ASSERT_TRUE(QDir(logs).mkdir(QStringLiteral("core.log.2")));
    EXPECT_EQ(read(), kUnavailable);
    write(QStringLiteral("core.log"), QByteArray("current"));
    EXPECT_EQ(read(), QStringLiteral("current\n") + kUnavailable);
}

TEST_F(CoreLogTail, NothingWithoutFilesOrWithoutAHome)
{
    EXPECT_EQ(read(), std::nullopt);
    ASSERT_TRUE(QDir(logs).removeRecursively());
    EXPECT_EQ(read(), std::nullopt);
    ScopedEnv noHome;
    noHome.set("TARNWICK_HOME", std::nullopt).set("HOME", std::nullopt);
    EXPECT_EQ(read(), std::nullopt);
}
