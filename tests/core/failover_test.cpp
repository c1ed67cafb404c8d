#include "core/failover.h"

#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

VlessLink node(const QString& name)
{
    VlessLink link;
    link.protocol = QStringLiteral("vless");
    link.uuid = QStringLiteral("uuid-") + name;
    link.host = name.toLower() + QStringLiteral(".node.example");
    link.port = 443;
    link.security = QStringLiteral("reality");
    return link;
}

const VlessLink A = node("A");
const VlessLink B = node("B");
const VlessLink C = node("C");
const QList<VlessLink> ABC{A, B, C};

QString key(const VlessLink& link)
{
    return FailoverPolicy::nodeKey(link);
}

// "A", "B", "C" for a list of links, so a failing row reads plainly.
QString names(const QList<VlessLink>& links)
{
    QString out;
    for (const VlessLink& l : links)
        out += l.host.left(1).toUpper();
    return out;
}

QString nameOf(const std::optional<VlessLink>& link)
{
    return link ? names({*link}) : QStringLiteral("null");
}

// Views given per node name; unknown names are neutral.
struct Views {
    QHash<QString, ReachMark> marks;
    QHash<QString, qint64> pauses;
    QSet<QString> bad;

    OrderMarkOf mark() const
    {
        return [m = marks](const VlessLink& l) { return m.value(names({l}), ReachMark::none); };
    }
    PauseMsOf pause() const
    {
        return [p = pauses](const VlessLink& l) { return Millis(p.value(names({l}))); };
    }
    BadVariantTest badVariant() const
    {
        return [b = bad](const VlessLink& l) { return b.contains(names({l})); };
    }
};

QSet<QString> keysOf(const QList<VlessLink>& links)
{
    QSet<QString> out;
    for (const VlessLink& l : links)
        out.insert(key(l));
    return out;
}

TEST(FailoverOrder, NodeKeyIsHostPortAndIdentity)
{
    EXPECT_EQ(FailoverPolicy::nodeKeyOf("h", 8443, "id"), "h:8443#id");
    EXPECT_EQ(key(A), "a.node.example:443#uuid-A");
}

TEST(FailoverOrder, NextUntriedWalksOnceAroundFromTheCurrentKey)
{
    FailoverPolicy policy;
    EXPECT_EQ(nameOf(policy.nextUntried(ABC, key(B))), "C");
    EXPECT_EQ(nameOf(policy.nextUntried(ABC, "unknown")), "A");
    EXPECT_EQ(nameOf(policy.nextUntried({}, key(B))), "null");
    policy.markTried(key(B));
    policy.markTried(key(C));
    policy.markTried(QString());
    EXPECT_EQ(policy.triedKeys(), QStringList({key(B), key(C)}));
    EXPECT_EQ(nameOf(policy.nextUntried(ABC, key(B))), "A");
    policy.markTried(key(A));
    EXPECT_EQ(nameOf(policy.nextUntried(ABC, key(B))), "null");
    EXPECT_EQ(policy.triedCount(), 3);
    EXPECT_FALSE(policy.hasUntried(ABC));
}

TEST(FailoverOrder, CircRotatesAtTheKey)
{
    EXPECT_EQ(names(FailoverPolicy::circ(ABC, key(B), false)), "CAB");
    EXPECT_EQ(names(FailoverPolicy::circ(ABC, key(B), true)), "BCA");
    EXPECT_EQ(names(FailoverPolicy::circ(ABC, "unknown", false)), "ABC");
    EXPECT_TRUE(FailoverPolicy::circ({}, key(B), true).isEmpty());
}

struct RankCase {
    const char* what;
    Views views;
    QList<VlessLink> demoted;
    const char* expected;
};

class RankedNext : public ::testing::TestWithParam<RankCase> {};

// B is current and tried, so C and A are the candidates, C first in circular order.
TEST_P(RankedNext, PicksTheFirstOfTheRanking)
{
    const RankCase& c = GetParam();
    FailoverPolicy policy;
    policy.markTried(key(B));
    const auto next = policy.nextUntriedRanked(ABC, key(B), keysOf(c.demoted), c.views.badVariant(), c.views.mark(),
                                               c.views.pause());
    EXPECT_EQ(nameOf(next), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RankedNext,
    ::testing::Values(
        RankCase{"shorter pause first", Views{{}, {{"C", 4000}, {"A", 1000}}, {}}, {}, "A"},
        RankCase{"unpaused before paused", Views{{}, {{"C", 4000}}, {}}, {}, "A"},
        RankCase{"nothing ranks: plain next, even of a bad variant", Views{{}, {}, {"C"}}, {}, "C"},
        RankCase{"reach-ok first", Views{{{"C", ReachMark::silent}, {"A", ReachMark::ok}}, {}, {}}, {}, "A"},
        RankCase{"a demoted ok node gives no reach flag", Views{{{"C", ReachMark::silent}, {"A", ReachMark::ok}}, {}, {}},
                 {A}, "C"},
        RankCase{"skip ranks with ok", Views{{{"C", ReachMark::skip}, {"A", ReachMark::ok}}, {}, {}}, {}, "C"},
        RankCase{"bad variant after good once ranking runs", Views{{{"A", ReachMark::ok}, {"C", ReachMark::ok}}, {}, {"C"}},
                 {}, "A"},
        RankCase{"nothing known: the plain next link", Views{}, {}, "C"}));

TEST(FailoverOrder, ThrowingViewsCountAsNeutral)
{
    FailoverPolicy policy;
    const PauseMsOf throwingPause = [](const VlessLink&) -> Millis { throw std::runtime_error("pause"); };
    const OrderMarkOf throwingMark = [](const VlessLink&) -> ReachMark { throw std::runtime_error("mark"); };
    const BadVariantTest throwingBad = [](const VlessLink&) -> bool { throw std::runtime_error("bad"); };
    EXPECT_EQ(nameOf(policy.nextUntriedRanked(ABC, key(A), {}, throwingBad, throwingMark, throwingPause)), "B");
    EXPECT_EQ(names(FailoverPolicy::orderOf(ABC, key(C), {}, throwingBad, throwingMark, throwingPause)), "CAB");
}

TEST(FailoverOrder, RefreshOncePerCircle)
{
    FailoverPolicy policy;
    EXPECT_FALSE(policy.shouldRefreshSubscription(ABC));
    for (const VlessLink& l : ABC)
        policy.markTried(key(l));
    EXPECT_TRUE(policy.shouldRefreshSubscription(ABC));
    const VlessLink D = node("D");
    EXPECT_TRUE(policy.registerRefresh({A, D}));
    EXPECT_FALSE(policy.shouldRefreshSubscription(ABC));
    EXPECT_FALSE(FailoverPolicy().registerRefresh({}));
}

TEST(FailoverOrder, ProbeFailReportedOncePerKeyAndForTenKeys)
{
    FailoverPolicy policy;
    EXPECT_TRUE(policy.shouldEmitProbeFail("k0"));
    EXPECT_FALSE(policy.shouldEmitProbeFail("k0"));
    for (int i = 1; i < 10; ++i)
        EXPECT_TRUE(policy.shouldEmitProbeFail(QStringLiteral("k%1").arg(i)));
    EXPECT_FALSE(policy.shouldEmitProbeFail("k10"));
}

TEST(SharedFailures, HurriedOnlyAcrossTwoHosts)
{
    SharedFailureDetector sameHost;
    sameHost.add("tls", std::nullopt, "h1", "nodeUnreachable");
    sameHost.add("tls", std::nullopt, "h1", "nodeUnreachable");
    EXPECT_EQ(sameHost.streak(), 1);
    EXPECT_FALSE(sameHost.hurried());
    EXPECT_EQ(sameHost.signature(), "nodeUnreachable/tls/-");

    SharedFailureDetector twoHosts;
    twoHosts.add("tls", "eof", "h1", "nodeUnreachable");
    twoHosts.add("tls", "eof", "h2", "nodeUnreachable");
    EXPECT_EQ(twoHosts.streak(), 2);
    EXPECT_TRUE(twoHosts.hurried());
    // A different failure restarts the streak; hurried stays for the attempt.
    twoHosts.add("no_204", std::nullopt, "h3", "exitDead");
    EXPECT_EQ(twoHosts.streak(), 1);
    EXPECT_TRUE(twoHosts.hurried());
}

TEST(VerdictTallies, SummaryInFirstSeenOrder)
{
    VerdictTally tally;
    EXPECT_EQ(tally.summary(), "");
    for (const char* w : {"no_204", "tls", "", "no_204"})
        tally.add(w);
    EXPECT_EQ(tally.summary(), "no_204=2,tls=1");
    EXPECT_EQ(tally.total(), 3);
    EXPECT_EQ(tally.last(), "no_204");
}

TEST(AllNodesFailed, ThrottledReportsTenMinutesApart)
{
    const QDateTime noon(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    AllNodesFailedGate gate;
    EXPECT_TRUE(gate.mayEmit(true, noon));
    EXPECT_FALSE(gate.mayEmit(true, noon.addSecs(599)));
    EXPECT_TRUE(gate.mayEmit(true, noon.addSecs(600)));
    EXPECT_EQ(gate.lastAt(), noon.addSecs(600));
    // An unthrottled report always passes and restarts the window.
    EXPECT_TRUE(gate.mayEmit(false, noon.addSecs(601)));
    EXPECT_FALSE(gate.mayEmit(true, noon.addSecs(1199)));
}

TEST(NodeAddresses, FreshForHalfAnHourOnTheUptimeClock)
{
    FakeClock clock;
    NodeAddressCache cache(clock.uptime());
    cache.put("n.example", "1.2.3.4");
    cache.put("", "9.9.9.9");
    cache.put("m.example", "");
    EXPECT_EQ(cache.fresh(""), std::nullopt);
    EXPECT_EQ(cache.fresh("m.example"), std::nullopt);
    clock.advance(1'800'000ms);
    EXPECT_EQ(cache.fresh("n.example"), "1.2.3.4");
    clock.advance(1'000ms);
    EXPECT_EQ(cache.fresh("n.example"), std::nullopt);
    EXPECT_EQ(cache.trusted("n.example", 1'801'000ms), "1.2.3.4");
}

// --- the start of an attempt -------------------------------------------------------------

TEST(StartChoice, EmptyListGivesNothing)
{
    const StartDecision d = FailoverPolicy::decideStart({}, key(A), {}, {}, false, {}, {});
    EXPECT_FALSE(d.link);
    EXPECT_FALSE(d.waitForCheck);
}

struct StartCase {
    const char* what;
    QString remembered;
    QList<VlessLink> tried;
    Views views;
    bool forced;
    const char* link;
    bool wait;
};

class DecideStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(DecideStart, ChoosesTheStartNode)
{
    const StartCase& c = GetParam();
    const StartDecision d = FailoverPolicy::decideStart(ABC, c.remembered, keysOf(c.tried), c.views.badVariant(),
                                                        c.forced, c.views.mark(), c.views.pause());
    EXPECT_EQ(nameOf(d.link), c.link) << c.what;
    EXPECT_EQ(d.waitForCheck, c.wait) << c.what;
}

const Views kBPendCOk{{{"B", ReachMark::pend}, {"C", ReachMark::ok}}, {}, {}};

INSTANTIATE_TEST_SUITE_P(
    Rows, DecideStart,
    ::testing::Values(
        StartCase{"remembered pending, another ok: wait", key(B), {}, kBPendCOk, false, "B", true},
        StartCase{"forced: the ok node without waiting", key(B), {}, kBPendCOk, true, "C", false},
        StartCase{"nothing known: the remembered node", key(B), {}, Views{}, false, "B", false},
        StartCase{"unknown key: the first link", "unknown", {}, Views{}, false, "A", false},
        StartCase{"remembered node ok", key(B), {}, Views{{{"B", ReachMark::ok}, {"C", ReachMark::ok}}, {}, {}}, false,
                  "B", false},
        StartCase{"remembered node paused, another ok", key(B), {},
                  Views{{{"C", ReachMark::ok}}, {{"B", 3000}}, {}}, false, "C", false},
        StartCase{"remembered node tried: the head of the order", key(B), {B}, Views{}, false, "C", false},
        StartCase{"remembered tried, an untried node ok", key(B), {B}, Views{{{"A", ReachMark::ok}}, {}, {}}, false, "A",
                  false},
        StartCase{"bad-variant links count as tried while a good one is left", key(B), {}, Views{{}, {}, {"B"}}, false,
                  "C", false},
        StartCase{"only bad-variant links untried: not counted as tried", key(B), {A, C}, Views{{}, {}, {"B"}}, false,
                  "B", false},
        StartCase{"all tried: the remembered node", key(B), {A, B, C}, Views{}, false, "B", false}));

TEST(StartChoice, OrderKeepsEveryLinkWithTriedOnesLast)
{
    Views v{{{"A", ReachMark::ok}}, {}, {}};
    EXPECT_EQ(names(FailoverPolicy::orderOf(ABC, key(B), keysOf({B}), v.badVariant(), v.mark(), v.pause())), "ACB");
    EXPECT_EQ(names(FailoverPolicy::orderOf(ABC, "unknown", {}, v.badVariant(), Views{}.mark(), v.pause())), "ABC");
}

TEST(StartChoice, ChooseStartAndResumeStart)
{
    EXPECT_EQ(nameOf(FailoverPolicy::chooseStart(ABC, key(C))), "A");
    EXPECT_EQ(nameOf(FailoverPolicy::chooseStart(ABC, "unknown")), "A");
    EXPECT_EQ(nameOf(FailoverPolicy::chooseStart(ABC, key(A))), "B");
    EXPECT_EQ(nameOf(FailoverPolicy::chooseStart({C}, key(A))), "C");
    EXPECT_EQ(nameOf(FailoverPolicy::chooseStart({}, key(A))), "null");

    EXPECT_EQ(nameOf(FailoverPolicy::chooseResumeStart(ABC, key(A), keysOf({B}))), "C");
    EXPECT_EQ(nameOf(FailoverPolicy::chooseResumeStart(ABC, key(A), keysOf(ABC))), "B");
    EXPECT_EQ(nameOf(FailoverPolicy::chooseResumeStart(ABC, key(A), keysOf({B, C}))), "A");
    EXPECT_EQ(nameOf(FailoverPolicy::chooseResumeStart({}, key(A), {})), "null");
}

// --- node address drift ------------------------------------------------------------------

struct JudgeCase {
    QStringList fresh;
    QStringList expected;
    std::optional<QStringList> second;
    DriftVerdict judge;
    DriftVerdict confirm;
};

TEST(AddressDrift, JudgeAndConfirm)
{
    const QStringList old{"5.6.7.8"};
    const JudgeCase rows[] = {
        {{}, old, std::nullopt, DriftVerdict::silent, DriftVerdict::silent},
        {{"1.2.3.4", "5.6.7.8"}, old, std::nullopt, DriftVerdict::same, DriftVerdict::same},
        {{"1.2.3.4"}, old, std::nullopt, DriftVerdict::suspect, DriftVerdict::moved},
        {{"1.2.3.4"}, old, QStringList{}, DriftVerdict::suspect, DriftVerdict::moved},
        {{"1.2.3.4"}, old, QStringList{"5.6.7.8"}, DriftVerdict::disagree, DriftVerdict::moved},
        {{"1.2.3.4"}, old, QStringList{"9.9.9.9"}, DriftVerdict::moved, DriftVerdict::moved},
    };
    for (const JudgeCase& r : rows) {
        const QString row = r.fresh.join(',') + " / " + (r.second ? r.second->join(',') : "none");
        EXPECT_EQ(NodeAddressDrift::judge(r.fresh, r.expected, r.second), r.judge) << row.toStdString();
        EXPECT_EQ(NodeAddressDrift::judgeConfirm(r.fresh, r.expected), r.confirm) << row.toStdString();
    }
    EXPECT_EQ(NodeAddressDrift::newAddress({"1.1.1.1"}, {"1.1.1.1", "2.2.2.2", "3.3.3.3"}), "2.2.2.2");
    EXPECT_EQ(NodeAddressDrift::newAddress({"1.1.1.1"}, {"1.1.1.1"}), std::nullopt);
    EXPECT_EQ(driftVerdictWord(DriftVerdict::suspect), "suspect");
}

TEST(AddressDrift, MoverTimesQuietSpellsAt2048BytesPerSecond)
{
    DriftMover mover;
    mover.arm("n.example", 1000, "1.2.3.4");
    EXPECT_EQ(mover.armedAtMs(), 1000);
    mover.noteTraffic(2048, 2000);
    EXPECT_EQ(mover.quietSinceMs(), 2000);
    mover.noteTraffic(100, 3000);
    EXPECT_EQ(mover.quietSinceMs(), 2000);
    mover.noteTraffic(2049, 4000);
    EXPECT_EQ(mover.quietSinceMs(), std::nullopt);
    mover.noteTraffic(0, 5000);
    mover.arm("n.example", 6000, "1.2.3.5");
    EXPECT_EQ(mover.quietSinceMs(), std::nullopt);
    mover.clear();
    EXPECT_EQ(mover.host(), std::nullopt);
    EXPECT_EQ(mover.newAddress(), std::nullopt);
    EXPECT_EQ(mover.armedAtMs(), std::nullopt);
}

TEST(AddressDrift, GuardHoldsAMoveThatChangedNothingFor45Minutes)
{
    NodeAddressMoveGuard guard;
    EXPECT_FALSE(guard.noteConnected("n.example", "5.6.7.8", 0));   // nothing armed
    guard.noteMove("n.example", "5.6.7.8", 10'000);
    EXPECT_FALSE(guard.holds("n.example", {"5.6.7.8"}, 20'000));   // not confirmed yet
    EXPECT_TRUE(guard.noteConnected("n.example", "5.6.7.8", 20'000));
    EXPECT_TRUE(guard.holds("n.example", {"1.1.1.1", "5.6.7.8"}, 2'709'999));
    EXPECT_FALSE(guard.holds("n.example", {"1.1.1.1"}, 2'709'999));
    EXPECT_FALSE(guard.holds("m.example", {"5.6.7.8"}, 2'709'999));
    EXPECT_TRUE(guard.holds("n.example", {"5.6.7.8"}, 2'709'999));   // the misses left it held
    // Exactly 45 minutes after the move: the window is over and the guard clears.
    EXPECT_FALSE(guard.holds("n.example", {"5.6.7.8"}, 2'710'000));
    // Cleared, nothing is armed any more: a connect inside the old window confirms nothing.
    EXPECT_FALSE(guard.noteConnected("n.example", "5.6.7.8", 20'000));
    EXPECT_FALSE(guard.holds("n.example", {"5.6.7.8"}, 20'000));

    // Any other connect clears the guard.
    guard.noteMove("n.example", "5.6.7.8", 0);
    EXPECT_FALSE(guard.noteConnected("n.example", "1.2.3.4", 1000));
    EXPECT_FALSE(guard.noteConnected("n.example", "5.6.7.8", 2000));
    // A connect on the same address after the window does not confirm.
    guard.noteMove("n.example", "5.6.7.8", 0);
    EXPECT_FALSE(guard.noteConnected("n.example", "5.6.7.8", 2'700'000));
    // An empty address clears instead of arming.
    guard.noteMove("n.example", "5.6.7.8", 0);
    guard.noteMove("n.example", "", 0);
    EXPECT_FALSE(guard.noteConnected("n.example", "5.6.7.8", 1000));
    EXPECT_FALSE(guard.noteConnected("n.example", "", 1000));
}

}  // namespace
