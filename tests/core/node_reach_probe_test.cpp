// The node reach probe's rules without a network: error classification,
// address picks, the result's texts, the DNS stage on a scripted resolver
// with a connect that records its target and refuses, and the connect and
// handshake over a dialer without sockets.
#include "core/node_reach_probe.h"
#include "core/one_shot_signal.h"
#include "core/time_limit.h"
#include "core/transport_error.h"

#include "support/fake_clock.h"
#include "support/fake_reach_dialer.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>

using namespace std::chrono_literals;

namespace {

using F = TransportFailure;

struct ReachErrorCase {
    const char* what;
    std::exception_ptr error;
    ReachStep step;
};

std::exception_ptr transport(F failure, const char* message, std::optional<int> code = std::nullopt)
{
    return std::make_exception_ptr(TransportError(failure, QString::fromUtf8(message), code));
}

TEST(ClassifyReachError, KindsCodesAndTexts)
{
    const ReachErrorCase cases[] = {
        {"time limit", std::make_exception_ptr(TimeLimitExceeded(3000ms)), ReachStep::timeout},
        {"timed-out layer", transport(F::timedOut, "no answer"), ReachStep::timeout},
        // TLS failures by their words, in the order the rules take them.
        {"tls reset", transport(F::tlsHandshake, "Connection reset by peer"), ReachStep::reset},
        {"tls protocol version", transport(F::tlsHandshake, "unsupported protocol version"), ReachStep::alert},
        {"tls closed alert", transport(F::tlsHandshake, "connection closed by alert"), ReachStep::eof},
        {"tls eof", transport(F::tlsHandshake, "unexpected eof while reading"), ReachStep::eof},
        {"tls handshake failure", transport(F::tlsHandshake, "sslv3 handshake failure"), ReachStep::alert},
        {"tls certificate", transport(F::tlsHandshake, "certificate verify failed"), ReachStep::alert},
        {"tls other", transport(F::tlsHandshake, "wrong version number"), ReachStep::error},
        // Socket kinds come first.
        {"kind refused", transport(F::connectionRefused, "x"), ReachStep::refused},
        {"kind timeout", transport(F::connectTimeout, "x"), ReachStep::timeout},
        {"kind reset", transport(F::connectionReset, "x"), ReachStep::reset},
        {"kind aborted", transport(F::connectionAborted, "x"), ReachStep::reset},
        {"kind unreachable", transport(F::networkUnreachable, "x"), ReachStep::unreachable},
        // OS numbers of Linux, macOS and Windows.
        {"104", transport(F::socketOther, "x", 104), ReachStep::reset},
        {"54 macOS", transport(F::socketOther, "x", 54), ReachStep::reset},
        {"1236", transport(F::socketOther, "x", 1236), ReachStep::reset},
        {"10053", transport(F::socketOther, "x", 10053), ReachStep::reset},
        {"10054", transport(F::socketOther, "x", 10054), ReachStep::reset},
        {"110", transport(F::socketOther, "x", 110), ReachStep::timeout},
        {"60 macOS", transport(F::socketOther, "x", 60), ReachStep::timeout},
        {"121", transport(F::socketOther, "x", 121), ReachStep::timeout},
        {"10060", transport(F::socketOther, "x", 10060), ReachStep::timeout},
        {"111", transport(F::socketOther, "x", 111), ReachStep::refused},
        {"61 macOS", transport(F::socketOther, "x", 61), ReachStep::refused},
        {"1225", transport(F::socketOther, "x", 1225), ReachStep::refused},
        {"10061", transport(F::socketOther, "x", 10061), ReachStep::refused},
        {"101", transport(F::socketOther, "x", 101), ReachStep::unreachable},
        {"113", transport(F::socketOther, "x", 113), ReachStep::unreachable},
        {"51 macOS", transport(F::socketOther, "x", 51), ReachStep::unreachable},
        {"65 macOS", transport(F::socketOther, "x", 65), ReachStep::unreachable},
        {"1231", transport(F::socketOther, "x", 1231), ReachStep::unreachable},
        {"1232", transport(F::socketOther, "x", 1232), ReachStep::unreachable},
        {"10051", transport(F::socketOther, "x", 10051), ReachStep::unreachable},
        {"10065", transport(F::socketOther, "x", 10065), ReachStep::unreachable},
        // Anything else by its text.
        {"text timed out", transport(F::socketOther, "Operation timed out"), ReachStep::timeout},
        {"text refused", transport(F::socketOther, "connect: Connection refused", 9999), ReachStep::refused},
        {"text reset", transport(F::socketOther, "connection reset"), ReachStep::reset},
        {"text unreachable", transport(F::connectFailed, "No route: host unreachable"), ReachStep::unreachable},
        {"text other", transport(F::socketOther, "bind: Cannot assign requested address", 99), ReachStep::error},
        {"lookup failure", transport(F::hostNotFound, "host lookup failed"), ReachStep::error},
        {"not a socket error", transport(F::closedBeforeHeader, "connection refused"), ReachStep::error},
        {"foreign exception", std::make_exception_ptr(std::runtime_error("timed out")), ReachStep::error},
        {"no exception", nullptr, ReachStep::error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(reachStepWire(classifyReachError(c.error)), reachStepWire(c.step));
    }
}

TEST(NodeAddressPick, UsableAddresses)
{
    const std::pair<const char*, bool> cases[] = {
        {"0.1.2.3", false},     {"127.0.0.1", false},     {"127.255.0.9", false},  {"224.0.0.1", false},
        {"255.255.255.255", false}, {"169.254.10.1", false}, {"169.253.0.1", true}, {"10.0.0.1", true},
        {"100.64.0.1", true},   {"192.168.1.1", true},    {"223.255.255.255", true}, {"1.1.1.1", true},
        {"::", false},          {"::1", false},           {"fe80::1", false},      {"ff02::1", false},
        {"2001:db8::1", true},
    };
    for (const auto& [text, usable] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(isUsableNodeAddress(QHostAddress(QString::fromLatin1(text))), usable);
    }
    EXPECT_FALSE(isUsableNodeAddress(QHostAddress()));
}

QList<QHostAddress> answerOf(const QStringList& texts)
{
    QList<QHostAddress> out;
    for (const QString& t : texts)
        out.append(QHostAddress(t));
    return out;
}

TEST(NodeAddressPick, AddressSetPrefersIpv4AndDropsRepeats)
{
    EXPECT_EQ(pickNodeAddressSet(answerOf({"10.0.0.1", "127.0.0.1", "10.0.0.1", "192.0.2.1", "2001:db8::1"})),
              QStringList({"10.0.0.1", "192.0.2.1"}));
    // IPv4 answers exist but none is usable: the global IPv6 one does not count.
    EXPECT_EQ(pickNodeAddressSet(answerOf({"127.0.0.1", "2001:db8::1"})), QStringList());
    EXPECT_EQ(pickNodeAddressSet(answerOf({"fe80::1", "2001:db8::1", "2001:db8::2", "2001:db8::1"})),
              QStringList({"2001:db8::1", "2001:db8::2"}));
    EXPECT_EQ(pickNodeAddressSet({}), QStringList());
}

TEST(NodeReachResultText, WireShortAndCachedDns)
{
    const NodeReachResult failedDns(ReachStep::error, 5, ReachStep::skipped, 0, ReachStep::skipped, 0);
    EXPECT_EQ(failedDns.wire(), "dns=err dns_ms=5 tcp=- tcp_ms=0 tls=- tls_ms=0");
    EXPECT_EQ(failedDns.shortWire(), "tcp_-/tls_-");

    const NodeReachResult reached(ReachStep::ok, 12, ReachStep::ok, 30, ReachStep::eof, 41);
    EXPECT_EQ(reached.shortWire(), "tcp_ok/tls_eof");
    const NodeReachResult cached = reached.withDns();
    EXPECT_EQ(cached, NodeReachResult(ReachStep::cached, 12, ReachStep::ok, 30, ReachStep::eof, 41));
    EXPECT_EQ(cached.wire(), "dns=cached dns_ms=12 tcp=ok tcp_ms=30 tls=eof tls_ms=41");
    EXPECT_EQ(NodeReachResult(ReachStep::unreachable, 1, ReachStep::stub, 2, ReachStep::timeout, 3).wire(),
              "dns=unreach dns_ms=1 tcp=stub tcp_ms=2 tls=timeout tls_ms=3");
}

// A resolver whose answers the test scripts per call: an answer, a failure,
// or none at all until the test lets it go.
struct ScriptedLookup {
    struct Reply {
        QStringList answer;
        bool hang = false;
        bool fail = false;
    };
    std::deque<Reply> replies;
    QStringList asked;
    OneShotSignal released;

    static QCoro::Task<QList<QHostAddress>> answer(ScriptedLookup* self, Reply reply)
    {
        if (reply.hang)
            co_await self->released.wait();
        if (reply.fail)
            throw TransportError(TransportFailure::hostNotFound, QStringLiteral("host lookup failed"));
        co_return answerOf(reply.answer);
    }
    HostLookup function()
    {
        return [this](QString host) {
            asked << host;
            Reply reply = replies.empty() ? Reply{} : replies.front();
            if (!replies.empty())
                replies.pop_front();
            return answer(this, reply);
        };
    }
};

// A connect that records where it was sent and refuses.
struct RefusingConnect {
    QStringList targets;
    QList<Millis> limits;
    QStringList sources;

    ReachConnect function()
    {
        return [this](QHostAddress target, quint16 port, std::optional<QHostAddress> source, Millis timeout,
                      TimerFactory) {
            targets << QStringLiteral("%1:%2").arg(target.toString()).arg(port);
            limits << timeout;
            sources << (source ? source->toString() : QStringLiteral("-"));
            return refuse();
        };
    }
    static QCoro::Task<ReachSocket> refuse()
    {
        throw TransportError(TransportFailure::connectionRefused, QStringLiteral("connect: Connection refused"), 111);
        co_return ReachSocket();
    }
};

class ScriptedReach : public ::testing::Test {
protected:
    ~ScriptedReach() override
    {
        // Lookups left hanging end now, so nothing outlives the test.
        lookup.released.fire();
        drainPostedEvents();
    }

    NodeReachOptions options()
    {
        NodeReachOptions o;
        o.lookup = lookup.function();
        o.connect = connect.function();
        o.timers = clock.timerFactory();
        o.uptime = clock.uptime();
        return o;
    }
    // Starts the probe; the result lands in `result`.
    void start(const QString& host, NodeReachOptions o)
    {
        auto out = result;
        driver_ = [](QCoro::Task<NodeReachResult> task,
                     std::shared_ptr<std::optional<NodeReachResult>> out) -> QCoro::Task<> {
            *out = co_await std::move(task);
        }(probeNodeReach(host, 443, QString(), std::move(o)), out);
    }
    bool settle() { return processEventsUntil([this] { return result->has_value(); }); }
    void advance(Millis by)
    {
        clock.advance(by);
        drainPostedEvents();
    }

    FakeClock clock;
    ScriptedLookup lookup;
    RefusingConnect connect;
    std::shared_ptr<std::optional<NodeReachResult>> result = std::make_shared<std::optional<NodeReachResult>>();

private:
    std::optional<QCoro::Task<>> driver_;
};

TEST_F(ScriptedReach, Ipv4LiteralNeedsNoLookup)
{
    NodeReachOptions o = options();
    o.sourceAddress = QHostAddress("192.0.2.200");
    o.tcpTimeout = 2000ms;
    start("192.0.2.7", o);
    ASSERT_TRUE(settle());
    EXPECT_EQ(**result, NodeReachResult(ReachStep::ok, 0, ReachStep::refused, 0, ReachStep::skipped, 0));
    EXPECT_TRUE(lookup.asked.isEmpty());
    EXPECT_EQ(connect.targets, QStringList({"192.0.2.7:443"}));
    EXPECT_EQ(connect.sources, QStringList({"192.0.2.200"}));
    EXPECT_EQ(connect.limits, QList<Millis>({2000ms}));
}

TEST_F(ScriptedReach, AnswersThatGiveNoTarget)
{
    const struct {
        const char* what;
        ScriptedLookup::Reply reply;
        ReachStep dns;
    } cases[] = {
        {"loopback and all-zero IPv4", {{"127.0.0.1", "0.0.0.0"}}, ReachStep::stub},
        {"loopback IPv4 beside global IPv6", {{"127.0.0.1", "2001:db8::1"}}, ReachStep::stub},
        {"empty answer", {{}}, ReachStep::error},
        {"failed lookup", {{}, false, true}, ReachStep::error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        *result = std::nullopt;
        lookup.replies = {c.reply};
        start("node.example.net", options());
        ASSERT_TRUE(settle());
        EXPECT_EQ(**result, NodeReachResult(c.dns, 0, ReachStep::skipped, 0, ReachStep::skipped, 0));
    }
    EXPECT_TRUE(connect.targets.isEmpty());
}

TEST_F(ScriptedReach, OnlyGlobalIpv6IsTheTarget)
{
    lookup.replies = {{{"fe80::1", "2001:db8::5"}}};
    start("node.example.net", options());
    ASSERT_TRUE(settle());
    EXPECT_EQ(lookup.asked, QStringList({"node.example.net"}));
    EXPECT_EQ(connect.targets, QStringList({"2001:db8::5:443"}));
    EXPECT_EQ((*result)->tcp(), ReachStep::refused);
}

TEST_F(ScriptedReach, LookupTimingOutIsRetriedAfterAPause)
{
    lookup.replies = {{{}, true}, {{"192.0.2.9"}}};
    start("node.example.net", options());
    advance(1999ms);
    EXPECT_EQ(lookup.asked.size(), 1);
    advance(1ms);   // the first try times out at 2 s
    advance(999ms);
    EXPECT_EQ(lookup.asked.size(), 1);
    advance(1ms);   // the second try starts after the 1 s pause and answers
    ASSERT_TRUE(settle());
    EXPECT_EQ(lookup.asked.size(), 2);
    EXPECT_EQ(**result, NodeReachResult(ReachStep::ok, 3000, ReachStep::refused, 0, ReachStep::skipped, 0));
    EXPECT_EQ(connect.targets, QStringList({"192.0.2.9:443"}));
}

TEST_F(ScriptedReach, BothLookupsTimingOut)
{
    lookup.replies = {{{}, true}, {{}, true}};
    start("node.example.net", options());
    advance(2000ms);
    advance(1000ms);
    EXPECT_EQ(lookup.asked.size(), 2);
    advance(1499ms);
    EXPECT_FALSE(result->has_value());
    advance(1ms);
    ASSERT_TRUE(settle());
    EXPECT_EQ(**result, NodeReachResult(ReachStep::timeout, 4500, ReachStep::skipped, 0, ReachStep::skipped, 0));
    EXPECT_TRUE(connect.targets.isEmpty());
}

// --- The connect and the handshake over the dialer ---------------------------------

class DialedReach : public ::testing::Test {
protected:
    ~DialedReach() override { drainPostedEvents(); }

    NodeReachOptions options()
    {
        NodeReachOptions o;
        o.dialer = dialer;
        o.timers = clock.timerFactory();
        o.uptime = clock.uptime();
        return o;
    }
    std::shared_ptr<std::optional<NodeReachResult>> start(const QString& host, NodeReachOptions o,
                                                          const QString& sni = QString())
    {
        auto out = watchTask(probeNodeReach(host, 443, sni, std::move(o)));
        drainPostedEvents();
        return out;
    }
    void advance(Millis by)
    {
        clock.advance(by);
        drainPostedEvents();
    }

    FakeClock clock;
    std::shared_ptr<FakeReachDialer> dialer = std::make_shared<FakeReachDialer>();
};

TEST_F(DialedReach, FailedCallsKeepTheirOsErrorNumber)
{
    const struct {
        const char* call;
        int code;
        bool later;
        TransportFailure failure;
        ReachStep step;
    } cases[] = {
        {"connect", ECONNREFUSED, false, F::connectionRefused, ReachStep::refused},
        {"connect", EHOSTUNREACH, true, F::networkUnreachable, ReachStep::unreachable},
        {"connect", ENETUNREACH, false, F::networkUnreachable, ReachStep::unreachable},
        {"connect", ENETDOWN, true, F::networkUnreachable, ReachStep::unreachable},
        {"connect", ECONNRESET, true, F::connectionReset, ReachStep::reset},
        {"connect", ETIMEDOUT, true, F::connectTimeout, ReachStep::timeout},
        {"bind", EADDRNOTAVAIL, false, F::connectFailed, ReachStep::error},
        {"socket", EMFILE, false, F::connectFailed, ReachStep::error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        dialer->plans = {{DialFailure{QString::fromLatin1(c.call), c.code}, c.later}};
        auto out = startTask(systemReachConnect(dialer, QHostAddress("192.0.2.7"), 443, QHostAddress("192.0.2.200"),
                                                3000ms, clock.timerFactory()));
        dialer->settleWaiting();
        drainPostedEvents();
        ASSERT_TRUE(out->done);
        try {
            std::rethrow_exception(out->error);
        } catch (const TransportError& e) {
            EXPECT_EQ(e.failure(), c.failure);
            EXPECT_EQ(e.osCode(), c.code);
            EXPECT_TRUE(e.message().startsWith(QLatin1String(c.call) + QLatin1String(": "))) << e.message().toStdString();
            EXPECT_EQ(reachStepWire(classifyReachError(e)), reachStepWire(c.step));
        } catch (...) {
            ADD_FAILURE() << "not a transport error";
        }
        EXPECT_EQ(dialer->open, 0);
    }
    EXPECT_EQ(dialer->dials.size(), std::size(cases));
    EXPECT_EQ(dialer->dials.first(), "192.0.2.7:443 from 192.0.2.200");
}

TEST_F(DialedReach, ARefusedConnectSkipsTheHandshake)
{
    dialer->plans = {{DialFailure{QStringLiteral("connect"), ECONNREFUSED}, true}};
    const auto result = start("192.0.2.7", options());
    advance(25ms);
    dialer->settleWaiting();
    drainPostedEvents();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(**result, NodeReachResult(ReachStep::ok, 0, ReachStep::refused, 25, ReachStep::skipped, 0));
    EXPECT_TRUE(dialer->serverNames.isEmpty());
}

TEST_F(DialedReach, AConnectPastItsLimitIsAbandoned)
{
    dialer->plans = {{std::nullopt, true}};
    NodeReachOptions o = options();
    o.tcpTimeout = 2000ms;
    const auto result = start("192.0.2.7", o);
    advance(1999ms);
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(dialer->open, 1);
    advance(1ms);
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(**result, NodeReachResult(ReachStep::ok, 0, ReachStep::timeout, 2000, ReachStep::skipped, 0));
    EXPECT_EQ(dialer->open, 0);
}

TEST_F(DialedReach, HowTheHandshakeEnds)
{
    using K = TlsHandshakeEnd::Kind;
    const struct {
        const char* what;
        TlsHandshakeEnd end;
        ReachStep tls;
    } cases[] = {
        {"completed", {K::encrypted, {}, {}}, ReachStep::ok},
        {"peer hung up", {K::closed, {}, {}}, ReachStep::eof},
        {"remote closed as an error", {K::failed, QAbstractSocket::RemoteHostClosedError, "closed"}, ReachStep::eof},
        {"alert", {K::failed, QAbstractSocket::SslHandshakeFailedError, "tlsv1 alert protocol version"},
         ReachStep::alert},
        {"other TLS failure", {K::failed, QAbstractSocket::SslHandshakeFailedError, "wrong version number"},
         ReachStep::error},
        {"reset", {K::failed, QAbstractSocket::SslHandshakeFailedError, "Connection reset by peer"}, ReachStep::reset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dialer->handshakeEnd = c.end;
        const auto result = start("192.0.2.7", options(), "node.example.net");
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ(**result, NodeReachResult(ReachStep::ok, 0, ReachStep::ok, 0, c.tls, 0));
        EXPECT_EQ(dialer->open, 0);
    }
    EXPECT_EQ(dialer->serverNames.size(), std::size(cases));
    EXPECT_EQ(dialer->serverNames.first(), "node.example.net");
}

TEST_F(DialedReach, AHandshakeWithoutEndTimesOutAndCloses)
{
    dialer->handshakeEnd = std::nullopt;
    const auto result = start("192.0.2.7", options());
    advance(2999ms);
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(dialer->open, 1);
    advance(1ms);
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(**result, NodeReachResult(ReachStep::ok, 0, ReachStep::ok, 0, ReachStep::timeout, 3000));
    EXPECT_EQ(dialer->open, 0);
    // Without a server name the host is the one.
    EXPECT_EQ(dialer->serverNames, QStringList({"192.0.2.7"}));
}

TEST_F(DialedReach, WhatIsNeverDialled)
{
    NodeReachOptions fromIpv4 = options();
    fromIpv4.sourceAddress = QHostAddress("192.0.2.200");
    NodeReachOptions noDialer = options();
    noDialer.dialer = nullptr;
    const struct {
        const char* what;
        NodeReachOptions options;
    } cases[] = {{"an IPv4 source for an IPv6 target", fromIpv4}, {"no dialer", noDialer}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = start("2001:db8::5", c.options);
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ(**result, NodeReachResult(ReachStep::ok, 0, ReachStep::error, 0, ReachStep::skipped, 0));
    }
    EXPECT_TRUE(dialer->dials.isEmpty());
    const std::exception_ptr notAnAddress = failureOf(
        systemReachConnect(dialer, QHostAddress(), 443, std::nullopt, 3000ms, clock.timerFactory()));
    EXPECT_EQ(classifyReachError(notAnAddress), ReachStep::error);
    EXPECT_TRUE(dialer->dials.isEmpty());
}

}  // namespace
