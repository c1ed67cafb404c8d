// The two ends of a session: the server's revocation and the user's
// sign-out, their storage sequences, the invalid-token report, the
// durable-end retries, and the sign-in notices read behind the barrier.
#include "support/controller_harness.h"
#include "support/session_seed.h"

#include "core/one_shot_signal.h"
#include "core/trial_api.h"
#include "core/hasher.h"

#include <gtest/gtest.h>

namespace {

const QString kUrl = QStringLiteral("https://sub.example/s/abc");

std::function<QCoro::Task<HttpResult>()> answering(int status, QString body)
{
    return [status, body] { return AppControllerPorts::answer(HttpResult{status, body, {}}); };
}

// Whole seconds from the commit of the session held now to the fake clock's present.
qint64 secondsSinceCommit(ControllerHarness& h)
{
    const MicroTime now{std::chrono::milliseconds(h.clock.wall()().toMSecsSinceEpoch())};
    return std::chrono::duration_cast<std::chrono::seconds>(now - *h.accountTopic().session().clientTokenAt).count();
}

const QString kSessionLink = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@a.example.com:443?security=tls#A");

// A committed session of account 1001 (a token from this run) with its account: an e-mail
// sign-in, or a trial when the session has no e-mail.
void committed(ControllerHarness& h, const QString& token, const std::optional<QString>& email,
               AccountStatus status = AccountStatus::trial)
{
    answerNewSession(h, token, QStringLiteral("1001"), kUrl, status);
    // The start-up restore found nothing and the new session's profiles arrive
    // at once: neither a wait for the restore nor a retry moves the clock.
    h.run(h.restoreSession());
    h.panel = [](const QUrl&) { return FetchResult{kSessionLink, {}}; };
    ASSERT_TRUE(h.run(email ? signInWithEmail(h, *email) : h->startTrial()));
    ASSERT_EQ(h->account()->status, status);
    h.storage->operations.clear();
}

SessionRevocation sessionLimit()
{
    return *SessionRevocation::decode(
        R"({"reason": "session_limit", "by": {"deviceName": "Pixel 8", "platform": "android"}, "deviceLimit": 3})");
}

// The storage operations on session keys (the subscription cache shares the store).
QStringList sessionOperations(const ControllerHarness& h)
{
    const QStringList keys = SessionKeys::payload + SessionKeys::barrierNotes +
                             QStringList{SessionKeys::accountSignedOut, SessionKeys::sessionSource};
    QStringList out;
    for (const QString& op : h.storage->operations) {
        const QString key = op.section(' ', 1).section('=', 0, 0);
        if (keys.contains(key))
            out << op;
    }
    return out;
}

int countOf(const QList<TelemetryEvent>& events, TelemetryEventType type)
{
    int n = 0;
    for (const TelemetryEvent& e : events)
        n += e.type == type ? 1 : 0;
    return n;
}

}  // namespace

TEST(SessionRevoked, WritesTheBarrierAndItsNotesInOrder)
{
    ControllerHarness h;
    committed(h, "tok-1", QStringLiteral("user@example.com"));
    const SessionRevocation revocation = sessionLimit();
    h.run(h->onSessionRevoked(QStringLiteral("me"), revocation, QStringLiteral("tok-1")));

    EXPECT_EQ(sessionOperations(h),
              QStringList({"write accountSignedOut=1", "remove clientToken", "write barrierReason=revoked",
                           "write departedEmailHash=" + departedHashOf("user@example.com"), "remove barrierEmailMask",
                           "write barrierRevocation=" + revocation.encode(), "write barrierNoTrial=1"}));
    // An account with an e-mail must sign in again: the barrier holds in memory too.
    EXPECT_TRUE(h->sessionEnded());
    EXPECT_TRUE(h->signedOut());
    EXPECT_FALSE(h->clientToken().has_value());
    EXPECT_FALSE(h->account().has_value());
    EXPECT_EQ(h.accountTopic().session().barrierReason, QStringLiteral("revoked"));
    EXPECT_TRUE(h.accountTopic().session().barrierNoTrial);
    EXPECT_FALSE(h->authError().has_value());
    EXPECT_TRUE(h.logged("session revoked by server — clearing token"));
    EXPECT_TRUE(h.logged("session revoked reason=session_limit by=android"));
    EXPECT_TRUE(h.logged("session revoked (401) — sign-in required, no /trial (email=true paid=false status=trial)"));
    EXPECT_FALSE(h->offerLoaded());
    EXPECT_EQ(h.offers().policy(), kDefaultOfferPolicy);
    // The lines and events wait for the scope that follows the revocation.
    ASSERT_TRUE(h.accountTopic().flows().revokeCarry.has_value());
    EXPECT_EQ(h.accountTopic().flows().revokeCarry->sessionEpoch, h->sessionEpoch());
    EXPECT_EQ(countOf(h.accountTopic().flows().revokeCarry->events, TelemetryEventType::authFail), 1);
    // Once diagnostics run, the revocation's scope is nobody's: the carry goes out, once.
    EXPECT_EQ(countOf(h.events(), TelemetryEventType::authFail), 1);
    EXPECT_FALSE(h.accountTopic().flows().revokeCarry.has_value());
}

TEST(SessionRevoked, ReportsOneInvalidTokenPerToken)
{
    ControllerHarness h;
    h.api["/app/v1/me"] = answering(401, R"({"code": "invalid_token"})");
    committed(h, "tok-1", std::nullopt, AccountStatus::active);
    h.advance(std::chrono::milliseconds(4'200));
    // The sign-in's own steps after its commit may have moved the clock too.
    const qint64 age = secondsSinceCommit(h);
    ASSERT_GE(age, 4);
    h.run(h->refreshAccount());
    h.run(h->onSessionRevoked(QStringLiteral("me"), std::nullopt, QStringLiteral("tok-1")));
    h.run(h->onSessionRevoked(QStringLiteral("me")));

    ASSERT_TRUE(h.accountTopic().flows().revokeCarry.has_value());
    const QList<TelemetryEvent>& carried = h.accountTopic().flows().revokeCarry->events;
    ASSERT_EQ(countOf(carried, TelemetryEventType::invalidToken), 1);
    const TelemetryEvent& report = carried.first();
    EXPECT_EQ(report.message, QStringLiteral("invalid_token"));
    EXPECT_EQ(report.level, TelemetryLevel::warning);
    EXPECT_EQ(report.data->value("account", ""), "hwid");
    EXPECT_EQ(report.data->value("token_age_s", -1), age);
    EXPECT_EQ(report.data->value("action", ""), "ask_login");
    EXPECT_EQ(h.logTexts().count("session revoked by server — clearing token"), 1);
    // A paid account without an e-mail must sign in too.
    EXPECT_TRUE(h->signedOut());

    // A token restored from an earlier run has no age; a fresh one at least 1 s.
    for (const bool restored : {true, false}) {
        ControllerHarness r;
        if (restored) {
            restoreSessionWithoutAccount(r, "tok-old", kUrl);
        } else {
            committed(r, "tok-new", QStringLiteral("a@b.c"));
        }
        const qint64 fresh = restored ? 0 : std::max<qint64>(1, secondsSinceCommit(r));
        r.run(r->onSessionRevoked(QStringLiteral("me"), std::nullopt, std::nullopt));
        const QList<TelemetryEvent>& events = r.accountTopic().flows().revokeCarry->events;
        ASSERT_EQ(countOf(events, TelemetryEventType::invalidToken), 1);
        EXPECT_EQ(events.first().data->value("token_age_s", -1), fresh);
        EXPECT_EQ(events.first().data->value("account", ""), restored ? "hwid" : "email");
    }
}

TEST(SessionRevoked, AnonymousUnpaidAccountKeepsTheBarrierOnlyInStorage)
{
    ControllerHarness h;
    committed(h, "tok-1", std::nullopt, AccountStatus::trial);
    h.run(h->onSessionRevoked(QStringLiteral("me"), std::nullopt, QStringLiteral("tok-1")));
    EXPECT_TRUE(h->sessionEnded());
    EXPECT_FALSE(h.accountTopic().session().signedOutBarrier);
    EXPECT_FALSE(h.accountTopic().session().barrierNoTrial);
    EXPECT_EQ(h.storage->items.value("accountSignedOut"), QStringLiteral("1"));
    EXPECT_FALSE(h.storage->items.contains("barrierNoTrial"));
    EXPECT_TRUE(h.logged("session revoked (401) — anonymous account without payment, /trial allowed "
                         "(email=false paid=false status=trial)"));

    // The next start over the same store is behind the barrier.
    ControllerHarness::Options next;
    next.stored = h.storage->items;
    ControllerHarness again(next);
    again.run(again.restoreSession());
    EXPECT_TRUE(again.accountTopic().session().signedOutBarrier);
    EXPECT_EQ(again.accountTopic().session().barrierReason, QStringLiteral("revoked"));
    EXPECT_FALSE(again.run(again->startTrial()));
    EXPECT_TRUE(again.logged("trial refused — signed-out barrier, sign-in required"));
}

TEST(SessionRevoked, LateRefusalOfAnEarlierTokenChangesNothing)
{
    ControllerHarness h;
    committed(h, "tok-2", QStringLiteral("user@example.com"));
    h.run(h->onSessionRevoked(QStringLiteral("me"), std::nullopt, QStringLiteral("tok-1")));
    EXPECT_EQ(h->clientToken(), QStringLiteral("tok-2"));
    EXPECT_FALSE(h->sessionEnded());
    EXPECT_TRUE(sessionOperations(h).isEmpty());

    // Nor does it turn a sign-out into a revocation.
    h.run(h->signOut());
    h.run(h->onSessionRevoked(QStringLiteral("me"), std::nullopt, QStringLiteral("tok-2")));
    EXPECT_EQ(h.accountTopic().session().barrierReason, QStringLiteral("signout"));
    EXPECT_EQ(h.storage->items.value("barrierReason"), QStringLiteral("signout"));
    EXPECT_FALSE(h->sessionEnded());
}

TEST(SessionRevoked, LostMarkerIsRetriedWhateverTheTokenDeleteGave)
{
    struct Case {
        const char* name;
        int markerFailures;
        bool durable;
    };
    for (const Case c : {Case{"retry succeeds", 1, true}, Case{"retry fails", 2, false}}) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        committed(h, "tok-1", QStringLiteral("user@example.com"));
        int failures = c.markerFailures;
        h.storage->failing.insert("write accountSignedOut");
        h.storage->beforeOperation = [&h, &failures](const QString& op) {
            if (op == "write accountSignedOut" && failures-- <= 0)
                h.storage->failing.remove(op);
        };
        h.run(h->onSessionRevoked(QStringLiteral("me"), std::nullopt, QStringLiteral("tok-1")));
        EXPECT_FALSE(h.storage->items.contains("clientToken"));
        EXPECT_EQ(h.storage->items.contains("accountSignedOut"), c.durable);
        EXPECT_EQ(h.logged("revoked-session boundary is not durable"), !c.durable);
        EXPECT_EQ(h->authError().has_value(), !c.durable);
        if (!c.durable) {
            EXPECT_EQ(h->authError(), h->strings().get("auth_err_session"));
        }
    }
}

TEST(SignOut, CleanupWritesTheBarrierThenDeletesThePayload)
{
    ControllerHarness h;
    committed(h, "tok-1", QStringLiteral("user@example.com"));
    // A focus re-read of an outstanding payment of the ended session.
    h->markPaymentStarted(AccountSnapshot{}, QStringLiteral("basic_1m"));
    const QString reread = QStringLiteral("window focused with outstanding payment — rereading /me");
    h->onWindowFocused();
    ASSERT_EQ(h.logTexts().count(reread), 1);
    h.run(h->signOut());

    QStringList expected{"write accountSignedOut=1", "write barrierReason=signout",
                         "write departedEmailHash=" + departedHashOf("user@example.com")};
    for (const QString& key : SessionKeys::payload)
        expected << "remove " + key;
    EXPECT_EQ(sessionOperations(h), expected);
    EXPECT_TRUE(h->signedOut());
    EXPECT_FALSE(h->sessionEnded());
    EXPECT_FALSE(h->accountEmail().has_value());
    EXPECT_FALSE(h->account().has_value());
    EXPECT_FALSE(h->subscriptionUrl().has_value());
    EXPECT_TRUE(h.logged("signed out"));
    EXPECT_FALSE(h->paymentOutstanding());
    // The ended session's payment drives no further re-read.
    h->onWindowFocused();
    EXPECT_EQ(h.logTexts().count(reread), 1);
    EXPECT_FALSE(h->referral().has_value());
    EXPECT_FALSE(h.accountTopic().flows().pendingInvite.has_value());
    EXPECT_EQ(h->signInNotice(), h->strings().get("signed_out_connect"));
    EXPECT_EQ(h->supportSignInNotice(), h->strings().get("support_signed_out"));
    EXPECT_FALSE(h->serverSignInNotice().has_value());
}

TEST(SignOut, DepartedHashIsOfTheTrimmedLowerCasedEmailAndOutlivesAnEmaillessSignOut)
{
    ControllerHarness h;
    const QString hash = departedHashOf("user@example.com");

    committed(h, "tok-1", QStringLiteral(" User@Example.COM "));
    h.run(h->signOut());
    EXPECT_EQ(h.accountTopic().session().departedEmailHash, hash);
    // Signed out again with no session and no e-mail: the earlier departure is kept.
    h.run(h->signOut());
    EXPECT_EQ(h.accountTopic().session().departedEmailHash, hash);
    EXPECT_EQ(h.storage->items.value("departedEmailHash"), hash);
}

namespace {

// The two ends of a signed-in session: the user's sign-out and the server's
// revocation of the session "tok-1".
struct SessionEnd {
    const char* name;
    QCoro::Task<> (*end)(AppController&);
};
const SessionEnd kSessionEnds[] = {
    {"sign-out", [](AppController& c) { return c.signOut(); }},
    {"revocation",
     [](AppController& c) { return c.onSessionRevoked(QStringLiteral("me"), sessionLimit(), QStringLiteral("tok-1")); }},
};

}  // namespace

// Both ends of a session take along what the rest of the controller kept
// for it: a Plans tab request and the ended-sessions prompt of the old
// account must not reach the next one.
TEST(SignOut, BothEndsDropThePlansRequestAndTheEndedSessionsPrompt)
{
    for (const SessionEnd& k : kSessionEnds) {
        ControllerHarness h;
        committed(h, "tok-1", QStringLiteral("user@example.com"));
        h->requestPlansTab(QStringLiteral("basic_1m"), false, QStringLiteral("promo"));
        h.signalsState().noteEndedSessions(EndedSessions(QStringLiteral("session_limit"), {}, 3));
        ASSERT_TRUE(h->plansRequestPlanCode().has_value()) << k.name;
        h.run(k.end(h.controller()));

        EXPECT_FALSE(h->clientToken().has_value()) << k.name;
        EXPECT_FALSE(h->plansRequestPlanCode().has_value()) << k.name;
        EXPECT_FALSE(h->plansRequestSource().has_value()) << k.name;
        EXPECT_FALSE(h->takeEndedSessions().has_value()) << k.name;
    }
}

// The live traffic figures of the ended session, its totals too, are gone
// at both ends: the next account starts from nothing.
TEST(SignOut, BothEndsZeroTheTrafficRatesAndTheSessionTotals)
{
    for (const SessionEnd& k : kSessionEnds) {
        ControllerHarness h;
        committed(h, "tok-1", QStringLiteral("user@example.com"));
        h.markConnected();
        h.drain();
        ASSERT_TRUE(h.clash && h.clash->snapshots) << k.name;
        h.clash->snapshots(TrafficSnapshot{1200, 3400, 56000, 78000});
        h.drain();
        ASSERT_EQ(h->sessionBytesDown(), 78000) << k.name;
        h.run(k.end(h.controller()));

        EXPECT_EQ(h->trafficUp(), 0) << k.name;
        EXPECT_EQ(h->trafficDown(), 0) << k.name;
        EXPECT_EQ(h->sessionBytesUp(), 0) << k.name;
        EXPECT_EQ(h->sessionBytesDown(), 0) << k.name;
    }
}

TEST(SignOut, TwoQuickSignOutsWriteInOrder)
{
    ControllerHarness h;
    committed(h, "tok-1", QStringLiteral("first@example.com"));
    OneShotSignal release;
    h.storage->park = QStringLiteral("write accountSignedOut");
    h.storage->parkRelease = &release;
    QCoro::Task<> first = h->signOut();
    h.drain();
    ASSERT_TRUE(h.storage->parked);
    // A second account's session in memory while the first write is parked: the queue keeps
    // the writes in the order of the sign-outs.
    h.accountTopic().takeStoredSession({.token = QStringLiteral("tok-2"), .email = QStringLiteral("second@example.com")});
    QCoro::Task<> second = h->signOut();
    h.drain();
    release.fire();
    h.run(std::move(first));
    h.run(std::move(second));

    const QStringList hashes = h.storage->operations.filter("departedEmailHash");
    EXPECT_EQ(hashes, QStringList({"write departedEmailHash=" + departedHashOf("first@example.com"),
                                   "write departedEmailHash=" + departedHashOf("second@example.com")}));
    EXPECT_EQ(h.storage->items.value("departedEmailHash"), departedHashOf("second@example.com"));
    EXPECT_EQ(h.logTexts().count("signed out"), 2);
}

TEST(SignOut, LostMarkerIsRetriedAndASecondLossFailsTheCleanup)
{
    struct Case {
        const char* name;
        int markerFailures;
        bool durable;
    };
    for (const Case c : {Case{"retry succeeds", 1, true}, Case{"retry fails", 2, false}}) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        committed(h, "tok-1", QStringLiteral("user@example.com"));
        int failures = c.markerFailures;
        h.storage->failing.insert("write accountSignedOut");
        h.storage->beforeOperation = [&h, &failures](const QString& op) {
            if (op == "write accountSignedOut" && failures-- <= 0)
                h.storage->failing.remove(op);
        };
        h.run(h->signOut());
        // The payload was deleted either way.
        EXPECT_FALSE(h.storage->items.contains("clientToken"));
        EXPECT_TRUE(h.logged("sign-out barrier write failed: failed: write accountSignedOut"));
        EXPECT_EQ(h.storage->items.contains("accountSignedOut"), c.durable);
        EXPECT_EQ(h.logged("signed out"), c.durable);
        EXPECT_EQ(h->sessionEnded(), !c.durable);
        if (!c.durable) {
            EXPECT_TRUE(h.logged("sign-out barrier retry failed: failed: write accountSignedOut"));
            EXPECT_TRUE(h.logged("signed out in memory, but durable cleanup failed: StateError: durable sign-out "
                                 "failed: marker=failed: write accountSignedOut retry=failed: write accountSignedOut"))
                << h.logTexts().join('\n').toStdString();
            EXPECT_EQ(h->authError(), h->strings().get("auth_err_session"));
        } else {
            EXPECT_FALSE(h->authError().has_value());
        }
    }
}

// ---- the sign-in notices ---------------------------------------------------------------

namespace {

struct NoticeCase {
    const char* name;
    std::function<void(ControllerHarness&)> arrange;
    // The expected notices, from the strings of the harness.
    std::function<std::optional<std::pair<QString, QString>>(const Strings&)> parts;
    std::function<QString(const Strings&)> notice;
    bool fromServer;
};

void revokedBy(ControllerHarness& h, const char* encoded)
{
    committed(h, "tok-1", QStringLiteral("user@example.com"));
    h.run(h->onSessionRevoked(QStringLiteral("me"), SessionRevocation::decode(encoded), QStringLiteral("tok-1")));
}

void authRequired(ControllerHarness& h, const char* context)
{
    h.api["/app/v1/me"] = answering(403, QStringLiteral(R"({"code": "auth_required", "context": %1})").arg(context));
    committed(h, "tok-1", std::nullopt);
    h.run(h->refreshAccount());
}

std::optional<std::pair<QString, QString>> noParts(const Strings&)
{
    return std::nullopt;
}

}  // namespace

TEST(SignInNotices, FollowTheBarrierAndItsReason)
{
    const std::vector<NoticeCase> cases{
        {"password_reset", [](ControllerHarness& h) { revokedBy(h, R"({"reason": "password_reset"})"); },
         [](const Strings& s) {
             return std::optional(std::pair(s.get("revoked_password_reset"), s.get("revoked_password_reset_sub")));
         },
         [](const Strings& s) { return s.get("revoked_password_reset") + " " + s.get("revoked_password_reset_sub"); },
         false},
        {"session_limit by a device with limit 3",
         [](ControllerHarness& h) {
             revokedBy(h, R"({"reason": "session_limit", "by": {"deviceName": "Pixel 8", "platform": "android"},
                 "deviceLimit": 3})");
         },
         [](const Strings& s) { return s.revokedSignInParts(sessionLimit()); },
         [](const Strings& s) {
             const auto parts = s.revokedSignInParts(sessionLimit());
             return parts->first + " " + parts->second;
         },
         false},
        {"session_cap without a device", [](ControllerHarness& h) { revokedBy(h, R"({"reason": "session_cap"})"); },
         [](const Strings& s) {
             return std::optional(std::pair(s.get("revoked_over_limit"), s.get("revoked_sign_in_again")));
         },
         [](const Strings& s) { return s.get("revoked_over_limit") + " " + s.get("revoked_sign_in_again"); }, false},
        {"auth_required without a mask", [](ControllerHarness& h) { authRequired(h, "{}"); }, noParts,
         [](const Strings& s) { return s.get("auth_required_connect"); }, true},
        {"auth_required with a mask", [](ControllerHarness& h) { authRequired(h, R"({"email": "u***@example.com"})"); },
         noParts, [](const Strings& s) { return s.authRequiredConnect("u***@example.com"); }, true},
        {"restart behind auth_required",
         [](ControllerHarness& h) {
             h.storage->items = {{"accountSignedOut", "1"},
                                 {"barrierReason", "auth_required"},
                                 {"barrierEmailMask", "u***@example.com"}};
             h.run(h.restoreSession());
         },
         noParts, [](const Strings& s) { return s.get("signed_out_connect"); }, false},
    };
    for (const NoticeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        c.arrange(h);
        const Strings s = h->strings();
        const auto expectedParts = c.parts(s);
        EXPECT_EQ(h->revokedSignInParts(), expectedParts);
        if (QString(c.name).startsWith("session_limit")) {
            // The title names the revoking device; the body gives the limit before the request to sign in.
            ASSERT_TRUE(expectedParts.has_value());
            EXPECT_TRUE(expectedParts->first.contains("Pixel 8"));
            EXPECT_TRUE(expectedParts->second.startsWith(s.get("revoked_by_limit").section('{', 0, 0)));
            EXPECT_TRUE(expectedParts->second.contains("3"));
            EXPECT_TRUE(expectedParts->second.endsWith(s.get("revoked_sign_in_again")));
        }
        EXPECT_EQ(h->signInNotice(), c.notice(s));
        EXPECT_EQ(h->serverSignInNotice().has_value(), c.fromServer);
    }
}
