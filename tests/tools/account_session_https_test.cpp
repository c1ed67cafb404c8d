// The start-up restore's /me over real HTTPS against the backend double.
#include "account_backend.h"

#include "support/controller_harness.h"

#include <gtest/gtest.h>

using backend_double::Answer;

namespace {

// Retries of an unreachable backend follow at once.
QCoro::Task<> noWait(Millis)
{
    co_return;
}

struct RestoreOverHttps : ::testing::Test {
    AccountBackend backend;

    void SetUp() override
    {
        if (!backend.start())
            GTEST_SKIP() << "the backend double cannot listen";
    }

    std::unique_ptr<ControllerHarness> restored(const QString& token)
    {
        ControllerHarness::Options options;
        options.trialApi = std::make_shared<TrialApiClient>(
            backend.io->httpFunction(),
            TrialApiClient::Config{backend.endpoints->apiBase(), {}, ClientIdentity{"0.1.10", "macos-legacy"}},
            &backend.serverClock, noWait, backend.clock.timerFactory());
        options.stored = {{"clientToken", token}, {"subUrl", "https://sub.example/s/abc"}};
        auto h = std::make_unique<ControllerHarness>(options);
        h->run(h->restoreSession());
        return h;
    }
};

}  // namespace

TEST_F(RestoreOverHttps, ReadsMeWithTheStoredToken)
{
    auto h = restored(backend.account.sessionToken);
    EXPECT_TRUE(h->logged("session restored: trial, 7d left"));
    EXPECT_EQ((*h)->clientToken(), backend.account.sessionToken);
    EXPECT_TRUE(h->account().laterSteps.contains("applyMe /me 1001"));
}

TEST_F(RestoreOverHttps, OfflineBackendKeepsTheSession)
{
    // Every attempt on every host fails.
    for (int i = 0; i < 12; ++i)
        backend.server.answerOnce("GET", "/app/v1/me", Answer::of(Answer::Kind::reset));
    auto h = restored(backend.account.sessionToken);
    EXPECT_EQ((*h)->clientToken(), backend.account.sessionToken);
    EXPECT_TRUE(h->logTexts().join('\n').contains("me() on startup failed (offline?): "));
}

TEST_F(RestoreOverHttps, RefusedTokenIsHandedToRevocation)
{
    backend.server.answerOnce(
        "GET", "/app/v1/me",
        Answer::json(401, R"({"code": "invalid_token", "context": {"reason": "session_limit", "deviceLimit": 3}})"));
    auto h = restored(backend.account.sessionToken);
    EXPECT_TRUE(h->account().laterSteps.contains("onSessionRevoked me session_limit"));
    EXPECT_FALSE(h->logTexts().join('\n').contains("session restored"));
}
