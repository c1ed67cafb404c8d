// The controller's heartbeat senders over real HTTPS against the backend
// double: what goes out only with consent, a session and a device id, the
// headers in their order, the answers that mean nothing, a refusal with its
// Retry-After, an answer that outlived its session, and the long poll's query
// with the refusals it meets before anything is sent.
#include "backend_double/backend_double.h"
#include "backend_double/telemetry_endpoints.h"
#include "core/heartbeat.h"
#include "core/state_error.h"

#include "support/controller_harness.h"

#include "api_wire.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::Answer;
using backend_double::BackendDouble;
using backend_double::HeartbeatEndpoint;
using backend_double::TestCertificateAuthority;

inline namespace controller_heartbeat_wire_test_local {

const QString kToken = QStringLiteral("tok-beat");
const QString kDevice = QStringLiteral("d").repeated(64);

// Runs a send; its failure goes to `out`.
QCoro::Task<> failureInto(QCoro::Task<std::optional<Json>> sending, std::exception_ptr* out)
{
    try {
        co_await std::move(sending);
    } catch (...) {
        *out = std::current_exception();
    }
}

// The headers as the controller set them: without the user agent the HTTP client adds.
HeaderItems ownHeaders(const backend_double::RecordedRequest& request)
{
    HeaderItems out;
    for (const auto& item : sentHeaders(request))
        if (item.first.compare(QStringLiteral("user-agent"), Qt::CaseInsensitive) != 0)
            out << item;
    return out;
}

struct ControllerHeartbeatWire : ::testing::Test {
    FakeClock serverClock;
    BackendDouble server{TestCertificateAuthority::shared(), serverClock.timerFactory()};
    HeartbeatEndpoint heartbeat{server};
    std::shared_ptr<BackendEndpoints> hosts;
    std::unique_ptr<ApiHttpIo> io;
    std::unique_ptr<ControllerHarness> harness;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen(QHostAddress("127.0.0.2")));
        hosts = wireHosts(server, serverClock);
        io = wirePipeline(hosts, serverClock);
        makeController();
    }
    // A controller of its own for each case: the session and the device id stay for its run.
    void makeController()
    {
        harness.reset();
        ControllerHarness::Options options;
        ApiHttpIo* pipe = io.get();
        const QUrl base(hosts->apiBase());
        // The controller posts to its own API host; the pipeline takes it to the double.
        options.pulseHttp = [pipe, base](QString method, QUrl url, HttpHeaders headers, std::optional<QString> body) {
            url.setHost(base.host());
            url.setPort(base.port());
            return pipe->pulseHttp(std::move(method), std::move(url), std::move(headers), std::move(body));
        };
        harness = std::make_unique<ControllerHarness>(std::move(options));
        harness->activateTelemetry();
    }
    void TearDown() override { harness.reset(); }

    void signIn()
    {
        harness->seedSession(kToken, std::nullopt);
        harness->useDeviceId(kDevice);
    }
    // Sends one beat and gives its failure, if any; `answer` gets the reading.
    std::exception_ptr beat(std::optional<Json>* answer = nullptr)
    {
        try {
            std::optional<Json> got = runTask(harness->sendHeartbeat(Json{{"state", "idle"}}));
            if (answer)
                *answer = std::move(got);
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
    bool settle(const std::function<bool()>& condition) { return processEventsUntil(condition, 5s); }
};

}  // namespace controller_heartbeat_wire_test_local

TEST_F(ControllerHeartbeatWire, NothingLeavesWithoutConsentSessionOrDeviceId)
{
    struct Case {
        const char* name;
        bool proven;
        bool token;
        bool device;
    };
    for (const Case& c : {Case{"no device id", true, true, false}, Case{"no consent", false, true, true},
                          Case{"no token", true, false, true}}) {
        SCOPED_TRACE(c.name);
        makeController();
        harness->settingsState().setDiagConsentProven(c.proven);
        if (c.token)
            harness->seedSession(kToken, std::nullopt);
        if (c.device)
            harness->useDeviceId(kDevice);
        std::optional<Json> answer = Json::object();
        EXPECT_EQ(beat(&answer), nullptr);
        EXPECT_FALSE(answer.has_value());
    }
    EXPECT_EQ(heartbeat.received(), 0);
}

TEST_F(ControllerHeartbeatWire, TheBeatCarriesItsHeadersInOrderAndItsAnswerComesBack)
{
    signIn();
    heartbeat.setLevers({{"subRev", 4}, {"intervalS", 60}});
    std::optional<Json> answer;
    ASSERT_EQ(beat(&answer), nullptr);
    EXPECT_EQ(answer, Json({{"subRev", 4}, {"intervalS", 60}}));
    ASSERT_EQ(heartbeat.received(), 1);
    const backend_double::RecordedRequest request = heartbeat.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.query, "");
    EXPECT_EQ(request.body, R"({"state":"idle"})");
    // The device profile comes first; the heartbeat's own headers follow in this order.
    const HeaderItems sent = ownHeaders(request);
    ASSERT_GE(sent.size(), 5);
    EXPECT_EQ(sent.mid(sent.size() - 5), (HeaderItems{{"Content-Type", "application/json"},
                                                      {"X-Tw-App", "macos-legacy/0.1.10"},
                                                      {"X-Tw-OS", "14.5"},
                                                      {"x-hwid", kDevice},
                                                      {"Authorization", "Bearer " + kToken}}));
}

TEST_F(ControllerHeartbeatWire, EmptyAndListAnswersMeanNothingARefusalCarriesItsRetryAfter)
{
    signIn();
    for (const QByteArray& body : {QByteArray(), QByteArray("[]")}) {
        SCOPED_TRACE(body.toStdString());
        server.answerOnce(QStringLiteral("POST"), HeartbeatEndpoint::kPath, Answer::json(200, body));
        std::optional<Json> answer = Json::object();
        EXPECT_EQ(beat(&answer), nullptr);
        EXPECT_FALSE(answer.has_value());
    }

    heartbeat.refuseOnce(503, 120);
    const std::exception_ptr failure = beat();
    ASSERT_NE(failure, nullptr);
    try {
        std::rethrow_exception(failure);
    } catch (const HeartbeatHttpError& error) {
        EXPECT_EQ(error.status(), 503);
        EXPECT_EQ(error.retryAfter(), std::optional<Millis>(120s));
    } catch (...) {
        ADD_FAILURE() << "another failure";
    }
}

TEST_F(ControllerHeartbeatWire, AnAnswerThatOutlivedItsSessionIsStale)
{
    signIn();
    heartbeat.setLevers({{"subRev", 7}});
    std::exception_ptr failure;
    const HeartbeatWaitRequest plan{25s, 40s, 7};
    auto done = watchTask(failureInto(harness->waitHeartbeat(plan, Json::object()), &failure));
    ASSERT_TRUE(settle([&] { return heartbeat.received() == 1; }));
    // Another session while the server still holds the poll.
    harness->seedSession(QStringLiteral("tok-other"), std::nullopt);
    EXPECT_EQ(heartbeat.releaseHeld(), 1);
    ASSERT_TRUE(settle([&] { return *done; }));
    ASSERT_NE(failure, nullptr);
    EXPECT_THROW(std::rethrow_exception(failure), HeartbeatStaleAnswer);
}

TEST_F(ControllerHeartbeatWire, TheLongPollCarriesItsQueryAndNeedsASession)
{
    const HeartbeatWaitRequest plan{25s, 40s, 7};
    struct Case {
        const char* name;
        bool token;
        bool device;
    };
    for (const Case& c : {Case{"no device id", true, false}, Case{"no token", false, true}}) {
        SCOPED_TRACE(c.name);
        makeController();
        if (c.token)
            harness->seedSession(kToken, std::nullopt);
        if (c.device)
            harness->useDeviceId(kDevice);
        try {
            runTask(harness->waitHeartbeat(plan, Json::object()));
            ADD_FAILURE() << "no error";
        } catch (const StateError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("heartbeat wait без сессии"));
        }
    }
    EXPECT_EQ(heartbeat.received(), 0);

    makeController();
    signIn();
    heartbeat.setLevers({{"subRev", 7}});
    auto answer = watchTask(harness->waitHeartbeat(plan, Json::object()));
    ASSERT_TRUE(settle([&] { return heartbeat.received() == 1; }));
    EXPECT_EQ(heartbeat.requests().first().query, "wait=25&since=7");
    EXPECT_EQ(heartbeat.releaseHeld(), 1);
    ASSERT_TRUE(settle([&] { return answer->has_value(); }));
    EXPECT_EQ(**answer, Json({{"subRev", 7}}));
}
