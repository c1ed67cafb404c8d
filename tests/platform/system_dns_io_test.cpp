#include "platform/system_dns_io.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QNetworkDatagram>
#include <QUdpSocket>

using namespace std::chrono_literals;

namespace {

// A DNS server on 127.0.0.1 that answers each query the way the test says.
class LoopbackDns {
public:
    enum class Reply { ok, nxdomain, servfail, wrongId, silent, fromOtherPort };

    explicit LoopbackDns(Reply reply) : reply_(reply)
    {
        EXPECT_TRUE(socket_.bind(QHostAddress::LocalHost, 0));
        EXPECT_TRUE(other_.bind(QHostAddress::LocalHost, 0));
        QObject::connect(&socket_, &QUdpSocket::readyRead, [this] { answer(); });
    }
    quint16 port() const { return socket_.localPort(); }
    int queries = 0;
    QByteArray lastQuery;

private:
    void answer()
    {
        while (socket_.hasPendingDatagrams()) {
            const QNetworkDatagram d = socket_.receiveDatagram();
            ++queries;
            lastQuery = d.data();
            if (reply_ == Reply::silent)
                continue;
            QByteArray a = d.data();
            a[2] = static_cast<char>(0x81);
            a[3] = static_cast<char>(reply_ == Reply::nxdomain ? 0x83 : reply_ == Reply::servfail ? 0x82 : 0x80);
            if (reply_ == Reply::wrongId)
                a[1] = static_cast<char>(a[1] ^ 0x01);
            QUdpSocket& from = reply_ == Reply::fromOtherPort ? other_ : socket_;
            from.writeDatagram(a, d.senderAddress(), static_cast<quint16>(d.senderPort()));
        }
    }

    Reply reply_;
    QUdpSocket socket_;
    QUdpSocket other_;
};

struct ProbeCase {
    const char* name;
    LoopbackDns::Reply reply;
    bool answered;
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class DnsProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(DnsProbe, CountsOnlyMatchingAnswersFromTheServer)
{
    FakeClock clock;
    LoopbackDns server(GetParam().reply);
    bool done = false;
    bool result = false;
    auto task = [](LoopbackDns* s, TimerFactory timers, bool* done, bool* result) -> QCoro::Task<> {
        *result = co_await probeDnsServer("127.0.0.1", 1500ms, s->port(), timers);
        *done = true;
    }(&server, clock.timerFactory(), &done, &result);
    if (GetParam().answered) {
        ASSERT_TRUE(processEventsUntil([&] { return done; }));
        EXPECT_TRUE(result);
    } else {
        ASSERT_TRUE(processEventsUntil([&] { return server.queries == 1; }));
        processEventsUntil([] { return false; }, 30ms);
        clock.advance(750ms);   // the one resend
        ASSERT_TRUE(processEventsUntil([&] { return server.queries == 2; }));
        processEventsUntil([] { return false; }, 30ms);
        EXPECT_FALSE(done);
        clock.advance(750ms);
        ASSERT_TRUE(processEventsUntil([&] { return done; }));
        EXPECT_FALSE(result);
    }
    EXPECT_EQ(clock.pendingTimers(), 0);
    // The query asks for an A record of a fresh name, recursion desired.
    ASSERT_GE(server.lastQuery.size(), 17);
    EXPECT_EQ(server.lastQuery.mid(2, 4), QByteArray("\x01\x00\x00\x01", 4));
    EXPECT_EQ(server.lastQuery.right(4), QByteArray("\x00\x01\x00\x01", 4));
}

INSTANTIATE_TEST_SUITE_P(Replies, DnsProbe,
                         ::testing::Values(ProbeCase{"ok", LoopbackDns::Reply::ok, true},
                                           ProbeCase{"nxdomain", LoopbackDns::Reply::nxdomain, true},
                                           ProbeCase{"servfail", LoopbackDns::Reply::servfail, false},
                                           ProbeCase{"wrongId", LoopbackDns::Reply::wrongId, false},
                                           ProbeCase{"otherPort", LoopbackDns::Reply::fromOtherPort, false},
                                           ProbeCase{"silent", LoopbackDns::Reply::silent, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DnsProbeAddress, NotAnAddressIsFalse)
{
    EXPECT_FALSE(runTask(probeDnsServer("dns.example", 1500ms, 53)));
}

TEST(SystemBypassDns, ThisPlatformFallsBackAsUnavailable)
{
    EXPECT_THROW(runTask(readSystemDnsAdapters()), UnsupportedOperation);
    const BypassDnsChoice c = runTask(chooseSystemBypassDns());
    EXPECT_EQ(c.mode, BypassDnsMode::fallback8888);
    EXPECT_EQ(c.reason, "unavailable");
    EXPECT_EQ(c.cand, 0);
    EXPECT_EQ(c.server, std::nullopt);
}

}  // namespace
