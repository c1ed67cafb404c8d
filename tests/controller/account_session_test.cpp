// The session core: the storage queue, the barrier-first commit, repair and
// rollback, the start-up restore, the token setter and the credential reset.
#include "support/controller_harness.h"
#include "support/scripted_verification.h"
#include "support/session_seed.h"

#include "core/one_shot_signal.h"
#include "ui/state/app_controller/account_facade.h"
#include "ui/state/app_controller/facade_of.h"

#include <gtest/gtest.h>

namespace {

const QString kBarrierLine = QStringLiteral("signed-out barrier restored — stale session ignored");

const QStringList kSessionKeys{
    QStringLiteral("clientToken"),      QStringLiteral("telemetryOwnerScope"),  QStringLiteral("subUrl"),
    QStringLiteral("accountEmail"),     QStringLiteral("accountEmailVerified"), QStringLiteral("emailAfterPayAccount"),
    QStringLiteral("poll_pending_tv_update"), QStringLiteral("sessionSource"), QStringLiteral("accountSignedOut"),
    QStringLiteral("barrierReason"),    QStringLiteral("departedEmailHash"),    QStringLiteral("barrierEmailMask"),
    QStringLiteral("barrierRevocation"), QStringLiteral("barrierNoTrial"),      QStringLiteral("newAccountUnconfirmed"),
};

// The store's writes and deletes of session keys, values left out of the owner record.
QStringList sessionOperations(const MemoryStorage& store)
{
    QStringList out;
    for (const QString& op : store.operations) {
        const QString keyPart = op.section(QLatin1Char(' '), 1).section(QLatin1Char('='), 0, 0);
        if (!kSessionKeys.contains(keyPart))
            continue;
        out << (keyPart == QStringLiteral("telemetryOwnerScope") && op.startsWith(QStringLiteral("write"))
                    ? QStringLiteral("write telemetryOwnerScope")
                    : op);
    }
    return out;
}

QCoro::Task<bool> recordStep(QStringList* order, QString name, OneShotSignal* gate)
{
    if (gate)
        co_await gate->wait();
    *order << name;
    co_return true;
}

QCoro::Task<bool> failingStep(QStringList* order)
{
    *order << QStringLiteral("fail");
    throw std::runtime_error("step failed");
    co_return false;
}

QCoro::Task<HttpResult> heldAnswer(OneShotSignal* gate, HttpResult answer)
{
    co_await gate->wait();
    co_return answer;
}

HttpResult meAnswer()
{
    return HttpResult{200,
                      QStringLiteral(R"({"accountId": 1001, "status": "trial", "daysLeft": 7,
                                          "subUrl": "https://sub.example/s/new"})"),
                      {}};
}

ControllerHarness::Options answering(std::function<HttpResult()> answer)
{
    ControllerHarness::Options options;
    options.apiHttp = [answer](QString, QUrl, HttpHeaders, std::optional<QString>) {
        return AppControllerPorts::answer(answer());
    };
    return options;
}

}  // namespace

TEST(SessionStorageQueue, RunsInOrderAndAFailureReachesOnlyItsCaller)
{
    ControllerHarness h;
    QStringList order;
    OneShotSignal gate;
    QCoro::Task<bool> first = h.enqueueSessionStorage([&] { return recordStep(&order, QStringLiteral("first"), &gate); });
    QCoro::Task<bool> failing = h.enqueueSessionStorage([&] { return failingStep(&order); });
    QCoro::Task<bool> third = h.enqueueSessionStorage([&] { return recordStep(&order, QStringLiteral("third"), nullptr); });
    h.drain();
    EXPECT_TRUE(order.isEmpty());   // everything waits for the first task
    gate.fire();
    EXPECT_TRUE(h.run(std::move(first)));
    EXPECT_THROW(h.run(std::move(failing)), std::runtime_error);
    EXPECT_TRUE(h.run(std::move(third)));
    EXPECT_EQ(order, (QStringList{"first", "fail", "third"}));
}

TEST(SessionCommit, WritesBarrierFirstAndDeletesItLast)
{
    struct Case {
        std::optional<QString> url;
        std::optional<QString> source;
        QString urlStep;
        QString sourceStep;
    };
    const QList<Case> cases{
        {QStringLiteral(" https://sub.example/s/1 "), QStringLiteral("new_account"),
         QStringLiteral("write subUrl=https://sub.example/s/1"), QStringLiteral("write sessionSource=new_account")},
        {QStringLiteral("  "), std::nullopt, QStringLiteral("remove subUrl"), QStringLiteral("remove sessionSource")},
    };
    for (const Case& c : cases) {
        ControllerHarness h;
        // A new account is asked for behind the barrier a sign-out leaves; a sign-in needs none.
        const bool newAccount = c.source.has_value();
        if (newAccount)
            h.run(h->signOut());
        h.storage->operations.clear();
        const int epoch = h->sessionEpoch();
        answerNewSession(h, "tok-1", "1001", c.url);
        ASSERT_TRUE(h.run(newAccount ? h->startTrial(true) : signInWithEmail(h)));
        const QStringList expected{
            "write accountSignedOut=1",   "write clientToken=tok-1",     "write telemetryOwnerScope",
            c.urlStep,                    "remove accountEmail",         "remove accountEmailVerified",
            c.sourceStep,                 "remove accountSignedOut",     "remove barrierReason",
            "remove departedEmailHash",   "remove barrierEmailMask",     "remove barrierRevocation",
            "remove barrierNoTrial",      "remove newAccountUnconfirmed",
        };
        // The flow goes on with its own steps once the commit is done.
        EXPECT_EQ(sessionOperations(*h.storage).mid(0, expected.size()), expected);
        EXPECT_EQ(h->clientToken(), QStringLiteral("tok-1"));
        EXPECT_EQ(h->sessionEpoch(), epoch + 1);
        EXPECT_EQ(h->subscriptionUrl(), c.url && !c.url->trimmed().isEmpty() ? std::optional(c.url->trimmed())
                                                                              : std::nullopt);
        EXPECT_EQ(ControllerHarness::restoredTelemetryOwner(h.storage->items.value("telemetryOwnerScope"), "tok-1"),
                  QStringLiteral("account:1001"));
    }
}

TEST(SessionCommit, StaleAtTheHeldBarrierWriteLeavesStorageMatchingNewerMemory)
{
    ControllerHarness h;
    OneShotSignal release;
    h.storage->park = QStringLiteral("write accountSignedOut");
    h.storage->parkRelease = &release;
    answerNewSession(h, "tok-new", "1001", QStringLiteral("https://sub/new"));
    QCoro::Task<bool> commit = signInWithEmail(h);
    h.drain();
    ASSERT_TRUE(h.storage->parked);
    // Another session arrives while the barrier write waits.
    restoreSessionWithoutAccount(h, QStringLiteral("tok-other"), QStringLiteral("https://sub/other"));
    release.fire();
    EXPECT_FALSE(h.run(std::move(commit)));

    EXPECT_EQ(h->clientToken(), QStringLiteral("tok-other"));
    EXPECT_EQ(h.storage->items.value("clientToken"), QStringLiteral("tok-other"));
    EXPECT_EQ(h.storage->items.value("subUrl"), QStringLiteral("https://sub/other"));
    EXPECT_FALSE(h.storage->items.contains("accountSignedOut"));
    EXPECT_FALSE(h.storage->operations.join(';').contains("tok-new"));
}

TEST(SessionCommit, CrashAfterAnyStepRestartsBehindTheBarrier)
{
    ControllerHarness first;
    first.storage->items["deviceId.v2"] = QString(64, QLatin1Char('a'));
    first.storage->items["sessionSource"] = QStringLiteral("new_account");
    answerNewSession(first, "tok-1", "1001", QStringLiteral("https://sub/1"));
    ASSERT_TRUE(first.run(signInWithEmail(first)));

    // Every image between the barrier write and its delete is a crash behind the barrier.
    int crashes = 0;
    for (const QMap<QString, QString>& image : first.storage->images) {
        if (!image.contains("accountSignedOut"))
            continue;
        ++crashes;
        ControllerHarness::Options options;
        options.stored = image;
        ControllerHarness second(options);
        second.run(second.restoreSession());
        EXPECT_FALSE(second->clientToken().has_value());
        EXPECT_TRUE(second.accountTopic().session().signedOutBarrier);
        EXPECT_TRUE(second.logTexts().join('\n').contains(kBarrierLine));
        for (const char* key : {"clientToken", "telemetryOwnerScope", "subUrl", "accountEmail",
                                 "accountEmailVerified", "emailAfterPayAccount", "poll_pending_tv_update"})
            EXPECT_FALSE(second.storage->items.contains(key)) << key;
        EXPECT_TRUE(second.storage->items.contains("deviceId.v2"));
        EXPECT_EQ(second.storage->items.contains("sessionSource"), image.contains("sessionSource"));
        EXPECT_TRUE(second.apiCalls.isEmpty());
    }
    EXPECT_GE(crashes, 7);
}

TEST(SessionCommit, FailedCommitRollsBackAndLogsAFailedRepair)
{
    ControllerHarness h;
    h.storage->failing = {QStringLiteral("write telemetryOwnerScope"), QStringLiteral("remove clientToken")};
    answerNewSession(h, "tok-1", "1001", std::nullopt);
    const int epoch = h->sessionEpoch();
    // The sign-in fails without throwing; the commit rolled back and repaired.
    EXPECT_FALSE(h.run(signInWithEmail(h)));
    EXPECT_FALSE(h->clientToken().has_value());
    EXPECT_EQ(h->sessionEpoch(), epoch + 2);
    EXPECT_EQ(h.storage->items.value("accountSignedOut"), QStringLiteral("1"));
    bool logged = false;
    for (const QString& line : h.logTexts())
        logged = logged || line.startsWith("uncommitted session repair failed: ");
    EXPECT_TRUE(logged);
}

TEST(SessionRepair, StopsAfterThreePassesWhileTheEpochKeepsMoving)
{
    ControllerHarness h;
    restoreSessionWithoutAccount(h, QStringLiteral("tok"), QStringLiteral("https://sub/1"));
    // A sign-out lands at each of the repair's barrier writes, so every pass ends under a
    // new epoch. The sign-outs' own storage work waits in the queue behind the repair.
    int signOuts = 0;
    h.storage->beforeOperation = [&h, &signOuts](const QString& op) {
        if (op == QStringLiteral("write accountSignedOut") && signOuts < 3) {
            ++signOuts;
            startTask(h->signOut());
        }
    };
    h.run(h.repairPersistedSession());
    h.drain();
    const QStringList& ops = h.storage->operations;
    // The first sign-out's cleanup starts with its barrier write, just before its reason note.
    const qsizetype cleanup = ops.indexOf(QStringLiteral("write barrierReason=signout")) - 1;
    ASSERT_GE(cleanup, 0);
    ASSERT_EQ(ops[cleanup], QStringLiteral("write accountSignedOut=1"));
    const QStringList repair = ops.mid(0, cleanup);
    EXPECT_EQ(repair.count(QStringLiteral("write accountSignedOut=1")), 3);
    EXPECT_EQ(repair.count(QStringLiteral("write clientToken=tok")), 1) << "only the first pass held the token";
    EXPECT_FALSE(h->clientToken().has_value());
    EXPECT_FALSE(h.storage->items.contains("clientToken"));
    EXPECT_EQ(h.storage->items.value("accountSignedOut"), QStringLiteral("1"));
}

TEST(SessionRepair, WithoutATokenLeavesTheBarrierInStorage)
{
    ControllerHarness::Options options;
    options.stored = {{"clientToken", "old"}, {"subUrl", "https://sub/1"}};
    ControllerHarness h(options);
    h.run(h.repairPersistedSession());
    EXPECT_EQ(h.storage->items.value("accountSignedOut"), QStringLiteral("1"));
    EXPECT_FALSE(h.storage->items.contains("clientToken"));
    EXPECT_FALSE(h.storage->items.contains("subUrl"));
}

TEST(SessionRestore, BarrierPresenceCountsAndThePayloadGoes)
{
    ControllerHarness::Options options;
    options.stored = {{"accountSignedOut", ""}, {"clientToken", "tok"}, {"poll_pending_tv_update", "x"}};
    ControllerHarness h(options);
    h.run(h.restoreSession());
    EXPECT_TRUE(h.accountTopic().session().signedOutBarrier);
    EXPECT_FALSE(h.accountTopic().session().barrierReason.has_value());
    EXPECT_TRUE(h.logged(kBarrierLine));
    EXPECT_FALSE(h.storage->items.contains("clientToken"));
    EXPECT_FALSE(h.storage->items.contains("poll_pending_tv_update"));
    EXPECT_TRUE(h.accountTopic().session().sessionRestoreDone->isDone());
}

TEST(SessionRestore, BarrierLineSuffixes)
{
    const QString revocation = SessionRevocation(QStringLiteral("admin"), std::nullopt, std::nullopt).encode();
    struct Case {
        QMap<QString, QString> notes;
        QString suffix;
    };
    const QList<Case> cases{
        {{}, QString()},
        {{{"barrierReason", "signout"}}, ", reason signout"},
        {{{"barrierReason", "revoked"}, {"barrierRevocation", revocation}, {"barrierNoTrial", "1"}},
         ", reason revoked (admin), no /trial"},
        {{{"barrierReason", "auth_required"}, {"barrierEmailMask", "u***@example.com"}}, ", reason auth_required"},
        {{{"sessionSource", "new_account"}, {"newAccountUnconfirmed", "1"}},
         ", last session is a new account, new account unconfirmed"},
        // The revocation note is read only behind a revocation.
        {{{"barrierReason", "signout"}, {"barrierRevocation", revocation}, {"barrierNoTrial", "1"}},
         ", reason signout"},
    };
    for (const Case& c : cases) {
        ControllerHarness::Options options;
        options.stored = c.notes;
        options.stored["accountSignedOut"] = "1";
        ControllerHarness h(options);
        h.run(h.restoreSession());
        EXPECT_TRUE(h.logged(kBarrierLine + c.suffix)) << (kBarrierLine + c.suffix).toStdString();
    }
    ControllerHarness::Options masked;
    masked.stored = {{"accountSignedOut", "1"}, {"barrierReason", "auth_required"}, {"barrierEmailMask", "u***@x"}};
    ControllerHarness h(masked);
    h.run(h.restoreSession());
    EXPECT_EQ(h.accountTopic().session().barrierEmailMask, QStringLiteral("u***@x"));
}

TEST(SessionRestore, EmptyTokenIsAnOrphanSession)
{
    ControllerHarness::Options options;
    options.stored = {{"clientToken", ""}, {"subUrl", "https://sub/1"}, {"deviceId.v2", "keep"}};
    ControllerHarness h(options);
    h.storage->failing = {QStringLiteral("remove subUrl")};
    h.run(h.restoreSession());
    EXPECT_FALSE(h->clientToken().has_value());
    EXPECT_FALSE(h.storage->items.contains("clientToken"));
    EXPECT_TRUE(h.storage->items.contains("deviceId.v2"));
    EXPECT_TRUE(h.logTexts().join('\n').contains("orphan session cleanup failed for subUrl: "));
    EXPECT_TRUE(h.apiCalls.isEmpty());
}

TEST(SessionRestore, ReadFailuresRestoreNothingAndReleaseTheWaiters)
{
    {
        ControllerHarness::Options options;
        options.stored = {{"clientToken", "tok"}};
        ControllerHarness h(options);
        h.storage->failing = {QStringLiteral("read accountSignedOut")};
        h.run(h.restoreSession());
        EXPECT_TRUE(h.accountTopic().session().signedOutBarrier);
        EXPECT_FALSE(h.accountTopic().session().barrierReason.has_value());
        EXPECT_FALSE(h->clientToken().has_value());
        EXPECT_TRUE(h.logTexts().join('\n').contains("signed-out barrier read failed — session restore blocked: "));
        EXPECT_TRUE(h.accountTopic().session().sessionRestoreDone->isDone());
    }
    {
        ControllerHarness::Options options;
        options.stored = {{"clientToken", "tok"}, {"subUrl", "https://sub/1"}};
        ControllerHarness h(options);
        h.storage->failing = {QStringLiteral("read accountEmail")};
        h.run(h.restoreSession());
        EXPECT_FALSE(h.accountTopic().session().signedOutBarrier);
        EXPECT_FALSE(h->clientToken().has_value());
        EXPECT_FALSE(h->subscriptionUrl().has_value());
        EXPECT_TRUE(h.logTexts().join('\n').contains("secure storage read failed: "));
        EXPECT_TRUE(h.accountTopic().session().sessionRestoreDone->isDone());
        EXPECT_TRUE(h.storage->items.contains("clientToken"));
    }
}

// A stored session behind a keyring that stays locked is held back, not
// signed out: no barrier, nothing stored is touched, and an unlock asked
// again restores it once the keyring gives it.
TEST(SessionRestore, ALockedKeyringHoldsTheStoredSessionBackUntilUnlocked)
{
    for (const char* operation : {"read sessionSource", "read accountSignedOut", "read clientToken", "read subUrl"}) {
        SCOPED_TRACE(operation);
        ControllerHarness::Options options;
        options.stored = {{"clientToken", "tok"}, {"subUrl", "https://sub/1"}};
        ControllerHarness h(options);
        h.storage->locked = {QString::fromLatin1(operation)};
        h.run(h.restoreSession());
        EXPECT_TRUE(facadeOf<AccountFacade>(h.controller()).storedSessionLocked());
        EXPECT_FALSE(h.accountTopic().session().signedOutBarrier);
        EXPECT_FALSE(h->clientToken().has_value());
        EXPECT_TRUE(h.logTexts().join('\n').contains("session restore blocked — keyring locked: "));
        EXPECT_TRUE(h.accountTopic().session().sessionRestoreDone->isDone());
        EXPECT_EQ(h.storage->items.value("clientToken"), QStringLiteral("tok"));
        EXPECT_FALSE(h.storage->items.contains("accountSignedOut"));

        // The unlock is refused again: still held back, still not signed out.
        h.run(facadeOf<AccountFacade>(h.controller()).unlockStoredSession());
        EXPECT_TRUE(facadeOf<AccountFacade>(h.controller()).storedSessionLocked());
        EXPECT_FALSE(h.accountTopic().session().signedOutBarrier);

        // The keyring opens: the session is the stored one.
        h.storage->locked.clear();
        h.run(facadeOf<AccountFacade>(h.controller()).unlockStoredSession());
        EXPECT_FALSE(facadeOf<AccountFacade>(h.controller()).storedSessionLocked());
        EXPECT_EQ(h->clientToken(), std::optional<QString>(QStringLiteral("tok")));
    }
}

TEST(SessionRestore, MeAnswersAtStartUp)
{
    const QMap<QString, QString> stored{{"clientToken", "tok"}, {"subUrl", "https://sub.example/s/old"}};
    {
        ControllerHarness::Options options = answering(meAnswer);
        options.stored = stored;
        ControllerHarness h(options);
        // A heartbeat goes out only with proven consent and a device id.
        h.settingsState().setDiagConsentProven(true);
        h.useDeviceId(QStringLiteral("d").repeated(64));
        const int epoch = h->sessionEpoch();
        h.run(h.restoreSession());
        EXPECT_EQ(h->clientToken(), QStringLiteral("tok"));
        EXPECT_EQ(h->sessionEpoch(), epoch) << "taking the stored session is no session change";
        EXPECT_TRUE(h.logged("session restored: trial, 7d left"));
        EXPECT_TRUE(h.logged("existing session — marking first connect as done (migration)"));
        EXPECT_TRUE(h->firstConnectDone());
        ASSERT_TRUE(h->account().has_value());
        EXPECT_EQ(h->account()->accountId, QStringLiteral("1001"));
        EXPECT_EQ(h->subscriptionUrl(), QStringLiteral("https://sub.example/s/new"));
        h.drain();
        EXPECT_EQ(h.storage->items.value("subUrl"), QStringLiteral("https://sub.example/s/new"));
        // The migration is stored, so the next start does not run it again.
        EXPECT_EQ(h.storage->items.value("firstConnectDone"), QStringLiteral("1"));
        EXPECT_EQ(h.pulseCalls.size(), 1);
    }
    {
        ControllerHarness::Options options = answering([] {
            return HttpResult{401, R"({"code": "invalid_token", "context": {"reason": "admin"}})", {}};
        });
        options.stored = stored;
        ControllerHarness h(options);
        h.run(h.restoreSession());
        EXPECT_TRUE(h->sessionEnded());
        EXPECT_EQ(h.accountTopic().session().barrierReason, QStringLiteral("revoked"));
        ASSERT_TRUE(h.accountTopic().session().barrierRevocation.has_value());
        EXPECT_EQ(h.accountTopic().session().barrierRevocation->reason(), QStringLiteral("admin"));
    }
    {
        ControllerHarness::Options options = answering([] {
            return HttpResult{403, R"({"code": "auth_required", "message": "sign in"})", {}};
        });
        options.stored = stored;
        ControllerHarness h(options);
        h.run(h.restoreSession());
        EXPECT_TRUE(h.logged("me refused by server: auth_required"));
        EXPECT_EQ(h.accountTopic().session().barrierReason, QStringLiteral("auth_required"));
        EXPECT_FALSE(h->clientToken().has_value());
    }
    {
        ControllerHarness::Options options;   // 503 for everything: offline
        options.stored = stored;
        ControllerHarness h(options);
        h.run(h.restoreSession());
        EXPECT_EQ(h->clientToken(), QStringLiteral("tok"));
        EXPECT_EQ(h->subscriptionUrl(), QStringLiteral("https://sub.example/s/old"));
        EXPECT_TRUE(h.logTexts().join('\n').contains("me() on startup failed (offline?): "));
    }
}

TEST(SessionRestore, LateMeAnswerIsDropped)
{
    OneShotSignal gate;
    ControllerHarness::Options options;
    options.apiHttp = [&gate](QString, QUrl, HttpHeaders, std::optional<QString>) {
        return heldAnswer(&gate, meAnswer());
    };
    options.stored = {{"clientToken", "tok"}};
    ControllerHarness h(options);
    QCoro::Task<> restore = h.restoreSession();
    h.drain();
    ASSERT_EQ(h->clientToken(), QStringLiteral("tok"));
    // The user signs out while /me is on its way.
    h.run(h->signOut());
    gate.fire();
    h.run(std::move(restore));
    EXPECT_FALSE(h.logTexts().join('\n').contains("session restored"));
    EXPECT_FALSE(h->account().has_value());
    EXPECT_TRUE(h.accountTopic().session().sessionRestoreDone->isDone());
}

TEST(SessionToken, SetterEffects)
{
    ControllerHarness h;
    h.settingsState().setDiagConsentProven(true);
    h.useDeviceId(QStringLiteral("d").repeated(64));
    h.drain();
    EXPECT_TRUE(h.pulseCalls.isEmpty());

    // A new session: the old key poll and revision mean nothing, and the first token beats at once.
    ASSERT_TRUE(h.heartbeat().startKeyPoll(QStringLiteral("test")));
    h.heartbeat().subRev = 5;
    h.seedSession(QStringLiteral("a"), std::nullopt);
    h.drain();
    EXPECT_EQ(h.pulseCalls.size(), 1);
    EXPECT_FALSE(h.heartbeat().subRev.has_value());
    EXPECT_TRUE(h.heartbeat().startKeyPoll(QStringLiteral("next")));   // the old poll was stopped

    h.activateTelemetry();
    h.telemetryTopic().restoreTelemetryOwner(QStringLiteral("account:1"));
    h.refreshTelemetryContext();
    h.drain();
    ASSERT_TRUE(h.telemetryTopic().telemetryContextReady());
    h.heartbeat().subRev = 6;
    h.seedSession(QStringLiteral("b"), std::nullopt);
    h.drain();
    EXPECT_EQ(h.pulseCalls.size(), 1);   // only the first token beats
    EXPECT_FALSE(h.heartbeat().subRev.has_value());
    EXPECT_FALSE(h.telemetryTopic().telemetryOwner().has_value());
    EXPECT_FALSE(h.telemetryTopic().telemetryContextReady());
}

TEST(SessionCredential, SameAccountKeepsItsNotices)
{
    const auto withAccount = [&](ControllerHarness& h) {
        AccountInfo info;
        info.status = AccountStatus::trial;
        info.accountId = QStringLiteral("1001");
        restoreSeededSession(h, {.email = QStringLiteral("u@example.com"), .account = info});
        h.restoreNoticeSettings(Json::parse(
            R"({"trialNotices": {"key": 1700000000, "lastDay": true}, "subNotices": {"localReported": ["l:1"]}})"));
    };
    // A sign-in of `accountId`; one whose commit fails is rolled back to no credential at all.
    struct Case {
        QString accountId;
        bool commitFails;
        bool kept;
    };
    for (const Case& c : {Case{QStringLiteral("1001"), false, true}, Case{QStringLiteral("2002"), false, false},
                          Case{QStringLiteral("1001"), true, false}}) {
        SCOPED_TRACE(c.accountId.toStdString() + (c.commitFails ? " failing" : ""));
        ControllerHarness h;
        withAccount(h);
        if (c.commitFails)
            h.storage->failing = {QStringLiteral("write clientToken")};
        answerNewSession(h, QStringLiteral("tok-2"), c.accountId, QStringLiteral("https://sub/2"));
        QCoro::Task<bool> signIn = signInWithEmail(h, QStringLiteral("v@example.com"));
        h.drain();
        EXPECT_EQ(h.notices().trialNotices().isEmpty(), !c.kept);
        EXPECT_EQ(h.subNoticeLedger().isEmpty(), !c.kept);
        EXPECT_EQ(h.run(std::move(signIn)), !c.commitFails);
        // The old account and its e-mail are gone; the new session brought its own.
        EXPECT_EQ(h->account() ? std::optional(h->account()->accountId) : std::nullopt,
                  c.commitFails ? std::nullopt : std::optional(c.accountId));
        EXPECT_NE(h->accountEmail(), QStringLiteral("u@example.com"));
        EXPECT_EQ(h->subscriptionUrl(),
                  c.commitFails ? std::nullopt : std::optional<QString>(QStringLiteral("https://sub/2")));
    }
}

namespace {

int failureReports(ControllerHarness& h)
{
    int n = 0;
    for (const TelemetryEvent& e : h.events(TelemetryEventType::subFetchFail))
        n += e.message == QLatin1String("fetch_http") ? 1 : 0;
    return n;
}

// Reports of links whose transport this build drops.
int droppedReports(ControllerHarness& h)
{
    int n = 0;
    for (const TelemetryEvent& e : h.events(TelemetryEventType::unsupportedTransport))
        n += e.message.startsWith(QLatin1String("config: ")) ? 1 : 0;
    return n;
}

// A refresh the panel ends with `failure`.
template <typename Failure>
void refreshFailing(ControllerHarness& h, Failure failure)
{
    h.subscribeAnswering([failure](const QUrl&) -> FetchResult { throw failure; });
}

SubscriptionBlocked trialEndedStub()
{
    return SubscriptionBlocked(SubscriptionBlockKind::trialEnded, QStringLiteral("x"), std::nullopt);
}

// The streak the last stub's log line counts.
QString lastStubStreak(ControllerHarness& h)
{
    QString streak;
    for (const QString& text : h.logTexts())
        if (text.startsWith(QLatin1String("subscription blocked (")))
            streak = text.section(QStringLiteral(" подряд "), 1).section(QLatin1Char(','), 0, 0);
    return streak;
}

const QStringList kOldLinks{
    QStringLiteral("vless://11111111-2222-3333-4444-555555555555@a.example.com:443?security=tls#A"),
    QStringLiteral("vless://11111111-2222-3333-4444-555555555555@b.example.com:443?security=tls#B"),
    QStringLiteral("vless://11111111-2222-3333-4444-555555555555@x.example.com:443?type=quic#X")};

// The old account's subscription road, as it stands after failures: every
// piece that a new credential must not inherit. `script` plays the
// verifications of `h`'s connects.
void dirtySubscriptionState(ControllerHarness& h, ScriptedVerification& script)
{
    // Two links this build raises and one whose dropped transport a connect reports, once.
    h.subscribe(kOldLinks);
    h.subscription().reportDroppedProfiles();
    h.subscription().reportDroppedProfiles();
    ASSERT_EQ(droppedReports(h), 1);
    SubscriptionTopic& s = h.subscription();
    // A connect whose first node failed its verification: the failover marked it tried.
    h.beginConnect();
    ASSERT_TRUE(script.waitForVerification(h)) << h.logTexts().join('\n').toStdString();
    script.play(h, VerificationPlay{});
    h.run(h->disconnect());
    h.drain();
    ASSERT_GT(h.session().attempt().failover.triedCount(), 0);
    s.setActiveProfileIndex(1);
    ASSERT_TRUE(h->activeProfile().has_value());
    // A body of no usable link marks the transport unsupported; a stub paces the planned
    // refreshes; a failure is reported, and the same one is not again.
    refreshFailing(h, SubscriptionUnsupported({QStringLiteral("ssr://")}, {}, QStringLiteral("unsupported")));
    refreshFailing(h, trialEndedStub());
    ASSERT_EQ(lastStubStreak(h), QStringLiteral("1"));
    refreshFailing(h, SubscriptionException(QStringLiteral("http 503")));
    refreshFailing(h, SubscriptionException(QStringLiteral("http 503")));
    ASSERT_EQ(failureReports(h), 1);
    ASSERT_TRUE(s.block().has_value());
    ASSERT_TRUE(s.error().has_value());
    ASSERT_EQ(s.activeProfileIndex(), 1);
}

void expectSubscriptionStateOfNoAccount(ControllerHarness& h)
{
    SubscriptionTopic& s = h.subscription();
    EXPECT_FALSE(s.block().has_value());
    EXPECT_FALSE(s.error().has_value());
    EXPECT_TRUE(s.supportedSet().supported().isEmpty());
    EXPECT_EQ(s.activeProfileIndex(), 0);
    EXPECT_TRUE(h->profiles().isEmpty());
    EXPECT_FALSE(h->transportUnsupported());
    EXPECT_EQ(h.session().attempt().failover.triedCount(), 0);
}

// The old account's reports do not hold back the same reports of the next one.
void expectReportsAfresh(ControllerHarness& h)
{
    const int before = failureReports(h);
    refreshFailing(h, SubscriptionException(QStringLiteral("http 503")));
    EXPECT_EQ(failureReports(h), before + 1);
    // The stubs are counted afresh: the next one is the first in a row.
    refreshFailing(h, trialEndedStub());
    EXPECT_EQ(lastStubStreak(h), QStringLiteral("1"));
    // The same links again: their dropped transport is reported afresh.
    const int dropped = droppedReports(h);
    h.subscribe(kOldLinks);
    h.subscription().reportDroppedProfiles();
    EXPECT_EQ(droppedReports(h), dropped + 1);
}

}  // namespace

TEST(SessionCredential, ANewCredentialInheritsNothingOfTheOldSubscriptionRoad)
{
    // The tag each catalogue read sends: the old account's first read gets one, later reads are "not modified".
    QList<std::optional<QString>> catalogueTags;
    ControllerHarness::Options options;
    options.apiHttp = [&catalogueTags](QString, QUrl url, HttpHeaders headers, std::optional<QString>) {
        if (url.path() != QLatin1String("/app/v1/locations"))
            return AppControllerPorts::answer(HttpResult{503, {}, {}});
        catalogueTags << headers.value(QStringLiteral("If-None-Match"));
        return AppControllerPorts::answer(catalogueTags.size() == 1
                                              ? HttpResult{200, QStringLiteral(R"({"locations":[]})"), {{"etag", "\"old\""}}}
                                              : HttpResult{304, {}, {}});
    };
    ScriptedVerification script;
    options.ports = [&script](AppControllerPorts& ports) { script.bind(ports); };
    ControllerHarness h(std::move(options));
    h.run(h->refreshLocations(QStringLiteral("старт")));
    ASSERT_EQ(catalogueTags.size(), 1);
    dirtySubscriptionState(h, script);
    // The old account's read is fresh: its subscription refresh did not read the catalogue again.
    catalogueTags.clear();
    // Another account signs in; its session names no subscription yet.
    answerNewSession(h, QStringLiteral("tok-2"), QStringLiteral("2002"), std::nullopt);
    ASSERT_TRUE(h.run(signInWithEmail(h)));
    for (int i = 0; i < 20; ++i)
        h.clock.advanceStepwise(Millis(100));
    expectSubscriptionStateOfNoAccount(h);
    expectReportsAfresh(h);
    // The catalogue is read again at once, once, without the old account's tag.
    ASSERT_EQ(catalogueTags.size(), 1);
    EXPECT_FALSE(catalogueTags.first().has_value());
}

TEST(SessionCredential, SigningOutLeavesNothingOfTheOldSubscriptionRoad)
{
    ScriptedVerification script;
    ControllerHarness::Options options;
    options.ports = [&script](AppControllerPorts& ports) { script.bind(ports); };
    ControllerHarness h(std::move(options));
    dirtySubscriptionState(h, script);
    h.run(h->signOut());
    expectSubscriptionStateOfNoAccount(h);
    // Signed out, nothing leaves the machine; the next account's reports go out afresh.
    answerNewSession(h, QStringLiteral("tok-2"), QStringLiteral("2002"), std::nullopt);
    ASSERT_TRUE(h.run(signInWithEmail(h)));
    for (int i = 0; i < 20; ++i)
        h.clock.advanceStepwise(Millis(100));
    expectReportsAfresh(h);
}

TEST(TelemetryOwnerRecord, DecodesOnlyItsOwnTokensRecord)
{
    ControllerHarness h;
    const QString good = h.encodeTelemetryOwner("account:1001", "tok");
    EXPECT_EQ(ControllerHarness::restoredTelemetryOwner(good, "tok"), QStringLiteral("account:1001"));
    const QString padded = QStringLiteral(R"({"v":1,"owner":"account:1","tokenHash":"x","pad":")");
    const QList<std::optional<QString>> bad{
        std::nullopt,
        h.encodeTelemetryOwner("account:1001", "other"),
        h.encodeTelemetryOwner("account:", "tok"),
        h.encodeTelemetryOwner("acct:100100", "tok"),
        h.encodeTelemetryOwner("account:" + QString(249, '1'), "tok"),
        QString(good).replace(R"("v":1)", R"("v":2)"),
        padded + QString(1025 - padded.size() - 2, 'x') + "\"}",
        QStringLiteral("not json"),
    };
    for (const auto& record : bad)
        EXPECT_FALSE(ControllerHarness::restoredTelemetryOwner(record, "tok").has_value())
            << record.value_or("null").toStdString();
    EXPECT_EQ(
        ControllerHarness::restoredTelemetryOwner(h.encodeTelemetryOwner("account:" + QString(248, '1'), "tok"), "tok")
            ->size(),
        256);
}
