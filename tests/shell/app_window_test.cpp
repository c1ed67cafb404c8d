// The main window and its menu-bar icon, over a plain host widget and the
// native side of the "quillmark" channel: start-up wiring, closing to the
// menu bar, the icon's clicks and the one-time exit.
#include "platform/app_window_io.h"
#include "platform/mac/mac_shell_exit.h"
#include "support/fake_native_side.h"
#include "support/run_task.h"
#include "support/temp_folder.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <stdexcept>

inline namespace shell_app_window_test {

QByteArray tinyPng()
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

struct AppWindowTest : ::testing::Test {
    ChannelBus bus;
    FakeNativeSide native{QStringLiteral("quillmark"), &bus};
    FakeNativeSide uri{QStringLiteral("tarnwick/uri"), &bus};
    QuillmarkManager tray{&bus};
    MacShellExit shellExit{&bus};
    TempFolder assets;
    QWidget window;
    QWidget* host = new QWidget(&window);
    int programQuits = 0;
    int shutdowns = 0;
    int focusCalls = 0;
    bool shutdownFails = false;
    QStringList trayLines;
    QStringList failures;
    std::unique_ptr<AppWindowIo> io;

    void SetUp() override
    {
        assets.write(QStringLiteral("tray_icon_mac.png"), tinyPng());
        tray.setAssetFolder(assets.path());
        for (const char* m : {"setIcon", "setToolTip", "setContextMenu", "popUpContextMenu", "destroy"})
            native.answer(QString::fromLatin1(m), {});
        io = std::make_unique<AppWindowIo>(
            host, AppWindowIo::Hooks{[this] { ++programQuits; }, &shellExit, &tray,
                                     [this](const QString& line) { failures << line; }});
    }

    static QCoro::Task<> shutdown(AppWindowTest* self)
    {
        ++self->shutdowns;
        if (self->shutdownFails)
            throw std::runtime_error("shutdown broke");
        co_return;
    }

    void init(bool startHidden = false)
    {
        runTask(io->init(QStringLiteral("Quit"), QStringLiteral("Open"),
                         [this]() -> QCoro::Task<> { return shutdown(this); }, [this] { ++focusCalls; },
                         [this](const QString& key, const QString& line) { trayLines << key + " | " + line; },
                         startHidden));
    }

    int menuId(const char* key) const
    {
        for (const QuillmarkMenuItem& item : tray.contextMenu().items)
            if (item.key == QString::fromLatin1(key))
                return item.id;
        return -1;
    }
    void click(const char* key)
    {
        runTask(native.callApp(QStringLiteral("onTrayMenuItemClick"), QVariantMap{{"id", menuId(key)}}));
    }
};

}  // namespace shell_app_window_test

TEST_F(AppWindowTest, ALoginStartHidesTheWindowAndSetsUpTheIcon)
{
    window.show();
    init(/*startHidden=*/true);
    EXPECT_FALSE(window.isVisible());
    QStringList methods;
    for (const MethodCall& call : native.calls())
        methods << call.method;
    EXPECT_EQ(methods, (QStringList{"setIcon", "setToolTip", "setContextMenu"}));

    const QVariantMap icon = native.argumentsOf(QStringLiteral("setIcon")).first().toMap();
    EXPECT_EQ(icon.value("base64Icon").toString(), QString::fromLatin1(tinyPng().toBase64()));
    EXPECT_EQ(icon.value("iconSize").toInt(), 18);
    EXPECT_EQ(icon.value("isTemplate").toBool(), false);
    EXPECT_EQ(icon.value("iconPosition").toString(), "left");
    EXPECT_EQ(native.argumentsOf(QStringLiteral("setToolTip")).first().toMap().value("toolTip").toString(), "Tarnwick");

    const QVariantList items =
        native.argumentsOf(QStringLiteral("setContextMenu")).first().toMap().value("menu").toMap().value("items").toList();
    ASSERT_EQ(items.size(), 3);
    const int first = items[0].toMap().value("id").toInt();
    EXPECT_GE(first, 1024);
    const QVariantMap expected[] = {
        {{"id", first}, {"key", "show"}, {"type", "normal"}, {"label", "Open"}, {"disabled", false}},
        {{"id", first + 1}, {"type", "separator"}, {"label", ""}, {"disabled", true}},
        {{"id", first + 2}, {"key", "exit"}, {"type", "normal"}, {"label", "Quit"}, {"disabled", false}},
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(items[i].toMap(), expected[i]) << i;
}

TEST_F(AppWindowTest, TheMinimumSizeNeverExceedsTheFrame)
{
    window.resize(500, 400);
    init();
    EXPECT_EQ(window.minimumSize(), QSize(500, 400));
}

TEST_F(AppWindowTest, ClosingHidesToTheMenuBarAndAClickBringsItBack)
{
    init();
    window.show();
    EXPECT_FALSE(window.close());   // the close is taken over
    ASSERT_TRUE(processEventsUntil([&] { return !window.isVisible(); }));
    EXPECT_EQ(trayLines, QStringList{"window_closed | window: closed to tray"});
    EXPECT_EQ(native.count(QStringLiteral("ensureIcon")), 1);

    runTask(native.callApp(QStringLiteral("onTrayIconMouseDown")));
    ASSERT_TRUE(processEventsUntil([&] { return window.isVisible(); }));
    EXPECT_EQ(trayLines.last(), "icon_clicked | tray: icon clicked");

    runTask(native.callApp(QStringLiteral("onTrayIconRightMouseDown")));
    ASSERT_TRUE(processEventsUntil([&] { return native.count(QStringLiteral("popUpContextMenu")) == 1; }));
    EXPECT_EQ(native.argumentsOf(QStringLiteral("popUpContextMenu")).first().toMap().value("bringAppToFront"), false);

    const int before = focusCalls;
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&window, &activate);
    EXPECT_EQ(focusCalls, before + 1);
}

TEST_F(AppWindowTest, AMissingIconMinimisesInsteadAndNamesTheCode)
{
    native.answer(QStringLiteral("ensureIcon"), QVariantMap{{"present", false}, {"code", 70000}, {"added", false}});
    init();
    window.show();
    window.close();
    ASSERT_TRUE(processEventsUntil([&] { return !trayLines.isEmpty(); }));
    EXPECT_TRUE(window.isMinimized());
    EXPECT_EQ(trayLines,
              QStringList{"icon_missing_on_close | tray: icon missing on close (code 0x00011170) — minimized to taskbar"});
}

// Without a tray a close while a tunnel is up minimises the window (the
// tunnel stays) and says so once in the run; with no tunnel it says nothing.
TEST_F(AppWindowTest, WithoutATrayACloseWithTheTunnelUpMinimisesAndTellsOnce)
{
    native.answer(QStringLiteral("ensureIcon"), QVariantMap{{"present", false}, {"code", 0}, {"added", false}});
    init();
    bool tunnelUp = false;
    int told = 0;
    io->setCloseNotice({[&] { return tunnelUp; }, [&]() -> QCoro::Task<bool> {
                            ++told;
                            return []() -> QCoro::Task<bool> { co_return true; }();
                        }});
    auto closeOnce = [&] {
        window.showNormal();
        const qsizetype before = trayLines.size();
        window.close();
        ASSERT_TRUE(processEventsUntil([&] { return trayLines.size() > before; }));
        drainPostedEvents();
        EXPECT_TRUE(window.isMinimized());
        EXPECT_EQ(programQuits, 0);
        EXPECT_EQ(shutdowns, 0);
    };
    closeOnce();
    EXPECT_EQ(told, 0);
    tunnelUp = true;
    closeOnce();
    closeOnce();
    EXPECT_EQ(told, 1);
    EXPECT_EQ(trayLines, (QStringList{"icon_missing_on_close | tray: icon missing on close (code 0) — minimized to taskbar",
                                      "close_notice | window: minimized with the tunnel up, user told how to quit",
                                      "icon_missing_on_close | tray: icon missing on close (code 0) — minimized to taskbar",
                                      "icon_missing_on_close | tray: icon missing on close (code 0) — minimized to taskbar"}));
}

TEST_F(AppWindowTest, ASecondCloseDuringTheFirstDoesNothing)
{
    native.hold(QStringLiteral("ensureIcon"));
    init();
    window.show();
    window.close();
    ASSERT_TRUE(processEventsUntil([&] { return native.count(QStringLiteral("ensureIcon")) == 1; }));
    window.close();
    drainPostedEvents();
    EXPECT_EQ(native.count(QStringLiteral("ensureIcon")), 1);
    EXPECT_TRUE(native.release(QStringLiteral("ensureIcon")));
    ASSERT_TRUE(processEventsUntil([&] { return !window.isVisible(); }));
    EXPECT_EQ(trayLines.size(), 1);
}

TEST_F(AppWindowTest, ExitTwiceShutsDownOnceAndEndsTheProgram)
{
    init();
    window.show();
    click("exit");
    ASSERT_TRUE(processEventsUntil([&] { return programQuits == 1; }));
    click("exit");
    window.close();
    drainPostedEvents();
    EXPECT_EQ(shutdowns, 1);
    EXPECT_EQ(native.count(QStringLiteral("destroy")), 1);
    EXPECT_EQ(native.count(QStringLiteral("ensureIcon")), 0);
    EXPECT_EQ(programQuits, 1);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
}

TEST_F(AppWindowTest, AFailingShutdownStillRemovesIconAndWindowThenReportsTheError)
{
    shutdownFails = true;
    init();
    window.show();
    click("exit");
    ASSERT_TRUE(processEventsUntil([&] { return !failures.isEmpty(); }));
    EXPECT_EQ(native.count(QStringLiteral("destroy")), 1);
    EXPECT_EQ(programQuits, 1);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(failures.first().contains("shutdown broke")) << failures.first().toStdString();
}

TEST_F(AppWindowTest, QuitAfterTheShellAskedAnswersInsteadOfDestroying)
{
    uri.answer(QStringLiteral("shutdownComplete"), {});
    native.fail(QStringLiteral("destroy"), QStringLiteral("gone"), QStringLiteral("no icon"));
    init();
    window.show();
    EXPECT_TRUE(shellExit.shellAsksToQuit());
    runTask(io->quit());   // a failing icon removal is ignored
    EXPECT_EQ(uri.count(QStringLiteral("shutdownComplete")), 1);
    EXPECT_EQ(programQuits, 0);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(AppWindowTest, VisibilityAndFocusAnswers)
{
    init();
    EXPECT_EQ(runTask(io->isVisible()), std::optional<bool>(false));
    window.show();
    EXPECT_EQ(runTask(io->isVisible()), std::optional<bool>(true));
    window.showMinimized();
    EXPECT_EQ(runTask(io->isVisible()), std::optional<bool>(false));
    runTask(io->show());
    EXPECT_EQ(runTask(io->isVisible()), std::optional<bool>(true));

    AppWindowIo orphan(nullptr, {});
    EXPECT_EQ(runTask(orphan.isVisible()), std::nullopt);
    EXPECT_FALSE(runTask(orphan.isFocused()));
}

TEST_F(AppWindowTest, AnIconThatGaveUpShowsTheHiddenWindowOnTheTaskbar)
{
    native.answer(QStringLiteral("showWindowMinimized"), {});
    init();
    runTask(native.callApp(QStringLiteral("onTrayIconStatus"),
                           QVariantMap{{"event", "gave_up"}, {"seconds", 30}, {"code", 2}, {"attempt", 4}}));
    ASSERT_TRUE(processEventsUntil([&] { return !trayLines.isEmpty(); }));
    EXPECT_EQ(native.count(QStringLiteral("showWindowMinimized")), 1);
    EXPECT_EQ(trayLines,
              QStringList{"icon_gave_up | tray: gave up after 30 s (code 2, attempt 4) — window shown on taskbar"});
}

TEST_F(AppWindowTest, AfterAFailedStartUpIconACloseMinimisesWithoutAsking)
{
    native.fail(QStringLiteral("setIcon"), QStringLiteral("bad_icon"), QStringLiteral("no icon"));
    native.answer(QStringLiteral("ensureIcon"), QVariantMap{{"present", true}, {"code", 0}, {"added", false}});
    // The wiring fails as a whole (the shell logs it); closing still works.
    EXPECT_ANY_THROW(init());
    window.show();
    window.close();
    ASSERT_TRUE(processEventsUntil([&] { return !trayLines.isEmpty(); }));
    EXPECT_TRUE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(native.count(QStringLiteral("ensureIcon")), 0);
    EXPECT_EQ(trayLines,
              QStringList{"icon_missing_on_close | tray: icon missing on close (code 0) — minimized to taskbar"});
}
