// The controller's push link: it follows the token and the heartbeat's
// push address, and its back-off and handshake run on the controller's timers.
#include "support/controller_harness.h"
#include "support/session_seed.h"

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

// The push address comes from the heartbeat's answer: a beat that brings none
// (failed or not sent) closes the link, so the test serves one rather than
// setting it by hand.
TEST(PushWiring, AFailedHandshakeRetriesOnTheControllersClock)
{
    int attempts = 0;
    QString token;
    QUrl dialled;
    ControllerHarness::Options options;
    options.pulseHttp = [](QString, QUrl, HttpHeaders, std::optional<QString>) {
        return AppControllerPorts::answer(
            HttpResult{200, QStringLiteral(R"({"push":{"ws":"wss://api.tarnwick.test/app/v1/push"}})"), {}});
    };
    options.ports = [&](AppControllerPorts& p) {
        p.connectPushSocketPort = [&](QUrl url, QString t) {
            dialled = url;
            token = t;
            return refuse(&attempts);
        };
    };
    ControllerHarness h(std::move(options));
    // The heartbeat goes out only with consent and a device id; an unsent beat brings no address.
    h.activateTelemetry();
    h.useDeviceId(QStringLiteral("d").repeated(64));
    restoreSessionWithoutAccount(h, QStringLiteral("tok"), std::nullopt);
    h.drain();
    ASSERT_EQ(attempts, 1);
    EXPECT_EQ(token, "tok");
    EXPECT_EQ(dialled, QUrl(QStringLiteral("wss://api.tarnwick.test/app/v1/push")));
    EXPECT_TRUE(h.logged("push: рукопожатие не удалось (Refused), переподключение через 5 с"));

    h.advance(4'999ms);
    h.drain();
    EXPECT_EQ(attempts, 1);
    h.advance(1ms);
    h.drain();
    EXPECT_EQ(attempts, 2);

    // Signing out closes the link: no further attempts.
    h.run(h->signOut());
    h.advance(1h);
    h.drain();
    EXPECT_EQ(attempts, 2);
}
