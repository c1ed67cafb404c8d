// A tab in the background is not refreshed by controller changes: it
// catches up once, when it is shown. Run on the root view as the program
// builds it, with every tab made.
#include "support/controller_harness.h"
#include "support/paint_counter.h"

#include "ui/app.h"
#include "ui/main_shell.h"
#include "ui/screens/home_screen.h"
#include "ui/screens/home_screen/home_parts.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/veil_fade.h"

#include <QApplication>
#include <QMap>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

// The refreshes run by the coalescers of one tab (a screen may have several).
int refreshesOf(QWidget* tab)
{
    int n = 0;
    for (RefreshCoalescer* c : tab->findChildren<RefreshCoalescer*>())
        n += c->property("refreshes").toInt();
    return n;
}

void settle()
{
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
}

// Animations end at once while a test runs, and run timed again after it.
struct InstantAnimations {
    InstantAnimations() { AnimationValue::setDrive(AnimationValue::Drive::instant); }
    ~InstantAnimations() { AnimationValue::setDrive(AnimationValue::Drive::timed); }
};

// The root view as the program shows it, over the harness's controller.
struct ShownRoot {
    explicit ShownRoot(ControllerHarness& h) : root(h.controller())
    {
        root.resize(1100, 720);
        root.show();
        settle();
    }
    HomeScreen* home() { return qobject_cast<HomeScreen*>(root.shell().tabScreen(0)); }
    TarnwickApp root;
};

// `n` log lines, each in a turn of its own: every one notifies the screens.
void logLines(ControllerHarness& h, int n, const QString& prefix = QStringLiteral("line"))
{
    for (int i = 0; i < n; ++i) {
        h.log(prefix + QStringLiteral(" %1").arg(i));
        settle();
    }
}

}  // namespace

TEST(HiddenScreens, AreNotRefreshedByNotificationsUntilShown)
{
    InstantAnimations instant;
    ControllerHarness h;
    {
        ShownRoot shown(h);
        MainShell& shell = shown.root.shell();
        ASSERT_EQ(shell.tab(), 0);
        HomeScreen* home = shown.home();
        ASSERT_TRUE(home);
        QList<int> before;
        for (int tab = 1; tab < MainShell::kTabCount; ++tab)
            before << refreshesOf(shell.tabScreen(tab));
        const int homeBefore = home->rebuildCount();

        logLines(h, 100);
        // The home tab in front followed every turn; no tab behind it moved.
        EXPECT_GE(home->rebuildCount() - homeBefore, 100);
        for (int tab = 1; tab < MainShell::kTabCount; ++tab)
            EXPECT_EQ(refreshesOf(shell.tabScreen(tab)), before.at(tab - 1)) << "tab " << tab;

        // Shown, a tab that slept through changes catches up once.
        shell.selectTab(3);
        settle();
        QWidget* whitelist = shell.tabScreen(3);
        const int shownRefreshes = refreshesOf(whitelist) - before.at(2);
        EXPECT_GE(shownRefreshes, 1);
        EXPECT_LE(shownRefreshes, 2);
        // And home, now behind, stops.
        const int homeHidden = home->rebuildCount();
        logLines(h, 20, QStringLiteral("more"));
        EXPECT_EQ(home->rebuildCount(), homeHidden);
    }
}

TEST(HomeInFront, NotificationsThatChangeNothingShownRepaintNothing)
{
    InstantAnimations instant;
    ControllerHarness h;
    {
        // A catalogue, so the location plate is shown too.
        h.locations().locationsCatalog = LocationsCatalog({ServerLocation{"nl", "Нидерланды"}}, false);
        ShownRoot shown(h);
        HomeScreen* home = shown.home();
        ASSERT_TRUE(home);
        std::vector<std::pair<const char*, std::unique_ptr<PaintCounter>>> views;
        for (const char* key : {"home_location_chip", "home_dial"}) {
            auto* view = home->findChild<QWidget*>(QString::fromLatin1(key));
            ASSERT_TRUE(view && view->isVisible()) << key;
            views.emplace_back(key, std::make_unique<PaintCounter>(view));
        }
        const int rebuilds = home->rebuildCount();
        logLines(h, 30);
        // The home followed each notification, and nothing the dial and the
        // plate show changed.
        EXPECT_GE(home->rebuildCount() - rebuilds, 30);
        for (const auto& [key, counter] : views)
            EXPECT_EQ(counter->paints, 0) << key;
    }
}

TEST(HomeInFront, AStateLineShownAgainIsNotRepainted)
{
    StateHeadline line;
    line.resize(300, 40);
    line.setLine(QStringLiteral("Подключено"), Qt::black, false);
    line.show();
    settle();
    PaintCounter counter(&line);
    for (int i = 0; i < 10; ++i) {
        line.setLine(QStringLiteral("Подключено"), Qt::black, false);
        settle();
    }
    EXPECT_EQ(counter.paints, 0);
    line.setLine(QStringLiteral("Отключено"), Qt::black, false);
    settle();
    EXPECT_GT(counter.paints, 0);
}

namespace {

// Counts the paints of every view inside `root`, by the view's key (or class).
class SubtreePaints : public QObject {
public:
    explicit SubtreePaints(QWidget* root) : root_(root) { qApp->installEventFilter(this); }
    ~SubtreePaints() override { qApp->removeEventFilter(this); }
    QMap<QString, int> paints;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        auto* view = static_cast<QWidget*>(watched);
        if (view != root_ && !root_->isAncestorOf(view))
            return false;
        const QString key = view->objectName().isEmpty() ? QString::fromLatin1(view->metaObject()->className())
                                                         : view->objectName();
        ++paints[key];
        return false;
    }

private:
    QWidget* root_;
};

}  // namespace

// Notifications while nothing the home shows changes: no view of the page
// repaints, whatever the account (a guest, a trial with its service strip,
// a paid plan with its plan bar).
TEST(HomeInFront, NoViewOfThePageRepaintsOnNotificationsThatChangeNothingShown)
{
    InstantAnimations instant;
    struct Case {
        const char* name;
        std::optional<AccountStatus> status;
    };
    for (const Case& c : {Case{"guest", std::nullopt}, Case{"trial", AccountStatus::trial},
                          Case{"paid", AccountStatus::active}}) {
        ControllerHarness h;
        h.locations().locationsCatalog = LocationsCatalog({ServerLocation{"nl", "Нидерланды"}}, false);
        if (c.status) {
            h.account().clientToken = QStringLiteral("token");
            AccountInfo a;
            a.status = *c.status;
            a.daysLeft = 12;
            a.accountId = QStringLiteral("1001");
            a.planCode = *c.status == AccountStatus::trial ? QStringLiteral("trial") : QStringLiteral("personal_1m");
            h.account().account = a;
        }
        ShownRoot shown(h);
        HomeScreen* home = shown.home();
        ASSERT_TRUE(home);
        SubtreePaints counter(&shown.root);
        const int rebuilds = home->rebuildCount();
        logLines(h, 20);
        EXPECT_GE(home->rebuildCount() - rebuilds, 20) << c.name;
        EXPECT_TRUE(counter.paints.isEmpty()) << c.name << ": " << QStringList(counter.paints.keys()).join(u' ').toStdString();
    }
}

// A block that fades in keeps one fade while the notifications go on: a new
// effect each time would repaint the whole block on every notification.
TEST(HomeInFront, ABlockFadingInKeepsItsFadeAcrossNotifications)
{
    InstantAnimations instant;
    ControllerHarness h;
    {
        ShownRoot shown(h);
        HomeScreen* home = shown.home();
        ASSERT_TRUE(home);
        h.subscriptionState().subscriptionError = QStringLiteral("timeout");
        h.log(QStringLiteral("refresh failed"));
        settle();
        auto* slot = home->findChild<ActionSlot*>();
        ASSERT_TRUE(slot && slot->isVisible());
        VeilFade* fade = VeilFade::of(slot);
        ASSERT_NE(fade, nullptr);
        for (int i = 0; i < 5; ++i) {
            h.log(QStringLiteral("line %1").arg(i));
            settle();
            EXPECT_EQ(home->findChild<ActionSlot*>(), slot);
            EXPECT_EQ(VeilFade::of(slot), fade) << i;
        }
    }
}
