#include "core/backend_endpoints.h"
#include "core/invalid_argument.h"

#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QStringList kHosts = {"api.one.test", "api.two.test", "r3.example.org", "r4.example.io", "r5.example.app"};

struct Endpoints : ::testing::Test {
    FakeClock clock;
    BackendEndpoints endpoints{kHosts, clock.wall()};
    QStringList log;
    QList<std::pair<QString, QString>> events;   // name and the data as compact JSON
    QList<std::optional<QString>> hook;

    void SetUp() override
    {
        endpoints.setLogSink([this](const QString& line) { log.append(line); });
        endpoints.setEventSink(
            [this](const QString& name, const EventData& data) { events.append({name, QString::fromStdString(data.dump())}); });
        endpoints.setActiveHostHook([this](const std::optional<QString>& host) { hook.append(host); });
    }
    // Two failures of the active host, 1 s apart.
    void failActive(const QString& reason = "timeout")
    {
        const QString host = endpoints.activeHost();
        endpoints.noteFailure(host, reason);
        clock.advance(1s);
        ASSERT_TRUE(endpoints.noteFailure(host, reason));
    }
};

TEST_F(Endpoints, TwoFailuresWithinSixtySecondsSwitchAndNothingLessDoes)
{
    EXPECT_FALSE(endpoints.noteFailure(kHosts[0], "dns"));
    clock.advance(60'001ms);
    EXPECT_FALSE(endpoints.noteFailure(kHosts[0], "dns"));   // outside the window: counts as the first
    EXPECT_FALSE(endpoints.noteFailure(kHosts[1], "dns"));   // not the active host
    EXPECT_FALSE(endpoints.noteFailure(kHosts[1], "dns"));
    EXPECT_EQ(endpoints.activeIndex(), 0);
    clock.advance(60'000ms);
    EXPECT_TRUE(endpoints.noteFailure(kHosts[0], "refused"));   // exactly 60 s: still inside
    EXPECT_EQ(endpoints.activeIndex(), 1);
    EXPECT_EQ(log, QStringList{"endpoint_try from=0 to=1 reason=refused"});
    EXPECT_EQ(hook, (QList<std::optional<QString>>{kHosts[1]}));
    EXPECT_TRUE(endpoints.noteSuccess(kHosts[1])) << "the switch waits for a judgement";
}

TEST_F(Endpoints, AClockThatGoesBackRestartsTheWindow)
{
    endpoints.noteFailure(kHosts[0], "tls");
    clock.setWall(clock.wall()().addSecs(-10));
    EXPECT_FALSE(endpoints.noteFailure(kHosts[0], "tls"));
    EXPECT_TRUE(endpoints.noteFailure(kHosts[0], "tls"));
}

TEST_F(Endpoints, SuccessOnTheNewHostAsksForAJudgementAndAnAnsweringPrimaryMakesItAFlap)
{
    failActive("dns");
    EXPECT_TRUE(endpoints.noteSuccess(kHosts[1]));
    EXPECT_FALSE(endpoints.noteSuccess(kHosts[1]));   // already confirmed: one judgement only
    EXPECT_FALSE(endpoints.noteSuccess(kHosts[0]));   // not the active host
    endpoints.resolvePendingSwitch(true);
    EXPECT_EQ(endpoints.activeIndex(), 0);
    EXPECT_EQ(log.last(), "endpoint_flap from=0 via=1 settled=0");
    EXPECT_EQ(hook.last(), std::nullopt);
    EXPECT_TRUE(events.isEmpty());
    // Judged once: a second judgement finds nothing pending.
    const QStringList before = log;
    endpoints.resolvePendingSwitch(false);
    EXPECT_EQ(endpoints.activeIndex(), 0);
    EXPECT_EQ(log, before);
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(Endpoints, SilentPrimaryAnnouncesTheSwitchWithTheEpisodesFirstReason)
{
    failActive("dns");       // 0 -> 1
    failActive("timeout");   // 1 -> 2, same episode
    EXPECT_TRUE(endpoints.noteSuccess(kHosts[2]));
    endpoints.resolvePendingSwitch(false);
    EXPECT_EQ(endpoints.activeIndex(), 2);
    EXPECT_EQ(log.last(), "endpoint_switch from=0 to=2 reason=dns");
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].first, "endpoint_switch");
    // The fields in the order the backend reads them.
    EXPECT_EQ(events[0].second, R"({"from":"0","to":"2","reason":"dns"})");

    // The periodic probe: not before 1,800 s after the judgement, then back to the primary.
    clock.advance(1'799'999ms);
    EXPECT_FALSE(endpoints.shouldProbePrimary());
    clock.advance(1ms);
    EXPECT_TRUE(endpoints.shouldProbePrimary());
    endpoints.notePrimaryProbe(false);   // a failed probe waits another 1,800 s
    EXPECT_FALSE(endpoints.shouldProbePrimary());
    clock.advance(1'800s);
    EXPECT_TRUE(endpoints.shouldProbePrimary());
    endpoints.notePrimaryProbe(true);
    EXPECT_EQ(endpoints.activeIndex(), 0);
    EXPECT_EQ(log.last(), "endpoint_back from=2");   // announced, so its return is too
    EXPECT_EQ(events.last().first, "endpoint_back");
    EXPECT_EQ(events.last().second, R"({"from":"2"})");
    EXPECT_EQ(hook.last(), std::nullopt);
    EXPECT_FALSE(endpoints.shouldProbePrimary());
}

TEST_F(Endpoints, RotationWrapsToThePrimaryAndASuccessThereSettlesWithoutAnnouncement)
{
    for (int i = 0; i < 5; ++i)
        failActive(i == 0 ? "reset" : "tls");
    EXPECT_EQ(endpoints.activeIndex(), 0);
    EXPECT_EQ(log.at(4), "endpoint_try from=4 to=0 reason=tls");
    EXPECT_EQ(hook.last(), std::nullopt);
    EXPECT_FALSE(endpoints.noteSuccess(kHosts[0]));
    EXPECT_EQ(log.last(), "endpoint_flap from=0 settled=0");
    EXPECT_TRUE(events.isEmpty());
    const QStringList before = log;
    endpoints.resolvePendingSwitch(false);   // nothing pending: no effect
    EXPECT_EQ(endpoints.activeIndex(), 0);
    EXPECT_EQ(log, before);
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(Endpoints, NoProbeWhilePendingOrOnThePrimary)
{
    EXPECT_FALSE(endpoints.shouldProbePrimary());
    failActive();
    clock.advance(3600s);
    EXPECT_FALSE(endpoints.shouldProbePrimary());   // judgement pending
    endpoints.notePrimaryProbe(true);                // an unannounced return is a flap
    EXPECT_EQ(log.last(), "endpoint_flap via=1 settled=0");
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(Endpoints, RestoreOntoAReserveWaitsThenComesBackAnnounced)
{
    endpoints.restore(QStringLiteral("R4.EXAMPLE.IO."));
    EXPECT_EQ(endpoints.activeIndex(), 3);
    EXPECT_TRUE(hook.isEmpty());
    clock.advance(1'799s);
    EXPECT_FALSE(endpoints.shouldProbePrimary());
    clock.advance(1s);
    EXPECT_TRUE(endpoints.shouldProbePrimary());
    endpoints.notePrimaryProbe(true);
    EXPECT_EQ(log.last(), "endpoint_back from=3");
    EXPECT_EQ(hook.last(), std::nullopt);

    endpoints.restore(QStringLiteral("elsewhere.test"));
    EXPECT_EQ(endpoints.activeIndex(), 0);
    endpoints.restore(std::nullopt);
    EXPECT_EQ(endpoints.activeIndex(), 0);
}

TEST_F(Endpoints, RewriteMovesOnlyBuiltInHostsOntoTheActiveOne)
{
    failActive();   // active: api.two.test
    const QUrl other(QStringLiteral("https://API.ONE.TEST./app/v1/me?x=1#f"));
    EXPECT_EQ(endpoints.rewrite(other).toString(), "https://api.two.test/app/v1/me?x=1#f");
    const QUrl active(QStringLiteral("https://Api.Two.Test./app/v1/me"));
    EXPECT_EQ(endpoints.rewrite(active), active);
    const QUrl foreign(QStringLiteral("https://panel.example.com:8443/sub/abc"));
    EXPECT_EQ(endpoints.rewrite(foreign), foreign);
    EXPECT_EQ(endpoints.rewrite(QUrl("https://r5.example.app:444/p")).toString(), "https://api.two.test:444/p");

    EXPECT_EQ(endpoints.rewriteUrl("https://r3.example.org/x"), "https://api.two.test/x");
    for (const char* same : {"/app/v1/me", "not a url at all", "https://api.two.test/x", "https://foreign/x", ""})
        EXPECT_EQ(endpoints.rewriteUrl(QString::fromUtf8(same)), QString::fromUtf8(same));
}

TEST_F(Endpoints, HostQuestions)
{
    EXPECT_EQ(BackendEndpoints::normalizeHost("  Api.One.Test.. "), "api.one.test");
    EXPECT_TRUE(endpoints.isBackendHost("R3.example.org."));
    EXPECT_FALSE(endpoints.isBackendHost("example.org"));
    EXPECT_TRUE(endpoints.sameBackend("api.one.test", "r5.example.app"));
    EXPECT_FALSE(endpoints.sameBackend("api.one.test", "foreign.test"));
    EXPECT_TRUE(endpoints.sameBackend("Foreign.test", "foreign.test."));
    EXPECT_EQ(endpoints.primaryProbeUri().toString(), "https://api.one.test/app/v1/generate_204");
    EXPECT_EQ(BackendEndpoints({"127.0.0.1"}, clock.wall(), 4443).primaryProbeUri().toString(),
              "https://127.0.0.1:4443/app/v1/generate_204");
}

TEST_F(Endpoints, RedactionHidesOnlyTheReserveHosts)
{
    EXPECT_EQ(endpoints.redactHosts("GET https://api.one.test and api.two.test"),
              "GET https://api.one.test and api.two.test");
    EXPECT_EQ(endpoints.redactHosts("r3.example.org r5.example.app/x R3.EXAMPLE.ORG r4.example.io"),
              "reserve-2 reserve-4/x reserve-2 reserve-3");
}

TEST(EndpointsConstruction, AnEmptyHostListIsRefusedAndHooksAreOptional)
{
    try {
        BackendEndpoints({" ", "...", ""});
        FAIL();
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(e.message(), "список хостов бэкенда пуст");
    }
    FakeClock clock;
    BackendEndpoints quiet({"a.test", "b.test"}, clock.wall());
    EXPECT_EQ(quiet.activeHost(), "a.test");
    EXPECT_TRUE(quiet.isBackendHost("B.TEST"));
    EXPECT_FALSE(quiet.isBackendHost("c.test"));
    quiet.setActiveHostHook([](const std::optional<QString>&) { throw std::runtime_error("boom"); });
    quiet.noteFailure("a.test", "dns");
    EXPECT_TRUE(quiet.noteFailure("a.test", "dns"));
    EXPECT_EQ(quiet.activeHost(), "b.test");
}

}  // namespace
