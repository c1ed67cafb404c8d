// The update file service: taking the installer log (whole or as head and
// tail), marking it queued, and the free space of the update folder.
#include "core/hasher.h"
#include "platform/update_runner_io.h"
#include "support/fake_process_runner.h"
#include "support/run_task.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

const QDateTime kNow(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

QByteArray lineFill(qint64 size)
{
    QByteArray out;
    out.reserve(size);
    for (qint64 i = 0; out.size() < size; ++i)
        out += "log line " + QByteArray::number(i) + '\n';
    out.truncate(size);
    return out;
}

TEST(TakeInstallerLog, ReadsUpTo512KiBWholeAndOneByteMoreAsHeadMarkerAndTail)
{
    TempFolder temp;
    const UpdateRunner runner;

    const QByteArray whole = lineFill(524'288);
    const QString path = temp.write(QStringLiteral("setup.log"), whole);
    const auto taken = runner.takeInstallerLog(path, kNow);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->bytes, 524'288);
    EXPECT_TRUE(taken->id.startsWith(QStringLiteral("524288-")));
    EXPECT_TRUE(taken->id.endsWith(QStringLiteral("-") + Sha256Hasher::shared().sha256Hex(whole)));
    EXPECT_EQ(taken->lines.join(QLatin1Char('\n')).toUtf8(), whole.chopped(whole.endsWith('\n') ? 1 : 0));
    EXPECT_EQ(taken->modified, QFileInfo(path).lastModified().toUTC());
    EXPECT_EQ(taken->age.count(), taken->modified.msecsTo(kNow));

    const QByteArray over = lineFill(524'289);
    temp.write(QStringLiteral("setup.log"), over);
    const auto cut = runner.takeInstallerLog(path, kNow);
    ASSERT_TRUE(cut);
    const QByteArray expected =
        over.left(262'144) + "\ninstaller_log_truncated original_bytes=524289\n" + over.mid(524'289 - 262'144 - 1, 262'144);
    EXPECT_EQ(cut->bytes, 524'289);
    EXPECT_TRUE(cut->id.endsWith(QStringLiteral("-") + Sha256Hasher::shared().sha256Hex(expected)));
    EXPECT_TRUE(cut->lines.contains(QStringLiteral("installer_log_truncated original_bytes=524289")));
}

TEST(TakeInstallerLog, AnOddUtf16LogKeepsItsTailOnACodeUnitAndTheMarkerReadable)
{
    TempFolder temp;
    QByteArray bytes("\xFF\xFE", 2);
    const QString text = QStringLiteral("запись журнала\r\n");
    while (bytes.size() < 600'000)
        for (QChar c : text)
            bytes += QByteArray(1, static_cast<char>(c.unicode() & 0xff)) + QByteArray(1, static_cast<char>(c.unicode() >> 8));
    bytes += 'x';   // odd size
    ASSERT_EQ(bytes.size() % 2, 1);
    const QString path = temp.write(QStringLiteral("setup.log"), bytes);
    const auto taken = UpdateRunner().takeInstallerLog(path, kNow);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->lines.contains(QStringLiteral("installer_log_truncated original_bytes=%1").arg(bytes.size())));
    // Every other line decodes as written: the tail starts on a code unit.
    int intact = 0;
    for (const QString& line : taken->lines)
        intact += line == QStringLiteral("запись журнала") ? 1 : 0;
    EXPECT_GE(intact, static_cast<int>(taken->lines.size()) - 3);
    EXPECT_FALSE(UpdateRunner().takeInstallerLog(temp.file(QStringLiteral("none.log")), kNow));
}

TEST(MarkInstallerLogQueued, ReplacesTheOlderQueuedLogAndRefusesAChangedOrVanishedOne)
{
    TempFolder temp;
    const UpdateRunner runner;
    const QString path = temp.write(QStringLiteral("update/setup.log"), "swap ok\n");
    temp.write(QStringLiteral("update/setup.log.queued"), "older");
    const auto taken = runner.takeInstallerLog(path, kNow);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(runner.markInstallerLogQueued(*taken, path));
    EXPECT_EQ(temp.read(QStringLiteral("update/setup.log.queued")), "swap ok\n");
    EXPECT_FALSE(QFileInfo::exists(path));

    temp.write(QStringLiteral("update/setup.log"), "first\n");
    const auto first = runner.takeInstallerLog(path, kNow);
    temp.write(QStringLiteral("update/setup.log"), "first and more\n");
    EXPECT_FALSE(runner.markInstallerLogQueued(*first, path));
    EXPECT_TRUE(QFileInfo::exists(path));

    const auto again = runner.takeInstallerLog(path, kNow);
    QDir(temp.file(QStringLiteral("update"))).removeRecursively();
    EXPECT_FALSE(runner.markInstallerLogQueued(*again, path));
}

TEST(UpdateFreeSpace, MeasuresTheNearestExistingFolder)
{
    TempFolder temp;
    auto runner = std::make_shared<FakeProcessRunner>();
    auto df = FakeProcessRunner::exited(0);
    df.output = "Filesystem 1K-blocks Used Available Use% Mounted on\n/dev/x 100 50 2048000 50% /\n";
    runner->defaultOutcome = df;
    EXPECT_EQ(runTask(updateFreeSpaceMb(temp.file(QStringLiteral("not/made/yet")), runner)), 2000);
    ASSERT_EQ(runner->runs.size(), 1);
    EXPECT_EQ(runner->runs.first().args.last(), temp.path());

    runner->defaultOutcome = FakeProcessRunner::notStarted();
    EXPECT_EQ(runTask(updateFreeSpaceMb(temp.path(), runner)), std::nullopt);
}

TEST(ReadInstaller, AllBytesOrNothingForAMissingFile)
{
    TempFolder temp;
    const QString path = temp.write(QStringLiteral("a.dmg"), "image");
    EXPECT_EQ(UpdateRunner().readInstaller(path), QByteArray("image"));
    EXPECT_EQ(UpdateRunner().readInstaller(temp.file(QStringLiteral("b.dmg"))), std::nullopt);
}

}  // namespace
