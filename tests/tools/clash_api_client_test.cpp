// The control-API client against the core double over real loopback sockets.
// Every time limit and restart delay of the client runs on a fake clock.
#include "platform/clash_api_io.h"
#include "platform/plain_http_stream.h"

#include "core_double_harness.h"

#include "core/invalid_argument.h"
#include "core/state_error.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/thrown_text.h"

#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

using namespace std::chrono_literals;

// Printers for failure messages, found by argument lookup beside the types.
static void PrintTo(const NodeDelay& d, std::ostream* os)
{
    static const char* const words[] = {"ok", "timeout", "error", "unavailable"};
    *os << words[static_cast<int>(d.outcome)] << "/" << d.delay;
}

static void PrintTo(const TrafficSnapshot& s, std::ostream* os)
{
    *os << "{up " << s.up << ", down " << s.down << ", totals " << s.uploadTotal << "/" << s.downloadTotal << "}";
}

namespace {

const QString kSecret = QStringLiteral("test-secret-0123456789");
const QString kProbeUrl = QStringLiteral("https://probe.test/app/v1/generate_204");

// Accepts connections, reads what comes and never answers.
class SilentServer {
public:
    SilentServer()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { received += s->readAll(); });
                QObject::connect(s, &QTcpSocket::disconnected, s, [this, s] {
                    ++closed;
                    s->deleteLater();
                });
            }
        });
    }
    QString controller() const { return QStringLiteral("127.0.0.1:%1").arg(server_.serverPort()); }
    bool gotRequest() const { return received.contains("\r\n\r\n"); }

    QByteArray received;
    int closed = 0;

private:
    QTcpServer server_;
};

// Answers every request with a 200 whose body is `{"delay":42}` padded with
// spaces to `bodyBytes`.
class PaddedServer {
public:
    explicit PaddedServer(qsizetype bodyBytes)
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this, bodyBytes] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                auto* head = new QByteArray;
                QObject::connect(s, &QObject::destroyed, [head] { delete head; });
                QObject::connect(s, &QTcpSocket::readyRead, s, [s, head, bodyBytes] {
                    *head += s->readAll();
                    if (!head->contains("\r\n\r\n"))
                        return;
                    head->clear();
                    QByteArray body = R"({"delay":42})";
                    body += QByteArray(bodyBytes - body.size(), ' ');
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             QByteArray::number(body.size()) + "\r\n\r\n" + body);
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString controller() const { return QStringLiteral("127.0.0.1:%1").arg(server_.serverPort()); }

private:
    QTcpServer server_;
};

// The control API's traffic side, played by the test: "/traffic" opens a
// chunked stream that carries the lines the test sends, and "/connections"
// answers the totals the test set. Counts every request by its first line.
class ScriptedControlApi {
public:
    struct Totals {
        qint64 upload = 0;
        qint64 download = 0;
    };

    ScriptedControlApi()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { serve(s); });
                QObject::connect(s, &QTcpSocket::disconnected, s, [this, s] {
                    buffers_.remove(s);
                    s->deleteLater();
                });
            }
        });
    }
    QString controller() const { return QStringLiteral("127.0.0.1:%1").arg(server_.serverPort()); }
    bool streaming() const { return stream_ != nullptr; }
    int asked(const char* prefix) const
    {
        return int(std::count_if(requests_.begin(), requests_.end(),
                                 [&](const QByteArray& r) { return r.startsWith(prefix); }));
    }
    // One line of the open stream, as its own chunk.
    void sendTrafficLine(const QByteArray& line)
    {
        const QByteArray data = line + "\n";
        stream_->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
    }

    Totals totals;

private:
    void serve(QTcpSocket* s)
    {
        QByteArray& pending = buffers_[s];
        pending += s->readAll();
        for (qsizetype end = pending.indexOf("\r\n\r\n"); end >= 0; end = pending.indexOf("\r\n\r\n")) {
            const QByteArray request = pending.left(pending.indexOf("\r\n"));
            pending.remove(0, end + 4);
            requests_ << request;
            if (request.startsWith("GET /traffic ")) {
                stream_ = s;
                s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
            } else if (request.startsWith("GET /connections ")) {
                const QByteArray body = QStringLiteral(R"({"downloadTotal":%1,"uploadTotal":%2,"connections":[]})")
                                            .arg(totals.download)
                                            .arg(totals.upload)
                                            .toUtf8();
                s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         QByteArray::number(body.size()) + "\r\n\r\n" + body);
            } else {
                s->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            }
        }
    }

    QHash<QTcpSocket*, QByteArray> buffers_;
    QPointer<QTcpSocket> stream_;
    QList<QByteArray> requests_;
    // Last, so its connections close while the rest is still there.
    QTcpServer server_;
};

class ClashApiLive : public ::testing::Test {
protected:
    void startDouble(OJson behaviour, const QString& secret = kSecret)
    {
        behaviour["logRequests"] = true;
        apiPort = freeLoopbackPort();
        mixedPort = freeLoopbackPort();
        core.start(clientStyleConfig(apiPort, mixedPort, {"proxy-1", "proxy-2", "proxy-3", "a/b c"}, secret), behaviour);
        ASSERT_TRUE(core.waitStarted()) << core.lines().join('\n').toStdString() << core.errorOutput().toStdString();
    }
    QString controller() const { return QStringLiteral("127.0.0.1:%1").arg(apiPort); }
    std::unique_ptr<ClashApiClient> client(const QString& secret = kSecret)
    {
        auto c = std::make_unique<ClashApiClient>(secret, clock.timerFactory());
        c->configureController(controller());
        return c;
    }
    // The requests the double logged whose method and target start with `prefix`.
    QStringList requests(const QString& prefix)
    {
        QStringList out;
        const QString mark = QStringLiteral("clash api request: ");
        for (const QString& line : core.lines()) {
            const qsizetype at = line.indexOf(mark);
            if (at >= 0 && line.mid(at + mark.size()).startsWith(prefix))
                out << line.mid(at + mark.size());
        }
        return out;
    }
    bool waitForRequests(const QString& prefix, int count)
    {
        return processEventsUntil([&] { return requests(prefix).size() >= count; });
    }

    FakeClock clock;
    CoreDoubleRun core;
    quint16 apiPort = 0;
    quint16 mixedPort = 0;
};

// A client pointed at a listener that never answers.
class ClashApiSilent : public ::testing::Test {
protected:
    ClashApiSilent() { client.configureController(silent.controller()); }

    FakeClock clock;
    SilentServer silent;
    ClashApiClient client{kSecret, clock.timerFactory()};
};

// --- configuration ------------------------------------------------------------

TEST(ClashApiClientSetup, RefusesNonCanonicalControllersAndKeepsTheLastGoodOne)
{
    PaddedServer server(64);
    ClashApiClient client(kSecret);
    EXPECT_NO_THROW(client.configureController(QStringLiteral("127.0.0.1:65535")));
    client.configureController(server.controller());
    for (const char* bad : {"127.0.0.1:65536", "127.0.0.1:0", "127.0.0.1:08080", "localhost:9090", "127.0.0.1:80 "}) {
        try {
            client.configureController(QString::fromLatin1(bad));
            ADD_FAILURE() << bad << " was taken";
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(refusedArgument(e), QStringLiteral("clashApiController: must be canonical 127.0.0.1:<1..65535>"));
        }
    }
    // The client still talks to the last controller it took.
    EXPECT_TRUE(runTask(client.probeAlive(1s)));
}

TEST(ClashApiClientSetup, WithoutAControllerProbesFailQuietlyAndTheStreamRefusesToStart)
{
    ClashApiClient client(kSecret);
    EXPECT_FALSE(runTask(client.probeAlive(1s)));
    EXPECT_EQ(runTask(client.proxyDelay(QStringLiteral("proxy-1"), kProbeUrl, 1000)).outcome,
              NodeDelayOutcome::unavailable);
    EXPECT_FALSE(runTask(client.selectProxy(QStringLiteral("proxy"), QStringLiteral("proxy-1"))));
    try {
        client.startTrafficInBackground();
        ADD_FAILURE() << "the stream started without a controller";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("clash api controller is not configured"));
    }
    // The failed start left no stream behind that would block a switch.
    EXPECT_NO_THROW(client.configureController(QStringLiteral("127.0.0.1:1")));
}

// --- liveness -----------------------------------------------------------------------

TEST_F(ClashApiLive, ProbeAliveIsTrueOnlyWithTheSecretOfARunningCore)
{
    startDouble(nullptr);
    EXPECT_TRUE(runTask(client()->probeAlive(1s)));
    EXPECT_FALSE(runTask(client(QStringLiteral("not-the-secret"))->probeAlive(1s)));   // 401
    ASSERT_TRUE(waitForRequests(QStringLiteral("GET /version"), 2));
    EXPECT_EQ(requests(QStringLiteral("GET /version")), QStringList({"GET /version auth=bearer", "GET /version auth=bearer"}));

    ClashApiClient nobody(kSecret, clock.timerFactory());
    nobody.configureController(QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort()));
    EXPECT_FALSE(runTask(nobody.probeAlive(1s)));
}

TEST_F(ClashApiSilent, ProbeAliveGivesUpAtItsLimitAndAbortsTheRequest)
{
    auto alive = watchTask(client.probeAlive(1000ms));
    ASSERT_TRUE(processEventsUntil([&] { return silent.gotRequest(); }));
    EXPECT_TRUE(silent.received.startsWith("GET /version HTTP/1.1\r\n"));
    EXPECT_TRUE(silent.received.contains("authorization: Bearer " + kSecret.toUtf8() + "\r\n"));
    clock.advance(999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(alive->has_value());
    clock.advance(1ms);
    ASSERT_TRUE(processEventsUntil([&] { return alive->has_value(); }));
    EXPECT_FALSE(**alive);
    EXPECT_TRUE(processEventsUntil([&] { return silent.closed == 1; })) << "the request was not aborted";
}

// A core that takes the traffic request and never answers: the opening gives
// up at 10 s, closes the connection and waits the first step of the ladder.
TEST_F(ClashApiSilent, ATrafficStreamWithoutAnAnswerGivesUpAtTenSecondsAndWaitsToReopen)
{
    client.startTrafficInBackground();
    ASSERT_TRUE(processEventsUntil([&] { return silent.gotRequest(); }));
    EXPECT_EQ(silent.received, "GET /traffic HTTP/1.1\r\nHost: " + silent.controller().toLatin1() +
                                   "\r\nauthorization: Bearer " + kSecret.toUtf8() +
                                   "\r\nConnection: close\r\n\r\n");
    clock.advance(9'999ms);
    drainPostedEvents();
    EXPECT_EQ(clock.nextDue(), 1ms) << "still opening";
    EXPECT_EQ(silent.closed, 0);
    clock.advance(1ms);
    EXPECT_TRUE(processEventsUntil([&] { return clock.nextDue() == 1000ms; })) << "the restart is armed";
    EXPECT_TRUE(processEventsUntil([&] { return silent.closed == 1; })) << "the request was not aborted";
    runTask(client.stop());
}

// --- delay test ----------------------------------------------------------------------

TEST_F(ClashApiLive, DelayTestsGiveTheCoresVerdict)
{
    startDouble({{"outbounds", {{"proxy-1", {{"delayMs", 5}}}, {"proxy-2", {{"fail", true}}},
                                {"proxy-3", {{"delayMs", 40}}}, {"a/b c", {{"delayMs", 7}}}}}});
    auto c = client();
    struct Case {
        const char* tag;
        int timeoutMs;
        NodeDelay expected;
    };
    const Case cases[] = {
        {"proxy-1", 1000, {NodeDelayOutcome::ok, 5}},
        {"proxy-2", 1000, {NodeDelayOutcome::error, 0}},     // 503
        {"proxy-3", 10, {NodeDelayOutcome::timeout, 0}},     // 504: slower than the request allows
        {"a/b c", 1000, {NodeDelayOutcome::ok, 7}},          // one path segment
        {"no-such-node", 1000, {NodeDelayOutcome::unavailable, 0}},   // 404
    };
    for (const Case& t : cases)
        EXPECT_EQ(runTask(c->proxyDelay(QString::fromUtf8(t.tag), kProbeUrl, t.timeoutMs)), t.expected) << t.tag;

    ASSERT_TRUE(waitForRequests(QStringLiteral("GET /proxies/"), 5));
    EXPECT_TRUE(requests(QStringLiteral("GET /proxies/a")).contains(
        "GET /proxies/a%2Fb%20c/delay?url=https%3A%2F%2Fprobe.test%2Fapp%2Fv1%2Fgenerate_204&timeout=1000 auth=bearer"));
    EXPECT_EQ(runTask(client(QStringLiteral("not-the-secret"))->proxyDelay(QStringLiteral("proxy-1"), kProbeUrl, 1000)),
              (NodeDelay{NodeDelayOutcome::unavailable, 0}));   // 401
}

TEST_F(ClashApiLive, AHangingDelayTestEndsUnavailableAtTheClampedTimeoutPlusOneAndAHalfSeconds)
{
    startDouble({{"outbounds", {{"proxy-3", {{"hang", true}}}}}});
    auto c = client();
    struct Case {
        int timeoutMs;
        const char* sent;
        Millis limit;
    };
    const Case cases[] = {
        {0, "timeout=1", 1501ms},
        {700, "timeout=700", 2200ms},
        {100000, "timeout=32767", 34267ms},
    };
    int sentSoFar = 0;
    for (const Case& t : cases) {
        auto delay =
            watchTask(c->proxyDelay(QStringLiteral("proxy-3"), QStringLiteral("http://x.test/?a=1&b=2"), t.timeoutMs));
        ASSERT_TRUE(waitForRequests(QStringLiteral("GET /proxies/proxy-3/delay"), ++sentSoFar));
        EXPECT_EQ(requests(QStringLiteral("GET /proxies/proxy-3/delay")).last(),
                  QStringLiteral("GET /proxies/proxy-3/delay?url=http%3A%2F%2Fx.test%2F%3Fa%3D1%26b%3D2&%1 auth=bearer")
                      .arg(QString::fromLatin1(t.sent)));
        clock.advance(t.limit - 1ms);
        QCoreApplication::processEvents();
        EXPECT_FALSE(delay->has_value()) << t.timeoutMs;
        clock.advance(1ms);
        ASSERT_TRUE(processEventsUntil([&] { return delay->has_value(); })) << t.timeoutMs;
        EXPECT_EQ(**delay, (NodeDelay{NodeDelayOutcome::unavailable, 0}));
    }
}

TEST_F(ClashApiLive, DelayTestsRunSideBySideAndEndWhenTheClientGoes)
{
    startDouble({{"outbounds", {{"proxy-1", {{"delayMs", 5}}}, {"proxy-3", {{"hang", true}}}}}});
    auto c = client();
    // More hanging tests than one HTTP manager keeps connections to one host.
    std::vector<std::shared_ptr<std::optional<NodeDelay>>> hanging;
    for (int i = 0; i < 7; ++i)
        hanging.push_back(watchTask(c->proxyDelay(QStringLiteral("proxy-3"), kProbeUrl, 5000)));
    auto quick = watchTask(c->proxyDelay(QStringLiteral("proxy-1"), kProbeUrl, 5000));
    ASSERT_TRUE(processEventsUntil([&] { return quick->has_value(); })) << "queued behind the hanging tests";
    EXPECT_EQ(**quick, (NodeDelay{NodeDelayOutcome::ok, 5}));
    ASSERT_TRUE(waitForRequests(QStringLiteral("GET /proxies/proxy-3/delay"), 7));
    for (const auto& h : hanging)
        EXPECT_FALSE(h->has_value());

    c.reset();
    ASSERT_TRUE(processEventsUntil([&] {
        return std::all_of(hanging.begin(), hanging.end(), [](const auto& h) { return h->has_value(); });
    }));
    for (const auto& h : hanging)
        EXPECT_EQ((*h)->outcome, NodeDelayOutcome::unavailable);
}

// --- node selection ---------------------------------------------------------------

TEST_F(ClashApiLive, SelectProxySwitchesOnlyToAMemberOfTheGroup)
{
    startDouble(nullptr);
    auto c = client();
    const auto now = [&] { return httpCall(apiPort, "GET", "/proxies", kSecret).json()["proxies"]["proxy"]["now"]; };

    EXPECT_TRUE(runTask(c->selectProxy(QStringLiteral("proxy"), QStringLiteral("proxy-2"))));
    EXPECT_EQ(now(), "proxy-2");
    EXPECT_FALSE(runTask(c->selectProxy(QStringLiteral("proxy"), QStringLiteral("proxy-9"))));   // 400
    EXPECT_FALSE(runTask(c->selectProxy(QStringLiteral("no group"), QStringLiteral("proxy-1"))));  // 404
    EXPECT_EQ(now(), "proxy-2");
    ASSERT_TRUE(waitForRequests(QStringLiteral("PUT"), 3));
    EXPECT_EQ(requests(QStringLiteral("PUT")), QStringList({"PUT /proxies/proxy auth=bearer", "PUT /proxies/proxy auth=bearer",
                                                            "PUT /proxies/no%20group auth=bearer"}));

    ClashApiClient refused(kSecret, clock.timerFactory());
    refused.configureController(QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort()));
    EXPECT_FALSE(runTask(refused.selectProxy(QStringLiteral("proxy"), QStringLiteral("proxy-1"))));
}

TEST(ClashApiCap, AnAnswerPastTheControlCapIsRefusedAndLogged)
{
    struct Case {
        const char* name;
        qsizetype bodyBytes;
        bool refused;
    };
    for (const Case c : {Case{"at the cap", kControlApiCapBytes, false},
                         Case{"one byte over", kControlApiCapBytes + 1, true},
                         Case{"far over", 4 * kControlApiCapBytes, true}}) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        PaddedServer server(c.bodyBytes);
        ClashApiClient client(kSecret, clock.timerFactory());
        client.configureController(server.controller());
        QStringList logged;
        client.setLog([&logged](const QString& line) { logged << line; });

        EXPECT_EQ(runTask(client.probeAlive(1s)), !c.refused);
        const NodeDelay delay = runTask(client.proxyDelay(QStringLiteral("proxy-1"), kProbeUrl, 2'000));
        EXPECT_EQ(delay.outcome, c.refused ? NodeDelayOutcome::unavailable : NodeDelayOutcome::ok);
        EXPECT_EQ(runTask(client.selectProxy(QStringLiteral("proxy"), QStringLiteral("proxy-1"))), !c.refused);

        const QString cap = QStringLiteral(": answer body over the control API cap of 65536 bytes — connection closed");
        const QStringList expected = c.refused ? QStringList{"clash api: GET /version" + cap,
                                                             "clash api: GET /proxies/proxy-1/delay" + cap,
                                                             "clash api: PUT /proxies/proxy" + cap}
                                               : QStringList{};
        EXPECT_EQ(logged, expected);
    }
}

TEST_F(ClashApiSilent, SelectProxyGivesUpAfterThreeSecondsOfSilence)
{
    auto selected = watchTask(client.selectProxy(QStringLiteral("proxy"), QStringLiteral("proxy-1")));
    ASSERT_TRUE(processEventsUntil([&] { return silent.received.endsWith(R"({"name":"proxy-1"})"); }));
    EXPECT_TRUE(silent.received.startsWith("PUT /proxies/proxy HTTP/1.1\r\n"));
    EXPECT_TRUE(silent.received.contains("Content-Type: application/json; charset=utf-8\r\n"));
    clock.advance(2999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(selected->has_value());
    clock.advance(1ms);
    ASSERT_TRUE(processEventsUntil([&] { return selected->has_value(); }));
    EXPECT_FALSE(**selected);
}

TEST_F(ClashApiLive, AnEmptySecretSendsNoAuthorization)
{
    startDouble(nullptr, QString());
    auto c = client(QString());
    EXPECT_TRUE(runTask(c->probeAlive(1s)));
    EXPECT_TRUE(runTask(c->selectProxy(QStringLiteral("proxy"), QStringLiteral("proxy-3"))));
    ASSERT_TRUE(waitForRequests(QString(), 2));
    EXPECT_EQ(requests(QString()), QStringList({"GET /version auth=none", "PUT /proxies/proxy auth=none"}));
}

// --- traffic stream ----------------------------------------------------------------

class ClashTrafficLive : public ClashApiLive {
protected:
    void follow(ClashApiClient& c)
    {
        QObject::connect(&c, &ClashApiClient::snapshots, [this](TrafficSnapshot s) { got.push_back(s); });
        c.setOnTrafficStreamDown([this] { ++downCalls; });
        c.startTrafficInBackground();
    }
    // Waits until the client has asked for "/traffic" `opens` times and armed
    // its restart with the fake clock's next timer due after `delay`.
    bool waitForRestart(int opens, Millis delay)
    {
        return processEventsUntil(
            [&] { return requests(QStringLiteral("GET /traffic")).size() == opens && clock.nextDue() == delay; });
    }

    std::vector<TrafficSnapshot> got;
    int downCalls = 0;
};

TEST_F(ClashTrafficLive, SnapshotsCarryTheNewestSpeedsAndTheTotalsOnePerTotalsRequest)
{
    OJson lines = OJson::array();
    for (int i = 1; i <= 150; ++i)
        lines.push_back(QStringLiteral("{\"up\":%1,\"down\":%2}").arg(i).arg(1000 + i).toStdString());
    startDouble({{"trafficIntervalMs", 20}, {"connectionsDelayMs", 200}, {"trafficLines", lines}});
    EchoServer echo;
    QTcpSocket tunnel;
    ASSERT_EQ(httpConnect(tunnel, mixedPort, echo.port()), "HTTP/1.1 200 Connection established");
    ASSERT_EQ(roundTrip(tunnel, QByteArray(1234, 'x')), QByteArray(1234, 'x'));
    const OJson totals = httpCall(apiPort, "GET", "/connections", kSecret).json();

    auto c = client();
    follow(*c);
    ASSERT_TRUE(processEventsUntil([&] { return got.size() >= 2; }));
    runTask(c->stop());

    for (const TrafficSnapshot& s : got) {
        EXPECT_EQ(s.down, s.up + 1000) << "up and down of one line";
        EXPECT_EQ(s.uploadTotal, totals["uploadTotal"].get<qint64>());
        EXPECT_EQ(s.downloadTotal, totals["downloadTotal"].get<qint64>());
    }
    EXPECT_GT(got[0].uploadTotal, 0);
    // Lines arrive every 20 ms while each totals request takes 200 ms: every
    // snapshot carries the line of its moment, not the one that started it.
    EXPECT_GT(got[0].up, 1);
    EXPECT_GT(got[1].up, got[0].up + 1);
}

// An idle tunnel asks the core for its totals once: a second without a byte
// either way reuses the last ones read, and the first busy second asks again.
// The core's seconds come one at a time, each after the snapshot of the one
// before, so no two lines are ever read as one.
TEST(ClashTrafficScripted, QuietSecondsReuseTheTotalsAndABusyOneAsksAgain)
{
    FakeClock clock;
    ScriptedControlApi api;
    ClashApiClient c(kSecret, clock.timerFactory());
    c.configureController(api.controller());
    std::vector<TrafficSnapshot> got;
    QObject::connect(&c, &ClashApiClient::snapshots, [&got](TrafficSnapshot s) { got.push_back(s); });
    c.startTrafficInBackground();
    ASSERT_TRUE(processEventsUntil([&] { return api.streaming(); }));

    struct Second {
        const char* name;
        qint64 up;
        qint64 down;
        ScriptedControlApi::Totals core;   // the core's totals during that second
        int asked;                         // "/connections" requests by its snapshot
        TrafficSnapshot expected;
    };
    const Second seconds[] = {
        {"first, nothing to reuse", 0, 0, {777, 777}, 1, {0, 0, 777, 777}},
        {"quiet", 0, 0, {777, 777}, 1, {0, 0, 777, 777}},
        {"quiet again", 0, 0, {777, 777}, 1, {0, 0, 777, 777}},
        {"busy", 7, 8, {784, 785}, 2, {7, 8, 784, 785}},
        {"quiet after the busy one", 0, 0, {784, 785}, 2, {0, 0, 784, 785}},
        {"quiet again after it", 0, 0, {784, 785}, 2, {0, 0, 784, 785}},
    };
    for (const Second& s : seconds) {
        SCOPED_TRACE(s.name);
        api.totals = s.core;
        const std::size_t before = got.size();
        api.sendTrafficLine(QStringLiteral("{\"up\":%1,\"down\":%2}").arg(s.up).arg(s.down).toUtf8());
        ASSERT_TRUE(processEventsUntil([&] { return got.size() > before; }));
        EXPECT_EQ(got.size(), before + 1);
        EXPECT_EQ(got.back(), s.expected);
        EXPECT_EQ(api.asked("GET /connections "), s.asked);
    }
    runTask(c.stop());
    EXPECT_EQ(api.asked("GET /traffic "), 1);
}

TEST_F(ClashTrafficLive, ALineWithoutCountersGivesZeros)
{
    startDouble({{"trafficIntervalMs", 20}, {"trafficLines", {R"({"up":7,"down":8})", "not json", "{}"}}});
    auto c = client();
    follow(*c);
    ASSERT_TRUE(processEventsUntil([&] { return !got.empty() && got.back().up == 0 && got.back().down == 0; }))
        << "last snapshot: " << ::testing::PrintToString(got.empty() ? TrafficSnapshot{-1, -1, 0, 0} : got.back());
}

TEST_F(ClashTrafficLive, AStreamThatEndsAfterItsLinesIsReopenedAfterOneSecondEachTime)
{
    startDouble({{"trafficIntervalMs", 20}, {"trafficCloseAfterLines", 1}});
    auto c = client();
    follow(*c);
    for (int opens = 1; opens <= 3; ++opens) {
        // Each stream brought a line before it ended, so the ladder starts over.
        ASSERT_TRUE(waitForRestart(opens, 1000ms)) << "open " << opens;
        clock.advance(999ms);
        EXPECT_EQ(clock.nextDue(), 1ms);
        clock.advance(1ms);
    }
    ASSERT_TRUE(waitForRequests(QStringLiteral("GET /traffic"), 4));
    EXPECT_EQ(downCalls, 0);
    EXPECT_FALSE(got.empty());
}

// A core that never ends its traffic line: the stream holds no more than the
// line's cap and the stream's three small buffers, by its own count in the
// log line that says so once per stream, and is reopened on the ladder of
// failures.
TEST_F(ClashTrafficLive, AnEndlessLineDropsTheStreamAtTheCapWithoutHoldingMore)
{
    startDouble({{"trafficEndlessLine", true}});
    auto c = client();
    QStringList logged;
    c->setLog([&logged](const QString& line) { logged << line; });
    follow(*c);
    const QRegularExpression said(QStringLiteral(
        "^clash api: GET /traffic: a line over the cap of 65536 bytes, the stream held (\\d+) bytes — stream dropped$"));
    int opens = 0;
    for (const Millis delay : {1000ms, 2000ms, 4000ms}) {
        ASSERT_TRUE(waitForRestart(++opens, delay)) << "open " << opens << "\n" << logged.join('\n').toStdString();
        ASSERT_EQ(logged.size(), opens);
        const QRegularExpressionMatch match = said.match(logged.last());
        ASSERT_TRUE(match.hasMatch()) << logged.last().toStdString();
        const qint64 held = match.captured(1).toLongLong();
        EXPECT_GT(held, 65'536);
        EXPECT_LE(held, 65'536 + 1 + 3 * PlainHttpStream::kBufferBytes) << "open " << opens;
        clock.advance(delay);
    }
    EXPECT_TRUE(got.empty());
}

TEST_F(ClashTrafficLive, ARefusedStreamBacksOffAndReportsTheStreamDownFromTheThirdFailure)
{
    startDouble(nullptr);
    auto c = client(QStringLiteral("not-the-secret"));   // every "/traffic" answers 401
    follow(*c);
    struct Step {
        Millis delay;
        int downCallsBefore;
    };
    const Step steps[] = {{1000ms, 0}, {2000ms, 0}, {4000ms, 1}, {8000ms, 2}};
    int opens = 0;
    for (const Step& s : steps) {
        ASSERT_TRUE(waitForRestart(++opens, s.delay)) << "open " << opens;
        EXPECT_EQ(downCalls, s.downCallsBefore) << "after failure " << opens;
        clock.advance(s.delay);
    }
    EXPECT_TRUE(got.empty());
    // Still wanted through the failures: a switch is refused.
    EXPECT_THROW(c->configureController(QStringLiteral("127.0.0.1:1")), StateError);
}

TEST_F(ClashTrafficLive, StopEndsTheStreamAndLateWorkPublishesNothing)
{
    // Totals never come: only the client's 3 s limit ends a snapshot's request.
    startDouble({{"trafficIntervalMs", 20}, {"connectionsDelayMs", 600000}, {"trafficLines", {R"({"up":3,"down":4})"}}});
    auto c = client();
    follow(*c);
    ASSERT_TRUE(waitForRequests(QStringLiteral("GET /connections"), 1));
    try {
        c->configureController(QStringLiteral("127.0.0.1:1"));
        ADD_FAILURE() << "switched while the stream runs";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("clash api traffic must stop before endpoint switch"));
    }
    clock.advance(3000ms);
    ASSERT_TRUE(processEventsUntil([&] { return got.size() == 1; }));
    EXPECT_EQ(got[0], (TrafficSnapshot{3, 4, 0, 0})) << "totals that cannot be read are zeros";

    // A new stream, stopped while its snapshot waits for the totals.
    runTask(c->stop());
    c->startTrafficInBackground();
    ASSERT_TRUE(waitForRequests(QStringLiteral("GET /connections"), 2));
    runTask(c->stop());
    c->configureController(QStringLiteral("127.0.0.1:1"));   // stopped: the switch is allowed
    clock.advance(3000ms);
    processEventsUntil([] { return false; }, 20ms);
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(clock.pendingTimers(), 0) << "no restart after a stop";
}

}  // namespace
