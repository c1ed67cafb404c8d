#include "HelperCore/helper_log.h"

#include "support/temp_folder.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <grp.h>

#include <utility>
#include <sys/stat.h>
#include <unistd.h>

using helper::HelperLog;

TEST(HelperLogTest, LineIsUtcTimeWithMillisecondsBlankAndText)
{
    TempFolder temp;
    const QString path = temp.file(QStringLiteral("logs/deeper/helper.log"));
    HelperLog log(path, 1'048'576);
    EXPECT_TRUE(QFileInfo(temp.file(QStringLiteral("logs/deeper"))).isDir());
    log.write(QStringLiteral("hello — world"));
    const QByteArray text = temp.read(QStringLiteral("logs/deeper/helper.log"));
    const QRegularExpression line(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z hello — world\\n$"));
    EXPECT_TRUE(line.match(QString::fromUtf8(text)).hasMatch()) << text.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Debian's convention: the log readable by the group "adm" when the helper is
// root (its own group otherwise), by nobody else; an older 0644 log and 0755
// folder are narrowed at start, a shared folder with other files is left as it is.
TEST(HelperLogTest, TheLogIsReadableByItsGroupAloneAndOldModesAreNarrowedAtStart)
{
    gid_t group = ::getegid();
    if (::geteuid() == 0)
        if (const struct group* adm = ::getgrnam("adm"))
            group = adm->gr_gid;
    const auto modeAndGroup = [](const QString& path) {
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        return std::pair<mode_t, gid_t>(st.st_mode & 07777, st.st_gid);
    };
    TempFolder temp;
    const QString folder = temp.file(QStringLiteral("logs"));
    temp.write(QStringLiteral("logs/helper.log"), "old\n");
    temp.write(QStringLiteral("logs/helper.log.1"), "older\n");
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    for (const char* name : {"logs/helper.log", "logs/helper.log.1"})
        ::chmod(QFile::encodeName(temp.file(QString::fromLatin1(name))).constData(), 0644);

    HelperLog log(temp.file(QStringLiteral("logs/helper.log")), 1'048'576);
    EXPECT_EQ(modeAndGroup(folder), std::make_pair(mode_t(0750), group));
    EXPECT_EQ(modeAndGroup(temp.file(QStringLiteral("logs/helper.log"))), std::make_pair(mode_t(0640), group));
    EXPECT_EQ(modeAndGroup(temp.file(QStringLiteral("logs/helper.log.1"))), std::make_pair(mode_t(0640), group));
    log.write(QStringLiteral("line"));
    EXPECT_TRUE(temp.read(QStringLiteral("logs/helper.log")).startsWith("old\n"));

    const QString shared = temp.file(QStringLiteral("shared"));
    temp.write(QStringLiteral("shared/syslog"), "someone else's\n");
    ::chmod(QFile::encodeName(shared).constData(), 0755);
    HelperLog beside(temp.file(QStringLiteral("shared/helper.log")), 1'048'576);
    beside.write(QStringLiteral("line"));
    EXPECT_EQ(modeAndGroup(shared).first, mode_t(0755));
    EXPECT_EQ(modeAndGroup(temp.file(QStringLiteral("shared/helper.log"))), std::make_pair(mode_t(0640), group));
}

TEST(HelperLogTest, ControlCharactersCannotForgeLines)
{
    TempFolder temp;
    HelperLog log(temp.file(QStringLiteral("helper.log")), 1'048'576);
    log.write(QStringLiteral("config rejected: x\n2026-01-01T00:00:00.000Z forged\r\x1b[2J\ttab"));
    const QByteArray text = temp.read(QStringLiteral("helper.log"));
    EXPECT_EQ(text.count('\n'), 1);
    EXPECT_TRUE(text.endsWith("config rejected: x\\n2026-01-01T00:00:00.000Z forged\\r\\x1b[2J\\ttab\n")) << text.toStdString();
}

TEST(HelperLogTest, RotatesOnlyWhenTheFileIsLargerThanTheLimit)
{
    TempFolder temp;
    const QString path = temp.file(QStringLiteral("helper.log"));
    HelperLog log(path, 100);
    temp.write(QStringLiteral("helper.log"), QByteArray(100, 'a'));
    temp.write(QStringLiteral("helper.log.1"), "old rotation");
    log.write(QStringLiteral("one"));
    EXPECT_FALSE(temp.read(QStringLiteral("helper.log.1")).startsWith('a'));
    // The file is now over the limit: the next line moves it to ".1" and starts anew.
    log.write(QStringLiteral("two"));
    const QByteArray rotated = temp.read(QStringLiteral("helper.log.1"));
    EXPECT_TRUE(rotated.startsWith(QByteArray(100, 'a')));
    EXPECT_TRUE(rotated.endsWith(" one\n"));
    const QByteArray live = temp.read(QStringLiteral("helper.log"));
    EXPECT_EQ(live.count('\n'), 1);
    EXPECT_TRUE(live.endsWith(" two\n"));
    // A file deleted under the helper is simply created again.
    QFile::remove(path);
    log.write(QStringLiteral("three"));
    EXPECT_TRUE(temp.read(QStringLiteral("helper.log")).endsWith(" three\n"));
}

TEST(HelperLogTest, SymbolicLinkAtTheLogPathIsNotWrittenThrough)
{
    TempFolder temp;
    const QString target = temp.write(QStringLiteral("target"), "untouched");
    const QString path = temp.file(QStringLiteral("helper.log"));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
    HelperLog log(path, 1'048'576);
    log.write(QStringLiteral("line"));
    EXPECT_EQ(temp.read(QStringLiteral("target")), "untouched");
}

TEST(HelperLogTest, WithoutPathNothingIsCreated)
{
    TempFolder temp;
    HelperLog log(std::nullopt, 100);
    log.write(QStringLiteral("stderr only"));
    EXPECT_TRUE(QDir(temp.path()).isEmpty());
}
