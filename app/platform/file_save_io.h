// Saving a file the user asked for, and showing a file in its folder.
#pragma once

#include "platform/mac/mac_open.h"

#include <QByteArray>

// Replaces the file's content and flushes it to disk; throws FileSystemError.
void writeSavedFile(const QString& path, const QByteArray& bytes);

// The system save dialog with the suggested name, starting in the Downloads
// folder when there is one, opened without a nested event loop; nothing when
// the user cancels.
QCoro::Task<std::optional<QString>> chooseSaveLocation(QString suggestedName);

QCoro::Task<bool> revealInFolder(QString path, std::shared_ptr<ProcessRunner> runner = defaultProcessRunner());
