// The telemetry and heartbeat transport of the controller: the scope and
// its owner, the context hand-over, the batch sender's refusals, the
// heartbeat's senders, snapshot and long-poll wish, and the revocation carry.
#include "support/account_states.h"
#include "support/controller_harness.h"
#include "support/session_seed.h"

#include "core/one_shot_signal.h"
#include "core/state_error.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kToken = QStringLiteral("tok-1");
const QString kDevice = QStringLiteral("d").repeated(64);

// The queue's outbox with counted loads; a refusing one fails its loads and
// its invalidations (the queue then refuses the context); a held one parks loads.
class ScriptedOutbox final : public TelemetryOutbox {
public:
    QCoro::Task<QList<StoredTelemetryEvent>> load(QString owner) override
    {
        loads << owner;
        if (hold)
            co_await hold->wait();
        if (refuse)
            throw std::runtime_error("outbox unreadable");
        co_return QList<StoredTelemetryEvent>();
    }
    QCoro::Task<bool> save(QList<StoredTelemetryEvent> events) override
    {
        if (!refuse) {
            for (const StoredTelemetryEvent& e : std::as_const(events))
                if (std::none_of(ever.cbegin(), ever.cend(), [&e](const auto& known) { return known.id() == e.id(); }))
                    ever << e;
            saved = std::move(events);
        }
        co_return !refuse;
    }
    QCoro::Task<bool> invalidate(std::optional<QString>) override
    {
        ++invalidations;
        co_return !refuse;
    }

    // Every time the queue went to its outbox for a context.
    qsizetype touches() const { return loads.size() + invalidations; }

    QStringList loads;
    QList<StoredTelemetryEvent> saved;
    // Every event ever stored, sent or not since.
    QList<StoredTelemetryEvent> ever;
    int invalidations = 0;
    bool refuse = false;
    OneShotSignal* hold = nullptr;
};

ControllerHarness::Options withOutbox(const std::shared_ptr<ScriptedOutbox>& outbox)
{
    ControllerHarness::Options options;
    options.telemetryOutbox = [outbox] { return std::shared_ptr<TelemetryOutbox>(outbox); };
    return options;
}

// The context the queue stores a new event under; none while it holds events back for one.
TelemetryContextRef queuedContext(ControllerHarness& h, const ScriptedOutbox& outbox)
{
    h->noteUiClick(QStringLiteral("probe"), std::nullopt, Json::object());
    h.drain();
    return outbox.saved.isEmpty() ? nullptr : outbox.saved.last().context();
}

ControllerHarness::Options pulseAnswering(HttpResult answer)
{
    ControllerHarness::Options options;
    options.pulseHttp = [answer](QString, QUrl, HttpHeaders, std::optional<QString>) {
        return AppControllerPorts::answer(answer);
    };
    return options;
}

QCoro::Task<HttpResult> heldReply(std::shared_ptr<OneShotSignal> gate)
{
    co_await gate->wait();
    co_return HttpResult{200, QStringLiteral("{}"), {}};
}

TelemetryBatch batchOf(const QString& owner)
{
    return TelemetryBatch{std::make_shared<TelemetryContext>(owner, QStringLiteral("macos-legacy/0.1.10")), {}};
}

QStringList headerNames(const HttpHeaders& headers)
{
    QStringList names;
    for (const auto& [name, value] : headers.items())
        names << name;
    return names;
}

}  // namespace

// ---- the scope ---------------------------------------------------------------------

struct ScopeCase {
    const char* name;
    bool proven;
    std::optional<QString> token;
    std::optional<QString> owner;
    std::optional<QString> barrier;   // the reason of a barrier a start restores
    bool authRequired;                // the backend asked for the account's password
    std::optional<QString> scope;
};

TEST(TelemetryScope, FollowsConsentSessionAndBarrier)
{
    const std::optional<QString> none;
    const QString owner = QStringLiteral("account:7");
    const ScopeCase cases[] = {
        {"consent unproven", false, none, none, none, false, none},
        {"first start", true, none, none, none, false, QStringLiteral("anonymous")},
        {"token without owner", true, kToken, none, none, false, none},
        {"owner", true, kToken, owner, none, false, owner},
        {"revoked barrier without token", true, none, none, QStringLiteral("revoked"), false,
         QStringLiteral("anonymous")},
        {"sign-out barrier", true, none, none, QStringLiteral("signout"), false, none},
        {"auth_required", true, none, none, none, true, none},
    };
    for (const ScopeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        h.activateTelemetry();
        h.settingsState().setDiagConsentProven(c.proven);
        if (c.token)
            restoreSessionWithoutAccount(h, *c.token, std::nullopt);
        h.telemetryTopic().restoreTelemetryOwner(c.owner);
        if (c.barrier)
            restoreBarrier(h, {.reason = c.barrier});
        if (c.authRequired)
            refuseTrialAuthRequired(h);
        EXPECT_EQ(h.telemetryScope(), c.scope);
    }
}

TEST(TelemetryOwner, SecondAccountOnOneSessionPurgesTheFirstBeforeItsContext)
{
    auto outbox = std::make_shared<ScriptedOutbox>();
    ControllerHarness h(withOutbox(outbox));
    restoreSessionWithoutAccount(h, kToken, std::nullopt);
    h.activateTelemetry();
    h.answerAccountOf(QStringLiteral("1"));
    h.drain();
    ASSERT_EQ(outbox->loads, QStringList{QStringLiteral("account:1")});
    EXPECT_EQ(h.diagSpool->invalidations, 0);

    h.answerAccountOf(QStringLiteral("2"));
    // The purge is owed before anything of the second owner is handed over.
    EXPECT_TRUE(h.settingsState().telemetryPurgeRequired());
    EXPECT_FALSE(h.telemetryTopic().telemetryContextReady());
    h.drain();
    EXPECT_EQ(h.diagSpool->invalidations, 1);
    EXPECT_GE(outbox->invalidations, 1);
    EXPECT_FALSE(h.settingsState().telemetryPurgeRequired());
    EXPECT_FALSE(h.settingsState().diagnosticPurgeRequired());
    const TelemetryContextRef handed = queuedContext(h, *outbox);
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->owner(), QStringLiteral("account:2"));
    EXPECT_TRUE(h.telemetryTopic().telemetryContextReady());
    // The record is written for the session.
    EXPECT_EQ(ControllerHarness::restoredTelemetryOwner(h.storage->items.value(QStringLiteral("telemetryOwnerScope")),
                                                        kToken),
              QStringLiteral("account:2"));
}

// ---- the context ---------------------------------------------------------------------

TEST(TelemetryContextHandOver, OncePerKeyAndNoneWhenSignedOut)
{
    auto outbox = std::make_shared<ScriptedOutbox>();
    ControllerHarness h(withOutbox(outbox));
    h.activateTelemetry();
    h.refreshTelemetryContext();
    h.drain();
    h.refreshTelemetryContext();
    h.drain();
    EXPECT_EQ(outbox->loads, QStringList{QStringLiteral("anonymous")});
    EXPECT_TRUE(h.telemetryTopic().telemetryContextReady());

    // A new device id is a new key.
    h.useDeviceId(kDevice);
    h.refreshTelemetryContext();
    h.drain();
    const TelemetryContextRef handed = queuedContext(h, *outbox);
    ASSERT_TRUE(handed);
    EXPECT_TRUE(handed->headers().contains(std::pair(QStringLiteral("x-hwid"), kDevice)));

    // Signed out: no context is handed, and events wait for one.
    auto signedOut = std::make_shared<ScriptedOutbox>();
    ControllerHarness out(withOutbox(signedOut));
    out.activateTelemetry();
    restoreBarrier(out);
    out.refreshTelemetryContext();
    out.drain();
    EXPECT_TRUE(signedOut->loads.isEmpty());
    EXPECT_FALSE(queuedContext(out, *signedOut));
}

// A sign-out with no session to end changes no token, yet its barrier still
// takes the anonymous context back: later events are no longer stored under it.
TEST(TelemetryContextHandOver, ASignOutWithoutASessionTakesTheAnonymousContextBack)
{
    auto outbox = std::make_shared<ScriptedOutbox>();
    ControllerHarness h(withOutbox(outbox));
    h.activateTelemetry();
    h.refreshTelemetryContext();
    h.drain();
    ASSERT_TRUE(queuedContext(h, *outbox));
    h.run(h->signOut());
    h.drain();
    const qsizetype stored = outbox->ever.size();
    queuedContext(h, *outbox);
    EXPECT_EQ(outbox->ever.size(), stored);
}

// The device id loads after the first context went: the telemetry topic hands
// the context naming it on its own, from the account topic's word that the id is known.
TEST(TelemetryContextHandOver, FollowsTheDeviceIdOnceItLoads)
{
    auto outbox = std::make_shared<ScriptedOutbox>();
    ControllerHarness h(withOutbox(outbox));
    h.activateTelemetry();
    h.refreshTelemetryContext();
    h.drain();
    ASSERT_EQ(outbox->loads, QStringList{QStringLiteral("anonymous")});

    h.useDeviceId(kDevice);
    h.drain();
    const TelemetryContextRef handed = queuedContext(h, *outbox);
    ASSERT_TRUE(handed);
    EXPECT_TRUE(handed->headers().contains(std::pair(QStringLiteral("x-hwid"), kDevice)));
}

TEST(TelemetryContextHandOver, RefusalIsRetriedAfterThirtySeconds)
{
    auto outbox = std::make_shared<ScriptedOutbox>();
    outbox->refuse = true;
    ControllerHarness h(withOutbox(outbox));
    h.activateTelemetry();
    h.refreshTelemetryContext();
    h.drain();
    EXPECT_TRUE(h.logged(QStringLiteral("telemetry context unavailable")));
    EXPECT_FALSE(h.telemetryTopic().telemetryContextReady());
    const qsizetype touches = outbox->touches();

    outbox->refuse = false;
    h.advance(29'999ms);
    h.drain();
    EXPECT_EQ(outbox->touches(), touches);
    h.advance(1ms);
    h.drain();
    EXPECT_GT(outbox->touches(), touches);
    EXPECT_TRUE(h.telemetryTopic().telemetryContextReady());
}

TEST(TelemetryContextHandOver, AnswerAfterASessionChangeIsDropped)
{
    auto outbox = std::make_shared<ScriptedOutbox>();
    OneShotSignal gate;
    outbox->hold = &gate;
    ControllerHarness h(withOutbox(outbox));
    // A session of an earlier run with its owner, restored before diagnostics start.
    h.seedSession(QStringLiteral("tok-1"), std::nullopt);
    h.telemetryTopic().restoreTelemetryOwner(QStringLiteral("account:7"));
    h.activateTelemetry();
    h.refreshTelemetryContext();
    h.drain();
    ASSERT_FALSE(h.telemetryTopic().telemetryContextReady());
    // A sign-in the server answers with the session already held, while the answer is out:
    // the token, the owner and the context stay, only the epoch moves.
    answerNewSession(h, QStringLiteral("tok-1"), QStringLiteral("7"), std::nullopt);
    ASSERT_TRUE(h.run(signInWithEmail(h)));
    gate.fire();
    h.drain();
    EXPECT_FALSE(h.telemetryTopic().telemetryContextReady());
    outbox->hold = nullptr;
}

// ---- the batch sender's refusals ----------------------------------------------------------

TEST(TelemetryBatchSender, RefusesWhenTheSessionNoLongerMatches)
{
    struct Case {
        const char* name;
        std::function<void(ControllerHarness&)> arrange;
        QString owner;
    };
    const Case cases[] = {
        {"old owner", [](ControllerHarness& h) {
             restoreSessionWithoutAccount(h, kToken, std::nullopt);
             h.telemetryTopic().restoreTelemetryOwner(QStringLiteral("account:2"));
         }, QStringLiteral("account:1")},
        {"telemetry off", [](ControllerHarness& h) { h.controller().setTelemetryEnabled(false); }, QStringLiteral("anonymous")},
        {"purge owed", [](ControllerHarness& h) { h.settingsState().setTelemetryPurgeRequired(true); },
         QStringLiteral("anonymous")},
        {"auth required", [](ControllerHarness& h) {
             refuseTrialAuthRequired(h);
         }, QStringLiteral("anonymous")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        h.activateTelemetry();
        c.arrange(h);
        // What the arrangement itself sent (the refusal's events) is not this batch.
        const qsizetype before = h.diagnosticRequests.size();
        try {
            h.run(h.sendTelemetryBatch(batchOf(c.owner)));
            ADD_FAILURE() << "sent";
        } catch (const StateError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("telemetry session changed"));
        }
        EXPECT_EQ(h.diagnosticRequests.size(), before);
    }
}

// ---- the heartbeat's senders ----------------------------------------------------------------

TEST(HeartbeatSender, SendsOnlyWithConsentTokenAndDeviceId)
{
    struct Case {
        const char* name;
        bool proven;
        bool token;
        bool device;
    };
    for (const Case& c : {Case{"no consent", false, true, true}, Case{"no token", true, false, true},
                          Case{"no device id", true, true, false}}) {
        SCOPED_TRACE(c.name);
        ControllerHarness h(pulseAnswering(HttpResult{200, QStringLiteral("{}"), {}}));
        h.activateTelemetry();
        h.settingsState().setDiagConsentProven(c.proven);
        if (c.token)
            restoreSessionWithoutAccount(h, kToken, std::nullopt);
        if (c.device)
            h.useDeviceId(kDevice);
        EXPECT_FALSE(h.run(h.sendHeartbeat(Json::object())).has_value());
        EXPECT_TRUE(h.pulseCalls.isEmpty());
    }
}

TEST(HeartbeatSender, PostsWithItsHeadersInOrderAndReadsTheAnswer)
{
    ControllerHarness h(pulseAnswering(HttpResult{200, QStringLiteral(R"({"interval": 60})"), {}}));
    h.activateTelemetry();
    restoreSessionWithoutAccount(h, kToken, std::nullopt);
    h.useDeviceId(kDevice);
    Json body = Json::object();
    body["state"] = "idle";
    const std::optional<Json> answer = h.run(h.sendHeartbeat(body));
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["interval"], 60);
    ASSERT_EQ(h.pulseCalls.size(), 1);
    EXPECT_EQ(h.pulseCalls[0].method, QStringLiteral("POST"));
    EXPECT_EQ(h.pulseCalls[0].url.path(), QStringLiteral("/app/v1/heartbeat"));
    EXPECT_EQ(headerNames(h.pulseHeaders[0]), (QStringList{QStringLiteral("Content-Type"), QStringLiteral("X-Tw-App"),
                                                           QStringLiteral("X-Tw-OS"), QStringLiteral("x-hwid"),
                                                           QStringLiteral("Authorization")}));
    EXPECT_EQ(h.pulseHeaders[0].value(QStringLiteral("X-Tw-OS")), QStringLiteral("14.5"));
    EXPECT_EQ(h.pulseHeaders[0].value(QStringLiteral("Authorization")), QStringLiteral("Bearer ") + kToken);
    EXPECT_EQ(h.pulseBodies[0], QStringLiteral(R"({"state":"idle"})"));
}

TEST(HeartbeatSender, AnswersAndFailures)
{
    struct Case {
        const char* name;
        HttpResult reply;
        bool null;
        std::optional<int> status;
        std::optional<Millis> retryAfter;
    };
    const Case cases[] = {
        {"empty body", HttpResult{200, QString(), {}}, true, {}, {}},
        {"array", HttpResult{200, QStringLiteral("[]"), {}}, true, {}, {}},
        {"503 with retry-after", HttpResult{503, QString(), {{QStringLiteral("retry-after"), QStringLiteral("120")}}},
         false, 503, Millis(120'000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h(pulseAnswering(c.reply));
        h.activateTelemetry();
        restoreSessionWithoutAccount(h, kToken, std::nullopt);
        h.useDeviceId(kDevice);
        if (c.null) {
            EXPECT_FALSE(h.run(h.sendHeartbeat(Json::object())).has_value());
            continue;
        }
        try {
            h.run(h.sendHeartbeat(Json::object()));
            ADD_FAILURE() << "no error";
        } catch (const HeartbeatHttpError& error) {
            EXPECT_EQ(error.status(), c.status);
            EXPECT_EQ(error.retryAfter(), c.retryAfter);
        }
    }
}

TEST(HeartbeatSender, AnswerOfAnEndedSessionIsStale)
{
    ControllerHarness::Options options;
    auto gate = std::make_shared<OneShotSignal>();
    options.pulseHttp = [gate](QString, QUrl, HttpHeaders, std::optional<QString>) { return heldReply(gate); };
    ControllerHarness h(options);
    h.activateTelemetry();
    restoreSessionWithoutAccount(h, kToken, std::nullopt);
    h.useDeviceId(kDevice);
    auto task = h.sendHeartbeat(Json::object());
    h.drain();
    restoreSessionWithoutAccount(h, QStringLiteral("tok-2"), std::nullopt);
    gate->fire();
    EXPECT_THROW(h.run(std::move(task)), HeartbeatStaleAnswer);
}

TEST(HeartbeatLongPoll, CarriesItsQueryAndRefusesWithoutASession)
{
    ControllerHarness h(pulseAnswering(HttpResult{502, QString(), {}}));
    h.activateTelemetry();
    HeartbeatWaitRequest plan{25s, 40s, 7};
    try {
        h.run(h.waitHeartbeat(plan, Json::object()));
        ADD_FAILURE() << "no error";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("heartbeat wait без сессии"));
    }
    restoreSessionWithoutAccount(h, kToken, std::nullopt);
    h.useDeviceId(kDevice);
    try {
        h.run(h.waitHeartbeat(plan, Json::object()));
        ADD_FAILURE() << "no error";
    } catch (const HeartbeatWaitHttpError& error) {
        EXPECT_STREQ(error.what(), "heartbeat wait HTTP 502");
    }
    ASSERT_EQ(h.pulseCalls.size(), 1);
    EXPECT_EQ(h.pulseCalls[0].url.query(), QStringLiteral("wait=25&since=7"));

    // Without proven consent there is nothing to wait for.
    h.settingsState().setDiagConsentProven(false);
    EXPECT_FALSE(h.run(h.waitHeartbeat(plan, Json::object())).has_value());
}

// ---- the snapshot and the long-poll wish -------------------------------------------------

TEST(HeartbeatSnapshotTable, KeySourceAndFingerprint)
{
    const QString link = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@node.example:443"
                                        "?security=tls&type=tcp&sni=node.example#Node");
    {
        ControllerHarness h;
        h.advance(5s);
        const HeartbeatSnapshot s = h.pulseSnapshot();
        EXPECT_EQ(s.state, AppPulseState::idle);
        EXPECT_EQ(s.uptimeS, 5);
        EXPECT_EQ(s.keySource, AccessKeySource::none);
        EXPECT_EQ(s.keyFp, QString());
    }
    {
        ControllerHarness h;
        restoreSessionWithoutAccount(h, kToken, QStringLiteral("https://sub.example/s/abc"));
        const HeartbeatSnapshot s = h.pulseSnapshot();
        EXPECT_EQ(s.keySource, AccessKeySource::server);
        EXPECT_EQ(s.keyFp, accessKeyFingerprint(QStringLiteral("https://sub.example/s/abc")));
        EXPECT_EQ(s.keyFp.size(), 16);
    }
    {
        ControllerHarness h;
        h.subscribe({link});
        // The server's /me names a blank URL: the session has none, and the links stay.
        answerMe(h, QStringLiteral(R"({"accountId": 1001, "status": "active", "daysLeft": 20, "subUrl": " "})"));
        ASSERT_FALSE(h->subscriptionUrl().has_value());
        const HeartbeatSnapshot s = h.pulseSnapshot();
        ASSERT_EQ(s.keySource, AccessKeySource::manual);
        EXPECT_EQ(s.keyFp, accessKeyFingerprint(QStringLiteral("VlessLink(Node node.example:443)")));
        EXPECT_EQ(s.node, QStringLiteral("node.example"));
    }
}

// The app's long-poll wish as the pulse acts on it: once an answer has named a
// long-poll time, the next beat is a long poll exactly while the app wants one.
ControllerHarness::Options pulseNamingLongPolls()
{
    return pulseAnswering(HttpResult{200, QStringLiteral(R"({"longPollS": 25})"), {}});
}

// Consent and a session; one normal beat learns the server's long-poll time.
void learnLongPolls(ControllerHarness& h)
{
    h.activateTelemetry();
    restoreSessionWithoutAccount(h, kToken, std::nullopt);
    h.useDeviceId(kDevice);
    h.run(h.heartbeat().beat());
    ASSERT_EQ(h.pulseCalls.size(), 1);
    ASSERT_FALSE(h.pulseCalls[0].url.hasQuery());
}

// Whether the pulse made a long poll after its first `before` calls, four
// more beats given: a long poll answered at once with no news holds the next
// three back.
bool pulseLongPolledSince(ControllerHarness& h, qsizetype before)
{
    h.drain();
    for (int i = 0; i < 4; ++i)
        h.run(h.heartbeat().beat());
    for (qsizetype i = before; i < h.pulseCalls.size(); ++i)
        if (h.pulseCalls[i].url.query().startsWith(QStringLiteral("wait=25")))
            return true;
    return false;
}

// Whether the pulse long-polls from here, the wish handed over first (time
// alone moves it).
bool pulseWaits(ControllerHarness& h)
{
    const qsizetype before = h.pulseCalls.size();
    h.telemetryTopic().syncHeartbeatWait();
    return pulseLongPolledSince(h, before);
}

// The payment's start hands the wish over by itself.
TEST(HeartbeatWaitWish, APaymentSentToItsPageMakesThePulseWaitAtOnce)
{
    ControllerHarness h(pulseNamingLongPolls());
    learnLongPolls(h);
    const qsizetype before = h.pulseCalls.size();
    h->markPaymentStarted(AccountSnapshot{});
    EXPECT_TRUE(pulseLongPolledSince(h, before));
}

TEST(HeartbeatWaitWish, AroundTheExpiryAndAfterAPayment)
{
    struct Case {
        const char* name;
        std::optional<qint64> expiryInS;
        std::optional<qint64> paidAgoS;
        bool wants;
    };
    const Case cases[] = {
        {"expires in 3,599 s", 3'599, {}, true},   {"expires in 3,601 s", 3'601, {}, false},
        {"expired 3,599 s ago", -3'599, {}, true}, {"expired 3,601 s ago", -3'601, {}, false},
        {"paid 899 s ago", {}, 899, true},         {"paid 900 s ago", {}, 900, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h(pulseNamingLongPolls());
        learnLongPolls(h);
        const QDateTime now = h.clock.wall()();
        if (c.expiryInS) {
            AccountInfo account;
            account.expiry = now.addSecs(*c.expiryInS);
            rereadAccount(h, account);
        }
        if (c.paidAgoS) {
            h->markPaymentStarted(AccountSnapshot{});
            h.advance(std::chrono::seconds(*c.paidAgoS));
        }
        EXPECT_EQ(pulseWaits(h), c.wants);
    }
}

TEST(HeartbeatWaitWish, ScreensTurnItOnOnlyWithASession)
{
    {
        SCOPED_TRACE("signed out");
        ControllerHarness h(pulseNamingLongPolls());
        learnLongPolls(h);
        h.run(h->signOut());
        h->setSupportScreenVisible(true);
        EXPECT_FALSE(pulseWaits(h));
        EXPECT_TRUE(h.logTexts().filter(QStringLiteral("пульс не ушёл")).isEmpty()) << "a long poll was tried without a session";
    }
    ControllerHarness h(pulseNamingLongPolls());
    learnLongPolls(h);
    EXPECT_FALSE(pulseWaits(h));
    h->setSupportScreenVisible(true);
    EXPECT_TRUE(pulseWaits(h));
    h->setSupportScreenVisible(false);
    h->setBillingScreenVisible(true);
    EXPECT_TRUE(pulseWaits(h));
    h->setBillingScreenVisible(false);
    EXPECT_FALSE(pulseWaits(h));
}

// ---- the revocation carry ------------------------------------------------------------------

TEST(RevokeCarry, ReleasedOnlyAnonymousTokenLessAndInItsEpoch)
{
    struct Case {
        const char* name;
        // What happens between the revocation and the release.
        std::function<void(ControllerHarness&)> after;
        bool released;
    };
    const Case cases[] = {
        {"released", [](ControllerHarness&) {}, true},
        // The user signs in again before the release.
        {"token",
         [](ControllerHarness& h) {
             answerNewSession(h, QStringLiteral("tok-2"), QStringLiteral("1"), std::nullopt);
             h.run(signInWithEmail(h));
         },
         false},
        // A sign-in whose session could not be saved: it is rolled back, and nothing holds a token again.
        {"other epoch",
         [](ControllerHarness& h) {
             answerNewSession(h, QStringLiteral("tok-2"), QStringLiteral("1"), std::nullopt);
             h.storage->failing.insert(QStringLiteral("write clientToken"));
             h.run(signInWithEmail(h));
             h.storage->failing.clear();
             ASSERT_FALSE(h.accountTopic().session().clientToken.has_value());
             ASSERT_EQ(h.telemetryScope(), QStringLiteral("anonymous"));
         },
         false},
        {"not anonymous", [](ControllerHarness& h) { h.settingsState().setDiagConsentProven(false); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The context is not handed over yet, so the revocation keeps its events back.
        auto outbox = std::make_shared<ScriptedOutbox>();
        OneShotSignal gate;
        outbox->hold = &gate;
        ControllerHarness h(withOutbox(outbox));
        restoreSessionWithoutAccount(h, kToken, std::nullopt);
        h.activateTelemetry();
        h.run(h.accountTopic().onSessionRevoked());
        ASSERT_TRUE(h.accountTopic().flows().revokeCarry.has_value());
        c.after(h);
        // The context is handed over (which releases the carry) and whatever is
        // left of the carry is released by hand.
        outbox->hold = nullptr;
        gate.fire();
        h.refreshTelemetryContext();
        for (int i = 0; i < 5; ++i)
            h.drain();
        h.releaseRevokeCarry();
        h.drain();
        EXPECT_FALSE(h.accountTopic().flows().revokeCarry.has_value());
        qsizetype stored = 0;
        for (const StoredTelemetryEvent& e : std::as_const(outbox->ever))
            if (const std::optional<TelemetryEvent> event = telemetryEventOfWire(e.event()))
                stored += event->type == TelemetryEventType::authFail ? 1 : 0;
        EXPECT_EQ(stored, c.released ? 1 : 0);
    }
}
