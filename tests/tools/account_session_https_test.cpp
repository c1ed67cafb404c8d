// The start-up restore's /me over real HTTPS against the backend double.
#include "account_backend.h"

#include "support/controller_harness.h"

#include <gtest/gtest.h>

using backend_double::Answer;

inline namespace account_session_https_test_local {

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

    ControllerHarness::Options overHttps()
    {
        ControllerHarness::Options options;
        options.trialApi = std::make_shared<TrialApiClient>(
            backend.io->httpFunction(),
            TrialApiClient::Config{backend.endpoints->apiBase(), {}, ClientIdentity{"0.1.10", "macos-legacy"}},
            &backend.serverClock, noWait, backend.clock.timerFactory());
        return options;
    }

    std::unique_ptr<ControllerHarness> restored(const QString& token)
    {
        ControllerHarness::Options options = overHttps();
        options.stored = {{"clientToken", token}, {"subUrl", "https://sub.example/s/abc"}};
        auto h = std::make_unique<ControllerHarness>(options);
        h->run(h->restoreSession());
        return h;
    }

    // A controller built while a signing secret is configured.
    std::unique_ptr<ControllerHarness> signing(ControllerHarness::Options options)
    {
        qputenv("TARNWICK_SIGNING_SECRET", "test-secret");
        auto h = std::make_unique<ControllerHarness>(options);
        qunsetenv("TARNWICK_SIGNING_SECRET");
        return h;
    }
};

}  // namespace account_session_https_test_local

TEST_F(RestoreOverHttps, ReadsMeWithTheStoredToken)
{
    auto h = restored(backend.account.sessionToken);
    EXPECT_TRUE(h->logged("session restored: trial, 7d left"));
    EXPECT_EQ((*h)->clientToken(), backend.account.sessionToken);
    ASSERT_TRUE((*h)->account().has_value());
    EXPECT_EQ((*h)->account()->accountId, QStringLiteral("1001"));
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
    EXPECT_TRUE((*h)->sessionEnded());
    ASSERT_TRUE(h->accountTopic().session().barrierRevocation.has_value());
    EXPECT_EQ(h->accountTopic().session().barrierRevocation->reason(), QStringLiteral("session_limit"));
    EXPECT_FALSE(h->logTexts().join('\n').contains("session restored"));
}

TEST_F(RestoreOverHttps, NewUserTakesATrialAndTheNextRunRestoresIt)
{
    auto h = signing(overHttps());
    ASSERT_TRUE(h->run((*h)->startTrial()));

    const QList<backend_double::RecordedRequest> sent = backend.server.requestsTo("POST", "/app/v1/trial");
    ASSERT_EQ(sent.size(), 1);
    const Json body = Json::parse(sent[0].body.toStdString());
    EXPECT_EQ(body.value("appVersion", ""), "0.1.10");
    EXPECT_EQ(body.value("deviceName", ""), "test-mac");
    EXPECT_FALSE(body.contains("newAccount"));
    EXPECT_EQ(sent[0].header("x-hwid").value_or(QByteArray()), h->deviceId()->toUtf8());
    EXPECT_TRUE(sent[0].header("X-Tw-App").has_value());
    EXPECT_TRUE(sent[0].header("X-Tw-Ts").has_value());
    EXPECT_TRUE(sent[0].header("X-Tw-Sig").has_value());

    EXPECT_EQ((*h)->clientToken(), backend.account.sessionToken);
    EXPECT_EQ(h->storage->items.value("clientToken"), backend.account.sessionToken);
    EXPECT_FALSE(h->storage->items.contains("accountSignedOut"));
    EXPECT_TRUE(h->logged("trial obtained: trial, 7d, client 1001, traffic=нет"));
    EXPECT_TRUE(h->logged("subscription_activation open reason=trial window_s=360"));
    EXPECT_TRUE(h->logged("key_poll start reason=trial step_ms=3000 max_s=360"));
    EXPECT_FALSE(h->heartbeat().startKeyPoll("again"));   // the trial's poll still runs

    // The next run over the same store reads /me with the saved token.
    ControllerHarness::Options next = overHttps();
    next.stored = h->storage->items;
    auto again = std::make_unique<ControllerHarness>(next);
    again->run(again->restoreSession());
    EXPECT_EQ((*again)->clientToken(), backend.account.sessionToken);
    const QList<backend_double::RecordedRequest> me = backend.server.requestsTo("GET", "/app/v1/me");
    ASSERT_FALSE(me.isEmpty());
    EXPECT_EQ(me.last().header("Authorization").value_or(QByteArray()),
              "Bearer " + backend.account.sessionToken.toUtf8());
    ASSERT_TRUE((*again)->account().has_value());
    EXPECT_EQ((*again)->account()->accountId, QStringLiteral("1001"));
}

TEST_F(RestoreOverHttps, RefusedTrialIsReportedWithItsWait)
{
    backend.server.answerOnce(
        "POST", "/app/v1/trial",
        Answer::json(429, R"({"code": "rate_limited", "context": {"retry_after_s": 90}})"));
    auto h = signing(overHttps());
    EXPECT_FALSE(h->run((*h)->startTrial()));
    EXPECT_EQ((*h)->trialFailure(), QStringLiteral("429 rate_limited, retry 90s"));
    EXPECT_EQ((*h)->trialErrorText(), (*h)->strings().rateLimited(90));
    EXPECT_FALSE((*h)->clientToken().has_value());
}
