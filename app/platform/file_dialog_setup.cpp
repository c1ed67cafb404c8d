#include "platform/file_dialog_setup.h"

#include "platform/app_window_io.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>
#include <QWindow>

inline namespace platform_file_dialog_setup {

FileDialogPalette& dialogPalette()
{
    static FileDialogPalette palette;
    return palette;
}

}  // namespace platform_file_dialog_setup

void setFileDialogPalette(FileDialogPalette palette)
{
    dialogPalette() = std::move(palette);
}

QWidget* fileDialogOwner()
{
    if (AppWindowIo* io = appWindow(); io && io->window())
        return io->window()->window();
    return QApplication::activeWindow();
}

void prepareFileDialog(QFileDialog* dialog)
{
    QWidget* owner = fileDialogOwner();
    // Transient for the window through the window system only: the dialog
    // stays a window of its own, placed by the window manager or compositor.
    if (owner && owner->windowHandle()) {
        dialog->winId();
        if (QWindow* handle = dialog->windowHandle())
            handle->setTransientParent(owner->windowHandle());
    }
    // The toolkit's dialog follows the window's theme (a dark window gets a
    // dark dialog); a portal dialog is drawn by the desktop and ignores it.
    if (const FileDialogPalette& palette = dialogPalette())
        dialog->setPalette(palette(owner ? owner : dialog, dialog->palette()));
    // Room for a whole size and date in the detail view.
    if (auto* list = dialog->findChild<QTreeView*>())
        list->header()->setMinimumSectionSize(list->fontMetrics().horizontalAdvance(QStringLiteral("000,0 MiB  ")));
}
