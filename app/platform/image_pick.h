// Choosing one file to attach to a support message: the system's open-file
// dialog, and the chosen file read in two steps (its head for the kind and
// size test, then the whole file), so that nothing large is read before the
// head has passed.
#pragma once

#include "core/sinks.h"

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

struct PickedFile {

    QString name;        // without its folder
    qint64 length = 0;   // at the time of picking
    std::function<QCoro::Task<QByteArray>(qint64 n)> headReader;
    std::function<QCoro::Task<QByteArray>()> wholeReader;

    // The first 64 bytes (fewer for a shorter file).
    QCoro::Task<QByteArray> readHead() const;
    QCoro::Task<QByteArray> readAll() const;

private:
    static constexpr qint64 kHeadBytes = 64;
};

// The dialog's two filters: the accepted kinds, then every file.
QStringList supportFileFilters();

// Opens a one-file open dialog with the filters and answers the chosen path,
// or nothing when the user cancels.
using OpenFileDialog = std::function<QCoro::Task<std::optional<QString>>(QStringList filters)>;

// Where the dialog opens: the user's pictures folder when there is one, else home.
QString supportFileStartFolder();

// The platform dialog, opened without a nested event loop: the desktop's
// file chooser portal where one answers, else the toolkit's dialog; either
// one belongs to the main window (file_dialog_setup.h).
QCoro::Task<std::optional<QString>> openSystemFileDialog(QStringList filters);
// The same with a window title of the caller's (in the caller's language),
// its sizes and dates written as `locale` writes them; the choice of dialog
// is said in `log` when this is the program's first.
QCoro::Task<std::optional<QString>> openTitledFileDialog(QStringList filters, QString title, QLocale locale = QLocale(),
                                                         LogSink log = {});

// The file at `path` as a picked file; its readers throw FileSystemError.
PickedFile pickedFileAt(const QString& path);

// The first `n` bytes of the file; reads no further than that.
QCoro::Task<QByteArray> readFileHead(QString path, qint64 n);
QCoro::Task<QByteArray> readWholeFile(QString path);

QCoro::Task<std::optional<PickedFile>> pickSupportFile(OpenFileDialog dialog = openSystemFileDialog);
