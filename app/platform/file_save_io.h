// Saving a file the user asked for, and showing a file in its folder.
#pragma once

#include "core/sinks.h"
#include "platform/mac/mac_open.h"

#include <QByteArray>
#include <QLocale>

// Replaces the file's content and flushes it to disk; throws FileSystemError.
void writeSavedFile(const QString& path, const QByteArray& bytes);

// The folder a save dialog starts in: the user's downloads folder when there
// is one, else the home folder, never the folder the program runs in.
QString saveStartFolder();

// The system save dialog with the suggested name, starting in
// saveStartFolder(), titled `title` when given, opened without a nested
// event loop, its sizes and dates written as `locale` writes them; nothing
// when the user cancels. The desktop's file chooser portal where one
// answers, else the toolkit's dialog, either one belonging to the main
// window; the choice is said in `log` when this is the program's first dialog.
QCoro::Task<std::optional<QString>> chooseSaveLocation(QString suggestedName, QString title = {},
                                                       QLocale locale = QLocale(), LogSink log = {});

QCoro::Task<bool> revealInFolder(QString path, std::shared_ptr<ProcessRunner> runner = defaultProcessRunner());
