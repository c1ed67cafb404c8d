// The program's file dialogs (attach, save). They are real windows of their
// own, the one kind the program has: children of the main window and modal
// to it, so the window system keeps them over it and places them, never by a
// position of ours. Where the desktop's file chooser portal answers on the
// session bus, the dialog is the desktop's own, asked for with the window's
// handle; elsewhere the toolkit's dialog in the window's colours.
#pragma once

#include "core/sinks.h"
#include "platform/file_chooser_portal.h"

#include <QLocale>
#include <QPointer>
#include <QPalette>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

// The colours of a dialog whose window is `context` (the owner, else the
// dialog itself), over the dialog's own palette. The theme belongs to the
// screens, which set this when the library loads; unset, a dialog keeps the
// toolkit's colours.
using FileDialogPalette = std::function<QPalette(const QWidget* context, QPalette base)>;
void setFileDialogPalette(FileDialogPalette palette);

// A file size as the screens write it, in the language of `locale`; set by the
// screens when the library loads. Unset, the dialog keeps the toolkit's sizes.
using FileDialogSizeText = std::function<QString(qint64 bytes, const QLocale& locale)>;
void setFileDialogSizeText(FileDialogSizeText text);

// The window a file dialog belongs to: the program's main window, else the
// active one that is not a dialog; null without either.
QWidget* fileDialogOwner();

// Which dialog the program shows, decided at the first one (asking the
// session bus whether a file chooser portal answers) and said once through
// `log`; the toolkit's from then on when the portal later fails.
enum class FileDialogKind { portal, toolkit };
QCoro::Task<FileDialogKind> fileDialogKind(LogSink log = {});
// The next dialog decides again, on the session bus the environment names
// then (a new desktop session; tests with a bus of their own).
void forgetFileDialogKind();

// The desktop portal's dialog for `question`, with fileDialogOwner()'s
// handle as its parent; nothing when the toolkit's dialog is to be shown
// instead (no portal, or it failed: said in `log`).
QCoro::Task<std::optional<PortalFileAnswer>> askFileChooserPortal(PortalFileQuestion question, LogSink log = {});

// A toolkit file dialog owned by `fileDialogOwner()`: a child window of it,
// shown window-modal by open(), in the toolkit's own drawing even where a
// platform theme would hand it to a native dialog (the portal is asked by
// askFileChooserPortal, not behind our back).
QFileDialog* newFileDialog(const QString& title = {}, const QString& start = {});

// Shows a dialog made by newFileDialog window-modal and waits for it to
// close: the files it chose, none when it was cancelled (or went with its
// owner). Once closed, a list it still shows (its name field's completions)
// closes with it, the dialog is deleted, and the activation it held goes
// back to its owner window (see handBackActivation).
QCoro::Task<QStringList> runFileDialog(QFileDialog* dialog);

// After a dialog of `owner` has closed, a window of its own or the
// desktop's. The toolkit drops the activation when an active dialog hides
// and waits for the window system to name the next active window; where
// that word does not come, no window of the program is active: the keys
// still reach the owner's focus child, which never looks focused (no focus
// frame, no focus event). Unless a window of the program is active by the
// next turn of the event loop, `owner` asks for the activation itself.
QCoro::Task<> handBackActivation(QPointer<QWidget> owner);

// Gives `dialog` its owner window's colours (see setFileDialogPalette),
// with its sizes and dates written the way `locale` writes them (the
// toolkit's own list would use the system's, whatever language the window
// speaks).
void prepareFileDialog(QFileDialog* dialog, const QLocale& locale = QLocale());
