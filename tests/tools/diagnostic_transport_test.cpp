// The report transport over real HTTPS against the backend double: the
// reply cap, no redirects, one flight at a time, cancel and dispose, and the
// hard time limit on fake timers.
#include "backend_double/backend_double.h"
#include "core/format_exception.h"
#include "core/state_error.h"
#include "platform/diagnostic_http_io.h"

#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/watched_http_clients.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::Answer;
using backend_double::BackendDouble;
using backend_double::TestCertificateAuthority;

namespace {

// "<type>: <text>" of a failure, for the error kinds the transport raises.
QString transportFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TrialApiException& e) {
        return e.toString();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

struct Transport : ::testing::Test {
    FakeClock clock;
    BackendDouble server{TestCertificateAuthority::shared(), clock.timerFactory()};
    WatchedHttpClients clients;
    std::unique_ptr<DiagnosticHttpTransport> transport;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        transport = std::make_unique<DiagnosticHttpTransport>(DiagnosticHttpOptions{
            DiagnosticHttpTransport::kTelemetryTimeout, DiagnosticHttpOptions{}.maxResponseBytes, clients.factory(),
            clock.timerFactory(), [](const QUrl& url) { return url; }});
        server.answer("POST", "/ok", Answer::json(200, R"({"ok":true})"));
    }

    QUrl url(const QString& path) const { return QUrl(server.url(path)); }
    QCoro::Task<HttpResult> post(const QString& path)
    {
        return transport->callFunction()("POST", url(path), HttpHeaders{{"Content-Type", "application/json"}}, QString("{}"));
    }
    void waitForRequest(int count = 1)
    {
        ASSERT_TRUE(processEventsUntil([&] { return server.requests().size() >= count; }));
    }
    // The physical request has ended once the transport let go of its client.
    bool waitUntilFree()
    {
        return processEventsUntil([&] { return clients.allReleased(); });
    }
};

TEST_F(Transport, RepliesUpToTheCapComeBackWholeOneByteMoreFails)
{
    server.answer("GET", "/exact", Answer::text(200, QByteArray(65'536, 'a')));
    server.answer("GET", "/over", Answer::text(200, QByteArray(65'537, 'a')));
    const HttpBytesResult exact = runTask(transport->callBytes("GET", url("/exact")));
    EXPECT_EQ(exact.status, 200);
    EXPECT_EQ(exact.body.size(), 65'536);
    ASSERT_TRUE(waitUntilFree());

    EXPECT_EQ(transportFailure(failureOf(transport->callBytes("GET", url("/over")))),
              "FormatException: diagnostic response cap");
}

TEST_F(Transport, RedirectsAreReturnedAsTheyAre)
{
    server.answer("GET", "/moved", Answer::empty(302).withHeader("Location", "/ok"));
    const HttpResult result = runTask(transport->callFunction()("GET", url("/moved"), {}, std::nullopt));
    EXPECT_EQ(result.status, 302);
    EXPECT_EQ(result.header("location"), "/ok");
    EXPECT_EQ(server.count("POST", "/ok") + server.count("GET", "/ok"), 0);
}

TEST_F(Transport, SendsTheBodyAndDecodesTheReplyLeniently)
{
    server.answer("POST", "/echo",
                  Answer::text(201, "caf\xC3\xA9 \xFF").withHeader("X-Part", "one").withHeader("X-Part", "two"));
    const HttpResult result =
        runTask(transport->callFunction()("POST", url("/echo"), HttpHeaders{{"X-Tw-App", "macos-legacy/0.1.10"}},
                                QString::fromUtf8("{\"m\":\"привет\"}")));
    EXPECT_EQ(result.status, 201);
    EXPECT_EQ(result.body, QString::fromUtf8("caf\xC3\xA9 \xEF\xBF\xBD"));
    // Qt's HTTP client merges repeated headers with ", " before anyone sees them.
    EXPECT_EQ(result.headers.value("x-part"), "one, two");
    const auto sent = server.requestsTo("POST", "/echo");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].body, QString::fromUtf8("{\"m\":\"привет\"}").toUtf8());
    EXPECT_EQ(sent[0].header("X-Tw-App"), "macos-legacy/0.1.10");
}

TEST_F(Transport, ASecondCallDuringAFlightIsRefusedAndTheFirstCompletes)
{
    server.answer("POST", "/slow", Answer::json(200, "{}").after(1s));
    auto first = startTask(post("/slow"));
    waitForRequest();
    EXPECT_EQ(transportFailure(failureOf(post("/ok"))), "StateError: diagnostic transport busy");
    clock.advance(1s);
    ASSERT_TRUE(processEventsUntil([&] { return first->done; }));
    ASSERT_FALSE(first->error);
    EXPECT_EQ(first->value->status, 200);
    EXPECT_EQ(server.count("POST", "/ok"), 0);
}

TEST_F(Transport, CancelFailsTheCallerAtOnceAndKeepsTheTransportBusyUntilTheRequestHasEnded)
{
    transport->cancel();   // nothing in flight: nothing happens
    EXPECT_EQ(runTask(post("/ok")).status, 200);
    ASSERT_TRUE(waitUntilFree());

    server.answer("POST", "/hang", Answer::of(Answer::Kind::hang));
    auto first = startTask(post("/hang"));
    waitForRequest(2);
    transport->cancel();
    EXPECT_EQ(transportFailure(failureOf(post("/ok"))), "StateError: diagnostic transport busy");
    ASSERT_TRUE(processEventsUntil([&] { return first->done; }));
    EXPECT_EQ(transportFailure(first->error), "ApiUnreachable: diagnostic request cancelled");

    ASSERT_TRUE(waitUntilFree());
    EXPECT_EQ(runTask(post("/ok")).status, 200);
}

TEST_F(Transport, DisposedTransportRefusesEveryCall)
{
    transport->dispose();
    EXPECT_EQ(transportFailure(failureOf(post("/ok"))), "StateError: diagnostic transport busy");
    EXPECT_EQ(transportFailure(failureOf(transport->callBytes("GET", url("/ok")))), "StateError: diagnostic transport busy");
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(Transport, AServerThatNeverAnswersEndsInApiTimeoutAfter15Seconds)
{
    server.answer("POST", "/hang", Answer::of(Answer::Kind::hang));
    auto call = startTask(post("/hang"));
    waitForRequest();
    clock.advance(14'999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(call->done);
    clock.advance(1ms);
    ASSERT_TRUE(processEventsUntil([&] { return call->done; }));
    EXPECT_EQ(transportFailure(call->error), "ApiTimeout: diagnostic request");
    // The client was closed: the transport frees itself without more time passing.
    ASSERT_TRUE(waitUntilFree());
    EXPECT_EQ(runTask(post("/ok")).status, 200);
}

}  // namespace
