// The program's file dialogs (attach, save). They are real windows of their
// own, the one kind the program has: transient for the main window, so the
// window system keeps them over it and places them, never by a position of
// ours. Where the desktop's portal runs, the toolkit shows the desktop's own
// dialog through it (the window program picks that platform theme); the
// toolkit's dialog otherwise takes the window's colours.
#pragma once

#include <QLocale>

class QFileDialog;
class QWidget;

// The window a file dialog belongs to: the program's main window, else the
// active one; null without either.
QWidget* fileDialogOwner();

// Makes `dialog` (a window without a parent widget) transient for
// `fileDialogOwner()`, in that window's colours, with its sizes and dates
// written the way `locale` writes them (the toolkit's own list would use the
// system's, whatever language the window speaks).
void prepareFileDialog(QFileDialog* dialog, const QLocale& locale = QLocale());
