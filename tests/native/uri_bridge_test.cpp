#include "native_fakes.h"
#include "platform/uri_commands_io.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "tarnwick_macos/uri_bridge.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tarnwick_macos;
using native_test::AppSideRecorder;

inline namespace native_uri_bridge_test {

struct UriBridgeTest : ::testing::Test {
    ChannelBus bus;
    FakeClock clock;
    AppSideRecorder app{QString::fromLatin1(kUriChannelName), &bus};
    int terminations = 0;
    std::unique_ptr<UriBridge> bridge = std::make_unique<UriBridge>(
        MethodChannel(QString::fromLatin1(kUriChannelName), ChannelSide::native, &bus), native_test::delayOn(clock),
        [this] { ++terminations; });

    void appSaysReady() { runTask(app.channel().invokeMethod(QStringLiteral("ready"))); }
    void appSaysShutdownComplete() { runTask(app.channel().invokeMethod(QStringLiteral("shutdownComplete"))); }

    // Everything the bridge sent so far, closed by a marker event: the
    // channel delivers in order, so whatever was sent before it has arrived.
    QStringList sentSoFar()
    {
        bridge->post(QStringLiteral("marker"));
        EXPECT_TRUE(processEventsUntil([&] { return app.received.contains(QStringLiteral("marker")); }));
        QStringList sent = app.received;
        sent.removeAll(QStringLiteral("marker"));
        app.received.clear();
        return sent;
    }
};

struct LinkCase {
    const char* url;
    const char* sent;   // nullptr: nothing
};

class UriLinks : public UriBridgeTest, public ::testing::WithParamInterface<LinkCase> {};

}  // namespace native_uri_bridge_test

TEST_P(UriLinks, ReduceToTheirCommandWord)
{
    const LinkCase& c = GetParam();
    appSaysReady();
    bridge->open({QUrl(QString::fromUtf8(c.url))});
    const QStringList expected = c.sent ? QStringList{QString::fromLatin1(c.sent)} : QStringList{};
    EXPECT_EQ(sentSoFar(), expected) << c.url;
}

INSTANTIATE_TEST_SUITE_P(Table, UriLinks, ::testing::Values(
    LinkCase{"tarnwick://PAID/", "paid"},
    LinkCase{"tarnwick://paid?order=12#x", "paid"},
    LinkCase{"TARNWICK://paid", "paid"},
    LinkCase{"tarnwick://paid/and/more", "paid"},
    LinkCase{"tarnwick:paid", "paid"},
    LinkCase{"tarnwick:///paid/", "paid"},
    LinkCase{"tarnwick:/%20paid%20/", "paid"},
    LinkCase{"tarnwick://pay", "show"},
    LinkCase{"tarnwick://paidx", "show"},
    LinkCase{"tarnwick:", "show"},
    LinkCase{"tarnwick://show", "show"},
    LinkCase{"tarnwick:%09paid", "show"},   // only "/" and blanks are trimmed
    LinkCase{"https://paid", nullptr},
    LinkCase{"paid", nullptr}));

TEST_F(UriBridgeTest, EventsBeforeReadyAreDeliveredOnceInOrderAfterIt)
{
    bridge->open({QUrl(QStringLiteral("tarnwick://paid")), QUrl(QStringLiteral("mailto:x@y")),
                  QUrl(QStringLiteral("tarnwick://show"))});
    bridge->post(QStringLiteral("relaunch"));
    drainPostedEvents();
    EXPECT_TRUE(app.received.isEmpty());   // held until App is ready

    appSaysReady();
    EXPECT_EQ(sentSoFar(), (QStringList{"paid", "show", "relaunch"}));

    appSaysReady();   // a later "ready" only flushes an empty queue
    bridge->open({QUrl(QStringLiteral("tarnwick://paid"))});
    EXPECT_EQ(sentSoFar(), QStringList{"paid"});
}

TEST_F(UriBridgeTest, QuitBeforeReadyEndsAtOnceAndAppHearsNothing)
{
    EXPECT_EQ(bridge->terminateRequested(), TerminateReply::now);
    appSaysReady();
    EXPECT_TRUE(sentSoFar().isEmpty());
    EXPECT_EQ(clock.pendingTimers(), 0);
    // That quit started no handshake: the next one, App ready, does.
    EXPECT_EQ(bridge->terminateRequested(), TerminateReply::later);
    EXPECT_EQ(sentSoFar(), QStringList{"shutdown"});
}

TEST_F(UriBridgeTest, HandshakeEndsWhenAppAnswersShutdownComplete)
{
    appSaysReady();
    EXPECT_EQ(bridge->terminateRequested(), TerminateReply::later);
    EXPECT_EQ(sentSoFar(), QStringList{"shutdown"});
    clock.advance(14'000ms);
    EXPECT_EQ(terminations, 0);

    appSaysShutdownComplete();
    EXPECT_EQ(terminations, 1);
    clock.advance(10'000ms);   // the deadline was cancelled
    EXPECT_EQ(terminations, 1);
}

TEST_F(UriBridgeTest, HandshakeEndsAtExactlyFifteenSecondsWithoutAnAnswer)
{
    appSaysReady();
    ASSERT_EQ(bridge->terminateRequested(), TerminateReply::later);
    clock.advance(14'999ms);
    EXPECT_EQ(terminations, 0);
    clock.advance(1ms);
    EXPECT_EQ(terminations, 1);

    appSaysShutdownComplete();   // too late: nothing more happens
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(UriBridgeTest, SecondQuitKeepsWaitingForTheFirstHandshake)
{
    appSaysReady();
    ASSERT_EQ(bridge->terminateRequested(), TerminateReply::later);
    clock.advance(10'000ms);
    // App is still stopping the core: a second request must not cut that short.
    EXPECT_EQ(bridge->terminateRequested(), TerminateReply::later);
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(sentSoFar(), QStringList{"shutdown"});   // one "shutdown" only

    clock.advance(5'000ms);   // the first request's deadline, not a new one
    EXPECT_EQ(terminations, 1);
    clock.advance(20'000ms);
    EXPECT_EQ(terminations, 1);
}

TEST_F(UriBridgeTest, ShutdownCompleteWithoutAHandshakeIsIgnored)
{
    appSaysShutdownComplete();
    appSaysReady();
    appSaysShutdownComplete();
    EXPECT_EQ(terminations, 0);
    // Nothing was used up: a real quit still gets its handshake and its answer.
    EXPECT_EQ(bridge->terminateRequested(), TerminateReply::later);
    EXPECT_EQ(sentSoFar(), QStringList{"shutdown"});
    appSaysShutdownComplete();
    EXPECT_EQ(terminations, 1);
}

TEST_F(UriBridgeTest, AppsCallsAreStillAnsweredOnceTheBridgeIsGone)
{
    bridge.reset();
    EXPECT_FALSE(runTask(app.channel().invokeMethod(QStringLiteral("ready"))).isValid());
    EXPECT_FALSE(runTask(app.channel().invokeMethod(QStringLiteral("shutdownComplete"))).isValid());
    EXPECT_THROW(runTask(app.channel().invokeMethod(QStringLiteral("open"))), ChannelNotImplemented);
    EXPECT_EQ(terminations, 0);
}

TEST_F(UriBridgeTest, UnknownMethodsOfAppAreNotImplemented)
{
    EXPECT_THROW(runTask(app.channel().invokeMethod(QStringLiteral("Ready"))), ChannelNotImplemented);
    EXPECT_EQ(bridge->terminateRequested(), TerminateReply::now);   // still not ready
}

// App's real listener against the bridge: links queued before App listens
// reach it as commands once it announces itself, and its shutdown answer
// lets the quit proceed.
TEST(UriBridgeWithApp, ListenUriCommandsReceivesQueuedLinksAndCompletesTheHandshake)
{
    ChannelBus bus;
    FakeClock clock;
    int terminations = 0;
    UriBridge bridge(MethodChannel(QString::fromLatin1(kUriChannelName), ChannelSide::native, &bus),
                     native_test::delayOn(clock), [&] { ++terminations; });
    bridge.open({QUrl(QStringLiteral("tarnwick://PAID/")), QUrl(QStringLiteral("tarnwick://pay"))});
    bridge.post(QStringLiteral("relaunch"));

    QList<UriCommand> commands;
    int shutdowns = 0;
    MethodChannel appSide(QString::fromLatin1(kUriChannelName), ChannelSide::app, &bus);
    UriListenOptions options;
    options.bus = &bus;
    listenUriCommands([&](UriCommand c) { commands.append(c); }, {},
                      [&] {
                          ++shutdowns;
                          appSide.invokeMethod(QStringLiteral("shutdownComplete"), QVariant(), [](ChannelReply) {});
                      },
                      options);

    ASSERT_TRUE(processEventsUntil([&] { return commands.size() == 3; }));
    EXPECT_EQ(commands, (QList<UriCommand>{UriCommand::paid, UriCommand::show, UriCommand::show}));

    EXPECT_EQ(bridge.terminateRequested(), TerminateReply::later);
    ASSERT_TRUE(processEventsUntil([&] { return terminations == 1; }));
    EXPECT_EQ(shutdowns, 1);
    clock.advance(15'000ms);
    EXPECT_EQ(terminations, 1);
}
