#include "platform/image_pick.h"

#include "core/file_system_error.h"
#include "platform/file_dialog_setup.h"

#include <QFile>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QPointer>


namespace {

void openForReading(QFile& file)
{
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("cannot open the file: ") + file.errorString(), file.fileName());
}

}  // namespace

QCoro::Task<QByteArray> PickedFile::readHead() const
{
    auto reader = headReader;
    auto task = reader(kHeadBytes);
    QByteArray head = co_await std::move(task);
    co_return head;
}

QCoro::Task<QByteArray> PickedFile::readAll() const
{
    auto reader = wholeReader;
    auto task = reader();
    QByteArray bytes = co_await std::move(task);
    co_return bytes;
}

QStringList supportFileFilters()
{
    return {QStringLiteral("PNG, JPEG, WebP, PDF, DOCX, XLSX, TXT, MP4 "
                           "(*.png *.jpg *.jpeg *.webp *.pdf *.docx *.xlsx *.txt *.log *.mp4)"),
            QStringLiteral("All Files (*)")};
}

QString supportFileStartFolder()
{
    // Screenshots land in the pictures folder; without one, the home folder,
    // never the folder the program happens to run in.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

QCoro::Task<std::optional<QString>> openSystemFileDialog(QStringList filters)
{
    return openTitledFileDialog(std::move(filters), QString());
}

QCoro::Task<std::optional<QString>> openTitledFileDialog(QStringList filters, QString title, QLocale locale, LogSink log)
{
    PortalFileQuestion question;
    question.title = title;
    question.nameFilters = filters;
    question.folder = supportFileStartFolder();
    const std::optional<PortalFileAnswer> answer = co_await askFileChooserPortal(std::move(question), std::move(log));
    if (answer) {
        if (answer->outcome == PortalFileAnswer::Outcome::chosen)
            co_return answer->path;
        co_return std::nullopt;
    }
    // Opened without a nested event loop: the app keeps running while the user chooses.
    QPointer<QFileDialog> dialog = newFileDialog(title);
    prepareFileDialog(dialog, locale);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters(filters);
    dialog->setDirectory(supportFileStartFolder());
    const QStringList chosen = co_await runFileDialog(dialog);
    if (chosen.isEmpty())
        co_return std::nullopt;
    co_return chosen.first();
}

QCoro::Task<QByteArray> readFileHead(QString path, qint64 n)
{
    QFile file(path);
    openForReading(file);
    QByteArray head;
    while (head.size() < n) {
        const QByteArray chunk = file.read(n - head.size());
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                throw FileSystemError(QStringLiteral("cannot read the file: ") + file.errorString(), path);
            break;
        }
        head.append(chunk);
    }
    file.close();
    co_return head.left(n);
}

QCoro::Task<QByteArray> readWholeFile(QString path)
{
    QFile file(path);
    openForReading(file);
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(QStringLiteral("cannot read the file: ") + file.errorString(), path);
    co_return bytes;
}

PickedFile pickedFileAt(const QString& path)
{
    const QFileInfo info(path);
    return PickedFile{info.fileName(), info.size(), [path](qint64 n) { return readFileHead(path, n); },
                      [path]() { return readWholeFile(path); }};
}

QCoro::Task<std::optional<PickedFile>> pickSupportFile(OpenFileDialog dialog)
{
    auto choice = dialog(supportFileFilters());
    const std::optional<QString> path = co_await std::move(choice);
    if (!path)
        co_return std::nullopt;
    co_return pickedFileAt(*path);
}
