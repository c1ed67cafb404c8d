// The real open-file dialog of the support chat, driven offscreen: it is
// opened without a nested event loop, and a choice or a cancel comes back;
// the same for the save dialog of a chat file.
#include "platform/file_save_io.h"
#include "platform/image_pick.h"
#include "ui/screens/support_file_dialog.h"

#include "support/run_task.h"
#include "support/temp_folder.h"
#include "shown_app.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTreeView>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <functional>

namespace {

QFileDialog* openDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
            return d;
    }
    return nullptr;
}

// Once the question a save dialog asks before replacing a file shows, lets
// `look` read it and answers No, so the dialog stays open.
void answerNoOnceAsked(QTimer& timer, std::function<void(QMessageBox*)> look)
{
    QObject::connect(&timer, &QTimer::timeout, [&timer, look = std::move(look)] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            look(box);
            timer.stop();
            box->button(QMessageBox::No)->click();
        }
    });
    timer.start(10);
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

// The attach dialog speaks the UI language: its title, its own labels and
// buttons, its column heads and the "all files" filter; the toolkit's texts
// are English again once it has closed.
TEST(SupportFileDialog, TheAttachDialogSpeaksTheUiLanguage)
{
    struct Case {
        AppLanguage language;
        const char* title;
        const char* lookIn;
        const char* accept;
        const char* allFiles;
        const char* nameColumn;
    };
    const Case cases[] = {
        {AppLanguage::ru, "Прикрепить файл", "Папка:", "&Открыть", "Все файлы (*)", "Имя"},
        {AppLanguage::en, "Attach a file", "Look in:", "&Open", "All Files (*)", "Name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        auto task = pickSupportFile(supportAttachDialog([&] { return c.language; }));
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(processEventsUntil([&] { return (dialog = openDialog()) != nullptr; }));
        EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(dialog->labelText(QFileDialog::LookIn), QString::fromUtf8(c.lookIn));
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QString::fromUtf8(c.accept));
        EXPECT_EQ(dialog->nameFilters().value(1), QString::fromUtf8(c.allFiles));
        auto* list = dialog->findChild<QTreeView*>();
        ASSERT_TRUE(list);
        EXPECT_EQ(list->model()->headerData(0, Qt::Horizontal).toString(), QString::fromUtf8(c.nameColumn));
        EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(supportFileStartFolder()).canonicalPath());
        static_cast<QDialog*>(dialog)->reject();
        EXPECT_FALSE(runTask(std::move(task)));
        EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), "Look in:");
    }
}

// The dialog's list writes sizes and dates as the UI language does (Russian
// units, as the chat's plates write them, and day-first dates in a Russian
// window, whatever the system's locale), in the attach and the save dialog
// alike.
TEST(SupportFileDialog, TheListWritesSizesAndDatesInTheUiLanguage)
{
    TempFolder folder;
    const QString path = folder.write("photo.png", QByteArray(55'296, 'p'));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2026, 3, 5), QTime(14, 7)), QFileDevice::FileModificationTime));
    file.close();
    struct Case {
        AppLanguage language;
        bool saving;
        QRegularExpression size;
        QRegularExpression date;
        QString kind;
    };
    const Case cases[] = {
        {AppLanguage::ru, false, QRegularExpression("^54 КБ$"), QRegularExpression("^05\\.03\\.2026 14:07$"),
         "Изображение PNG"},
        {AppLanguage::ru, true, QRegularExpression("^54 КБ$"), QRegularExpression("^05\\.03\\.2026 14:07$"),
         "Изображение PNG"},
        // English dates as the system writes them where it speaks English, else as in the US.
        {AppLanguage::en, false, QRegularExpression("^54 KB$"), QRegularExpression("^[^А-я]*(26|2026)[^А-я]*$"),
         "PNG image"},
    };
    const QString programLocale = QLocale().name();
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.language) * 2 + int(c.saving));
        auto task = c.saving ? supportSaveDialog([&] { return c.language; })(QStringLiteral("photo.png"))
                             : supportAttachDialog([&] { return c.language; })(supportFileFilters());
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(processEventsUntil([&] { return (dialog = openDialog()) != nullptr; }));
        dialog->setDirectory(folder.path());
        auto* list = dialog->findChild<QTreeView*>();
        ASSERT_TRUE(list);
        QModelIndex row;
        ASSERT_TRUE(processEventsUntil([&] {
            const QAbstractItemModel* model = list->model();
            for (int i = 0; i < model->rowCount(list->rootIndex()); ++i) {
                const QModelIndex at = model->index(i, 0, list->rootIndex());
                if (at.data().toString() == "photo.png")
                    row = at;
            }
            return row.isValid() && !row.siblingAtColumn(3).data().toString().isEmpty();
        }));
        const QString size = row.siblingAtColumn(1).data().toString();
        const QString date = row.siblingAtColumn(3).data().toString();
        EXPECT_TRUE(c.size.match(size).hasMatch()) << size.toStdString();
        EXPECT_TRUE(c.date.match(date).hasMatch()) << date.toStdString();
        EXPECT_EQ(row.siblingAtColumn(2).data().toString(), c.kind);
        EXPECT_EQ(QLocale().name(), programLocale) << "the program's own locale is left as it was";
        static_cast<QDialog*>(dialog)->reject();
        EXPECT_FALSE(runTask(std::move(task)));
    }
}

// The save dialog of a chat file speaks the UI language too, is titled with
// the chat's own text and starts in the downloads folder (home without one)
// with the suggested name, never in the folder the program runs in.
TEST(SupportFileDialog, TheSaveDialogSpeaksTheUiLanguageAndStartsInDownloads)
{
    TempFolder home;
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldDownloads = qgetenv("XDG_DOWNLOAD_DIR");
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("XDG_DOWNLOAD_DIR");
    EXPECT_EQ(QDir(saveStartFolder()).canonicalPath(), QDir(home.path()).canonicalPath());
    QDir(home.path()).mkdir(QStringLiteral("Downloads"));
    EXPECT_EQ(QDir(saveStartFolder()).canonicalPath(), QDir(home.path() + "/Downloads").canonicalPath());
    struct Case {
        AppLanguage language;
        const char* title;
        const char* lookIn;
        const char* accept;
        const char* replaceQuestion;
        const char* yes;
        const char* no;
    };
    const Case cases[] = {
        {AppLanguage::ru, "Сохранить файл", "Папка:", "&Сохранить", "report.pdf уже есть.\nЗаменить его?", "&Да", "&Нет"},
        {AppLanguage::en, "Save file", "Look in:", "&Save", "report.pdf already exists.\nDo you want to replace it?", "&Yes",
         "&No"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        auto task = supportSaveDialog([&] { return c.language; })(QStringLiteral("report.pdf"));
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(processEventsUntil([&] { return (dialog = openDialog()) != nullptr; }));
        EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(dialog->labelText(QFileDialog::LookIn), QString::fromUtf8(c.lookIn));
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QString::fromUtf8(c.accept));
        EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(home.path() + "/Downloads").canonicalPath());
        EXPECT_NE(QDir(dialog->directory()).canonicalPath(), QDir::current().canonicalPath());
        EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith("/Downloads/report.pdf"))
            << dialog->selectedFiles().value(0).toStdString();
        // Saving over a file that is there asks first, in the same language.
        QFile existing(home.path() + "/Downloads/report.pdf");
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.close();
        QString question;
        QStringList buttons;
        QTimer answer;
        answerNoOnceAsked(answer, [&](QMessageBox* box) {
            question = box->text();
            for (QAbstractButton* b : box->buttons())
                buttons << b->text();
        });
        static_cast<QDialog*>(dialog)->accept();
        answer.stop();
        EXPECT_EQ(question, QString::fromUtf8(c.replaceQuestion));
        EXPECT_TRUE(buttons.contains(QString::fromUtf8(c.yes))) << buttons.join(", ").toStdString();
        EXPECT_TRUE(buttons.contains(QString::fromUtf8(c.no))) << buttons.join(", ").toStdString();
        QFile::remove(existing.fileName());
        static_cast<QDialog*>(dialog)->reject();
        EXPECT_FALSE(runTask(std::move(task)));
        EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), "Look in:");
    }
    qputenv("HOME", oldHome);
    if (!oldDownloads.isEmpty())
        qputenv("XDG_DOWNLOAD_DIR", oldDownloads);
}

// The file dialogs are the program's only windows of their own: transient
// for the main window (the window system keeps them over it and places
// them) and in the window's colours, light or dark.
TEST(SupportFileDialog, TheDialogsStandOverTheWindowInItsColours)
{
    for (const ShownTheme& theme : kShownThemes) {
        SCOPED_TRACE(theme.name);
        ShownApp shown(theme.mode);
        const AppThemeData& colours = AppTheme::forMode(theme.mode);
        for (bool saving : {false, true}) {
            QApplication::setActiveWindow(&shown.window);
            auto task = saving ? chooseSaveLocation("report.pdf") : openTitledFileDialog(supportFileFilters(), "t");
            QFileDialog* dialog = nullptr;
            ASSERT_TRUE(processEventsUntil([&] { return (dialog = openDialog()) != nullptr; }));
            EXPECT_TRUE(dialog->isWindow());
            ASSERT_TRUE(dialog->windowHandle() && shown.window.windowHandle());
            EXPECT_EQ(dialog->windowHandle()->transientParent(), shown.window.windowHandle());
            // A child of the window, modal to it alone: the rest of the desktop stays usable.
            EXPECT_EQ(dialog->parentWidget(), &shown.window);
            EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
            EXPECT_EQ(dialog->palette().color(QPalette::Window), colours.pageBackground);
            EXPECT_EQ(dialog->palette().color(QPalette::Base), colours.fieldFill);
            EXPECT_EQ(dialog->palette().color(QPalette::Text), colours.scheme.onSurface);
            if (saving) {
                // Its question before replacing a file is a window of its own, in the same colours.
                QTemporaryDir folder;
                QFile existing(folder.filePath(QStringLiteral("report.pdf")));
                ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
                existing.close();
                dialog->setDirectory(folder.path());
                dialog->selectFile(existing.fileName());
                QColor asked;
                QTimer answer;
                answerNoOnceAsked(answer, [&](QMessageBox* box) { asked = box->palette().color(QPalette::Window); });
                static_cast<QDialog*>(dialog)->accept();
                answer.stop();
                EXPECT_EQ(asked, colours.pageBackground);
            }
            // Room for every column of the list, within the window.
            EXPECT_GE(dialog->width(), 800);
            EXPECT_LE(dialog->width(), shown.window.width());
            static_cast<QDialog*>(dialog)->reject();
            EXPECT_FALSE(runTask(std::move(task)));
        }
    }
}

// The toolkit gives up the activation when the active dialog hides and
// leaves the next active window to the window system, which names none here
// (nor does every window manager): the window the dialog belonged to is
// active again once its choice or cancel comes back, and the dialog is gone.
TEST(SupportFileDialog, TheWindowIsActiveAgainOnceTheDialogCloses)
{
    ShownApp shown;
    TempFolder folder;
    folder.write("shot.png", "\x89PNG");
    for (bool saving : {false, true}) {
        for (bool chosen : {true, false}) {
            SCOPED_TRACE(std::string(saving ? "save" : "open") + (chosen ? ", chosen" : ", cancelled"));
            shown.window.activateWindow();
            ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == &shown.window; }));
            auto task = saving ? chooseSaveLocation("report.pdf") : openTitledFileDialog(supportFileFilters(), "t");
            QPointer<QFileDialog> dialog;
            ASSERT_TRUE(processEventsUntil([&] { return (dialog = openDialog()) && QApplication::activeWindow() == dialog; }));
            // Typed into its name field, which has the focus (selectFile leaves a focused field alone).
            dialog->setDirectory(folder.path());
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_TRUE(name);
            name->setText(saving ? QStringLiteral("report.pdf") : QStringLiteral("shot.png"));
            // The Open (Save) button's check of the choice, or Cancel.
            if (chosen)
                static_cast<QDialog*>(dialog.data())->accept();
            else
                static_cast<QDialog*>(dialog.data())->reject();
            EXPECT_EQ(runTask(std::move(task)).has_value(), chosen);
            EXPECT_FALSE(dialog) << "the closed dialog is still there";
            EXPECT_EQ(QApplication::activeWindow(), &shown.window);
            EXPECT_EQ(QGuiApplication::focusWindow(), shown.window.windowHandle());
        }
    }
}
