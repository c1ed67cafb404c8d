// A tab in the background is not refreshed by controller changes: it
// catches up once, when it is shown. Run on the root view as the program
// builds it, with every tab made. And a connected session left alone costs
// the window next to nothing: counted in paints, in what the page shows
// and in running animations, never in time.
#include "support/animation_clock.h"
#include "support/line_text.h"
#include "support/controller_harness.h"
#include "support/session_seed.h"
#include "support/paint_counter.h"

#include "support/shell_tabs.h"
#include "support/motion_box.h"
#include "ui/app.h"
#include "ui/main_shell.h"
#include "ui/screens/home_screen.h"
#include "ui/screens/home_screen/home_parts.h"
#include "ui/screens/support_screen.h"
#include "ui/widgets/animation_value.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/motion.h"
#include "ui/widgets/refresh_coalescer.h"
#include "ui/widgets/text_label.h"
#include "ui/widgets/veil_fade.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QEnterEvent>
#include <QMap>
#include <QPaintEvent>
#include <QPointer>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Counts the events of one type an object receives.
class EventCounter : public QObject {
public:
    EventCounter(QObject* watched, QEvent::Type type) : type_(type) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == type_;
        return false;
    }

private:
    QEvent::Type type_;
};

// The refresh turns the coalescers of one tab post themselves (a screen may
// have several): an ask while the tab shows posts one; a tab behind posts
// none and catches up at once when it is shown.
struct RefreshTurns {
    explicit RefreshTurns(QWidget* tab)
    {
        for (RefreshCoalescer* c : tab->findChildren<RefreshCoalescer*>())
            counters.push_back(std::make_unique<EventCounter>(c, QEvent::MetaCall));
    }
    int count() const
    {
        int n = 0;
        for (const auto& c : counters)
            n += c->count;
        return n;
    }
    std::vector<std::unique_ptr<EventCounter>> counters;
};

void settle()
{
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
}

// The root view as the program shows it, over the harness's controller.
struct ShownRoot {
    explicit ShownRoot(ControllerHarness& h) : root(h.controller())
    {
        root.resize(1100, 720);
        root.show();
        settle();
    }
    HomeScreen* home() { return qobject_cast<HomeScreen*>(shellTab(shellIn(root), 0)); }
    TarnwickApp root;
};

// The headline under the dial: the line a rebuild of the home sets again.
FadingLine* headlineOf(HomeScreen* home)
{
    return home->findChild<FadingLine*>(QStringLiteral("home_state_headline"));
}

// Switches the language in the controller's state without a notification:
// only a home that reads the controller again (a rebuild) shows the change.
void switchLanguageQuietly(ControllerHarness& h)
{
    Preferences& prefs = h.controller().prefs();
    prefs.setLanguage(prefs.language() == AppLanguage::ru ? AppLanguage::en : AppLanguage::ru);
}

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
    AnimationClock animations{AnimationClock::Runs::ended};
    ControllerHarness h;
    {
        ShownRoot shown(h);
        MainShell& shell = shellIn(shown.root);
        ASSERT_EQ(shownTab(shell), 0);
        HomeScreen* home = shown.home();
        ASSERT_TRUE(home);
        std::vector<std::unique_ptr<RefreshTurns>> behind;
        for (int tab = 1; tab < MainShell::kTabCount; ++tab)
            behind.push_back(std::make_unique<RefreshTurns>(shellTab(shell, tab)));
        FadingLine* headline = headlineOf(home);
        ASSERT_TRUE(headline);
        const QString russian = settledTextOf(headline);

        // The home tab in front followed every turn (each shows the language
        // switched quietly before it); no tab behind it moved.
        for (int i = 0; i < 100; ++i) {
            switchLanguageQuietly(h);
            h.log(QStringLiteral("line %1").arg(i));
            settle();
            EXPECT_EQ(settledTextOf(headline) == russian, i % 2 == 1) << "turn " << i;
        }
        for (int tab = 1; tab < MainShell::kTabCount; ++tab)
            EXPECT_EQ(behind.at(tab - 1)->count(), 0) << "tab " << tab;

        // Shown, a tab that slept through changes catches up once: the
        // whitelist makes its page again in the language switched quietly.
        QWidget* whitelist = shellTab(shell, 3);
        switchLanguageQuietly(h);
        h.log(QStringLiteral("one more"));
        settle();
        const QPointer<ScreenHeader> header = whitelist->findChild<ScreenHeader*>(QStringLiteral("wl_header"));
        ASSERT_TRUE(header);
        ASSERT_TRUE(header->findChild<TextLabel*>());
        const QString title = header->findChild<TextLabel*>()->text();
        shell.selectTab(3);
        settle();
        auto* shownHeader = whitelist->findChild<ScreenHeader*>(QStringLiteral("wl_header"));
        ASSERT_TRUE(shownHeader);
        ASSERT_TRUE(shownHeader->findChild<TextLabel*>());
        EXPECT_NE(shownHeader->findChild<TextLabel*>()->text(), title);
        EXPECT_LE(behind.at(2)->count(), 1);
        // And home, now behind, stops.
        const QString shownBehind = settledTextOf(headline);
        switchLanguageQuietly(h);
        logLines(h, 20, QStringLiteral("more"));
        EXPECT_EQ(settledTextOf(headline), shownBehind);
    }
}

TEST(HomeInFront, NotificationsThatChangeNothingShownRepaintNothing)
{
    AnimationClock animations{AnimationClock::Runs::ended};
    ControllerHarness h;
    {
        // A catalogue, so the location plate is shown too.
        h.restoreLocations(LocationsCatalog({ServerLocation{"nl", "Нидерланды"}}, false));
        ShownRoot shown(h);
        HomeScreen* home = shown.home();
        ASSERT_TRUE(home);
        std::vector<std::pair<const char*, std::unique_ptr<PaintCounter>>> views;
        for (const char* key : {"home_location_chip", "home_dial"}) {
            auto* view = home->findChild<QWidget*>(QString::fromLatin1(key));
            ASSERT_TRUE(view && view->isVisible()) << key;
            views.emplace_back(key, std::make_unique<PaintCounter>(view));
        }
        logLines(h, 30);
        // Nothing the dial and the plate show changed.
        for (const auto& [key, counter] : views)
            EXPECT_EQ(counter->paints, 0) << key;
        // And the notifications did reach the home: one more shows what changed quietly.
        const QString before = settledTextOf(headlineOf(home));
        switchLanguageQuietly(h);
        logLines(h, 1);
        EXPECT_NE(settledTextOf(headlineOf(home)), before);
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

// Counts the paints of every view inside `root`, by the view's key (or
// class), and keeps where each one painted, in root's coordinates.
class SubtreePaints : public QObject {
public:
    explicit SubtreePaints(QWidget* root) : root_(root) { qApp->installEventFilter(this); }
    ~SubtreePaints() override { qApp->removeEventFilter(this); }
    QMap<QString, int> paints;
    QList<std::pair<QString, QRect>> areas;

    // The views that painted outside `area`.
    QStringList outside(const QRect& area) const
    {
        QStringList out;
        for (const auto& [key, rect] : areas)
            if (!area.contains(rect))
                out << key;
        out.removeDuplicates();
        return out;
    }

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
        const QRect rect = static_cast<QPaintEvent*>(event)->rect();
        areas.append({key, QRect(view->mapTo(root_, rect.topLeft()), rect.size())});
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
    AnimationClock animations{AnimationClock::Runs::ended};
    struct Case {
        const char* name;
        std::optional<AccountStatus> status;
    };
    for (const Case& c : {Case{"guest", std::nullopt}, Case{"trial", AccountStatus::trial},
                          Case{"paid", AccountStatus::active}}) {
        ControllerHarness h;
        h.restoreLocations(LocationsCatalog({ServerLocation{"nl", "Нидерланды"}}, false));
        if (c.status) {
            AccountInfo a;
            a.status = *c.status;
            a.daysLeft = 12;
            a.accountId = QStringLiteral("1001");
            a.planCode = *c.status == AccountStatus::trial ? QStringLiteral("trial") : QStringLiteral("personal_1m");
            rereadAccount(h, a);
        }
        ShownRoot shown(h);
        HomeScreen* home = shown.home();
        ASSERT_TRUE(home);
        SubtreePaints counter(&shown.root);
        logLines(h, 20);
        EXPECT_TRUE(counter.paints.isEmpty()) << c.name << ": " << QStringList(counter.paints.keys()).join(u' ').toStdString();
        // The notifications reached the home: one more shows what changed quietly.
        const QString before = settledTextOf(headlineOf(home));
        switchLanguageQuietly(h);
        logLines(h, 1);
        EXPECT_NE(settledTextOf(headlineOf(home)), before) << c.name;
    }
}

// A block that fades in keeps one fade while the notifications go on: a new
// effect each time would repaint the whole block on every notification.
TEST(HomeInFront, ABlockFadingInKeepsItsFadeAcrossNotifications)
{
    AnimationClock animations{AnimationClock::Runs::ended};
    ControllerHarness h;
    {
        ShownRoot shown(h);
        HomeScreen* home = shown.home();
        ASSERT_TRUE(home);
        h.failSubscription(QStringLiteral("timeout"));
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

// ---- a connected session left alone -----------------------------------------------------------

namespace {

// Runs every animation under `root` that has an end to its end, as time
// would: what then still runs is an animation without end.
void finishEndingAnimations(QObject* root)
{
    for (int round = 0; round < 4; ++round)
        for (QAbstractAnimation* a : root->findChildren<QAbstractAnimation*>())
            if (a->state() == QAbstractAnimation::Running && a->totalDuration() >= 0)
                a->setCurrentTime(a->totalDuration());
}

// The animations under `root` that run (a QVariantAnimation or an AnimationValue).
int runningAnimations(QObject* root)
{
    int n = 0;
    for (QAbstractAnimation* a : root->findChildren<QAbstractAnimation*>())
        n += a->state() == QAbstractAnimation::Running;
    for (AnimationValue* v : root->findChildren<AnimationValue*>())
        n += v->isRunning();
    return n;
}

// The pointer comes to rest on a view (as it does on the dial after a click).
void hover(QWidget* view)
{
    const QPointF c = QRectF(view->rect()).center();
    QEnterEvent enter(c, view->mapTo(view->window(), c), view->mapToGlobal(c));
    QApplication::sendEvent(view, &enter);
}

// A trial account with a catalogue: the plate and the service logos are shown too.
void trialWithLocations(ControllerHarness& h)
{
    h.restoreLocations(LocationsCatalog({ServerLocation{"nl", "Нидерланды"}}, false));
    AccountInfo a;
    a.status = AccountStatus::trial;
    a.daysLeft = 12;
    a.accountId = QStringLiteral("1001");
    a.planCode = QStringLiteral("trial");
    rereadAccount(h, a);
}

// Plays out what a change of state starts: the staggered starts fall due,
// then every animation with an end reaches it.
void playOut(ControllerHarness& h, QObject* root)
{
    h->notifyListeners();
    settle();
    h.advance(std::chrono::seconds(2));
    settle();
    finishEndingAnimations(root);
    settle();
}

// A verified session on the fake clock, its home shown with the pointer
// resting on the dial and every entrance played out.
struct ConnectedHome {
    ConnectedHome()
    {
        trialWithLocations(h);
        home = std::make_unique<HomeScreen>(h.controller(), HomeHooks{}, &window, h.clock.timerFactory(),
                                            [this] { return now; });
        window.resize(1000, 800);
        home->resize(1000, 800);
        window.show();
        settle();
        hover(dial());
        h.connectVerified();
        now = h->connectedAt().value_or(now).addSecs(10);
        playOut(h, home.get());
    }
    ConnectButton* dial() { return home->findChild<ConnectButton*>(QStringLiteral("home_dial")); }
    SubLine* subLine() { return home->findChild<SubLine*>(QStringLiteral("home_sub_line")); }
    // One second of a session left alone: the home's ticker and a snapshot
    // of the traffic stream with other rates.
    void second(int i)
    {
        now = now.addSecs(1);
        h.advance(std::chrono::seconds(1));
        if (h.clash && h.clash->snapshots)
            h.clash->snapshots(TrafficSnapshot{1000 + i, 20000 + 7 * i, 50000 + 1000 * i, 900000 + 20000 * i});
        settle();
    }

    ControllerHarness h;
    // The decorations' timers (the service logos' staggered starts) on the controller's clock.
    const bool reduced = false;
    MotionWindow window{h.clock, reduced};
    QDateTime now = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
    std::unique_ptr<HomeScreen> home;
};

}  // namespace

// A minute connected and left alone: the timer repaints its own line once a
// second and nothing else of the page moves, whatever the traffic stream says.
TEST(HomeConnectedIdle, AMinuteRepaintsOnlyTheTimerLineOnceASecond)
{
    ConnectedHome c;
    ASSERT_EQ(c.h->connectionState(), VpnConnectionState::connected);
    SubLine* line = c.subLine();
    ASSERT_TRUE(line && line->isVisible());
    ASSERT_EQ(settledTextOf(line), "0:00:10");
    ASSERT_TRUE(c.h.clash && c.h.clash->snapshots) << "the traffic stream is listened to";
    SubtreePaints painted(c.home.get());
    for (int i = 1; i <= 60; ++i)
        c.second(i);
    const int linePaints = painted.paints.value(QStringLiteral("home_sub_line"));
    EXPECT_GE(linePaints, 55);
    EXPECT_LE(linePaints, 61);
    const QRect lineArea(line->mapTo(c.home.get(), QPoint(0, 0)), line->size());
    EXPECT_TRUE(painted.outside(lineArea).isEmpty()) << painted.outside(lineArea).join(u' ').toStdString();
    EXPECT_EQ(runningAnimations(c.home.get()), 0);
    EXPECT_EQ(settledTextOf(line), "0:01:10");
}

// The traffic figures live in the timer's tooltip: a snapshot that moves
// them sets that text in place, without going over the page again; a home
// off screen leaves it to the show.
TEST(HomeConnectedIdle, ASnapshotSetsOnlyTheTimersTooltip)
{
    ConnectedHome c;
    SubLine* line = c.subLine();
    ASSERT_TRUE(line && line->isVisible());
    ASSERT_TRUE(c.h.clash && c.h.clash->snapshots);
    const auto send = [&](TrafficSnapshot s) {
        c.h.clash->snapshots(s);
        settle();
        return line->toolTip();
    };
    const TrafficSnapshot slow{1'000, 2'000, 50'000, 90'000};
    const TrafficSnapshot fast{3'000'000, 9'000'000, 70'000'000, 900'000'000};
    // Only going over the page again would show the quiet language switch in the headline.
    FadingLine* headline = headlineOf(c.home.get());
    const QString before = settledTextOf(headline);
    switchLanguageQuietly(c.h);
    const QString slowTip = send(slow);
    const QString fastTip = send(fast);
    EXPECT_NE(slowTip, fastTip);
    EXPECT_EQ(send(slow), slowTip);
    EXPECT_EQ(settledTextOf(headline), before);

    c.home->hide();
    settle();
    send(fast);
    EXPECT_EQ(settledTextOf(headline), before);
    c.home->show();
    settle();
    EXPECT_EQ(line->toolTip(), fastTip);
    EXPECT_NE(settledTextOf(headline), before);   // the show caught up
}

// A window closed to the tray or minimised paints nothing and rebuilds
// nothing over a minute; shown again, it catches up at once.
TEST(HomeConnectedIdle, AHiddenOrMinimisedWindowPaintsNothingAndCatchesUpWhenShown)
{
    struct Case {
        const char* name;
        void (*leave)(QWidget&);
    };
    for (const Case& k : {Case{"hidden", [](QWidget& w) { w.hide(); }},
                          Case{"minimised", [](QWidget& w) { w.showMinimized(); }}}) {
        ConnectedHome c;
        k.leave(c.window);
        settle();
        if (k.name == std::string("minimised")) {
            ASSERT_TRUE(c.window.windowHandle() && c.window.windowHandle()->visibility() == QWindow::Minimized);
        }
        SubtreePaints paints(c.home.get());
        for (int i = 1; i <= 60; ++i)
            c.second(i);
        EXPECT_TRUE(paints.paints.isEmpty()) << k.name << ": " << QStringList(paints.paints.keys()).join(u' ').toStdString();
        // The timer still holds the second it was left at: nothing went over the page.
        EXPECT_EQ(runningAnimations(c.home.get()), 0) << k.name;
        EXPECT_EQ(settledTextOf(c.subLine()), "0:00:10") << k.name;

        c.window.showNormal();
        settle();
        EXPECT_EQ(settledTextOf(c.subLine()), "0:01:10") << k.name;
    }
}

// On the root view as the program builds it: a pointer left on the dial
// keeps the breathing of an idle dial running (it shows), and nothing runs
// over a connected dial, where the breathing would show nothing.
TEST(HomeConnectedIdle, OnlyAnIdleDialKeepsBreathingUnderThePointer)
{
    struct Case {
        const char* name;
        bool connected;
        bool pointerOnDial;
        bool running;
    };
    for (const Case& k : {Case{"disconnected, pointer on the dial", false, true, true},
                          Case{"connected, pointer on the dial", true, true, false},
                          Case{"connected, pointer elsewhere", true, false, false}}) {
        ControllerHarness h;
        trialWithLocations(h);
        ShownRoot shown(h);
        HomeScreen* home = shown.home();
        ASSERT_TRUE(home);
        auto* dial = home->findChild<ConnectButton*>(QStringLiteral("home_dial"));
        ASSERT_TRUE(dial);
        if (k.pointerOnDial)
            hover(dial);
        if (k.connected)
            h.markConnected();
        playOut(h, &shown.root);
        EXPECT_EQ(runningAnimations(home) > 0, k.running) << k.name;
        if (k.connected) {
            EXPECT_EQ(runningAnimations(&shown.root), 0) << k.name;
        }
    }
}

// ---- the whole window, connected and left alone ---------------------------------------------

namespace {

// The root view as the program builds it over a verified session on the fake
// clock, every entrance played out.
struct ConnectedWindow {
    explicit ConnectedWindow(bool supportUnread = false)
    {
        trialWithLocations(h);
        if (supportUnread)
            h->markSupportUnread();
        shown = std::make_unique<ShownRoot>(h);
        h.markConnected();
        playOut(h, &shown->root);
    }
    MainShell& shell() { return shellIn(shown->root); }
    // One second of a session left alone: a snapshot of the traffic stream
    // with other rates, the controller's notification with it.
    void second(int i)
    {
        h.advance(std::chrono::seconds(1));
        if (h.clash && h.clash->snapshots)
            h.clash->snapshots(TrafficSnapshot{1000 + i, 20000 + 7 * i, 50000 + 1000 * i, 900000 + 20000 * i});
        settle();
    }
    void minute()
    {
        for (int i = 1; i <= 60; ++i)
            second(i);
    }

    ControllerHarness h;
    std::unique_ptr<ShownRoot> shown;
};

}  // namespace

// The support tab behind another does no work for the traffic stream's
// notifications; shown, it catches up and clears the unread mark the nav
// pulses for.
TEST(WindowConnectedIdle, TheSupportTabBehindSleepsThroughTheTrafficAndCatchesUpWhenShown)
{
    ConnectedWindow c(true);
    ASSERT_TRUE(c.h.clash && c.h.clash->snapshots) << "the traffic stream is listened to";
    auto* support = qobject_cast<SupportScreen*>(shellTab(c.shell(), 4));
    ASSERT_TRUE(support);
    ASSERT_FALSE(support->isVisibleTo(&c.shell()));
    // Every pass of the tab's state over a notification posts its controller call.
    EventCounter stateWork(&support->state(), QEvent::MetaCall);
    RefreshTurns refreshes(support);
    c.minute();
    EXPECT_EQ(stateWork.count, 0);
    EXPECT_EQ(refreshes.count(), 0);
    EXPECT_TRUE(c.h->supportUnread()) << "the nav's mark stays while the tab is behind";

    c.shell().selectTab(4);
    settle();
    EXPECT_TRUE(support->isVisibleTo(&c.shell()));
    EXPECT_TRUE(c.h->supportScreenVisible());
    EXPECT_FALSE(c.h->supportUnread());
}

// The settings tab in front lays out nothing over a minute of traffic: no row
// it shows changes with it.
TEST(WindowConnectedIdle, TheSettingsTabLaysOutNothingForTheTraffic)
{
    ConnectedWindow c;
    c.shell().selectTab(5);
    // The layouts the tab's show asked for run out first.
    for (int i = 0; i < 3; ++i)
        settle();
    QWidget* settings = shellTab(c.shell(), 5);
    ASSERT_TRUE(settings && settings->isVisible());
    struct Watched {
        const char* key;
        std::unique_ptr<EventCounter> layouts;
        std::unique_ptr<SubtreePaints> paints;
    };
    std::vector<Watched> watched;
    for (const char* key : {"settings_section_about", "settings_about", "settings_about_subtitle",
                            "settings_check_updates"}) {
        QWidget* w = settings->findChild<QWidget*>(QString::fromLatin1(key));
        ASSERT_TRUE(w) << key;
        watched.push_back({key, std::make_unique<EventCounter>(w, QEvent::LayoutRequest),
                           std::make_unique<SubtreePaints>(w)});
    }
    c.minute();
    for (const Watched& w : watched) {
        EXPECT_EQ(w.layouts->count, 0) << w.key;
        EXPECT_TRUE(w.paints->paints.isEmpty()) << w.key;
    }
}

// The nav's support pulse runs while it shows and rests while the window is
// closed to the tray or minimised, and when the mark is gone.
TEST(WindowConnectedIdle, TheSupportPulseRunsOnlyWhileItShows)
{
    ConnectedWindow c(true);
    auto* shellPulse =
        c.shell().findChild<AnimationValue*>(QStringLiteral("nav_pulse_value"), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(shellPulse);
    AnimationValue& pulse = *shellPulse;
    ASSERT_TRUE(c.shell().findChild<QWidget*>(QStringLiteral("nav_pulse")));
    EXPECT_TRUE(pulse.isRunning());
    struct Case {
        const char* name;
        void (*leave)(QWidget&);
    };
    for (const Case& k : {Case{"hidden", [](QWidget& w) { w.hide(); }},
                          Case{"minimised", [](QWidget& w) { w.showMinimized(); }}}) {
        k.leave(c.shown->root);
        settle();
        EXPECT_FALSE(pulse.isRunning()) << k.name;
        c.minute();
        EXPECT_FALSE(pulse.isRunning()) << k.name;
        c.shown->root.showNormal();
        settle();
        EXPECT_TRUE(pulse.isRunning()) << k.name;
    }
    c.h->clearSupportUnread();
    settle();
    EXPECT_FALSE(c.shell().findChild<QWidget*>(QStringLiteral("nav_pulse")) &&
                 c.shell().findChild<QWidget*>(QStringLiteral("nav_pulse"))->isVisible());
    EXPECT_FALSE(pulse.isRunning());
}
