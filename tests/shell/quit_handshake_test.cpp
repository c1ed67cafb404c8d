// The two ways the program ends, in every order: the app's shutdown runs
// once, the window program gets at most one "shutdownComplete", and the
// window is destroyed only when no answer could go out.
#include "platform/mac/mac_shell_exit.h"
#include "support/fake_native_side.h"
#include "ui/app_main.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

inline namespace shell_quit_handshake_test {

struct QuitHandshake : ::testing::Test {
    ChannelBus bus;
    FakeNativeSide shell{QStringLiteral("tarnwick/uri"), &bus};
    MacShellExit exit{&bus};
    int destroys = 0;
    bool destroyFails = false;

    std::function<QCoro::Task<>()> destroy()
    {
        return [this]() -> QCoro::Task<> { return destroyWindow(this); };
    }
    static QCoro::Task<> destroyWindowCounted(int* destroys)
    {
        ++*destroys;
        co_return;
    }
    static QCoro::Task<> destroyWindow(QuitHandshake* self)
    {
        ++self->destroys;
        if (self->destroyFails)
            throw std::runtime_error("destroy failed");
        co_return;
    }
    int answers() const { return shell.count(QStringLiteral("shutdownComplete")); }
};

}  // namespace shell_quit_handshake_test

TEST_F(QuitHandshake, TheSystemAsksFirst)
{
    shell.answer(QStringLiteral("shutdownComplete"), {});
    EXPECT_TRUE(exit.shellAsksToQuit());
    // "shutdown" again during the app's shutdown: asked again, one answer in the end.
    EXPECT_TRUE(exit.shellAsksToQuit());
    runTask(exit.finish(destroy()));
    runTask(exit.finish(destroy()));
    EXPECT_EQ(answers(), 1);
    EXPECT_EQ(destroys, 0);
}

TEST_F(QuitHandshake, TheAppQuitsFirst)
{
    shell.answer(QStringLiteral("shutdownComplete"), {});
    runTask(exit.finish(destroy()));
    runTask(exit.finish(destroy()));
    EXPECT_EQ(destroys, 1);
    EXPECT_EQ(answers(), 0);
    // The destroy makes the window program ask; the app is done, so it only answers.
    EXPECT_FALSE(exit.shellAsksToQuit());
    // The answer goes out detached, through the event loop.
    ASSERT_TRUE(processEventsUntil([&] { return answers() == 1; }));
    EXPECT_FALSE(exit.shellAsksToQuit());
    drainPostedEvents();
    EXPECT_EQ(answers(), 1);
}

TEST_F(QuitHandshake, AnAnswerThatCannotBeSentDestroysTheWindowInstead)
{
    shell.fail(QStringLiteral("shutdownComplete"), QStringLiteral("gone"), QStringLiteral("no delegate"));
    EXPECT_TRUE(exit.shellAsksToQuit());
    runTask(exit.finish(destroy()));
    EXPECT_EQ(answers(), 1);
    EXPECT_EQ(destroys, 1);
    EXPECT_FALSE(exit.shellAsksToQuit());
    drainPostedEvents();
    EXPECT_EQ(answers(), 1);
}

TEST_F(QuitHandshake, NoHandlerCountsAsNoAnswer)
{
    ChannelBus quiet;
    MacShellExit lonely(&quiet);
    EXPECT_TRUE(lonely.shellAsksToQuit());
    runTask(lonely.finish(destroy()));
    EXPECT_EQ(destroys, 1);
}

TEST_F(QuitHandshake, AFailedDestroyCanBeTriedAgain)
{
    destroyFails = true;
    EXPECT_THROW(runTask(exit.finish(destroy())), std::runtime_error);
    destroyFails = false;
    runTask(exit.finish(destroy()));
    EXPECT_EQ(destroys, 2);
}

// The program entry's own URI port, as it is wired for the real program: the
// window program's "shutdown" starts the app's quit road once, and the end of
// that road answers "shutdownComplete" instead of destroying the window (the
// window program would otherwise wait out its 15 s deadline).
TEST(EntryQuitHandshake, TheWindowProgramsShutdownIsAnsweredAtTheEndOfTheQuitRoad)
{
    FakeNativeSide shell(QStringLiteral("tarnwick/uri"));   // the process's own switchboard, as the entry uses it
    shell.answer(QStringLiteral("ready"), {});
    shell.answer(QStringLiteral("shutdownComplete"), {});
    int shutdowns = 0;
    int destroys = 0;
    const tarnwick_app::EntryPorts ports = tarnwick_app::defaultEntryPorts(nullptr);
    ports.listenUriCommands([](UriCommand) {}, [] {}, [&shutdowns] { ++shutdowns; });
    runTask(shell.callApp(QStringLiteral("shutdown")));
    EXPECT_EQ(shutdowns, 1);
    // The quit road ends in the window port's finish.
    runTask(macShellExit().finish([&destroys]() -> QCoro::Task<> { return QuitHandshake::destroyWindowCounted(&destroys); }));
    ASSERT_TRUE(processEventsUntil([&shell] { return shell.count(QStringLiteral("shutdownComplete")) > 0; }));
    drainPostedEvents();
    EXPECT_EQ(shell.count(QStringLiteral("shutdownComplete")), 1);
    EXPECT_EQ(destroys, 0);
    // Asked again while the program ends: answered, no second shutdown.
    runTask(shell.callApp(QStringLiteral("shutdown")));
    EXPECT_EQ(shutdowns, 1);
}
