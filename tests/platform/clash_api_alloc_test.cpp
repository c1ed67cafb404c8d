// Choosing the control API's loopback port for a core start.
#include "platform/clash_api_io.h"

#include "core/time_limit.h"
#include "core/transport_error.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <QRegularExpression>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The answer a scripted bind gives: a port, or a failure.
QCoro::Task<quint16> bindAnswer(quint16 port, std::exception_ptr error)
{
    if (error)
        std::rethrow_exception(error);
    co_return port;
}

std::exception_ptr portTaken()
{
    return std::make_exception_ptr(TransportError(TransportFailure::socketOther, QStringLiteral("address in use")));
}

quint16 portOf(const QString& controller)
{
    static const QRegularExpression canonical(QStringLiteral("^127\\.0\\.0\\.1:(\\d+)$"));
    const auto m = canonical.match(controller);
    return m.hasMatch() ? static_cast<quint16>(m.captured(1).toUInt()) : 0;
}

struct BindCall {
    quint16 port;
    Millis limit;
    friend bool operator==(const BindCall&, const BindCall&) = default;
};

void PrintTo(const BindCall& c, std::ostream* os)
{
    *os << "(" << c.port << ", " << c.limit.count() << "ms)";
}

}  // namespace

TEST(ClashApiEndpoint, EightBusyDrawsFallBackToASystemPort)
{
    std::vector<std::unique_ptr<QTcpServer>> busy;
    for (int i = 0; i < 8; ++i) {
        busy.push_back(std::make_unique<QTcpServer>());
        ASSERT_TRUE(busy.back()->listen(QHostAddress::LocalHost, 0));
    }
    int draws = 0;
    const ClashApiPortDraw draw = [&]() { return busy[static_cast<size_t>(draws++ % 8)]->serverPort(); };

    const QString controller = runTask(allocateClashApiEndpoint(draw));

    EXPECT_EQ(draws, 8);
    const quint16 port = portOf(controller);
    ASSERT_NE(port, 0) << controller.toStdString();
    for (const auto& server : busy)
        EXPECT_NE(port, server->serverPort());
    QTcpServer again;
    EXPECT_TRUE(again.listen(QHostAddress::LocalHost, port)) << "the chosen port is released again";
}

TEST(ClashApiEndpoint, AFreeDrawIsTakenAtOnce)
{
    quint16 free = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        free = probe.serverPort();
    }
    int draws = 0;
    const QString controller = runTask(allocateClashApiEndpoint([&]() {
        ++draws;
        return free;
    }));
    EXPECT_EQ(controller, QStringLiteral("127.0.0.1:%1").arg(free));
    EXPECT_EQ(draws, 1);
}

TEST(ClashApiEndpoint, TheBudgetEndsTheDrawsAndLeavesTheSystemPortAtLeast100Ms)
{
    struct Case {
        Millis perBind;
        std::vector<BindCall> expected;
    };
    const Case cases[] = {
        {200ms, {{20001, 500ms}, {20002, 300ms}, {20003, 100ms}, {0, 100ms}}},
        // Exactly 500 ms spent: no further draw.
        {250ms, {{20001, 500ms}, {20002, 250ms}, {0, 100ms}}},
        {40ms, {{20001, 500ms}, {20002, 460ms}, {20003, 420ms}, {20004, 380ms}, {20005, 340ms}, {20006, 300ms},
                {20007, 260ms}, {20008, 220ms}, {0, 180ms}}},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        std::vector<BindCall> calls;
        quint16 next = 20001;
        const LoopbackPortBind bind = [&](quint16 port, Millis limit) {
            calls.push_back({port, limit});
            if (port == 0)
                return bindAnswer(45678, nullptr);
            clock.advance(c.perBind);
            return bindAnswer(0, portTaken());
        };
        const QString controller = runTask(allocateClashApiEndpoint([&]() { return next++; }, bind, clock.uptime()));
        EXPECT_EQ(controller, QStringLiteral("127.0.0.1:45678"));
        EXPECT_EQ(calls, c.expected) << c.perBind.count() << " ms per bind";
    }
}

TEST(ClashApiEndpoint, ATimedOutBindCountsAsTakenWhileOtherFailuresReachTheCaller)
{
    FakeClock clock;
    const ClashApiPortDraw draw = []() { return quint16(20500); };

    // A draw that times out is skipped; the system port is used.
    const LoopbackPortBind slow = [](quint16 port, Millis limit) {
        return port == 0 ? bindAnswer(31000, nullptr) : bindAnswer(0, std::make_exception_ptr(TimeLimitExceeded(limit)));
    };
    EXPECT_EQ(runTask(allocateClashApiEndpoint(draw, slow, clock.uptime())), QStringLiteral("127.0.0.1:31000"));

    // The system port's own failure is the caller's.
    const LoopbackPortBind noSystemPort = [](quint16, Millis) { return bindAnswer(0, portTaken()); };
    const auto failure = failureOf(allocateClashApiEndpoint(draw, noSystemPort, clock.uptime()));
    EXPECT_THROW(std::rethrow_exception(failure), TransportError);

    // A failure that is not about the port is not mistaken for a taken port.
    const LoopbackPortBind broken = [](quint16, Millis) {
        return bindAnswer(0, std::make_exception_ptr(std::logic_error("broken bind")));
    };
    EXPECT_THROW(std::rethrow_exception(failureOf(allocateClashApiEndpoint(draw, broken, clock.uptime()))),
                 std::logic_error);
}

TEST(ClashApiEndpoint, DrawsStayWithin20000And39999)
{
    const ClashApiPortDraw draw = defaultClashApiPortDraw();
    quint16 low = 65535, high = 0;
    for (int i = 0; i < 20000; ++i) {
        const quint16 p = draw();
        low = std::min(low, p);
        high = std::max(high, p);
    }
    EXPECT_GE(low, 20000);
    EXPECT_LE(high, 39999);
    // Both ends are reachable: 20000 draws over 20000 ports come close to them.
    EXPECT_LT(low, 20100);
    EXPECT_GT(high, 39899);
}
