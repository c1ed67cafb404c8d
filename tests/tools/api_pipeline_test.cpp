// The backend pipeline over real HTTPS against the backend double on
// loopback addresses: the five API hosts are 127.0.0.2 (primary), 127.0.0.1
// and 127.0.0.3-5, all on the double's port.
#include "backend_double/backend_double.h"
#include "core/trial_api.h"
#include "platform/api_http_io.h"
#include "core/transport_error.h"

#include "support/counted_calls.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <QNetworkReply>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::Answer;
using backend_double::BackendDouble;
using backend_double::TestCertificateAuthority;

namespace {

const QHostAddress kPrimary("127.0.0.2");
const QHostAddress kSecond("127.0.0.1");

// A reply whose name lookup failed, as the client reports one.
class FailedLookupReply : public QNetworkReply {
public:
    FailedLookupReply(const QNetworkRequest& request, QObject* parent) : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        open(QIODevice::ReadOnly);
        setError(HostNotFoundError, QStringLiteral("Host %1 not found").arg(request.url().host()));
        setFinished(true);
        QTimer::singleShot(0, this, [this]() {
            emit errorOccurred(HostNotFoundError);
            emit finished();
        });
    }
    void abort() override {}

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

// The client whose next `failures` name lookups fail; everything else is real.
class LookupFailingClient : public QNetworkAccessManager {
public:
    explicit LookupFailingClient(int* failures) : failures_(failures) {}

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) override
    {
        if (*failures_ > 0) {
            --*failures_;
            return new FailedLookupReply(request, this);
        }
        return QNetworkAccessManager::createRequest(op, request, data);
    }

private:
    int* failures_;
};

QCoro::Task<bool> networkAnswer(std::shared_ptr<const bool> present)
{
    co_return *present;
}

struct Pipeline : ::testing::Test {
    FakeClock clock;
    BackendDouble server{TestCertificateAuthority::shared(), clock.timerFactory()};
    // Shared with the pipeline: a call left running at the end of a test may
    // still ask for it after the fixture is gone.
    std::shared_ptr<bool> network = std::make_shared<bool>(true);
    int lookupFailures = 0;
    QStringList log;
    QStringList events;
    std::shared_ptr<BackendEndpoints> endpoints;
    std::shared_ptr<NetworkTransition> transition = std::make_shared<NetworkTransition>(clock.uptime());
    std::unique_ptr<ApiHttpIo> io;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen(kPrimary));
        ASSERT_TRUE(server.listenAlso(kSecond));
        endpoints = std::make_shared<BackendEndpoints>(
            QStringList{"127.0.0.2", "127.0.0.1", "127.0.0.3", "127.0.0.4", "127.0.0.5"}, clock.wall(),
            server.port());
        endpoints->setLogSink([this](const QString& line) { log.append(line); });
        endpoints->setEventSink([this](const QString& name, const EventData& data) {
            QStringList keys;
            QStringList values;
            for (const auto& [key, value] : data.items()) {
                keys << QString::fromStdString(key);
                values << QString::fromStdString(value.get<std::string>());
            }
            events.append(name + QLatin1Char(' ') + keys.join(',') + QLatin1Char('=') + values.join(','));
        });
        io = std::make_unique<ApiHttpIo>(ApiHttpIo::Options{
            endpoints, transition, clock.timerFactory(), [network = network]() { return networkAnswer(network); },
            [this]() -> QNetworkAccessManager* { return new LookupFailingClient(&lookupFailures); },
            [this](const QString& line) { log.append(line); }});
        server.answer("GET", "/app/v1/generate_204", Answer::empty(204));
        server.answer("GET", "/app/v1/me", Answer::json(200, R"({"status":"trial"})"));
    }

    QUrl api(const QString& path) const { return QUrl(endpoints->apiBase() + path); }
    QCoro::Task<HttpResult> get(const QString& path) { return io->apiHttp("GET", api(path)); }

    // Moves fake time on through every wait of a running call.
    template <typename T>
    T drive(QCoro::Task<T> task, int steps = 40)
    {
        for (int i = 0; i < steps; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (auto due = clock.nextDue(); due && *due <= 5s)
                clock.advance(*due);
        }
        return runTask(std::move(task));
    }
};

QString detailOf(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const TrialApiException& x) {
        return x.toString();
    } catch (const std::exception& x) {
        return QString::fromUtf8(x.what());
    }
}

TEST_F(Pipeline, SendsHeadersAndBodyAndReadsTheAnswer)
{
    server.answer("POST", "/app/v1/echo",
                  Answer::json(201, QStringLiteral(R"({"name":"Привет"})").toUtf8()).withHeader("X-Extra", "yes"));
    const HttpHeaders headers{{"X-Tw-App", "macos-legacy/0.1.10"},
                              {"x-hwid", "abc123"},
                              {"Authorization", "Bearer t0k"},
                              {"Content-Type", "application/json"}};
    const HttpResult result =
        runTask(io->apiHttp("POST", api("/app/v1/echo"), headers, QStringLiteral(R"({"deviceName":"Мой Mac"})")));
    EXPECT_EQ(result.status, 201);
    EXPECT_EQ(result.body, QStringLiteral(R"({"name":"Привет"})"));
    EXPECT_EQ(result.header("X-EXTRA"), "yes");
    EXPECT_TRUE(result.headers.contains("content-type"));

    const auto sent = server.requestsTo("POST", "/app/v1/echo");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].localAddress, kPrimary);
    EXPECT_EQ(sent[0].body, QStringLiteral(R"({"deviceName":"Мой Mac"})").toUtf8());
    QList<QByteArray> ours;
    for (const auto& [name, value] : sent[0].headers)
        if (headers.contains(QString::fromLatin1(name)))
            ours.append(name + ": " + value);
    EXPECT_EQ(ours, (QList<QByteArray>{"X-Tw-App: macos-legacy/0.1.10", "x-hwid: abc123", "Authorization: Bearer t0k",
                                       "Content-Type: application/json"}));
}

TEST_F(Pipeline, BodiesDecodeWithTheirDeclaredOrDefaultCharacterSet)
{
    struct Case {
        const char* contentType;
        QByteArray bytes;
        std::optional<QString> text;   // nothing: the call fails
    };
    const Case cases[] = {
        {"text/plain", "caf\xE9", QStringLiteral("café")},
        {"text/plain; charset=utf-8", "caf\xC3\xA9", QStringLiteral("café")},
        {"application/json", "\"caf\xC3\xA9\"", QStringLiteral("\"café\"")},
        {"application/json; charset=\"ISO-8859-1\"", "\"caf\xE9\"", QStringLiteral("\"café\"")},
        {"application/problem+json", "\"caf\xE9\"", std::nullopt},
        {"text/plain; charset=no-such-set", "x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentType);
        server.answer("GET", "/body", Answer::text(200, c.bytes, c.contentType));
        if (c.text) {
            EXPECT_EQ(runTask(get("/body")).body, *c.text);
        } else {
            const auto failure = failureOf(get("/body"));
            try {
                std::rethrow_exception(failure);
            } catch (const TransportError& e) {
                EXPECT_EQ(e.failure(), TransportFailure::undecodableBody);
            } catch (...) {
                ADD_FAILURE() << detailOf(failure).toStdString();
            }
        }
        // The bytes entry point hands the body over untouched.
        EXPECT_EQ(runTask(io->apiHttpBytes("GET", api("/body"))).body, c.bytes);
    }
}

// The account client's way: the per-call rules, then the error-body rule.
QCoro::Task<MeResponse> askMe(ApiHttpFunction http, QString baseUrl, TimerFactory timers)
{
    TrialApiClient client(std::move(http), TrialApiClient::Config{.baseUrl = std::move(baseUrl)}, nullptr,
                                realRetryDelay, std::move(timers));
    co_return co_await client.me(QStringLiteral("token"));
}

TEST_F(Pipeline, EveryErrorClassComesFromItsStatusAndBody)
{
    struct Case {
        int status;
        QByteArray body;
        const char* expected;   // text form of the error
    };
    const Case cases[] = {
        {429, R"({"code":"rate_limited","detail":"slow down","context":{"retry_after_s":30}})",
         "RateLimited: slow down"},
        {422, R"({"detail":[{"msg":"bad e-mail"}]})", "ApiError: bad e-mail"},
        {401, R"({"code":"invalid_token","detail":"revoked","context":{"reason":"rotated"}})", "InvalidToken: revoked"},
        {401, R"({"detail":"expired"})", "InvalidToken: expired"},
        {401, "", "UpstreamError: invalid JSON (HTTP 401)"},
        {401, "<html>login</html>", "UpstreamError: invalid JSON (HTTP 401)"},
        {403, R"({"code":"forbidden","detail":"no"})", "ApiError: no"},
        {500, R"({"detail":"down"})", "UpstreamError: down"},
        {502, "<html>bad gateway</html>", "UpstreamError: invalid JSON (HTTP 502)"},
    };
    for (const auto& c : cases) {
        server.answerOnce("GET", "/app/v1/me", Answer::text(c.status, c.body, "application/json"));
        const auto failure =
            failureOf(askMe(io->httpFunction(), endpoints->apiBase(), clock.timerFactory()));
        EXPECT_EQ(detailOf(failure), QString::fromUtf8(c.expected)) << c.status;
    }
    try {
        server.answerOnce("GET", "/app/v1/me",
                          Answer::json(401, R"({"code":"invalid_token","context":{"reason":"rotated"}})"));
        runTask(askMe(io->httpFunction(), endpoints->apiBase(), clock.timerFactory()));
        FAIL();
    } catch (const InvalidToken& e) {
        ASSERT_TRUE(e.revocation());
        EXPECT_EQ(e.revocation()->reason(), "rotated");
    }
    // Error answers are answers: the host stays, nothing was counted against it.
    EXPECT_EQ(endpoints->activeIndex(), 0);
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(Pipeline, AnAnswerOfFiveHundredCountsAsASuccessOfTheHost)
{
    server.refuse(kPrimary);
    EXPECT_THROW(runTask(get("/app/v1/me")), ApiUnreachable);   // first counted failure
    ASSERT_TRUE(server.resume(kPrimary));
    server.answerOnce("GET", "/app/v1/me", Answer::json(500, "{}"));
    EXPECT_EQ(runTask(get("/app/v1/me")).status, 500);   // a result, and it clears the window
    server.refuse(kPrimary);
    EXPECT_THROW(runTask(get("/app/v1/me")), ApiUnreachable);
    EXPECT_EQ(endpoints->activeIndex(), 0);
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(Pipeline, ARefusedPrimarySwitchesToTheSecondHostAndIsAnnouncedWhenItStaysSilent)
{
    server.refuse(kPrimary);
    const auto first = failureOf(get("/app/v1/me"));
    EXPECT_TRUE(detailOf(first).startsWith("ApiUnreachable: GET /app/v1/me: socket: ")) << detailOf(first).toStdString();
    EXPECT_EQ(classifyProbeError(first), "refused");
    EXPECT_THROW(runTask(get("/app/v1/me")), ApiUnreachable);
    EXPECT_EQ(log, QStringList{"endpoint_try from=0 to=1 reason=refused"});
    EXPECT_EQ(endpoints->activeIndex(), 1);

    // The next call goes to the second host; its success makes the pipeline probe the primary.
    EXPECT_EQ(runTask(get("/app/v1/me")).status, 200);
    EXPECT_EQ(server.requestsTo("GET", "/app/v1/me").last().localAddress, kSecond);
    ASSERT_TRUE(processEventsUntil([&] { return !events.isEmpty(); }));
    EXPECT_EQ(events, QStringList{"endpoint_switch from,to,reason=0,1,refused"});
    EXPECT_EQ(log.last(), "endpoint_switch from=0 to=1 reason=refused");

    // The primary comes back; the periodic probe returns to it after 1,800 s.
    ASSERT_TRUE(server.resume(kPrimary));
    EXPECT_FALSE(endpoints->shouldProbePrimary());
    clock.advance(1800s);
    ASSERT_TRUE(endpoints->shouldProbePrimary());
    EXPECT_TRUE(runTask(io->probePrimaryEndpoint()));
    EXPECT_EQ(log.last(), "endpoint_back from=1");
    EXPECT_EQ(events.last(), "endpoint_back from=1");
    EXPECT_EQ(runTask(get("/app/v1/me")).status, 200);
    EXPECT_EQ(server.requestsTo("GET", "/app/v1/me").last().localAddress, kPrimary);
}

TEST_F(Pipeline, APrimaryThatAnswersTheJudgementMakesTheSwitchAFlap)
{
    server.refuse(kPrimary);
    EXPECT_THROW(runTask(get("/app/v1/me")), ApiUnreachable);
    EXPECT_THROW(runTask(get("/app/v1/me")), ApiUnreachable);
    ASSERT_TRUE(server.resume(kPrimary));
    EXPECT_EQ(runTask(get("/app/v1/me")).status, 200);   // answered by the second host
    ASSERT_TRUE(processEventsUntil([&] { return endpoints->activeIndex() == 0; }));
    EXPECT_EQ(log.last(), "endpoint_flap from=0 via=1 settled=0");
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(server.count("GET", "/app/v1/generate_204"), 1);
}

TEST_F(Pipeline, ThePrimaryProbeWantsExactlyTwoHundredFour)
{
    server.answer("GET", "/app/v1/generate_204", Answer::empty(200));
    EXPECT_FALSE(runTask(io->probePrimaryEndpoint()));
    server.answer("GET", "/app/v1/generate_204", Answer::empty(204));
    EXPECT_TRUE(runTask(io->probePrimaryEndpoint()));
}

TEST_F(Pipeline, FailuresWithoutNetworkNeverMoveTheHost)
{
    *network = false;
    server.refuse(kPrimary);
    for (int i = 0; i < 3; ++i)
        EXPECT_THROW(runTask(get("/app/v1/me")), ApiUnreachable);
    EXPECT_EQ(endpoints->activeIndex(), 0);
    *network = true;
    transition->markFor(30s);   // nor do failures inside a marked transition
    for (int i = 0; i < 3; ++i)
        EXPECT_THROW(runTask(get("/app/v1/me")), ApiUnreachable);
    EXPECT_EQ(endpoints->activeIndex(), 0);
}

TEST_F(Pipeline, AConnectionThatNeverCompletesTimesOutAfterTenSeconds)
{
    server.holdHandshakes(true);
    auto call = get("/app/v1/me");
    ASSERT_TRUE(processEventsUntil([&] { return server.connectionsAccepted() >= 1; }));
    clock.advance(9'999ms);
    QCoreApplication::processEvents();
    clock.advance(1ms);
    const auto failure = failureOf(std::move(call));
    EXPECT_EQ(detailOf(failure), "ApiUnreachable: GET /app/v1/me: socket: HTTP connection timed out");
    EXPECT_EQ(classifyProbeError(failure), "connect_timeout");

    auto again = get("/app/v1/me");
    processEventsUntil([] { return false; }, 20ms);
    clock.advance(10s);
    EXPECT_THROW(runTask(std::move(again)), ApiUnreachable);
    EXPECT_EQ(log, QStringList{"endpoint_try from=0 to=1 reason=timeout"});
}

TEST_F(Pipeline, AnApiCallOverTwentySecondsIsApiTimeoutAndNotRetried)
{
    server.answer("GET", "/app/v1/slow", Answer::of(Answer::Kind::hang));
    CountedCalls calls;
    auto call = sendApiCall(calls.wrap(io->httpFunction()), "GET", api("/app/v1/slow"), {}, std::nullopt,
                            realRetryDelay, clock.timerFactory());
    const int armed = clock.pendingTimers();
    // The client heard its request go out: its connect limit has ended.
    ASSERT_TRUE(processEventsUntil(
        [&] { return server.count("GET", "/app/v1/slow") == 1 && clock.pendingTimers() < armed; }));
    clock.advance(20s);
    const auto failure = failureOf(std::move(call));
    EXPECT_EQ(detailOf(failure), "ApiTimeout: GET " + api("/app/v1/slow").toString() + " timed out");
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(server.count("GET", "/app/v1/slow"), 1);
    // The abandoned call ends before the client goes; refused first, since a
    // GET cut on a kept-alive connection is repeated.
    server.refuseAll();
    server.closeConnections();
    EXPECT_TRUE(processEventsUntil([&] { return calls.allEnded(); }));
}

TEST_F(Pipeline, LookupFailuresAreRetriedOnlyInsideATransition)
{
    lookupFailures = 1;
    const auto failure = failureOf(get("/app/v1/me"));
    EXPECT_TRUE(isDnsLookupFailure(failure));
    EXPECT_TRUE(detailOf(failure).startsWith("ApiUnreachable: GET /app/v1/me: socket: Host 127.0.0.2 not found"));

    transition->markFor(30s);
    lookupFailures = 2;
    const Millis start = clock.now();
    EXPECT_EQ(drive(get("/app/v1/me")).status, 200);
    EXPECT_EQ(clock.now() - start, 5s);   // waited 2 s and 3 s
    EXPECT_EQ(server.count("GET", "/app/v1/me"), 1);
    EXPECT_EQ(endpoints->activeIndex(), 0);
}

TEST_F(Pipeline, TwoLookupFailuresOutsideATransitionSwitchWithReasonDns)
{
    lookupFailures = 2;
    EXPECT_THROW(runTask(get("/app/v1/me")), ApiUnreachable);
    EXPECT_THROW(runTask(get("/app/v1/me")), ApiUnreachable);
    EXPECT_EQ(log, QStringList{"endpoint_try from=0 to=1 reason=dns"});
}

TEST_F(Pipeline, AStaleConnectionIsRepeatedForGetButNeverForPost)
{
    server.answerOnce("GET", "/app/v1/me", Answer::of(Answer::Kind::drop));
    EXPECT_EQ(runTask(get("/app/v1/me")).status, 200);

    // Neither the pipeline nor the HTTP client underneath sends a POST twice,
    // with or without a body, whether the connection is closed or reset.
    server.answer("POST", "/app/v1/register", Answer::of(Answer::Kind::drop));
    server.answer("POST", "/app/v1/unlink", Answer::of(Answer::Kind::reset));
    struct Case {
        const char* path;
        std::optional<QString> body;
    };
    for (const Case& c : {Case{"/app/v1/register", QStringLiteral("{\"a\":1}")}, Case{"/app/v1/register", {}},
                          Case{"/app/v1/unlink", {}}}) {
        SCOPED_TRACE(c.path);
        const int before = server.count("POST", c.path);
        const auto failure = failureOf(io->apiHttp("POST", api(c.path), {}, c.body));
        EXPECT_TRUE(isStaleConnectionFailure(failure)) << detailOf(failure).toStdString();
        EXPECT_FALSE(unreachableReason(failure));
        EXPECT_EQ(server.count("POST", c.path), before + 1);
    }
    EXPECT_EQ(server.requestsTo("POST", "/app/v1/register").first().body, "{\"a\":1}");
    EXPECT_EQ(endpoints->activeIndex(), 0);
}

TEST_F(Pipeline, PulseCallsUseAClientOfTheirOwnAndRaiseErrorsAsTheyAre)
{
    server.answer("POST", "/app/v1/heartbeat", Answer::json(200, R"({"ok":true})"));
    const int before = server.connectionsAccepted();
    EXPECT_EQ(runTask(io->pulseHttp("POST", api("/app/v1/heartbeat"), {}, QStringLiteral("{}"))).status, 200);
    EXPECT_EQ(runTask(io->pulseHttp("POST", api("/app/v1/heartbeat"), {}, QStringLiteral("{}"))).status, 200);
    EXPECT_EQ(server.connectionsAccepted(), before + 2);

    server.refuse(kPrimary);
    EXPECT_THROW(runTask(io->pulseHttp("POST", api("/app/v1/heartbeat"))), TransportError);
    EXPECT_THROW(runTask(io->pulseHttp("POST", api("/app/v1/heartbeat"))), TransportError);
    EXPECT_EQ(endpoints->activeIndex(), 0);   // no fail-over accounting
}

}  // namespace
