#include "platform/network_change_io.h"

#include "core/state_error.h"

#include "support/fake_clock.h"
#include "support/fake_native_side.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

inline namespace platform_network_change_test {

QVariantMap networkReply(const QString& interface, QStringList addresses4, QStringList addresses6 = {})
{
    return {{"ok", true},
            {"ipv4", QVariantMap{{"PrimaryInterface", interface}, {"Router", "192.168.1.1"}}},
            {"primaryIPv4", QVariantMap{{"Addresses", addresses4}}},
            {"primaryIPv6", QVariantMap{{"Addresses", addresses6}}}};
}

// Reads of the network state begun and ended, counted around the real reader.
struct Reads {
    int begun = 0;
    int ended = 0;
};

QCoro::Task<std::optional<MacNetworkState>> countedRead(std::shared_ptr<Reads> reads)
{
    ++reads->begun;
    std::optional<MacNetworkState> state = co_await defaultMacNetworkReader()();
    ++reads->ended;
    co_return state;
}

class Monitor : public ::testing::Test {
protected:
    FakeClock clock;
    FakeNativeSide native{"tarnwick/mac"};
    int changes = 0;
    std::shared_ptr<Reads> reads = std::make_shared<Reads>();
    NetworkChangeMonitor monitor{[this]() { ++changes; }, [r = reads] { return countedRead(r); }, clock.timerFactory()};

    bool readsEnded() const { return reads->ended == reads->begun; }

    void SetUp() override
    {
        native.answer("networkState", networkReply("en0", {"192.168.1.20", "10.0.0.2"}, {"2001:db8:0:1::5"}));
    }

    // Moves time on and lets the poll started by the tick finish.
    void tick(Millis by = Millis(5'000))   // the poll interval
    {
        clock.advance(by);
        ASSERT_TRUE(processEventsUntil([this]() { return readsEnded(); }));
    }
};

TEST_F(Monitor, FirstReadOnlySetsTheBaseline)
{
    runTask(monitor.start());
    EXPECT_EQ(native.count("networkState"), 1);
    EXPECT_EQ(changes, 0);
    // A second start neither polls nor adds a ticker.
    runTask(monitor.start());
    EXPECT_EQ(native.count("networkState"), 1);
    EXPECT_EQ(clock.pendingTimers(), 1);
    // The next read is compared with that baseline.
    native.answer("networkState", networkReply("en1", {"10.0.0.2"}));
    tick();
    EXPECT_EQ(changes, 1);
}

TEST_F(Monitor, PollsAgainExactlyEveryFiveSeconds)
{
    runTask(monitor.start());
    tick(4999ms);
    EXPECT_EQ(native.count("networkState"), 1);
    tick(1ms);
    EXPECT_EQ(native.count("networkState"), 2);
    tick();
    EXPECT_EQ(native.count("networkState"), 3);
    EXPECT_EQ(changes, 0);
}

TEST_F(Monitor, OnlyARealNetworkChangeIsReported)
{
    runTask(monitor.start());
    // Same addresses in another order, a new IPv6 host part inside the same /64.
    native.answer("networkState", networkReply("en0", {"10.0.0.2", "192.168.1.20"}, {"2001:db8:0:1:abcd::77"}));
    tick();
    EXPECT_EQ(changes, 0);
    native.answer("networkState", networkReply("en1", {"10.0.0.2", "192.168.1.20"}, {"2001:db8:0:1:abcd::77"}));
    tick();
    EXPECT_EQ(changes, 1);
    tick();
    EXPECT_EQ(changes, 1);
}

TEST_F(Monitor, AnUnreadableStateKeepsTheLastGoodSignature)
{
    runTask(monitor.start());
    native.answer("networkState", QVariantMap{{"ok", false}});
    tick();
    EXPECT_EQ(changes, 0);
    // The next good read is compared with the last good one, not with nothing.
    native.answer("networkState", networkReply("en1", {"10.0.0.2"}));
    tick();
    EXPECT_EQ(changes, 1);
}

TEST_F(Monitor, AnUnreadableFirstReadSetsNoBaseline)
{
    native.answer("networkState", QVariantMap{{"ok", false}});
    runTask(monitor.start());
    // The first good read is the baseline, not a change; the one after is compared with it.
    native.answer("networkState", networkReply("en1", {"10.0.0.2"}));
    tick();
    EXPECT_EQ(changes, 0);
    native.answer("networkState", networkReply("en2", {"10.0.0.2"}));
    tick();
    EXPECT_EQ(changes, 1);
}

TEST_F(Monitor, OverlappingPollsMakeOneChannelCall)
{
    runTask(monitor.start());
    native.hold("networkState");
    clock.advance(5s);
    ASSERT_TRUE(processEventsUntil([this]() { return native.count("networkState") == 2; }));
    // The held read outlasts the next tick and a manual poll.
    clock.advance(5s);
    runTask(monitor.pollNow());
    QCoreApplication::processEvents();
    EXPECT_EQ(native.count("networkState"), 2);
    native.answer("networkState", networkReply("en1", {"10.0.0.2"}));
    ASSERT_TRUE(native.release("networkState"));
    ASSERT_TRUE(processEventsUntil([this]() { return readsEnded(); }));
    EXPECT_EQ(changes, 1);
    // The ticker kept its cadence while the read was held.
    EXPECT_EQ(clock.nextDue(), 5s);
}

TEST_F(Monitor, AThrowingListenerDoesNotStopTheMonitor)
{
    NetworkChangeMonitor throwing([this]() {
        ++changes;
        throw std::runtime_error("listener failed");
    }, defaultMacNetworkReader(), clock.timerFactory());
    runTask(throwing.start());
    native.answer("networkState", networkReply("en1", {"10.0.0.2"}));
    runTask(throwing.pollNow());
    native.answer("networkState", networkReply("en2", {"10.0.0.2"}));
    runTask(throwing.pollNow());
    EXPECT_EQ(changes, 2);   // the second poll ran after the listener threw
}

TEST(HasAnyUplink, NeedsAnInterfaceWithItsRouter)
{
    FakeNativeSide native("tarnwick/mac");
    native.answer("networkState", networkReply("en0", {"192.168.1.20"}));
    EXPECT_TRUE(runTask(hasAnyUplink()));
    native.answer("networkState",
                  QVariantMap{{"ok", true},
                              {"ipv4", QVariantMap{{"PrimaryInterface", "en0"}}},
                              {"ipv6", QVariantMap{{"Router", "fe80::1"}}}});
    EXPECT_FALSE(runTask(hasAnyUplink()));
    native.answer("networkState",
                  QVariantMap{{"ok", true}, {"ipv6", QVariantMap{{"PrimaryInterface", "en0"}, {"Router", "fe80::1"}}}});
    EXPECT_TRUE(runTask(hasAnyUplink()));
}

TEST(HasAnyUplink, AnUnreadableStateIsAnError)
{
    FakeNativeSide native("tarnwick/mac");
    native.answer("networkState", QVariantMap{{"ok", false}});
    try {
        runTask(hasAnyUplink());
        ADD_FAILURE() << "no error";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "mac network state unavailable");
        EXPECT_STREQ(e.what(), "StateError: mac network state unavailable");
    }
}

}  // namespace platform_network_change_test
