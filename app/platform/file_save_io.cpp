#include "platform/file_save_io.h"

#include "core/file_system_error.h"
#include "platform/mac/mac_places.h"

#include <QDir>
#include <QFileDialog>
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

std::optional<QString> chooseSaveLocation(const QString& suggestedName)
{
    QString start = suggestedName;
    if (const auto downloads = macDownloadsDirectory())
        start = QDir(*downloads).filePath(suggestedName);
    const QString chosen = QFileDialog::getSaveFileName(nullptr, QString(), start);
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

QCoro::Task<bool> revealInFolder(QString path, std::shared_ptr<ProcessRunner> runner)
{
    co_return co_await macRevealFile(std::move(path), std::move(runner));
}
