// The direct API probe over real HTTPS through the backend pipeline, against
// the backend double listening on two loopback addresses at once.
#include "backend_double/backend_double.h"
#include "platform/api_http_io.h"
#include "platform/net_probes_io.h"

#include "support/counted_calls.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using backend_double::Answer;
using backend_double::BackendDouble;
using backend_double::RecordedRequest;
using backend_double::TestCertificateAuthority;

namespace {

const QHostAddress kFirst("127.0.0.2");
const QHostAddress kSecond("127.0.0.3");
const QString kPath = QStringLiteral("/app/v1/generate_204");

class DirectProbeWire : public ::testing::Test {
protected:
    FakeClock clock;
    BackendDouble server{TestCertificateAuthority::shared(), clock.timerFactory()};
    QHash<QString, Answer> answers;   // by the address the request came to
    std::unique_ptr<ApiHttpIo> io;
    CountedCalls calls;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen(kFirst));
        ASSERT_TRUE(server.listenAlso(kSecond));
        server.answerWith("GET", kPath, [this](const RecordedRequest& r) {
            return answers.value(r.localAddress.toString(), Answer::empty(204));
        });
        auto endpoints = std::make_shared<BackendEndpoints>(QStringList{"api.example"}, clock.wall());
        io = std::make_unique<ApiHttpIo>(ApiHttpIo::Options{endpoints,
                                                            std::make_shared<NetworkTransition>(clock.uptime()),
                                                            clock.timerFactory()});
    }

    // A call abandoned at its time limit still runs; it must end before the
    // network client goes, or its worker thread outlives the application.
    // Refused first: the pipeline repeats a GET cut on a kept-alive connection.
    void TearDown() override
    {
        server.refuseAll();
        server.closeConnections();
        EXPECT_TRUE(processEventsUntil([this]() { return calls.allEnded(); }));
    }

    QUrl target(const QHostAddress& address) const
    {
        return QUrl(server.url(kPath, address.toString()));
    }

    QCoro::Task<std::optional<ProbeOutcome>> probe(QList<QUrl> targets)
    {
        ApiHttpFunction http = calls.wrap(io->httpFunction());
        return probeDirectTargets(std::move(targets), {http, clock.timerFactory(), clock.uptime()});
    }

    void awaitRequests(int n)
    {
        ASSERT_TRUE(processEventsUntil([&]() { return server.count("GET", kPath) == n; }));
    }
};

TEST_F(DirectProbeWire, JudgesEachAnswerOfOneTarget)
{
    const std::pair<Answer, std::optional<QString>> cases[] = {
        {Answer::empty(204), std::nullopt},
        {Answer::text(204, "not empty"), QString("no_204")},
        {Answer::json(200, "{}"), QString("no_204")},
        {Answer::text(503, "down"), QString("http_5xx")},
    };
    for (const auto& [answer, code] : cases) {
        // A fresh connection each time: a body after a 204 would be read as
        // the start of the next answer on a kept-alive one.
        io->resetApiHttpClient();
        answers[kFirst.toString()] = answer;
        const auto outcome = runTask(probe({target(kFirst)}));
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->outcome(), code) << answer.status;
    }
}

TEST_F(DirectProbeWire, ProbesTheTargetsInParallel)
{
    answers[kFirst.toString()] = Answer::text(204, "body").after(6s);
    answers[kSecond.toString()] = Answer::text(500, "oops").after(6s);
    auto running = probe({target(kFirst), target(kSecond)});
    awaitRequests(2);
    clock.advance(6s);
    const auto outcome = runTask(std::move(running));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->outcome(), QString("no_204"));
    EXPECT_EQ(outcome->durationMs(), 6000);
}

TEST_F(DirectProbeWire, ARefusedTargetLosesToAnAnswer)
{
    server.refuse(kFirst);
    const auto refusedOnly = runTask(probe({target(kFirst)}));
    ASSERT_TRUE(refusedOnly);
    EXPECT_EQ(refusedOnly->outcome(), QString("refused"));
    const auto outcome = runTask(probe({target(kFirst), target(kSecond)}));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->ok());
}

TEST_F(DirectProbeWire, ATargetHasTenSeconds)
{
    answers[kFirst.toString()] = Answer::of(Answer::Kind::hang);
    auto hanging = probe({target(kFirst)});
    awaitRequests(1);
    clock.advance(10s);
    const auto outcome = runTask(std::move(hanging));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->outcome(), QString("connect_timeout"));
    EXPECT_EQ(outcome->durationMs(), 10'000);
}

}  // namespace
