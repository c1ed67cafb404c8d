#include "platform/file_save_io.h"

#include "core/file_system_error.h"
#include "platform/file_dialog_setup.h"
#include "platform/mac/mac_places.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QFileDialog>
#include <QPointer>
#include <QSaveFile>


void writeSavedFile(const QString& path, const QByteArray& bytes)
{
    // Written beside the target and renamed over it: a failed save never
    // leaves the user's file half written.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemError(QStringLiteral("Cannot open file: ") + file.errorString(), path);
    if (file.write(bytes) != bytes.size())
        throw FileSystemError(QStringLiteral("Cannot write file: ") + file.errorString(), path);
    if (!file.commit())
        throw FileSystemError(QStringLiteral("Cannot save file: ") + file.errorString(), path);
}

QString saveStartFolder()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
        return downloads;
    if (const auto mac = macDownloadsDirectory())
        return *mac;
    return QDir::homePath();
}

QCoro::Task<std::optional<QString>> chooseSaveLocation(QString suggestedName, QString title, QLocale locale, LogSink log)
{
    const QString folder = saveStartFolder();
    PortalFileQuestion question;
    question.save = true;
    question.title = title;
    question.folder = folder;
    question.suggestedName = suggestedName;
    const std::optional<PortalFileAnswer> answer = co_await askFileChooserPortal(std::move(question), std::move(log));
    if (answer) {
        if (answer->outcome == PortalFileAnswer::Outcome::chosen)
            co_return answer->path;
        co_return std::nullopt;
    }
    const QString start = QDir(folder).filePath(suggestedName);
    // Opened without a nested event loop: the app keeps running while the user chooses.
    QPointer<QFileDialog> dialog = newFileDialog(title, start);
    prepareFileDialog(dialog, locale);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(start);
    const QStringList chosen = co_await runFileDialog(dialog);
    if (chosen.isEmpty() || chosen.first().isEmpty())
        co_return std::nullopt;
    co_return chosen.first();
}

QCoro::Task<bool> revealInFolder(QString path, std::shared_ptr<ProcessRunner> runner)
{
    co_return co_await macRevealFile(std::move(path), std::move(runner));
}
