// The node rank board measuring through the control API's delay test of the
// core double, whose outbounds answer as the behaviour file scripts them.
// The board's and the client's limits run on a fake clock that never moves,
// so only the double's own answers decide.
#include "core/node_rank.h"
#include "platform/clash_api_io.h"

#include "core_double_harness.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kSecret = QStringLiteral("test-secret-0123456789");

NodeRankTarget target(int index, const QString& host)
{
    return {QStringLiteral("%1:443#id-%2").arg(host).arg(index), NodeRank::outboundTag(index), host, 443,
            QStringLiteral("tcp/reality")};
}

QCoro::Task<NodeDelay> delayThrough(ClashApiClient* client, QString tag, QString url, int timeoutMs)
{
    co_return co_await client->proxyDelay(std::move(tag), std::move(url), timeoutMs);
}

TEST(NodeRankOverTheCore, MarksFollowTheCoresDelayAnswers)
{
    const quint16 apiPort = freeLoopbackPort();
    CoreDoubleRun core;
    core.start(clientStyleConfig(apiPort, freeLoopbackPort(), {"proxy-1", "proxy-2", "proxy-3"}, kSecret),
               {{"logRequests", true},
                {"outbounds", {{"proxy-1", {{"delayMs", 30}}}, {"proxy-2", {{"fail", true}}},
                               {"proxy-3", {{"delayMs", 5}}}}}});
    ASSERT_TRUE(core.waitStarted()) << core.errorOutput().toStdString();

    FakeClock clock;
    ClashApiClient client(kSecret, clock.timerFactory());
    client.configureController(QStringLiteral("127.0.0.1:%1").arg(apiPort));
    QStringList log;
    NodeRankBoard board(1, [&log](const QString& line) { log << line; }, clock.timerFactory(), clock.uptime(),
                        NodeRankProbeHosts{QStringLiteral("probe.test"), QStringLiteral("captive.test")});

    // proxy-4 is not an outbound of this core: 404 on both requests.
    const QList<NodeRankTarget> targets = {target(0, "a.example"), target(1, "b.example"), target(2, "c.example"),
                                           target(3, "d.example")};
    QStringList keys;
    for (const NodeRankTarget& t : targets)
        keys << t.key;
    ClashApiClient* const api = &client;
    board.ensure(1, targets, targets[1].key, [api](QString tag, QString url, int timeoutMs) {
        return delayThrough(api, std::move(tag), std::move(url), timeoutMs);
    });
    ASSERT_TRUE(processEventsUntil([&] {
        for (const QString& k : keys)
            if (!board.isSettled(k))
                return false;
        return true;
    })) << board.countsFor(keys).wire().toStdString();

    EXPECT_EQ(board.resultOf(targets[0].key), "ok");
    EXPECT_EQ(board.delayOf(targets[0].key), 30);
    EXPECT_EQ(board.resultOf(targets[1].key), "error");   // 503 on the primary, then on the fallback
    EXPECT_EQ(board.delayOf(targets[2].key), 5);
    EXPECT_EQ(board.markOf(targets[3].key), RankMark::none);
    EXPECT_EQ(board.countsFor(keys).wire(), "n=4 ok=2 timeout=0 error=1 pend=0 none=1");
    EXPECT_EQ(board.bestOf(keys), targets[2].key);

    const auto markOf = [&board](const QString& k) { return board.markOf(k); };
    const auto delayOf = [&board](const QString& k) { return board.delayOf(k); };
    const auto any = [](const QString&) { return true; };
    EXPECT_EQ(decideNodeByRank(targets[1].key, delayOf, any, keys, markOf, false, 0),
              (NodeRankChoice{false, targets[2].key, "current_failed"}));

    // The failed current node went first, and its fallback followed at once.
    ASSERT_TRUE(processEventsUntil([&] {
        return core.lines().filter(QStringLiteral("clash api request: GET /proxies/proxy-2/delay")).size() == 2;
    }));
    const QStringList asked = core.lines().filter(QStringLiteral("clash api request: GET /proxies/"));
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_TRUE(asked.first().contains(
        "GET /proxies/proxy-2/delay?url=https%3A%2F%2Fprobe.test%2Fapp%2Fv1%2Fgenerate_204&timeout=5000"))
        << asked.first().toStdString();
    EXPECT_EQ(asked.filter(QStringLiteral("proxy-2/delay?url=https%3A%2F%2Fcaptive.test%2Fgenerate_204")).size(), 1);
    EXPECT_TRUE(log.contains("node_rank_item node=c.example port=443 variant=tcp/reality tag=proxy-3 result=ok "
                             "delay_ms=5 via=primary at_ms=0"))
        << log.join('\n').toStdString();
}

}  // namespace
