// The main shell over the controller harness, offscreen: tabs and the back
// stack, navigation by width, chips, the account row, and the prompts that
// must not stack on each other.
#include "support/account_email.h"
#include "support/account_states.h"
#include "support/animation_clock.h"
#include "support/raise_count.h"
#include "support/content_reply.h"
#include "support/session_seed.h"
#include "support/controller_harness.h"
#include "support/subscription_blocks.h"
#include "support/offer_fixtures.h"
#include "support/glyph_ink.h"
#include "shell_nav.h"
#include "support/shell_tabs.h"
#include "support/update_states.h"
#include "support/shown_scrims.h"
#include "core/update_manager.h"
#include "core/update_notice.h"
#include "ui/main_shell.h"
#include "ui/widgets/text_label.h"
#include "ui/strings.h"

#include <QAccessible>
#include <QAbstractButton>
#include "ui/screens/install_screen.h"
#include "ui/screens/auth_screen.h"
#include "ui/screens/devices_screen.h"
#include "ui/screens/home_screen.h"
#include "ui/widgets/layout.h"
#include "ui/ui_scale.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/broadcast_view.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/renew_sheet.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/message_host.h"
#include "ui/widgets/kit_accessible.h"
#include "platform/app_paths.h"
#include "ui/state/app_controller/content_facade.h"
#include "ui/state/app_controller/facade_of.h"
#include "ui/state/app_controller/screen_facade.h"
#include "ui/state/app_controller/telemetry_facade.h"

#include <QClipboard>
#include <QGuiApplication>
#include "ui/widgets/tray_hint.h"
#include "ui/widgets/update_dialog.h"
#include "ui/widgets/route_stack.h"
#include "ui/widgets/window_scrim.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <algorithm>

inline namespace shell_main_shell_test {

// The manager brought into `state` through a check (and a download past an
// offer), the shell hearing of it as the program's would.
void presentUpdate(ControllerHarness& h, UpdateState state, std::optional<UpdateManifest> manifest = std::nullopt,
                   bool silent = false)
{
    UpdateManager& manager = h->updateManager();
    if (silent)
        manager.armSilentAutoInstall(QStringLiteral("test"));
    else
        manager.disarmSilentAutoInstall();
    UpdateStates updates(h);
    const QString version = manifest ? manifest->version : UpdateStates::kOffered;
    const bool mandatory = manifest && manifest->mandatory;
    switch (state) {
    case UpdateState::available:
    case UpdateState::mandatory: updates.available(version, state == UpdateState::mandatory || mandatory); break;
    case UpdateState::readyToInstall: updates.readyToInstall(version, mandatory); break;
    case UpdateState::failed: updates.failed(version, mandatory); break;
    default: updates.idle(); break;
    }
    ASSERT_EQ(manager.state(), state);
}

UpdateManifest offeredRelease(const char* version, bool mandatory)
{
    UpdateManifest m;
    m.version = QString::fromLatin1(version);
    m.mandatory = mandatory;
    return m;
}

// A content reply whose docs stand under their slot names; a doc with a
// URL is one open-url button, the others one text block.
QString contentReply(const QMap<QString, std::optional<QString>>& docs)
{
    Json reply = Json::object();
    reply["rev"] = 1;
    reply["docs"] = Json::object();
    for (auto it = docs.begin(); it != docs.end(); ++it) {
        Json block = it.value() ? Json{{"kind", "button"}, {"label", "Open"}, {"action", "open_url"},
                                       {"url", it.value()->toStdString()}}
                                : Json{{"kind", "text"}, {"text", "Page"}};
        reply["docs"][it.key().toStdString()] = Json{{"id", it.key().toStdString()}, {"ver", 1},
                                                     {"blocks", Json::array({block})}};
    }
    return QString::fromStdString(reply.dump());
}

AccountInfo accountOf(AccountStatus status, int daysLeft)
{
    AccountInfo a;
    a.status = status;
    a.daysLeft = daysLeft;
    a.accountId = "1001";
    a.planCode = "personal_1m";
    return a;
}

// The tabs the shell's back remembers, the most recent first.
constexpr int kOriginsKept = 32;

BroadcastNotice notice()
{
    BroadcastNotice n;
    n.id = QStringLiteral("b1");
    n.title = QStringLiteral("News");
    return n;
}

class ShellTest : public ::testing::Test {
protected:
    ShellTest() : h(options()) {}

    ControllerHarness::Options options()
    {
        ControllerHarness::Options o;
        auto visible = windowVisible;
        auto shows = windowShows;
        o.ports = [visible, shows](AppControllerPorts& ports) {
            ports.isWindowVisiblePort = [visible]() -> QCoro::Task<bool> { co_return *visible; };
            ports.showWindowPort = [shows]() -> QCoro::Task<> {
                ++*shows;
                co_return;
            };
        };
        return o;
    }

    void SetUp() override
    {
        shell = new MainShell(h.controller());
        routes = std::make_unique<RouteStack>(shell);
        // The root view rebuilds the shell on every change, once per turn.
        auto* refresh = new RefreshCoalescer([s = shell] { s->applyModel(); }, shell);
        QObject::connect(&h.controller(), &AppController::changed, refresh, &RefreshCoalescer::request);
        routes->resize(1000, 700);
        routes->show();
        settle();
    }

    void TearDown() override
    {
        QList<QPointer<QDialog>> sheets;
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == "checkout_sheet_dialog")
                sheets << d;
        for (const QPointer<QDialog>& d : sheets)
            delete d.data();
        routes.reset();
        settle();
    }

    void settle()
    {
        for (int i = 0; i < 4; ++i)
            drainPostedEvents();
    }
    void width(int w)
    {
        routes->resize(w, 700);
        settle();
    }
    QMap<QString, std::optional<QString>> docs;
    void putDoc(const QString& id, bool present, std::optional<QString> url = std::nullopt)
    {
        if (present)
            docs.insert(id, std::move(url));
        else
            docs.remove(id);
        ASSERT_TRUE(adoptContentReply(h, contentReply(docs)));
    }
    void setDoc(const QString& id, bool present, std::optional<QString> url = std::nullopt)
    {
        putDoc(id, present, std::move(url));
        settle();
    }
    void session(std::optional<QString> email = std::nullopt)
    {
        // The e-mail as a start reads it back from the secure store, where an
        // older version may have left it untrimmed.
        SeededSession seed;
        seed.token = QStringLiteral("token");
        seed.email = std::move(email);
        restoreSeededSession(h, seed);
    }
    QDialog* endedDialog() const
    {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->objectName() == "ended_sessions_dialog")
                return d;
        return nullptr;
    }
    UpdateDialog* updateDialog()
    {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<UpdateDialog*>(w); d && d->isVisible())
                return d;
        return nullptr;
    }
    // Puts the offered update off, as the dialog's Later does.
    void updateLater()
    {
        UpdateDialog* d = updateDialog();
        ASSERT_NE(d, nullptr);
        auto* later = d->findChild<QAbstractButton*>(QStringLiteral("update_action_later"));
        ASSERT_NE(later, nullptr);
        later->click();
    }
    static QDialog* emailAfterPay()
    {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->objectName() == "pay_after_email_dialog")
                return d;
        return nullptr;
    }
    static QDialog* dialog(const QString& name)
    {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->objectName() == name)
                return d;
        return nullptr;
    }
    static QDialog* moreSheet() { return dialog(QStringLiteral("nav_more_sheet")); }
    static bool broadcastShown()
    {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* open = qobject_cast<BroadcastDialog*>(w); open && open->isVisible())
                return true;
        return false;
    }
    bool offerPageOpen() const { return routes->depth() > 1 && routes->top()->objectName() == "OfferScreen"; }
    // Closes the open checkout sheets with no choice.
    static void closeSheets()
    {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->objectName() == "checkout_sheet_dialog")
                d->reject();
    }
    // A cached plan list, so the checkout sheet opens without asking the server.
    void cachePlans()
    {
        h.run(h->plansCache().save(
            QStringLiteral(R"({"plans": [{"code": "personal_1m", "title": "P", "months": 1, "priceRub": 300}]})"),
            h.clock.wall()()));
    }
    template <typename T = QWidget>
    T* find(const QString& key) const
    {
        return shell->findChild<T*>(key);
    }
    QList<QWidget*> findAll(const QString& key) const { return shell->findChildren<QWidget*>(key); }
    // The chip the rail shows on a tab's entry: the row's tooltip is its label
    // and the chip's text, and the row bears a dot. Nothing without a chip.
    std::optional<QString> railChip(int tab) const
    {
        auto* row = find(QStringLiteral("nav_item_") + QString::number(tab));
        if (!row)
            return std::nullopt;
        const QStringList parts = row->toolTip().split(QStringLiteral(" — "));
        const bool dot = row->findChild<QWidget*>(QStringLiteral("nav_item_dot")) != nullptr;
        EXPECT_EQ(dot, parts.size() == 2) << row->toolTip().toStdString();
        return parts.size() == 2 ? std::optional(parts[1]) : std::nullopt;
    }
    QString chipText(NavChipKind kind) { return h->strings().get(NavChip{kind}.labelKey()); }
    void closeTopPage()
    {
        routes->pop();
        settle();
    }
    static void tap(QWidget* w)
    {
        ASSERT_NE(w, nullptr);
        const QPointF centre(w->width() / 2.0, w->height() / 2.0);
        QMouseEvent release(QEvent::MouseButtonRelease, centre, w->mapToGlobal(centre), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(w, &release);
    }
    // The shell's back pill, as the user presses it.
    void pressBackPill()
    {
        auto* pill = qobject_cast<QAbstractButton*>(find(QStringLiteral("shell_back")));
        ASSERT_NE(pill, nullptr);
        ASSERT_TRUE(pill->isVisible());
        pill->click();
    }
    // The tabs back visits, pressed until home.
    QList<int> walkBack()
    {
        QList<int> seen;
        for (int i = 0; i < 2 * kOriginsKept && shownTab(*shell) != 0; ++i) {
            shellBack(*shell);
            seen << shownTab(*shell);
        }
        return seen;
    }
    QStringList uiScreens()
    {
        QStringList screens;
        for (const auto& e : h.events(TelemetryEventType::uiScreen))
            screens << e.message;
        return screens;
    }

    AnimationClock animations;
    std::shared_ptr<bool> windowVisible = std::make_shared<bool>(true);
    std::shared_ptr<int> windowShows = std::make_shared<int>(0);
    ControllerHarness h;
    MainShell* shell = nullptr;
    std::unique_ptr<RouteStack> routes;
    // A payment the user started a moment ago, still waiting for its result.
    void startPayment() { h->markPaymentStarted(AccountSnapshot{}); }
    // The first connect of the run, under way.
    void startFirstConnect()
    {
        h.subscribe({QStringLiteral("vless://11111111-2222-3333-4444-555555555555@a.example.com:443?security=tls#A")});
        h.beginConnect();
        ASSERT_TRUE(h->firstConnectInProgress());
    }
    // Back to no payment and no connect.
    void endPaymentAndConnect()
    {
        h->markPaymentSettled();
        if (h->connectionState() != VpnConnectionState::disconnected)
            h.run(h->disconnect());
    }
};

}  // namespace shell_main_shell_test

// ---- tabs and the back stack ---------------------------------------------------------

TEST_F(ShellTest, BackStackRecordsOriginsAndWalksThemBack)
{
    auto* pill = shell->findChild<BackPill*>(QStringLiteral("shell_back"));
    ASSERT_TRUE(pill);
    EXPECT_FALSE(pill->isVisible());   // no back pill on home
    for (int tab : {6, 4, 5})
        pressShellNav(*shell, tab);
    EXPECT_TRUE(pill->isVisible());
    EXPECT_EQ(walkBack(), (QList<int>{4, 6, 0}));
    shellBack(*shell);
    EXPECT_EQ(shownTab(*shell), 0) << "the walked stack is empty";

    // Home by any road but back empties the stack; the same tab records nothing.
    pressShellNav(*shell, 5);
    pressShellNav(*shell, 5);
    pressShellNav(*shell, 0);
    shellBack(*shell);
    EXPECT_EQ(shownTab(*shell), 0);
    pressShellNav(*shell, 5);
    pressShellNav(*shell, 5);
    EXPECT_EQ(walkBack(), QList<int>{0});

    // 40 changes away from home keep the 32 most recent origins; back itself
    // records nothing, so the walk never turns round.
    const int cycle[] = {1, 2, 4, 5};
    QList<int> from{0};
    for (int i = 0; i < 40; ++i) {
        shell->selectTab(cycle[i % 4]);
        from << cycle[i % 4];
    }
    QList<int> kept = from.mid(from.size() - 1 - kOriginsKept, kOriginsKept);
    std::reverse(kept.begin(), kept.end());
    QList<int> walked;
    for (int i = 0; i < kOriginsKept; ++i) {
        shellBack(*shell);
        walked << shownTab(*shell);
    }
    EXPECT_EQ(walked, kept);
    shellBack(*shell);
    EXPECT_EQ(shownTab(*shell), 0) << "older origins were dropped: the last tab has no parent, so back leaves for home";
}

TEST_F(ShellTest, BackWithAnEmptyStackGoesToTheParentTab)
{
    setDoc(QStringLiteral("device2"), true);
    setDoc(QStringLiteral("tg"), true);
    const struct {
        int tab;
        int parent;
    } cases[] = {{3, 5}, {9, 2}, {8, 0}};
    for (const auto& c : cases) {
        shell->selectTab(c.tab, false);
        shellBack(*shell);
        EXPECT_EQ(shownTab(*shell), c.parent) << c.tab;
    }
    // A signal's tab change is recorded.
    shell->selectTab(0);
    h->requestWhitelistTab();
    EXPECT_EQ(shownTab(*shell), 3);
    EXPECT_EQ(walkBack(), QList<int>{0}) << "not the parent road 5, 0";
}

TEST_F(ShellTest, BackSkipsOriginsWhoseServerTabIsGone)
{
    h.quests().restoreQuestTab(true);
    setDoc(QStringLiteral("tg"), true);
    shell->selectTab(7, false);
    shell->selectTab(8);
    shell->selectTab(3);
    h.quests().restoreQuestTab(false);
    shellBack(*shell);
    EXPECT_EQ(shownTab(*shell), 8);

    h.quests().restoreQuestTab(true);
    shell->selectTab(0);
    shell->selectTab(8, false);
    shell->selectTab(7);
    shell->selectTab(3);
    h.quests().restoreQuestTab(false);
    setDoc(QStringLiteral("tg"), false);
    shellBack(*shell);
    EXPECT_EQ(shownTab(*shell), 5);
}

TEST_F(ShellTest, WithdrawnServerTabIsLeftAfterOneTurn)
{
    setDoc(QStringLiteral("tg"), true);
    setDoc(QStringLiteral("device2"), true);
    h->requestTgTab();
    EXPECT_EQ(shownTab(*shell), 8);
    putDoc(QStringLiteral("tg"), false);
    QCoreApplication::sendPostedEvents();   // the rebuild sees the tab gone and leaves it a turn later
    EXPECT_EQ(shownTab(*shell), 8);
    settle();
    EXPECT_EQ(shownTab(*shell), 0);

    h->requestDevice2Tab();
    EXPECT_EQ(shownTab(*shell), 9);
    setDoc(QStringLiteral("device2"), false);
    EXPECT_EQ(shownTab(*shell), 2);

    // Requests for tabs that are not offered are dropped.
    h->requestTgTab();
    h->requestQuestTab();
    EXPECT_EQ(shownTab(*shell), 2);
}

TEST_F(ShellTest, SlugsFollowTheTabAndTheInstallPart)
{
    pressShellNav(*shell, 2);
    h->setInstallPart(InstallPart::phone);
    pressShellNav(*shell, 4);
    shellBack(*shell);
    EXPECT_EQ(uiScreens(), (QStringList{"home", "add_device", "support", "phone"}));
    EXPECT_TRUE(static_cast<InstallScreen*>(shellTab(*shell, 2))->active());
    for (const auto& [part, slug] : {std::pair{InstallPart::tv, "tv"}, std::pair{InstallPart::pc, "pc"}}) {
        h->setInstallPart(part);
        pressShellNav(*shell, 4);
        shellBack(*shell);
        EXPECT_EQ(uiScreens().last(), slug);
    }
}

// The side row of the add-device tab opens its device chooser, whichever
// wizard step was left there, from another tab and from the tab itself;
// back to the tab from another one finds the step as it was left.
TEST_F(ShellTest, TheAddDeviceRowOpensTheChooserAndBackKeepsTheStep)
{
    for (const InstallPart part : {InstallPart::phone, InstallPart::tv, InstallPart::pc}) {
        SCOPED_TRACE(int(part));
        pressShellNav(*shell, 2);
        h->setInstallPart(part);
        settle();
        pressShellNav(*shell, 4);
        shellBack(*shell);
        EXPECT_EQ(shownTab(*shell), 2);
        EXPECT_EQ(h->installPart(), part);

        pressShellNav(*shell, 4);
        pressShellNav(*shell, 2);
        settle();
        EXPECT_EQ(shownTab(*shell), 2);
        EXPECT_EQ(h->installPart(), InstallPart::choose);
        EXPECT_EQ(uiScreens().last(), "add_device");
        auto* install = static_cast<InstallScreen*>(shellTab(*shell, 2));
        auto* views = install->findChild<QStackedWidget*>();
        ASSERT_NE(views, nullptr);
        EXPECT_EQ(views->currentIndex(), int(InstallPart::choose));

        h->setInstallPart(part);
        settle();
        pressShellNav(*shell, 2);
        settle();
        EXPECT_EQ(h->installPart(), InstallPart::choose);
        EXPECT_EQ(views->currentIndex(), int(InstallPart::choose));
    }
}

// ---- layout, chips, labels --------------------------------------------------------------

TEST_F(ShellTest, WidthChoosesBarRailOrColumn)
{
    const struct {
        int width;
        MainShell::NavLayout layout;
    } cases[] = {{599, MainShell::NavLayout::bar},
                 {600, MainShell::NavLayout::rail},
                 {719, MainShell::NavLayout::rail},
                 {720, MainShell::NavLayout::column}};
    // Each layout is a navigation of its own; only the current one is in the shell.
    const auto shownLayout = [this]() -> std::optional<MainShell::NavLayout> {
        const std::pair<const char*, MainShell::NavLayout> navs[] = {{"nav_bottom", MainShell::NavLayout::bar},
                                                                      {"nav_side_compact", MainShell::NavLayout::rail},
                                                                      {"nav_side_expanded", MainShell::NavLayout::column}};
        std::optional<MainShell::NavLayout> shown;
        for (const auto& [name, layout] : navs) {
            if (QWidget* nav = find(QString::fromLatin1(name)); nav && nav->isVisibleTo(shell)) {
                EXPECT_FALSE(shown.has_value()) << "two navigations at once";
                shown = layout;
            }
        }
        return shown;
    };
    for (const auto& c : cases) {
        width(c.width);
        EXPECT_EQ(shownLayout(), c.layout) << c.width;
    }
}

TEST_F(ShellTest, TheSideColumnWidthMovesBetweenExpandedAndCompact)
{
    auto navWidth = [&] {
        for (const char* name : {"nav_side_expanded", "nav_side_compact"}) {
            if (auto* nav = shell->findChild<QWidget*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly))
                return nav->width();
        }
        return -1;
    };
    auto px = [&](double logical) { return int(std::lround(UiScaleBox::px(shell, logical))); };
    auto* animation = shell->findChild<AnimationValue*>(QStringLiteral("nav_width"), Qt::FindDirectChildrenOnly);
    ASSERT_NE(animation, nullptr);
    AnimationValue& navWidthAnimation = *animation;
    ASSERT_EQ(navWidth(), px(248));
    EXPECT_FALSE(navWidthAnimation.isRunning());

    width(700);   // compact: the column shrinks from where it was
    EXPECT_TRUE(navWidthAnimation.isRunning());
    EXPECT_EQ(navWidth(), px(248));
    navWidthAnimation.setValue(0.5);
    EXPECT_EQ(navWidth(), px(162));
    width(710);   // a resize within one layout does not restart it
    EXPECT_EQ(navWidth(), px(162));

    width(1000);  // back to expanded from the halfway width
    navWidthAnimation.setValue(0.5);
    EXPECT_EQ(navWidth(), px(205));
    navWidthAnimation.setValue(1);
    EXPECT_FALSE(navWidthAnimation.isRunning());
    EXPECT_EQ(navWidth(), px(248));

    width(500);   // the bar has no column; the next side layout starts at its width
    width(700);
    EXPECT_FALSE(navWidthAnimation.isRunning());
    EXPECT_EQ(navWidth(), px(76));
}

TEST(PlansChipOf, MapsPlanKinds)
{
    using K = PlanBlockKind;
    for (K k : {K::e1, K::e3, K::a3})
        EXPECT_EQ(plansChipOf(k), NavChip{NavChipKind::renew});
    for (K k : {K::e2, K::e4, K::x2, K::t3})
        EXPECT_EQ(plansChipOf(k), NavChip{NavChipKind::buy});
    EXPECT_EQ(plansChipOf(K::x1), NavChip{NavChipKind::topup});
    for (K k : {K::a1, K::a2, K::t1, K::n0, K::d1})
        EXPECT_EQ(plansChipOf(k), std::nullopt);
    EXPECT_EQ(plansChipOf(std::nullopt), std::nullopt);
    EXPECT_EQ((NavChip{NavChipKind::topup, true}).toString(), "NavChip(topup, quiet)");
    EXPECT_EQ(NavChip{NavChipKind::reply}.labelKey(), "nav_chip_reply");
    EXPECT_NE(qHash(NavChip{NavChipKind::buy, true}), qHash(NavChip{NavChipKind::buy, false}));
}

TEST_F(ShellTest, PlansChipByPlanKindAndTab)
{
    const auto block = [this](SubscriptionBlockKind kind) { blockSubscription(h, kind); };
    const struct {
        const char* name;
        std::function<void()> facts;
        std::optional<NavChipKind> elsewhere;
        bool onProfile;   // the profile tab shows it too
    } cases[] = {
        {"e1", [&] { rereadAccount(h, accountOf(AccountStatus::expired, 0)); }, NavChipKind::renew, false},
        {"e2", [&] { block(SubscriptionBlockKind::trialEnded); }, NavChipKind::buy, false},
        {"e3", [&] { block(SubscriptionBlockKind::denied); }, NavChipKind::renew, false},
        {"e4", [&] { block(SubscriptionBlockKind::trialDisabled); }, NavChipKind::buy, false},
        {"a3", [&] { rereadAccount(h, accountOf(AccountStatus::active, 1)); }, NavChipKind::renew, true},
        {"a1", [&] { rereadAccount(h, accountOf(AccountStatus::active, 20)); }, std::nullopt, false},
    };
    width(719);   // the rail: a chip shows as the row's dot and in its tooltip
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        liftSubscriptionBlock(h);
        session();
        c.facts();
        settle();
        ASSERT_EQ(planBlockKindName(planBlockOf(h.controller())->kind), c.name);
        for (int tab : {0, 6}) {
            shell->selectTab(tab);
            settle();
            EXPECT_EQ(railChip(6), std::nullopt) << tab;
        }
        shell->selectTab(5);
        settle();
        EXPECT_EQ(railChip(6), c.elsewhere ? std::optional(chipText(*c.elsewhere)) : std::nullopt);
        shell->selectTab(1);
        settle();
        EXPECT_EQ(railChip(6).has_value(), c.onProfile);
    }
}

TEST_F(ShellTest, ReplyChipWhileSupportIsUnread)
{
    width(719);
    EXPECT_EQ(railChip(4), std::nullopt);
    h->markSupportUnread();
    settle();
    EXPECT_EQ(railChip(4), chipText(NavChipKind::reply));
}

TEST_F(ShellTest, SiteEntryOpensTheBrowserOrTheTab)
{
    setDoc(QStringLiteral("site"), true, QStringLiteral("https://tarnwick.net/"));
    const RaiseCount raised(h->siteTabSignal());
    pressShellNav(*shell, 10);
    EXPECT_EQ(shownTab(*shell), 0);
    EXPECT_EQ(raised.count(), 0);

    setDoc(QStringLiteral("site"), true);
    pressShellNav(*shell, 10);
    EXPECT_EQ(shownTab(*shell), 10);
    const auto clicks = h.events(TelemetryEventType::uiClick);
    ASSERT_FALSE(clicks.isEmpty());
    EXPECT_EQ(clicks.last().message, "site_click");
}

// A link or a folder the desktop would not open says so in one bar, with the
// reason, whose action puts the address or the path on the clipboard and
// says it did: the site entry's link opened from the controller, a content
// link, the log folder and a page a screen hands to the browser. One that
// opened, and a link the app refused, show nothing.
TEST_F(ShellTest, WhatTheDesktopWouldNotOpenIsToldWithItsAddressOrPathToCopy)
{
    MessageHost::install(routes.get());
    const Strings s = h->strings();
    const QString site = QStringLiteral("https://my.tarnwick.net/");
    const QString page = QStringLiteral("https://tarnwick.net/help");
    const QString folder = AppPaths::logs().value_or(QString());
    ASSERT_FALSE(folder.isEmpty());
    const struct {
        const char* name;
        std::function<void()> open;
        const char* text;    // nothing: no bar
        const char* copy;
        QString target;
    } cases[] = {
        {"site entry", [&] {
             setDoc(QStringLiteral("site"), true, site);
             pressShellNav(*shell, 10);
         }, "open_failed_link", "open_failed_copy_address", site},
        {"content link", [&] { h.run(facadeOf<ContentFacade>(h.controller()).openContentUrl(page)); },
         "open_failed_link", "open_failed_copy_address", page},
        {"log folder", [&] { h.run(facadeOf<TelemetryFacade>(h.controller()).openLogs()); },
         "open_failed_folder", "open_failed_copy_path", folder},
        {"page to the browser", [&] { h.run(facadeOf<ScreenFacade>(h.controller()).openLink(page)); },
         "open_failed_link", "open_failed_copy_address", page},
        {"refused link", [&] {
             h.run(facadeOf<ContentFacade>(h.controller()).openContentUrl(QStringLiteral("javascript:alert(1)")));
         }, nullptr, nullptr, {}},
        {"folder shown", [&] {
             h.logsFolderOpens = true;
             h.run(facadeOf<TelemetryFacade>(h.controller()).openLogs());
         }, nullptr, nullptr, {}},
    };
    const auto shownBar = [this](const char* key) -> QWidget* {
        for (QWidget* w : routes->findChildren<QWidget*>(QString::fromLatin1(key)))
            if (w->isVisible())
                return w;
        return nullptr;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (MessageHost* host = MessageHost::of(shell))
            host->hideCurrent();
        settle();
        QGuiApplication::clipboard()->clear();
        c.open();
        // Told in the same turn: the bar is up before any event is handled.
        QWidget* bar = shownBar("open_failed_snack");
        if (!c.text) {
            EXPECT_EQ(bar, nullptr);
            continue;
        }
        ASSERT_NE(bar, nullptr);
        auto* text = bar->findChild<TextLabel*>(QStringLiteral("snack_bar_text"));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), s.get(QString::fromLatin1(c.text)));
        auto* copy = bar->findChild<QAbstractButton*>(QStringLiteral("open_failed_snack_copy"));
        ASSERT_TRUE(copy && copy->isVisibleTo(bar));
        EXPECT_EQ(copy->text(), s.get(QString::fromLatin1(c.copy)));
        copy->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.target);
        settle();
        QWidget* done = shownBar("open_failed_snack_copied");
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->findChild<TextLabel*>(QStringLiteral("snack_bar_text"))->text(), s.get(QStringLiteral("copied")));
        EXPECT_EQ(shownBar("open_failed_snack"), nullptr);
    }
}

// A stored session the keyring would not give is not a guest: home says the
// keyring is locked with an unlock, the account row asks to unlock instead
// of opening the sign-in, and an unlock that works brings the session back.
TEST_F(ShellTest, ALockedKeyringAtStartIsToldOnHomeAndInTheAccountRow)
{
    h.storage->items = {{QStringLiteral("clientToken"), QStringLiteral("tok")},
                        {QStringLiteral("subUrl"), QStringLiteral("https://sub/1")}};
    h.storage->locked = {QStringLiteral("read sessionSource")};
    h.run(h.restoreSession());
    settle();
    const Strings s = h->strings();
    auto* row = shell->findChild<QWidget*>(QStringLiteral("nav_account_row"));
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->property("keyringLocked").toBool());
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(row);
    ASSERT_NE(spoken, nullptr);
    EXPECT_EQ(spoken->text(QAccessible::Name), s.get(QStringLiteral("nav_keyring_locked")));
    EXPECT_EQ(row->toolTip(), s.get(QStringLiteral("keyring_session_locked")));
    TextLabel* message = nullptr;
    for (auto* label : shell->findChildren<TextLabel*>(QStringLiteral("home_retry_message")))
        if (label->isVisible())
            message = label;
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), s.get(QStringLiteral("keyring_session_locked")));
    // The plan card waits for the keyring too: no guest's "trial not started".
    const QStringList shown = kitVisibleTexts(shell);
    EXPECT_TRUE(shown.contains(s.get(QStringLiteral("home_card_keyring_locked")))) << shown.join('|').toStdString();
    EXPECT_FALSE(shown.contains(s.get(QStringLiteral("home_card_not_started"))));
    auto* unlock = shell->findChild<QAbstractButton*>(QStringLiteral("home_keyring_unlock"));
    ASSERT_TRUE(unlock && unlock->isVisible());
    EXPECT_EQ(unlock->text(), s.get(QStringLiteral("keyring_unlock")));

    // The account row asks the keyring again and opens no sign-in.
    clickWidget(row);
    settle();
    EXPECT_EQ(routes->depth(), 1);
    EXPECT_EQ(h.logTexts().filter(QStringLiteral("keyring unlock asked again")).size(), 1);
    EXPECT_FALSE(h->clientToken().has_value());

    h.storage->locked.clear();
    unlock = shell->findChild<QAbstractButton*>(QStringLiteral("home_keyring_unlock"));
    ASSERT_NE(unlock, nullptr);
    unlock->click();
    settle();
    EXPECT_EQ(h->clientToken(), std::optional<QString>(QStringLiteral("tok")));
    EXPECT_EQ(shell->findChild<QAbstractButton*>(QStringLiteral("home_keyring_unlock")), nullptr);
}

TEST_F(ShellTest, AccountRowSignsInAGuestOrOpensTheProfile)
{
    const auto pressAccountRow = [this] {
        auto* row = shell->findChild<QWidget*>(QStringLiteral("nav_account_row"));
        ASSERT_NE(row, nullptr);
        clickWidget(row);
    };
    pressAccountRow();
    EXPECT_EQ(shownTab(*shell), 0);
    ASSERT_EQ(routes->depth(), 2);
    EXPECT_EQ(routes->top()->objectName(), "AuthScreen_login");
    closeTopPage();

    session(QStringLiteral("me@example.org"));
    settle();
    pressAccountRow();
    EXPECT_EQ(shownTab(*shell), 1);
    EXPECT_EQ(routes->depth(), 1);
    const auto clicks = h.events(TelemetryEventType::uiClick);
    ASSERT_EQ(clicks.size(), 2);
    EXPECT_EQ(clicks[0].data->at("mode"), "guest");
    EXPECT_EQ(clicks[1].data->at("mode"), "email");
}

// ---- prompts ----------------------------------------------------------------------------

TEST_F(ShellTest, TrialPaywallDecidesDuringTheRaise)
{
    cachePlans();
    const PromoOffer offer = testOffer(QStringLiteral("spring"), QStringLiteral("Spring"));
    struct Row {
        const char* name;
        std::function<void()> setUp;
        std::optional<PromoOffer> offer;
        bool shown;
        const char* word;   // target when shown, else reason
    };
    const Row rows[] = {
        {"update", [&] { presentUpdate(h, UpdateState::readyToInstall, std::nullopt, true); },
         offer, false, "update"},
        {"payment", [&] { startPayment(); }, offer, false, "payment"},
        {"broadcast",
         [&] {
             h.signalsState().promptBroadcast(notice());
             settle();
         },
         offer, false, "broadcast"},
        {"offer page", [&] { h->promptOffer(offer); settle(); }, std::nullopt, true, "offer"},
        {"renew sheet", [&] { h.accountTopic().setRenewSheetOpen(true); }, offer, false, "renew_open"},
        {"plans tab", [&] { shell->selectTab(6); }, offer, true, "plans"},
        {"billing visible", [&] { h->setBillingScreenVisible(true); }, offer, true, "plans"},
        {"with an offer", [] {}, offer, true, "offer"},
        {"without one", [] {}, std::nullopt, true, "sheet"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.setUp();
        const auto outcome = h->raiseTrialPaywall(TrialPaywallRequest{row.offer});
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->shown, row.shown);
        EXPECT_EQ(row.shown ? outcome->target : outcome->reason, QString(row.word));
        settle();
        if (std::string_view(row.name) == "with an offer") {
            EXPECT_EQ(routes->top()->objectName(), "OfferScreen");
        }
        if (std::string_view(row.name) == "without one") {
            EXPECT_NE(dialog("checkout_sheet_dialog"), nullptr);
        }
        // Back to a free screen.
        presentUpdate(h, UpdateState::idle);
        endPaymentAndConnect();
        h.accountTopic().setRenewSheetOpen(false);
        h->setBillingScreenVisible(false);
        closeSheets();
        for (QWidget* w : QApplication::allWidgets()) {
            if (auto* open = qobject_cast<BroadcastDialog*>(w); open && open->isVisible())
                open->reject();
            if (auto* open = qobject_cast<UpdateDialog*>(w); open && open->isVisible())
                open->reject();   // no longer silent: it may close
        }
        settle();
        routes->popToFirst();
        shell->selectTab(0);
        settle();
    }
}

TEST_F(ShellTest, AnEndedTrialPutsTheCheckoutSheetOnScreenByItself)
{
    cachePlans();
    h.seedSession(QStringLiteral("tok"), QStringLiteral("https://panel.example/sub"));
    const QDateTime end = h.clock.wall()().addSecs(-3600);
    h.rememberTrial(end);
    AccountInfo account;
    account.accountId = QStringLiteral("1001");
    account.status = AccountStatus::expired;
    account.expiry = end;
    h.setAccount(account);
    h.settleStartup();
    h.tickTrialNotices();
    h.settleNow();
    settle();
    EXPECT_NE(dialog("checkout_sheet_dialog"), nullptr);
    EXPECT_TRUE(h.logged(QStringLiteral("paywall_auto shown=1 source=block target=sheet")));
    EXPECT_TRUE(h.notices().trialNotices().paywall);
}

TEST_F(ShellTest, BroadcastBlockersDeclineWithTheirReason)
{
    QStringList declined;
    QObject::connect(shell, &MainShell::promptDeclined, shell,
                     [&](const QString&, const QString& reason) { declined << reason; });
    const auto raise = [this] {
        h.signalsState().promptBroadcast(notice());
        settle();
    };
    const struct {
        const char* reason;
        std::function<void()> setUp;
    } rows[] = {
        {"open", [&] { raise(); }},
        {"update", [&] { presentUpdate(h, UpdateState::idle, std::nullopt, true); }},
        {"offer", [&] { h->promptOffer(testOffer(QStringLiteral("o"))); settle(); }},
        {"checkout", [&] { h.accountTopic().setRenewSheetOpen(true); }},
        {"payment", [&] { startPayment(); }},
        {"plans", [&] { shell->selectTab(6); }},
        {"first_connect", [&] { startFirstConnect(); }},
        {"route", [&] { routes->push(new QWidget); }},
        {"hidden", [&] { *windowVisible = false; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason);
        declined.clear();
        row.setUp();
        raise();
        EXPECT_EQ(declined, QStringList{row.reason});
        closeSheets();
        for (QWidget* w : QApplication::allWidgets()) {
            if (auto* open = qobject_cast<BroadcastDialog*>(w); open && open->isVisible())
                open->reject();
        }
        presentUpdate(h, UpdateState::idle);
        h.accountTopic().setRenewSheetOpen(false);
        endPaymentAndConnect();
        *windowVisible = true;
        routes->popToFirst();
        shell->selectTab(0);
        settle();
    }
    // A free screen shows it; a pressed button runs its action.
    declined.clear();
    raise();
    EXPECT_TRUE(declined.isEmpty());
    BroadcastDialog* shown = nullptr;
    for (QWidget* w : QApplication::allWidgets()) {
        if (auto* open = qobject_cast<BroadcastDialog*>(w); open && open->isVisible())
            shown = open;
    }
    ASSERT_NE(shown, nullptr);
    shown->reject();
    settle();
    EXPECT_FALSE(broadcastShown());
}

// With an ended plan and a broadcast on screen, nothing the user or the
// controller raises puts a second dialog over it: the broadcast stays the one
// modal window, the one that takes the input, and what waited (the update)
// comes once it is closed.
TEST_F(ShellTest, ABroadcastOnScreenStaysTheOneModalWindow)
{
    cachePlans();
    session();
    AccountInfo account;
    account.accountId = QStringLiteral("1001");
    account.status = AccountStatus::expired;
    account.expiry = h.clock.wall()().addDays(-1);
    h.setAccount(account);
    settle();
    const auto visibleModals = [] {
        QList<QDialog*> shown;
        // Dialogs are overlays inside the window, not windows of their own.
        for (QWidget* w : QApplication::allWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->isModal())
                shown << d;
        return shown;
    };
    const struct {
        const char* name;
        std::function<void()> raise;
    } rows[] = {
        {"the dial's renew sheet", [&] { h.run(showRenewOrOffer(shell, h.controller())); }},
        {"the checkout signal", [&] { h->requestCheckoutSheet(); }},
        {"an offered update", [&] { presentUpdate(h, UpdateState::available); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        h.signalsState().promptBroadcast(notice());
        settle();
        BroadcastDialog* broadcast = nullptr;
        for (QDialog* d : visibleModals())
            broadcast = qobject_cast<BroadcastDialog*>(d) ? static_cast<BroadcastDialog*>(d) : broadcast;
        ASSERT_NE(broadcast, nullptr);
        row.raise();
        settle();
        EXPECT_EQ(visibleModals(), QList<QDialog*>{broadcast});
        // The topmost overlay is the one that holds the keyboard.
        EXPECT_EQ(WindowScrim::topOverlay(shell->window()), broadcast);
        broadcast->reject();
        settle();
        EXPECT_FALSE(broadcastShown());
        if (std::string_view(row.name) == "an offered update") {
            // Held while the broadcast was up, shown when it went.
            EXPECT_NE(updateDialog(), nullptr);
            updateLater();
            settle();
        }
        EXPECT_EQ(dialog("checkout_sheet_dialog"), nullptr);
        closeSheets();
        presentUpdate(h, UpdateState::idle);
        settle();
    }
}

TEST_F(ShellTest, OffersAreHeldDeferredOrDropped)
{
    const PromoOffer offer = testOffer(QStringLiteral("spring"), QStringLiteral("Spring"));

    // Dropped while the renew sheet is open, with its log line.
    h.accountTopic().setRenewSheetOpen(true);
    h->promptOffer(offer);
    settle();
    EXPECT_TRUE(h.logged(QStringLiteral("offer: промо не показываю — открыта карточка продления")));
    EXPECT_EQ(routes->depth(), 1);
    h.accountTopic().setRenewSheetOpen(false);

    // Deferred while the update dialog is open; shown when it closes.
    presentUpdate(h, UpdateState::available);
    ASSERT_NE(updateDialog(), nullptr);
    h->promptOffer(offer);
    settle();
    EXPECT_FALSE(offerPageOpen());
    updateLater();
    settle();
    EXPECT_TRUE(offerPageOpen());
    EXPECT_TRUE(uiScreens().contains("offer_promo"));

    // A second prompt while the page is open is dropped with its line.
    h->promptOffer(offer);
    EXPECT_TRUE(h.logged(QStringLiteral("offer: промо не показываю — оно уже на экране")));
    closeTopPage();
    EXPECT_FALSE(offerPageOpen());

    // Held while the window is hidden; the next focus shows it.
    *windowVisible = false;
    h->promptOffer(offer);
    settle();
    EXPECT_FALSE(offerPageOpen());
    EXPECT_TRUE(h.logged(QStringLiteral("offer: окно скрыто — промо отложено до показа окна")));
    h.accountTopic().setRenewSheetOpen(true);
    h->windowFocusSignal().bump();
    settle();
    EXPECT_FALSE(offerPageOpen());   // the sheet keeps it held
    h.accountTopic().setRenewSheetOpen(false);
    h->windowFocusSignal().bump();
    settle();
    EXPECT_TRUE(offerPageOpen()) << "the held offer comes at the next focus";
}

TEST_F(ShellTest, ExpiredDeferredOfferIsNotShown)
{
    presentUpdate(h, UpdateState::available);
    const PromoOffer offer =
        testOffer(QStringLiteral("old"), QStringLiteral("Old"), QDateTime::currentDateTime().addSecs(-60));
    h->promptOffer(offer);
    settle();
    updateLater();
    settle();
    EXPECT_EQ(routes->depth(), 1);
}

TEST_F(ShellTest, MandatoryUpdateWinsOverAnOpenOfferPage)
{
    h->promptOffer(testOffer(QStringLiteral("spring")));
    settle();
    ASSERT_TRUE(offerPageOpen());

    // Optional: waits for the page.
    presentUpdate(h, UpdateState::available, offeredRelease("0.2.0", false));
    settle();
    EXPECT_EQ(updateDialog(), nullptr);
    closeTopPage();
    EXPECT_NE(updateDialog(), nullptr) << "held for the page, shown when it closed";
    EXPECT_EQ(*windowShows, 0);
    updateLater();
    settle();

    // Mandatory: at once, and the window comes forward.
    h->promptOffer(testOffer(QStringLiteral("summer")));
    settle();
    ASSERT_TRUE(offerPageOpen());
    presentUpdate(h, UpdateState::mandatory, offeredRelease("0.2.0", true));
    settle();
    EXPECT_NE(updateDialog(), nullptr);
    EXPECT_EQ(*windowShows, 1);
}

TEST_F(ShellTest, EmailGateWaitsForTheUpdateAndShowsAtTheNextFocus)
{
    presentUpdate(h, UpdateState::available);
    ASSERT_NE(updateDialog(), nullptr);
    // A paid account that still owes its e-mail.
    h.seedSession(QStringLiteral("tok"), std::nullopt);
    answerMe(h, QStringLiteral(R"({"accountId": 1001, "status": "active", "daysLeft": 20, "payEmailAfter": true})"));
    settle();
    ASSERT_TRUE(h->connectNeedsEmail());
    h->emailGateSignal().bump();
    settle();
    EXPECT_EQ(emailAfterPay(), nullptr);
    updateLater();
    settle();
    EXPECT_EQ(emailAfterPay(), nullptr);
    h->windowFocusSignal().bump();
    settle();
    EXPECT_NE(emailAfterPay(), nullptr);
    EXPECT_EQ(h.logTexts().filter(QStringLiteral("email_after_pay: экран почты (")).size(), 1);
}

TEST_F(ShellTest, ThePillServesASubPageOfTheShownTabOnly)
{
    EXPECT_EQ(DetailBackScope::maybeOf(shellTab(*shell, 0)), nullptr);   // home: no pill, no room for one
    EXPECT_FALSE(SubPageBack::shown(shellTab(*shell, 0), false));
    int subBacks = 0;
    auto* sub = new SubPageBack(new QWidget, [&] { ++subBacks; }, QStringLiteral("Back"), {}, shellTab(*shell, 5));
    sub->show();
    pressShellNav(*shell, 5);
    settle();
    EXPECT_TRUE(SubPageBack::shown(shellTab(*shell, 5), false));
    pressBackPill();
    EXPECT_EQ(subBacks, 1);
    EXPECT_EQ(shownTab(*shell), 5);

    pressShellNav(*shell, 4);   // the sub-page stays alive on a hidden tab
    settle();
    pressBackPill();
    EXPECT_EQ(subBacks, 1);
    EXPECT_EQ(shownTab(*shell), 5);
}

TEST_F(ShellTest, EndedSessionsWaitForACoveringPageToClose)
{
    routes->push(new AuthScreen(h.controller(), AuthEntry::login));
    // Signed in: the devices button is offered.
    session(QStringLiteral("user@example.com"));
    h.signalsState().noteEndedSessions(EndedSessions(QStringLiteral("session_limit"), {}, 2));
    settle();
    EXPECT_EQ(endedDialog(), nullptr);

    // The record waited with the controller: the dialog comes once the page closes.
    closeTopPage();
    QDialog* shown = endedDialog();
    ASSERT_NE(shown, nullptr);
    // The shell took it: nothing is left to show a second time.
    EXPECT_FALSE(h.signalsState().takeEndedSessions().has_value());
    shown->findChild<QAbstractButton*>("ended_sessions_devices")->click();
    settle();
    EXPECT_EQ(routes->top()->objectName(), "DetailRoute");
    EXPECT_TRUE(uiScreens().contains("devices"));
}

TEST_F(ShellTest, EndedSessionsOfferTheFamilyPlanOnlyToOthers)
{
    const struct {
        bool listed;
        const char* plan;
        bool offered;
    } cases[] = {{true, "personal_1m", true}, {true, "family_1m", false}, {false, "personal_1m", false}};
    for (const auto& c : cases) {
        h.listPlans(c.listed ? QStringList{QStringLiteral("personal_1m"), QStringLiteral("family_1m")}
                             : QStringList{QStringLiteral("personal_1m")});
        AccountInfo a = accountOf(AccountStatus::active, 10);
        a.planCode = c.plan;
        rereadAccount(h, a);
        h.signalsState().noteEndedSessions(EndedSessions(QStringLiteral("session_limit"), {}, 2));
        settle();
        QDialog* shown = endedDialog();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->findChild<QAbstractButton*>("ended_sessions_upgrade") != nullptr, c.offered) << c.plan;
        shown->findChild<QAbstractButton*>("ended_sessions_ok")->click();
        settle();
    }
}

// ---- the navigation views ---------------------------------------------------------------

TEST_F(ShellTest, RailShowsDotsAndTooltipsAndTheColumnShowsLabelsAndPills)
{
    session();
    AccountInfo topup = accountOf(AccountStatus::active, 10);   // x1: a top-up chip away from home
    topup.trafficLimitGb = 100;
    topup.trafficUsedBytes = qint64(100) * 1000 * 1000 * 1000;
    rereadAccount(h, topup);
    h->markSupportUnread();
    shell->selectTab(5);
    width(719);
    auto* plans = find(QStringLiteral("nav_item_6"));
    ASSERT_NE(plans, nullptr);
    EXPECT_NE(plans->findChild<QWidget*>(QStringLiteral("nav_item_dot")), nullptr);
    EXPECT_EQ(plans->findChild<QWidget*>(QStringLiteral("nav_chip_filled")), nullptr);
    const Strings text = h->strings();
    EXPECT_EQ(plans->toolTip(), text.get("nav_plans") + " — " + text.get("nav_chip_topup"));
    auto* support = find(QStringLiteral("nav_item_4"));
    EXPECT_NE(support->findChild<QWidget*>(QStringLiteral("nav_pulse")), nullptr);
    EXPECT_EQ(find(QStringLiteral("nav_promo_slot")), nullptr);

    width(720);
    plans = find(QStringLiteral("nav_item_6"));
    EXPECT_TRUE(plans->toolTip().isEmpty());
    auto* pill = plans->findChild<QWidget*>(QStringLiteral("nav_chip_filled"));
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->property("label").toString(), text.get("nav_chip_topup"));
    EXPECT_NE(find(QStringLiteral("nav_promo_slot")), nullptr);

    // The system tile about the plan takes the column's plans chip, not the bar's.
    rereadAccount(h, accountOf(AccountStatus::expired, 0));   // e1 on another tab
    shell->applyModel();
    plans = find(QStringLiteral("nav_item_6"));
    EXPECT_EQ(plans->findChild<QWidget*>(QStringLiteral("nav_chip_filled")), nullptr);
    width(599);
    auto* barPlans = find(QStringLiteral("nav_bottom_nav_plans"));
    ASSERT_NE(barPlans, nullptr);
    EXPECT_NE(barPlans->findChild<QWidget*>(QStringLiteral("nav_bottom_badge")), nullptr);
}

TEST_F(ShellTest, TheColumnIsMadeAgainOnlyWhenWhatItShowsChanges)
{
    session(QStringLiteral("ann@example.com"));
    rereadAccount(h, accountOf(AccountStatus::active, 10));
    shell->applyModel();
    settle();
    QWidget* column = find(QStringLiteral("nav_side_expanded"));
    ASSERT_NE(column, nullptr);
    // A column made again is a new widget; the old one leaves the shell at once.
    const auto madeAgain = [this](QWidget*& last) {
        QWidget* now = find(QStringLiteral("nav_side_expanded"));
        const bool again = now && now != last;
        last = now;
        return again;
    };
    QWidget* shown = column;
    // Log lines and a resize: the shell follows each, the column stays.
    for (int i = 0; i < 20; ++i) {
        h.log(QStringLiteral("line %1").arg(i));
        settle();
    }
    width(1010);
    EXPECT_FALSE(madeAgain(shown));
    EXPECT_EQ(shown, column);
    EXPECT_EQ(column->width(), int(std::lround(UiScaleBox::px(shell, 248))));

    // What it shows changes: an answer waiting in support, then another e-mail.
    const QImage quiet = find(QStringLiteral("nav_item_4"))->grab().toImage();
    h->markSupportUnread();
    h.log(QStringLiteral("support answered"));
    settle();
    EXPECT_TRUE(madeAgain(shown));
    QWidget* support = find(QStringLiteral("nav_item_4"));
    ASSERT_NE(support, nullptr);
    EXPECT_NE(support->grab().toImage(), quiet);
    EXPECT_NE(support->findChild<QWidget*>(QStringLiteral("nav_pulse")), nullptr);

    const QImage before = find(QStringLiteral("nav_account_row"))->grab().toImage();
    claimAccountEmail(h, QStringLiteral("zed@example.com"));
    h.log(QStringLiteral("signed in again"));
    settle();
    QWidget* account = find(QStringLiteral("nav_account_row"));
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(account->property("label").toString(), QStringLiteral("zed@example.com"));
    EXPECT_NE(account->grab().toImage(), before);
    EXPECT_TRUE(madeAgain(shown));
}

TEST_F(ShellTest, HighlightOfTabsWithoutAnEntry)
{
    setDoc(QStringLiteral("device2"), true);
    width(720);
    const struct {
        int tab;
        const char* lit;
    } cases[] = {{3, "nav_item_5"}, {9, "nav_item_2"}, {1, "nav_account_row"}};
    for (const auto& c : cases) {
        shell->selectTab(c.tab);
        settle();
        QWidget* lit = find(QString::fromLatin1(c.lit));
        ASSERT_NE(lit, nullptr) << c.tab;
        EXPECT_TRUE(lit->property("selected").toBool()) << c.tab;
        EXPECT_NE(lit->findChild<QWidget*>(QStringLiteral("nav_selected_mark")), nullptr);
        EXPECT_EQ(findAll(QStringLiteral("nav_selected_mark")).size(), 1);
    }
}

TEST_F(ShellTest, BottomBarAndMoreSheetWithAndWithoutTelegram)
{
    const auto barKeys = [this] {
        QStringList keys;
        for (QWidget* w : find(QStringLiteral("nav_bottom"))->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            keys << w->objectName();
        return keys;
    };
    const auto openSheet = [this] {
        tap(find(QStringLiteral("nav_bottom_more")));
        settle();
        QStringList ids;
        EXPECT_NE(moreSheet(), nullptr);
        if (!moreSheet())
            return ids;
        // An overlay inside the shell's window, over its scrim, never a window of its own.
        QWidget* sheet = moreSheet();
        EXPECT_FALSE(sheet->isWindow());
        EXPECT_EQ(sheet->window(), shell->window());
        EXPECT_TRUE(shell->window()->rect().contains(QRect(sheet->mapTo(shell->window(), QPoint()), sheet->size())));
        EXPECT_NE(shownScrimUnder(static_cast<QDialog*>(sheet)), nullptr);
        for (QWidget* w : moreSheet()->findChildren<QWidget*>()) {
            if (w->objectName().startsWith("nav_more_") && w->objectName() != "nav_more_scroll")
                ids << w->objectName().mid(9);
        }
        return ids;
    };
    width(599);
    EXPECT_EQ(barKeys(), (QStringList{"nav_bottom_nav_home", "nav_bottom_nav_plans", "nav_bottom_nav_mobile",
                                      "nav_bottom_nav_support", "nav_bottom_more"}));
    EXPECT_EQ(openSheet(), (QStringList{"account", "settings"}));
    tap(moreSheet()->findChild<QWidget*>(QStringLiteral("nav_more_settings")));
    settle();
    EXPECT_EQ(shownTab(*shell), 5);
    EXPECT_TRUE(find(QStringLiteral("nav_bottom_more"))->property("selected").toBool());   // settings is not in the bar
    EXPECT_EQ(h.events(TelemetryEventType::uiClick).first().message, "nav_more");

    setDoc(QStringLiteral("tg"), true);
    EXPECT_EQ(barKeys(), (QStringList{"nav_bottom_nav_home", "nav_bottom_nav_tg", "nav_bottom_nav_plans",
                                      "nav_bottom_nav_support", "nav_bottom_more"}));
    h.quests().restoreQuestTab(true);
    setDoc(QStringLiteral("site"), true);
    EXPECT_EQ(openSheet(), (QStringList{"mobile", "account", "settings", "quest", "site"}));
    tap(moreSheet()->findChild<QWidget*>(QStringLiteral("nav_more_mobile")));
    settle();
    EXPECT_EQ(shownTab(*shell), 2);
}

TEST_F(ShellTest, ItemBesideAPushedPageClosesItThenSwitches)
{
    width(800);
    auto* page = new DetailRoute(QStringLiteral("Back"), new DevicesScreen(h.controller()), routes.get());
    routes->push(page);
    settle();
    QWidget* item = page->findChild<QWidget*>(QStringLiteral("nav_item_5"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("nav_promo_slot")), nullptr);
    tap(item);
    settle();
    EXPECT_EQ(routes->depth(), 1);
    EXPECT_EQ(shownTab(*shell), 5);

    // Inside the shell's body no second column is added; narrow windows get none.
    QWidget* body = new QWidget;
    EXPECT_EQ(ShellChrome::wrap(shellTab(*shell, 0), body), body);
    delete body;
    width(599);
    auto* narrow = new DetailRoute(QStringLiteral("Back"), new DevicesScreen(h.controller()), routes.get());
    routes->push(narrow);
    settle();
    EXPECT_EQ(narrow->findChild<QWidget*>(QStringLiteral("nav_route_column")), nullptr);
}

TEST_F(ShellTest, UpdateNoticeOnlyForANewerVersion)
{
    width(720);
    for (const char* stored : {"", "0.1.10", "0.1.9", "banana", "0.2.0"}) {
        SCOPED_TRACE(stored);
        // The empty case comes first, while nothing is stored.
        if (*stored)
            h.restoreUpdateSettings(Json{{"updateNotice", stored}});
        const bool newer = std::string_view(stored) == "0.2.0";
        width(720);
        EXPECT_EQ(find(QStringLiteral("nav_update_notice")) != nullptr, newer);
        width(599);
        EXPECT_EQ(find(QStringLiteral("nav_bottom_more"))->findChild<QWidget*>(QStringLiteral("nav_bottom_badge")) !=
                      nullptr,
                  newer);
        tap(find(QStringLiteral("nav_bottom_more")));
        settle();
        ASSERT_NE(moreSheet(), nullptr);
        EXPECT_EQ(moreSheet()->findChild<QWidget*>(QStringLiteral("nav_more_update")) != nullptr, newer);
        static_cast<QDialog*>(moreSheet())->reject();
        settle();
    }
}

TEST_F(ShellTest, AccountRowByMode)
{
    width(720);
    const auto row = [this] { return find(QStringLiteral("nav_account_row")); };
    const Strings text = h->strings();
    EXPECT_EQ(row()->property("label").toString(), text.get("nav_sign_in"));
    EXPECT_EQ(row()->findChild<QWidget*>(QStringLiteral("nav_account_avatar")), nullptr);
    session();
    shell->applyModel();
    EXPECT_EQ(row()->property("mode").toString(), "noEmail");
    EXPECT_EQ(row()->property("label").toString(), text.get("nav_profile"));
    EXPECT_EQ(row()->findChild<QWidget*>(QStringLiteral("nav_account_avatar")), nullptr) << "no e-mail, no avatar";
    session(QStringLiteral("  ann@example.org"));
    shell->applyModel();
    EXPECT_EQ(row()->property("label").toString(), "  ann@example.org");
    auto* avatar = row()->findChild<QWidget*>(QStringLiteral("nav_account_avatar"));
    ASSERT_NE(avatar, nullptr);
    EXPECT_EQ(avatar->property("monogram").toString(), "A");
    width(719);
    EXPECT_EQ(row()->toolTip(), "  ann@example.org");

    // An e-mail of blanks alone has no first letter to show.
    width(720);
    session(QStringLiteral("   "));
    shell->applyModel();
    avatar = row()->findChild<QWidget*>(QStringLiteral("nav_account_avatar"));
    ASSERT_NE(avatar, nullptr);
    EXPECT_EQ(avatar->property("monogram").toString(), "?");
}

TEST_F(ShellTest, RailPulseAtHalfIsDrawnAtPointSevenSevenFive)
{
    h->markSupportUnread();
    width(700);
    QWidget* pulse = find(QStringLiteral("nav_item_4"))->findChild<QWidget*>(QStringLiteral("nav_pulse"));
    ASSERT_NE(pulse, nullptr);
    auto* value = shell->findChild<AnimationValue*>(QStringLiteral("nav_pulse_value"), Qt::FindDirectChildrenOnly);
    ASSERT_NE(value, nullptr);
    value->setValue(0.5);
    QImage image(pulse->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    pulse->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    EXPECT_NEAR(centre.alphaF(), 0.775, 0.01);
}

TEST_F(ShellTest, TheTrayHintSignalShowsTheToastBesideTheNavigation)
{
    MessageHost* host = MessageHost::install(routes.get(), h.clock.timerFactory());
    h->trayHintBannerSignal().bump();
    settle();
    ASSERT_NE(host->current(), nullptr);
    EXPECT_EQ(host->current()->objectName(), "tray_hint_banner");
    EXPECT_EQ(host->current()->width(), 560);
    EXPECT_EQ(host->current()->x(), int(trayHintMargin(1000).left()));
    h.advance(std::chrono::seconds(12));
    EXPECT_EQ(host->current(), nullptr);
}

// A side-column row as drawn, against a yardstick: `text` painted in the
// row's label type at the label's place on the row's own ground.
double labelMismatch(QWidget* row, const QString& text)
{
    const QImage drawn = renderedWidget(row);
    const QPoint ground(drawn.width() - 2, 1);
    QImage yardstick(drawn.size(), drawn.format());
    yardstick.fill(drawn.pixelColor(ground));
    {
        QPainter p(&yardstick);
        QFont f = row->font();
        f.setPixelSize(int(UiScaleBox::px(row, 14)));
        f.setWeight(QFont::Medium);
        p.setFont(f);
        p.setPen(Qt::black);
        const double start = UiScaleBox::px(row, 16 + 22 + 12);
        p.drawText(QRectF(start, 0, drawn.width() - start, drawn.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
    }
    const QRect label(int(UiScaleBox::px(row, 48)), 0, drawn.width() - int(UiScaleBox::px(row, 48)), drawn.height());
    return inkMismatch(inkMask(drawn, label, ground), inkMask(yardstick, label, ground));
}

TEST_F(ShellTest, SideColumnLabelsStandOnOneLineAndTheOfferedVersionStaysWhole)
{
    width(1100);
    const QString longTitle = QStringLiteral("Telegram-прокси для всех ваших устройств без ограничений");
    const Json reply = {{"rev", 1},
                        {"docs", {{"tg", {{"id", "tg"}, {"ver", 1}, {"title", longTitle.toStdString()},
                                          {"blocks", Json::array({Json{{"kind", "text"}, {"text", "Page"}}})}}}}}};
    ASSERT_TRUE(adoptContentReply(h, QString::fromStdString(reply.dump())));
    const Strings s = h->strings();
    // A version that fits, and one too long for the room beside the words.
    for (const QString& version : {QStringLiteral("0.1.11"), QStringLiteral("10.120.1140-beta")}) {
        SCOPED_TRACE(version.toStdString());
        h.restoreUpdateSettings(Json{{"updateNotice", version.toStdString()}});
        h->notifyListeners();
        settle();
        QWidget* update = find(QStringLiteral("nav_update_notice"));
        QWidget* tg = find(QStringLiteral("nav_item_8"));
        ASSERT_NE(update, nullptr);
        ASSERT_NE(tg, nullptr);
        for (QWidget* row : {update, tg}) {
            const QImage drawn = renderedWidget(row);
            const QRect label(int(UiScaleBox::px(row, 48)), 0, row->width() - int(UiScaleBox::px(row, 48)), row->height());
            const auto [top, bottom] = inkRowsOf(inkMask(drawn, label, QPoint(row->width() - 2, 1)), label);
            ASSERT_GE(top, 0) << row->objectName().toStdString();
            EXPECT_LT(bottom - top, int(UiScaleBox::px(row, 20))) << row->objectName().toStdString() << ": one line";
            EXPECT_EQ(row->height(), int(UiScaleBox::px(row, 44))) << row->objectName().toStdString();
        }
        QFont type = update->font();
        type.setPixelSize(int(UiScaleBox::px(update, 14)));
        type.setWeight(QFont::Medium);
        const QFontMetricsF fm(type);
        const double room = update->width() - UiScaleBox::px(update, 16 + 22 + 12) - UiScaleBox::px(update, 12);
        const QString whole = s.fill("update_notice_badge", "v", version);
        // The version reads whole; when the row is too narrow, the words before it give way.
        const QString expected = fm.horizontalAdvance(whole) <= room
                                     ? whole
                                     : fm.elidedText(whole.left(whole.indexOf(version)).trimmed(), Qt::ElideRight,
                                                     room - fm.horizontalAdvance(QStringLiteral(" ") + version)) +
                                           QStringLiteral(" ") + version;
        EXPECT_TRUE(expected.endsWith(version));
        EXPECT_LT(labelMismatch(update, expected), 0.15) << expected.toStdString();
        // The long page title is cut at its end.
        EXPECT_GT(labelMismatch(tg, longTitle), 0.15);
        EXPECT_LT(labelMismatch(tg, fm.elidedText(longTitle, Qt::ElideRight, room)), 0.15);
    }
}
