#include "ui/screens/support_file_dialog.h"

#include "platform/file_save_io.h"

#include <QCoreApplication>

#include <memory>

DialogTextTranslator::DialogTextTranslator(QHash<QString, QString> texts, QObject* parent)
    : QTranslator(parent), texts_(std::move(texts))
{
}

QString DialogTextTranslator::translate(const char*, const char* sourceText, const char*, int) const
{
    return texts_.value(QString::fromUtf8(sourceText));
}

const QHash<QString, QString>& fileDialogTextsRu()
{
    static const QHash<QString, QString> texts = {
        {QStringLiteral("Look in:"), QStringLiteral("Папка:")},
        {QStringLiteral("File &name:"), QStringLiteral("&Имя файла:")},
        {QStringLiteral("Files of type:"), QStringLiteral("Тип файлов:")},
        {QStringLiteral("Directory:"), QStringLiteral("Папка:")},
        {QStringLiteral("&Open"), QStringLiteral("&Открыть")},
        {QStringLiteral("Open"), QStringLiteral("Открыть")},
        {QStringLiteral("&Choose"), QStringLiteral("&Выбрать")},
        {QStringLiteral("&Save"), QStringLiteral("&Сохранить")},
        {QStringLiteral("Save"), QStringLiteral("Сохранить")},
        {QStringLiteral("Cancel"), QStringLiteral("Отмена")},
        {QStringLiteral("&Cancel"), QStringLiteral("О&тмена")},
        {QStringLiteral("Back"), QStringLiteral("Назад")},
        {QStringLiteral("Go back"), QStringLiteral("Назад")},
        {QStringLiteral("Forward"), QStringLiteral("Вперёд")},
        {QStringLiteral("Go forward"), QStringLiteral("Вперёд")},
        {QStringLiteral("Parent Directory"), QStringLiteral("Папка выше")},
        {QStringLiteral("Go to the parent directory"), QStringLiteral("Перейти в папку выше")},
        {QStringLiteral("Create New Folder"), QStringLiteral("Создать папку")},
        {QStringLiteral("Create a New Folder"), QStringLiteral("Создать папку")},
        {QStringLiteral("List View"), QStringLiteral("Список")},
        {QStringLiteral("Change to list view mode"), QStringLiteral("Показать списком")},
        {QStringLiteral("Detail View"), QStringLiteral("Таблица")},
        {QStringLiteral("Change to detail view mode"), QStringLiteral("Показать таблицей")},
        {QStringLiteral("Sidebar"), QStringLiteral("Боковая панель")},
        {QStringLiteral("List of places and bookmarks"), QStringLiteral("Места и закладки")},
        {QStringLiteral("Files"), QStringLiteral("Файлы")},
        {QStringLiteral("Recent Places"), QStringLiteral("Недавние места")},
        {QStringLiteral("&Rename"), QStringLiteral("&Переименовать")},
        {QStringLiteral("&Delete"), QStringLiteral("&Удалить")},
        {QStringLiteral("Show &hidden files"), QStringLiteral("Показывать &скрытые файлы")},
        {QStringLiteral("&New Folder"), QStringLiteral("&Новая папка")},
        {QStringLiteral("New Folder"), QStringLiteral("Новая папка")},
        {QStringLiteral("All Files (*)"), QStringLiteral("Все файлы (*)")},
        {QStringLiteral("Name"), QStringLiteral("Имя")},
        {QStringLiteral("Size"), QStringLiteral("Размер")},
        {QStringLiteral("Type"), QStringLiteral("Тип")},
        {QStringLiteral("Kind"), QStringLiteral("Тип")},
        {QStringLiteral("Date Modified"), QStringLiteral("Изменён")},
        {QStringLiteral("Computer"), QStringLiteral("Компьютер")},
        {QStringLiteral("My Computer"), QStringLiteral("Компьютер")},
        {QStringLiteral("Folder"), QStringLiteral("Папка")},
        {QStringLiteral("File Folder"), QStringLiteral("Папка")},
        {QStringLiteral("Drive"), QStringLiteral("Диск")},
        {QStringLiteral("File"), QStringLiteral("Файл")},
        {QStringLiteral("Unknown"), QStringLiteral("Неизвестно")},
        {QStringLiteral("Are you sure you want to delete '%1'?"), QStringLiteral("Удалить «%1»?")},
        {QStringLiteral("%1\nFile not found.\nPlease verify the correct file name was given."),
         QStringLiteral("%1\nФайл не найден.\nПроверьте, верно ли указано имя файла.")},
        {QStringLiteral("%1 already exists.\nDo you want to replace it?"),
         QStringLiteral("%1 уже есть.\nЗаменить его?")},
        // The buttons of the dialog's own questions (a file to replace, a folder to delete).
        {QStringLiteral("&Yes"), QStringLiteral("&Да")},
        {QStringLiteral("&No"), QStringLiteral("&Нет")},
        {QStringLiteral("%1\nDirectory not found.\nPlease verify the correct directory name was given."),
         QStringLiteral("%1\nПапка не найдена.\nПроверьте, верно ли указано её имя.")},
    };
    return texts;
}

QLocale fileDialogLocale(AppLanguage language)
{
    const QLocale::Language wanted = language == AppLanguage::ru ? QLocale::Russian : QLocale::English;
    const QLocale system = QLocale::system();
    if (system.language() == wanted)
        return system;
    return QLocale(wanted, language == AppLanguage::ru ? QLocale::Russia : QLocale::UnitedStates);
}

namespace {

// The file dialogs' own texts in the language for as long as it lives.
// Installed before the dialog is made and removed when it closes: the
// dialog's texts come through it, the rest of the program's never ask (its
// texts are the app's own).
class DialogLanguage {
public:
    explicit DialogLanguage(AppLanguage language)
    {
        if (language != AppLanguage::ru)
            return;
        translator_ = std::make_unique<DialogTextTranslator>(fileDialogTextsRu());
        QCoreApplication::installTranslator(translator_.get());
    }
    ~DialogLanguage()
    {
        if (translator_)
            QCoreApplication::removeTranslator(translator_.get());
    }
    DialogLanguage(const DialogLanguage&) = delete;
    DialogLanguage& operator=(const DialogLanguage&) = delete;

private:
    std::unique_ptr<DialogTextTranslator> translator_;
};

QCoro::Task<std::optional<QString>> openInLanguage(
    QStringList filters, AppLanguage language,
    std::function<QCoro::Task<std::optional<QString>>(QStringList, QString)> open)
{
    const Strings strings(language);
    if (language == AppLanguage::ru) {
        for (QString& filter : filters)
            filter = fileDialogTextsRu().value(filter, filter);
    }
    const DialogLanguage texts(language);
    co_return co_await open(filters, strings.get(QStringLiteral("support_attach")));
}

// The save dialog with the toolkit's texts in the language, as the attach dialog.
QCoro::Task<std::optional<QString>> saveInLanguage(QString name, AppLanguage language, SaveFileDialog save)
{
    const Strings strings(language);
    const DialogLanguage texts(language);
    co_return co_await save(name, strings.get(QStringLiteral("support_file_save")));
}

}  // namespace

std::function<QCoro::Task<std::optional<QString>>(QString)> supportSaveDialog(std::function<AppLanguage()> language,
                                                                               SaveFileDialog save, LogSink log)
{
    if (!save)
        save = [language, log](QString name, QString title) {
            return chooseSaveLocation(std::move(name), std::move(title),
                                      fileDialogLocale(language ? language() : AppLanguage::en), log);
        };
    return [language = std::move(language), save = std::move(save)](QString name) {
        return saveInLanguage(std::move(name), language ? language() : AppLanguage::en, save);
    };
}

OpenFileDialog supportAttachDialog(std::function<AppLanguage()> language,
                                   std::function<QCoro::Task<std::optional<QString>>(QStringList, QString)> open,
                                   LogSink log)
{
    if (!open)
        open = [language, log](QStringList filters, QString title) {
            return openTitledFileDialog(std::move(filters), std::move(title),
                                        fileDialogLocale(language ? language() : AppLanguage::en), log);
        };
    return [language = std::move(language), open = std::move(open)](QStringList filters) {
        return openInLanguage(std::move(filters), language ? language() : AppLanguage::en, open);
    };
}
