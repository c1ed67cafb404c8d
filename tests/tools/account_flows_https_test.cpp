// The account flows over real HTTPS against the backend double: sign-in,
// recovery and reset, verification, registration behind the barrier, the
// payment e-mail claim, and the error texts the screens show.
#include "account_backend.h"

#include "support/controller_harness.h"

#include <gtest/gtest.h>

using backend_double::Answer;

inline namespace account_flows_https_test_local {

// Retries follow at once.
QCoro::Task<> noWait(Millis)
{
    co_return;
}

struct FlowsOverHttps : ::testing::Test {
    AccountBackend backend;
    std::unique_ptr<ControllerHarness> h;

    void SetUp() override
    {
        if (!backend.start())
            GTEST_SKIP() << "the backend double cannot listen";
    }

    // A controller over the double (with a signing secret for the trial), restored from `stored`.
    ControllerHarness& start(QMap<QString, QString> stored = {})
    {
        ControllerHarness::Options options;
        options.trialApi = std::make_shared<TrialApiClient>(
            backend.io->httpFunction(),
            TrialApiClient::Config{backend.endpoints->apiBase(), {}, ClientIdentity{"0.1.10", "macos-legacy"}},
            &backend.serverClock, noWait, backend.clock.timerFactory());
        options.stored = std::move(stored);
        qputenv("TARNWICK_SIGNING_SECRET", "test-secret");
        h = std::make_unique<ControllerHarness>(options);
        qunsetenv("TARNWICK_SIGNING_SECRET");
        h->run(h->restoreSession());
        return *h;
    }

    static QMap<QString, QString> signedOut(const QString& reason = QStringLiteral("signout"))
    {
        return {{"accountSignedOut", "1"}, {"barrierReason", reason}};
    }
};

}  // namespace account_flows_https_test_local

TEST_F(FlowsOverHttps, LoginCommitsBarrierFirstAndSavesTheEmailVerified)
{
    ControllerHarness& c = start(signedOut());
    c.storage->operations.clear();
    ASSERT_TRUE(c.run(c->loginWithEmail(" User@Example.com ", backend.account.password)));

    const QList<backend_double::RecordedRequest> sent = backend.server.requestsTo("POST", "/app/v1/login");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(Json::parse(sent[0].body.toStdString()).value("email", ""), "user@example.com");
    EXPECT_EQ(sent[0].header("x-hwid").value_or(QByteArray()), c.deviceId()->toUtf8());

    const QStringList& ops = c.storage->operations;
    const qsizetype barrier = ops.indexOf("write accountSignedOut=1");
    const qsizetype token = ops.indexOf("write clientToken=session-1");
    const qsizetype lifted = ops.indexOf("remove accountSignedOut");
    const qsizetype email = ops.indexOf("write accountEmail=user@example.com");
    ASSERT_GE(barrier, 0);
    EXPECT_LT(barrier, token);
    EXPECT_LT(token, lifted);
    EXPECT_LT(lifted, email);
    EXPECT_EQ(c.storage->items.value("accountEmailVerified"), QStringLiteral("1"));
    EXPECT_EQ(c->clientToken(), QStringLiteral("session-1"));
    EXPECT_EQ(c->accountEmail(), QStringLiteral("user@example.com"));
    EXPECT_FALSE(c->signedOut());
    EXPECT_FALSE(c.accountTopic().session().barrierReason.has_value());
    EXPECT_TRUE(c.logged("session applied: trial, 7d, client 1001, traffic=нет"));
    EXPECT_TRUE(c.logged("auth login ok"));
    EXPECT_FALSE(c->authBusy());
}

TEST_F(FlowsOverHttps, FailuresBecomeOneTextOneLineAndOneEvent)
{
    struct Case {
        const char* name;
        const char* flow;
        const char* path;
        int status;
        const char* body;
        std::function<QString(const Strings&)> text;
        bool burned;
    };
    const std::vector<Case> cases{
        {"bad code, 2 attempts left", "verify_email", "/app/v1/verify-email", 400,
         R"({"code": "bad_email_token", "context": {"attempts_left": 2}})",
         [](const Strings& s) { return s.get("auth_err_bad_code") + ". " + s.fill("auth_attempts_left", "n", 2); },
         false},
        {"bad code, none left", "verify_email", "/app/v1/verify-email", 400,
         R"({"code": "bad_email_token", "context": {"attempts_left": 0}})",
         [](const Strings& s) { return s.get("auth_err_bad_code"); }, false},
        {"any 422", "recover", "/app/v1/recover", 422, R"({"code": "email_format"})",
         [](const Strings& s) { return s.get("auth_err_validation"); }, false},
        {"code burned", "verify_email", "/app/v1/verify-email", 429, R"({"code": "too_many_code_attempts"})",
         [](const Strings& s) { return s.get("auth_err_code_burned"); }, true},
        {"rate limited 90 s", "recover", "/app/v1/recover", 429,
         R"({"code": "rate_limited", "context": {"retry_after_s": 90}})",
         [](const Strings& s) { return s.fill("trial_err_rate_limited_in", "n", 2); }, false},
        {"wrong password", "login", "/app/v1/login", 401, R"({"code": "invalid_credentials"})",
         [](const Strings& s) { return s.get("auth_err_invalid_credentials"); }, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ControllerHarness& c = start();
        c.seedSession(backend.account.sessionToken, std::nullopt);
        backend.server.answerOnce("POST", k.path, Answer::json(k.status, k.body));
        const QString flow = k.flow;
        bool done = true;
        if (flow == "verify_email")
            done = c.run(c->verifyEmailCode("verify-1"));
        else if (flow == "recover")
            done = c.run(c->recoverPassword("user@example.com"));
        else
            done = c.run(c->loginWithEmail("user@example.com", "wrong"));
        EXPECT_FALSE(done);
        EXPECT_EQ(c->authError(), k.text(c->strings()));
        EXPECT_EQ(c->authCodeBurned(), k.burned);
        EXPECT_EQ(c.logTexts().filter("auth " + flow + " failed: ").size(), 1);
        const QList<TelemetryEvent> events = c.events(TelemetryEventType::authFail);
        ASSERT_EQ(events.size(), 1);
        EXPECT_TRUE(events[0].message.startsWith(flow + ": "));
        EXPECT_FALSE(c->authBusy());
    }
}

TEST_F(FlowsOverHttps, RecoverThenResetSavesTheNamedEmailUnverified)
{
    ControllerHarness& c = start();
    ASSERT_TRUE(c.run(c->recoverPassword(" User@Example.COM ")));
    EXPECT_EQ(Json::parse(backend.server.requestsTo("POST", "/app/v1/recover")[0].body.toStdString()).value("email", ""),
              "user@example.com");
    ASSERT_TRUE(c.run(c->resetPassword(" reset-1 ", "new password")));
    EXPECT_EQ(backend.account.password, QStringLiteral("new password"));
    EXPECT_EQ(c->clientToken(), QStringLiteral("session-1"));
    EXPECT_EQ(c->accountEmail(), QStringLiteral("user@example.com"));
    EXPECT_EQ(c.storage->items.value("accountEmail"), QStringLiteral("user@example.com"));
    EXPECT_EQ(c.storage->items.value("accountEmailVerified"), QStringLiteral("0"));
    EXPECT_TRUE(c.logged("auth reset_password ok"));
}

TEST_F(FlowsOverHttps, VerificationNotesTheDaysItAdded)
{
    for (const int after : {37, 7}) {
        SCOPED_TRACE(after);
        ControllerHarness& c = start();
        c.seedSession(backend.account.sessionToken, std::nullopt);
        AccountInfo info;
        info.accountId = QStringLiteral("1001");
        info.status = AccountStatus::trial;
        info.daysLeft = 7;
        c.setAccount(info);
        backend.account.account["daysLeft"] = after;
        ASSERT_TRUE(c.run(c->verifyEmailCode(" verify-1 ")));
        EXPECT_EQ(c->verifyBonusDays(), after == 37 ? std::optional<int>(30) : std::nullopt);
        EXPECT_EQ(c->account()->daysLeft, after);
    }
}

TEST_F(FlowsOverHttps, BehindARevokedAnonymousBarrierRegistrationTakesTheOldAccountBack)
{
    ControllerHarness& c = start(signedOut("revoked"));
    ASSERT_TRUE(c.run(c->registerEmail("new@example.com", "secret pw")));
    const QList<backend_double::RecordedRequest> trials = backend.server.requestsTo("POST", "/app/v1/trial");
    ASSERT_EQ(trials.size(), 1);
    EXPECT_FALSE(Json::parse(trials[0].body.toStdString()).contains("newAccount"));
    EXPECT_TRUE(c.logged("new account: /trial first (register) — account of this computer may have no password"));
    EXPECT_TRUE(c.logged("new account: not needed (register) — /trial returned the account of this computer, "
                         "client 1001"));
    EXPECT_TRUE(c.logTexts().filter("new account: requested").isEmpty());
    // The registration went out with the returned session.
    const QList<backend_double::RecordedRequest> registered = backend.server.requestsTo("POST", "/app/v1/register");
    ASSERT_EQ(registered.size(), 1);
    EXPECT_EQ(registered[0].header("Authorization").value_or(QByteArray()), "Bearer session-1");
    ASSERT_TRUE(c.accountTopic().auth().pendingAuthEmail.has_value());
    EXPECT_EQ(c.accountTopic().auth().pendingAuthEmail->email, QStringLiteral("new@example.com"));
}

TEST_F(FlowsOverHttps, NotRecoverableNewAccountAsksForSupport)
{
    ControllerHarness& c = start(signedOut());
    backend.server.answerOnce("POST", "/app/v1/trial", Answer::json(409, R"({"code": "account_not_recoverable"})"));
    EXPECT_FALSE(c.run(c->registerEmail("new@example.com", "secret pw")));
    EXPECT_TRUE(Json::parse(backend.server.requestsTo("POST", "/app/v1/trial")[0].body.toStdString())
                    .value("newAccount", false));
    EXPECT_TRUE(c.logged("new account: refused (register) — 409 account_not_recoverable"));
    EXPECT_TRUE(c->newAccountErrorWantsSupport());
    EXPECT_FALSE(c->newAccountErrorOffersSignIn());
    EXPECT_EQ(backend.server.count("POST", "/app/v1/register"), 0);
}

TEST_F(FlowsOverHttps, ClaimOfTheMaskedOwnEmailIsRefusedAfterTheTrialSaysAuthRequired)
{
    ControllerHarness& c = start();
    backend.server.answerOnce(
        "POST", "/app/v1/trial",
        Answer::json(403, R"({"code": "auth_required", "context": {"email": "u***@example.com"}})"));
    EXPECT_FALSE(c.run(c->claimPaymentEmail("User@example.com")).has_value());
    EXPECT_EQ(c->authError(), c->strings().get("new_account_err_own_email"));
    EXPECT_TRUE(c->newAccountErrorOffersSignIn());
    EXPECT_TRUE(c.logged("new account: not created (email_claim) — email matches the masked email from auth_required"));
    EXPECT_EQ(backend.server.count("POST", "/app/v1/trial"), 1);
    EXPECT_EQ(backend.server.count("POST", "/app/v1/email/claim"), 0);
}
