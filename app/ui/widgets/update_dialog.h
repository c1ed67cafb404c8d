// The one modal through which the user meets an update: it offers a newer
// release with its notes, follows the download and verification, offers
// the install or the manual install, shows failures with a retry, and shows
// the silent variant while an automatic install runs. A live view of the
// update manager: one dialog passes through every state of an update.
#pragma once

#include "core/dmg_update.h"
#include "core/update_manager.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/strings.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

// What the dialog reads from the manager on every build.
struct UpdateDialogFacts {
    UpdateState state = UpdateState::idle;
    bool mandatory = false;
    bool silent = false;
    bool repairMode = false;
    bool installing = false;
    QString version;   // the target version, else the manifest's, else empty
    QString notes;
    std::optional<double> progress;
    std::optional<DmgOutcome> manualRoute;
    std::optional<qint64> diskShortfallMb;
    bool rejected = false;
    // Rejected because the installed version is not older than the update
    // (another user's update got there first).
    bool alreadyInstalled = false;
    bool networkFailure = false;
    // The last install stopped at the administrator's prompt.
    bool installCancelled = false;

    static UpdateDialogFacts of(const UpdateManager& manager);
};

// The three calls the dialog makes on the manager; it never awaits them.
struct UpdateDialogActions {
    std::function<void()> download;
    std::function<void()> install;
    std::function<void()> downloadAndInstall;

    static UpdateDialogActions of(UpdateManager& manager, std::function<void(const QString&)> log = {});
};

// The release notes as check rows: split after ".", "!" or "?" followed by
// blanks and at line breaks; pieces trimmed, one trailing "." dropped, empty ones left out.
QStringList updateNoteLines(const QString& notes);
// The fraction as a whole percentage, halves away from zero ("46%").
QString updatePercent(double fraction);

// What the dialog shows and what it calls; the program reads both off the update manager.
struct UpdateDialogSource {
    std::function<UpdateDialogFacts()> facts;
    UpdateDialogActions actions;

    static UpdateDialogSource of(UpdateManager& manager, std::function<void(const QString&)> log = {});
};

class UpdateDialog : public G3Dialog {
    Q_OBJECT
public:
    // Rebuilds each time `manager` notifies, from what `source` reads then.
    UpdateDialog(UpdateManager& manager, UpdateDialogSource source, AppLanguage language,
                 std::function<void()> onAccept, std::function<void()> onDismiss, std::function<void()> onQuit,
                 QWidget* parent);
    ~UpdateDialog() override;

    void reject() override;

private:
    UpdateDialog(UpdateManager& manager, UpdateDialogSource source, AppLanguage language,
                 std::function<void()> onAccept, std::function<void()> onDismiss, std::function<void()> onQuit,
                 QWidget* parent, QWidget* host);
    void rebuild();
    QString titleText(const UpdateDialogFacts& f) const;
    QWidget* mainBlock(const UpdateDialogFacts& f, bool offerView);
    QWidget* progressBlock(const QString& text, std::optional<double> fraction);
    QList<KitButton*> actionButtons(const UpdateDialogFacts& f);
    void closeWith(int result);

    UpdateManager& manager_;
    Strings strings_;
    std::function<void()> onAccept_, onDismiss_, onQuit_;
    std::function<UpdateDialogFacts()> facts_;
    UpdateDialogActions actions_;
    QWidget* host_ = nullptr;
    QWidget* body_ = nullptr;
    int listener_ = -1;
    bool mandatoryContinued_ = false;
};

// Shows the dialog as a modal over `context`; completes when it closes.
// `onQuit` may be empty (the settings tab has none).
QCoro::Task<> showUpdateDialog(QWidget* context, AppLanguage language, UpdateManager& manager,
                               std::function<void()> onAccept, std::function<void()> onDismiss,
                               std::function<void()> onQuit = {}, std::function<void(const QString&)> log = {});
