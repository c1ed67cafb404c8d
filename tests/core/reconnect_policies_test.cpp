#include "core/connect_diagnostics.h"
#include "core/connection_health.h"
#include "core/entry_backoff.h"
#include "core/reconnect_persist.h"
#include "core/vless_link.h"

#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QDateTime kT0(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);

QDateTime at(qint64 ms)
{
    return kT0.addMSecs(ms);
}

// The report of three automatic reconnects one second apart from `fromMs` on.
std::optional<LoopReport> threeReconnects(ReconnectLoopDetector& d, qint64 fromMs)
{
    d.registerAutoReconnect(at(fromMs));
    d.registerAutoReconnect(at(fromMs + 1'000));
    return d.registerAutoReconnect(at(fromMs + 2'000));
}

// A connection of `ms` that ended at the `endMs` mark.
void connectionOf(ReconnectLoopDetector& d, qint64 ms, qint64 endMs)
{
    d.connectedAt = at(endMs - ms);
    d.onConnectionLost(at(endMs));
}

// ---- reconnect loops -------------------------------------------------------------

TEST(ReconnectLoop, ReportsThreeReconnectsInTheWindowAtMostEvery1800Seconds)
{
    ReconnectLoopDetector d;
    EXPECT_FALSE(d.registerAutoReconnect(at(0)));
    EXPECT_FALSE(d.registerAutoReconnect(at(100'000)));
    const auto report = d.registerAutoReconnect(at(200'000));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->count, 3);
    EXPECT_EQ(report->averageUptimeSeconds, 0);   // no uptimes recorded
    EXPECT_TRUE(d.reported);

    // 1,799 s after the report: three in the window, still no report.
    d.reported = false;
    d.registerAutoReconnect(at(200'000 + 1'799'000 - 2'000));
    d.registerAutoReconnect(at(200'000 + 1'799'000 - 1'000));
    EXPECT_FALSE(d.registerAutoReconnect(at(200'000 + 1'799'000)));
    const auto later = d.registerAutoReconnect(at(200'000 + 1'800'000));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->count, 4);
    EXPECT_TRUE(d.reported);
}

TEST(ReconnectLoop, ATimeExactlySixHundredSecondsOldIsOutsideTheWindow)
{
    ReconnectLoopDetector d;
    d.registerAutoReconnect(at(0));
    d.registerAutoReconnect(at(1'000));
    EXPECT_EQ(d.countInWindow(at(599'999)), 2);
    EXPECT_EQ(d.countInWindow(at(600'000)), 1);
    EXPECT_FALSE(d.registerAutoReconnect(at(600'000)));   // only two left
}

TEST(ReconnectLoop, AverageUptimeIsRoundedToWholeSeconds)
{
    ReconnectLoopDetector d;
    connectionOf(d, 10'400, 10'400);
    connectionOf(d, 11'000, 21'400);
    EXPECT_EQ(threeReconnects(d, 30'000)->averageUptimeSeconds, 11);
}

TEST(ReconnectLoop, LostConnectionsRecordTheirUptimeOrResetTheDetector)
{
    ReconnectLoopDetector d;
    d.onConnectionLost(at(5'000));   // no connect recorded: nothing
    connectionOf(d, 10'500, 10'500);
    EXPECT_FALSE(d.connectedAt);
    const auto report = threeReconnects(d, 20'000);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->averageUptimeSeconds, 11);   // 10.5 s alone
    EXPECT_FALSE(d.registerAutoReconnect(at(625'000)));
    EXPECT_FALSE(d.registerAutoReconnect(at(626'000)));

    // A connection of more than 600 s forgets the reconnects, the uptimes and
    // the last report: three new reconnects report again at once.
    connectionOf(d, 601'000, 30'000 + 601'000);
    EXPECT_FALSE(d.reported);
    EXPECT_FALSE(d.registerAutoReconnect(at(632'000)));
    EXPECT_FALSE(d.registerAutoReconnect(at(633'000)));
    const auto fresh = d.registerAutoReconnect(at(634'000));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->count, 3);
    EXPECT_EQ(fresh->averageUptimeSeconds, 0);
}

TEST(ReconnectLoop, KeepsTheLastThirtyTwoUptimes)
{
    ReconnectLoopDetector d;
    // 1 s to 33 s: the last 32 average 17.5, rounded 18; all 33 would give 17.
    for (int i = 1; i <= 33; ++i)
        connectionOf(d, i * 1'000, 0);
    EXPECT_EQ(threeReconnects(d, 0)->averageUptimeSeconds, 18);
}

TEST(ReconnectGuards, TheTraceThrottleCountsReconnectStreaks)
{
    ReconnectTraceThrottle throttle;
    QList<int> offMachine;
    for (int i = 1; i <= 20; ++i) {
        throttle.onAttemptStart(true);
        if (throttle.tracesOffMachine())
            offMachine << i;
    }
    EXPECT_EQ(offMachine, (QList<int>{1, 2, 3, 10, 20}));
    // An attempt that is no reconnect ends the streak: the next three leave in full.
    throttle.onAttemptStart(false);
    for (int i = 1; i <= 3; ++i) {
        throttle.onAttemptStart(true);
        EXPECT_TRUE(throttle.tracesOffMachine()) << i;
    }

    ReconnectStormGuard storm;
    storm.onAutoCycle();
    storm.onAutoCycle();
    EXPECT_EQ(storm.failedCycles, 2);
    storm.onVerifiedConnect();
    EXPECT_EQ(storm.failedCycles, 0);
}

// ---- keep reconnecting --------------------------------------------------------------

TEST(ReconnectPersist, TriesOnAProvedInternetOrAtTheTopOfTheLadder)
{
    for (int round = 0; round <= 4; ++round) {
        EXPECT_FALSE(ReconnectPersistPolicy::atMaxDelay(round)) << round;
        EXPECT_FALSE(ReconnectPersistPolicy::shouldAttempt(false, round)) << round;
        EXPECT_FALSE(ReconnectPersistPolicy::shouldAttempt(std::nullopt, round)) << round;
        EXPECT_TRUE(ReconnectPersistPolicy::shouldAttempt(true, round)) << round;
    }
    for (int round : {5, 6, 40}) {
        EXPECT_TRUE(ReconnectPersistPolicy::atMaxDelay(round)) << round;
        EXPECT_TRUE(ReconnectPersistPolicy::shouldAttempt(std::nullopt, round)) << round;
    }
    EXPECT_EQ(ReconnectPersistPolicy::delayFor(0), 15s);
    EXPECT_EQ(ReconnectPersistPolicy::delayFor(4), 120s);
    EXPECT_EQ(ReconnectPersistPolicy::delayFor(9), 300s);
}

// ---- entry back-off -----------------------------------------------------------------

struct Backoff : ::testing::Test {
    FakeClock clock;
    EntryBackoff backoff{clock.uptime()};
    const QString entry = "203.0.113.7:443";
    const QString node = "nl1.example.net:443";

    void failTimes(int n)
    {
        for (int i = 0; i < n; ++i)
            backoff.noteFailure(entry, node);
    }
};

TEST_F(Backoff, PausesDoubleWithTheStreakAndRunDownFromTheLastFailure)
{
    failTimes(3);
    EXPECT_EQ(backoff.noteFailure(entry, node), 4);
    EXPECT_EQ(backoff.pauseMs(entry, node), 8'000ms);
    clock.advance(3s);
    EXPECT_EQ(backoff.pauseMs(entry, node), 5'000ms);
    clock.advance(5s);
    EXPECT_EQ(backoff.pauseMs(entry, node), 0ms);

    failTimes(5);   // streak 9: the 60 s pause
    EXPECT_EQ(backoff.pauseMs(entry, node), 60s);
    backoff.noteSuccess(entry, node);
    EXPECT_EQ(backoff.pauseMs(entry, node), 0ms);
    EXPECT_EQ(backoff.streakOf(entry, node), 0);
}

TEST_F(Backoff, AFailureSixHundredSecondsOldIsForgotten)
{
    failTimes(1);
    clock.advance(599'999ms);
    EXPECT_EQ(backoff.streakOf(entry, node), 1);
    EXPECT_EQ(backoff.noteFailure(entry, node), 2);

    clock.advance(600'000ms);
    EXPECT_EQ(backoff.streakOf(entry, node), 0);   // exactly 600,000 ms old: ignored
    EXPECT_EQ(backoff.noteFailure(entry, node), 1);
}

TEST_F(Backoff, KeysAreTrimmedLowerCasedAndSkippedWhenBlank)
{
    EXPECT_EQ(backoff.noteFailure("  ", " NL1.Example.NET:443 "), 1);
    EXPECT_EQ(backoff.noteFailure("", node), 2);   // the same node record
    EXPECT_EQ(backoff.streakOf(entry, ""), 0);      // no entry record was made
    EXPECT_EQ(backoff.noteFailure("", ""), 0);
    // A new entry beside the known node: the highest streak wins.
    EXPECT_EQ(backoff.noteFailure(entry, node), 3);
    EXPECT_EQ(backoff.streakOf(entry, ""), 1);
}

TEST_F(Backoff, TheWaitIsCappedByHowTheStartCame)
{
    failTimes(7);   // 60 s pause
    clock.advance(15s);
    ASSERT_EQ(backoff.pauseMs(entry, node), 45'000ms);
    struct {
        bool byHand, inCircle;
        Millis wait;
    } const cases[] = {{false, true, 2'000ms}, {true, true, 2'000ms}, {true, false, 0ms}, {false, false, 45'000ms}};
    for (const auto& c : cases)
        EXPECT_EQ(backoff.waitMs(entry, node, c.byHand, c.inCircle), c.wait) << c.byHand << c.inCircle;
}

// ---- link variants, fresh keys, self-heal texts ----------------------------------

TEST(VariantAvoidance, PicksTheNextLinkOfAGoodVariant)
{
    const auto linkOf = [](const char* protocol) {
        VlessLink link;
        link.protocol = protocol;   // the variant of these protocols is their name
        return link;
    };
    const QList<VlessLink> aba = {linkOf("ss"), linkOf("tuic"), linkOf("ss")};
    EXPECT_EQ(nextIndexAvoidingVariants(aba, 0, {"ss"}), 1);
    EXPECT_EQ(nextIndexAvoidingVariants(aba, 1, {"ss"}), 1);   // only itself is left
    EXPECT_EQ(nextIndexAvoidingVariants(aba, 7, {"tuic"}), 2);   // out of range counts as 0
    EXPECT_EQ(nextIndexAvoidingVariants(aba, 0, {"ss", "tuic"}), std::nullopt);
    EXPECT_EQ(nextIndexAvoidingVariants({linkOf("hysteria2")}, 0, {"ss"}), 0);
    EXPECT_EQ(nextIndexAvoidingVariants({}, 0, {}), std::nullopt);
}

TEST(FreshKey, OnlyYoungKeysWithTunnelClosedOrUnknownCauses)
{
    const QStringList closed = {"tunnel_closed", "unknown"};
    struct {
        QStringList causes;
        qint64 ageS;
        bool fresh;
    } const cases[] = {
        {closed, 0, true},     {closed, 179, true},          {closed, 180, false},
        {closed, -1, false},   {{}, 10, false},              {{"tunnel_closed", "timeout"}, 10, false},
        {{"unknown"}, 5, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(looksLikeFreshKey(c.causes, c.ageS), c.fresh) << c.causes.join(',').toStdString() << " " << c.ageS;
}

TEST(SelfHeal, EventDataKeepsItsKeyOrderAndLeavesOutAnEmptyVariant)
{
    SelfHealTrack track;
    track.startedAt = at(0);
    track.stage = "core";
    track.node = "nl1.example.net";
    track.variant = "tcp/reality+vision";
    track.uptimeS = 312;
    track.noteFailedCheck("tunnel");
    EXPECT_EQ(track.noteAttempt(), 0);
    EXPECT_EQ(track.noteAttempt(), 1);

    EXPECT_EQ(selfHealEventData(3, track, at(12'345), "connected").dump(),
              R"({"stage":"tunnel","checks":"1","offline_ms":"12345","node":"nl1.example.net",)"
              R"("variant":"tcp/reality+vision","uptime_s":"312","outcome":"connected","attempts":"2","cycle":"3"})");

    track.variant = "";
    EXPECT_EQ(selfHealEventData(0, track, at(-5), "failed").dump(),
              R"({"stage":"tunnel","checks":"1","offline_ms":"0","node":"nl1.example.net",)"
              R"("uptime_s":"312","outcome":"failed","attempts":"2","cycle":"0"})");
    track.variant.reset();
    EXPECT_FALSE(selfHealEventData(0, track, at(0), "failed").contains("variant"));

    EXPECT_EQ(selfHealMessage("dns", "switched_node"), "dns/switched_node");
    EXPECT_EQ(track.outcomeFor("nl1.example.net"), "connected");
    EXPECT_EQ(track.outcomeFor(""), "connected");
    EXPECT_EQ(track.outcomeFor("de2.example.net"), "switched_node");
}

}  // namespace
