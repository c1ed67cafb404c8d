// The attach and save dialogs of the support chat in the UI language. The
// toolkit's file dialog draws its own texts (labels, buttons, column heads,
// tool tips) in English; while it is open a translator gives them in the UI
// language, and the window is titled with the chat's own text.
#pragma once

#include "core/sinks.h"
#include "platform/image_pick.h"
#include "ui/strings.h"

#include <QHash>
#include <QLocale>
#include <QTranslator>

#include <functional>

// The toolkit texts of a file dialog in another language, by their source
// text (whatever the context); texts it does not know stay as they are.
class DialogTextTranslator : public QTranslator {
public:
    DialogTextTranslator(QHash<QString, QString> texts, QObject* parent = nullptr);
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return texts_.isEmpty(); }

private:
    QHash<QString, QString> texts_;
};

// The Russian of the file dialog's own texts.
const QHash<QString, QString>& fileDialogTextsRu();

// How a file dialog in the UI language writes sizes and dates: the system's
// locale where it speaks that language (a user's own regional habits stay),
// else the language's own (Russian units and dates in a Russian window on an
// English system).
QLocale fileDialogLocale(AppLanguage language);

// The composer's attach dialog: in the language `language` answers when it
// opens, titled with "support_attach", starting in the pictures folder (home
// without one). `open` is the dialog itself (the platform's when empty, which
// says in `log` which dialog the program shows when it is the first one).
OpenFileDialog supportAttachDialog(std::function<AppLanguage()> language,
                                   std::function<QCoro::Task<std::optional<QString>>(QStringList, QString)> open = {},
                                   LogSink log = {});

// A save dialog: the suggested name and the window title → the chosen path.
using SaveFileDialog = std::function<QCoro::Task<std::optional<QString>>(QString suggestedName, QString title)>;

// The chat's save dialog for a file of the feed: in the language `language`
// answers when it opens, titled with "support_file_save", starting in the
// downloads folder (home without one) with the suggested name. `save` is the
// dialog itself (the platform's when empty, said in `log` as the attach
// dialog's).
std::function<QCoro::Task<std::optional<QString>>(QString suggestedName)>
supportSaveDialog(std::function<AppLanguage()> language, SaveFileDialog save = {}, LogSink log = {});
