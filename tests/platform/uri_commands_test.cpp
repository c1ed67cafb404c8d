#include "platform/uri_commands_io.h"
#include "support/fake_native_side.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace {

struct ArgsCase {
    QStringList args;
    std::optional<UriCommand> expected;
};

TEST(UriCommandFromArguments, ReadsTheFirstTarnwickLink)
{
    const ArgsCase cases[] = {
        {{"--minimized", "tarnwick://PAID/"}, UriCommand::paid},
        {{"tarnwick://paid / \t"}, UriCommand::paid},
        {{"tarnwick://paid/x"}, UriCommand::show},
        {{"tarnwick://"}, UriCommand::show},
        {{"tarnwick:/paid"}, std::nullopt},
        {{"TARNWICK://paid"}, std::nullopt},
        {{"tarnwick://show", "tarnwick://paid"}, UriCommand::show},
        {{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(uriCommandFromArguments(c.args), c.expected) << c.args.join(' ').toStdString();
}

class UriChannel : public ::testing::Test {
protected:
    void listen(std::function<bool()> shellAsksToQuit = [] { return true; })
    {
        UriListenOptions options;
        options.bus = &bus;
        options.shellAsksToQuit = std::move(shellAsksToQuit);
        options.log = [this](const QString& line) { logs << line; };
        listenUriCommands([this](UriCommand c) { commands << uriCommandName(c); }, [this] { ++relaunches; },
                          [this] { ++shutdowns; }, options);
    }
    void TearDown() override { uriCommandRaiseWindow = nullptr; }

    ChannelBus bus;
    FakeNativeSide native{"tarnwick/uri", &bus};
    QStringList commands;
    QStringList logs;
    int relaunches = 0;
    int shutdowns = 0;
};

TEST_F(UriChannel, AnnouncesReadyAndTurnsMessagesIntoCommands)
{
    int raised = 0;
    uriCommandRaiseWindow = [&] { ++raised; };
    native.answer("ready", QVariant());
    listen();
    ASSERT_TRUE(processEventsUntil([&] { return native.count("ready") == 1; }));

    for (const char* method : {"paid", "show", "relaunch", "somethingElse"})
        EXPECT_EQ(runTask(native.callApp(method)), QVariant()) << method;
    EXPECT_EQ(commands, QStringList({"paid", "show", "show"}));
    EXPECT_EQ(raised, 3);
    EXPECT_EQ(relaunches, 0);
    EXPECT_EQ(shutdowns, 0);
}

TEST_F(UriChannel, AFailingWindowDoesNotStopTheCommand)
{
    uriCommandRaiseWindow = [] { throw std::runtime_error("no window"); };
    listen();   // "ready" is not implemented by the native side here: ignored
    runTask(native.callApp("paid"));
    EXPECT_EQ(commands, QStringList({"paid"}));
    EXPECT_TRUE(logs.isEmpty()) << logs.join('\n').toStdString();
}

TEST_F(UriChannel, ShutdownRunsOnlyWhenTheShellAsksTheAppToQuit)
{
    bool appShouldRun = true;
    listen([&] { return appShouldRun; });
    runTask(native.callApp("shutdown"));
    EXPECT_EQ(shutdowns, 1);
    appShouldRun = false;   // the app had already finished its own shutdown
    runTask(native.callApp("shutdown"));
    EXPECT_EQ(shutdowns, 1);
}

TEST_F(UriChannel, AChannelErrorOnReadyIsIgnored)
{
    native.fail("ready", "busy", "later");
    listen();
    ASSERT_TRUE(processEventsUntil([&] { return native.count("ready") == 1; }));
    processEventsUntil([] { return false; }, std::chrono::milliseconds(10));
    EXPECT_TRUE(logs.isEmpty());
}

}  // namespace
