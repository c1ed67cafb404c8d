// The real open-file dialog of the support chat, driven offscreen: it is
// opened without a nested event loop, and a choice or a cancel comes back;
// the same for the save dialog of a chat file.
#include "platform/file_save_io.h"
#include "platform/image_pick.h"

#include "support/run_task.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>

namespace {

QFileDialog* openDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
            return d;
    }
    return nullptr;
}

}  // namespace

TEST(SupportFileDialog, ChoosesAFileOrCancels)
{
    TempFolder folder;
    const QString path = folder.write("shot.png", "\x89PNG");
    auto task = pickSupportFile();
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(processEventsUntil([&] { return (dialog = openDialog()) != nullptr; }));
    EXPECT_EQ(dialog->nameFilters(), supportFileFilters());
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    // It opens where pictures are (home without such a folder), not where the program runs.
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(supportFileStartFolder()).canonicalPath());
    EXPECT_NE(QDir(supportFileStartFolder()).canonicalPath(), QDir::current().canonicalPath());
    dialog->setDirectory(folder.path());
    dialog->selectFile(path);
    static_cast<QDialog*>(dialog)->accept();   // checks the choice like the Open button
    const auto picked = runTask(std::move(task));
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->name, "shot.png");
    EXPECT_EQ(picked->length, 4);

    auto cancelled = pickSupportFile();
    ASSERT_TRUE(processEventsUntil([&] { return (dialog = openDialog()) != nullptr; }));
    static_cast<QDialog*>(dialog)->reject();
    EXPECT_FALSE(runTask(std::move(cancelled)));
}

TEST(SupportFileDialog, StartsInThePicturesFolderOrElseHome)
{
    TempFolder home;
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldPictures = qgetenv("XDG_PICTURES_DIR");
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("XDG_PICTURES_DIR");
    // No user-dirs file: the pictures folder is $HOME/Pictures when it exists.
    EXPECT_EQ(supportFileStartFolder(), QDir::homePath());
    QDir(home.path()).mkdir(QStringLiteral("Pictures"));
    EXPECT_EQ(QDir(supportFileStartFolder()).canonicalPath(), QDir(home.path() + "/Pictures").canonicalPath());
    qputenv("HOME", oldHome);
    if (!oldPictures.isEmpty())
        qputenv("XDG_PICTURES_DIR", oldPictures);
}

TEST(SupportFileDialog, SaveDialogChoosesAPathOrCancels)
{
    TempFolder folder;
    auto task = chooseSaveLocation("report.pdf");
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(processEventsUntil([&] { return (dialog = openDialog()) != nullptr; }));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith("report.pdf"));
    dialog->setDirectory(folder.path());
    dialog->selectFile(folder.path() + "/saved.pdf");
    static_cast<QDialog*>(dialog)->accept();
    const auto chosen = runTask(std::move(task));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, folder.path() + "/saved.pdf");

    auto cancelled = chooseSaveLocation("report.pdf");
    ASSERT_TRUE(processEventsUntil([&] { return (dialog = openDialog()) != nullptr; }));
    static_cast<QDialog*>(dialog)->reject();
    EXPECT_FALSE(runTask(std::move(cancelled)));
}
