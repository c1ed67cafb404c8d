// The trial request: its guards, the failure table, the unconfirmed new
// account, the paid-entry block and its gate, the e-mail policy and the
// trial getters.
#include "support/account_states.h"
#include "support/controller_harness.h"
#include "support/subscription_blocks.h"
#include "support/session_seed.h"

#include "core/one_shot_signal.h"
#include "core/trial_api.h"

#include <gtest/gtest.h>

namespace {

const QString kTrialPath = QStringLiteral("/app/v1/trial");

const char* const kTrialAnswer = R"({"clientToken": "tok-1", "accountId": 1001, "status": "trial",
    "expireAt": "2026-01-08T12:00:00Z", "daysLeft": 7, "subUrl": "https://sub.example/s/abc",
    "planTitle": "Trial", "planCode": "trial7", "trial": {"granted": true}})";

std::function<QCoro::Task<HttpResult>()> answering(int status, QString body)
{
    return [status, body] { return AppControllerPorts::answer(HttpResult{status, body, {}}); };
}

int trialCalls(const ControllerHarness& h)
{
    int n = 0;
    for (const ControllerHarness::ApiCall& call : h.apiCalls)
        n += call.url.path() == kTrialPath ? 1 : 0;
    return n;
}

QCoro::Task<HttpResult> heldAnswer(std::shared_ptr<OneShotSignal> gate, HttpResult answer)
{
    co_await gate->wait();
    co_return answer;
}

QCoro::Task<HttpResult> unreachable()
{
    throw ApiUnreachable(QStringLiteral("host down"), nullptr);
    co_return HttpResult{};
}

QCoro::Task<MacHardwareInfo> noHardware()
{
    throw DeviceIdException(QStringLiteral("no hardware answer"));
    co_return MacHardwareInfo{};
}

QCoro::Task<bool> heldStep(std::shared_ptr<OneShotSignal> gate)
{
    co_await gate->wait();
    co_return true;
}

// A harness whose next request can be a new-account one (behind the barrier).
void signOut(ControllerHarness& h)
{
    restoreBarrier(h);
}

}  // namespace

TEST(TrialRequest, RefusedBeforeSendingWithoutTheRightBarrier)
{
    {
        ControllerHarness h;
        signOut(h);
        EXPECT_FALSE(h.run(h->startTrial()));
        EXPECT_TRUE(h.logged("trial refused — signed-out barrier, sign-in required"));
        EXPECT_EQ(trialCalls(h), 0);
        EXPECT_FALSE(h->trialRunning());
    }
    {
        ControllerHarness h;
        EXPECT_FALSE(h.run(h->startTrial(true)));
        EXPECT_TRUE(h.logged("new account: refused — no signed-out barrier, /trial not sent"));
        EXPECT_EQ(trialCalls(h), 0);
    }
    {
        // The restore brought a session while the request waited for it.
        ControllerHarness h;
        restoreSessionWithoutAccount(h, QStringLiteral("restored"), std::nullopt);
        EXPECT_TRUE(h.run(h->startTrial()));
        EXPECT_TRUE(h.logged("trial skipped — session restored while waiting"));
        EXPECT_EQ(trialCalls(h), 0);
        EXPECT_EQ(h->clientToken(), QStringLiteral("restored"));
    }
}

TEST(TrialRequest, OneAtATime)
{
    ControllerHarness h;
    auto gate = std::make_shared<OneShotSignal>();
    h.api[kTrialPath] = [gate] { return heldAnswer(gate, HttpResult{200, kTrialAnswer, {}}); };
    QCoro::Task<bool> first = h->startTrial();
    h.drain();
    ASSERT_TRUE(h->trialRunning());
    EXPECT_FALSE(h.run(h->startTrial()));
    EXPECT_EQ(trialCalls(h), 1);
    gate->fire();
    EXPECT_TRUE(h.run(std::move(first)));
    EXPECT_FALSE(h->trialRunning());
    EXPECT_EQ(h->clientToken(), QStringLiteral("tok-1"));
    EXPECT_TRUE(h.logged("trial obtained: trial, 7d, client 1001, traffic=нет"));
    EXPECT_TRUE(h.logged("key_poll start reason=trial step_ms=3000 max_s=360"));
    EXPECT_FALSE(h.heartbeat().startKeyPoll("again"));   // the trial's poll still runs
    EXPECT_TRUE(h.logged("subscription_activation open reason=trial window_s=360"));
}

TEST(TrialRequest, FailureTable)
{
    struct Case {
        const char* name;
        bool newAccount;
        std::function<void(ControllerHarness&)> script;
        // The Strings key of the text, with {n} when it has one; empty for no text.
        QString textKey;
        std::optional<qint64> minutes;
        QString failure;
        QString logLine;   // the line's start
        TelemetryLevel level;
        QString message;   // the event message's start (after the prefix)
    };
    const auto status = [](int code, const char* body) {
        return [code, body](ControllerHarness& h) { h.api[kTrialPath] = answering(code, QString::fromUtf8(body)); };
    };
    const char* const limited60 = R"({"code": "rate_limited", "context": {"retry_after_s": 60}})";
    const char* const limited7200 = R"({"code": "rate_limited", "context": {"retry_after_s": 7200}})";
    const char* const limited7201 = R"({"code": "rate_limited", "context": {"retry_after_s": 7201}})";
    const std::vector<Case> cases{
        {"429 with a wait", false, status(429, limited60), "trial_err_rate_limited_in", 1,
         "429 rate_limited, retry 60s", "trial rate limited: 429 rate_limited, retry 60s", TelemetryLevel::warning,
         "rate_limited: 429 rate_limited, retry 60s"},
        {"429 without a wait", false, status(429, "{}"), "trial_err_rate_limited", {}, "429 rate_limited",
         "trial rate limited: 429 rate_limited", TelemetryLevel::warning, "rate_limited: 429 rate_limited"},
        {"new account, 7200 s", true, status(429, limited7200), "trial_err_rate_limited_in", 120,
         "429 rate_limited, retry 7200s", "trial rate limited", TelemetryLevel::warning, "rate_limited"},
        {"new account, 7201 s", true, status(429, limited7201), "new_account_err_limit", {},
         "429 rate_limited, retry 7201s", "trial rate limited", TelemetryLevel::warning, "rate_limited"},
        {"new account, no wait", true, status(429, "{}"), "new_account_err_limit", {}, "429 rate_limited",
         "trial rate limited", TelemetryLevel::warning, "rate_limited"},
        {"upstream", false, status(503, R"({"detail": "down"})"), "trial_err_upstream", {}, "upstream",
         "trial upstream error: down", TelemetryLevel::error, "upstream: down"},
        {"trial_disabled", false, status(403, R"({"code": "trial_disabled"})"), "", {}, "403 trial_disabled",
         "trial_disabled: платный вход вместо пробного, экран paywall_text (http 403)", TelemetryLevel::warning,
         "trial_disabled"},
        {"bad_hwid", false, status(400, R"({"code": "bad_hwid", "detail": "bad"})"), "trial_err_bad_hwid", {},
         "400 bad_hwid", "trial api error 400 bad_hwid: bad", TelemetryLevel::error, "400 bad_hwid: bad"},
        {"not_found", false, status(404, R"({"code": "not_found", "detail": "x"})"), "trial_err_not_found", {},
         "404 not_found", "trial api error 404 not_found: x", TelemetryLevel::error, "404 not_found: x"},
        {"conflict", false, status(409, R"({"code": "conflict", "detail": "x"})"), "trial_err_conflict", {},
         "409 conflict", "trial api error 409 conflict", TelemetryLevel::error, "409 conflict"},
        {"new account, conflict", true, status(409, R"({"code": "conflict", "detail": "x"})"), "auth_err_generic",
         {}, "409 conflict", "trial api error 409 conflict", TelemetryLevel::error, "409 conflict"},
        {"not recoverable", true, status(409, R"({"code": "account_not_recoverable", "detail": "x"})"),
         "new_account_err_not_recoverable", {}, "409 account_not_recoverable", "trial api error 409",
         TelemetryLevel::error, "409 account_not_recoverable"},
        {"other code", false, status(418, R"({"code": "teapot", "detail": "x"})"), "trial_err_generic", {},
         "418 teapot", "trial api error 418 teapot: x", TelemetryLevel::error, "418 teapot: x"},
        {"new account, other code", true, status(418, R"({"code": "teapot", "detail": "x"})"), "auth_err_generic",
         {}, "418 teapot", "trial api error 418 teapot: x", TelemetryLevel::error, "418 teapot: x"},
        {"unreachable", false, [](ControllerHarness& h) { h.api[kTrialPath] = unreachable; }, "trial_err_network",
         {}, "unreachable, not sent", "trial failed (network?): ApiUnreachable: host down", TelemetryLevel::error,
         "network: ApiUnreachable: host down"},
        {"hang", false,
         [](ControllerHarness& h) {
             h.api[kTrialPath] = [hold = h.apiHold] { return heldAnswer(hold, HttpResult{200, kTrialAnswer, {}}); };
         },
         "trial_err_network", {}, "timeout, server may have created it", "trial failed (network?): ApiTimeout",
         TelemetryLevel::error, "network: ApiTimeout"},
        {"commit write fails", false,
         [](ControllerHarness& h) {
             h.api[kTrialPath] = answering(200, kTrialAnswer);
             h.storage->failing.insert(QStringLiteral("write clientToken"));
         },
         "trial_err_network", {}, "session not saved, server answered", "trial failed (network?): ",
         TelemetryLevel::error, "network: "},
        {"commit write meets a locked keyring", false,
         [](ControllerHarness& h) {
             h.api[kTrialPath] = answering(200, kTrialAnswer);
             h.storage->locked.insert(QStringLiteral("write clientToken"));
         },
         "trial_err_keyring_locked", {}, "keyring_locked",
         "trial failed: keyring locked: Keychain keychainWrite failed: keychain_add The keyring stays locked",
         TelemetryLevel::warning, "keyring_locked: "},
        {"device id", false,
         [](ControllerHarness&) {}, "trial_err_device_id", {}, "device_id",
         "trial failed: device id unavailable: no hardware answer", TelemetryLevel::error,
         "device_id: no hardware answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness::Options options;
        if (QString::fromUtf8(c.name) == QStringLiteral("device id"))
            options.hardware = noHardware;
        ControllerHarness h(options);
        // Behind a revocation that asked for no sign-in the machine reports as nobody's,
        // so a new account's refusal leaves it too.
        if (c.newAccount)
            restoreBarrier(h, {.reason = QStringLiteral("revoked")});
        c.script(h);
        const Millis started = h.clock.now();
        EXPECT_FALSE(h.run(h->startTrial(c.newAccount)));

        const Strings strings = h->strings();
        const std::optional<QString> text =
            c.textKey.isEmpty() ? std::nullopt
            : c.minutes         ? std::optional<QString>(strings.get(c.textKey).replace("{n}", QString::number(*c.minutes)))
                                : std::optional<QString>(strings.get(c.textKey));
        // A new-account failure shows only in the account flow.
        EXPECT_EQ(c.newAccount ? h->newAccountError() : h->trialErrorText(), text);
        EXPECT_FALSE(c.newAccount ? h->trialErrorText().has_value() : h->newAccountError().has_value());
        EXPECT_EQ(h->trialFailure(), c.failure);
        EXPECT_TRUE(h.logTexts().join('\n').contains(c.logLine)) << h.logTexts().join('\n').toStdString();
        const QList<TelemetryEvent> events = h.events(TelemetryEventType::trialRequestFail);
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events[0].level, c.level);
        const QString prefix = c.newAccount ? QStringLiteral("new_account: ") : QString();
        EXPECT_TRUE(events[0].message.startsWith(prefix + c.message)) << events[0].message.toStdString();
        EXPECT_FALSE(h->trialRunning());
        EXPECT_FALSE(h->clientToken().has_value());

        const QString name = QString::fromUtf8(c.name);
        if (name == QStringLiteral("unreachable")) {
            // Tried three times: at once, after 1 s and after 2 s more.
            EXPECT_EQ(trialCalls(h), 3);
            EXPECT_EQ(h.clock.now() - started, Millis(3'000));
        }
        if (name == QStringLiteral("hang")) {
            EXPECT_EQ(h.clock.now() - started, Millis(20'000));
        }
        if (name == QStringLiteral("commit write fails")) {
            EXPECT_TRUE(h.storage->items.contains(QStringLiteral("accountSignedOut")));
        }
        if (name == QStringLiteral("trial_disabled")) {
            ASSERT_TRUE(h->subscriptionBlock().has_value());
            EXPECT_EQ(h->subscriptionBlock()->kind(), SubscriptionBlockKind::trialDisabled);
        }
    }
}

TEST(TrialRequest, AuthRequiredRaisesTheBarrierWithTheMask)
{
    for (const char* key : {"email", "maskedEmail", "masked_email", "emailMasked", "email_masked", "emailHint",
                            "email_hint"}) {
        SCOPED_TRACE(key);
        ControllerHarness h;
        // The refusal's report is taken before the barrier closes the scope.
        h.runTelemetryAsStarted();
        Json body = Json::parse(R"({"code": "auth_required", "context": {}})");
        body["context"][key] = "  u***@example.com ";
        h.api[kTrialPath] = answering(403, QString::fromStdString(body.dump()));
        EXPECT_FALSE(h.run(h->startTrial()));
        EXPECT_FALSE(h->trialErrorText().has_value());
        EXPECT_EQ(h->trialFailure(), QStringLiteral("403 auth_required"));
        EXPECT_TRUE(h.logged("trial refused by server: auth_required"));
        EXPECT_TRUE(h.accountTopic().session().signedOutBarrier);
        EXPECT_TRUE(h.accountTopic().session().authRequired);
        EXPECT_TRUE(h.accountTopic().trial().trialAuthRequired);
        EXPECT_EQ(h.accountTopic().session().barrierReason, QStringLiteral("auth_required"));
        EXPECT_EQ(h.accountTopic().session().authRequiredEmailMask, QStringLiteral("u***@example.com"));
        const QList<TelemetryEvent> events = h.events(TelemetryEventType::trialRequestFail);
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events[0].message, QStringLiteral("auth_required"));
    }
    // A request for this computer's own account forgets an unconfirmed new account: behind an anonymous
    // account's revocation, registering asks /trial for it first.
    {
        ControllerHarness h;
        restoreBarrier(h, {.reason = QStringLiteral("revoked"), .newAccountUnconfirmed = true});
        ASSERT_TRUE(h.accountTopic().session().newAccountUnconfirmed);
        h.api[kTrialPath] = answering(403, QStringLiteral(R"({"code": "auth_required", "context": {"email": "u***@example.com"}})"));
        h.run(h->registerEmail(QStringLiteral("new@example.com"), QStringLiteral("secret")));
        h.drain();
        EXPECT_TRUE(h.logged("trial refused by server: auth_required"));
        EXPECT_EQ(h.accountTopic().session().barrierReason, QStringLiteral("auth_required"));
        EXPECT_FALSE(h.accountTopic().session().newAccountUnconfirmed);
        EXPECT_FALSE(h.storage->items.contains(QStringLiteral("newAccountUnconfirmed")));
    }
    // Blank values are skipped; the first usable key wins.
    for (const auto& [context, mask] : {std::pair<const char*, std::optional<QString>>{
                                            R"({"email": " ", "emailHint": 5, "email_hint": "h"})", QStringLiteral("h")},
                                        {R"({"email": "  "})", std::nullopt}}) {
        SCOPED_TRACE(context);
        ControllerHarness h;
        Json body = Json::parse(R"({"code": "auth_required"})");
        body["context"] = Json::parse(context);
        h.api[kTrialPath] = answering(403, QString::fromStdString(body.dump()));
        EXPECT_FALSE(h.run(h->startTrial()));
        EXPECT_TRUE(h.accountTopic().session().authRequired);
        EXPECT_EQ(h.accountTopic().session().authRequiredEmailMask, mask);
    }
}

TEST(TrialRequest, UnconfirmedNewAccountOnlyWhenTheServerMayHaveActed)
{
    {
        ControllerHarness h;
        signOut(h);
        h.api[kTrialPath] = [hold = h.apiHold] { return heldAnswer(hold, HttpResult{200, kTrialAnswer, {}}); };
        EXPECT_FALSE(h.run(h->startTrial(true)));
        EXPECT_TRUE(h.accountTopic().session().newAccountUnconfirmed);
        EXPECT_TRUE(h.accountTopic().trial().newAccountUnconfirmedAt.has_value());
    }
    {
        ControllerHarness h;
        signOut(h);
        h.api[kTrialPath] = unreachable;
        EXPECT_FALSE(h.run(h->startTrial(true)));
        EXPECT_FALSE(h.accountTopic().session().newAccountUnconfirmed);
    }
}

TEST(TrialRequest, SupersededRequestShowsNoError)
{
    ControllerHarness h;
    auto gate = std::make_shared<OneShotSignal>();
    h.api[kTrialPath] = [gate] { return heldAnswer(gate, HttpResult{503, R"({"detail": "down"})", {}}); };
    QCoro::Task<bool> request = h->startTrial();
    h.drain();
    ASSERT_TRUE(h->trialRunning());
    // A sign-out takes over while the answer is on its way.
    h.run(h->signOut());
    gate->fire();
    EXPECT_FALSE(h.run(std::move(request)));
    EXPECT_FALSE(h->trialErrorText().has_value());
    EXPECT_FALSE(h->trialFailure().has_value());
    EXPECT_FALSE(h->trialRunning());
    EXPECT_TRUE(h.events(TelemetryEventType::trialRequestFail).isEmpty());
}

// Off until the activation window and the trial answer agree on whether a
// paid entry starts the key poll (the activation side starts it today).
TEST(TrialRequest, PaidEntryBlocksANewAccount)
{
    ControllerHarness h;
    signOut(h);
    h.api[kTrialPath] = answering(200, R"({"clientToken": "tok-2", "accountId": 2002, "status": "expired",
        "daysLeft": 0, "subUrl": "https://sub.example/s/x", "trial": {"granted": false, "reason": "trial_disabled"}})");
    EXPECT_TRUE(h.run(h->startTrial(true)));
    EXPECT_EQ(h->clientToken(), QStringLiteral("tok-2"));
    ASSERT_TRUE(h->subscriptionBlock().has_value());
    EXPECT_EQ(h->subscriptionBlock()->kind(), SubscriptionBlockKind::trialDisabled);
    EXPECT_TRUE(h.logged("new account: no trial — paid entry, экран paywall_text (grant=refusedByLever, new account)"));
    EXPECT_TRUE(h.logged("trial obtained: expired, 0d, client 2002, traffic=нет, trial granted refusedByLever, "
                         "new account"));
    EXPECT_EQ(h.storage->items.value("sessionSource"), QStringLiteral("new_account"));
    EXPECT_TRUE(h.accountTopic().trial().autoTrialGate.refused);
    // A paid entry has no key to wait for: the trial starts no key poll of its own.
    EXPECT_FALSE(h.logged("key_poll start reason=trial step_ms=3000 max_s=360"));
    EXPECT_EQ(h.session().attempt().errorKey, QStringLiteral("paywall_text"));

}

TEST(TrialRequest, PlainRefusalGatesOnceAndAGrantLiftsTheBlock)
{
    // The first answer comes to the trial, the later ones to sign-ins on the session it made.
    ControllerHarness h;
    const auto answer = [](const char* grant) {
        return QStringLiteral(R"({"clientToken": "tok-2", "accountId": 2002, "status": "trial", "daysLeft": 3,
            "subUrl": "https://sub.example/s/x", "trial": %1})").arg(grant);
    };
    const auto signIn = [&h](const QString& body) {
        h.api["/app/v1/login"] = answering(200, body);
        EXPECT_TRUE(h.run(h->loginWithEmail("user@example.com", "pw")));
    };
    const char* const refused = R"({"granted": false, "reason": "trial_disabled"})";
    h.api[kTrialPath] = answering(200, answer(refused));
    EXPECT_TRUE(h.run(h->startTrial()));
    signIn(answer(refused));
    const QString gateLine = QStringLiteral("trial_disabled: автоматические переспросы до перезапуска стоят");
    EXPECT_EQ(h.logTexts().count(gateLine), 1);
    EXPECT_EQ(h.events(TelemetryEventType::trialRequestFail).size(), 1);
    ASSERT_TRUE(h->subscriptionBlock().has_value());
    EXPECT_EQ(h->subscriptionBlock()->kind(), SubscriptionBlockKind::trialDisabled);

    // A grant lifts a paid-entry block that came while its session was being stored.
    OneShotSignal stored;
    h.storage->park = QStringLiteral("write clientToken");
    h.storage->parkRelease = &stored;
    h.api["/app/v1/login"] = answering(200, answer(R"({"granted": true})"));
    QCoro::Task<bool> granted = h->loginWithEmail("user@example.com", "pw");
    h.drain();
    ASSERT_TRUE(h.storage->parked);
    blockSubscription(h, SubscriptionBlockKind::trialDisabled);
    stored.fire();
    EXPECT_TRUE(h.run(std::move(granted)));
    EXPECT_FALSE(h->subscriptionBlock().has_value());
    EXPECT_TRUE(h.logged("trial_disabled: снят — сервер выдал доступ (trial)"));
    EXPECT_FALSE(h.accountTopic().trial().autoTrialGate.refused);
}

TEST(TrialRequest, NeverTrialAnswerMakesANewAccountSession)
{
    ControllerHarness h;
    h.api[kTrialPath] = answering(200, R"({"clientToken": "tok-3", "accountId": 3003, "status": "disabled",
        "daysLeft": 0, "subUrl": " ", "trial": {"granted": false}})");
    EXPECT_TRUE(h.run(h->startTrial()));
    EXPECT_EQ(h.storage->items.value("sessionSource"), QStringLiteral("new_account"));
    EXPECT_TRUE(h.accountTopic().session().sessionSourceNewAccount);
    EXPECT_TRUE(h.logged("trial: account never had a subscription and this computer has used its trial — "
                         "no trial promises (session source new_account)"));
    EXPECT_FALSE(h->trialPromiseAllowed());
}

TEST(TrialRequest, EmailPolicy)
{
    // A session restored with the note that its account still owes an e-mail after the payment.
    ControllerHarness::Options stored;
    stored.stored = {{"clientToken", "tok"}, {"emailAfterPayAccount", "1001"}};
    ControllerHarness h(stored);
    h.run(h.restoreSession());
    ASSERT_EQ(h.accountTopic().session().emailAfterPayAccount, QStringLiteral("1001"));
    const auto me = [](const char* policy) {
        return QStringLiteral(R"({"accountId": 1001, "status": "active", "daysLeft": 20%1})").arg(policy);
    };
    // Held on the session queue: the after-pay note is not waiting its turn there.
    auto gate = std::make_shared<OneShotSignal>();
    QCoro::Task<bool> blocker = h.enqueueSessionStorage([gate] { return heldStep(gate); });
    answerMe(h, me(R"(, "hasEmail": true, "emailRequired": false, "payEmailAfter": true)"));
    h.drain();
    EXPECT_TRUE(h.accountTopic().trial().paymentEmailAfterPay);
    EXPECT_EQ(h.accountTopic().trial().emailRequired, false);
    EXPECT_TRUE(h.logged("email_after_pay: рычаг включён (/me)"));
    EXPECT_TRUE(h.logged("email_after_pay: снято (/me)"));
    EXPECT_FALSE(h.accountTopic().session().emailAfterPayAccount.has_value());
    EXPECT_FALSE(h.storage->items.contains("emailAfterPayAccount"));
    gate->fire();
    h.run(std::move(blocker));

    // The note restored again: the lever going off leaves it, an e-mail on the account clears it, and a failed
    // delete is logged.
    ControllerHarness later(stored);
    later.run(later.restoreSession());
    later.storage->failing.insert(QStringLiteral("remove emailAfterPayAccount"));
    answerMe(later, me(R"(, "payEmailAfter": true)"));
    answerMe(later, me(R"(, "payEmailAfter": false)"));
    later.drain();
    EXPECT_TRUE(later.logged("email_after_pay: рычаг выключен (/me)"));
    EXPECT_FALSE(later.logTexts().join('\n').contains("снято (/me)"));
    answerMe(later, me(R"(, "hasEmail": true)"));
    later.drain();
    EXPECT_TRUE(later.logTexts().join('\n').contains("email_after_pay: отметка не стёрлась: "));
}

TEST(TrialGetters, Table)
{
    struct Case {
        const char* name;
        bool offer;
        bool newAccountSource;
        bool barrier;
        bool session;
        bool promise;
    };
    for (const Case& c : {Case{"plain", true, false, false, false, true},
                          Case{"lever off", false, false, false, false, false},
                          Case{"new account", true, true, false, true, false},
                          Case{"signed out", true, false, true, false, false},
                          Case{"barrier with a session", true, false, true, true, true}}) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        h.heartbeat().trialOffer = c.offer;
        if (c.newAccountSource)
            h.storage->items.insert(SessionKeys::sessionSource, QStringLiteral("new_account"));
        if (c.barrier)
            restoreBarrier(h);
        if (c.session && !c.barrier)
            restoreSeededSession(h, {.token = QStringLiteral("tok")});
        else if (c.session)
            h.seedSession(QStringLiteral("tok"), std::nullopt);
        ASSERT_EQ(h.accountTopic().session().sessionSourceNewAccount, c.newAccountSource);
        EXPECT_EQ(h->trialOfferAvailable(), c.offer);
        EXPECT_EQ(h->trialPromiseAllowed(), c.promise);
        EXPECT_EQ(h->verifyBonusPromiseAllowed(), c.promise);
    }
}

TEST(TrialGetters, WasTrialAccount)
{
    const QDateTime end = QDateTime::fromString(QStringLiteral("2026-01-08T12:00:00Z"), Qt::ISODate);
    struct Case {
        const char* name;
        bool remembered;
        std::optional<AccountStatus> status;
        std::optional<QDateTime> expiry;
        std::optional<SubscriptionBlockKind> block;
        bool expected;
    };
    const std::vector<Case> cases{
        {"no trial remembered", false, AccountStatus::expired, end, SubscriptionBlockKind::trialEnded, false},
        {"trial ended block", true, std::nullopt, std::nullopt, SubscriptionBlockKind::trialEnded, true},
        {"active", true, AccountStatus::active, end, std::nullopt, false},
        {"nothing expired", true, AccountStatus::trial, end, std::nullopt, false},
        {"expired at the trial's end", true, AccountStatus::expired, end, std::nullopt, true},
        {"expired at another end", true, AccountStatus::expired, end.addDays(30), std::nullopt, false},
        {"expired block, no account", true, std::nullopt, std::nullopt, SubscriptionBlockKind::expired, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        if (c.remembered)
            h.rememberTrial(end);
        if (c.status) {
            AccountInfo info;
            info.status = *c.status;
            info.expiry = c.expiry;
            rereadAccount(h, info);
        }
        if (c.block)
            blockSubscription(h, *c.block);
        EXPECT_EQ(h->wasTrialAccount(), c.expected);
    }
}
