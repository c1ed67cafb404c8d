#include "platform/file_dialog_setup.h"

#include "core/shared_task.h"
#include "platform/app_window_io.h"

#include <QApplication>
#include <QChildEvent>
#include <QDBusConnection>
#include <QDateTime>
#include <QDialog>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QMimeDatabase>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <QCoro/QCoroSignal>

inline namespace platform_file_dialog_setup {

FileDialogPalette& dialogPalette()
{
    static FileDialogPalette palette;
    return palette;
}

FileDialogSizeText& dialogSizeText()
{
    static FileDialogSizeText text;
    return text;
}

// The dialog's file list with its size, kind and date columns in the
// dialog's language: the file system model writes them in the system's
// locale, and sizes in IEC units ("KiB") whatever the language. Sizes read as the chat's
// file plates write them.
class LocalFormats : public QIdentityProxyModel {
public:
    LocalFormats(QLocale locale, QObject* parent) : QIdentityProxyModel(parent), locale_(std::move(locale)) {}

    QVariant data(const QModelIndex& index, int role) const override
    {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || !index.isValid())
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        if (index.column() == kSizeColumn && !files->isDir(source)) {
            if (const FileDialogSizeText& text = dialogSizeText())
                return text(files->size(source), locale_);
        }
        if (index.column() == kTypeColumn && !files->isDir(source)) {
            if (const QString kind = kindOf(files->filePath(source)); !kind.isEmpty())
                return kind;
        }
        if (index.column() == kDateColumn) {
            if (const QDateTime modified = files->lastModified(source); modified.isValid())
                return locale_.toString(modified, QLocale::ShortFormat);
        }
        return QIdentityProxyModel::data(index, role);
    }

private:
    // The file's kind from the desktop's type database, in the dialog's
    // language: the toolkit reads it in the language of the default locale.
    QString kindOf(const QString& path) const
    {
        const QLocale before;
        QLocale::setDefault(locale_);
        const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
        QString kind = type.comment();
        QLocale::setDefault(before);
        return kind.isEmpty() ? type.name() : kind;
    }

    static constexpr int kSizeColumn = 1;
    static constexpr int kTypeColumn = 2;
    static constexpr int kDateColumn = 3;
    QLocale locale_;
};

// The dialog's own questions (a file to replace, a folder to delete) are
// windows of their own, which take no palette from the dialog: each one gets
// the dialog's colours before it is shown, so a dark dialog asks in dark.
class QuestionColours : public QObject {
public:
    explicit QuestionColours(QFileDialog* dialog) : QObject(dialog), dialog_(dialog)
    {
        dialog->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == dialog_ && event->type() == QEvent::ChildPolished) {
            auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child());
            if (child && child->isWindow())
                child->setPalette(dialog_->palette());
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QFileDialog* dialog_;
};

// The choice of dialog, made once per session bus.
struct DialogChoice {
    std::optional<FileDialogKind> kind;
    SharedTask<FileDialogKind> deciding;
    bool parentlessSaid = false;   // why a portal dialog has no parent, said once
};

DialogChoice& dialogChoice()
{
    static DialogChoice choice;
    return choice;
}

const QString& portalConnectionName()
{
    static const QString name = QStringLiteral("tarnwick-file-dialogs");
    return name;
}

// The session bus the environment names; no connection without one (no
// bus is started for us on a display that has none).
QDBusConnection portalBus()
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty())
        return QDBusConnection(portalConnectionName());
    return QDBusConnection::connectToBus(address, portalConnectionName());
}

FileDialogKind settle(FileDialogKind kind, const LogSink& log, const QString& line)
{
    emitLog(log, line);
    dialogChoice().kind = kind;
    return kind;
}

QCoro::Task<FileDialogKind> decideFileDialogKind(LogSink log)
{
    const std::optional<uint> version = co_await FileChooserPortal(portalBus()).version();
    if (version)
        co_return settle(FileDialogKind::portal, log,
                         QStringLiteral("file dialogs: the desktop's file chooser portal (version %1)").arg(*version));
    co_return settle(FileDialogKind::toolkit, log,
                     QStringLiteral("file dialogs: the toolkit's own (no file chooser portal on the session bus)"));
}

// The next turn of the event loop: what a dialog's closing set going (the
// window system's focus change, deferred deletes) has run by then.
QCoro::Task<> nextTurn()
{
    QTimer turn;
    turn.setSingleShot(true);
    turn.start(0);
    co_await qCoro(&turn, &QTimer::timeout);
}

SharedTask<FileDialogKind>::Starter decider(LogSink log)
{
    return [log] { return decideFileDialogKind(log); };
}

}  // namespace platform_file_dialog_setup

QCoro::Task<FileDialogKind> fileDialogKind(LogSink log)
{
    DialogChoice& choice = dialogChoice();
    if (choice.kind)
        co_return *choice.kind;
    if (!portalBus().isConnected())
        co_return settle(FileDialogKind::toolkit, log, QStringLiteral("file dialogs: the toolkit's own (no session bus)"));
    co_return co_await choice.deciding.run(decider(std::move(log)));
}

void forgetFileDialogKind()
{
    dialogChoice().kind.reset();
    dialogChoice().parentlessSaid = false;
    QDBusConnection::disconnectFromBus(portalConnectionName());
}

QCoro::Task<std::optional<PortalFileAnswer>> askFileChooserPortal(PortalFileQuestion question, LogSink log)
{
    if (co_await fileDialogKind(log) != FileDialogKind::portal)
        co_return std::nullopt;
    // The parent lives until the answer: on Wayland the window's export is
    // withdrawn when the dialog has closed.
    const QPointer<QWidget> owner = fileDialogOwner();
    const PortalParent parent(owner ? owner->windowHandle() : nullptr);
    question.parentWindow = parent.handle();
    if (!parent.failure().isEmpty() && !dialogChoice().parentlessSaid) {
        dialogChoice().parentlessSaid = true;
        emitLog(log, QStringLiteral("file dialogs: the portal's dialog has no parent window (%1)").arg(parent.failure()));
    }
    PortalFileAnswer answer = co_await FileChooserPortal(portalBus()).ask(std::move(question));
    if (answer.outcome != PortalFileAnswer::Outcome::failed) {
        co_await handBackActivation(owner);
        co_return answer;
    }
    emitLog(log, QStringLiteral("file dialogs: the file chooser portal failed (%1); the toolkit's own from now on").arg(answer.error));
    dialogChoice().kind = FileDialogKind::toolkit;
    co_return std::nullopt;
}

QFileDialog* newFileDialog(const QString& title, const QString& start)
{
    auto* dialog = new QFileDialog(fileDialogOwner(), title, start);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    return dialog;
}

QCoro::Task<QStringList> runFileDialog(QFileDialog* opened)
{
    const QPointer<QFileDialog> dialog(opened);
    const QPointer<QWidget> owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (!dialog)
        co_return QStringList();
    const QStringList chosen = result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
    // A list still open over the closed dialog (its name field's
    // completions, when Return took a typed name) goes at once, before the
    // window system's word on the next active window arrives: while a
    // popup is open the toolkit's widgets take no note of that word, and the
    // popup closing after it leaves the owner window taking the keys with
    // no widget focused.
    for (QWidget* popup = QApplication::activePopupWidget(); popup; ) {
        popup->close();
        QWidget* next = QApplication::activePopupWidget();
        popup = next != popup ? next : nullptr;
    }
    // Out of the dialog's own signal, its window goes at once: a focus
    // change the window system still sends it cannot make a closed dialog
    // the active window again.
    co_await nextTurn();
    delete dialog.data();
    co_await handBackActivation(owner);
    co_return chosen;
}

QCoro::Task<> handBackActivation(QPointer<QWidget> owner)
{
    if (QApplication::activeWindow() == nullptr)
        co_await nextTurn();
    if (!owner || QApplication::activeWindow() || !owner->isVisible() || owner->isMinimized())
        co_return;
    owner->activateWindow();
}

void setFileDialogPalette(FileDialogPalette palette)
{
    dialogPalette() = std::move(palette);
}

void setFileDialogSizeText(FileDialogSizeText text)
{
    dialogSizeText() = std::move(text);
}

QWidget* fileDialogOwner()
{
    if (AppWindowIo* io = appWindow(); io && io->window())
        return io->window()->window();
    // Never a dialog: a file dialog that has just closed may still be the
    // active window, and a dialog owned by it would go when it goes.
    QWidget* active = QApplication::activeWindow();
    while (qobject_cast<QDialog*>(active))
        active = active->parentWidget() ? active->parentWidget()->window() : nullptr;
    return active;
}

void prepareFileDialog(QFileDialog* dialog, const QLocale& locale)
{
    QWidget* owner = dialog->parentWidget() ? dialog->parentWidget()->window() : fileDialogOwner();
    // The toolkit's dialog follows the window's theme (a dark window gets a
    // dark dialog); a portal dialog is drawn by the desktop and ignores it.
    if (const FileDialogPalette& palette = dialogPalette()) {
        dialog->setPalette(palette(owner ? owner : dialog, dialog->palette()));
        new QuestionColours(dialog);
    }
    dialog->setLocale(locale);
    dialog->setProxyModel(new LocalFormats(locale, dialog));
    // Room for a whole size and date in the detail view; the kind, size and
    // date as wide as they are, the name taking the rest.
    if (auto* list = dialog->findChild<QTreeView*>()) {
        QHeaderView* header = list->header();
        header->setMinimumSectionSize(list->fontMetrics().horizontalAdvance(QStringLiteral("000,0 MiB  ")));
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    // Wide enough for the name, size, kind and date columns side by side
    // (the toolkit's own size cuts the kind short), never wider than the
    // window it belongs to.
    QSize size(820, 520);
    if (owner)
        size = size.boundedTo(owner->size() - QSize(40, 40)).expandedTo(dialog->minimumSizeHint());
    dialog->resize(size);
}
