#include "backend_double/backend_double.h"

#include "support/fake_clock.h"
#include "support/temp_folder.h"
#include "support/run_task.h"

#include <QCoro/QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::Answer;
using backend_double::BackendDouble;
using backend_double::TestCertificateAuthority;

inline namespace backend_double_test_local {

struct Reply {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

QCoro::Task<Reply> fetch(QNetworkAccessManager* manager, QString method, QUrl url, QByteArray body,
                         QList<std::pair<QByteArray, QByteArray>> headers)
{
    QNetworkRequest request(url);
    for (const auto& [n, v] : headers)
        request.setRawHeader(n, v);
    QNetworkReply* reply = manager->sendCustomRequest(request, method.toUtf8(), body);
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    Reply out{reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
              reply->rawHeader("Content-Type")};
    reply->deleteLater();
    co_return out;
}

struct DoubleTest : ::testing::Test {
    FakeClock clock;
    BackendDouble server{TestCertificateAuthority::shared(), clock.timerFactory()};
    QNetworkAccessManager manager;

    void SetUp() override
    {
        manager.setProxy(QNetworkProxy::NoProxy);
        ASSERT_TRUE(server.listen());
    }
    QCoro::Task<Reply> get(const QString& path, QList<std::pair<QByteArray, QByteArray>> headers = {})
    {
        return fetch(&manager, "GET", QUrl(server.url(path)), {}, std::move(headers));
    }
};

TEST_F(DoubleTest, AnswersByScriptAndLogsEveryRequest)
{
    server.answer("GET", "/app/v1/me", Answer::json(200, R"({"ok":true})"));
    server.answerOnce("GET", "/app/v1/me", Answer::text(503, "busy"));
    server.answer("POST", "/app/v1/echo", Answer::empty(204));

    const Reply busy = runTask(get("/app/v1/me?x=1", {{"X-Tw-App", "macos-legacy/0.1.10"}, {"x-hwid", "abc"}}));
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.body, "busy");
    const Reply ok = runTask(get("/app/v1/me"));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, R"({"ok":true})");
    EXPECT_EQ(ok.contentType, "application/json");
    const Reply none = runTask(get("/nowhere"));
    EXPECT_EQ(none.status, 404);
    const Reply posted = runTask(fetch(&manager, "POST", QUrl(server.url("/app/v1/echo")), "{\"a\":1}",
                                       {{"Content-Type", "application/json"}}));
    EXPECT_EQ(posted.status, 204);

    ASSERT_EQ(server.requests().size(), 4);
    const auto& first = server.requests().first();
    EXPECT_EQ(first.method, "GET");
    EXPECT_EQ(first.path, "/app/v1/me");
    EXPECT_EQ(first.query, "x=1");
    EXPECT_EQ(first.header("x-tw-app"), "macos-legacy/0.1.10");
    EXPECT_EQ(first.header("X-HWID"), "abc");
    EXPECT_EQ(server.requestsTo("POST", "/app/v1/echo").first().body, "{\"a\":1}");
    EXPECT_EQ(server.count("GET", "/app/v1/me"), 2);
    // Kept-alive: the four requests shared one connection.
    EXPECT_EQ(server.connectionsAccepted(), 1);
}

TEST_F(DoubleTest, DelaysRunOnTheInjectedTimers)
{
    server.answer("GET", "/slow", Answer::empty(204).after(5s));
    auto task = get("/slow");
    ASSERT_TRUE(processEventsUntil([&] { return server.count("GET", "/slow") == 1; }));
    EXPECT_EQ(clock.pendingTimers(), 1);
    clock.advance(4'999ms);
    EXPECT_EQ(clock.pendingTimers(), 1);
    clock.advance(1ms);
    EXPECT_EQ(runTask(std::move(task)).status, 204);
}

TEST_F(DoubleTest, AHangingAnswerNeverComes)
{
    server.answer("GET", "/hang", Answer::of(Answer::Kind::hang));
    auto hanging = get("/hang");
    EXPECT_TRUE(processEventsUntil([&] { return server.count("GET", "/hang") == 1; }));
    EXPECT_THROW(runTask(std::move(hanging), 200ms), RunTaskTimeout);
}

TEST_F(DoubleTest, DropsResetsCutsAndRefuses)
{
    server.answer("GET", "/drop", Answer::of(Answer::Kind::drop));
    server.answer("GET", "/reset", Answer::of(Answer::Kind::reset));
    Answer partial = Answer::text(200, QByteArray(4000, 'x'));
    partial.kind = Answer::Kind::partial;
    server.answer("GET", "/partial", partial);

    EXPECT_EQ(runTask(get("/drop")).error, QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(runTask(get("/reset")).error, QNetworkReply::RemoteHostClosedError);
    EXPECT_NE(runTask(get("/partial")).error, QNetworkReply::NoError);


    server.refuseAll();
    QNetworkAccessManager fresh;   // no kept-alive connection the client has yet to see closed
    fresh.setProxy(QNetworkProxy::NoProxy);
    EXPECT_EQ(runTask(fetch(&fresh, "GET", QUrl(server.url("/drop")), {}, {})).error,
              QNetworkReply::ConnectionRefusedError);
    ASSERT_TRUE(server.resume(QHostAddress::LocalHost));
    server.answer("GET", "/back", Answer::empty(204));
    // Asked on the fresh client too: the first one may still hold a
    // connection whose end a loaded machine has not shown it yet.
    EXPECT_EQ(runTask(fetch(&fresh, "GET", QUrl(server.url("/back")), {}, {})).status, 204);
}

TEST_F(DoubleTest, ServesFurtherLoopbackAddressesOnTheSamePort)
{
    ASSERT_TRUE(server.listenAlso(QHostAddress("127.0.0.2")));
    server.answer("GET", "/where", Answer::empty(204));
    QUrl url(server.url("/where", "127.0.0.2"));
    EXPECT_EQ(runTask(fetch(&manager, "GET", url, {}, {})).status, 204);
    EXPECT_EQ(server.requests().last().localAddress, QHostAddress("127.0.0.2"));
    server.refuse(QHostAddress("127.0.0.2"));
    EXPECT_EQ(runTask(fetch(&manager, "GET", url, {}, {})).error, QNetworkReply::ConnectionRefusedError);
    EXPECT_EQ(runTask(get("/where")).status, 204);
}

TEST_F(DoubleTest, APortTakenOnAFurtherAddressMovesEveryListenerToOneFreeOnAll)
{
    // Another program already holds the shared port on the further address.
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress("127.0.0.2"), server.port()));
    const quint16 taken = server.port();
    ASSERT_TRUE(server.listenAlso(QHostAddress("127.0.0.2")));
    EXPECT_NE(server.port(), taken);
    server.answer("GET", "/where", Answer::empty(204));
    EXPECT_EQ(runTask(fetch(&manager, "GET", QUrl(server.url("/where", "127.0.0.2")), {}, {})).status, 204);
    EXPECT_EQ(runTask(get("/where")).status, 204);
    EXPECT_EQ(server.requests().first().localAddress, QHostAddress("127.0.0.2"));
}

TEST(DoubleTls, AnUntrustedAuthorityFailsTheHandshake)
{
    const TestCertificateAuthority stranger;   // never added to the trust
    BackendDouble server(stranger);
    ASSERT_TRUE(server.listen());
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    EXPECT_EQ(runTask(fetch(&manager, "GET", QUrl(server.url("/x")), {}, {})).error,
              QNetworkReply::SslHandshakeFailedError);
    EXPECT_TRUE(server.requests().isEmpty());

    TempFolder folder;
    EXPECT_TRUE(stranger.writePem(folder.path()));
    EXPECT_TRUE(folder.read("ca.pem").startsWith("-----BEGIN CERTIFICATE-----"));
    EXPECT_EQ(QFile::permissions(folder.file("server.key")) & (QFile::ReadOther | QFile::ReadGroup), 0);
}

}  // namespace backend_double_test_local
