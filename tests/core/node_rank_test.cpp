#include "core/node_rank.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

struct DelayReplyCase {
    int status;
    const char* body;
    NodeDelay expected;
};

void PrintTo(const DelayReplyCase& c, std::ostream* os)
{
    *os << c.status << " " << c.body;
}

constexpr NodeDelay kUnavailable{NodeDelayOutcome::unavailable, 0};

class DelayReply : public ::testing::TestWithParam<DelayReplyCase> {};

TEST_P(DelayReply, BecomesOneOutcome)
{
    const DelayReplyCase& c = GetParam();
    const NodeDelay got = parseNodeDelayResponse(c.status, QString::fromUtf8(c.body));
    EXPECT_EQ(got.outcome, c.expected.outcome);
    if (c.expected.outcome == NodeDelayOutcome::ok) {
        EXPECT_EQ(got.delay, c.expected.delay);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DelayReply,
    ::testing::Values(
        DelayReplyCase{200, R"({"delay":87})", {NodeDelayOutcome::ok, 87}},
        DelayReplyCase{200, R"({"delay":123.7})", {NodeDelayOutcome::ok, 123}},
        DelayReplyCase{200, R"({"delay":1e12})", {NodeDelayOutcome::ok, std::numeric_limits<int>::max()}},
        DelayReplyCase{200, R"({"delay":0})", kUnavailable},
        DelayReplyCase{200, R"({"delay":-5})", kUnavailable},
        DelayReplyCase{200, R"({"delay":"12"})", kUnavailable},
        DelayReplyCase{200, R"({})", kUnavailable},
        DelayReplyCase{200, R"([87])", kUnavailable},
        DelayReplyCase{200, "not json", kUnavailable},
        DelayReplyCase{503, R"({"message":"An error occurred in the delay test"})", {NodeDelayOutcome::error, 0}},
        DelayReplyCase{504, R"({"message":"Timeout"})", {NodeDelayOutcome::timeout, 0}},
        // The outcome comes from the status alone: a delay in an error reply means nothing.
        DelayReplyCase{504, R"({"delay":87})", {NodeDelayOutcome::timeout, 0}},
        DelayReplyCase{404, R"({"message":"Resource not found"})", kUnavailable},
        DelayReplyCase{500, "", kUnavailable},
        DelayReplyCase{502, R"({"delay":87})", kUnavailable},
        DelayReplyCase{401, R"({"message":"Unauthorized"})", kUnavailable}));

}  // namespace

// --- The board ---------------------------------------------------------------------------

#include "core/one_shot_signal.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

const NodeDelay kUnavailableDelay{NodeDelayOutcome::unavailable, 0};
const NodeDelay kTimeoutDelay{NodeDelayOutcome::timeout, 0};
const NodeDelay kErrorDelay{NodeDelayOutcome::error, 0};

NodeDelay okDelay(int ms)
{
    return {NodeDelayOutcome::ok, ms};
}

// One delay request the board sent.
struct DelayCall {
    QString tag;
    QString url;
    int timeoutMs = 0;
    Millis at{0};
    std::optional<NodeDelay> answer;
    OneShotSignal answered;
};

// A delay probe the test answers by hand.
class ScriptedDelays {
public:
    explicit ScriptedDelays(UptimeClock clock) : clock_(std::move(clock)) {}
    ~ScriptedDelays()
    {
        for (const auto& c : calls)
            if (!c->answered.isDone())
                answer(*c, kUnavailableDelay);
    }

    NodeDelayProbe probe()
    {
        return [this](QString tag, QString url, int timeoutMs) { return call(this, tag, url, timeoutMs); };
    }
    void answer(DelayCall& c, NodeDelay delay)
    {
        c.answer = delay;
        c.answered.fire();
        drainPostedEvents();
    }
    DelayCall& of(const QString& tag, int nth = 0)
    {
        for (const auto& c : calls)
            if (c->tag == tag && nth-- == 0)
                return *c;
        throw std::runtime_error("no such call");
    }
    QStringList tags() const
    {
        QStringList out;
        for (const auto& c : calls)
            out << c->tag;
        return out;
    }

    std::vector<std::shared_ptr<DelayCall>> calls;

private:
    static QCoro::Task<NodeDelay> call(ScriptedDelays* self, QString tag, QString url, int timeoutMs)
    {
        auto c = std::make_shared<DelayCall>();
        c->tag = tag;
        c->url = url;
        c->timeoutMs = timeoutMs;
        c->at = self->clock_();
        self->calls.push_back(c);
        co_await c->answered.wait();
        co_return *c->answer;
    }

    UptimeClock clock_;
};

const QString kPrimaryUrl = QStringLiteral("https://probe.test/app/v1/generate_204");
const QString kFallbackUrl = QStringLiteral("https://captive.test/generate_204");

NodeRankTarget target(int index, const QString& host)
{
    return {QStringLiteral("%1:443#id-%2").arg(host).arg(index), NodeRank::outboundTag(index), host, 443,
            QStringLiteral("tcp/reality")};
}

// `count` nodes, each on a host of its own.
QList<NodeRankTarget> targetsOnOwnHosts(int count)
{
    QList<NodeRankTarget> targets;
    for (int i = 0; i < count; ++i)
        targets << target(i, QStringLiteral("h%1.example").arg(i));
    return targets;
}

QStringList keysOf(const QList<NodeRankTarget>& targets)
{
    QStringList keys;
    for (const NodeRankTarget& t : targets)
        keys << t.key;
    return keys;
}

class RankBoard : public ::testing::Test {
protected:
    void advance(Millis by)
    {
        clock.advance(by);
        drainPostedEvents();
    }
    void ensure(int run, const QList<NodeRankTarget>& targets, const QString& currentKey = QString())
    {
        board.ensure(run, targets, currentKey, delays.probe());
        drainPostedEvents();
    }

    FakeClock clock;
    ScriptedDelays delays{clock.uptime()};
    QStringList log;
    NodeRankBoard board{7, [this](const QString& line) { log << line; }, clock.timerFactory(), clock.uptime(),
                        NodeRankProbeHosts{QStringLiteral("probe.test"), QStringLiteral("captive.test")}};
};

TEST_F(RankBoard, SendsTheCurrentNodeFirstAndKeepsSixteenInFlightTwoPerHost)
{
    QList<NodeRankTarget> targets;
    for (int i = 0; i < 20; ++i)
        targets << target(i, i < 3 ? QStringLiteral("shared.example") : QStringLiteral("h%1.example").arg(i));
    ensure(1, targets, targets[10].key);

    ASSERT_EQ(delays.calls.size(), 16u);
    EXPECT_EQ(delays.calls[0]->tag, "proxy-11");
    EXPECT_EQ(delays.calls[0]->url, kPrimaryUrl);
    EXPECT_EQ(delays.calls[0]->timeoutMs, 5000);
    EXPECT_TRUE(delays.tags().contains("proxy-1") && delays.tags().contains("proxy-2"));
    EXPECT_FALSE(delays.tags().contains("proxy-3"));   // its host already has two in flight

    // A freed slot on the shared host goes to the node waiting for that host.
    delays.answer(delays.of("proxy-1"), okDelay(80));
    ASSERT_EQ(delays.calls.size(), 17u);
    EXPECT_EQ(delays.calls[16]->tag, "proxy-3");
}

TEST_F(RankBoard, AFailedPrimarySendsTheFallbackAtOnceWithTheBudgetLeft)
{
    const NodeRankTarget a = target(0, "a.example");
    ensure(1, {a});
    advance(300ms);
    delays.answer(delays.of("proxy-1"), kErrorDelay);   // 503
    ASSERT_EQ(delays.calls.size(), 2u);
    EXPECT_EQ(delays.calls[1]->url, kFallbackUrl);
    EXPECT_EQ(delays.calls[1]->timeoutMs, 4700);
    EXPECT_EQ(delays.calls[1]->at, 300ms);
    EXPECT_EQ(board.resultOf(a.key), "pend");

    advance(250ms);
    delays.answer(*delays.calls[1], okDelay(240));
    EXPECT_EQ(board.markOf(a.key), RankMark::ok);
    EXPECT_EQ(board.delayOf(a.key), 240);
    EXPECT_EQ(log, QStringList({"node_rank_item node=a.example port=443 variant=tcp/reality tag=proxy-1 result=ok "
                                "delay_ms=240 via=fallback at_ms=550"}));
    advance(5000ms);
    EXPECT_EQ(delays.calls.size(), 2u);   // the hedge timer went with the settle
}

TEST_F(RankBoard, TheHedgedFallbackGoesOutAtExactlyOneSecondAndTheFirstOkWins)
{
    const NodeRankTarget a = target(0, "a.example");
    ensure(1, {a});
    advance(999ms);
    EXPECT_EQ(delays.calls.size(), 1u);
    advance(1ms);
    ASSERT_EQ(delays.calls.size(), 2u);
    EXPECT_EQ(delays.calls[1]->url, kFallbackUrl);
    EXPECT_EQ(delays.calls[1]->timeoutMs, 4000);

    advance(200ms);
    delays.answer(*delays.calls[0], okDelay(1150));
    EXPECT_EQ(board.delayOf(a.key), 1150);
    delays.answer(*delays.calls[1], okDelay(90));   // too late: the mark is final
    EXPECT_EQ(board.delayOf(a.key), 1150);
    EXPECT_EQ(log, QStringList({"node_rank_item node=a.example port=443 variant=tcp/reality tag=proxy-1 result=ok "
                                "delay_ms=1150 via=primary at_ms=1200"}));

    // Both requests gave their slots back: two more nodes on the same host go out at once.
    const NodeRankTarget b = target(1, "a.example");
    const NodeRankTarget c = target(2, "a.example");
    ensure(1, {a, b, c});
    ASSERT_EQ(delays.calls.size(), 4u);
    EXPECT_EQ(delays.calls[2]->tag, "proxy-2");
    EXPECT_EQ(delays.calls[3]->tag, "proxy-3");
}

TEST_F(RankBoard, TheTwoAnswersDecideFailOrNone)
{
    struct Case {
        NodeDelay primary;
        NodeDelay fallback;
        RankMark mark;
        const char* result;
    };
    const Case cases[] = {
        {kTimeoutDelay, kUnavailableDelay, RankMark::fail, "timeout"},
        {kUnavailableDelay, kTimeoutDelay, RankMark::fail, "timeout"},
        {kErrorDelay, kTimeoutDelay, RankMark::fail, "timeout"},
        {kErrorDelay, kUnavailableDelay, RankMark::fail, "error"},
        {kUnavailableDelay, kUnavailableDelay, RankMark::none, "none"},
    };
    const QList<NodeRankTarget> targets = targetsOnOwnHosts(5);
    ensure(1, targets);
    advance(100ms);
    for (int i = 0; i < 5; ++i)
        delays.answer(delays.of(targets[i].tag), cases[i].primary);
    for (int i = 0; i < 5; ++i) {
        delays.answer(delays.of(targets[i].tag, 1), cases[i].fallback);
        EXPECT_EQ(board.markOf(targets[i].key), cases[i].mark) << i;
        EXPECT_EQ(board.resultOf(targets[i].key), cases[i].result) << i;
    }
    EXPECT_EQ(log.first(), "node_rank_item node=h0.example port=443 variant=tcp/reality tag=proxy-1 result=timeout "
                           "via=- at_ms=100");
    EXPECT_EQ(board.countsFor(keysOf(targets)).wire(), "n=5 ok=0 timeout=3 error=1 pend=0 none=1");
}

TEST_F(RankBoard, ALateAnswerAfterAResetIsDroppedAndItsSlotReturned)
{
    const QList<NodeRankTarget> targets = {target(0, "same.example"), target(1, "same.example")};
    ensure(1, targets);
    ASSERT_EQ(delays.calls.size(), 2u);
    board.detachRun();
    ensure(2, targets);
    EXPECT_EQ(delays.calls.size(), 2u);   // the host's two slots are still taken

    delays.answer(*delays.calls[0], okDelay(50));
    EXPECT_EQ(board.markOf(targets[0].key), RankMark::pend);
    EXPECT_TRUE(log.isEmpty());
    ASSERT_EQ(delays.calls.size(), 3u);
    EXPECT_EQ(delays.calls[2]->tag, "proxy-1");
    delays.answer(*delays.calls[1], okDelay(60));
    ASSERT_EQ(delays.calls.size(), 4u);
    delays.answer(*delays.calls[2], okDelay(70));
    EXPECT_EQ(board.delayOf(targets[0].key), 70);
}

TEST_F(RankBoard, ACoreRestartMeasuresOnlyPendingAndUnansweredNodesAgain)
{
    const QList<NodeRankTarget> targets = targetsOnOwnHosts(4);
    ensure(1, targets);
    delays.answer(delays.of("proxy-1"), okDelay(100));
    delays.answer(delays.of("proxy-2"), kErrorDelay);
    delays.answer(delays.of("proxy-2", 1), kErrorDelay);
    delays.answer(delays.of("proxy-3"), kUnavailableDelay);
    delays.answer(delays.of("proxy-3", 1), kUnavailableDelay);
    const size_t before = delays.calls.size();   // proxy-4 still waits for its answer

    ensure(2, targets);
    QStringList again;
    for (size_t i = before; i < delays.calls.size(); ++i)
        again << delays.calls[i]->tag;
    EXPECT_EQ(again, QStringList({"proxy-3", "proxy-4"}));
    EXPECT_EQ(board.resultOf(targets[0].key), "ok");
    EXPECT_EQ(board.resultOf(targets[1].key), "error");
    EXPECT_EQ(board.resultOf(targets[2].key), "pend");
}

TEST_F(RankBoard, CancelEndsEveryReadAndEveryRequest)
{
    const QList<NodeRankTarget> targets = targetsOnOwnHosts(20);
    ensure(1, targets);
    delays.answer(delays.of("proxy-1"), okDelay(100));
    int changes = 0;
    QObject::connect(&board, &NodeRankBoard::changed, [&changes] { ++changes; });
    const size_t sent = delays.calls.size();

    board.cancel();
    board.cancel();
    EXPECT_EQ(changes, 1);
    for (const NodeRankTarget& t : targets)
        EXPECT_EQ(board.resultOf(t.key), "none");
    EXPECT_EQ(board.delayOf(targets[0].key), std::nullopt);
    EXPECT_EQ(board.bestOf(keysOf(targets)), std::nullopt);
    EXPECT_EQ(board.pendingLeftMs(keysOf(targets)), 0);
    EXPECT_EQ(board.countsFor(keysOf(targets)).none, 20);

    for (const auto& c : delays.calls)
        if (!c->answered.isDone())
            delays.answer(*c, okDelay(100));
    ensure(2, targets);
    advance(10'000ms);
    EXPECT_EQ(delays.calls.size(), sent);
}

// --- Views -------------------------------------------------------------------------------

TEST_F(RankBoard, BestOfTakesTheEarlierKeyOnEqualDelays)
{
    const QList<NodeRankTarget> targets = {target(0, "a.example"), target(1, "b.example"), target(2, "c.example"),
                                           target(3, "d.example")};
    ensure(1, targets);
    delays.answer(delays.of("proxy-1"), okDelay(120));
    delays.answer(delays.of("proxy-2"), okDelay(95));
    delays.answer(delays.of("proxy-3"), okDelay(95));
    EXPECT_EQ(board.bestOf(keysOf(targets)), targets[1].key);
    EXPECT_EQ(board.bestOf({targets[2].key, targets[1].key}), targets[2].key);
    EXPECT_EQ(board.bestOf({targets[3].key, "unknown"}), std::nullopt);
    EXPECT_EQ(board.countsFor(keysOf(targets) + keysOf(targets)).wire(), "n=4 ok=3 timeout=0 error=0 pend=1");
    EXPECT_TRUE(board.isSettled(targets[0].key));
    EXPECT_FALSE(board.isSettled(targets[3].key));
}

TEST_F(RankBoard, PendingLeftCountsSevenSecondsFromEachStart)
{
    const QList<NodeRankTarget> targets = {target(0, "same.example"), target(1, "same.example"),
                                           target(2, "same.example")};
    ensure(1, targets);   // the third waits for a slot of its host
    advance(2500ms);
    EXPECT_EQ(board.pendingLeftMs({targets[0].key}), 4500);
    EXPECT_EQ(board.pendingLeftMs(keysOf(targets)), 7000);
    advance(5500ms);
    EXPECT_EQ(board.pendingLeftMs({targets[0].key, targets[1].key}), 0);
    EXPECT_EQ(board.pendingLeftMs({}), 0);
}

TEST(NodeRankTag, NamesTheOutboundByPosition)
{
    EXPECT_EQ(NodeRank::outboundTag(0), "proxy-1");
    EXPECT_EQ(NodeRank::outboundTag(11), "proxy-12");
}

// --- The choice --------------------------------------------------------------------------

struct ChoiceCase {
    const char* name;
    std::optional<int> currentDelay;   // for an ok current node
    RankMark current;
    std::vector<std::pair<RankMark, int>> others;   // "b", "c", "d" in key order
    bool forced;
    int waitedMs;
    NodeRankChoice expected;
};

void PrintTo(const ChoiceCase& c, std::ostream* os)
{
    *os << c.name;
}

class RankChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(RankChoice, FollowsTheCurrentNodesMark)
{
    const ChoiceCase& c = GetParam();
    QHash<QString, std::pair<RankMark, std::optional<int>>> board{{"cur", {c.current, c.currentDelay}}};
    QStringList keys{"cur"};
    const char* names[] = {"b", "c", "d"};
    for (size_t i = 0; i < c.others.size(); ++i) {
        board.insert(names[i], {c.others[i].first, c.others[i].second});
        keys << names[i];
    }
    const auto markOf = [&board](const QString& k) { return board.value(k, {RankMark::none, {}}).first; };
    const auto delayOf = [&board](const QString& k) -> std::optional<int> {
        const auto entry = board.value(k, {RankMark::none, {}});
        return entry.first == RankMark::ok ? entry.second : std::nullopt;
    };
    const auto allowed = [](const QString& k) { return k != QLatin1String("d"); };
    EXPECT_EQ(decideNodeByRank("cur", delayOf, allowed, keys, markOf, c.forced, c.waitedMs), c.expected);
}

const NodeRankChoice kWait{true, std::nullopt, "wait"};

INSTANTIATE_TEST_SUITE_P(
    Table, RankChoice,
    ::testing::Values(
        ChoiceCase{"ok, 300 ms slower: stays", 400, RankMark::ok, {{RankMark::ok, 100}}, false, 0,
                   {false, std::nullopt, "current_ok"}},
        ChoiceCase{"ok, 301 ms slower: switches", 401, RankMark::ok, {{RankMark::ok, 100}}, false, 0,
                   {false, "b", "current_slow"}},
        ChoiceCase{"ok and no other", 900, RankMark::ok, {{RankMark::fail, 0}}, true, 0,
                   {false, std::nullopt, "current_ok"}},
        ChoiceCase{"pending, waited 3,499 ms", std::nullopt, RankMark::pend, {{RankMark::ok, 100}}, false, 3499, kWait},
        ChoiceCase{"pending, waited 3,500 ms", std::nullopt, RankMark::pend, {{RankMark::ok, 100}}, false, 3500,
                   {false, "b", "current_silent"}},
        ChoiceCase{"pending, forced", std::nullopt, RankMark::pend, {{RankMark::ok, 100}}, true, 0,
                   {false, "b", "current_silent"}},
        ChoiceCase{"pending and nothing ok, forced", std::nullopt, RankMark::pend, {{RankMark::pend, 0}}, true, 7000,
                   {false, std::nullopt, "none_ok"}},
        ChoiceCase{"failed and nothing ok", std::nullopt, RankMark::fail, {{RankMark::pend, 0}}, false, 0, kWait},
        ChoiceCase{"failed and nothing ok, forced", std::nullopt, RankMark::fail, {{RankMark::none, 0}}, true, 0,
                   {false, std::nullopt, "none_ok"}},
        ChoiceCase{"failed, another ok", std::nullopt, RankMark::fail, {{RankMark::pend, 0}, {RankMark::ok, 300}},
                   false, 0, {false, "c", "current_failed"}},
        ChoiceCase{"equal delays: the earlier key", std::nullopt, RankMark::fail,
                   {{RankMark::ok, 95}, {RankMark::ok, 95}}, false, 0, {false, "b", "current_failed"}},
        ChoiceCase{"a faster node that is not allowed", std::nullopt, RankMark::fail,
                   {{RankMark::ok, 200}, {RankMark::fail, 0}, {RankMark::ok, 10}}, false, 0,
                   {false, "b", "current_failed"}},
        ChoiceCase{"no answer about the current node", std::nullopt, RankMark::none, {{RankMark::ok, 10}}, false, 0,
                   {false, std::nullopt, "no_info"}}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return "case" + std::to_string(info.index); });

}  // namespace
