// Every control of the window as a keyboard and screen-reader user meets
// it, offscreen and in process: each view that takes a click must be an
// accessibility node with a name and a real role, and Tab from the page's
// first control must reach it. The kit pieces behind that (the focus ring,
// Enter and Space, the arrows of a group, the picker's Return) are tested
// beside it, and the ring is rendered on a button, a switch, a tile and the
// dial in both themes.
#include "home_fixture.h"
#include "shown_dialogs.h"
#include "support/controller_harness.h"
#include "support/run_task.h"
#include "ui/design_variants.h"
#include "ui/design_variants_screens_g1.h"
#include "ui/main_shell.h"
#include "ui/screens/auth_screen.h"
#include "ui/screens/location_picker.h"
#include "ui/screens/location_picker_views.h"
#include "ui/screens/whitelist_parts.h"
#include "ui/theme.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/focus_ring.h"
#include "ui/widgets/kit_accessible.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/route_stack.h"

#include <QAbstractButton>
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
    for (QWidget* w : std::as_const(controls)) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(w);
        if (!node) {
            out.faults << describe(w) + QStringLiteral(": no accessibility node");
            continue;
        }
        if (node->text(QAccessible::Name).trimmed().isEmpty())
            out.faults << describe(w) + QStringLiteral(": no name");
        const QAccessible::Role role = node->role();
        // A plain view (Client) is a "filler" to a screen reader.
        if (role == QAccessible::NoRole || role == QAccessible::Client || role == QAccessible::Pane)
            out.faults << describe(w) + QStringLiteral(": role ") + QString::number(int(role));
        if (w->isEnabled() && !reached.contains(w) && !(w->focusProxy() && reached.contains(w->focusProxy())))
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

class KeyboardShell : public ::testing::Test {
protected:
    void SetUp() override
    {
        AnimationValue::setDrive(AnimationValue::Drive::manual);
        if (!guest())
            f.setAccount(AccountStatus::active, 20);
        f.h.locations().locationsCatalog = LocationsCatalog(
            {location("de", "Германия"), location("nl", "Нидерланды"), location("fi", "Финляндия"),
             location("se", "Швеция")},
            true);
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
        AnimationValue::setDrive(AnimationValue::Drive::timed);
    }

    // Every tab page the account can see, with the side column around it
    // (the column is part of every screen).
    void auditEveryTab(const QString& prefix)
    {
        for (int tab = 0; tab < MainShell::kTabCount; ++tab) {
            shell->selectTab(tab, false);
            settle();
            QWidget* page = shell->tabScreen(tab);
            if (!page || !page->isVisible())
                continue;
            SCOPED_TRACE(shell->tabSlug(tab).toStdString());
            const ScreenAudit a = audit(routes.get());
            report(prefix + shell->tabSlug(tab), a);
            EXPECT_GT(a.controls, 0);
            EXPECT_TRUE(a.faults.isEmpty()) << a.faults.join(QLatin1Char('\n')).toStdString();
        }
    }

    int tabOf(const QString& slug) const
    {
        for (int tab = 0; tab < MainShell::kTabCount; ++tab)
            if (shell->tabSlug(tab) == slug)
                return tab;
        return -1;
    }

    // A fresh start: no account yet, the sign-in row and the trial's dial.
    virtual bool guest() const { return false; }

    HomeFixture f;
    MainShell* shell = nullptr;
    std::unique_ptr<RouteStack> routes;
};

class KeyboardGuestShell : public KeyboardShell {
protected:
    bool guest() const override { return true; }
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
    const QString chosen = static_cast<ChoiceTile*>(second)->spec().title;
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
        ShownApp shown(ThemeMode::light, {1100, 720}, {}, AnimationValue::Drive::manual);
        QPointer<QDialog> dialog = c.open(shown);
        settle();
        ASSERT_TRUE(dialog && dialog->isVisible());
        QApplication::setActiveWindow(dialog->window());
        settle();
        const ScreenAudit a = audit(dialog);
        report(QString::fromLatin1(c.name) + QStringLiteral(" dialog"), a);
        EXPECT_GT(a.controls, 0);
        EXPECT_TRUE(a.faults.isEmpty()) << a.faults.join(QLatin1Char('\n')).toStdString();
        closeDialogs();
    }
}

TEST(KeyboardDialogs, TheImageViewerNamesItsButtonsAndTabReachesThem)
{
    ShownApp shown(ThemeMode::light, {1100, 720}, {}, AnimationValue::Drive::manual);
    QImage image(64, 48, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    auto viewing = showG3ImageViewer(shown.shell().tabScreen(0), png, QStringLiteral("shot.png"), [] {},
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
    closeDialogs();
    EXPECT_TRUE(viewing.isReady());
}

TEST(KeyboardDialogs, EveryPushedPageNamesItsControlsAndTabReachesThem)
{
    for (const PushedPage& pushed : kPushedPages) {
        SCOPED_TRACE(pushed.name);
        ShownApp shown(ThemeMode::light, {1100, 720}, {}, AnimationValue::Drive::manual);
        signedInWithADevice(shown);
        drain(shown);
        pushed.open(shown);
        drain(shown);
        QApplication::setActiveWindow(&shown.window);
        settle();
        const ScreenAudit a = audit(&shown.window);
        report(QString::fromLatin1(pushed.name) + QStringLiteral(" page"), a);
        EXPECT_GT(a.controls, 0);
        EXPECT_TRUE(a.faults.isEmpty()) << a.faults.join(QLatin1Char('\n')).toStdString();
    }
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
    dialog->filledButton()->setFocus(Qt::TabFocusReason);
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
    settingsRow->setFocus(Qt::TabFocusReason);
    key(settingsRow, Qt::Key_Space);
    EXPECT_EQ(shell->tab(), settingsTab);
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
    AnimationValue::setDrive(AnimationValue::Drive::manual);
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
    AnimationValue::setDrive(AnimationValue::Drive::timed);
}

// ---- the focus ring ----------------------------------------------------------------------

inline namespace shell_keyboard_access_test {

class ThemeBox : public QWidget, public ThemeHost {
public:
    explicit ThemeBox(const AppThemeData& theme) : theme_(&theme) {}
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

    AnimationValue::setDrive(AnimationValue::Drive::manual);
    HomeFixture f;
    ThemeBox box(theme);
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
    AnimationValue::setDrive(AnimationValue::Drive::timed);
}

INSTANTIATE_TEST_SUITE_P(Themes, FocusRingRender,
                         ::testing::Values(RingCase{"light", false}, RingCase{"dark", true}),
                         [](const auto& info) { return std::string(info.param.name); });
