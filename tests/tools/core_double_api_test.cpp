// The core double's control API and inbound, over real loopback sockets.
#include "core_double_harness.h"

#include "support/run_task.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

inline namespace core_double_api_test_local {

const QString kSecret = QStringLiteral("test-secret-0123456789");

class CoreDoubleApi : public ::testing::Test {
protected:
    void startDouble(const OJson& behaviour, const QStringList& tags = {"proxy-1", "proxy-2", "proxy-3", "a/b c"})
    {
        apiPort = freeLoopbackPort();
        mixedPort = freeLoopbackPort();
        core.start(clientStyleConfig(apiPort, mixedPort, tags, kSecret), behaviour);
        ASSERT_TRUE(core.waitStarted()) << core.lines().join('\n').toStdString() << core.errorOutput().toStdString();
    }
    HttpAnswer get(const QByteArray& target, std::chrono::milliseconds limit = 3s)
    {
        return httpCall(apiPort, "GET", target, kSecret, {}, limit);
    }

    CoreDoubleRun core;
    quint16 apiPort = 0;
    quint16 mixedPort = 0;
};

}  // namespace core_double_api_test_local

TEST_F(CoreDoubleApi, AnswersVersionProxiesAndRefusesWithoutTheSecret)
{
    startDouble(nullptr);
    const HttpAnswer version = get("/version");
    EXPECT_EQ(version.status, 200);
    EXPECT_TRUE(version.json().contains("version"));

    for (const QString& wrong : {QString(), QStringLiteral("not-the-secret")}) {
        const HttpAnswer refused = httpCall(apiPort, "GET", "/version", wrong);
        EXPECT_EQ(refused.status, 401);
        EXPECT_EQ(refused.json(), (OJson{{"message", "Unauthorized"}}));
    }

    const OJson proxies = get("/proxies").json()["proxies"];
    EXPECT_EQ(proxies["proxy"]["type"], "Selector");
    EXPECT_EQ(proxies["proxy"]["now"], "proxy-1");
    EXPECT_EQ(proxies["proxy"]["all"], (OJson{"proxy-1", "proxy-2", "proxy-3", "a/b c"}));
    EXPECT_EQ(proxies["proxy-2"]["type"], "VLESS");
    EXPECT_EQ(proxies["direct"]["type"], "Direct");

    // A tag with a slash and a blank travels percent-encoded as one segment.
    const HttpAnswer odd = get("/proxies/a%2Fb%20c");
    EXPECT_EQ(odd.status, 200);
    EXPECT_EQ(odd.json()["name"], "a/b c");
    EXPECT_EQ(get("/proxies/nope").status, 404);
}

TEST_F(CoreDoubleApi, SelectsOnlyMembersOfASelector)
{
    startDouble(nullptr);
    struct Case { const char* target; const char* body; int status; };
    const Case cases[] = {
        {"/proxies/proxy", R"({"name":"proxy-3"})", 204},
        {"/proxies/proxy", R"({"name":"direct"})", 400},      // not a member
        {"/proxies/proxy-1", R"({"name":"proxy-2"})", 400},   // not a selector
        {"/proxies/proxy", R"({"nam":"proxy-2"})", 400},      // body without a name
        {"/proxies/proxy", "not json", 400},
        {"/proxies/missing", R"({"name":"proxy-2"})", 404},
    };
    for (const Case& c : cases)
        EXPECT_EQ(httpCall(apiPort, "PUT", c.target, kSecret, c.body).status, c.status) << c.target << " " << c.body;
    EXPECT_EQ(get("/proxies/proxy").json()["now"], "proxy-3");
}

TEST_F(CoreDoubleApi, DelayTestFollowsTheScriptAndChecksTheTimeout)
{
    startDouble({{"defaultDelayMs", 20},
                 {"outbounds", {{"proxy-1", {{"delayMs", 35}}}, {"proxy-2", {{"fail", true}}},
                                {"proxy-3", {{"delayMs", 400}}}, {"a/b c", {{"hang", true}}}}}});
    struct Case { const char* target; int status; OJson body; };
    const Case cases[] = {
        {"/proxies/proxy-1/delay?timeout=5000&url=http%3A%2F%2Fprobe.test%2F", 200, {{"delay", 35}}},
        {"/proxies/proxy/delay?timeout=5000&url=http%3A%2F%2Fprobe.test%2F", 200, {{"delay", 35}}},   // the group's choice
        {"/proxies/direct/delay?timeout=32767&url=x", 200, {{"delay", 20}}},
        {"/proxies/proxy-2/delay?timeout=5000&url=x", 503, {{"message", "An error occurred in the delay test"}}},
        {"/proxies/proxy-3/delay?timeout=100&url=x", 504, {{"message", "Timeout"}}},
        {"/proxies/proxy-1/delay?url=x", 400, {{"message", "Body invalid"}}},
        {"/proxies/proxy-1/delay?timeout=abc&url=x", 400, {{"message", "Body invalid"}}},
        {"/proxies/proxy-1/delay?timeout=32768&url=x", 400, {{"message", "Body invalid"}}},
        {"/proxies/nope/delay?timeout=100&url=x", 404, {{"message", "Resource not found"}}},
    };
    for (const Case& c : cases) {
        const HttpAnswer a = get(c.target);
        EXPECT_EQ(a.status, c.status) << c.target;
        EXPECT_EQ(a.json(), c.body) << c.target;
    }
    // A hanging outbound never answers; the client's own limit has to end it.
    EXPECT_EQ(get("/proxies/a%2Fb%20c/delay?timeout=100&url=x", 400ms).status, 0);
}

TEST_F(CoreDoubleApi, ConnectReachesTheEchoServerAndTheBytesAreCounted)
{
    startDouble({{"trafficIntervalMs", 50}, {"statIntervalMs", 100}});
    EchoServer echo;

    // The traffic stream, read the way the client reads it: Qt's HTTP client, line by line.
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/traffic").arg(apiPort)));
    request.setRawHeader("authorization", "Bearer " + kSecret.toUtf8());
    std::unique_ptr<QNetworkReply> stream(nam.get(request));
    qint64 up = 0, down = 0;
    int lines = 0;
    QObject::connect(stream.get(), &QNetworkReply::readyRead, [&] {
        while (stream->canReadLine()) {
            const OJson j = OJson::parse(stream->readLine().toStdString(), nullptr, false);
            ASSERT_TRUE(j.is_object() && j["up"].is_number_integer() && j["down"].is_number_integer());
            up += j["up"].get<qint64>();
            down += j["down"].get<qint64>();
            ++lines;
        }
    });
    ASSERT_TRUE(processEventsUntil([&] { return lines >= 1; }, 3s));
    EXPECT_EQ(stream->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);

    QTcpSocket tunnel;
    EXPECT_EQ(httpConnect(tunnel, mixedPort, echo.port()), "HTTP/1.1 200 Connection established");
    const QByteArray payload(3000, 'x');
    EXPECT_EQ(roundTrip(tunnel, payload), payload);

    // The stream carries per-interval deltas: their sum is what went through.
    EXPECT_TRUE(processEventsUntil([&] { return up == 3000 && down == 3000; }, 3s)) << up << " " << down;
    const OJson book = get("/connections").json();
    EXPECT_EQ(book["uploadTotal"], 3000);
    EXPECT_EQ(book["downloadTotal"], 3000);
    ASSERT_EQ(book["connections"].size(), 1u);
    EXPECT_EQ(book["connections"][0]["chains"], (OJson{"proxy-1", "proxy"}));
    EXPECT_EQ(book["connections"][0]["metadata"]["destinationPort"], std::to_string(echo.port()));

    // The statistics line reports the connection with the fields the client parses.
    ASSERT_TRUE(core.waitForLine(QStringLiteral("conn_ok=1")));
    const QRegularExpression stat(QStringLiteral(
        "^[+-]\\d{4} \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} INFO tarnwick_stat v=1 dns_ok=\\d+ dns_fail=\\d+ dns_pipe=\\d+ "
        "dns_cancel=\\d+ dns_timeout=\\d+ dns_other=\\d+ conn_ok=\\d+ conn_fail=\\d+$"));
    for (const QString& l : core.lines()) {
        if (l.contains(QStringLiteral("tarnwick_stat "))) {
            EXPECT_TRUE(stat.match(l).hasMatch()) << l.toStdString();
        }
    }
    EXPECT_TRUE(core.waitForLine(QStringLiteral("outbound/vless[proxy-1]: outbound connection to 127.0.0.1:")));

    // DELETE /connections ends the tunnel.
    EXPECT_EQ(httpCall(apiPort, "DELETE", "/connections", kSecret).status, 204);
    EXPECT_TRUE(processEventsUntil([&] { return tunnel.state() == QAbstractSocket::UnconnectedState; }, 3s));
    EXPECT_TRUE(processEventsUntil([&] { return get("/connections").json()["connections"].empty(); }, 3s));
}

TEST_F(CoreDoubleApi, Socks5WithUserAndPasswordReachesTheEchoServer)
{
    apiPort = freeLoopbackPort();
    mixedPort = freeLoopbackPort();
    OJson config = clientStyleConfig(apiPort, mixedPort, {"proxy-1"}, kSecret);
    config["inbounds"][1]["users"] = {{{"username", "tg"}, {"password", "pw-123456"}}};
    core.start(config);
    ASSERT_TRUE(core.waitStarted());
    EchoServer echo;

    auto socksConnect = [&](QTcpSocket& s, const QByteArray& password) {
        s.connectToHost(QHostAddress::LocalHost, mixedPort);
        s.write(QByteArray("\x05\x01\x02", 3));
        QByteArray in;
        processEventsUntil([&] { in += s.readAll(); return in.size() >= 2; }, 3s);
        if (in != QByteArray("\x05\x02", 2))
            return QByteArray("greeting:") + in.toHex();
        s.write(QByteArray("\x01\x02tg", 4) + char(password.size()) + password);
        in.clear();
        processEventsUntil([&] { in += s.readAll(); return in.size() >= 2 || s.state() == QAbstractSocket::UnconnectedState; }, 3s);
        if (in != QByteArray("\x01\x00", 2))
            return QByteArray("auth:") + in.toHex();
        const quint16 p = echo.port();
        s.write(QByteArray("\x05\x01\x00\x01\x7f\x00\x00\x01", 8) + char(p >> 8) + char(p & 0xff));
        in.clear();
        processEventsUntil([&] { in += s.readAll(); return in.size() >= 10; }, 3s);
        return QByteArray("reply:") + in.left(2).toHex();
    };

    QTcpSocket good;
    EXPECT_EQ(socksConnect(good, "pw-123456"), "reply:0500");
    EXPECT_EQ(roundTrip(good, "hello through socks"), "hello through socks");

    QTcpSocket bad;
    EXPECT_EQ(socksConnect(bad, "wrong-pass"), "auth:0101");
    EXPECT_EQ(echo.accepted(), 1);
}

TEST_F(CoreDoubleApi, FailedOutboundsAreRefusedAndCounted)
{
    startDouble({{"statIntervalMs", 100}, {"outbounds", {{"proxy-2", {{"fail", true}}}, {"proxy-3", {{"hang", true}}}}}});
    const quint16 closedPort = freeLoopbackPort();
    EchoServer echo;

    // Destination not listening: the real dial error, counted as a failed connection.
    QTcpSocket refused;
    EXPECT_EQ(httpConnect(refused, mixedPort, closedPort), "HTTP/1.1 502 Bad Gateway");
    EXPECT_TRUE(core.waitForLine(QStringLiteral("connection: open connection to 127.0.0.1:%1 using outbound/vless[proxy-1]: "
                                                "dial tcp 127.0.0.1:%1: connect: connection refused").arg(closedPort)));

    // A scripted failing node refuses even a reachable destination.
    EXPECT_EQ(httpCall(apiPort, "PUT", "/proxies/proxy", kSecret, R"({"name":"proxy-2"})").status, 204);
    QTcpSocket failing;
    EXPECT_EQ(httpConnect(failing, mixedPort, echo.port()), "HTTP/1.1 502 Bad Gateway");
    int failed = 0;
    EXPECT_TRUE(processEventsUntil([&] {
        failed = 0;
        for (const QString& l : core.lines()) {
            const auto m = QRegularExpression(QStringLiteral("tarnwick_stat .*conn_fail=(\\d+)")).match(l);
            failed += m.hasMatch() ? m.captured(1).toInt() : 0;
        }
        return failed == 2;
    }, 3s)) << failed;

    // A hanging node holds the connection without an answer.
    EXPECT_EQ(httpCall(apiPort, "PUT", "/proxies/proxy", kSecret, R"({"name":"proxy-3"})").status, 204);
    QTcpSocket hanging;
    hanging.connectToHost(QHostAddress::LocalHost, mixedPort);
    hanging.write("CONNECT 127.0.0.1:" + QByteArray::number(echo.port()) + " HTTP/1.1\r\n\r\n");
    processEventsUntil([] { return false; }, 200ms);
    EXPECT_EQ(hanging.bytesAvailable(), 0);
    EXPECT_EQ(hanging.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(echo.accepted(), 0);
}

TEST_F(CoreDoubleApi, TrafficStreamCanBeToldToEnd)
{
    startDouble({{"trafficIntervalMs", 30}, {"trafficCloseAfterLines", 2}});
    const HttpAnswer a = get("/traffic");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.headers.value("transfer-encoding"), "chunked");
    // Two chunks of one line each, then the end of the body.
    const QList<QByteArray> parts = a.body.split('\n');
    int lines = 0;
    for (const QByteArray& p : parts)
        lines += p.startsWith("{\"up\":") ? 1 : 0;
    EXPECT_EQ(lines, 2);
    EXPECT_TRUE(a.body.endsWith("0\r\n\r\n"));
}

TEST_F(CoreDoubleApi, PlainHttpRequestsGoOutInOriginFormWithoutProxyHeaders)
{
    apiPort = freeLoopbackPort();
    mixedPort = freeLoopbackPort();
    OJson config = clientStyleConfig(apiPort, mixedPort, {"proxy-1"}, kSecret);
    config["inbounds"][1]["users"] = {{{"username", "u"}, {"password", "p-secret"}}};
    core.start(config);
    ASSERT_TRUE(core.waitStarted());
    EchoServer echo;   // answers with the request it received

    auto send = [&](QTcpSocket& s, const QByteArray& auth) {
        s.connectToHost(QHostAddress::LocalHost, mixedPort);
        s.write("GET http://127.0.0.1:" + QByteArray::number(echo.port()) + "/probe?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                + auth + "Proxy-Connection: keep-alive\r\nX-Kept: yes\r\n\r\n");
        QByteArray in;
        processEventsUntil([&] { in += s.readAll(); return in.contains("\r\n\r\n"); }, 3s);
        return in;
    };
    QTcpSocket anonymous;
    EXPECT_TRUE(send(anonymous, {}).startsWith("HTTP/1.1 407 Proxy Authentication Required\r\n"));

    QTcpSocket authorised;
    const QByteArray forwarded = send(authorised, "Proxy-Authorization: Basic " + QByteArray("u:p-secret").toBase64() + "\r\n");
    EXPECT_TRUE(forwarded.startsWith("GET /probe?x=1 HTTP/1.1\r\n")) << forwarded.toStdString();
    EXPECT_TRUE(forwarded.contains("X-Kept: yes\r\n"));
    EXPECT_FALSE(forwarded.toLower().contains("proxy-")) << forwarded.toStdString();
    EXPECT_EQ(echo.accepted(), 1);
}

TEST_F(CoreDoubleApi, UrlTestGroupUsesItsQuickestMember)
{
    apiPort = freeLoopbackPort();
    mixedPort = freeLoopbackPort();
    OJson config = clientStyleConfig(apiPort, mixedPort, {"proxy-1", "proxy-2", "proxy-3"}, kSecret);
    config["outbounds"].push_back({{"type", "urltest"}, {"tag", "auto"}, {"outbounds", {"proxy-1", "proxy-2", "proxy-3"}}});
    core.start(config, {{"outbounds", {{"proxy-1", {{"delayMs", 300}}}, {"proxy-2", {{"fail", true}}}, {"proxy-3", {{"delayMs", 40}}}}}});
    ASSERT_TRUE(core.waitStarted());
    const OJson group = get("/proxies/auto").json();
    EXPECT_EQ(group["type"], "URLTest");
    EXPECT_EQ(group["now"], "proxy-3");
    EXPECT_EQ(get("/proxies/auto/delay?timeout=1000&url=x").json(), (OJson{{"delay", 40}}));
    EXPECT_EQ(httpCall(apiPort, "PUT", "/proxies/auto", kSecret, R"({"name":"proxy-1"})").status, 400);   // not a selector
}

TEST_F(CoreDoubleApi, TunInboundServedAsAProxyWhenGivenAStandInPort)
{
    const quint16 tunPort = freeLoopbackPort();
    startDouble({{"tunStandIn", tunPort}});
    ASSERT_TRUE(core.waitStarted());
    EXPECT_TRUE(core.waitForLine(QStringLiteral("inbound/mixed[tun-in]: tcp server started at 127.0.0.1:%1").arg(tunPort)));
    EchoServer echo;
    QTcpSocket tunnel;
    EXPECT_EQ(httpConnect(tunnel, tunPort, echo.port()), "HTTP/1.1 200 Connection established");
    EXPECT_EQ(roundTrip(tunnel, "through the tunnel"), "through the tunnel");
}

TEST(CoreDoubleTunStandIn, PortOutsideTheRangeEndsTheRun)
{
    for (const OJson& bad : {OJson(0), OJson(65536), OJson("8080"), OJson(12.5)}) {
        CoreDoubleRun core;
        core.start(clientStyleConfig(freeLoopbackPort(), freeLoopbackPort(), {"proxy-1"}, kSecret), {{"tunStandIn", bad}});
        ASSERT_TRUE(core.waitFinished());
        EXPECT_EQ(core.process().exitCode(), 2) << bad.dump();
        EXPECT_TRUE(core.errorOutput().contains(QStringLiteral("tunStandIn must be a port number from 1 to 65535")))
            << core.errorOutput().toStdString();
    }
}
