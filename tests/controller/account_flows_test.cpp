// The rules of the account flows that need no backend: the e-mail mask, the
// new-account predicates, the own-account refusals made without a request
// and the pause after an unconfirmed new account.
#include "support/account_email.h"
#include "support/account_states.h"
#include "support/controller_harness.h"
#include "support/session_seed.h"
#include "support/http_answers.h"

#include "core/one_shot_signal.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

const QString kTrialPath = QStringLiteral("/app/v1/trial");

QCoro::Task<HttpResult> heldAnswer(std::shared_ptr<OneShotSignal> gate)
{
    co_await gate->wait();
    co_return HttpResult{503, {}, {}};
}

void signedOutAs(ControllerHarness& h, const QString& email)
{
    restoreBarrier(h, {.departedEmailHash = departedHashOf(email.trimmed().toLower())});
}

}  // namespace

TEST(EmailMask, MatchesPiecesInOrderWithoutOverlap)
{
    struct Case {
        const char* email;
        const char* mask;
        bool matches;
    };
    const Case cases[] = {
        {"user@example.com", "u***@example.com", true},
        {" User@Example.COM ", "U***@EXAMPLE.com ", true},
        {"user@example.com", "u••••r@example.com", true},
        {"user@example.com", "us…@e…e.com", true},
        {"user@example.com", "u*@*.com", true},
        // The first and last pieces may not overlap in the e-mail.
        {"ab@c", "ab@*b@c", false},
        {"ab@cab@c", "ab@*b@c", true},
        // A middle piece must come after the first one.
        {"user@example.com", "u*@*xa*.com", true},
        {"user@example.com", "u*xa*@*.com", false},
        {"user@example.com", "u*zz*.com", false},
        // Without a wildcard the mask must equal the e-mail.
        {"user@example.com", "user@example.com", true},
        {"user@example.com", "usr@example.com", false},
        // A mask without "@" matches nothing; an empty e-mail neither.
        {"user@example.com", "u***", false},
        {"", "*@*", false},
    };
    // Behind an auth_required barrier that carries the mask, a new account
    // for a matching e-mail is refused as the user's own before any request.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.email) + " / " + c.mask);
        ControllerHarness h;
        restoreBarrier(h, {.reason = QStringLiteral("auth_required"), .emailMask = QString::fromUtf8(c.mask)});
        h.apiCalls.clear();
        h.run(h->registerEmail(QString::fromUtf8(c.email), "secret"));
        EXPECT_EQ(h.logged("new account: not created (register) — email matches the masked email from auth_required"),
                  c.matches);
        if (c.matches) {
            EXPECT_TRUE(h.apiCalls.isEmpty());
        }
    }
}

TEST(NewAccountRules, FollowTheBarrier)
{
    struct Case {
        const char* name;
        std::function<void(ControllerHarness&)> arrange;
        // Registering asks /trial for the computer's own account first, or makes a new account at once.
        bool registerTrialFirst;
        bool registerDirect;
        // The payment e-mail's claim and check make a new account (only behind a plain sign-out).
        bool claimAllowed;
    };
    const auto barrier = [](BarrierNotes notes) { return [notes](ControllerHarness& h) { restoreBarrier(h, notes); }; };
    const std::vector<Case> cases{
        {"sign-out", barrier({}), false, true, true},
        {"revoked anonymous", barrier({.reason = QStringLiteral("revoked")}), true, false, false},
        {"revoked with no-trial note", barrier({.reason = QStringLiteral("revoked"), .noTrial = true}), false, true,
         false},
        {"revoked with a departed e-mail",
         barrier({.reason = QStringLiteral("revoked"), .departedEmailHash = QStringLiteral("h")}), false, true, false},
        {"auth_required", [](ControllerHarness& h) { refuseTrialAuthRequired(h); }, false, true, false},
        {"unread barrier", barrier({.reason = std::nullopt}), false, true, false},
        {"sign-out after a failed cleanup",
         [](ControllerHarness& h) {
             h.storage->failing.insert(QStringLiteral("write accountSignedOut"));
             h.run(h->signOut());
             h.storage->failing.clear();
             ASSERT_TRUE(h.accountTopic().session().sessionEnded);
         },
         false, true, false},
    };
    const QString email = QStringLiteral("new@example.com");
    // The new-account lines one flow logs, each flow on a harness of its own (a failed attempt may pause the next).
    const auto linesOf = [](const Case& c, const std::function<void(ControllerHarness&)>& flow) {
        ControllerHarness h;
        c.arrange(h);
        // Every arrangement leaves the barrier up with no session to sign in to.
        EXPECT_TRUE(h.accountTopic().session().signedOutBarrier);
        EXPECT_FALSE(h.accountTopic().session().clientToken.has_value());
        const qsizetype before = h.logTexts().size();
        flow(h);
        return h.logTexts().mid(before).filter(QStringLiteral("new account: ")).join('\n');
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString registered = linesOf(c, [&](ControllerHarness& h) { h.run(h->registerEmail(email, "secret")); });
        SCOPED_TRACE(registered.toStdString());
        EXPECT_EQ(registered.contains("new account: /trial first (register)"), c.registerTrialFirst);
        EXPECT_EQ(registered.contains("new account: requested (register)"), c.registerDirect);
        EXPECT_EQ(registered.contains("new account: not offered (register)"),
                  !c.registerTrialFirst && !c.registerDirect);
        for (const QString& flow : {QStringLiteral("email_claim"), QStringLiteral("email_check")}) {
            const QString lines = linesOf(c, [&](ControllerHarness& h) {
                if (flow == QLatin1String("email_claim"))
                    h.run(h->claimPaymentEmail(email));
                else
                    h.run(h->checkPaymentEmail(email));
            });
            SCOPED_TRACE(lines.toStdString());
            EXPECT_FALSE(lines.contains("/trial first"));
            EXPECT_EQ(lines.contains("new account: requested (" + flow + ")"), c.claimAllowed);
            EXPECT_EQ(lines.contains("new account: not offered (" + flow + ")"), !c.claimAllowed);
        }
    }
}

TEST(OwnAccountEmail, DepartedEmailIsRefusedWithoutARequest)
{
    ControllerHarness h;
    signedOutAs(h, "user@example.com");
    EXPECT_FALSE(h.run(h->registerEmail(" User@Example.COM ", "secret")));
    EXPECT_TRUE(h.apiCalls.isEmpty());
    EXPECT_EQ(h->authError(), h->strings().get("new_account_err_own_email"));
    EXPECT_TRUE(h->newAccountErrorOffersSignIn());
    EXPECT_FALSE(h->newAccountErrorWantsSupport());
    EXPECT_TRUE(h.logged("new account: not created (register) — email of the account this computer left"));
    EXPECT_EQ(h.logTexts().filter("auth register failed: ").size(), 1);
}

TEST(OwnAccountEmail, CheckOfTheDepartedEmailIsAnsweredWithoutARequest)
{
    ControllerHarness h;
    signedOutAs(h, "user@example.com");
    const std::optional<EmailCheckResult> answer = h.run(h->checkPaymentEmail("USER@example.com"));
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->exists);
    EXPECT_FALSE(answer->mine);
    EXPECT_TRUE(answer->deliverable);
    EXPECT_TRUE(h.apiCalls.isEmpty());
    EXPECT_FALSE(h->authError().has_value());
    EXPECT_TRUE(h.logged("new account: not needed (email_check) — email of the account this computer left, "
                         "password asked"));
}

TEST(NewAccountPause, UnconfirmedAttemptBlocksTheNextForOneMinute)
{
    ControllerHarness h;
    restoreBarrier(h);
    h.api[kTrialPath] = [hold = h.apiHold] { return heldAnswer(hold); };
    EXPECT_FALSE(h.run(h->registerEmail("new@example.com", "secret")));
    EXPECT_TRUE(h.accountTopic().session().newAccountUnconfirmed);
    EXPECT_EQ(h->authError(), h->strings().get("new_account_err_unconfirmed"));
    EXPECT_TRUE(h.logged("new account: ambiguous (timeout, server may have created it) — next attempt after a 1 min "
                         "pause"));
    h.drain();
    EXPECT_EQ(h.storage->items.value("newAccountUnconfirmed"), QStringLiteral("1"));

    // The pause counts from the end of the attempt.
    const int calls = h.apiCalls.size();
    h.advance(Millis(59'999));
    EXPECT_FALSE(h.run(h->registerEmail("new@example.com", "secret")));
    EXPECT_EQ(h.apiCalls.size(), calls);
    EXPECT_TRUE(h.logged("new account: paused (register) — previous attempt unconfirmed"));
    EXPECT_EQ(h->authError(), h->strings().get("new_account_err_unconfirmed"));

    h.advance(Millis(1));
    EXPECT_FALSE(h.run(h->registerEmail("new@example.com", "secret")));
    EXPECT_GT(h.apiCalls.size(), calls);
}

TEST(PaidSwitchGuard, WarnsOnlyWhenAnotherEmailWouldLeaveAPaidAccount)
{
    ControllerHarness h;
    AccountInfo paid;
    paid.accountId = QStringLiteral("1001");
    paid.status = AccountStatus::active;
    paid.expiry = QDateTime(QDate(2100, 1, 1), QTime(0, 0), Qt::UTC);
    restoreSignedIn(h, paid);
    // Without an e-mail of its own, any address would leave the account.
    EXPECT_EQ(h->paidUntilLostBySwitchTo("user@example.com"), paid.expiry);
    claimAccountEmail(h, QStringLiteral("user@example.com"));
    EXPECT_EQ(h->paidUntilLostBySwitchTo("other@example.com"), paid.expiry);
    EXPECT_FALSE(h->paidUntilLostBySwitchTo(" User@Example.com ").has_value());

    h->noteLeavePaidAccount(true, "auth");
    EXPECT_TRUE(h.logged("account switch guard: paid account on this PC — switch src=auth"));
}

TEST(AuthRunner, LoginAnswerAfterSignOutIsDropped)
{
    ControllerHarness h;
    restoreBarrier(h);
    auto gate = std::make_shared<OneShotSignal>();
    h.api["/app/v1/login"] = [gate] {
        return heldWith(gate, HttpResult{200, R"({"clientToken": "tok-9", "accountId": 9, "status": "trial",
            "daysLeft": 7, "trial": {"granted": true}})", {}});
    };
    QCoro::Task<bool> login = h->loginWithEmail("user@example.com", "pw");
    h.drain();
    EXPECT_TRUE(h->authBusy());
    h.run(h->signOut());
    EXPECT_FALSE(h->authBusy());
    gate->fire();
    EXPECT_FALSE(h.run(std::move(login)));
    EXPECT_FALSE(h->clientToken().has_value());
    EXPECT_FALSE(h.storage->items.contains("clientToken"));
    EXPECT_EQ(h.accountTopic().session().barrierReason, QStringLiteral("signout"));
    EXPECT_FALSE(h->authBusy());
    EXPECT_FALSE(h->authError().has_value());
    EXPECT_TRUE(h.logTexts().filter("auth login").isEmpty());
}

TEST(AuthRunner, SecondFlowWhileOneRunsReturnsAtOnceWithoutText)
{
    ControllerHarness h;
    auto gate = std::make_shared<OneShotSignal>();
    h.api["/app/v1/recover"] = [gate] { return heldWith(gate, HttpResult{204, {}, {}}); };
    QCoro::Task<bool> first = h->recoverPassword("user@example.com");
    h.drain();
    ASSERT_TRUE(h->authBusy());
    EXPECT_FALSE(h.run(h->recoverPassword("other@example.com")));
    EXPECT_FALSE(h.run(h->loginWithEmail("user@example.com", "x")));
    EXPECT_FALSE(h->authError().has_value());
    int recovers = 0;
    for (const ControllerHarness::ApiCall& call : h.apiCalls)
        recovers += call.url.path() == "/app/v1/recover" ? 1 : 0;
    EXPECT_EQ(recovers, 1);
    gate->fire();
    EXPECT_TRUE(h.run(std::move(first)));
    EXPECT_TRUE(h.logged("auth recover ok"));
}
