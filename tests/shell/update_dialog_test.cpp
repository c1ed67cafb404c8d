// The update dialog offscreen over the harness's update manager, its facts
// set by the test and announced through the manager, its three calls on the
// manager recorded: the notes, the offer and its actions, mandatory and
// silent dialogs that refuse to close, the install that continues by itself
// once, the manual route, progress, failures and the repair title.
#include "shell/tool_pages_fixture.h"
#include "support/fill_recorder.h"
#include "support/glyph_ink.h"
#include "ui/icon_font.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/theme.h"
#include "ui/ui_scale.h"
#include "ui/widgets/update_dialog.h"

#include <QKeyEvent>
#include <QPointer>
#include <QProgressBar>

#include <QImage>
#include <gtest/gtest.h>

namespace {

struct DialogFixture : ToolPagesFixture {
    UpdateDialogFacts facts;
    QStringList calls;   // "download", "install", "downloadAndInstall", "accept", "dismiss", "quit"
    QPointer<UpdateDialog> dialog;
    bool closed() const { return !dialog || !dialog->isVisible(); }

    UpdateDialog* open(bool withQuit)
    {
        auto note = [this](const char* what) { return [this, what] { calls << QString::fromLatin1(what); }; };
        const UpdateDialogSource source{[this] { return facts; },
                                        {note("download"), note("install"), note("downloadAndInstall")}};
        dialog = new UpdateDialog(h->updateManager(), source, AppLanguage::ru, note("accept"), note("dismiss"),
                                  withQuit ? std::function<void()>(note("quit")) : std::function<void()>(), &window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        announce();
        dialog->open();
        settlePages();
        return dialog;
    }
    void announce()
    {
        emit h->updateManager().changed();
        settlePages();
    }
    QStringList buttons() const
    {
        QStringList keys;
        for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
            if (b->objectName().startsWith(QStringLiteral("update_action_")))
                keys << b->objectName().mid(14);
        return keys;
    }
    void press(const char* action)
    {
        auto* b = dialog->findChild<QAbstractButton*>(QStringLiteral("update_action_") + QString::fromLatin1(action));
        ASSERT_NE(b, nullptr) << action;
        b->click();
        settlePages();
    }
    QString title() const { return dialog->titleLabel()->text(); }
    QString textKey() const
    {
        auto* label = dialog->findChild<TextLabel*>(QStringLiteral("update_text"));
        return label ? label->property("key").toString() : QString();
    }
    QString s(const char* key) const { return Strings(AppLanguage::ru).get(QString::fromLatin1(key)); }
};

void pressEscape(QWidget* w)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    settlePages();
}

}  // namespace

TEST(UpdateNotes, SplitIntoSentencesAndLines)
{
    EXPECT_EQ(updateNoteLines(QStringLiteral("Faster connect. Fewer drops.\nNew icons")),
              (QStringList{"Faster connect", "Fewer drops", "New icons"}));
    EXPECT_EQ(updateNoteLines(QStringLiteral("Really? Yes!  Done..\r\n\n  Tail.  ")),
              (QStringList{"Really?", "Yes!", "Done.", "Tail"}));
    EXPECT_TRUE(updateNoteLines(QStringLiteral("   \n ")).isEmpty());
    EXPECT_EQ(updatePercent(0.456), QStringLiteral("46%"));
    EXPECT_EQ(updatePercent(0.125), QStringLiteral("13%"));
    EXPECT_EQ(updatePercent(1.0), QStringLiteral("100%"));
}

TEST(UpdateDialogView, AnOptionalOfferShowsItsNotesAndFollowsTheDownload)
{
    DialogFixture f;
    f.facts.state = UpdateState::available;
    f.facts.version = QStringLiteral("0.2.0");
    f.facts.notes = QStringLiteral("Faster connect. Fewer drops.\nNew icons");
    f.open(true);
    EXPECT_EQ(f.title(), g3s(f.h->strings(), QStringLiteral("update_title")));
    EXPECT_EQ(f.dialog->findChildren<QWidget*>(QStringLiteral("update_note")).size(), 3);
    EXPECT_NE(childOf(f.dialog, QStringLiteral("update_whats_new")), nullptr);
    EXPECT_NE(childOf(f.dialog, QStringLiteral("update_version")), nullptr);
    EXPECT_EQ(childOf(f.dialog, QStringLiteral("update_mandatory_lead")), nullptr);
    EXPECT_EQ(f.buttons(), (QStringList{"later", "update"}));

    f.press("update");
    EXPECT_EQ(f.calls, (QStringList{"accept", "download"}));
    EXPECT_TRUE(f.dialog->isVisible());

    f.facts.state = UpdateState::downloading;
    f.announce();
    EXPECT_TRUE(f.buttons().isEmpty());
    EXPECT_EQ(labelText(f.dialog, QStringLiteral("update_progress_text")), f.s("update_downloading"));
    EXPECT_EQ(childOf(f.dialog, QStringLiteral("update_progress_percent")), nullptr);   // none before progress
    EXPECT_EQ(childOf<QProgressBar>(f.dialog, QStringLiteral("update_progress_bar"))->maximum(), 0);
    f.facts.progress = 0.456;
    f.announce();
    EXPECT_EQ(labelText(f.dialog, QStringLiteral("update_progress_percent")), QStringLiteral("46%"));
    {
        // Drawn: the fill in the primary colour up to 46 %, the rest the track, and 4 px corners.
        auto* bar = childOf<QProgressBar>(f.dialog, QStringLiteral("update_progress_bar"));
        bar->resize(200, 8);
        QImage image(bar->size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        bar->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QColor primary = AppTheme::of(bar).scheme.primary;
        EXPECT_EQ(image.pixelColor(40, 4).rgb(), primary.rgb());
        EXPECT_NE(image.pixelColor(160, 4).rgb(), primary.rgb());
        EXPECT_GT(image.pixelColor(160, 4).alpha(), 0) << "the track";
        EXPECT_LT(image.pixelColor(0, 0).alpha(), 128) << "a rounded corner";
    }

    f.facts.state = UpdateState::readyToInstall;
    f.facts.progress.reset();
    f.announce();
    EXPECT_EQ(f.textKey(), QStringLiteral("update_ready"));
    EXPECT_EQ(f.buttons(), (QStringList{"later", "install"}));
    f.press("install");
    EXPECT_EQ(f.calls.last(), QStringLiteral("install"));

    f.press("later");
    EXPECT_EQ(f.calls.last(), QStringLiteral("dismiss"));
    EXPECT_TRUE(f.closed());
}

// The notes' heading and their check marks start at one edge: no mark stands
// out to the left of the heading.
TEST(UpdateDialogView, TheNotesHeadingAndItsMarksStartTogether)
{
    DialogFixture f;
    f.facts.state = UpdateState::available;
    f.facts.version = QStringLiteral("0.2.0");
    f.facts.notes = QStringLiteral("Faster connect. Fewer drops.");
    f.open(false);
    QWidget* heading = childOf(f.dialog, QStringLiteral("update_whats_new"));
    ASSERT_NE(heading, nullptr);
    auto* words = heading->findChild<TextLabel*>();
    ASSERT_NE(words, nullptr);
    const QList<QWidget*> notes = f.dialog->findChildren<QWidget*>(QStringLiteral("update_note"));
    ASSERT_EQ(notes.size(), 2);
    for (QWidget* note : notes) {
        auto* mark = note->findChild<KitGlyph*>();
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(mark->mapTo(f.dialog, QPoint()).x(), words->mapTo(f.dialog, QPoint()).x());
    }
}

TEST(UpdateDialogView, BlankNotesShowNoList)
{
    DialogFixture f;
    f.facts.state = UpdateState::available;
    f.facts.notes = QStringLiteral("  \n ");
    f.open(false);
    EXPECT_EQ(childOf(f.dialog, QStringLiteral("update_whats_new")), nullptr);
    EXPECT_EQ(childOf(f.dialog, QStringLiteral("update_note")), nullptr);
    EXPECT_EQ(childOf(f.dialog, QStringLiteral("update_version")), nullptr);   // no version known
}

TEST(UpdateDialogView, AMandatoryUpdateCannotBePutOffAndInstallsOnceWhenReady)
{
    DialogFixture f;
    f.facts.state = UpdateState::mandatory;
    f.facts.mandatory = true;
    f.facts.version = QStringLiteral("0.2.0");
    f.open(true);
    EXPECT_EQ(f.title(), f.s("update_mandatory_title"));
    EXPECT_NE(childOf(f.dialog, QStringLiteral("update_mandatory_lead")), nullptr);
    EXPECT_EQ(f.buttons(), QStringList{QStringLiteral("update")});

    pressEscape(f.dialog);
    f.dialog->reject();   // the overlay's tap outside ends here too
    settlePages();
    EXPECT_FALSE(f.closed());

    f.press("update");
    EXPECT_EQ(f.calls, (QStringList{"accept", "downloadAndInstall"}));

    f.facts.state = UpdateState::readyToInstall;
    f.announce();
    EXPECT_TRUE(f.buttons().isEmpty());
    EXPECT_EQ(labelText(f.dialog, QStringLiteral("update_progress_text")), f.s("update_installing"));
    EXPECT_EQ(f.calls.count(QStringLiteral("install")), 1);
    f.announce();
    f.announce();
    EXPECT_EQ(f.calls.count(QStringLiteral("install")), 1);

    // A failure offers Quit (from the shell) and a retry that downloads and installs.
    f.facts.state = UpdateState::failed;
    f.facts.networkFailure = true;
    f.announce();
    EXPECT_EQ(f.buttons(), (QStringList{"quit", "retry"}));
    f.press("retry");
    EXPECT_EQ(f.calls.last(), QStringLiteral("downloadAndInstall"));
    f.press("quit");
    EXPECT_EQ(f.calls.last(), QStringLiteral("quit"));
}

namespace {

// The dialog's badge paints its fill and its glyph in the colours of `tone`.
void expectBadgeTone(G3Badge* badge, G3Tone tone)
{
    const PaintedColours painted = paintedColours(badge);
    ASSERT_FALSE(painted.fills.isEmpty());
    ASSERT_FALSE(painted.inks.isEmpty());
    const ToneColors want = g3ToneColors(badge, tone);
    EXPECT_EQ(painted.fills.first(), want.background);
    EXPECT_EQ(painted.inks.last(), want.foreground);
}

// The shape of the glyph the header badge draws (52 px round, a 24 px glyph).
QImage badgeGlyph(G3Badge* badge)
{
    const double side = UiScaleBox::px(badge, 24);
    return glyphInk(renderedWidget(badge), side, QPoint(badge->width() / 2, int((badge->height() - side) / 4)));
}

}  // namespace

TEST(UpdateDialogView, AnOfferTurningMandatoryTakesTheWarnBadge)
{
    ASSERT_FALSE(registerIconFont());
    DialogFixture f;
    f.facts.state = UpdateState::available;
    f.facts.version = QStringLiteral("0.2.0");
    f.open(true);
    auto* badge = qobject_cast<G3Badge*>(f.dialog->header());
    ASSERT_NE(badge, nullptr);
    expectBadgeTone(badge, G3Tone::brand);
    const QImage offerGlyph = badgeGlyph(badge);
    ASSERT_GT(inkCount(offerGlyph), 10);

    f.facts.state = UpdateState::mandatory;
    f.facts.mandatory = true;
    f.announce();
    EXPECT_EQ(f.title(), f.s("update_mandatory_title"));
    expectBadgeTone(badge, G3Tone::warn);
    EXPECT_GT(inkMismatch(badgeGlyph(badge), offerGlyph), 0.2);
}

TEST(UpdateDialogView, TheManualRouteWithAndWithoutQuit)
{
    for (bool withQuit : {true, false}) {
        DialogFixture f;
        f.facts.state = UpdateState::readyToInstall;
        f.facts.mandatory = true;
        f.facts.manualRoute = DmgOutcome::notInApplications;
        f.open(withQuit);
        EXPECT_EQ(f.textKey(), QStringLiteral("update_manual_not_in_apps"));
        EXPECT_EQ(f.buttons(), withQuit ? (QStringList{"quit", "open_dmg"}) : QStringList{"open_dmg"});
        EXPECT_EQ(f.calls.count(QStringLiteral("install")), 0);   // the manual route waits for the press
        f.press("open_dmg");
        EXPECT_EQ(f.calls.last(), QStringLiteral("install"));
    }
    DialogFixture f;
    f.facts.state = UpdateState::readyToInstall;
    f.facts.manualRoute = DmgOutcome::swapFailed;
    f.open(false);
    EXPECT_EQ(f.textKey(), QStringLiteral("update_manual_failed"));
    EXPECT_EQ(f.buttons(), (QStringList{"later", "open_dmg"}));
    f.facts.installing = true;
    f.announce();
    EXPECT_TRUE(f.buttons().isEmpty());
    EXPECT_EQ(labelText(f.dialog, QStringLiteral("update_progress_text")), f.s("update_manual_opening"));
}

TEST(UpdateDialogView, AnInstallStoppedAtTheAdministratorsPromptSaysSoAndOffersItAgain)
{
    for (bool mandatory : {false, true}) {
        DialogFixture f;
        f.facts.state = UpdateState::readyToInstall;
        f.facts.mandatory = mandatory;
        f.facts.installing = true;
        f.open(false);
        const int installs = int(f.calls.count(QStringLiteral("install")));
        f.facts.installing = false;
        f.facts.installCancelled = true;
        f.announce();
        EXPECT_EQ(f.textKey(), QStringLiteral("update_install_cancelled")) << mandatory;
        EXPECT_EQ(f.buttons(), mandatory ? QStringList{"install"} : (QStringList{"later", "install"})) << mandatory;
        EXPECT_EQ(f.calls.count(QStringLiteral("install")), installs) << "nothing is asked again by itself";
        f.press("install");
        EXPECT_EQ(f.calls.last(), QStringLiteral("install"));
    }
}

TEST(UpdateDialogView, FailuresNameTheirCause)
{
    DialogFixture f;
    f.facts.state = UpdateState::failed;
    f.facts.networkFailure = true;
    f.facts.diskShortfallMb = 120;
    f.open(false);
    // A failed optional update no longer announces an update above its failure.
    EXPECT_EQ(f.title(), g3s(f.h->strings(), QStringLiteral("update_failed_title")));
    EXPECT_NE(f.title(), g3s(f.h->strings(), QStringLiteral("update_title")));
    EXPECT_EQ(f.textKey(), QStringLiteral("update_failed_disk"));
    EXPECT_EQ(labelText(f.dialog, QStringLiteral("update_text")), f.h->strings().fill("update_failed_disk", "n", 120));
    EXPECT_EQ(f.buttons(), (QStringList{"later", "retry"}));
    f.press("retry");
    EXPECT_EQ(f.calls, QStringList{QStringLiteral("download")});   // no accept on a retry

    f.facts.diskShortfallMb.reset();
    f.announce();
    EXPECT_EQ(f.textKey(), QStringLiteral("update_failed_network"));
    f.facts.networkFailure = false;
    f.announce();
    EXPECT_EQ(f.textKey(), QStringLiteral("update_failed_checksum"));

    f.facts.rejected = true;
    f.announce();
    EXPECT_EQ(f.textKey(), QStringLiteral("update_failed_rejected"));
    EXPECT_EQ(f.buttons(), QStringList{QStringLiteral("close")});
    EXPECT_EQ(f.title(), g3s(f.h->strings(), QStringLiteral("update_failed_title")));
    // Refused by the installer because this version is already in place: said so, not as a forgery.
    f.facts.alreadyInstalled = true;
    f.announce();
    EXPECT_EQ(f.textKey(), QStringLiteral("update_failed_not_newer"));
    EXPECT_EQ(f.buttons(), QStringList{QStringLiteral("close")});
    f.press("close");
    EXPECT_TRUE(f.closed());
    EXPECT_FALSE(f.calls.contains(QStringLiteral("dismiss")));
}

TEST(UpdateDialogView, SilentShowsNoActionsAndCannotBeClosed)
{
    DialogFixture f;
    f.facts.state = UpdateState::available;
    f.facts.silent = true;
    f.facts.version = QStringLiteral("0.2.0");
    f.open(true);
    EXPECT_EQ(f.title(), f.s("update_auto_title"));
    EXPECT_EQ(f.textKey(), QStringLiteral("update_auto_body"));
    EXPECT_TRUE(f.buttons().isEmpty());
    EXPECT_EQ(childOf(f.dialog, QStringLiteral("update_version")), nullptr);
    pressEscape(f.dialog);
    f.dialog->reject();
    settlePages();
    EXPECT_FALSE(f.closed());
    f.facts.state = UpdateState::failed;
    f.announce();
    EXPECT_TRUE(f.buttons().isEmpty());
}

TEST(UpdateDialogView, TheRepairTitleHoldsInEveryState)
{
    DialogFixture f;
    f.facts.repairMode = true;
    f.facts.silent = true;
    f.open(false);
    EXPECT_EQ(f.textKey(), QStringLiteral("repair_auto_body"));
    for (UpdateState state : {UpdateState::available, UpdateState::downloading, UpdateState::verifying,
                              UpdateState::readyToInstall, UpdateState::failed}) {
        for (bool silent : {true, false}) {
            f.facts.state = state;
            f.facts.silent = silent;
            f.announce();
            EXPECT_EQ(f.title(), f.s("repair_auto_title")) << updateStateName(state).toStdString();
        }
    }
}
