// The program entry's start-up order over fakes: the real controller (in the
// harness) and a recorded fake for every outside service.
#include "ui/app_main.h"

#include "support/animation_clock.h"
#include "support/controller_harness.h"
#include "support/fake_clock.h"

#include "ui/app.h"
#include "ui/content/content_store.h"

#include <QApplication>
#include <QMainWindow>

#include <gtest/gtest.h>

#include <map>

#include <stdexcept>

using tarnwick_app::ControllerInputs;
using tarnwick_app::EntryPorts;
using tarnwick_app::UncaughtSink;

inline namespace shell_app_entry_test {

struct AppEntry : ::testing::Test {
    FakeClock clock;
    QStringList steps;   // the outside services in the order start-up used them
    QStringList debug;   // the debug console
    UncaughtSink sink{[this](const QString& line) { debug << line; }};
    std::unique_ptr<ControllerHarness> harness;
    std::optional<QString> rootsFailure;
    std::optional<QString> iconFontFailure;
    bool windowFails = false;
    bool buildFails = false;
    std::optional<bool> startHidden;
    // What the root view saw of the controller's log when it was shown.
    QStringList logAtRootView;
    std::function<void()> shellQuit;
    int quits = 0;
    int offers = 0;
    // The keychain as the last run left it.
    QMap<QString, QString> stored;
    // With `showWindow`, the root view is the app in a shown window, and the
    // side column's rows as it first drew them (name → box in the window).
    bool showWindow = false;
    std::unique_ptr<QMainWindow> window;
    std::map<QString, QRect> rowsAtShow;

    static QCoro::Task<> nothing() { co_return; }
    static QCoro::Task<> failingWindow() { throw std::runtime_error("no display"); co_return; }

    EntryPorts ports()
    {
        EntryPorts p;
        p.runRetentionApp = [this] {
            steps << "retention";
            return nothing();
        };
        p.awaitPredecessorAfterUpdate = [this](QStringList) {
            steps << "predecessor";
            return nothing();
        };
        p.installErrorHooks = [this](UncaughtSink&) { steps << "hooks"; };
        p.installTrustedRoots = [this] {
            steps << "roots";
            return rootsFailure;
        };
        p.installIconFont = [this] {
            steps << "icon font";
            return iconFontFailure;
        };
        p.buildTrialDeps = [this] {
            steps << "deps";
            if (buildFails)
                throw std::runtime_error("keychain locked");
            return TrialDeps{};
        };
        p.createAppMoveHooks = [this](auto, auto, auto) {
            steps << "move hooks";
            return AppMoveHooks{[](QString) { return AppControllerPorts::answer(true); },
                                [this] {
                                    ++offers;
                                    return nothing();
                                }};
        };
        p.deviceHeaders = [](const QString&) { return HttpHeaders{}; };
        p.apiBase = [] { return QStringLiteral("https://api.test"); };
        p.makeController = [this](ControllerInputs inputs) {
            steps << "controller";
            ControllerHarness::Options options;
            options.launchSource = inputs.launchSource;
            options.stored = stored;
            harness = std::make_unique<ControllerHarness>(std::move(options));
            return &harness->controller();
        };
        p.initAppWindow = [this](QString exitLabel, QString, auto, auto, auto, bool hidden) {
            steps << "window " + exitLabel;
            startHidden = hidden;
            return windowFails ? failingWindow() : nothing();
        };
        p.quitApp = [this] {
            ++quits;
            return nothing();
        };
        p.listenUriCommands = [this](auto, auto, std::function<void()> onShutdown) {
            steps << "uri";
            shellQuit = std::move(onShutdown);
        };
        p.showRootView = [this](AppController&) {
            steps << "root view";
            logAtRootView = harness->logTexts();
            if (showWindow) {
                window = std::make_unique<QMainWindow>();
                window->setCentralWidget(new TarnwickApp(harness->controller()));
                window->resize(1100, 720);
                window->show();
                settleWindow();
                rowsAtShow = sideRows();
            }
        };
        p.timers = clock.timerFactory();
        p.sink = &sink;
        p.debugPrint = [this](const QString& line) { debug << line; };
        return p;
    }

    void settleWindow()
    {
        for (int i = 0; i < 6; ++i) {
            QApplication::processEvents();
            QApplication::sendPostedEvents();
        }
    }
    // The side column's rows the window shows, by name, as boxes in the window.
    std::map<QString, QRect> sideRows() const
    {
        std::map<QString, QRect> rows;
        for (QWidget* w : window->findChildren<QWidget*>())
            if (w->isVisible() && (w->objectName().startsWith("nav_item_") || w->objectName() == "nav_account_row"))
                rows[w->objectName()] = QRect(w->mapTo(window.get(), QPoint()), w->size());
        return rows;
    }

    void start(QStringList arguments)
    {
        auto task = tarnwick_app::main(std::move(arguments), ports());
        if (harness)
            harness->run(std::move(task));
        else
            runTask(std::move(task));
        if (harness)
            harness->drain();
    }
};

// The keychain's content entry as a run that had the Telegram and site
// pages leaves it.
QString cachedServerPages()
{
    Json reply = Json::object();
    reply["rev"] = 4;
    reply["docs"] = Json::object();
    for (const char* id : {"tg", "site"}) {
        const Json blocks = Json::array({Json{{"kind", "text"}, {"text", "Lorem ipsum dolor sit amet."}},
                                         Json{{"kind", "text"}, {"text", "Consectetur adipiscing elit."}}});
        reply["docs"][id] = Json{{"id", id}, {"ver", 1}, {"title", id}, {"blocks", blocks}};
    }
    ContentCacheEntry entry;
    entry.rev = 4;
    entry.fetchedAt = QDateTime::currentDateTimeUtc();
    entry.body = QString::fromStdString(reply.dump());
    return encodeContentCache(entry);
}

}  // namespace shell_app_entry_test

TEST_F(AppEntry, RetentionArgumentStartsOnlyTheMiniApp)
{
    for (const QStringList& arguments : {QStringList{"--retention-offer"}, QStringList{"--minimized", "--retention-offer"}}) {
        steps.clear();
        start(arguments);
        EXPECT_EQ(steps, QStringList{"retention"}) << arguments.join(' ').toStdString();
        EXPECT_FALSE(harness);
    }
}

TEST_F(AppEntry, ManualStartRunsTheStepsInOrderAndOffersTheMoveAfter600ms)
{
    start({});
    EXPECT_EQ(steps, (QStringList{"predecessor", "hooks", "roots", "icon font", "deps", "move hooks", "controller",
                                  "window Выйти", "uri", "root view"}));
    EXPECT_EQ(startHidden, false);
    EXPECT_TRUE(harness->logged("startup_update event=skip reason=signed_channel_not_ready"));
    EXPECT_EQ(offers, 0);
    clock.advance(std::chrono::milliseconds(599));
    EXPECT_EQ(offers, 0);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(offers, 1);
}

TEST_F(AppEntry, LoginItemStartStaysHiddenWithoutTheMoveOffer)
{
    start({"--minimized"});
    EXPECT_EQ(startHidden, true);
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(offers, 0);
}

TEST_F(AppEntry, PaidLinkReachesTheControllerBeforeTheRootViewAndInit)
{
    start({"tarnwick://paid/"});
    EXPECT_TRUE(logAtRootView.contains("uri command: paid"));
    for (const QString& line : logAtRootView)
        EXPECT_FALSE(line.startsWith("app_start")) << line.toStdString();
    // init ran afterwards.
    const QStringList after = harness->logTexts();
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const QString& l) { return l.startsWith("app_start"); }));

    harness.reset();
    start({"tarnwick://open"});
    EXPECT_TRUE(logAtRootView.contains("uri command: show"));
}

TEST_F(AppEntry, ErrorBeforeTheControllerGoesOnlyToTheDebugConsole)
{
    buildFails = true;
    start({});
    EXPECT_EQ(debug, QStringList{"uncaught exception before controller: keychain locked"});
    EXPECT_FALSE(harness);
    EXPECT_FALSE(steps.contains("root view"));
}

TEST_F(AppEntry, ErrorsAfterTheControllerAreReportedThroughIt)
{
    start({});
    sink.report("late failure");
    EXPECT_TRUE(debug.isEmpty());
    EXPECT_TRUE(harness->logged("uncaught exception: late failure"));
}

TEST_F(AppEntry, RootsFailureIsTheFirstFailureLineBeforeTheStartLines)
{
    rootsFailure = "trusted roots: не добавились (bad root)";
    start({});
    const QStringList lines = harness->logTexts();
    const auto failure = lines.indexOf(*rootsFailure);
    ASSERT_GE(failure, 0);
    const auto appStart = std::find_if(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("app_start"); });
    ASSERT_NE(appStart, lines.end());
    EXPECT_LT(failure, appStart - lines.begin());
    EXPECT_TRUE(std::none_of(lines.begin(), lines.begin() + failure,
                             [](const QString& l) { return l.contains("failed"); }));
    EXPECT_FALSE(harness->events(TelemetryEventType::appStart).isEmpty());
}

TEST_F(AppEntry, AnIconFontThatDidNotRegisterIsAnErrorLineAtStartAndTheScreensStillShow)
{
    iconFontFailure = "icon font: :/tarnwick/fonts/lucide.ttf did not load; icons draw as rings";
    start({});
    EXPECT_TRUE(steps.contains("root view"));
    const QStringList lines = harness->logTexts();
    const auto failure = lines.indexOf(*iconFontFailure);
    ASSERT_GE(failure, 0);
    const auto appStart = std::find_if(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("app_start"); });
    ASSERT_NE(appStart, lines.end());
    EXPECT_LT(failure, appStart - lines.begin());
    bool reported = false;
    for (const auto& event : harness->events(TelemetryEventType::appStart))
        reported = reported || event.message == *iconFontFailure;
    EXPECT_TRUE(reported);
}

TEST_F(AppEntry, FailedWindowSetUpStillShowsTheRootView)
{
    windowFails = true;
    start({});
    EXPECT_TRUE(steps.contains("root view"));
    EXPECT_TRUE(harness->logged("app window/tray init failed: no display"));
}

TEST_F(AppEntry, TwoShellShutdownsShutDownAndQuitOnce)
{
    start({});
    ASSERT_TRUE(shellQuit);
    const int flushesBefore = harness->logFlushes;
    shellQuit();
    shellQuit();
    for (int i = 0; i < 600 && quits == 0; ++i) {
        harness->drain();
        harness->advance(std::chrono::milliseconds(100));
    }
    shellQuit();
    harness->drain();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(harness->logFlushes - flushesBefore, 1);
}

// A start after a run that had the server's pages draws the side column with
// their rows from its first frame: when the start-up work reads the pages
// (and the fetch confirms them) no row the user sees moves.
TEST_F(AppEntry, TheSideColumnHasTheLastRunsPageRowsFromItsFirstFrame)
{
    AnimationClock animations{AnimationClock::Runs::ended};
    stored.insert(QStringLiteral("content"), cachedServerPages());   // the content service's keychain entry
    showWindow = true;
    start({});
    ASSERT_TRUE(window);
    EXPECT_TRUE(rowsAtShow.count("nav_item_8")) << "the Telegram row is missing from the first frame";
    EXPECT_TRUE(rowsAtShow.count("nav_item_10"));
    for (int i = 0; i < 4; ++i) {
        harness->drain();
        settleWindow();
    }
    ASSERT_TRUE(harness->controller().content().doc("tg"));
    const std::map<QString, QRect> settled = sideRows();
    EXPECT_EQ(settled.size(), rowsAtShow.size());
    for (const auto& [name, box] : settled) {
        ASSERT_TRUE(rowsAtShow.count(name)) << name.toStdString() << " came later";
        EXPECT_EQ(rowsAtShow.at(name), box) << name.toStdString() << " moved";
    }
    window.reset();
}
