// Picking a file for the support chat through a dialog stand-in, and the
// two-step read of the picked file.
#include "core/file_system_error.h"
#include "platform/image_pick.h"

#include "support/run_task.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

// A dialog that answers `path` and remembers the filters it was given.
struct DialogStandIn {
    std::optional<QString> path;
    QStringList filters;

    OpenFileDialog function()
    {
        return [this](QStringList f) {
            filters = f;
            return answer(path);
        };
    }
    static QCoro::Task<std::optional<QString>> answer(std::optional<QString> p) { co_return p; }
};

}  // namespace

TEST(SupportFilePick, PickedFileReadsItsHeadThenTheWhole)
{
    TempFolder folder;
    const QByteArray big = QByteArray(100'000, 'z').prepend("%PDF-");
    DialogStandIn dialog{folder.write("docs/big.pdf", big), {}};
    const auto picked = runTask(pickSupportFile(dialog.function()));
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->name, "big.pdf");
    EXPECT_EQ(picked->length, big.size());
    EXPECT_EQ(runTask(picked->readHead()), big.left(64));
    EXPECT_EQ(runTask(picked->readAll()), big);
    EXPECT_EQ(runTask(readFileHead(folder.file("docs/big.pdf"), 3)), "%PD");
    EXPECT_EQ(dialog.filters.size(), 2);
    EXPECT_TRUE(dialog.filters[0].startsWith("PNG, JPEG, WebP, PDF, DOCX, XLSX, TXT, MP4"));
    EXPECT_TRUE(dialog.filters[0].contains("*.log"));

    // A short file gives a short head.
    DialogStandIn small{folder.write("ten.txt", "0123456789"), {}};
    const auto ten = runTask(pickSupportFile(small.function()));
    ASSERT_TRUE(ten);
    EXPECT_EQ(runTask(ten->readHead()), "0123456789");
}

TEST(SupportFilePick, CancelAndVanishedFile)
{
    DialogStandIn cancelled;
    EXPECT_FALSE(runTask(pickSupportFile(cancelled.function())));

    TempFolder folder;
    DialogStandIn dialog{folder.write("gone.txt", "x"), {}};
    const auto picked = runTask(pickSupportFile(dialog.function()));
    ASSERT_TRUE(picked);
    ASSERT_TRUE(QFile::remove(*dialog.path));
    EXPECT_THROW(runTask(picked->readHead()), FileSystemError);
    EXPECT_THROW(runTask(picked->readAll()), FileSystemError);
}
