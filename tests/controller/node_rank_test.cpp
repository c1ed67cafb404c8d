// Node ranking in the running core right after a start, the in-place switch
// through the core's selector, the failover's wait for rank results and the
// conditions of a switch without a restart.
#include "support/controller_harness.h"
#include "support/scripted_verification.h"
#include "support/test_links.h"

#include "core/time_limit.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

inline namespace controller_node_rank_test {

const QString kLinkC = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@c.example.com:443?security=tls#C");

// The core's delay test of one outbound: the answer comes `afterMs` into
// the test; a hanging test never answers.
struct DelayAnswer {
    qint64 afterMs = 100;
    NodeDelayOutcome outcome = NodeDelayOutcome::ok;
    int delay = 0;
    bool hang = false;
};

QCoro::Task<NodeDelay> answerDelay(TimerFactory timers, DelayAnswer answer, std::shared_ptr<OneShotSignal> hold)
{
    if (answer.hang) {
        co_await hold->wait();
        co_return NodeDelay{};
    }
    co_await waitFor(std::move(timers), Millis(answer.afterMs));
    co_return NodeDelay{answer.outcome, answer.delay};
}

QCoro::Task<bool> refuseAfter(TimerFactory timers, Millis limit)
{
    co_await waitFor(std::move(timers), limit);
    co_return false;
}

DelayAnswer ok(int delay, qint64 afterMs)
{
    return DelayAnswer{afterMs, NodeDelayOutcome::ok, delay};
}

DelayAnswer failed(qint64 afterMs)
{
    return DelayAnswer{afterMs, NodeDelayOutcome::error, 0};
}

DelayAnswer hanging()
{
    return DelayAnswer{0, NodeDelayOutcome::unavailable, 0, true};
}

// A connect over the given links whose core answers the delay tests as
// scripted per outbound tag and whose verifications wait until the test
// plays their outcome, so the core run stays current while the test looks at it.
class NodeRanking : public ::testing::Test {
protected:
    ControllerHarness& make(const QStringList& links, QMap<QString, DelayAnswer> answers)
    {
        ControllerHarness::Options options;
        auto hold = hold_;
        script_ = std::make_unique<ScriptedVerification>();
        options.ports = [script = script_.get()](AppControllerPorts& ports) { script->bind(ports); };
        h_ = std::make_unique<ControllerHarness>(options);
        ControllerHarness& h = *h_;
        h.subscribe(links);
        const TimerFactory timers = h.clock.timerFactory();
        const UptimeClock uptime = h.clock.uptime();
        h.clash->delays = [this, timers, uptime, answers, hold](QString tag, QString, int) {
            if (!rankStartedMs_)
                rankStartedMs_ = uptime().count();
            return answerDelay(timers, answers.value(tag, hanging()), hold);
        };
        return h;
    }
    // Connects and moves time until the ranking has asked the core.
    void connectUntilRanking(const std::function<void()>& beforeReady = {})
    {
        h_->beginConnect();
        if (beforeReady)
            beforeReady();
        while (!rankStartedMs_ && h_->clock.now() < Millis(30'000))
            h_->clock.advanceStepwise(Millis(50));
    }
    // The node's verification fails the way a node that does not answer
    // fails; returns once the failover has decided and the next core is verified.
    void failNode()
    {
        ASSERT_TRUE(script_->waitForVerification(*h_)) << h_->logTexts().join('\n').toStdString();
        script_->play(*h_, VerificationPlay{});
        ASSERT_TRUE(script_->waitForVerification(*h_)) << h_->logTexts().join('\n').toStdString();
    }
    QString active() const { return h_->controller().activeProfile().value_or(VlessLink{}).host; }
    QStringList matching(const QString& pattern) const { return h_->logTexts().filter(QRegularExpression(pattern)); }
    QStringList rankLines() const { return matching("^node_rank "); }
    qint64 sinceRank() const { return h_->clock.uptime()().count() - rankStartedMs_.value_or(0); }

    void TearDown() override
    {
        hold_->fire();
        if (script_)
            script_->failEvery(VerificationPlay{});
    }

    std::unique_ptr<ScriptedVerification> script_;
    std::shared_ptr<OneShotSignal> hold_ = std::make_shared<OneShotSignal>();
    std::optional<qint64> rankStartedMs_;
    std::unique_ptr<ControllerHarness> h_;
};

}  // namespace controller_node_rank_test

TEST_F(NodeRanking, SettledResultsDecideAtOnce)
{
    struct Case {
        const char* name;
        DelayAnswer a;
        DelayAnswer b;
        QString line;
        QStringList selections;
        int active;
    };
    // b answers first: an ok current node that answers first is kept at once.
    // A failed test is asked once more on the fallback target before it settles.
    const Case cases[] = {
        {"current slow", ok(1'000, 200), ok(650, 100),
         "node_rank n=2 ok=2 timeout=0 error=0 pend=0 best=b.example.com ms=650 cur=a.example.com cur_result=ok "
         "pick=b.example.com switch=1 wait_ms=200 why=current_slow",
         {"proxy/proxy-2"}, 1},
        {"current ok", ok(1'000, 200), ok(750, 100),
         "node_rank n=2 ok=2 timeout=0 error=0 pend=0 best=b.example.com ms=750 cur=a.example.com cur_result=ok "
         "pick=a.example.com switch=0 wait_ms=200 why=current_ok",
         {}, 0},
        {"none ok", failed(200), failed(100),
         "node_rank n=2 ok=0 timeout=0 error=2 pend=0 best=- ms=-1 cur=a.example.com cur_result=error "
         "pick=a.example.com switch=0 wait_ms=400 why=none_ok",
         {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rankStartedMs_.reset();
        ControllerHarness& h = make({kLinkA, kLinkB}, {{"proxy-1", c.a}, {"proxy-2", c.b}});
        connectUntilRanking();
        h.clock.advanceStepwise(Millis(1'000));
        EXPECT_EQ(rankLines(), QStringList{c.line});
        EXPECT_EQ(h.clash->selections, c.selections);
        EXPECT_EQ(h->subscriptionTopic().activeProfileIndex(), c.active);
        if (c.active == 1) {
            EXPECT_TRUE(h.logged("node_switch from=a.example.com to=b.example.com why=rank ms=650"));
        }
        // The verification follows the ranking either way.
        EXPECT_EQ(h.logTexts().filter(QRegularExpression("event=verify_p2_targets ")).size(), 1);
        TearDown();
        hold_ = std::make_shared<OneShotSignal>();
    }
}

TEST_F(NodeRanking, ASilentCurrentNodeIsLeftAtThreeAndAHalfSeconds)
{
    ControllerHarness& h = make({kLinkA, kLinkB}, {{"proxy-1", hanging()}, {"proxy-2", ok(650, 100)}});
    connectUntilRanking();
    h.clock.advanceStepwise(Millis(3'499 - sinceRank()));
    EXPECT_TRUE(rankLines().isEmpty());
    EXPECT_TRUE(h.clash->selections.isEmpty());
    h.clock.advanceStepwise(Millis(1));
    const QStringList lines = rankLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(" pick=b.example.com switch=1 wait_ms=3500 why=current_silent"))
        << lines[0].toStdString();
    EXPECT_EQ(h.clash->selections, QStringList{"proxy/proxy-2"});
}

TEST_F(NodeRanking, AHeldRankingOnlyLogs)
{
    // Close enough that the first rankings keep their node; c is the fastest.
    ControllerHarness& h = make({kLinkA, kLinkB, kLinkC},
                                {{"proxy-1", ok(100, 100)}, {"proxy-2", ok(100, 100)}, {"proxy-3", ok(80, 100)}});
    connectUntilRanking();
    failNode();
    const QString second = active();
    const qsizetype selected = h.clash->selections.size();
    // The same failure on a second node: the core restarts on it for a second
    // pass, whose ranking decides on the ranks at hand.
    const int before = rankLines().size();
    failNode();
    ASSERT_EQ(h.session().attempt().tunPass, 2);
    EXPECT_EQ(active(), second);
    h.clock.advanceStepwise(Millis(1'000));
    const QStringList held = rankLines().mid(before);
    ASSERT_EQ(held.size(), 1) << held.join('\n').toStdString();
    EXPECT_TRUE(held[0].endsWith(QStringLiteral(" pick=%1 switch=0 wait_ms=0 why=hold").arg(second)))
        << held[0].toStdString();
    EXPECT_FALSE(h.session().attempt().holdNodeRank);
    EXPECT_EQ(h.clash->selections.size(), selected);
    // The tests ran on for the failover.
    ASSERT_TRUE(h.bestRankedUntried().has_value());
    EXPECT_NE(h.bestRankedUntried()->host, second);
}

TEST_F(NodeRanking, ASelectorThatTimesOutKeepsTheNode)
{
    ControllerHarness& h = make({kLinkA, kLinkB}, {{"proxy-1", ok(1'000, 200)}, {"proxy-2", ok(650, 100)}});
    const TimerFactory timers = h.clock.timerFactory();
    h.clash->select = [timers](QString, QString, std::optional<Millis> limit) {
        return refuseAfter(timers, limit.value_or(Millis(0)));
    };
    connectUntilRanking();
    h.clock.advanceStepwise(Millis(200 - sinceRank() + 2'999));
    EXPECT_TRUE(rankLines().isEmpty());
    h.clock.advanceStepwise(Millis(1));
    EXPECT_EQ(h.clash->selections, QStringList{"proxy/proxy-2"});
    EXPECT_TRUE(h.logged("node_switch_fail to=b.example.com why=rank tag=proxy-2 — ядро не подтвердило "
                         "переключение, идём перезапуском"));
    const QStringList lines = rankLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(" pick=a.example.com switch=0 wait_ms=200 why=current_slow")) << lines[0].toStdString();
    EXPECT_EQ(h->subscriptionTopic().activeProfileIndex(), 0);
    EXPECT_TRUE(h.logTexts().filter(QRegularExpression("^node_switch from=")).isEmpty());
}

TEST_F(NodeRanking, OneLinkIsNotRanked)
{
    ControllerHarness& h = make({kLinkA}, {});
    h.beginConnect();
    h.clock.advanceStepwise(Millis(5'000));
    EXPECT_TRUE(h.clash->delayRequests.isEmpty());
    EXPECT_TRUE(rankLines().isEmpty());
    EXPECT_EQ(h.logTexts().filter(QRegularExpression("event=verify_p2_targets ")).size(), 1);
}

TEST_F(NodeRanking, TheFailoverWaitsForAnUntriedRankAndPrefersIt)
{
    // The ranking keeps a at once, before b answers; b's answer comes after a failed.
    ControllerHarness& h = make({kLinkA, kLinkB}, {{"proxy-1", ok(100, 100)}, {"proxy-2", ok(80, 4'000)}});
    connectUntilRanking();
    ASSERT_TRUE(script_->waitForVerification(h));
    ASSERT_EQ(active(), "a.example.com");
    ASSERT_TRUE(matching("^node_rank_item node=b\\.example\\.com ").isEmpty());
    const qsizetype before = matching("^node_rank_wait ").size();
    failNode();
    const QStringList waits = matching("^node_rank_wait ").mid(before);
    ASSERT_EQ(waits.size(), 1) << h.logTexts().join('\n').toStdString();
    EXPECT_TRUE(waits[0].startsWith("node_rank_wait stage=failover wait_ms="));
    EXPECT_TRUE(waits[0].endsWith(" n=1 ok=1 timeout=0 error=0 pend=0")) << waits[0].toStdString();
    // The ranked node is taken in the running core.
    EXPECT_EQ(active(), "b.example.com");
    EXPECT_EQ(matching("^failover: next node b\\.example\\.com \\(attempt 2\\) — в живом ядре, без перезапуска$").size(), 1);
    EXPECT_EQ(h.clash->selections, QStringList{"proxy/proxy-2"});
}

TEST_F(NodeRanking, AnInPlaceSwitchNeedsTheRunningCoresMtu)
{
    ControllerHarness& h = make({kLinkA, kLinkB, kLinkC},
                                {{"proxy-1", ok(100, 100)}, {"proxy-2", ok(100, 100)}, {"proxy-3", ok(100, 100)}});
    connectUntilRanking();
    h.clock.advanceStepwise(Millis(500));
    const int passOne = h.session().attempt().tunMtuActive;
    ASSERT_EQ(h.coreRun().start().coreMtu, passOne);
    // The first failover switches in the running core.
    failNode();
    EXPECT_EQ(matching(" — в живом ядре, без перезапуска$").size(), 1);
    // The same failure again: a second pass restarts the core with the other MTU.
    failNode();
    ASSERT_EQ(h.session().attempt().tunPass, 2);
    const int passTwo = h.coreRun().start().coreMtu;
    ASSERT_NE(passTwo, passOne);
    h.clock.advanceStepwise(Millis(500));
    // Its failure leaves the second pass: the last node needs a core with the first pass's MTU.
    const qsizetype restarts = matching("^failover: next node ").size();
    failNode();
    EXPECT_EQ(h.session().attempt().tunPass, 1);
    const QStringList next = matching("^failover: next node ").mid(restarts);
    ASSERT_EQ(next.size(), 1) << h.logTexts().join('\n').toStdString();
    EXPECT_FALSE(next[0].contains("в живом ядре")) << next[0].toStdString();
    EXPECT_EQ(h.coreRun().start().coreMtu, passOne);
    // A new attempt drops the board: nothing is ranked any more.
    const VlessLink a = h->profiles()[0];
    h.startAttempt(false, QStringLiteral("manual"), true);
    EXPECT_FALSE(h.canSwitchInPlace(a));
    EXPECT_FALSE(h.nodePicker().rankBoard());
}
