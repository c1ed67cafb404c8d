// Every control of the window as a keyboard and screen-reader user meets
// it, offscreen and in process: each view that takes a click must be an
// accessibility node with a name and a real role, and Tab from the page's
// first control must reach it. The kit pieces behind that (the focus ring,
// Enter and Space, the arrows of a group, the picker's Return) are tested
// beside it, and the ring is rendered on a button, a switch, a tile and the
// dial in both themes.
#include "home_fixture.h"
#include "promo_slot_center.h"
#include "shown_dialogs.h"
#include "support/animation_clock.h"
#include "support/content_reply.h"
#include "support/controller_harness.h"
#include "support/dialog_buttons.h"
#include "support/offer_fixtures.h"
#include "support/run_task.h"
#include "core/quest_api.h"
#include "support/shell_tabs.h"
#include "ui/content/content_model.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/design_variants_screens_g3.h"
#include "ui/main_shell.h"
#include "ui/screens/auth_screen.h"
#include "ui/screens/location_picker.h"
#include "ui/screens/location_picker_views.h"
#include "ui/screens/whitelist_parts.h"
#include "ui/screens/whitelist_screen.h"
#include "ui/theme.h"
#include "ui/widgets/focus_ring.h"
#include "ui/widgets/kit_accessible.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/text_label.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QBuffer>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSet>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <iostream>

inline namespace shell_keyboard_access_test {

void settle()
{
    for (int i = 0; i < 4; ++i)
        drainPostedEvents();
}

void key(QWidget* to, int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    ASSERT_NE(to, nullptr);
    QKeyEvent press(QEvent::KeyPress, k, mods);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, k, mods);
    QApplication::sendEvent(to, &release);
    settle();
}

// Whether a view answers the pointer as a control: a button or field of any
// kind, or a view that shows the hand cursor of its own.
bool takesClicks(const QWidget* w)
{
    if (w->testAttribute(Qt::WA_TransparentForMouseEvents))
        return false;
    if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w)
        || qobject_cast<const QComboBox*>(w) || qobject_cast<const QTextEdit*>(w)
        || qobject_cast<const QPlainTextEdit*>(w))
        return true;
    return w->testAttribute(Qt::WA_SetCursor) && w->cursor().shape() == Qt::PointingHandCursor;
}

// A text with links the keyboard walks: the label marks the focused link itself.
bool marksItsFocusedLink(const QWidget* w)
{
    const auto* label = qobject_cast<const QLabel*>(w);
    return label && (label->textInteractionFlags() & Qt::LinksAccessibleByKeyboard);
}

QString describe(const QWidget* w)
{
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName());
}

// The widgets Tab visits from `first` until it comes round again.
QSet<QWidget*> tabRound(QWidget* first)
{
    QSet<QWidget*> seen;
    first->setFocus(Qt::TabFocusReason);
    QWidget* at = QApplication::focusWidget();
    QWidget* before = nullptr;
    // Tab may stay on one view for a while (a text walks its links first).
    for (int i = 0, stay = 0; at && i < 2000 && stay < 20 && (at == before || !seen.contains(at)); ++i) {
        stay = at == before ? stay + 1 : 0;
        seen.insert(at);
        before = at;
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(at, &tab);
        at = QApplication::focusWidget();
    }
    return seen;
}

// Whether the views around `w` clip it away entirely (scrolled out of its
// list, past the window's edge), reckoned from the geometry alone.
bool clippedAway(const QWidget* w)
{
    QRect seen(QPoint(0, 0), w->size());
    for (const QWidget* up = w; !up->isWindow() && up->parentWidget(); up = up->parentWidget()) {
        seen = seen.translated(up->pos()).intersected(up->parentWidget()->rect());
        if (seen.isEmpty())
            return true;
    }
    return seen.isEmpty();
}

// The views below `page` out of sight that a screen reader is told are showing.
QStringList showingOutOfSight(const QWidget* page)
{
    QStringList faults;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        // A stock text field keeps the stock node (its text and caret are
        // read through it), which knows no clipping.
        if (!w->isVisible() || w->isWindow() || !clippedAway(w) || qobject_cast<QLineEdit*>(w) ||
            qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w))
            continue;
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(w);
        if (node && !node->state().invisible && !node->state().offscreen)
            faults << describe(w) + QStringLiteral(": out of sight but reported as showing");
    }
    return faults;
}

struct ScreenAudit {
    int controls = 0;
    QStringList faults;
};

// Checks every visible control below `page`; `window` bounds the Tab round.
ScreenAudit audit(QWidget* page)
{
    ScreenAudit out;
    QList<QWidget*> controls;
    for (QWidget* w : page->findChildren<QWidget*>())
        if (w->isVisible() && takesClicks(w))
            controls << w;
    if (page->isVisible() && takesClicks(page))
        controls.prepend(page);
    out.controls = int(controls.size());
    QWidget* first = nullptr;
    for (QWidget* w = page; w; w = w->nextInFocusChain()) {
        if (w != page && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)
            && (w == page || page->isAncestorOf(w))) {
            first = w;
            break;
        }
        if (w->nextInFocusChain() == page)
            break;
    }
    const QSet<QWidget*> reached = first ? tabRound(first) : QSet<QWidget*>{};
    // Every Tab stop shows where it is: the kit's ring, or a text field's caret.
    for (QWidget* w : reached)
        if ((w == page || page->isAncestorOf(w)) && !FocusRing::of(w) && !qobject_cast<QLineEdit*>(w)
            && !qobject_cast<QTextEdit*>(w) && !qobject_cast<QPlainTextEdit*>(w) && !marksItsFocusedLink(w))
            out.faults << describe(w) + QStringLiteral(": a Tab stop without a focus ring");
    out.faults << showingOutOfSight(page);
    for (QWidget* w : std::as_const(controls)) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(w);
        if (!node) {
            out.faults << describe(w) + QStringLiteral(": no accessibility node");
            continue;
        }
        const QString name = node->text(QAccessible::Name).trimmed();
        if (name.isEmpty())
            out.faults << describe(w) + QStringLiteral(": no name");
        // A drop-down says what it chooses; its choice is its value.
        if (auto* box = qobject_cast<QComboBox*>(w); box && (name == box->currentText() || box->accessibleName().isEmpty()
                                                           || name != box->accessibleName()))
            out.faults << describe(w) + QStringLiteral(": a drop-down named \"") + name + QStringLiteral("\", not by its label");
        if (auto* box = qobject_cast<QComboBox*>(w); box && node->text(QAccessible::Value) != box->currentText())
            out.faults << describe(w) + QStringLiteral(": a drop-down whose value is not its choice");
        const QAccessible::Role role = node->role();
        // A plain view (Client) is a "filler" to a screen reader.
        if (role == QAccessible::NoRole || role == QAccessible::Client || role == QAccessible::Pane)
            out.faults << describe(w) + QStringLiteral(": role ") + QString::number(int(role));
        // A radio group is one Tab stop: the arrows walk the rest of it.
        const auto groupReached = [&reached, w] {
            for (QWidget* other : reached)
                if (other->parentWidget() == w->parentWidget() && KitControl::of(other) &&
                    KitControl::of(other)->access().role == QAccessible::RadioButton)
                    return true;
            return false;
        };
        if (w->isEnabled() && !reached.contains(w) && !(w->focusProxy() && reached.contains(w->focusProxy())) &&
            !(role == QAccessible::RadioButton && groupReached()))
            out.faults << describe(w) + QStringLiteral(": not reached by Tab");
    }
    return out;
}

void report(const QString& screen, const ScreenAudit& a)
{
    std::cout << "[ keyboard ] " << screen.toStdString() << ": " << a.controls << " controls\n";
}

ServerLocation location(const char* code, const char* ru)
{
    ServerLocation l;
    l.code = code;
    l.nameRu = QString::fromUtf8(ru);
    l.status = LocationStatus::ok;
    return l;
}

// A campaign in the given state of the account's part, as the server sends it:
// links, a start button, and (once started) the report form.
QString questBody(const char* state)
{
    Json body{{"quest", Json::parse(R"({"id": "q_review", "rev": 3, "status": "active", "tab": true,
        "tabTitle": "Задание", "title": "Отзыв о Tarnwick", "reward": "+14 дней",
        "intro": "Напишите **короткий** отзыв.", "task": "Опубликуйте отзыв и пришлите ссылку.",
        "links": [{"label": "Магазин", "url": "https://store.example.com/tarnwick"}],
        "form": {"fields": [
            {"key": "link", "kind": "url", "label": "Ссылка на отзыв", "required": true, "maxLen": 300},
            {"key": "note", "kind": "multiline", "label": "Комментарий", "maxLen": 200}]}})")},
              {"participation", {{"state", state}, {"attempt", 1}}}};
    return QString::fromStdString(body.dump());
}

// The server's documents of the Telegram tab and the two document tabs: text,
// a link in it and buttons of both kinds.
QString contentDocs()
{
    const std::string site = "https://" + allowedContentHosts().first().toStdString();
    Json docs = Json::object();
    for (const char* id : {"tg", "device2", "site"}) {
        Json blocks = Json::array(
            {Json{{"kind", "title"}, {"text", "Заголовок"}},
             Json{{"kind", "text"}, {"text", "Подробнее на [сайте](" + site + "/help)."}},
             Json{{"kind", "steps"}, {"items", {"Откройте приложение", "Нажмите кнопку"}}},
             Json{{"kind", "button"}, {"label", "Открыть"}, {"action", "open_url"}, {"url", site + "/start"}},
             Json{{"kind", "button"}, {"label", "Написать в поддержку"}, {"action", "open_support"}}});
        docs[id] = Json{{"id", id}, {"ver", 1}, {"blocks", blocks}};
    }
    return QString::fromStdString(Json{{"rev", 1}, {"docs", docs}}.dump());
}

class KeyboardShell : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!guest()) {
            f.setAccount(AccountStatus::active, 20);
            // The server's tabs: the quest and the documents.
            f.h.quests().restoreQuestTab(true);
            showQuest("available");
            EXPECT_TRUE(adoptContentReply(f.h, contentDocs()));
        }
        f.h.restoreLocations(LocationsCatalog(
            {location("de", "Германия"), location("nl", "Нидерланды"), location("fi", "Финляндия"),
             location("se", "Швеция")},
            true));
        prepare();
        shell = new MainShell(f.h.controller());
        routes = std::make_unique<RouteStack>(shell);
        auto* refresh = new RefreshCoalescer([s = shell] { s->applyModel(); }, shell);
        QObject::connect(&f.h.controller(), &AppController::changed, refresh, &RefreshCoalescer::request);
        routes->resize(1100, 720);
        routes->show();
        QApplication::setActiveWindow(routes.get());
        settle();
    }
    void TearDown() override
    {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                d->reject();
        routes.reset();
        settle();
    }

    // The campaign in this state, read again by the quest tab as the server answers it.
    void showQuest(const char* state)
    {
        const QString body = questBody(state);
        f.h.api[QStringLiteral("/app/v1/quest")] = [body] {
            return AppControllerPorts::answer(HttpResult{200, body, {}});
        };
        f.h.run(f.h.quests().refreshQuest(QStringLiteral("test"), true));
    }

    // `shows`: a key the page must show, so the audit reads the state it is meant to.
    void auditTab(int tab, const QString& name, const char* shows = nullptr)
    {
        shell->selectTab(tab, false);
        settle();
        QWidget* page = shellTab(*shell, tab);
        if (!page || !page->isVisible())
            return;
        SCOPED_TRACE(name.toStdString());
        if (shows) {
            bool found = false;
            for (QWidget* w : page->findChildren<QWidget*>(QString::fromLatin1(shows)))
                found = found || w->isVisible();
            EXPECT_TRUE(found) << shows;
        }
        const ScreenAudit a = audit(routes.get());
        report(name, a);
        EXPECT_GT(a.controls, 0);
        EXPECT_TRUE(a.faults.isEmpty()) << a.faults.join(QLatin1Char('\n')).toStdString();
    }

    // Every tab page the account can see, with the side column around it
    // (the column is part of every screen), then the pages a tab shows in
    // its other states: each device's part of the add-device tab, the quest
    // under way with its report form.
    void auditEveryTab(const QString& prefix)
    {
        for (int tab = 0; tab < MainShell::kTabCount; ++tab)
            auditTab(tab, prefix + shell->tabSlug(tab));
        const int addDevice = tabOf(QStringLiteral("add_device"));
        for (InstallPart part : {InstallPart::phone, InstallPart::tv, InstallPart::pc}) {
            f.h->setInstallPart(part);
            auditTab(addDevice, prefix + shell->tabSlug(addDevice));
        }
        f.h->setInstallPart(InstallPart::choose);
        if (f.h->questTab()) {
            auditTab(tabOf(QStringLiteral("quest")), prefix + QStringLiteral("quest open to take"), "quest_link_1");
            showQuest("started");
            f.h->notifyListeners();
            auditTab(tabOf(QStringLiteral("quest")), prefix + QStringLiteral("quest under way"), "quest_input_link");
        }
    }

    int tabOf(const QString& slug) const
    {
        for (int tab = 0; tab < MainShell::kTabCount; ++tab)
            if (shell->tabSlug(tab) == slug)
                return tab;
        return -1;
    }

    QList<QWidget*> walkTabInReadingOrder(int tab, QSize size);

    // A fresh start: no account yet, the sign-in row and the trial's dial.
    virtual bool guest() const { return false; }
    // Runs before the shell is made.
    virtual void prepare() {}

    AnimationClock animations;
    HomeFixture f;
    MainShell* shell = nullptr;
    std::unique_ptr<RouteStack> routes;
};

class KeyboardGuestShell : public KeyboardShell {
protected:
    bool guest() const override { return true; }
};

// The side column's promo slot with three slides of the feed.
class KeyboardPromoShell : public KeyboardShell {
protected:
    void prepare() override
    {
        QStringList slides;
        for (const char* id : {"a", "b", "c"})
            slides << QStringLiteral(R"({"id":"%1","title":"Title %1","action":{"type":"screen","screen":"plans"}})")
                          .arg(QLatin1String(id));
        promo = std::make_unique<TestPromoCenter>(
            f.h.clock.timerFactory(), f.h.clock.wall(),
            QStringLiteral(R"({"rev":2,"autoplayS":0,"slides":[%1]})").arg(slides.join(QLatin1Char(','))));
    }
    void TearDown() override
    {
        KeyboardShell::TearDown();
        promo.reset();
    }
    // The center's first fetch, and the column drawn with what it brought.
    void fetch()
    {
        f.h.clock.advanceStepwise(std::chrono::milliseconds(2000));
        f.h.drain();
        settle();
    }
    QWidget* shown(const QString& key) const
    {
        for (QWidget* w : shell->findChildren<QWidget*>(key))
            if (w->isVisible())
                return w;
        return nullptr;
    }

    std::unique_ptr<TestPromoCenter> promo;
};

}  // namespace shell_keyboard_access_test

TEST_F(KeyboardShell, EveryTabPageNamesItsControlsAndTabReachesThem)
{
    auditEveryTab(QString());
}

TEST_F(KeyboardGuestShell, EveryTabPageOfAFreshStartNamesItsControlsAndTabReachesThem)
{
    auditEveryTab(QStringLiteral("fresh start "));
}

TEST_F(KeyboardShell, ThePickerNamesItsTilesAndReturnChoosesTheFocusedOne)
{
    LocationPickerDialog picker(f.h.controller(), routes.get());
    picker.show();
    QApplication::setActiveWindow(&picker);
    settle();
    const ScreenAudit a = audit(&picker);
    report(QStringLiteral("location picker"), a);
    EXPECT_TRUE(a.faults.isEmpty()) << a.faults.join(QLatin1Char('\n')).toStdString();

    // The first Tab stop of the list is the automatic choice; the arrows walk the grid.
    auto* autoTile = picker.findChild<ChoiceTile*>(QStringLiteral("loc_auto_tile"));
    ASSERT_NE(autoTile, nullptr);
    autoTile->setFocus(Qt::TabFocusReason);
    key(autoTile, Qt::Key_Down);
    QWidget* onTile = QApplication::focusWidget();
    ASSERT_NE(onTile, autoTile);
    ASSERT_NE(qobject_cast<ChoiceTile*>(onTile), nullptr);
    EXPECT_TRUE(FocusRing::of(onTile)->shown());
    key(onTile, Qt::Key_Right);
    QWidget* second = QApplication::focusWidget();
    ASSERT_NE(second, onTile);
    const QString chosen = QAccessible::queryAccessibleInterface(second)->text(QAccessible::Name);
    auto* view = picker.findChild<PickerView*>();
    ASSERT_NE(view, nullptr);
    std::optional<QString> code;
    QObject::connect(view, &PickerView::selected, view, [&code](std::optional<QString> c) { code = c; });
    key(second, Qt::Key_Return);
    EXPECT_EQ(picker.result(), int(QDialog::Accepted));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(locationName(f.h.controller(), *code), chosen);
}

TEST_F(KeyboardShell, TheSignInPagesNameTheirFieldsAndButtons)
{
    for (AuthEntry entry : {AuthEntry::login, AuthEntry::register_, AuthEntry::recover, AuthEntry::verifyCode}) {
        auto* screen = new AuthScreen(f.h.controller(), entry, QStringLiteral("user@example.com"),
                                      {f.h.clock.timerFactory()});
        routes->push(screen);
        settle();
        const QString name = QStringLiteral("sign-in ") + authEntryName(entry);
        SCOPED_TRACE(name.toStdString());
        const ScreenAudit a = audit(routes.get());
        report(name, a);
        EXPECT_GT(a.controls, 0);
        EXPECT_TRUE(a.faults.isEmpty()) << a.faults.join(QLatin1Char('\n')).toStdString();
        if (auto* password = screen->findChild<QLineEdit*>(QStringLiteral("auth_password"));
            password && password->isVisible()) {
            // The eye says what a press does, in the app's language.
            QToolButton* eye = password->findChild<QToolButton*>();
            ASSERT_NE(eye, nullptr);
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(eye);
            EXPECT_EQ(node->text(QAccessible::Name), f.h.controller().strings().get(QStringLiteral("auth_password_show")));
            eye->click();
            settle();
            EXPECT_EQ(QAccessible::queryAccessibleInterface(password->findChild<QToolButton*>())->text(QAccessible::Name),
                      f.h.controller().strings().get(QStringLiteral("auth_password_hide")));
        }
        if (entry == AuthEntry::verifyCode) {
            auto* code = screen->findChild<QLineEdit*>(QStringLiteral("auth_code_field"));
            ASSERT_NE(code, nullptr);
            EXPECT_EQ(QAccessible::queryAccessibleInterface(code)->text(QAccessible::Name),
                      f.h.controller().strings().get(QStringLiteral("auth_code")));
        }
        routes->pop();
        settle();
    }
}

// Every dialog the product opens and every page it pushes, opened as its
// callers open them over the whole app. A dialog is found by its name among
// all widgets, so the audit holds whether it is a window or a child of one.
TEST(KeyboardDialogs, EveryDialogNamesItsControlsAndTabReachesThem)
{
    for (const DialogCase& c : kDialogs) {
        SCOPED_TRACE(c.name);
        ShownApp shown(ThemeMode::light, {1100, 720}, {}, AnimationClock::Runs::held);
        QPointer<QDialog> dialog = c.open(shown);
        settle();
        ASSERT_TRUE(dialog && dialog->isVisible());
        QApplication::setActiveWindow(dialog->window());
        settle();
        const ScreenAudit a = audit(dialog);
        report(QString::fromLatin1(c.name) + QStringLiteral(" dialog"), a);
        EXPECT_GT(a.controls, 0);
        EXPECT_TRUE(a.faults.isEmpty()) << a.faults.join(QLatin1Char('\n')).toStdString();
        // Heard as a dialog with its title.
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(dialog);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role(), QAccessible::Dialog);
        EXPECT_FALSE(node->text(QAccessible::Name).trimmed().isEmpty()) << "an unnamed dialog";
        closeDialogs();
    }
}

// A keyboard user on the home page opens each dialog: the focus goes into
// it, and Escape closes it and gives the focus back to where it was.
TEST(KeyboardDialogs, EscapeClosesEveryDialogAndGivesTheFocusBack)
{
    for (const DialogCase& c : kDialogs) {
        SCOPED_TRACE(c.name);
        ShownApp shown(ThemeMode::light, {1100, 720}, {}, AnimationClock::Runs::held);
        QApplication::setActiveWindow(&shown.window);
        settle();
        auto* bell = shellTab(shown.shell(), 0)->findChild<QWidget*>(QStringLiteral("home_bell"));
        ASSERT_NE(bell, nullptr);
        bell->setFocus(Qt::TabFocusReason);
        // Every focus move while the dialog opens: where the focus left from
        // when it went into the dialog is where it comes back to.
        QList<std::pair<QPointer<QWidget>, QPointer<QWidget>>> moves;
        const QMetaObject::Connection watch = QObject::connect(
            qApp, &QApplication::focusChanged, [&moves](QWidget* old, QWidget* now) { moves.append(std::make_pair(QPointer<QWidget>(old), QPointer<QWidget>(now))); });
        QPointer<QDialog> dialog = c.open(shown);
        settle();
        ASSERT_TRUE(dialog && dialog->isVisible());
        QApplication::setActiveWindow(dialog->window());
        settle();
        QObject::disconnect(watch);
        QWidget* inside = QApplication::focusWidget();
        ASSERT_TRUE(inside && dialog->isAncestorOf(inside)) << "the focus is not in the dialog";
        QPointer<QWidget> before;
        for (const auto& [old, now] : moves)
            if (now && dialog->isAncestorOf(now) && (!old || !dialog->isAncestorOf(old))) {
                before = old;
                break;
            }
        ASSERT_TRUE(before) << "the focus came into the dialog from nowhere";

        key(inside, Qt::Key_Escape);
        settleShownWindow();
        if (!c.escapeCloses) {
            // Taken and kept: the key reaches nothing under the dialog.
            ASSERT_TRUE(dialog && dialog->isVisible());
            EXPECT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()));
            closeDialogs();
            continue;
        }
        EXPECT_TRUE(!dialog || !dialog->isVisible());
        // A dialog the app itself opened under it (the update offer) takes the
        // focus next; its own Escape gives it on.
        for (int more = 0; more < 3; ++more) {
            QWidget* now = QApplication::focusWidget();
            QDialog* under = nullptr;
            for (QWidget* up = now; up && !under; up = up->parentWidget())
                under = qobject_cast<QDialog*>(up);
            if (!under || !under->isVisible())
                break;
            key(now, Qt::Key_Escape);
            settleShownWindow();
        }
        QApplication::setActiveWindow(&shown.window);
        settle();
        EXPECT_EQ(QApplication::focusWidget(), before.data())
            << (QApplication::focusWidget() ? describe(QApplication::focusWidget()).toStdString() : "none") << " for "
            << describe(before).toStdString();
        closeDialogs();
    }
}

TEST(KeyboardDialogs, TheImageViewerNamesItsButtonsTabReachesThemAndEscapeClosesIt)
{
    ShownApp shown(ThemeMode::light, {1100, 720}, {}, AnimationClock::Runs::held);
    QImage image(64, 48, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    auto viewing = showG3ImageViewer(shellTab(shown.shell(), 0), png, QStringLiteral("shot.png"), [] {},
                                     Strings(AppLanguage::ru));
    settle();
    // The dialog around its close button, wherever it stands.
    QDialog* viewer = nullptr;
    for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == QLatin1String("g3_viewer_close") && w->isVisible())
            for (QWidget* up = w; up && !viewer; up = up->parentWidget())
                viewer = qobject_cast<QDialog*>(up);
    ASSERT_NE(viewer, nullptr);
    QApplication::setActiveWindow(viewer->window());
    settle();
    const ScreenAudit a = audit(viewer);
    report(QStringLiteral("image viewer"), a);
    EXPECT_GT(a.controls, 0);
    EXPECT_TRUE(a.faults.isEmpty()) << a.faults.join(QLatin1Char('\n')).toStdString();
    // Escape closes it like every other dialog.
    QWidget* inside = QApplication::focusWidget();
    ASSERT_TRUE(inside && viewer->isAncestorOf(inside));
    key(inside, Qt::Key_Escape);
    settleShownWindow();
    EXPECT_TRUE(viewing.isReady());
    closeDialogs();
}

TEST(KeyboardDialogs, EveryPushedPageNamesItsControlsAndTabReachesThem)
{
    for (const PushedPage& pushed : kPushedPages) {
        SCOPED_TRACE(pushed.name);
        ShownApp shown(ThemeMode::light, {1100, 720}, {}, AnimationClock::Runs::held);
        signedInWithADevice(shown);
        drain(shown);
        pushed.open(shown);
        drain(shown);
        ASSERT_EQ(shown.routes().depth(), 2);
        QApplication::setActiveWindow(&shown.window);
        settle();
        const ScreenAudit a = audit(&shown.window);
        report(QString::fromLatin1(pushed.name) + QStringLiteral(" page"), a);
        EXPECT_GT(a.controls, 0);
        EXPECT_TRUE(a.faults.isEmpty()) << a.faults.join(QLatin1Char('\n')).toStdString();
    }
}

// The promo offer: a route of its own over the whole window, without the shell around it.
TEST(KeyboardDialogs, ThePromoOfferPageNamesItsControlsAndTabReachesThem)
{
    ShownApp shown(ThemeMode::light, {1100, 720}, {}, AnimationClock::Runs::held);
    signedInWithADevice(shown);
    drain(shown);
    OfferFixture offer;
    offer.title = QStringLiteral("Весна");
    offer.validUntil = QDateTime::currentDateTimeUtc().addDays(3);
    // The page reads the offer again as it opens: the server still has it.
    shown.f.h.api[QStringLiteral("/app/v1/offer")] = answeredWith(200, offer.body());
    shown.f.h->promptOffer(offer.offer());
    // The fixture's window port says the window is hidden: the offer waits
    // for the window to come forward, as it does when the user raises it.
    drain(shown);
    shown.f.h->windowFocusSignal().bump();
    drain(shown);
    ASSERT_EQ(shown.routes().depth(), 2);
    ASSERT_EQ(shown.routes().top()->objectName(), QStringLiteral("OfferScreen"));
    QApplication::setActiveWindow(&shown.window);
    settle();
    const ScreenAudit a = audit(&shown.window);
    report(QStringLiteral("promo offer page"), a);
    EXPECT_GT(a.controls, 0);
    EXPECT_TRUE(a.faults.isEmpty()) << a.faults.join(QLatin1Char('\n')).toStdString();
}

TEST_F(KeyboardShell, AKitDialogNamesItsButtonsAndEscapeClosesItWithTheFocusBack)
{
    auto* plate = shell->findChild<QWidget*>(QStringLiteral("home_location_chip"));
    ASSERT_NE(plate, nullptr);
    plate->setFocus(Qt::TabFocusReason);
    G1ConfirmDialog::Options o;
    o.key = QStringLiteral("kb_confirm");
    o.title = QStringLiteral("Отвязать устройство?");
    o.body = QStringLiteral("Оно выйдет из аккаунта.");
    o.cancelLabel = QStringLiteral("Отмена");
    o.confirmLabel = QStringLiteral("Отвязать");
    o.destructive = true;
    auto owned = std::make_unique<G1ConfirmDialog>(o, routes.get());
    G1ConfirmDialog* dialog = owned.get();
    dialog->open();
    QApplication::setActiveWindow(dialog);
    settle();
    const ScreenAudit a = audit(dialog);
    report(QStringLiteral("confirm dialog"), a);
    EXPECT_EQ(a.controls, 2);
    EXPECT_TRUE(a.faults.isEmpty()) << a.faults.join(QLatin1Char('\n')).toStdString();
    // Tab stays among the dialog's own buttons.
    buttonOfKind(dialog, KitButtonKind::filled)->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 4; ++i) {
        key(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()));
    }
    key(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), int(QDialog::Rejected));
    QApplication::setActiveWindow(routes.get());
    settle();
    EXPECT_EQ(QApplication::focusWidget(), plate);
    EXPECT_TRUE(FocusRing::of(plate)->shown());
}

TEST_F(KeyboardShell, EnterAndSpacePressWhatAClickPressesAndEscapeGivesTheFocusBack)
{
    // Space on the side column's Settings row opens Settings.
    const int settingsTab = tabOf(QStringLiteral("settings"));
    ASSERT_GE(settingsTab, 0);
    auto* settingsRow = shell->findChild<QWidget*>(QStringLiteral("nav_item_") + QString::number(settingsTab));
    ASSERT_NE(settingsRow, nullptr);
    QAccessibleInterface* rowNode = QAccessible::queryAccessibleInterface(settingsRow);
    EXPECT_EQ(rowNode->role(), QAccessible::PageTab);
    EXPECT_FALSE(rowNode->state().selected);
    // A keyboard user tabs to the row (a row beside the current one takes
    // its ring only from Tab).
    key(shell, Qt::Key_Tab);
    settingsRow->setFocus(Qt::TabFocusReason);
    key(settingsRow, Qt::Key_Space);
    EXPECT_EQ(shownTab(*shell), settingsTab);
    auto* selectedRow = shell->findChild<QWidget*>(QStringLiteral("nav_item_") + QString::number(settingsTab));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(selectedRow)->state().selected);
    // The column was made again for the new selection: the keyboard stays on the row.
    EXPECT_EQ(QApplication::focusWidget(), selectedRow);
    EXPECT_TRUE(FocusRing::of(selectedRow)->shown());

    // Return on the location plate opens the picker; Escape closes it and the
    // plate has the focus (and its ring) again.
    shell->selectTab(0, false);
    settle();
    auto* plate = shell->findChild<QWidget*>(QStringLiteral("home_location_chip"));
    ASSERT_NE(plate, nullptr);
    plate->setFocus(Qt::TabFocusReason);
    key(plate, Qt::Key_Return);
    LocationPickerDialog* picker = nullptr;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* d = qobject_cast<LocationPickerDialog*>(w); d && d->isVisible())
            picker = d;
    ASSERT_NE(picker, nullptr);
    QApplication::setActiveWindow(picker);
    settle();
    key(QApplication::focusWidget() ? QApplication::focusWidget() : picker, Qt::Key_Escape);
    EXPECT_FALSE(picker->isVisible());
    QApplication::setActiveWindow(routes.get());
    settle();
    EXPECT_EQ(QApplication::focusWidget(), plate);
    EXPECT_TRUE(FocusRing::of(plate)->shown());
}

TEST_F(KeyboardShell, TheSplitTunnelPagerIsNamedWalkedByArrowsAndKeepsTheFocusAcrossPages)
{
    SplitTunnelRules rules = f.h->splitTunnel();
    for (int i = 1; i <= 35; ++i)
        rules.sites << QStringLiteral("site%1.example.com").arg(i);
    rules.enabled = true;
    f.h.run(f.h->setSplitTunnel(rules));
    shell->selectTab(tabOf(QStringLiteral("whitelist")), false);
    settle();
    const ScreenAudit a = audit(routes.get());
    report(QStringLiteral("whitelist over four pages"), a);
    EXPECT_TRUE(a.faults.isEmpty()) << a.faults.join(QLatin1Char('\n')).toStdString();

    const Strings s = f.h.controller().strings();
    auto shownButton = [this](const QString& key) -> QWidget* {
        for (QWidget* w : shell->findChildren<QWidget*>(key))
            if (w->isVisible())
                return w;
        return nullptr;
    };
    auto range = [this] {
        for (TextLabel* label : shell->findChildren<TextLabel*>(QStringLiteral("wl_page_range")))
            if (label->isVisible())
                return label->text();
        return QString();
    };
    for (int n = 1; n <= 4; ++n) {
        QWidget* page = shownButton(QStringLiteral("wl_page_%1").arg(n));
        ASSERT_NE(page, nullptr) << n;
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(page);
        EXPECT_EQ(node->role(), QAccessible::Button);
        EXPECT_EQ(node->text(QAccessible::Name), g3f(s, QStringLiteral("wl_page_n"), {{QStringLiteral("n"), n}}));
        // The current page is shown and not pressed again.
        EXPECT_EQ(node->state().disabled, n == 1);
    }
    QWidget* next = shownButton(QStringLiteral("wl_page_next"));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(next)->text(QAccessible::Name), g3s(s, QStringLiteral("wl_page_next")));

    // The arrows walk the enabled buttons of the pager and stop at its ends.
    QWidget* second = shownButton(QStringLiteral("wl_page_2"));
    second->setFocus(Qt::TabFocusReason);
    key(second, Qt::Key_Left);   // the first page and the previous arrow are disabled
    EXPECT_EQ(QApplication::focusWidget(), second);
    key(second, Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), shownButton(QStringLiteral("wl_page_3")));
    key(QApplication::focusWidget(), Qt::Key_Left);
    ASSERT_EQ(QApplication::focusWidget(), second);

    // Return on a page button turns the page; that button is the current page
    // now, so the focus stays in the pager on the button beside it, ring and all.
    key(second, Qt::Key_Return);
    settle();
    EXPECT_EQ(range(), g3f(s, QStringLiteral("wl_page_range"),
                           {{QStringLiteral("from"), 11}, {QStringLiteral("to"), 20}, {QStringLiteral("n"), 35}}));
    QWidget* at = QApplication::focusWidget();
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at, shownButton(QStringLiteral("wl_page_3")));
    EXPECT_TRUE(FocusRing::of(at)->shown());

    // The next arrow keeps the focus while it stays enabled, and gives it to
    // its neighbour on the last page.
    next = shownButton(QStringLiteral("wl_page_next"));
    next->setFocus(Qt::TabFocusReason);
    key(next, Qt::Key_Space);
    settle();
    EXPECT_EQ(QApplication::focusWidget(), shownButton(QStringLiteral("wl_page_next")));
    key(QApplication::focusWidget(), Qt::Key_Space);
    settle();
    EXPECT_EQ(range(), g3f(s, QStringLiteral("wl_page_range"),
                           {{QStringLiteral("from"), 31}, {QStringLiteral("to"), 35}, {QStringLiteral("n"), 35}}));
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->parentWidget(), shownButton(QStringLiteral("wl_pager")));
}

TEST_F(KeyboardPromoShell, ThePromoSlotIsOneNamedTileAndItsDotsAreWalkedByArrows)
{
    fetch();
    ASSERT_NE(shown(QStringLiteral("promo_tile_a")), nullptr);
    const ScreenAudit a = audit(routes.get());
    report(QStringLiteral("home with three promo slides"), a);
    EXPECT_TRUE(a.faults.isEmpty()) << a.faults.join(QLatin1Char('\n')).toStdString();

    const Strings s = f.h.controller().strings();
    auto tileName = [&s](const char* id, int n) {
        return s.fillAll(QStringLiteral("promo_slide_label"),
                         {{QStringLiteral("title"), QStringLiteral("Title ") + QLatin1String(id)},
                          {QStringLiteral("n"), n},
                          {QStringLiteral("m"), 3}});
    };
    // The tile is one button with its label: the title inside it is no node of its own to stop at.
    QAccessibleInterface* tile = QAccessible::queryAccessibleInterface(shown(QStringLiteral("promo_tile_a")));
    EXPECT_EQ(tile->role(), QAccessible::Button);
    EXPECT_EQ(tile->text(QAccessible::Name), tileName("a", 1));
    for (int i = 0; i < 3; ++i) {
        QWidget* dot = shown(QStringLiteral("promo_dot_%1").arg(i));
        ASSERT_NE(dot, nullptr);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(dot)->text(QAccessible::Name),
                  s.get(QStringLiteral("promo_slide_go")).replace(QStringLiteral("{n}"), QString::number(i + 1)));
    }

    // The arrows walk the dots and stop at the ends; Return shows the dot's
    // slide and the focus stays on the dot of the column made again.
    QWidget* first = shown(QStringLiteral("promo_dot_0"));
    first->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_EQ(QApplication::focusWidget(), shown(QStringLiteral("promo_dot_0")));
    key(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(QApplication::focusWidget(), shown(QStringLiteral("promo_dot_0")));
    key(QApplication::focusWidget(), Qt::Key_Right);
    ASSERT_EQ(QApplication::focusWidget(), shown(QStringLiteral("promo_dot_1")));
    key(QApplication::focusWidget(), Qt::Key_Return);
    settle();
    ASSERT_NE(shown(QStringLiteral("promo_tile_b")), nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(shown(QStringLiteral("promo_tile_b")))->text(QAccessible::Name),
              tileName("b", 2));
    QWidget* at = QApplication::focusWidget();
    ASSERT_EQ(at, shown(QStringLiteral("promo_dot_1")));
    EXPECT_TRUE(FocusRing::of(at)->shown());
    key(at, Qt::Key_Right);
    key(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), shown(QStringLiteral("promo_dot_2")));

    // Return on the tile does what a click does.
    QWidget* tileButton = shown(QStringLiteral("promo_tile_b"));
    tileButton->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_EQ(QApplication::focusWidget(), shown(QStringLiteral("promo_tile_b")));
    key(QApplication::focusWidget(), Qt::Key_Return);
    settle();
    f.h.clock.advanceStepwise(TestPromoCenter::kUploadDelay);
    f.h.drain();
    EXPECT_TRUE(promo->sentEvents().contains(QStringLiteral("click b")));
    EXPECT_EQ(shownTab(*shell), tabOf(QStringLiteral("plans")));
}

TEST_F(KeyboardShell, ALanguageChosenFromTheKeyboardKeepsTheFocusOnItsRow)
{
    const int settingsTab = tabOf(QStringLiteral("settings"));
    ASSERT_GE(settingsTab, 0);
    shell->selectTab(settingsTab, false);
    settle();
    auto* language = shell->findChild<QComboBox*>(QStringLiteral("settings_language"));
    ASSERT_NE(language, nullptr);
    language->setFocus(Qt::TabFocusReason);
    key(language, Qt::Key_Down);
    ASSERT_EQ(f.h.controller().language(), AppLanguage::en);
    // The page was made again in English: the new drop-down has the focus and the ring.
    auto* again = shell->findChild<QComboBox*>(QStringLiteral("settings_language"));
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, language);
    EXPECT_EQ(QApplication::focusWidget(), again);
    EXPECT_TRUE(FocusRing::of(again)->shown());
}

TEST(KitSegments, ArrowsWalkTheSegmentsAndTheCheckedOneIsTheSelectedTab)
{
    AnimationClock animations;
    QList<int> chosen;
    SegmentedControl segments({QStringLiteral("Светлая"), QStringLiteral("Тёмная"), QStringLiteral("Системная")}, 0,
                              [&chosen](int i) { chosen << i; });
    segments.show();
    QApplication::setActiveWindow(&segments);
    settle();
    const QList<QAbstractButton*> tabs = segments.findChildren<QAbstractButton*>();
    ASSERT_EQ(tabs.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(tabs[i]);
        EXPECT_EQ(node->role(), QAccessible::PageTab);
        EXPECT_EQ(node->text(QAccessible::Name), tabs[i]->text());
        EXPECT_EQ(node->state().selected, i == 0);
    }
    tabs[0]->setFocus(Qt::TabFocusReason);
    key(tabs[0], Qt::Key_Left);   // nothing before the first
    EXPECT_EQ(QApplication::focusWidget(), tabs[0]);
    key(tabs[0], Qt::Key_Right);
    key(tabs[1], Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), tabs[2]);
    key(tabs[2], Qt::Key_Right);   // nothing after the last
    EXPECT_EQ(QApplication::focusWidget(), tabs[2]);
    key(tabs[2], Qt::Key_Left);
    ASSERT_EQ(QApplication::focusWidget(), tabs[1]);
    key(tabs[1], Qt::Key_Return);
    EXPECT_EQ(chosen, QList<int>{1});
    QAccessibleActionInterface* action = QAccessible::queryAccessibleInterface(tabs[2])->actionInterface();
    ASSERT_NE(action, nullptr);
    action->doAction(action->actionNames().first());
    EXPECT_EQ(chosen, (QList<int>{1, 2}));
}

// ---- the focus ring ----------------------------------------------------------------------

inline namespace shell_keyboard_access_test {

class PaintedThemeBox : public QWidget, public ThemeHost {
public:
    explicit PaintedThemeBox(const AppThemeData& theme) : theme_(&theme) {}
    const AppThemeData& theme() const override { return *theme_; }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), theme_->pageBackground); }

private:
    const AppThemeData* theme_;
};

double luminance(const QColor& c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

int distance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

struct RingCase {
    const char* name;
    bool dark;
};

class FocusRingRender : public ::testing::TestWithParam<RingCase> {};

}  // namespace shell_keyboard_access_test

TEST_P(FocusRingRender, KeyboardFocusDrawsTheRingOutsideTheControlAndAClickDoesNot)
{
    const AppThemeData& theme = GetParam().dark ? AppTheme::dark() : AppTheme::light();
    // Readable: the ring stands out from the page and from the cards in this theme.
    EXPECT_GE(contrast(theme.focusRing, theme.pageBackground), 3.0);
    EXPECT_GE(contrast(theme.focusRing, theme.card), 3.0);

    AnimationClock animations;
    HomeFixture f;
    PaintedThemeBox box(theme);
    auto* row = new QHBoxLayout(&box);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(24);
    auto* button = new KitButton(KitButtonKind::filled, QStringLiteral("Продолжить"), [] {});
    auto* toggle = new whitelist_parts::ToggleSwitch(true);
    ChoiceTile::Spec spec;
    spec.title = QStringLiteral("Нидерланды");
    auto* tile = new ChoiceTile(spec, nullptr, nullptr);
    tile->setMinimumWidth(200);
    auto* dial = new ConnectButton(f.h.controller(), f.hooks(), 160, false, [&] { return f.now; });
    for (QWidget* w : {static_cast<QWidget*>(button), static_cast<QWidget*>(toggle), static_cast<QWidget*>(tile),
                       static_cast<QWidget*>(dial)})
        row->addWidget(w, 0, Qt::AlignVCenter);
    box.resize(760, 240);
    box.show();
    QApplication::setActiveWindow(&box);
    settle();

    struct Probe {
        QWidget* control;
        const char* what;
    };
    for (const Probe& probe : {Probe{button, "button"}, Probe{toggle, "switch"}, Probe{tile, "tile"},
                               Probe{dial, "dial"}}) {
        SCOPED_TRACE(probe.what);
        QWidget* w = probe.control;
        const QRect at(w->mapTo(&box, QPoint(0, 0)), w->size());
        // Two pixels above the middle of the top edge: inside the ring, outside the shape.
        const QPoint ringPoint(at.center().x(), at.top() - 2);
        const QPoint clear(at.center().x(), at.top() - 6);

        w->setFocus(Qt::MouseFocusReason);
        settle();
        EXPECT_FALSE(FocusRing::of(w)->shown());
        QImage image = box.grab().toImage();
        EXPECT_LT(distance(image.pixelColor(ringPoint), theme.pageBackground), 12);

        w->clearFocus();
        w->setFocus(Qt::TabFocusReason);
        settle();
        EXPECT_TRUE(FocusRing::of(w)->shown());
        image = box.grab().toImage();
        EXPECT_LT(distance(image.pixelColor(ringPoint), theme.focusRing), 60)
            << image.pixelColor(ringPoint).name().toStdString();
        EXPECT_LT(distance(image.pixelColor(clear), theme.pageBackground), 12);

        w->clearFocus();
        settle();
        EXPECT_FALSE(FocusRing::of(w)->shown());
    }
}

INSTANTIATE_TEST_SUITE_P(Themes, FocusRingRender,
                         ::testing::Values(RingCase{"light", false}, RingCase{"dark", true}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace shell_keyboard_access_test {

// Where `w` stands on the page, in the page's coordinates, its scrolled
// lists laid out at the top (where the walk scrolled them does not count).
QRect placeOn(const QWidget* page, const QWidget* w)
{
    QPoint at;
    for (const QWidget* up = w; up && up != page; up = up->parentWidget()) {
        const QWidget* holder = up->parentWidget();
        const auto* area = holder ? qobject_cast<const QAbstractScrollArea*>(holder->parentWidget()) : nullptr;
        if (!(area && holder == area->viewport()))
            at += up->pos();
    }
    return QRect(at, w->size());
}

// Each step of `walk` reads on: down the page, or across to the right.
QStringList readingOrderFaults(const QWidget* page, const QList<QWidget*>& walk)
{
    QStringList faults;
    for (qsizetype i = 1; i < walk.size(); ++i) {
        const QRect a = placeOn(page, walk[i - 1]);
        const QRect b = placeOn(page, walk[i]);
        if (b.top() < a.top() - 2 && b.left() < a.right() - 2)
            faults << describe(walk[i - 1]) + QStringLiteral(" -> ") + describe(walk[i]) +
                          QStringLiteral(": goes up and back (%1,%2 -> %3,%4)")
                              .arg(a.left()).arg(a.top()).arg(b.left()).arg(b.top());
    }
    return faults;
}

const char* const kTermPlans = R"({"plans": [
    {"code": "personal_1m", "title": "Личная", "months": 1, "priceRub": 300},
    {"code": "personal_3m", "title": "Личная", "months": 3, "priceRub": 840},
    {"code": "personal_12m", "title": "Личная", "months": 12, "priceRub": 2990}
]})";

// The walk of one tab page at one window size: every control that takes Tab
// is reached (a radio group once), down the page and across its rows, never
// back up. Gives what Tab met, for the caller's own checks.
// The round Tab makes of the whole window from `start` until it comes back.
QList<QWidget*> windowRound(QWidget* start)
{
    QList<QWidget*> walk;
    start->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 400; ++i) {
        QWidget* at = QApplication::focusWidget();
        if (!at || walk.contains(at))
            break;
        walk << at;
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(at, &tab);
    }
    return walk;
}

QList<QWidget*> KeyboardShell::walkTabInReadingOrder(int tab, QSize size)
{
    routes->resize(size);
    shell->selectTab(tab == 0 ? 1 : 0, false);
    settle();
    shell->selectTab(tab, false);
    settle();
    QWidget* page = shellTab(*shell, tab);
    if (!page || !page->isVisible())
        return {};
    const auto shown = [this](const QString& key) -> QWidget* {
        for (QWidget* w : routes->findChildren<QWidget*>(key))
            if (w->isVisible())
                return w;
        return nullptr;
    };
    // Round the whole window from the side column's first row: the column
    // top to bottom, then the page's back pill heading the page, then the
    // page top to bottom and left to right, then the column again.
    QWidget* start = shown(QStringLiteral("nav_item_0"));
    if (!start) {
        ADD_FAILURE() << "no side column";
        return {};
    }
    const QList<QWidget*> round = windowRound(start);
    QWidget* pill = shown(QStringLiteral("shell_back"));
    QList<QWidget*> walk;   // the page's own stops, as met
    QList<QWidget*> body;   // the pill and the page's stops, as met
    int leftColumn = 0;
    bool inBody = false;
    for (QWidget* w : round) {
        const bool onPage = page->isAncestorOf(w);
        if (onPage)
            walk << w;
        if (onPage || w == pill)
            body << w;
        if ((onPage || w == pill) != inBody)
            ++leftColumn;
        inBody = onPage || w == pill;
    }
    QStringList faults = readingOrderFaults(routes.get(), body);
    if (leftColumn > 1)
        faults << QStringLiteral("Tab goes back and forth between the side column and the page");
    if (pill && !walk.isEmpty() && !body.isEmpty() && body.first() != pill)
        faults << QStringLiteral("the back pill is not met before the page's controls");
    const auto radioMet = [&round](const QWidget* w) {
        const KitControl* kit = KitControl::of(w);
        if (!kit || kit->access().role != QAccessible::RadioButton)
            return false;
        for (const QWidget* other : round)
            if (other->parentWidget() == w->parentWidget())
                return true;
        return false;
    };
    for (QWidget* w : routes->findChildren<QWidget*>())
        if (w->isVisible() && w->isEnabled() && takesClicks(w) && (w->focusPolicy() & Qt::TabFocus) &&
            !round.contains(w) && !radioMet(w))
            faults << describe(w) + QStringLiteral(": not reached");
    QStringList walked;
    for (QWidget* w : round)
        walked << describe(w);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString() << "\nwalked: "
                                  << walked.join(QStringLiteral(", ")).toStdString();
    return walk;
}

const QSize kWindowSizes[] = {{1100, 720}, {665, 599}, {1600, 1000}, {900, 700}, {760, 640}, {1300, 800}, {1100, 720}};

}  // namespace shell_keyboard_access_test

// Every tab page as a keyboard user walks it at the window's sizes.
TEST_F(KeyboardShell, EveryTabPageWalksInReadingOrder)
{
    for (QSize size : kWindowSizes)
        for (int tab = 0; tab < MainShell::kTabCount; ++tab) {
            SCOPED_TRACE(shell->tabSlug(tab).toStdString() + " at " + std::to_string(size.width()));
            walkTabInReadingOrder(tab, size);
        }
}

TEST_F(KeyboardGuestShell, EveryTabPageOfAFreshStartWalksInReadingOrder)
{
    for (QSize size : kWindowSizes)
        for (int tab = 0; tab < MainShell::kTabCount; ++tab) {
            SCOPED_TRACE(shell->tabSlug(tab).toStdString() + " at " + std::to_string(size.width()));
            walkTabInReadingOrder(tab, size);
        }
}

// Settings reach every one of their controls (the theme and language
// drop-downs, the switches, the rows that lead on) in reading order.
TEST_F(KeyboardShell, SettingsTabWalksEveryControlInReadingOrder)
{
    const int settings = tabOf(QStringLiteral("settings"));
    ASSERT_GE(settings, 0);
    for (QSize size : kWindowSizes) {
        SCOPED_TRACE(size.width());
        const QList<QWidget*> walk = walkTabInReadingOrder(settings, size);
        QStringList keys;
        for (QWidget* w : walk)
            keys << w->objectName();
        for (const char* key : {"settings_theme", "settings_language"})
            EXPECT_TRUE(keys.contains(QString::fromLatin1(key))) << key << " not met: " << keys.join(", ").toStdString();
        EXPECT_GT(walk.size(), 8) << keys.join(", ").toStdString();
    }
    // A drop-down focused from the keyboard keeps the focus, and its ring,
    // as its section lays its rows out anew for another width.
    QWidget* theme = nullptr;
    for (QWidget* w : routes->findChildren<QComboBox*>(QStringLiteral("settings_theme")))
        theme = w->isVisible() ? w : theme;
    ASSERT_NE(theme, nullptr);
    theme->setFocus(Qt::TabFocusReason);
    for (QSize size : kWindowSizes) {
        routes->resize(size);
        settle();
        QWidget* now = QApplication::focusWidget();
        ASSERT_NE(now, nullptr) << size.width();
        EXPECT_EQ(now->objectName().toStdString(), "settings_theme") << size.width() << " " << describe(now).toStdString();
        EXPECT_TRUE(FocusRing::of(now) && FocusRing::of(now)->shown()) << size.width();
    }
    // The last control, focused on a tall window, stays in sight as the window gets low.
    routes->resize(1600, 1000);
    settle();
    QWidget* last = nullptr;
    for (QWidget* w : routes->findChildren<QWidget*>(QStringLiteral("settings_check_updates")))
        last = w->isVisible() ? w : last;
    ASSERT_NE(last, nullptr);
    last->setFocus(Qt::TabFocusReason);
    routes->resize(665, 599);
    settle();
    EXPECT_TRUE(last->hasFocus());
    EXPECT_FALSE(clippedAway(last)) << "the focused control slipped out of sight";
}

// The plan's terms are one radio group: Tab stops once, on the chosen term;
// the arrows move the choice; each card is a radio button saying whether it
// is chosen, named by its term.
TEST_F(KeyboardShell, TheTermCardsAreOneRadioGroupTheArrowsMoveTheChoice)
{
    f.h.api[QStringLiteral("/app/v1/plans")] = [] { return AppControllerPorts::answer(HttpResult{200, kTermPlans, {}}); };
    f.setAccount(AccountStatus::trial, 5);
    const int plans = tabOf(QStringLiteral("plans"));
    ASSERT_GE(plans, 0);
    shell->selectTab(plans, false);
    f.h.drain();
    settle();
    QWidget* page = shellTab(*shell, plans);
    ASSERT_TRUE(page && page->isVisible());
    const auto shownCards = [page] {
        QList<QWidget*> cards;
        for (QWidget* w : page->findChildren<QWidget*>())
            if (w->isVisible() && w->objectName().startsWith(QStringLiteral("plan_personal_")) &&
                qobject_cast<QAbstractButton*>(w))
                cards << w;
        return cards;
    };
    const Strings ru(AppLanguage::ru);
    QWidget* chosen = nullptr;
    for (QSize size : kWindowSizes) {
        SCOPED_TRACE(size.width());
        // Tab meets the group once, on the chosen term, in its place on the page.
        const QList<QWidget*> walk = walkTabInReadingOrder(plans, size);
        const QList<QWidget*> cards = shownCards();
        ASSERT_EQ(cards.size(), 3);
        chosen = nullptr;
        for (QWidget* card : cards) {
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(card);
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->role(), QAccessible::RadioButton) << describe(card).toStdString();
            const QString code = card->objectName().section(QLatin1Char('_'), 2);
            EXPECT_EQ(node->text(QAccessible::Name), ru.monthsLabel(code.chopped(1).toInt())) << describe(card).toStdString();
            EXPECT_TRUE(node->state().checkable);
            if (node->state().checked)
                chosen = card;
        }
        ASSERT_NE(chosen, nullptr) << "no term is chosen";
        QList<QWidget*> met;
        QStringList walked;
        for (QWidget* w : walk) {
            if (cards.contains(w))
                met << w;
            walked << describe(w);
        }
        ASSERT_EQ(met.size(), 1) << "the terms are not one Tab stop: " << walked.join(QStringLiteral(", ")).toStdString();
        EXPECT_EQ(met.first(), chosen);
    }

    // The arrows walk every term, each one chosen as the focus reaches it.
    QSet<QString> reached{chosen->objectName()};
    chosen->setFocus(Qt::TabFocusReason);
    for (int k : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Up, Qt::Key_Right, Qt::Key_Right, Qt::Key_Left,
                  Qt::Key_Left}) {
        QWidget* at = QApplication::focusWidget();
        ASSERT_TRUE(at && at->objectName().startsWith(QStringLiteral("plan_personal_")));
        key(at, k);
        f.h.drain();
        settle();
        QWidget* now = QApplication::focusWidget();
        ASSERT_TRUE(now && now->objectName().startsWith(QStringLiteral("plan_personal_"))) << "the arrow left the group";
        EXPECT_TRUE(FocusRing::of(now) && FocusRing::of(now)->shown());
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(now)->state().checked) << describe(now).toStdString() << " focused, not chosen";
        reached.insert(now->objectName());
    }
    EXPECT_EQ(reached.size(), 3);
    // The group's one Tab stop moved with the choice: Tab leaves the group and
    // Shift+Tab comes back to the term now chosen.
    QWidget* last = QApplication::focusWidget();
    ASSERT_NE(last, nullptr);
    const QString lastChosen = last->objectName();
    key(last, Qt::Key_Tab);
    QWidget* after = QApplication::focusWidget();
    ASSERT_TRUE(after && !after->objectName().startsWith(QStringLiteral("plan_personal_"))) << "Tab stayed in the terms";
    key(after, Qt::Key_Backtab, Qt::ShiftModifier);
    QWidget* back = QApplication::focusWidget();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->objectName().toStdString(), lastChosen.toStdString());
    // The cards made again for a column and for a row keep the keyboard on that term.
    for (QSize size : {QSize(665, 599), QSize(1600, 1000)}) {
        routes->resize(size);
        settle();
        QWidget* now = QApplication::focusWidget();
        ASSERT_NE(now, nullptr) << size.width();
        EXPECT_EQ(now->objectName().toStdString(), lastChosen.toStdString()) << size.width();
        EXPECT_TRUE(FocusRing::of(now) && FocusRing::of(now)->shown()) << size.width();
    }
}

// The split tunnel's preset cards are named by their own titles (their
// painted line is no label a reader finds), and a card out of sight cannot
// be pressed through its accessibility action.
TEST_F(KeyboardShell, ThePresetCardsAreNamedByTheirTitlesAndAHiddenOneIsNotPressed)
{
    const int whitelist = tabOf(QStringLiteral("whitelist"));
    ASSERT_GE(whitelist, 0);
    shell->selectTab(whitelist, false);
    f.h.drain();
    settle();
    QWidget* page = shellTab(*shell, whitelist);
    ASSERT_TRUE(page && page->isVisible());
    QWidget* first = nullptr;
    for (const SplitTunnelPreset& preset : splitTunnelPresets()) {
        QWidget* tile = page->findChild<QWidget*>(QStringLiteral("wl_preset_") + preset.id);
        ASSERT_NE(tile, nullptr) << preset.id.toStdString();
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(tile);
        EXPECT_EQ(node->text(QAccessible::Name), preset.ruName);
        EXPECT_FALSE(node->state().checked);
        first = first ? first : tile;
    }
    ASSERT_NE(first, nullptr);
    const QString id = first->objectName();
    shell->selectTab(0, false);
    settle();
    ASSERT_FALSE(first->isVisible());
    QAccessibleInterface* hidden = QAccessible::queryAccessibleInterface(first);
    EXPECT_TRUE(hidden->state().invisible || hidden->state().offscreen);
    hidden->actionInterface()->doAction(hidden->actionInterface()->actionNames().value(0, QAccessibleActionInterface::pressAction()));
    f.h.drain();
    settle();
    shell->selectTab(whitelist, false);
    f.h.drain();
    settle();
    const auto shownTile = [page, id]() -> QWidget* {
        for (QWidget* w : page->findChildren<QWidget*>(id))
            if (w->isVisible())
                return w;
        return nullptr;
    };
    QWidget* again = shownTile();
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(again)->state().checked) << "a hidden card was pressed";
    // In sight it is pressed, and says so.
    QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(again);
    shown->actionInterface()->doAction(shown->actionInterface()->actionNames().value(0));
    f.h.drain();
    settle();
    QWidget* after = shownTile();
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(after)->state().checked);
}

// A guest pays from the keyboard: the pay button asks for an e-mail in a
// dialog, and Escape from it gives the focus, with its ring, back to the
// pay button (not to the terms line under it).
TEST_F(KeyboardGuestShell, EscapeFromThePaymentEmailDialogGivesTheFocusBackToThePayButton)
{
    f.h.api[QStringLiteral("/app/v1/plans")] = [] { return AppControllerPorts::answer(HttpResult{200, kTermPlans, {}}); };
    const int plans = tabOf(QStringLiteral("plans"));
    ASSERT_GE(plans, 0);
    shell->selectTab(plans, false);
    f.h.drain();
    settle();
    const auto shown = [this](const QString& key) -> QWidget* {
        for (QWidget* w : routes->findChildren<QWidget*>(key))
            if (w->isVisible())
                return w;
        return nullptr;
    };
    QWidget* pay = shown(QStringLiteral("plans_pay"));
    ASSERT_NE(pay, nullptr);
    pay->setFocus(Qt::TabFocusReason);
    key(pay, Qt::Key_Return);
    f.h.drain();
    settle();
    auto* dialog = qobject_cast<QDialog*>(shown(QStringLiteral("pay_email_dialog")));
    ASSERT_NE(dialog, nullptr) << "the pay button opened no e-mail dialog";
    QApplication::setActiveWindow(dialog->window());
    settle();
    QWidget* inside = QApplication::focusWidget();
    ASSERT_TRUE(inside && dialog->isAncestorOf(inside));
    key(inside, Qt::Key_Escape);
    for (int i = 0; i < 3; ++i) {
        f.h.drain();
        settle();
    }
    QApplication::setActiveWindow(routes.get());
    settle();
    QWidget* now = QApplication::focusWidget();
    ASSERT_NE(now, nullptr) << "the focus is on nothing";
    EXPECT_EQ(now->objectName().toStdString(), "plans_pay");
    EXPECT_TRUE(FocusRing::of(now) && FocusRing::of(now)->shown());
}

// A guest signs in from the keyboard: Return on the side column's sign-in
// row opens the sign-in page with the focus in it, and once signed in the
// focus (with its ring) is back on the account row, made again for the
// account, not left on nothing or on the top of the window.
TEST_F(KeyboardGuestShell, ASignInFromTheKeyboardGivesTheFocusBackToTheAccountRow)
{
    f.h.api[QStringLiteral("/app/v1/login")] = [] {
        return AppControllerPorts::answer(HttpResult{200, R"({"clientToken": "tok-2", "accountId": 2002,
            "status": "trial", "daysLeft": 7, "subUrl": "https://sub.example/s/abc"})", {}});
    };
    const auto shown = [this](const QString& key) -> QWidget* {
        for (QWidget* w : routes->findChildren<QWidget*>(key))
            if (w->isVisible())
                return w;
        return nullptr;
    };
    QWidget* row = shown(QStringLiteral("nav_account_row"));
    ASSERT_NE(row, nullptr);
    row->setFocus(Qt::TabFocusReason);
    key(row, Qt::Key_Return);
    ASSERT_EQ(routes->depth(), 2) << "no sign-in page";
    auto* email = qobject_cast<QLineEdit*>(shown(QStringLiteral("auth_email")));
    auto* password = qobject_cast<QLineEdit*>(shown(QStringLiteral("auth_password")));
    ASSERT_TRUE(email && password);
    ASSERT_TRUE(routes->top()->isAncestorOf(QApplication::focusWidget())) << "the sign-in page has no focus";
    email->setText(QStringLiteral("user@example.com"));
    password->setText(QStringLiteral("correct horse"));
    password->setFocus(Qt::TabFocusReason);
    key(password, Qt::Key_Return);
    for (int i = 0; i < 50 && (routes->depth() > 1 || f.h.controller().authBusy()); ++i) {
        f.h.drain();
        if (const std::optional<Millis> due = f.h.clock.nextDue())
            f.h.advance(*due);
        settle();
    }
    ASSERT_EQ(routes->depth(), 1) << "the sign-in page stayed";
    settle();
    QWidget* now = QApplication::focusWidget();
    ASSERT_NE(now, nullptr) << "the focus is on nothing";
    EXPECT_EQ(now->objectName().toStdString(), "nav_account_row");
    EXPECT_TRUE(FocusRing::of(now) && FocusRing::of(now)->shown());
}

// A list row's own action, heard out of its row, says which row it acts on:
// the split tunnel's remove buttons name their site or app, the devices
// page's unlink buttons their device.
TEST(KeyboardDialogs, ARowsRemoveAndUnlinkButtonsNameTheirRow)
{
    ShownApp shown(ThemeMode::light, {1100, 720}, {}, AnimationClock::Runs::held);
    signedInWithADevice(shown);
    drain(shown);
    SplitTunnelRules rules = shown.f.h->splitTunnel();
    rules.sites << QStringLiteral("vk.com") << QStringLiteral("gosuslugi.ru");
    rules.enabled = true;
    shown.f.h.run(shown.f.h->setSplitTunnel(rules));
    const Strings ru(AppLanguage::ru);
    const auto names = [](QWidget* root, const QString& key) {
        QStringList said;
        for (QWidget* w : root->findChildren<QWidget*>(key))
            if (w->isVisible())
                said << QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
        said.sort();
        return said;
    };
    shown.shell().selectTab(3);
    drain(shown);
    EXPECT_EQ(names(&shown.window, QStringLiteral("wl_remove")),
              QStringList({ru.fill(QStringLiteral("wl_remove_named"), QStringLiteral("name"), QStringLiteral("gosuslugi.ru")),
                           ru.fill(QStringLiteral("wl_remove_named"), QStringLiteral("name"), QStringLiteral("vk.com"))}));
    clickOnTab(shown, 1, "profile_devices_open");
    drain(shown);
    ASSERT_EQ(shown.routes().depth(), 2);
    // Named by the device's name as its row shows it.
    const QStringList unlink = names(shown.routes().top(), QStringLiteral("device_unlink_s1"));
    ASSERT_EQ(unlink.size(), 1);
    QStringList rowNames;
    for (const QString& text : kitVisibleTexts(shown.routes().top()))
        rowNames << ru.fill(QStringLiteral("vpn_device_unlink_named"), QStringLiteral("name"), text);
    EXPECT_TRUE(rowNames.contains(unlink.first())) << unlink.first().toStdString();
    EXPECT_NE(unlink.first(), ru.get(QStringLiteral("vpn_device_unlink")));
}
