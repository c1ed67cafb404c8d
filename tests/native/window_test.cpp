#include "Runner/app_delegate.h"
#include "Runner/generated_plugin_registrant.h"
#include "Runner/main_window.h"
#include "Runner/window_return.h"
#include "plugin_fixture.h"
#include "support/run_task.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QScreen>

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace tarnwick_macos;
using native_test::AppSideRecorder;
using native_test::PluginFixture;

inline namespace native_window_test {

struct MinimizedCase {
    QStringList arguments;   // after the program path
    bool visibleAfterFirstShow;
};

class FirstShow : public ::testing::TestWithParam<MinimizedCase> {};

}  // namespace native_window_test

TEST_P(FirstShow, OnlyAWholeMinimizedArgumentSwallowsTheFirstShow)
{
    const MinimizedCase& c = GetParam();
    MainWindow window(QStringList{QStringLiteral("/opt/tarnwick/Tarnwick")} + c.arguments);
    window.show();
    EXPECT_EQ(window.isVisible(), c.visibleAfterFirstShow);
    window.hide();
    window.show();   // every later show request shows the window
    EXPECT_TRUE(window.isVisible());
}

INSTANTIATE_TEST_SUITE_P(Table, FirstShow, ::testing::Values(
    MinimizedCase{{}, true},
    MinimizedCase{{"--minimized"}, false},
    MinimizedCase{{"tarnwick://paid", "--minimized"}, false},
    MinimizedCase{{"--minimized=1"}, true},
    MinimizedCase{{"--minimizedx"}, true},
    MinimizedCase{{"-minimized"}, true},
    MinimizedCase{{"--Minimized"}, true}));

TEST(FirstShow, AHideBeforeTheFirstShowKeepsTheFlag)
{
    MainWindow window({QStringLiteral("Tarnwick"), QStringLiteral("--minimized")});
    window.hide();
    window.show();
    EXPECT_FALSE(window.isVisible());
    window.show();
    EXPECT_TRUE(window.isVisible());
}

// The first frame: the wanted size where the screen's free area has room,
// cut to that area where it has not, always centred inside it.
TEST(MainWindowPlace, TheFirstFrameIsCentredInsideTheFreeArea)
{
    struct Case {
        QSize wanted;
        QRect available;
        QRect frame;
    };
    for (const Case& c : {
             Case{{1100, 752}, {0, 0, 1920, 1080}, {410, 164, 1100, 752}},
             Case{{1100, 752}, {1920, 30, 1280, 994}, {2010, 151, 1100, 752}},   // second screen, top panel
             Case{{1100, 752}, {0, 0, 1024, 700}, {0, 0, 1024, 700}},           // smaller than the window
             Case{{1100, 752}, {-1280, 0, 1280, 720}, {-1190, 0, 1100, 720}},     // left of the primary, low
         }) {
        const QRect got = firstWindowFrame(c.wanted, c.available);
        EXPECT_EQ(got, c.frame) << got.x() << "," << got.y() << " " << got.width() << "x" << got.height();
        EXPECT_TRUE(c.available.contains(got));
    }
}

// Shown for the first time, the window stands inside the screen's free
// area, not pinned to its corner.
TEST(MainWindowPlace, TheShownWindowStandsInsideTheScreen)
{
    MainWindow window({QStringLiteral("/x/Tarnwick")});
    window.show();
    QCoreApplication::processEvents();
    const QRect available = window.screen()->availableGeometry();
    EXPECT_TRUE(available.contains(window.frameGeometry()))
        << window.frameGeometry().x() << "," << window.frameGeometry().y() << " " << window.frameGeometry().width() << "x"
        << window.frameGeometry().height();
    window.hide();
}

TEST(GeneratedPlugins, RegisterInTheTableOrderAndSkipAbsentOnes)
{
    std::vector<QString> names;
    for (const GeneratedPlugin& p : generatedPlugins())
        names.push_back(QString::fromLatin1(p.className));
    EXPECT_EQ(names, (std::vector<QString>{"FileSelectionPlugin", "TarnwickMacosPlugin", "ScreenInfoPlugin",
                                           "QuillmarkPlugin", "WindowManagementPlugin"}));

    static QStringList calls;
    calls.clear();
    const std::vector<GeneratedPlugin> table{
        {"First", [](PluginRegistrar&) { calls << "First"; }},
        {"Absent", nullptr},
        {"Second", [](PluginRegistrar&) { calls << "Second"; }},
    };
    // The view, noting the class names it is asked registrars for.
    struct NotingView : RuntimeViewController {
        NotingView() : RuntimeViewController(RuntimeProject(QString())) {}
        PluginRegistrar& registrarForPlugin(const QString& pluginClassName) override
        {
            asked << pluginClassName;
            return RuntimeViewController::registrarForPlugin(pluginClassName);
        }
        QStringList asked;
    } registry;
    RegisterGeneratedPlugins(registry, table);
    EXPECT_EQ(calls, (QStringList{"First", "Second"}));
    EXPECT_EQ(registry.asked, (QStringList{"First", "Second"}));
}

// The start-up with a library that stands in for App: the entry receives the
// arguments less the program path and the runtime's view as host, after the
// program's own plugin was registered on that view.
TEST(MainWindowStartUp, LoadsTheLibraryAndCallsItsEntry)
{
    TempFolder bundle;
    ASSERT_TRUE(QFile::copy(QStringLiteral(TARNWICK_TEST_SYMBOLS_LIBRARY), bundle.file(QStringLiteral("libApp.so"))));
    ChannelBus bus;
    MainWindow window({QStringLiteral("/x/Tarnwick"), QStringLiteral("--minimized"), QStringLiteral("tarnwick://paid")});
    const QRect frame = window.geometry();
    window.startUp({bundle.file(QStringLiteral("logs")), bundle.path()}, &bus);

    auto* view = qobject_cast<RuntimeViewController*>(window.centralWidget());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(window.geometry(), frame);
    ASSERT_NE(TarnwickMacosPlugin::shared(), nullptr);
    EXPECT_EQ(TarnwickMacosPlugin::shared()->view(), view);
    // Both plugins answer on the view's bus.
    for (const auto& [channel, method] : {std::pair{"tarnwick/uri", "ready"}, std::pair{"quillmark", "popUpContextMenu"}}) {
        MethodChannel app(QString::fromLatin1(channel), ChannelSide::app, &bus);
        EXPECT_NO_THROW(runTask(app.invokeMethod(QString::fromLatin1(method), QVariantMap{}))) << channel;
    }

    void* handle = ::dlopen(QFile::encodeName(bundle.file(QStringLiteral("libApp.so"))).constData(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);   // still loaded
    auto calls = reinterpret_cast<int (*)()>(::dlsym(handle, "tw_probe_entry_calls"));
    auto arguments = reinterpret_cast<QStringList* (*)()>(::dlsym(handle, "tw_probe_entry_arguments"));
    auto host = reinterpret_cast<QWidget* (*)()>(::dlsym(handle, "tw_probe_entry_host"));
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(*arguments(), (QStringList{"--minimized", "tarnwick://paid"}));
    EXPECT_EQ(host(), view);
    ::dlclose(handle);

    window.startUp({bundle.file(QStringLiteral("logs")), bundle.path()}, &bus);   // once only
    EXPECT_EQ(calls(), 1);
}

TEST(MainWindowStartUp, WithoutAnAppLibraryTheWindowStaysEmptyAndRuns)
{
    TempFolder bundle;
    ChannelBus bus;
    MainWindow window({QStringLiteral("/x/Tarnwick")});
    window.startUp({QString(), bundle.path()}, &bus);
    auto* view = qobject_cast<RuntimeViewController*>(window.centralWidget());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->run(), RuntimeViewController::RunOutcome::noLibrary);
    EXPECT_NE(TarnwickMacosPlugin::shared(), nullptr);
}

inline namespace native_window_test {

struct DelegateTest : ::testing::Test, PluginFixture {
    int delegateTerminations = 0;
    AppDelegate delegate{[this] { ++delegateTerminations; }};

    void postQuit() { QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit)); }
};

}  // namespace native_window_test

TEST_F(DelegateTest, WithoutThePluginAQuitEndsAtOnce)
{
    ASSERT_EQ(TarnwickMacosPlugin::shared(), nullptr);
    EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());
    QWidget window;   // a reopen still restores a minimised window
    window.showMinimized();
    delegate.reopen(&window);
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
    postQuit();
    ASSERT_TRUE(processEventsUntil([&] { return delegateTerminations == 1; }));
}

TEST_F(DelegateTest, EveryQuitPathGoesThroughTheHandshakeOnceAppIsReady)
{
    PluginEnvironment env = environment();
    env.requestQuit = postQuitRequest;   // SIGTERM takes the menu's path
    auto* plugin = TarnwickMacosPlugin::registerWithRegistrar(registrar, env);
    (void)plugin;
    AppSideRecorder app(QStringLiteral("tarnwick/uri"), &bus);

    // Before "ready" a SIGTERM ends the program at once.
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(processEventsUntil([&] { return delegateTerminations == 1; }));

    runTask(app.channel().invokeMethod(QStringLiteral("ready")));
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(processEventsUntil([&] { return app.received.contains(QStringLiteral("shutdown")); }));
    postQuit();   // App's own quit request, during the handshake
    QCoreApplication::processEvents();
    EXPECT_EQ(delegateTerminations, 1);
    EXPECT_EQ(terminations, 0);

    runTask(app.channel().invokeMethod(QStringLiteral("shutdownComplete")));
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(app.received.count(QStringLiteral("shutdown")), 1);
    EXPECT_EQ(delegateTerminations, 1);
}

TEST_F(DelegateTest, ReopenSendsRelaunchAndOpenReachesThePlugin)
{
    auto* plugin = TarnwickMacosPlugin::registerWithRegistrar(registrar, environment());
    delegate.addApplicationLifecycleDelegate(plugin);
    QWidget window;   // hidden: it stays hidden, App decides
    delegate.reopen(&window);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(delegate.openUrls({QUrl(QStringLiteral("tarnwick://paid"))}));
    // Both wait for App, in order.
    AppSideRecorder app(QStringLiteral("tarnwick/uri"), &bus);
    runTask(app.channel().invokeMethod(QStringLiteral("ready")));
    ASSERT_TRUE(processEventsUntil([&] { return app.received.size() == 2; }));
    EXPECT_EQ(app.received, (QStringList{"relaunch", "paid"}));
}

// How a window comes back when the program is opened again, by window system.
TEST(WindowReturn, EachWindowSystemGetsItsWayBack)
{
    using window_return::Situation;
    using window_return::Way;
    struct Case {
        Situation situation;
        Way way;
    };
    const Case cases[] = {
        {{.wayland = false, .visible = false}, Way::none},   // in the tray: App decides
        {{.wayland = true, .visible = false, .compositorActivates = true, .hasToken = true}, Way::none},
        {{.wayland = false, .visible = true}, Way::activate},   // X11 restores and activates through the manager
        {{.wayland = true, .visible = true, .active = true}, Way::activate},
        {{.wayland = true, .visible = true, .compositorActivates = true, .hasToken = true}, Way::activate},
        // The compositor activates only with a token, and weston not at all:
        // a fresh map is the one way a minimised window shows again.
        {{.wayland = true, .visible = true, .compositorActivates = true, .hasToken = false}, Way::remap},
        {{.wayland = true, .visible = true, .compositorActivates = false, .hasToken = true}, Way::remap},
    };
    for (const Case& c : cases)
        EXPECT_EQ(window_return::wayFor(c.situation), c.way)
            << c.situation.wayland << c.situation.visible << c.situation.active << c.situation.compositorActivates
            << c.situation.hasToken;
}

// The window's icon: every size rendered into the bundle, for the title bar
// (16) up to the launcher (512).
TEST(WindowIcon, TheBundlesRenderedSizesMakeTheWindowsIcon)
{
    const QIcon icon = programIcon(QStringLiteral(TARNWICK_BUNDLE_FOLDER));
    ASSERT_FALSE(icon.isNull());
    for (const int n : {16, 22, 24, 32, 48, 64, 128, 256, 512})
        EXPECT_TRUE(icon.availableSizes().contains(QSize(n, n))) << n;
    // The white ring on the brand's tile shows at the smallest size too.
    const QImage small = icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
    int tile = 0;
    int ring = 0;
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x) {
            const QRgb c = small.pixel(x, y);
            tile += qAlpha(c) > 200 && qBlue(c) > 180 && qRed(c) < 120;
            ring += qAlpha(c) > 200 && qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200;
        }
    EXPECT_GT(tile, 60);
    EXPECT_GT(ring, 20);
    EXPECT_FALSE(QColor(small.pixel(8, 8)).lightness() > 200) << "the ring's middle is the tile";
}
