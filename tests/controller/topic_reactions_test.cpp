// The topics of the account side as the controller wires them: what the
// account topic tells of its session and the topics that follow it.
#include "support/controller_harness.h"
#include "support/subscription_blocks.h"
#include "support/session_seed.h"

#include <gtest/gtest.h>

namespace {

const QString kUrl = QStringLiteral("https://sub.example/s/abc");
const QString kLink = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@a.example.com:443?security=tls#A");

// A session of account 1001 signed in with its e-mail.
void signedIn(ControllerHarness& h)
{
    answerNewSession(h, QStringLiteral("tok-1"), QStringLiteral("1001"), kUrl);
    h.run(h.restoreSession());
    h.panel = [](const QUrl&) { return FetchResult{kLink, {}}; };
    ASSERT_TRUE(h.run(signInWithEmail(h, QStringLiteral("user@example.com"))));
}

// The same with its trial notices, its subscription notices and a referral read.
void signedInWithNotices(ControllerHarness& h)
{
    h.api["/app/v1/referral"] = [] {
        return AppControllerPorts::answer(
            HttpResult{200, QStringLiteral(R"({"code":"ABCDEF12","invited":2,"daysEarned":14,"canBind":true})"), {}});
    };
    signedIn(h);
    h.restoreNoticeSettings(Json::parse(
        R"({"trialNotices": {"key": 1700000000, "lastDay": true}, "subNotices": {"localReported": ["l:1"]}})"));
    h.run(h->refreshReferral(QStringLiteral("старт")));
}

}  // namespace

// Sign-in and sign-out are each told once, and so is the account's id.
TEST(AccountSignals, SignInAndOutAreToldOnceWithTheAccountId)
{
    ControllerHarness h;
    QList<bool> told;
    QList<std::optional<QString>> ids;
    QObject::connect(&h.accountTopic(), &AccountTopic::signedInChanged, [&told](bool in) { told << in; });
    QObject::connect(&h.accountTopic(), &AccountTopic::accountIdChanged,
                     [&ids](const std::optional<QString>& id) { ids << id; });
    signedIn(h);
    EXPECT_EQ(told, QList<bool>{true});
    EXPECT_EQ(ids, QList<std::optional<QString>>{QStringLiteral("1001")});

    h.run(h->signOut());
    EXPECT_EQ(told, (QList<bool>{true, false}));
    EXPECT_EQ(ids, (QList<std::optional<QString>>{QStringLiteral("1001"), std::nullopt}));
}

// Each way a credential ends or changes hands takes the old account's
// notices and referral along, or keeps them for the same account.
TEST(AccountSignals, NoticesAndReferralFollowTheCredential)
{
    struct Case {
        const char* name;
        std::function<void(ControllerHarness&)> step;
        bool notices;    // the trial and subscription notices stay
        bool referral;   // the referral read stays
    };
    const Case cases[] = {
        {"sign-out", [](ControllerHarness& h) { h.run(h->signOut()); }, false, false},
        {"another account",
         [](ControllerHarness& h) {
             answerNewSession(h, QStringLiteral("tok-2"), QStringLiteral("2002"), QStringLiteral("https://sub/2"));
             h.run(signInWithEmail(h, QStringLiteral("v@example.com")));
         },
         false, false},
        {"the same account again",
         [](ControllerHarness& h) {
             answerNewSession(h, QStringLiteral("tok-2"), QStringLiteral("1001"), QStringLiteral("https://sub/2"));
             h.run(signInWithEmail(h, QStringLiteral("v@example.com")));
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        signedInWithNotices(h);
        ASSERT_FALSE(h.notices().trialNotices().isEmpty());
        ASSERT_FALSE(h.subNoticeLedger().isEmpty());
        ASSERT_TRUE(h->referral().has_value());
        int ended = 0;
        QObject::connect(&h.accountTopic(), &AccountTopic::accountNoticesEnded, [&ended] { ++ended; });

        c.step(h);
        EXPECT_EQ(ended, c.notices ? 0 : 1);
        EXPECT_EQ(!h.notices().trialNotices().isEmpty(), c.notices);
        EXPECT_EQ(!h.subNoticeLedger().isEmpty(), c.notices);
        EXPECT_EQ(h->referral().has_value(), c.referral);
    }
}

namespace {

// How often each of the account's session signals was told.
struct SessionTold {
    int tokenReplaced = 0;
    int scopeEnded = 0;
    int subscriptionCleared = 0;
    int marksDropped = 0;

    explicit SessionTold(AccountTopic& account)
    {
        QObject::connect(&account, &AccountTopic::sessionTokenReplaced, [this] { ++tokenReplaced; });
        QObject::connect(&account, &AccountTopic::credentialScopeEnded, [this] { ++scopeEnded; });
        QObject::connect(&account, &AccountTopic::credentialSubscriptionCleared, [this] { ++subscriptionCleared; });
        QObject::connect(&account, &AccountTopic::endedSessionMarksDropped, [this] { ++marksDropped; });
    }
};

bool readsLocations(const ControllerHarness& h, qsizetype from)
{
    for (qsizetype i = from; i < h.apiCalls.size(); ++i)
        if (h.apiCalls[i].url.path() == QLatin1String("/app/v1/locations"))
            return true;
    return false;
}

}  // namespace

// Signing out is told once, and each topic that kept something of the
// session clears its part: the subscription's outcome, the connected time.
TEST(AccountSignals, SigningOutIsToldOnceAndEachFollowerClears)
{
    ControllerHarness h;
    signedIn(h);
    h.connectVerified();
    blockSubscription(h, SubscriptionBlockKind::expired);
    ASSERT_TRUE(h.subscription().block().has_value());
    ASSERT_TRUE(h.session().connectedAt().has_value());
    SessionTold told(h.accountTopic());

    h.run(h->signOut());
    EXPECT_EQ(told.tokenReplaced, 1);
    EXPECT_EQ(told.subscriptionCleared, 1);
    EXPECT_EQ(told.marksDropped, 1);
    EXPECT_FALSE(h.subscription().block().has_value());
    EXPECT_FALSE(h.session().connectedAt().has_value());
}

// A credential that changes hands is told once: the support chat's seen
// mark goes and the catalogue of locations is read again in full.
TEST(AccountSignals, ACredentialChangingHandsIsToldOnceAndTheFollowersStartAfresh)
{
    ControllerHarness h;
    signedIn(h);
    h.supportTopic().noteSupportSeen(7);
    ASSERT_EQ(h.supportTopic().seenMessageId(), 7);
    SessionTold told(h.accountTopic());
    const qsizetype calls = h.apiCalls.size();

    answerNewSession(h, QStringLiteral("tok-2"), QStringLiteral("2002"), QStringLiteral("https://sub/2"));
    h.run(signInWithEmail(h, QStringLiteral("v@example.com")));
    h.drain();
    EXPECT_EQ(told.scopeEnded, 1);
    EXPECT_FALSE(h.supportTopic().seenMessageId().has_value());
    EXPECT_TRUE(readsLocations(h, calls));
}
