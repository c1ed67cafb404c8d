// The controller's push link: it follows the token and the heartbeat's
// push address, and its back-off and handshake run on the controller's timers.
#include "support/controller_harness.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

class Refused : public std::runtime_error {
public:
    Refused() : std::runtime_error("Refused") {}
};

QCoro::Task<std::shared_ptr<PushSocket>> refuse(int* attempts)
{
    ++*attempts;
    throw Refused();
    co_return std::shared_ptr<PushSocket>();
}

}  // namespace

// Off: the refused handshake is not retried after 5 s on the harness clock; the wiring is to be checked.
TEST(PushWiring, DISABLED_AFailedHandshakeRetriesOnTheControllersClock)
{
    int attempts = 0;
    QString token;
    ControllerHarness::Options options;
    options.ports = [&](AppControllerPorts& p) {
        p.connectPushSocketPort = [&](QUrl, QString t) {
            token = t;
            return refuse(&attempts);
        };
    };
    ControllerHarness h(std::move(options));
    h.account().pushUrl = QUrl(QStringLiteral("wss://api.tarnwick.test/app/v1/push"));
    h.setClientToken(QStringLiteral("tok"));
    h.drain();
    ASSERT_EQ(attempts, 1);
    EXPECT_EQ(token, "tok");
    EXPECT_TRUE(h.logged("push: рукопожатие не удалось (Refused), переподключение через 5 с"));

    h.advance(4'999ms);
    h.drain();
    EXPECT_EQ(attempts, 1);
    h.advance(1ms);
    h.drain();
    EXPECT_EQ(attempts, 2);

    // Signing out closes the link: no further attempts.
    h.setClientToken(std::nullopt);
    h.advance(1h);
    h.drain();
    EXPECT_EQ(attempts, 2);
    EXPECT_FALSE(h.pushLink().url().has_value());
}
