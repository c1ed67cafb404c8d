#include "platform/file_dialog_setup.h"

#include "platform/app_window_io.h"
#include "ui/theme.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>
#include <QWindow>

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
    const AppThemeData& theme = AppTheme::of(owner ? owner : dialog);
    const QColor muted = theme.scheme.onSurfaceVariant.value_or(theme.scheme.onSurface);
    QPalette pal = dialog->palette();
    pal.setColor(QPalette::Window, theme.pageBackground);
    pal.setColor(QPalette::WindowText, theme.scheme.onSurface);
    pal.setColor(QPalette::Text, theme.scheme.onSurface);
    pal.setColor(QPalette::Base, theme.fieldFill);
    pal.setColor(QPalette::AlternateBase, theme.card);
    pal.setColor(QPalette::Button, theme.card);
    pal.setColor(QPalette::ButtonText, theme.scheme.onSurface);
    pal.setColor(QPalette::PlaceholderText, muted);
    pal.setColor(QPalette::Highlight, theme.scheme.primary);
    pal.setColor(QPalette::HighlightedText, theme.scheme.onPrimary);
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, theme.disabled);
    pal.setColor(QPalette::Disabled, QPalette::WindowText, theme.disabled);
    pal.setColor(QPalette::Disabled, QPalette::Text, theme.disabled);
    dialog->setPalette(pal);
    // Room for a whole size and date in the detail view.
    if (auto* list = dialog->findChild<QTreeView*>())
        list->header()->setMinimumSectionSize(list->fontMetrics().horizontalAdvance(QStringLiteral("000,0 MiB  ")));
}
