// The account re-read: /me for the current session, how its answer replaces
// the account, its refusals, the account setter and the 300 s tick.
#include "support/account_states.h"
#include "support/controller_harness.h"
#include "support/session_seed.h"

#include "core/one_shot_signal.h"
#include "ui/state/traffic_left.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

const QString kMePath = QStringLiteral("/app/v1/me");

std::function<QCoro::Task<HttpResult>()> answering(int status, QString body)
{
    return [status, body] { return AppControllerPorts::answer(HttpResult{status, body, {}}); };
}

QCoro::Task<HttpResult> heldAnswer(std::shared_ptr<OneShotSignal> gate, HttpResult answer)
{
    co_await gate->wait();
    co_return answer;
}

int meCalls(const ControllerHarness& h)
{
    int n = 0;
    for (const ControllerHarness::ApiCall& call : h.apiCalls)
        n += call.url.path() == kMePath ? 1 : 0;
    return n;
}

AccountInfo trialAccount()
{
    AccountInfo info;
    info.status = AccountStatus::trial;
    info.accountId = QStringLiteral("1001");
    info.planTitle = QStringLiteral("Trial");
    info.grantedDays = 7;
    info.trafficUsedBytes = 1'500'000'000;
    info.trafficLimitGb = 50;
    info.hwid = QStringLiteral("hw-old");
    return info;
}

}  // namespace

TEST(AccountRefresh, NothingWithoutASession)
{
    ControllerHarness h;
    h.run(h->refreshAccount());
    EXPECT_EQ(meCalls(h), 0);
}

TEST(AccountRefresh, AnswerReplacesTheAccount)
{
    ControllerHarness h;
    // The trial's answer gave the session and its account (`trialAccount()` on this computer).
    h.api[QStringLiteral("/app/v1/trial")] = answering(200, R"({"clientToken": "tok", "accountId": 1001,
        "status": "trial", "daysLeft": 7, "planTitle": "Trial", "trafficUsedBytes": 1500000000,
        "trafficLimitGb": 50, "subUrl": "https://sub.example/s/old", "trial": {"granted": true}})");
    ASSERT_TRUE(h.run(h->startTrial()));
    const QString hwid = h.accountTopic().deviceId().value_or(QString());
    ASSERT_EQ(h->account()->hwid, hwid);
    h.api[kMePath] = answering(200, R"({"accountId": 1001, "status": "trial", "daysLeft": 6,
        "subUrl": "https://sub.example/s/new"})");
    h.run(h->refreshAccount());
    h.drain();

    ASSERT_TRUE(h->account().has_value());
    const AccountInfo& account = *h->account();
    EXPECT_EQ(account.planTitle, QStringLiteral("Trial"));   // kept
    EXPECT_EQ(account.grantedDays, 7);
    EXPECT_EQ(account.daysLeft, 6);
    EXPECT_FALSE(account.trafficUsedBytes.has_value());   // cleared, no fallback
    EXPECT_FALSE(account.trafficLimitGb.has_value());
    EXPECT_EQ(account.hwid, hwid);
    EXPECT_TRUE(h.logged(QStringLiteral("traffic: ") + trafficLogTag(trialAccount()) + QStringLiteral(" → нет (/me)")));
    EXPECT_TRUE(h.logged("account refreshed: trial, 6d left"));
    EXPECT_EQ(h->subscriptionUrl(), QStringLiteral("https://sub.example/s/new"));
    EXPECT_EQ(h.storage->items.value("subUrl"), QStringLiteral("https://sub.example/s/new"));
    EXPECT_EQ(h.telemetryTopic().telemetryOwner(), QStringLiteral("account:1001"));
}

TEST(AccountRefresh, BlankSubUrlClearsTheUrl)
{
    ControllerHarness h;
    restoreSessionWithoutAccount(h, QStringLiteral("tok"), QStringLiteral("https://sub.example/s/old"));
    h.storage->items["subUrl"] = QStringLiteral("https://sub.example/s/old");
    h.api[kMePath] = answering(200, R"({"accountId": 1001, "status": "trial", "daysLeft": 6, "subUrl": "  "})");
    h.run(h->refreshAccount());
    h.drain();
    EXPECT_FALSE(h->subscriptionUrl().has_value());
    EXPECT_EQ(h.storage->items.value("subUrl"), QStringLiteral("https://sub.example/s/old"));
}

TEST(AccountRefresh, LateAnswerIsIgnored)
{
    ControllerHarness h;
    restoreSessionWithoutAccount(h, QStringLiteral("tok"), std::nullopt);
    auto gate = std::make_shared<OneShotSignal>();
    h.api[kMePath] = [gate] {
        return heldAnswer(gate, HttpResult{200, R"({"accountId": 1001, "status": "trial", "daysLeft": 6})", {}});
    };
    QCoro::Task<> refresh = h->refreshAccount();
    h.drain();
    // Signed out while /me was on its way.
    h.run(h->signOut());
    gate->fire();
    h.run(std::move(refresh));
    EXPECT_FALSE(h->account().has_value());
    EXPECT_FALSE(h.logTexts().join('\n').contains("account refreshed"));
}

TEST(AccountRefresh, Refusals)
{
    struct Case {
        const char* name;
        int status;
        const char* body;
        QString line;   // a log line, or empty
        QString barrier;   // the barrier reason a refusal ends the session with, or empty
    };
    const std::vector<Case> cases{
        {"auth_required", 403, R"({"code": "auth_required", "context": {"email": "u***@example.com"}})",
         "me refused by server: auth_required", "auth_required"},
        {"invalid token", 401, R"({"code": "invalid_token", "context": {"reason": "admin"}})", "", "revoked"},
        {"other API error", 400, R"({"code": "bad"})", "account refresh failed: 400 bad", ""},
        {"upstream", 503, R"({"detail": "down"})", "account refresh failed: UpstreamError: down", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        restoreSessionWithoutAccount(h, QStringLiteral("tok"), std::nullopt);
        rereadAccount(h, trialAccount());
        h.api[kMePath] = answering(c.status, QString::fromUtf8(c.body));
        h.run(h->refreshAccount());
        if (!c.line.isEmpty()) {
            EXPECT_TRUE(h.logged(c.line)) << h.logTexts().join('\n').toStdString();
        }
        if (!c.barrier.isEmpty()) {
            // The refusal ended the session.
            EXPECT_EQ(h.accountTopic().session().barrierReason, c.barrier);
            EXPECT_TRUE(h->sessionEnded());
            EXPECT_FALSE(h->clientToken().has_value());
            continue;
        }
        EXPECT_FALSE(h->sessionEnded());
        // Failures leave the account as it was.
        EXPECT_EQ(h->account()->planTitle, QStringLiteral("Trial"));
        EXPECT_EQ(h->account()->trafficLimitGb, 50);
    }
    ControllerHarness h;
    restoreSessionWithoutAccount(h, QStringLiteral("tok"), std::nullopt);
    h.api[kMePath] = answering(403, R"({"code": "auth_required", "context": {"email": "u***@example.com"}})");
    h.run(h->refreshAccount());
    EXPECT_TRUE(h.accountTopic().session().signedOutBarrier);
    EXPECT_TRUE(h.accountTopic().session().authRequired);
    EXPECT_EQ(h.accountTopic().session().authRequiredEmailMask, QStringLiteral("u***@example.com"));
}

TEST(AccountRefresh, NeverSubscribedExpiredAccountGetsThePaidEntryOnce)
{
    ControllerHarness h;
    restoreSessionWithoutAccount(h, QStringLiteral("tok"), QStringLiteral("https://sub.example/s/x"));
    const QString answer = QStringLiteral(R"({"accountId": 1001, "status": "expired", "daysLeft": 0})");
    answerMe(h, answer);
    answerMe(h, answer);
    ASSERT_TRUE(h->subscriptionBlock().has_value());
    EXPECT_EQ(h->subscriptionBlock()->kind(), SubscriptionBlockKind::trialDisabled);
    EXPECT_EQ(h.session().attempt().errorKey, QStringLiteral("paywall_text"));
    EXPECT_EQ(h.logTexts().count("trial_disabled: платный вход вместо пробного, экран paywall_text (/me)"), 1);

    // An account that had a plan keeps the ordinary expired text.
    ControllerHarness other;
    restoreSessionWithoutAccount(other, QStringLiteral("tok"), QStringLiteral("https://sub.example/s/x"));
    answerMe(other, R"({"accountId": 1001, "status": "expired", "daysLeft": 0, "planCode": "month"})");
    EXPECT_FALSE(other->subscriptionBlock().has_value());
}

TEST(AccountRefresh, ActiveAccountForgetsTheTrialMemoryOnce)
{
    ControllerHarness h;
    h.ensureSettingsRestored();
    h.rememberTrial(QDateTime::fromSecsSinceEpoch(1'700'000'000));
    h.saveSettings();
    const auto settingsWrites = [&h] { return h.storage->operations.filter(QRegularExpression("^write settings=")).size(); };
    restoreSessionWithoutAccount(h, QStringLiteral("tok"), std::nullopt);
    const qsizetype before = settingsWrites();
    const QString active = QStringLiteral(R"({"accountId": 1001, "status": "active", "daysLeft": 20})");
    answerMe(h, active);
    h.drain();
    answerMe(h, active);
    h.drain();
    EXPECT_TRUE(h.notices().trialNotices().isEmpty());
    EXPECT_EQ(settingsWrites() - before, 1);
    EXPECT_FALSE(h.storedSettings()->contains("trialNotices"));
}

TEST(AccountRefresh, TickEvery300Seconds)
{
    ControllerHarness h;
    restoreSessionWithoutAccount(h, QStringLiteral("tok"), std::nullopt);
    // The restore's own /me is not a tick.
    h.apiCalls.clear();
    h.api[kMePath] = answering(200, R"({"accountId": 1001, "status": "trial", "daysLeft": 6})");
    h.startRefreshTimer();
    h.advance(Millis(299'999));
    h.drain();
    EXPECT_EQ(meCalls(h), 0);
    h.advance(Millis(1));
    h.drain();
    EXPECT_EQ(meCalls(h), 1);
    EXPECT_TRUE(h.logged("account refreshed: trial, 6d left"));
}
