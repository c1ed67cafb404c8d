// Promo offers on the controller: the start-up decision with its logged
// refusals and its one settling, the public offer's claim after sign-in,
// not-modified answers, the pulse's offer ids, stale answers, the showcase
// and forgetting the offer at sign-out.
#include "support/controller_harness.h"
#include "support/raise_count.h"
#include "support/offer_fixtures.h"
#include "support/session_seed.h"

#include "core/one_shot_signal.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kOffer = QStringLiteral("/app/v1/offer");
const QString kPublic = QStringLiteral("/app/v1/offer/public");
const QString kClaim = QStringLiteral("/app/v1/offer/claim");

int callsTo(const ControllerHarness& h, const QString& path)
{
    int n = 0;
    for (const auto& call : h.apiCalls)
        n += call.url.path() == path;
    return n;
}

void answer(ControllerHarness& h, const QString& path, int status, const QString& body = {},
            QMap<QString, QString> headers = {})
{
    h.api[path] = [status, body, headers] { return AppControllerPorts::answer(HttpResult{status, body, headers}); };
}

QCoro::Task<HttpResult> held(std::shared_ptr<OneShotSignal> gate, HttpResult result)
{
    co_await gate->wait();
    co_return result;
}

// A policy that asks nothing of the account, so the show rules alone decide.
Json freePolicy(int maxShows = 0)
{
    OfferPolicy policy;
    policy.screen.requireExpiredSubscription = false;
    policy.screen.requirePlansViewed = false;
    policy.screen.maxShows = maxShows;
    return policy.toJson();
}

AccountInfo account(const QString& id, AccountStatus status = AccountStatus::trial)
{
    AccountInfo a;
    a.accountId = id;
    a.status = status;
    return a;
}

}  // namespace

TEST(StartupOffer, AFirstLaunchWithoutCacheAsksTheServerAndRefusesWhilePlansWereNeverOpened)
{
    ControllerHarness h;
    OfferFixture offer;
    offer.personal = false;
    answer(h, kPublic, 200, offer.body());
    const RaiseCount prompts(h->offerPromptSignal());
    h.run(h->maybeShowStartupOffer());
    EXPECT_EQ(callsTo(h, kPublic), 1);
    EXPECT_TRUE(h.logged("offer: кэша нет, спросил сервер — кампания spring"));
    EXPECT_TRUE(h.logged("offer: промо при запуске не показываю — «Тарифы» ни разу не открывали "
                         "(кампания spring, режим cooldown, показов 0)"));
    EXPECT_EQ(prompts.count(), 0);
    EXPECT_TRUE(h.offers().startupSettled());
}

TEST(StartupOffer, RefusalsNameTheFirstRuleThatApplies)
{
    struct Case {
        const char* name;
        int maxShows;
        int shows;
        std::chrono::minutes ago;   // the last showing, before the decision (negative: ahead)
        const char* reason;
    };
    const Case cases[] = {
        {"cooling down", 0, 1, 5h, "показывали 5 ч назад, ещё не остыло"},
        {"minutes", 0, 1, 40min, "показывали 40 мин назад, ещё не остыло"},
        {"ahead of now", 0, 1, -2h, "показывали в будущем назад, ещё не остыло"},
        {"shown enough", 3, 3, 48h, "показали 3 раз из 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        OfferFixture offer;
        offer.policy = freePolicy(c.maxShows);
        restoreSessionWithoutAccount(h, QStringLiteral("tok"), std::nullopt);
        answer(h, kOffer, 200, offer.body());
        const QDateTime start = h.clock.wall()();
        h.clock.setWall(start.addSecs(-60 * c.ago.count()));
        for (int i = 0; i < c.shows; ++i)
            h.run(h->offerStore().markShown(QStringLiteral("spring")));
        h.clock.setWall(start);

        h.run(h->maybeShowStartupOffer());
        EXPECT_TRUE(h.logged(QStringLiteral("offer: промо при запуске не показываю — ") + QString::fromUtf8(c.reason) +
                             QStringLiteral(" (кампания spring, режим cooldown, показов %1)").arg(c.shows)))
            << h.logTexts().join('\n').toStdString();
    }
}

TEST(StartupOffer, ShowsOnceAndSettlesOnceOnEveryRoadErrorsToo)
{
    struct Case {
        const char* name;
        int status;
        bool shows;
        const char* line;
    };
    const Case cases[] = {
        {"shown", 200, true, "offer: показываю промо при запуске (кампания spring, режим cooldown, показов до этого 0)"},
        {"no offer", 200, false, "offer: кэша нет, спросил сервер — акции нет"},
        {"server error", 503, false, "offer refresh failed: UpstreamError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        OfferFixture offer;
        offer.policy = freePolicy();
        restoreSessionWithoutAccount(h, QStringLiteral("tok"), std::nullopt);
        answer(h, kOffer, c.status, c.shows ? offer.body() : noOfferBody());

        const RaiseCount prompts(h->offerPromptSignal());
        h.run(h->maybeShowStartupOffer());
        EXPECT_TRUE(h.logged(QString::fromUtf8(c.line))) << h.logTexts().join('\n').toStdString();
        EXPECT_EQ(prompts.count(), c.shows ? 1 : 0);
        EXPECT_TRUE(h.offers().startupSettled());
        if (c.shows) {
            const std::optional<PromoOffer> taken = h->takeStartupOffer();
            ASSERT_TRUE(taken);
            EXPECT_EQ(taken->campaignId(), "spring");
        }
    }
}

TEST(PublicOffer, TheClaimIsKeptWhileSignedOutAndSentAfterSignIn)
{
    struct Case {
        const char* name;
        int status;
        const char* code;
        bool kept;   // the ticket is still there for this account afterwards
    };
    const Case cases[] = {
        {"not eligible", 409, "claim_not_eligible", false},
        {"network error", 503, "", true},
        {"invalid", 409, "claim_invalid", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        OfferFixture offer;
        offer.personal = false;
        offer.token = QStringLiteral("claim-1");
        answer(h, kPublic, 200, offer.body());
        const std::optional<PromoOffer> read = h.run(h->refreshOffer());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->claimToken(), "claim-1");
        ASSERT_TRUE(h.run(h->offerStore().loadClaim()));

        // The session the start restores sends the kept claim by itself.
        answer(h, kClaim, c.status, QString::fromStdString(Json{{"code", c.code}}.dump()));
        restoreSignedIn(h, account(QStringLiteral("1001")));
        h.drain();
        EXPECT_EQ(callsTo(h, kClaim), 1);
        const auto ticket = h.run(h->offerStore().loadClaim(QStringLiteral("1001")));
        EXPECT_EQ(ticket.has_value(), c.kept);
    }
}

TEST(PublicOffer, ANotModifiedAnswerOnlyCountsAsAnAnswer)
{
    ControllerHarness h;
    OfferFixture offer;
    offer.personal = false;
    answer(h, kPublic, 200, offer.body(), {{QStringLiteral("etag"), QStringLiteral("\"e1\"")}});
    ASSERT_TRUE(h.run(h->refreshOffer()));
    EXPECT_EQ(h->offerAnswers(), 1);

    answer(h, kPublic, 304);
    const std::optional<PromoOffer> again = h.run(h->refreshOffer());
    EXPECT_EQ(h->offerAnswers(), 2);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->campaignId(), "spring");
    ASSERT_TRUE(h->offer());
    EXPECT_EQ(h->offer()->campaignId(), "spring");
    EXPECT_EQ(callsTo(h, kPublic), 2);
}

TEST(OfferId, TheFirstIdIsOnlyStoredARepeatDoesNothingAChangeRereads)
{
    ControllerHarness h;
    restoreSessionWithoutAccount(h, QStringLiteral("tok"), std::nullopt);
    answer(h, kOffer, 200, noOfferBody());
    const QString line = QStringLiteral("offer: offerId сменился (пульс) — перечитываю /offer и рекламу");

    const RaiseCount changes(h->offerChangedSignal());
    h.onOfferIdChanged(QStringLiteral("o1"), QStringLiteral("пульс"));
    h.onOfferIdChanged(QStringLiteral("o1"), QStringLiteral("пульс"));
    h.drain();
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(callsTo(h, kOffer), 0);
    EXPECT_FALSE(h.logged(line));

    h.onOfferIdChanged(QStringLiteral("o2"), QStringLiteral("пульс"));
    h.drain();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(callsTo(h, kOffer), 1);
    EXPECT_EQ(h.logTexts().count(line), 1);
}

TEST(PersonalOffer, AnAnswerAfterSignOutIsDropped)
{
    ControllerHarness h;
    restoreSessionWithoutAccount(h, QStringLiteral("tok"), std::nullopt);
    auto gate = std::make_shared<OneShotSignal>();
    OfferFixture offer;
    h.api[kOffer] = [gate, body = offer.body()] { return held(gate, HttpResult{200, body, {}}); };
    auto reading = startTask(h->refreshOffer());
    h.drain();
    h.run(h->signOut());
    gate->fire();
    h.drain();
    ASSERT_TRUE(reading->done);
    EXPECT_FALSE(reading->value && *reading->value);
    EXPECT_FALSE(h->offer());
    EXPECT_EQ(h->offerAnswers(), 0);
    EXPECT_FALSE(h->offerLoaded());
}

TEST(PersonalOffer, TheShowcaseTakesTheOfferOnlyWhenThePolicySaysSo)
{
    for (const bool apply : {false, true}) {
        SCOPED_TRACE(apply);
        ControllerHarness h;
        restoreSessionWithoutAccount(h, QStringLiteral("tok"), std::nullopt);
        OfferPolicy policy;
        policy.prices.applyToShowcase = apply;
        OfferFixture offer;
        offer.policy = policy.toJson();
        answer(h, kOffer, 200, offer.body());
        ASSERT_TRUE(h.run(h->refreshOffer()));
        ASSERT_TRUE(h->liveOfferForDisplayAt(h.clock.wall()()));
        EXPECT_EQ(h->showcaseOffer().has_value(), apply);
    }
}

TEST(PersonalOffer, SignOutForgetsTheOfferItsCacheAndPolicy)
{
    ControllerHarness h;
    restoreSessionWithoutAccount(h, QStringLiteral("tok"), std::nullopt);
    OfferPolicy policy;
    policy.screen.maxShows = 2;
    OfferFixture offer;
    offer.policy = policy.toJson();
    answer(h, kOffer, 200, offer.body());
    ASSERT_TRUE(h.run(h->refreshOffer()));
    EXPECT_TRUE(h.storage->items.contains(QStringLiteral("offer")));
    EXPECT_TRUE(h.storage->items.contains(QStringLiteral("offerPolicy")));
    EXPECT_EQ(h.offers().policy(), policy);

    h.run(h->signOut());
    h.drain();
    EXPECT_FALSE(h->offer());
    EXPECT_FALSE(h->offerLoaded());
    EXPECT_EQ(h.offers().policy(), kDefaultOfferPolicy);
    EXPECT_FALSE(h.storage->items.contains(QStringLiteral("offer")));
    EXPECT_FALSE(h.storage->items.contains(QStringLiteral("offerPolicy")));
}

TEST(OfferToast, TheToastGateFollowsThePolicysMode)
{
    struct Case {
        const char* name;
        OfferToastMode mode;
        bool toastBefore;             // a toast was recorded an hour ago
        bool wanted;
    };
    const Case cases[] = {
        {"once, never toasted", OfferToastMode::oncePerCampaign, false, true},
        {"once, toasted", OfferToastMode::oncePerCampaign, true, false},
        {"cooldown not passed", OfferToastMode::cooldown, true, false},
        {"off", OfferToastMode::off, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        OfferPolicy policy = kDefaultOfferPolicy;
        policy.toast.mode = c.mode;
        h.loadOffer(noOfferBody(policy.toJson()), false);
        if (c.toastBefore) {
            h.run(h->offerStore().markToastShown(QStringLiteral("spring")));
            h.advance(1h);
        }
        EXPECT_EQ(h.run(h.offerToastStillWanted(QStringLiteral("spring"))), c.wanted);
    }
    ControllerHarness paid;
    paid.run(paid->offerStore().markPaid(QStringLiteral("spring")));
    EXPECT_FALSE(paid.run(paid.offerToastStillWanted(QStringLiteral("spring"))));
    EXPECT_TRUE(paid.run(paid.offerToastStillWanted(std::nullopt)));
}
