// The post-connect verifier over real sockets: the core double with a
// selector over a working and a failing outbound, its mixed inbound carrying
// the tunnel probes, and the backend double as the probe host (it marks only
// what came through the core) and as the direct target. Time is a fake clock
// that moves only when the verifier pauses or nothing else moves.
#include "backend_double/backend_double.h"
#include "backend_double/probe_routes.h"
#include "core/connect_verify.h"
#include "core/core_failure.h"
#include "core/time_limit.h"
#include "core_double_harness.h"
#include "platform/api_http_io.h"

#include "support/counted_calls.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::BackendDouble;
using backend_double::TestCertificateAuthority;

namespace {

const QHostAddress kPinned("127.0.0.2");
const QString kSecret = QStringLiteral("test-secret-0123456789");

QCoro::Task<QList<QHostAddress>> pinnedAnswer()
{
    co_return QList<QHostAddress>{kPinned};
}

QCoro::Task<bool> answerNow(bool value)
{
    co_return value;
}

// A pause the test can see, so it moves the clock only then. The flag is
// raised when a pause begins and lowered by the test as it moves the clock:
// the pause itself ends only when the event loop next runs.
QCoro::Task<> visiblePause(TimerFactory timers, qint64 ms, std::shared_ptr<bool> pauseBegun)
{
    *pauseBegun = true;
    co_await waitFor(std::move(timers), Millis(ms));
}

QCoro::Task<> keep(QCoro::Task<VerifyResult> task, std::shared_ptr<std::optional<VerifyResult>> out)
{
    *out = co_await std::move(task);
}

class VerifyThroughCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen(kPinned));
        ASSERT_TRUE(server.listenAlso(QHostAddress::LocalHost));
        ASSERT_TRUE(server.listenPlain(QHostAddress::LocalHost));
        backend_double::serveProbePaths(server);

        apiPort = freeLoopbackPort();
        mixedPort = freeLoopbackPort();
        core.start(clientStyleConfig(apiPort, mixedPort, {"proxy-1", "proxy-2"}, kSecret),
                   {{"outbounds", {{"proxy-2", {{"fail", true}}}}}});
        ASSERT_TRUE(core.waitStarted()) << core.lines().join('\n').toStdString() << core.errorOutput().toStdString();

        auto endpoints = std::make_shared<BackendEndpoints>(QStringList{"api.example"}, clock.wall());
        io = std::make_unique<ApiHttpIo>(ApiHttpIo::Options{endpoints,
                                                            std::make_shared<NetworkTransition>(clock.uptime()),
                                                            clock.timerFactory()});
    }

    // A call abandoned at its time limit still runs; it must end before the
    // network client goes.
    void TearDown() override
    {
        server.refuseAll();
        server.closeConnections();
        EXPECT_TRUE(processEventsUntil([this]() { return calls.allEnded(); }));
    }

    TunnelProbeSettings viaCore()
    {
        TunnelProbeSettings s;
        s.probeHost = QStringLiteral("localhost");
        s.probeIpv4 = kPinned.toString();
        s.captiveHost = QStringLiteral("127.0.0.1");
        s.httpsPort = server.port();
        s.httpPort = server.plainPort();
        s.extraRootCertificates = {TestCertificateAuthority::shared().caCertificate()};
        s.viaProxy = ProbeProxy{QStringLiteral("127.0.0.1"), mixedPort};
        s.lookup = [](QString) { return pinnedAnswer(); };
        s.timers = clock.timerFactory();
        s.uptime = clock.uptime();
        return s;
    }

    std::unique_ptr<ConnectVerifier> verifier()
    {
        const TunnelProbeSettings settings = viaCore();
        const QList<QUrl> direct{QUrl(server.url(backend_double::kProbePath, kPinned.toString()))};
        const DirectProbeOptions options{calls.wrap(io->httpFunction()), clock.timerFactory(), clock.uptime()};
        return std::make_unique<ConnectVerifier>(
            [settings](qint64 limit) { return timedTunnelProbe(limit, settings); },
            [direct, options] { return probeDirectTargets(direct, options); }, [] { return false; },
            clock.timerFactory(),
            [this](qint64 ms) { return visiblePause(clock.timerFactory(), ms, pauseBegun); },
            [this] {
                const CoreFailureKind kind =
                    classifyCoreFailure(QString(), std::nullopt, core.lines().join(QLatin1Char('\n')));
                return answerNow(kind == CoreFailureKind::serverUnreachable);
            },
            false, clock.uptime());
    }

    VerifyResult verify()
    {
        auto v = verifier();
        auto out = std::make_shared<std::optional<VerifyResult>>();
        startDetached(keep(v->run(), out), {}, QStringLiteral("verify"));
        while (!out->has_value()) {
            // Sockets move on their own; the clock moves at a pause, or when
            // nothing else has moved for a while.
            processEventsUntil([&] { return out->has_value() || *pauseBegun; }, 3s);
            if (out->has_value())
                break;
            if (std::exchange(*pauseBegun, false))
                clock.advance(ConnectVerifier::kPauseBetweenTries);
            else if (const auto due = clock.nextDue())
                clock.advance(*due);
            else
                throw std::runtime_error("the verification stalled");
        }
        return **out;
    }

    int tunnelMarkedRequests() const
    {
        int n = 0;
        for (const auto& r : server.requestsTo("GET", backend_double::kProbePath))
            n += r.peerAddress == QHostAddress(backend_double::kTunnelExitAddress);
        return n;
    }

    FakeClock clock;
    BackendDouble server{TestCertificateAuthority::shared(), clock.timerFactory()};
    CoreDoubleRun core;
    quint16 apiPort = 0;
    quint16 mixedPort = 0;
    std::unique_ptr<ApiHttpIo> io;
    CountedCalls calls;
    std::shared_ptr<bool> pauseBegun = std::make_shared<bool>(false);
};

TEST_F(VerifyThroughCore, VerifiedOnAWorkingOutboundNotOnAFailingOne)
{
    const VerifyResult working = verify();
    EXPECT_EQ(working.verdict, VerifyVerdict::verified);
    EXPECT_FALSE(working.via5xx);
    EXPECT_EQ(working.p2Primary, QString("ok"));
    EXPECT_EQ(tunnelMarkedRequests(), 1);

    ASSERT_EQ(httpCall(apiPort, "PUT", "/proxies/proxy", kSecret, R"({"name":"proxy-2"})").status, 204);
    const VerifyResult failing = verify();
    EXPECT_NE(failing.verdict, VerifyVerdict::verified);
    EXPECT_FALSE(failing.cancelled);
    EXPECT_EQ(failing.stage, QString("tunnel"));
    // The service answers directly and the core only saw refused dials: the
    // node's exit is dead, not this machine's internet.
    EXPECT_EQ(failing.directOk, "1");
    EXPECT_EQ(failing.verdict, VerifyVerdict::exitDead) << verifyVerdictWord(failing.verdict).toStdString();
    EXPECT_EQ(tunnelMarkedRequests(), 1);
    EXPECT_TRUE(core.waitForLine(QStringLiteral("outbound/vless[proxy-2]")));
}

}  // namespace
