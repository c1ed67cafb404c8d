// The settings tab offscreen over the harness: the about row while checking
// and with a stored notice, the update button (the dialog at once for a
// known update, a new check after a failure, the snack bars), the
// notifications row following the permission, the language switch, a
// refused login-item change, and the rows and the message as the shown
// window draws them.
#include "shell/tool_pages_fixture.h"
#include "shell/shown_app.h"
#include "core/notification_auth.h"
#include "core/update_manager.h"
#include "support/glyph_ink.h"
#include "support/update_states.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/screens/settings_screen.h"
#include "ui/widgets/kit_drop_down.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/update_dialog.h"

#include <QComboBox>
#include <QCryptographicHash>

#include <QChildEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>

#include <gtest/gtest.h>

namespace {

const QString kManifestPath = QStringLiteral("/app/v1/update/manifest");

struct SettingsFixture : ToolPagesFixture {
    SettingsScreen* screen = nullptr;
    HttpResult manifest{503, QStringLiteral("{}"), {}};
    int asked = 0;

    SettingsFixture()
    {
        h.api[kManifestPath] = [this] {
            ++asked;
            return AppControllerPorts::answer(manifest);
        };
        h.updates().readRecord = [] { return AppControllerPorts::answer(std::optional<DownloadedUpdate>()); };
        h.updates().writeRecord = [](std::optional<DownloadedUpdate>) { return AppControllerPorts::answer(true); };
        screen = new SettingsScreen(h.controller());
        stack->push(screen);
        settlePages();
    }
    void offer(const QString& version)
    {
        const Json body = {{"version", version.toStdString()},
                           {"url", ("https://api.tarnwick.test/dl/Tarnwick-" + version + ".dmg").toStdString()},
                           {"sha256", QStringLiteral("ab").repeated(32).toStdString()},
                           {"mandatory", false}};
        manifest = HttpResult{200, QString::fromStdString(body.dump()), {}};
    }
    QString subtitle() const { return labelText(screen, QStringLiteral("settings_about_subtitle")); }
    QAbstractButton* checkButton() const
    {
        return screen->findChild<QAbstractButton*>(QStringLiteral("settings_check_updates"));
    }
    void pressCheck()
    {
        checkButton()->click();
        settlePages(8);
    }
    UpdateDialog* dialog() const
    {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<UpdateDialog*>(w); d && d->isVisible())
                return d;
        return nullptr;
    }
    void refresh()
    {
        h->notifyListeners();
        settlePages();
    }
};

// Counts the views put on the window's message host while it watches.
class MessageViewsAdded : public QObject {
public:
    explicit MessageViewsAdded(QWidget* area) : area_(area) { area->installEventFilter(this); }
    ~MessageViewsAdded() override { area_->removeEventFilter(this); }
    int count() const { return count_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == area_ && event->type() == QEvent::ChildAdded)
            if (auto* child = static_cast<QChildEvent*>(event)->child(); child && child->isWidgetType())
                ++count_;
        return false;
    }

private:
    QWidget* area_;
    int count_ = 0;
};

// The rows of ink (real px) that differ from the colour at `background` in
// `area` of the shown window's image: first and last, -1 when none.
std::pair<int, int> inkRows(const QImage& image, const QRect& area, QPoint background)
{
    return inkRowsOf(inkMask(image, area, background), area);
}

}  // namespace

TEST(SettingsAbout, TheRowShowsTheVersionTheCheckAndTheStoredNotice)
{
    SettingsFixture f;
    auto* about = f.screen->findChild<QWidget*>(QStringLiteral("settings_about"));
    ASSERT_NE(about, nullptr);
    bool titled = false;
    for (TextLabel* l : about->findChildren<TextLabel*>())
        titled |= l->text() == QStringLiteral("Tarnwick 0.1.10 (x64)");
    EXPECT_TRUE(titled);

    struct Case {
        std::optional<QString> notice;
        QString subtitle;
    };
    const Strings s = f.h->strings();
    // No notice first: a stored one replaces the one before, and none is stored yet.
    const Case cases[] = {
        {std::nullopt, s.get("updates_auto_hint")},
        {QStringLiteral("0.1.11"), s.fill("update_notice_badge", "v", QStringLiteral("0.1.11"))},
        {QStringLiteral("0.1.10"), s.get("updates_auto_hint")},
        {QStringLiteral("x.y"), s.get("updates_auto_hint")},
    };
    for (const Case& c : cases) {
        if (c.notice)
            f.h.restoreUpdateSettings(Json{{"updateNotice", c.notice->toStdString()}});
        f.refresh();
        EXPECT_EQ(f.subtitle(), c.subtitle) << c.notice.value_or("none").toStdString();
    }

    UpdateStates updates(f.h);
    updates.checking();
    settlePages();
    EXPECT_EQ(f.subtitle(), s.get("updates_checking"));
    EXPECT_FALSE(f.checkButton()->isEnabled());
    updates.idle();
    settlePages();
    EXPECT_TRUE(f.checkButton()->isEnabled());
}

TEST(SettingsUpdateCheck, AKnownUpdateOpensTheDialogWithoutANewCheck)
{
    SettingsFixture f;
    UpdateStates(f.h).available(QStringLiteral("0.2.0"));
    settlePages();
    f.pressCheck();
    EXPECT_EQ(f.asked, 0);
    ASSERT_NE(f.dialog(), nullptr);
    f.dialog()->findChild<QAbstractButton*>(QStringLiteral("update_action_later"))->click();
    settlePages();
    EXPECT_EQ(f.dialog(), nullptr);
}

TEST(SettingsUpdateCheck, ACheckKeepsThePageItsRowsAndWhereItIsScrolled)
{
    SettingsFixture f;
    f.screen->window()->resize(1100, 420);
    settlePages();
    auto* scroll = f.screen->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    QAbstractButton* button = f.checkButton();
    auto* autostart = f.screen->findChild<QAbstractButton*>(QStringLiteral("settings_autostart"));

    f.pressCheck();   // checking, then failed: the row shows both on the same widgets
    UpdateStates updates(f.h);
    updates.checking();
    settlePages();
    EXPECT_FALSE(f.checkButton()->isEnabled());
    updates.idle();
    f.h->setAutoConnect(true);
    settlePages();

    EXPECT_EQ(f.screen->findChild<QScrollArea*>(), scroll);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(f.checkButton(), button);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(f.screen->findChild<QAbstractButton*>(QStringLiteral("settings_autostart")), autostart);
    EXPECT_TRUE(f.screen->findChild<QAbstractButton*>(QStringLiteral("settings_autoconnect"))->isChecked());
}

TEST(SettingsUpdateCheck, ACheckSaysWhatItFound)
{
    SettingsFixture f;
    f.pressCheck();   // the endpoint fails
    EXPECT_EQ(f.asked, 1);
    EXPECT_EQ(f.snackKey(), QStringLiteral("updates_check_failed"));
    EXPECT_EQ(f.dialog(), nullptr);

    // After a failure the button checks again instead of reopening the old failure.
    UpdateStates updates(f.h);
    updates.failed();
    f.offer(QStringLiteral("0.1.10"));
    f.pressCheck();
    EXPECT_EQ(f.asked, 2);
    EXPECT_EQ(f.snackKey(), QStringLiteral("no_updates"));

    updates.failed();
    f.offer(QStringLiteral("0.2.0"));
    f.pressCheck();
    EXPECT_EQ(f.asked, 3);
    ASSERT_NE(f.dialog(), nullptr);
    EXPECT_EQ(f.dialog()->findChild<QWidget*>(QStringLiteral("update_action_update")) != nullptr, true);
    f.dialog()->findChild<QAbstractButton*>(QStringLiteral("update_action_later"))->click();
    settlePages();

    // A failed silent install is not checked over: its dialog opens.
    updates.failed(QStringLiteral("0.2.0"));
    f.h->updateManager().armSilentAutoInstall(QStringLiteral("test"));
    f.pressCheck();
    EXPECT_EQ(f.asked, 3);
    EXPECT_NE(f.dialog(), nullptr);
    f.h->updateManager().disarmSilentAutoInstall();
}

// The whole way as the user goes it, over the harness's update manager and
// its disk-image platform: the offer, an image refused by its check, and a
// new check while the server still offers that release.
TEST(SettingsUpdateCheck, ARefusedReleaseIsNeverCalledNoUpdates)
{
    SettingsFixture f;
    f.h.dmg->inspectOutcome = DmgOutcome::badSignature;
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(f.h.dmg->served, QCryptographicHash::Sha256).toHex());
    const Json body = {{"version", "0.2.0"},
                       {"url", "https://api.tarnwick.test/dl/Tarnwick-0.2.0.dmg"},
                       {"sha256", sha.toStdString()},
                       {"mandatory", false}};
    f.manifest = HttpResult{200, QString::fromStdString(body.dump()), {}};
    const Strings s = f.h->strings();
    f.pressCheck();
    ASSERT_NE(f.dialog(), nullptr);
    EXPECT_EQ(f.dialog()->titleLabel()->text(), g3s(s, QStringLiteral("update_title")));
    EXPECT_EQ(labelText(f.dialog(), QStringLiteral("update_version")).isEmpty(), false);
    f.dialog()->findChild<QAbstractButton*>(QStringLiteral("update_action_update"))->click();
    for (int i = 0; i < 8; ++i) {   // the download, its check of the image and the refusal
        f.h.drain();
        settlePages();
    }

    // The failure in the dialog's own words, under its own title: no offer stands above it.
    UpdateDialog* dialog = f.dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->titleLabel()->text(), g3s(s, QStringLiteral("update_failed_title")));
    EXPECT_EQ(labelText(dialog, QStringLiteral("update_text")), s.get("update_failed_rejected"));
    EXPECT_EQ(dialog->findChild<QWidget*>(QStringLiteral("update_version")), nullptr);
    dialog->findChild<QAbstractButton*>(QStringLiteral("update_action_close"))->click();
    settlePages();
    EXPECT_EQ(f.dialog(), nullptr);
    EXPECT_EQ(f.subtitle(), s.get("updates_auto_hint"));

    // Asked again, the server offers the same bytes: they are not installed, and that is what the page says.
    f.pressCheck();
    EXPECT_EQ(f.dialog(), nullptr);
    ASSERT_EQ(f.snackKey(), QStringLiteral("update_failed_rejected"));
    auto* text = MessageHost::of(f.stack)->current()->findChild<TextLabel*>(QStringLiteral("snack_bar_text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), s.get("update_failed_rejected"));
}

// The row names the version an earlier answer offered; a check that now gets
// no release must not contradict it with "no updates".
TEST(SettingsUpdateCheck, AStandingNoticeIsNamedWhenTheCheckGetsNoRelease)
{
    SettingsFixture f;
    f.h.restoreUpdateSettings(Json{{"updateNotice", "0.1.11"}});
    f.refresh();
    const Strings s = f.h->strings();
    ASSERT_EQ(f.subtitle(), s.fill("update_notice_badge", "v", QStringLiteral("0.1.11")));
    f.manifest = HttpResult{204, QString(), {}};
    f.pressCheck();
    ASSERT_EQ(f.snackKey(), QStringLiteral("update_offer_unavailable"));
    auto* text = MessageHost::of(f.stack)->current()->findChild<TextLabel*>(QStringLiteral("snack_bar_text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), s.fill("update_offer_unavailable", "v", QStringLiteral("0.1.11")));
    EXPECT_EQ(f.subtitle(), s.fill("update_notice_badge", "v", QStringLiteral("0.1.11")));

    // Once an answer says the running version is current, the notice goes and so does the contradiction.
    f.offer(QStringLiteral("0.1.10"));
    f.pressCheck();
    EXPECT_EQ(f.snackKey(), QStringLiteral("no_updates"));
    EXPECT_EQ(f.subtitle(), s.get("updates_auto_hint"));
}

TEST(SettingsNotices, TheNotificationsRowFollowsThePermission)
{
    SettingsFixture f;
    EXPECT_EQ(childOf(f.screen, QStringLiteral("settings_notifications_off")), nullptr);
    NotificationAuth denied;
    denied.status = QStringLiteral("denied");
    f.h.onNotificationAuthAnswer({.auth = denied});
    f.refresh();
    EXPECT_NE(childOf(f.screen, QStringLiteral("settings_notifications_off")), nullptr);
    NotificationAuth allowed;
    allowed.status = QStringLiteral("authorized");
    f.h.onNotificationAuthAnswer({.auth = allowed});
    f.refresh();
    EXPECT_EQ(childOf(f.screen, QStringLiteral("settings_notifications_off")), nullptr);
    EXPECT_EQ(f.stack->top(), f.screen);
}

TEST(SettingsLanguage, SwitchingRelabelsThePageButNotTheLanguageNames)
{
    SettingsFixture f;
    auto texts = [&] {
        QStringList out;
        for (TextLabel* l : f.screen->findChildren<TextLabel*>())
            if (l->isVisibleTo(f.screen))
                out << l->text();
        return out;
    };
    const QStringList russian = texts();
    ASSERT_TRUE(russian.contains(QStringLiteral("Подключение")));
    auto* language = childOf<QComboBox>(f.screen, QStringLiteral("settings_language"));
    ASSERT_NE(language, nullptr);
    language->activated(1);
    settlePages();
    EXPECT_EQ(f.h->language(), AppLanguage::en);
    const QStringList english = texts();
    for (const char* key : {"settings_title", "settings_section_connection", "settings_section_appearance",
                            "settings_section_notices", "settings_section_advanced", "settings_section_legal",
                            "settings_section_about", "autostart", "telemetry_hint", "updates_auto_hint"})
        EXPECT_TRUE(english.contains(Strings(AppLanguage::en).get(QString::fromLatin1(key)))) << key;
    EXPECT_EQ(childOf<KitButton>(f.screen, QStringLiteral("settings_check_updates"))->text(),
              QStringLiteral("Check for updates"));
    EXPECT_TRUE(english.contains(QStringLiteral("Connection")));
    EXPECT_FALSE(english.contains(QStringLiteral("Подключение")));
    // Only the title with the version is the same in both.
    QStringList same;
    for (const QString& t : english)
        if (russian.contains(t))
            same << t;
    EXPECT_EQ(same, QStringList{QStringLiteral("Tarnwick 0.1.10 (x64)")});
    language = childOf<QComboBox>(f.screen, QStringLiteral("settings_language"));
    EXPECT_EQ(language->itemText(0), QStringLiteral("Русский"));
    EXPECT_EQ(language->itemText(1), QStringLiteral("English"));
    EXPECT_EQ(language->currentIndex(), 1);
    EXPECT_EQ(childOf<QComboBox>(f.screen, QStringLiteral("settings_theme"))->itemText(0), QStringLiteral("Light"));
}

TEST(SettingsConnection, ARefusedLoginItemChangeSaysSoAndKeepsTheSwitch)
{
    SettingsFixture f;
    f.h.autostartSwitchOk = false;
    auto* toggle = childOf<QAbstractButton>(f.screen, QStringLiteral("settings_autostart"));
    ASSERT_NE(toggle, nullptr);
    const bool before = f.h->autostart();
    toggle->click();
    EXPECT_TRUE(settleUntil([&] { return f.snackKey() == QStringLiteral("autostart_failed"); }));
    EXPECT_EQ(f.h->autostart(), before);
    EXPECT_EQ(childOf<QAbstractButton>(f.screen, QStringLiteral("settings_autostart"))->isChecked(), before);

    // The other switches reach their setters.
    childOf<QAbstractButton>(f.screen, QStringLiteral("settings_telemetry"))->click();
    settlePages();
    EXPECT_FALSE(f.h->telemetryEnabled());
    // A tap on the privacy row pushes the legal page.
    QWidget* legal = childOf(f.screen, QStringLiteral("settings_legal_privacy"));
    ASSERT_NE(legal, nullptr);
    const QPointF mid = QRectF(legal->rect()).center();
    QMouseEvent release(QEvent::MouseButtonRelease, mid, legal->mapToGlobal(mid), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(legal, &release);
    settlePages();
    EXPECT_EQ(f.stack->depth(), 3);
}

// The consent switch follows the telemetry topic's own signal: moved from
// elsewhere while the controller's change notice is held back, the switch
// on the page still shows it.
TEST(SettingsConnection, TheConsentSwitchFollowsTheConsentWithoutTheChangeNotice)
{
    SettingsFixture f;
    const QSignalBlocker quiet(&f.h.controller());
    for (bool on : {false, true}) {
        f.h->setTelemetryEnabled(on);
        settlePages();
        EXPECT_EQ(childOf<QAbstractButton>(f.screen, QStringLiteral("settings_telemetry"))->isChecked(), on);
    }
}

// Every row of the page, switch, link, choice and about row alike, draws its
// title in the kit's one row title style, and its texts stand in the middle
// of the row beside a taller control.
TEST(SettingsRows, EveryTitleIsDrawnInTheKitsRowStyleInTheMiddleOfItsRow)
{
    SettingsFixture f;
    NotificationAuth denied;
    denied.status = QStringLiteral("denied");
    f.h.onNotificationAuthAnswer({.auth = denied});   // the link row of the notices section too
    f.refresh();
    f.window.resize(1100, 1800);
    f.stack->resize(1100, 1800);
    settlePages(8);
    const QImage shown = f.window.grab().toImage();
    ASSERT_EQ(shown.devicePixelRatio(), 1.0);
    int checked = 0;
    for (G3Row* row : f.screen->findChildren<G3Row*>()) {
        if (!row->isVisibleTo(f.screen))
            continue;
        TextLabel* title = &row->title();
        SCOPED_TRACE(title->text().toStdString());
        const QRect rowBox(row->mapTo(&f.window, QPoint()), row->size());
        const QRect titleBox(title->mapTo(&f.window, QPoint()), title->size());
        ASSERT_TRUE(f.window.rect().contains(rowBox));
        const QPoint ground(rowBox.left() + 4, rowBox.center().y());

        // The title as drawn, against the same words in the kit's row title style.
        TextLabel yardstick(title->text(), G3::rowTitle(AppTheme::of(title)), title->parentWidget());
        yardstick.setGeometry(title->geometry());
        QImage drawnYardstick(title->size(), QImage::Format_ARGB32);
        drawnYardstick.fill(shown.pixelColor(ground));
        yardstick.render(&drawnYardstick, QPoint(), QRegion(), QWidget::DrawChildren);
        const QImage titleInk = inkMask(shown.copy(titleBox), QRect(QPoint(), titleBox.size()), QPoint(0, 0));
        const QImage yardstickInk = inkMask(drawnYardstick, drawnYardstick.rect(), QPoint(0, 0));
        ASSERT_GT(inkCount(titleInk), 0);
        EXPECT_LT(inkMismatch(titleInk, yardstickInk), 0.2);

        // Title and subtitle together: their ink in the middle of the row.
        const QRect texts(titleBox.left(), rowBox.top(), titleBox.width(), rowBox.height());
        const auto [top, bottom] = inkRows(shown, texts, ground);
        ASSERT_GE(top, 0);
        EXPECT_NEAR((top + bottom) / 2.0, rowBox.top() + rowBox.height() / 2.0, 4.0)
            << "ink " << top << ".." << bottom << " in the row " << rowBox.top() << ".." << rowBox.bottom();
        ++checked;
    }
    // Four connection rows, theme and language, two notices rows, two each of
    // the advanced and legal sections, and the about row.
    EXPECT_EQ(checked, 13);
}

// A check that finds nothing says so once: one message, its text drawn on
// its bar, and nothing after it once its time is up.
TEST(SettingsUpdateCheck, ACheckThatFindsNothingShowsOneMessageWithItsText)
{
    SettingsFixture f;
    f.offer(QStringLiteral("0.1.10"));
    MessageViewsAdded added(&f.window);
    f.pressCheck();
    ASSERT_EQ(f.snackKey(), QStringLiteral("no_updates"));
    EXPECT_EQ(added.count(), 1);
    QWidget* bar = MessageHost::of(f.stack)->current();
    ASSERT_NE(bar, nullptr);
    auto* text = bar->findChild<TextLabel*>(QStringLiteral("snack_bar_text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), f.h->strings().get(QStringLiteral("no_updates")));
    const QImage shown = f.window.grab().toImage();
    const QRect textBox(text->mapTo(&f.window, QPoint()), text->size());
    const QPoint ground(bar->mapTo(&f.window, QPoint(4, bar->height() / 2)));
    EXPECT_GT(inkCount(inkMask(shown, textBox, ground)), 20) << "the text is drawn on the bar";

    f.h.clock.advance(kSnackBarDefaultTime + std::chrono::milliseconds(100));
    settlePages(8);
    EXPECT_EQ(MessageHost::of(f.stack)->current(), nullptr);
    EXPECT_EQ(added.count(), 1) << "no second message follows the first";
    for (QWidget* w : f.window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(w == f.stack || !w->isVisible()) << w->objectName().toStdString();
}

// A drop-down measured while its page stood in no scale box yet (a page
// built, laid out, and only then put in the window) is measured again when
// shown in the box: its layout does not keep the size of scale 1.
TEST(SettingsAppearance, ADropDownMeasuredBeforeItsBoxIsMeasuredAgainInIt)
{
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    auto* combo = new KitDropDown;
    combo->addItems({QStringLiteral("Светлая"), QStringLiteral("Тёмная")});
    row->addWidget(combo, 0, Qt::AlignVCenter);
    row->addStretch(1);
    holder->show();   // laid out and shown at scale 1
    settlePages();
    ASSERT_EQ(combo->height(), 40);
    UiScaleBox box(UiScaleBox::kRouteScale, holder);
    box.resize(600, 100);
    box.show();
    settlePages();
    EXPECT_EQ(combo->height(), int(std::ceil(40 * UiScaleBox::kRouteScale)));
    EXPECT_EQ(combo->size(), combo->sizeHint());
}

// The appearance card of the shown window is as tall in either theme, after
// a switch either way.
TEST(SettingsAppearance, TheCardIsAsTallInBothThemes)
{
    for (const ShownTheme& start : kShownThemes) {
        SCOPED_TRACE(start.name);
        ShownApp a(start.mode);
        a.f.h.ensureSettingsRestored();
        a.shell().selectTab(5);
        a.settle();
        QWidget* card = a.shown(QStringLiteral("settings_section_appearance"));
        ASSERT_NE(card, nullptr);
        const int first = card->height();
        a.f.h->setThemeMode(start.mode == ThemeMode::light ? ThemeMode::dark : ThemeMode::light);
        a.settle();
        card = a.shown(QStringLiteral("settings_section_appearance"));
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->height(), first);
        auto* combo = a.shown<KitDropDown>(QStringLiteral("settings_theme"));
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->height(), combo->sizeHint().height()) << "measured at the window's scale";
    }
}
