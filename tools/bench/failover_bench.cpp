// How long failover to the next node takes on loopback, with real timers:
// the core double runs with a selector over three nodes (the first two
// scripted to fail), the backend double is the probe host and the direct
// target. The clock starts when the verification of the first node ends
// unverified; the next node comes from the ranked failover order with the
// rank board's marks; the core double is stopped and started again with that
// node selected, as the helper runs it; the clock stops when the tunnel is
// verified through the new node. In the same run: a bare core-double start
// to its first control-API answer. Prints the medians and the ratio
// failover / (first probe budget + core start).
#include "bench_loop.h"

#include "backend_double/backend_double.h"
#include "backend_double/probe_routes.h"
#include "core/connect_verify.h"
#include "core/core_failure.h"
#include "core/failover.h"
#include "core/node_rank.h"
#include "core_double_harness.h"
#include "platform/api_http_io.h"
#include "platform/clash_api_io.h"
#include "platform/net_probes_io.h"

#include "support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace bench_loop;
using namespace std::chrono_literals;
using backend_double::BackendDouble;
using backend_double::TestCertificateAuthority;

namespace {

const QHostAddress kPinned("127.0.0.2");
const QString kSecret = QStringLiteral("bench-secret-0123456789abcdef");
const QStringList kTags{QStringLiteral("proxy-1"), QStringLiteral("proxy-2"), QStringLiteral("proxy-3")};

QCoro::Task<QList<QHostAddress>> pinnedAnswer()
{
    co_return QList<QHostAddress>{kPinned};
}

QCoro::Task<bool> answerNow(bool value)
{
    co_return value;
}

VlessLink nodeLink(int i)
{
    VlessLink link;
    link.protocol = QStringLiteral("vless");
    link.uuid = QStringLiteral("00000000-0000-0000-0000-00000000000%1").arg(i + 1);
    link.host = QStringLiteral("node%1.bench.example").arg(i + 1);
    link.port = 443;
    link.security = QStringLiteral("reality");
    return link;
}

// The backend double as probe host (it marks what came through the core)
// and as the direct target.
struct Backend {
    Backend()
    {
        ok = server.listen(kPinned) && server.listenAlso(QHostAddress::LocalHost)
          && server.listenPlain(QHostAddress::LocalHost);
        backend_double::serveProbePaths(server);
        auto endpoints = std::make_shared<BackendEndpoints>(QStringList{QStringLiteral("api.example")});
        io = std::make_unique<ApiHttpIo>(ApiHttpIo::Options{endpoints, std::make_shared<NetworkTransition>()});
    }

    BackendDouble server;
    std::unique_ptr<ApiHttpIo> io;
    bool ok = false;
};

// One run of the core double with the first two nodes failing.
struct Core {
    explicit Core(const QString& selected)
    {
        apiPort = freeLoopbackPort();
        mixedPort = freeLoopbackPort();
        OJson config = clientStyleConfig(apiPort, mixedPort, kTags, kSecret);
        config["outbounds"][0]["default"] = selected.toStdString();
        run.start(config, {{"outbounds", {{"proxy-1", {{"fail", true}}}, {"proxy-2", {{"fail", true}}}}}});
        client.configureController(QStringLiteral("127.0.0.1:%1").arg(apiPort));
    }

    // As the helper stops a core: SIGTERM, then wait for the end.
    void stop()
    {
        run.process().terminate();
        if (!run.waitFinished(5s))
            run.process().kill();
    }

    CoreDoubleRun run;
    quint16 apiPort = 0;
    quint16 mixedPort = 0;
    ClashApiClient client{kSecret};
};

std::unique_ptr<ConnectVerifier> verifierFor(Backend& backend, Core& core)
{
    TunnelProbeSettings s;
    s.probeHost = QStringLiteral("localhost");
    s.probeIpv4 = kPinned.toString();
    s.captiveHost = QStringLiteral("127.0.0.1");
    s.httpsPort = backend.server.port();
    s.httpPort = backend.server.plainPort();
    s.extraRootCertificates = {TestCertificateAuthority::shared().caCertificate()};
    s.viaProxy = ProbeProxy{QStringLiteral("127.0.0.1"), core.mixedPort};
    s.lookup = [](QString) { return pinnedAnswer(); };
    const QList<QUrl> direct{QUrl(backend.server.url(backend_double::kProbePath, kPinned.toString()))};
    const DirectProbeOptions options{backend.io->httpFunction()};
    CoreDoubleRun* run = &core.run;
    return std::make_unique<ConnectVerifier>(
        [s](qint64 limit) { return timedTunnelProbe(limit, s); },
        [direct, options] { return probeDirectTargets(direct, options); }, [] { return false; },
        defaultTimerFactory(), PauseFunction{},
        [run] {
            const CoreFailureKind kind =
                classifyCoreFailure(QString(), std::nullopt, run->lines().join(QLatin1Char('\n')));
            return answerNow(kind == CoreFailureKind::serverUnreachable);
        },
        false, defaultUptimeClock());
}

ReachMark orderMarkOf(const NodeRankBoard& board, const VlessLink& link)
{
    switch (board.markOf(FailoverPolicy::nodeKey(link))) {
    case RankMark::ok: return ReachMark::ok;
    case RankMark::fail: return ReachMark::silent;
    default: return ReachMark::none;
    }
}

struct FailoverRound {
    double ms = -1;
    QString chosen;
};

// One failover from a failing first node; -1 when any step went wrong.
FailoverRound failover(Backend& backend, int runId)
{
    QList<VlessLink> links;
    QList<NodeRankTarget> targets;
    for (int i = 0; i < kTags.size(); ++i) {
        links.append(nodeLink(i));
        targets.append(NodeRankTarget{FailoverPolicy::nodeKey(links[i]), kTags[i], links[i].host, 443, "reality"});
    }
    const QString currentKey = FailoverPolicy::nodeKey(links.first());

    auto first = std::make_unique<Core>(kTags[0]);
    if (!finish(untilAlive(first->client)))
        return {};
    // The controller ranks the nodes through the running core while the
    // first node is verified.
    NodeRankBoard board(1, {}, defaultTimerFactory(), defaultUptimeClock(),
                        NodeRankProbeHosts{QStringLiteral("localhost"), QStringLiteral("127.0.0.1")});
    ClashApiClient* api = &first->client;
    board.ensure(runId, targets, currentKey,
                 [api](QString tag, QString url, int timeoutMs) { return api->proxyDelay(tag, url, timeoutMs); });
    auto verifier = verifierFor(backend, *first);
    const VerifyResult failed = finish(verifier->run());
    if (failed.verdict == VerifyVerdict::verified)
        return {};
    QElapsedTimer clock;
    clock.start();

    processEventsUntil([&] {
        return std::all_of(targets.cbegin(), targets.cend(), [&](const NodeRankTarget& t) { return board.isSettled(t.key); });
    }, 10s);
    FailoverPolicy policy;
    policy.markTried(currentKey);
    const std::optional<VlessLink> next = policy.nextUntriedRanked(
        links, currentKey, {}, {}, [&board](const VlessLink& l) { return orderMarkOf(board, l); }, {});
    if (!next)
        return {};
    const QString tag = kTags[links.indexOf(*next)];
    board.detachRun();
    first->stop();
    first.reset();

    Core second(tag);
    if (!finish(untilAlive(second.client)))
        return {};
    auto check = verifierFor(backend, second);
    const VerifyResult verified = finish(check->run());
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    second.stop();
    if (verified.verdict != VerifyVerdict::verified)
        return {};
    return {ms, tag};
}

// A bare core-double start to its first control-API answer.
double bareStart()
{
    QElapsedTimer clock;
    clock.start();
    Core core(kTags[2]);
    const bool alive = finish(untilAlive(core.client));
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    core.stop();
    return alive ? ms : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    Backend backend;
    if (!backend.ok) {
        std::fprintf(stderr, "the backend double could not listen on %s\n", qPrintable(kPinned.toString()));
        return 1;
    }
    std::vector<double> failoverMs;
    std::vector<double> startMs;
    QString chosen;
    for (int i = 0; i < rounds; ++i) {
        startMs.push_back(bareStart());
        const FailoverRound round = failover(backend, i + 1);
        failoverMs.push_back(round.ms);
        chosen = round.chosen;
        std::printf("round %d: failover %.1f ms to %s, core start %.1f ms\n", i + 1, round.ms, qPrintable(round.chosen),
                    startMs.back());
        std::fflush(stdout);
    }
    for (const auto* series : {&failoverMs, &startMs}) {
        if (std::find(series->begin(), series->end(), -1.0) != series->end()) {
            std::fprintf(stderr, "a round did not end as expected (core silent or tunnel not verified)\n");
            return 1;
        }
    }
    // The budget of the first tunnel probe: the least a failover can wait
    // for a node that does not answer.
    const double budget = static_cast<double>(ConnectVerifier::ladderFor(false).first());
    const double failoverMedian = median(failoverMs);
    const double startMedian = median(startMs);
    std::printf("failover on loopback, median of %d (next node: %s)\n", rounds, qPrintable(chosen));
    std::printf("failover:            %8.1f ms\n", failoverMedian);
    std::printf("core start:          %8.1f ms\n", startMedian);
    std::printf("probe budget:        %8.1f ms\n", budget);
    std::printf("ratio failover/(budget+start): %.3f\n", failoverMedian / (budget + startMedian));
    return 0;
}
