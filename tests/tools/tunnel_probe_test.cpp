// The tunnel probes over real sockets: the pinned probe against the backend
// double on 127.0.0.2 (its certificate names "localhost"), the head reader's
// limits against a raw responder, the whole hedge through the core double's
// mixed inbound. Every limit runs on a fake clock.
#include "backend_double/backend_double.h"
#include "backend_double/probe_routes.h"
#include "core_double_harness.h"
#include "platform/net_probes_io.h"
#include "raw_tls_responder.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::Answer;
using backend_double::BackendDouble;
using backend_double::TestCertificateAuthority;

namespace {

const QHostAddress kPinned("127.0.0.2");

std::string codeOf(const ProbeOutcome& o)
{
    return o.ok() ? "ok" : o.outcome().value_or("?").toStdString();
}

QCoro::Task<QList<QHostAddress>> answerWith(QList<QHostAddress> answer)
{
    co_return answer;
}

// Accepts connections and never says a word: a proxy that never opens.
class SilentServer {
public:
    SilentServer()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection())
                held_ << s;
        });
    }
    quint16 port() const { return server_.serverPort(); }
    int accepted() const { return static_cast<int>(held_.size()); }

private:
    QTcpServer server_;
    QList<QTcpSocket*> held_;
};

class TunnelProbe : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen(kPinned));
        ASSERT_TRUE(server.listenAlso(QHostAddress::LocalHost));
        ASSERT_TRUE(server.listenPlain(QHostAddress::LocalHost));
    }

    TunnelProbeSettings settings()
    {
        TunnelProbeSettings s;
        s.probeHost = QStringLiteral("localhost");
        s.probeIpv4 = kPinned.toString();
        s.captiveHost = QStringLiteral("127.0.0.1");
        s.httpsPort = server.port();
        s.httpPort = server.plainPort();
        s.extraRootCertificates = {TestCertificateAuthority::shared().caCertificate()};
        s.lookup = [this](QString host) {
            lookups << host;
            return answerWith(lookupAnswer);
        };
        s.timers = clock.timerFactory();
        s.uptime = clock.uptime();
        return s;
    }
    ProbeOutcome runPinned(TunnelProbeSettings s)
    {
        PinnedTlsProbe probe(std::move(s));
        return runTask(probe.run(ProbeStopwatch::startNow(clock.uptime()), 1500), 5s);
    }
    // Starts a task; its outcome lands in `result`.
    void start(QCoro::Task<ProbeOutcome> task)
    {
        auto out = result;
        driver_ = [](QCoro::Task<ProbeOutcome> task, std::shared_ptr<std::optional<ProbeOutcome>> out) -> QCoro::Task<> {
            *out = co_await std::move(task);
        }(std::move(task), out);
    }
    void advanceTo(qint64 ms)
    {
        clock.advance(Millis(ms) - clock.now());
        processEventsUntil([] { return false; }, 20ms);
    }
    const ProbeOutcome& outcome()
    {
        if (!processEventsUntil([this] { return result->has_value(); }, 5s))
            throw std::runtime_error("the probe did not finish");
        return **result;
    }

    FakeClock clock;
    BackendDouble server{TestCertificateAuthority::shared(), clock.timerFactory()};
    QStringList lookups;
    QList<QHostAddress> lookupAnswer{kPinned};
    std::shared_ptr<std::optional<ProbeOutcome>> result = std::make_shared<std::optional<ProbeOutcome>>();

private:
    std::optional<QCoro::Task<>> driver_;
};

Answer marked(QByteArray mark)
{
    Answer a = Answer::empty(204).withHeader("Content-Length", "0");
    if (!mark.isEmpty())
        a.withHeader("x-via-tunnel", mark);
    return a;
}

TEST_F(TunnelProbe, PinnedAnswers)
{
    const struct {
        const char* what;
        Answer answer;
        std::string code;
    } cases[] = {
        {"marked 204", marked("1"), "ok"},
        {"unmarked 204", marked(""), "no_204"},
        {"other mark", marked("2"), "no_204"},
        {"nginx error page", Answer::text(502, "<html><body>bad gateway</body></html>", "text/html").withHeader("Server", "nginx"),
         "probe_5xx"},
        {"nginx with JSON", Answer::json(502, R"({"error":"upstream"})").withHeader("Server", "nginx"), "http_5xx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.answerOnce("GET", "/app/v1/generate_204", c.answer);
        const ProbeOutcome o = runPinned(settings());
        EXPECT_EQ(codeOf(o), c.code);
        if (c.code.ends_with("5xx")) {
            EXPECT_EQ(o.statusCode(), 502);
            EXPECT_EQ(o.respServer(), QString("nginx"));
        }
    }
    const auto requests = server.requestsTo("GET", "/app/v1/generate_204");
    ASSERT_EQ(requests.size(), 5);
    EXPECT_EQ(requests[0].localAddress, kPinned);
    EXPECT_TRUE(requests[0].encrypted);
    EXPECT_EQ(requests[0].header("Host"), QByteArray("localhost"));
    EXPECT_EQ(requests[0].header("Connection"), QByteArray("close"));
    EXPECT_EQ(requests[0].header("Accept"), QByteArray("*/*"));
}

TEST_F(TunnelProbe, PinnedCertificateMustNameTheProbeHost)
{
    TunnelProbeSettings s = settings();
    s.probeHost = QStringLiteral("probe.example.net");
    EXPECT_EQ(codeOf(runPinned(s)), "tls");
    EXPECT_EQ(server.count("GET", "/app/v1/generate_204"), 0);
}

TEST_F(TunnelProbe, RefusedPinnedConnectFallsBackToTheName)
{
    server.answer("GET", "/app/v1/generate_204", marked("1"));
    server.answer("GET", "/generate_204", Answer::of(Answer::Kind::hang));
    TunnelProbeSettings s = settings();
    s.probeIpv4 = QStringLiteral("127.0.0.3");   // nobody listens there
    start(timedTunnelProbe(5000, s));
    const ProbeOutcome& o = outcome();
    EXPECT_TRUE(o.ok()) << codeOf(o);
    EXPECT_EQ(o.p2Primary(), QString("ok"));
    EXPECT_FALSE(o.fallbackUsed());
    const auto requests = server.requestsTo("GET", "/app/v1/generate_204");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].localAddress, QHostAddress(QHostAddress::LocalHost));   // "localhost", by name
    EXPECT_TRUE(lookups.isEmpty());
    // The primary as a whole did not fail, so the fallback never started.
    EXPECT_EQ(o.p2Fallback(), QString("idle"));
    EXPECT_EQ(server.count("GET", "/generate_204"), 0);
}

class PinnedConnectBudget : public TunnelProbe, public ::testing::WithParamInterface<qint64> {};

TEST_P(PinnedConnectBudget, TimesOutAtItsShareAndAsksWhereTheNamePoints)
{
    const qint64 budget = GetParam();
    const qint64 connectBudget = pinnedConnectBudgetMs(budget);
    SilentServer proxy;
    TunnelProbeSettings s = settings();
    s.viaProxy = ProbeProxy{QStringLiteral("127.0.0.1"), proxy.port()};
    start(timedTunnelProbe(budget, s));
    ASSERT_TRUE(processEventsUntil([&] { return proxy.accepted() == 1; }));
    advanceTo(connectBudget - 1);
    EXPECT_TRUE(lookups.isEmpty());
    advanceTo(connectBudget);
    ASSERT_TRUE(processEventsUntil([&] { return !lookups.isEmpty(); }));
    EXPECT_EQ(lookups, QStringList({"localhost"}));
    // The name still points at the fixed address: the time-out is the verdict.
    advanceTo(budget);
    const ProbeOutcome& o = outcome();
    EXPECT_EQ(codeOf(o), "connect_timeout");
    EXPECT_EQ(o.durationMs(), budget);
    EXPECT_EQ(o.p2Primary(), QString("connect_timeout"));
    EXPECT_EQ(o.p2Fallback(), QString("pending"));
}

INSTANTIATE_TEST_SUITE_P(Budgets, PinnedConnectBudget, ::testing::Values(2'000, 10'000));

TEST_F(TunnelProbe, NameResolvingElsewhereRunsTheRequestByName)
{
    SilentServer proxy;
    TunnelProbeSettings s = settings();
    s.viaProxy = ProbeProxy{QStringLiteral("127.0.0.1"), proxy.port()};
    lookupAnswer = {QHostAddress("127.0.0.7")};
    start(timedTunnelProbe(10'000, s));
    ASSERT_TRUE(processEventsUntil([&] { return proxy.accepted() == 1; }));
    advanceTo(1'000);   // the fallback joins through the proxy
    ASSERT_TRUE(processEventsUntil([&] { return proxy.accepted() == 2; }));
    advanceTo(6'000);
    ASSERT_TRUE(processEventsUntil([&] { return proxy.accepted() == 3; }));   // the request by name
    advanceTo(10'000);
    const ProbeOutcome& o = outcome();
    EXPECT_EQ(codeOf(o), "connect_timeout");
    EXPECT_EQ(o.p2Primary(), QString("pending"));
    EXPECT_EQ(o.p2Fallback(), QString("pending"));
}

// --- The head reader against raw answers -------------------------------------

class RawHead : public TunnelProbe {
protected:
    TunnelProbeSettings rawSettings(const RawTlsResponder& responder)
    {
        TunnelProbeSettings s = settings();
        s.httpsPort = responder.port();
        return s;
    }
};

TEST_F(RawHead, HeadLongerThanTheLimitFails)
{
    const QByteArray start = "HTTP/1.1 204 No Content\r\nx-via-tunnel: 1\r\n";
    RawTlsResponder responder(kPinned, {start, "X-Pad: " + QByteArray(4'000, 'a') + "\r\n",
                                        "X-Pad: " + QByteArray(4'200, 'b') + "\r\n"});
    EXPECT_EQ(codeOf(runPinned(rawSettings(responder))), "other");
}

TEST_F(RawHead, HeadEndingPastTheLimitInItsLastChunkIsRead)
{
    // 8,190 bytes of head; the blank line arrives alone and takes the buffer past 8,192.
    QByteArray head = "HTTP/1.1 204 No Content\r\nx-via-tunnel: 1\r\nX-Pad: ";
    head += QByteArray(8'190 - head.size(), 'a');
    RawTlsResponder responder(kPinned, {head, "\r\n\r\n"});
    EXPECT_EQ(codeOf(runPinned(rawSettings(responder))), "ok");
}

TEST_F(RawHead, LongServerTextIsCut)
{
    const QByteArray serverText = "nginx\x01" + QByteArray(94, 's');
    RawTlsResponder responder(kPinned, {"HTTP/1.1 502 Bad Gateway\r\nServer: " + serverText +
                                        "\r\nContent-Length: 0\r\n\r\n"});
    const ProbeOutcome o = runPinned(rawSettings(responder));
    EXPECT_EQ(codeOf(o), "probe_5xx");
    EXPECT_EQ(o.respServer(), QString("nginx.") + QString(58, QLatin1Char('s')));
    EXPECT_EQ(o.respHead(), std::nullopt);
}

TEST_F(RawHead, ErrorBodyUpToItsLength)
{
    RawTlsResponder responder(kPinned, {"HTTP/1.1 503 Unavailable\r\nContent-Length: 20\r\n\r\n{\"error\":\"do",
                                        "wn now\"}"});
    const ProbeOutcome o = runPinned(rawSettings(responder));
    EXPECT_EQ(codeOf(o), "http_5xx");
    EXPECT_EQ(o.respHead(), QString("{\"error\":\"down now\"}"));
    EXPECT_EQ(o.durationMs(), 0);   // done at the twentieth byte, without waiting
}

TEST_F(RawHead, ErrorBodyWaitsHalfASecond)
{
    // Head and body in one record: the body is there when the head is read,
    // and without a length the probe still waits for more.
    RawTlsResponder responder(kPinned, {"HTTP/1.1 500 Oops\r\n\r\n<html>"});
    PinnedTlsProbe probe(rawSettings(responder));
    start(probe.run(ProbeStopwatch::startNow(clock.uptime()), 1500));
    ASSERT_TRUE(processEventsUntil([&] { return responder.sentAll(); }));
    processEventsUntil([] { return false; }, 100ms);
    advanceTo(499);
    EXPECT_FALSE(result->has_value());
    advanceTo(500);
    const ProbeOutcome& o = outcome();
    EXPECT_EQ(codeOf(o), "http_5xx");
    EXPECT_EQ(o.respHead(), QString("<html>"));
    EXPECT_EQ(o.durationMs(), 500);
}

TEST_F(RawHead, ConnectionClosedBeforeTheHead)
{
    RawTlsResponder responder(kPinned, {"HTTP/1.1 204 No"}, true);
    EXPECT_EQ(codeOf(runPinned(rawSettings(responder))), "other");
}

// --- Through the core double -------------------------------------------------

class ThroughCore : public TunnelProbe {
protected:
    void startCore(const OJson& behaviour)
    {
        mixedPort = freeLoopbackPort();
        core.start(clientStyleConfig(freeLoopbackPort(), mixedPort, {"proxy-1"}), behaviour);
        ASSERT_TRUE(core.waitStarted()) << core.lines().join('\n').toStdString() << core.errorOutput().toStdString();
        backend_double::serveProbePaths(server);
    }
    TunnelProbeSettings viaCore()
    {
        TunnelProbeSettings s = settings();
        s.viaProxy = ProbeProxy{QStringLiteral("127.0.0.1"), mixedPort};
        return s;
    }
    ProbeOutcome probe(TunnelProbeSettings s)
    {
        start(timedTunnelProbe(10'000, std::move(s)));
        return outcome();
    }

    CoreDoubleRun core;
    quint16 mixedPort = 0;
};

TEST_F(ThroughCore, WorkingOutboundPasses)
{
    startCore(OJson::object());
    const ProbeOutcome o = probe(viaCore());
    EXPECT_TRUE(o.ok()) << codeOf(o);
    EXPECT_EQ(o.p2Primary(), QString("ok"));
    const auto requests = server.requestsTo("GET", "/app/v1/generate_204");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].peerAddress, QHostAddress(backend_double::kTunnelExitAddress));
    EXPECT_EQ(requests[0].localAddress, kPinned);
}

TEST_F(ThroughCore, FailingOutboundFails)
{
    startCore({{"outbounds", {{"proxy-1", {{"fail", true}}}}}});
    const ProbeOutcome o = probe(viaCore());
    EXPECT_FALSE(o.ok());
    EXPECT_NE(o.p2Primary(), QString("pending"));
    EXPECT_NE(o.p2Fallback(), QString("pending"));
    EXPECT_EQ(server.count("GET", "/app/v1/generate_204"), 0);
    EXPECT_EQ(server.count("GET", "/generate_204"), 0);
}

TEST_F(ThroughCore, CoreWithoutItsExitAddressGivesNoMark)
{
    startCore({{"outboundSource", ""}});
    // Only the captive check passes: the probe host never saw the exit address.
    const ProbeOutcome o = probe(viaCore());
    EXPECT_TRUE(o.ok());
    EXPECT_TRUE(o.fallbackUsed());
    EXPECT_EQ(o.p2Primary(), QString("no_204"));
}

TEST_F(TunnelProbe, DirectPinnedRequestGetsNoMark)
{
    backend_double::serveProbePaths(server);
    EXPECT_EQ(codeOf(runPinned(settings())), "no_204");
}

// --- The backend double's plain listener and probe paths ---------------------

// One plain GET from a chosen local address: the answer head's raw text,
// or nothing when the connection failed, ended or stayed silent.
QByteArray plainGet(quint16 port, const QByteArray& path, const QHostAddress& source = QHostAddress::LocalHost,
                    std::chrono::milliseconds limit = 2s)
{
    QTcpSocket socket;
    socket.bind(source, 0);
    socket.connectToHost(QHostAddress::LocalHost, port);
    processEventsUntil([&] { return socket.state() == QAbstractSocket::ConnectedState ||
                                    socket.state() == QAbstractSocket::UnconnectedState; }, limit);
    if (socket.state() != QAbstractSocket::ConnectedState)
        return {};
    socket.write("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    QByteArray raw;
    processEventsUntil(
        [&] {
            raw += socket.readAll();
            return raw.contains("\r\n\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
        },
        limit);
    return raw.contains("\r\n\r\n") ? raw : QByteArray();
}

TEST_F(TunnelProbe, ProbePathMarksOnlyTheExitAddress)
{
    backend_double::serveProbePaths(server);
    const QByteArray fromExit = plainGet(server.plainPort(), "/app/v1/generate_204", QHostAddress("127.0.0.9"));
    EXPECT_TRUE(fromExit.startsWith("HTTP/1.1 204")) << fromExit.toStdString();
    EXPECT_TRUE(fromExit.contains("x-via-tunnel: 1\r\n"));
    const QByteArray direct = plainGet(server.plainPort(), "/app/v1/generate_204", QHostAddress("127.0.0.1"));
    EXPECT_TRUE(direct.startsWith("HTTP/1.1 204"));
    EXPECT_FALSE(direct.contains("x-via-tunnel"));
    const auto requests = server.requestsTo("GET", "/app/v1/generate_204");
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].peerAddress, QHostAddress("127.0.0.9"));
    EXPECT_FALSE(requests[0].encrypted);
}

TEST_F(TunnelProbe, PlainListenerFailsLikeTheTlsOne)
{
    const quint16 port = server.plainPort();
    server.answer("GET", "/x", Answer::text(200, "fine"));
    EXPECT_TRUE(plainGet(port, "/x").startsWith("HTTP/1.1 200"));
    for (const auto kind : {Answer::Kind::drop, Answer::Kind::reset, Answer::Kind::hang}) {
        SCOPED_TRACE(static_cast<int>(kind));
        server.answerOnce("GET", "/x", Answer::of(kind));
        EXPECT_EQ(plainGet(port, "/x", QHostAddress::LocalHost, 50ms), QByteArray());
    }
    EXPECT_EQ(server.count("GET", "/x"), 4);
    server.refuse(QHostAddress::LocalHost);
    EXPECT_EQ(plainGet(port, "/x"), QByteArray());
    EXPECT_EQ(server.count("GET", "/x"), 4);
    ASSERT_TRUE(server.resume(QHostAddress::LocalHost));
    EXPECT_TRUE(plainGet(port, "/x").startsWith("HTTP/1.1 200"));
}

}  // namespace
