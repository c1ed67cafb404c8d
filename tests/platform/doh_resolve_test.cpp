#include "doh_test_certs.h"
#include "platform/doh_resolve_io.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QByteArray kAnswer = R"({"Status":0,"Answer":[{"type":1,"data":"149.154.167.51"}]})";

// A local TLS server for "doh.test": after a request arrives it writes the
// scripted pieces a few milliseconds apart and then, when told, closes.
class DohServer {
public:
    explicit DohServer(QList<QByteArray> pieces, bool closeAfter = true)
        : pieces_(std::move(pieces)), closeAfter_(closeAfter)
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(QByteArray(kDohLeafPem)));
        config.setPrivateKey(QSslKey(QByteArray(kDohLeafKeyPem), QSsl::Ec));
        server_.setSslConfiguration(config);
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                peers << s->peerAddress().toString();
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { onBytes(s); });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }
    DohProvider provider(QString tlsName = "doh.test") const { return {"127.0.0.1", tlsName, "/dns-query", port()}; }

    QStringList peers;
    QList<QByteArray> requests;
    bool sentAll = false;

private:
    void onBytes(QTcpSocket* s)
    {
        request_ += s->readAll();
        if (!request_.contains("\r\n\r\n"))
            return;
        requests << std::exchange(request_, {});
        sendFrom(s, 0);
    }
    void sendFrom(QTcpSocket* s, int i)
    {
        if (i == pieces_.size()) {
            sentAll = true;
            if (closeAfter_)
                s->disconnectFromHost();
            return;
        }
        s->write(pieces_[i]);
        s->flush();
        QTimer::singleShot(5ms, s, [this, s, i] { sendFrom(s, i + 1); });
    }

    QSslServer server_;
    QList<QByteArray> pieces_;
    bool closeAfter_;
    QByteArray request_;
};

QByteArray sized(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/dns-json\r\nContent-Length: " + QByteArray::number(body.size())
           + "\r\n\r\n" + body;
}

class DohLive : public ::testing::Test {
protected:
    DohSettings settings(QList<DohProvider> providers)
    {
        DohSettings s;
        s.providers = std::move(providers);
        s.extraRootCertificates = {QSslCertificate(QByteArray(kTestCaPem))};
        s.timers = clock.timerFactory();
        return s;
    }
    std::string resolve(QList<DohProvider> providers, QStringList sources = {})
    {
        const auto r = runTask(resolveIpv4ViaDoh("Telegram.ORG.", sources, settings(std::move(providers))), 10s);
        return r ? r->toStdString() : "null";
    }

    FakeClock clock;
};

TEST_F(DohLive, SizedAnswerArrivingInTwoReads)
{
    const QByteArray reply = sized(kAnswer);
    DohServer server({reply.left(reply.size() - 20), reply.right(20)}, false);
    EXPECT_EQ(resolve({server.provider()}), "149.154.167.51");
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests[0], "GET /dns-query?name=telegram.org&type=A HTTP/1.1\r\nHost: doh.test\r\n"
                                  "Accept: application/dns-json\r\nConnection: close\r\n\r\n");
}

TEST_F(DohLive, ChunkedAnswerSplitAcrossReads)
{
    const QByteArray head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray a = kAnswer.left(20), b = kAnswer.mid(20);
    DohServer server({head + QByteArray::number(a.size(), 16) + "\r\n" + a + "\r\n" + QByteArray::number(b.size(), 16),
                      "\r\n" + b + "\r\n", "0\r\n\r\n"},
                     false);
    EXPECT_EQ(resolve({server.provider()}), "149.154.167.51");
}

TEST_F(DohLive, FailuresFallThroughToTheNextProvider)
{
    DohServer moved({"HTTP/1.1 301 Moved Permanently\r\nLocation: https://elsewhere/\r\n\r\n"});
    DohServer oversized({"HTTP/1.1 200 OK\r\n\r\n", QByteArray(70'000, ' ') + kAnswer});
    DohServer wrongName({sized(kAnswer)});
    DohServer good({sized(kAnswer)});
    EXPECT_EQ(resolve({moved.provider(), oversized.provider(), wrongName.provider("other.test"), good.provider()}),
              "149.154.167.51");
    EXPECT_EQ(moved.requests.size(), 1);
    EXPECT_EQ(oversized.requests.size(), 1);
    EXPECT_TRUE(wrongName.requests.isEmpty());   // the certificate does not name "other.test"
    EXPECT_EQ(good.requests.size(), 1);
}

TEST_F(DohLive, UntrustedCertificateGivesNoAnswer)
{
    DohServer server({sized(kAnswer)});
    DohSettings s = settings({server.provider()});
    s.extraRootCertificates.clear();
    EXPECT_FALSE(runTask(resolveIpv4ViaDoh("telegram.org", {}, s)));
    EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(DohLive, ClosedPortGivesNoAnswer)
{
    quint16 closed = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closed = probe.serverPort();
    }
    EXPECT_EQ(resolve({DohProvider{"127.0.0.1", "doh.test", "/q", closed}}), "null");
}

TEST_F(DohLive, OpenEndedReplyEndsAtTheTimeLimit)
{
    DohServer server({"HTTP/1.1 200 OK\r\n\r\n", kAnswer}, false);
    auto result = std::make_shared<std::optional<std::optional<QString>>>();
    auto driver = [](QCoro::Task<std::optional<QString>> t,
                     std::shared_ptr<std::optional<std::optional<QString>>> out) -> QCoro::Task<> {
        *out = co_await std::move(t);
    }(dohFetchLive(server.provider(), std::nullopt, "telegram.org", settings({})), result);
    ASSERT_TRUE(processEventsUntil([&] { return server.sentAll; }));
    processEventsUntil([] { return false; }, 50ms);
    EXPECT_FALSE(result->has_value());
    clock.advance(1999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(result->has_value());
    clock.advance(1ms);
    ASSERT_TRUE(processEventsUntil([&] { return result->has_value(); }));
    EXPECT_FALSE(result->value());
}

TEST_F(DohLive, LeavesFromTheFirstIpv4Source)
{
    DohServer server({sized(R"({"Status":3})")});
    DohServer second({sized(kAnswer)});
    EXPECT_EQ(resolve({server.provider(), second.provider()}, {"::1", "127.0.0.2", "127.0.0.2", "fe80::1"}),
              "149.154.167.51");
    EXPECT_EQ(server.peers, QStringList({"127.0.0.2"}));
    EXPECT_EQ(second.peers, QStringList({"127.0.0.2"}));
}

}  // namespace
