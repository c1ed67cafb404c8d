// The program's file dialogs (attach, save). They are real windows of their
// own, the one kind the program has: transient for the main window, so the
// window system keeps them over it and places them, never by a position of
// ours. Where the desktop's portal runs, the toolkit shows the desktop's own
// dialog through it (the window program picks that platform theme); the
// toolkit's dialog otherwise takes the window's colours.
#pragma once

#include <QLocale>
#include <QPalette>
#include <QString>

#include <functional>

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
// active one; null without either.
QWidget* fileDialogOwner();

// Makes `dialog` (a window without a parent widget) transient for
// `fileDialogOwner()`, in that window's colours (see setFileDialogPalette),
// with its sizes and dates written the way `locale` writes them (the
// toolkit's own list would use the system's, whatever language the window
// speaks).
void prepareFileDialog(QFileDialog* dialog, const QLocale& locale = QLocale());
