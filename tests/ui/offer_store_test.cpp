// The offer store over an in-memory keychain that can fail or hold its
// reads: the offer cache and policy documents, the claim ticket's lifetime
// and denial, the per-campaign bookkeeping with its trims, overlapping
// changes, and the start-up decision.
#include "ui/state/offer_store.h"

#include "core/shared_task.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

inline namespace ui_offer_store_test {

struct KeychainDown : std::runtime_error {
    KeychainDown() : std::runtime_error("keychain down") {}
};

class HeldStorage : public SecureStorage {
public:
    QMap<QString, QString> items;
    int writes = 0;
    bool failRead = false;
    bool failWrite = false;
    // While set, reads wait for `release`.
    bool holdReads = false;
    SharedTaskSignal release;

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (holdReads)
            co_await qCoro(&release, &SharedTaskSignal::finished);
        if (failRead)
            throw KeychainDown();
        co_return items.contains(key) ? std::optional<QString>(items.value(key)) : std::nullopt;
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        if (failWrite)
            throw KeychainDown();
        ++writes;
        items[key] = value;
        co_return;
    }
    QCoro::Task<> remove(QString key) override
    {
        items.remove(key);
        co_return;
    }
};

QString personalBody(const char* validUntil = nullptr)
{
    Json offer = Json::parse(R"({"campaignId": "spring-1", "title": "Весна", "offerToken": "ot-1",
        "target": {"planCode": "personal", "periods": [{"periodCode": "1m", "fullRub": 299, "offerRub": 199}]}})");
    if (validUntil)
        offer["validUntil"] = validUntil;
    return jsonCompact(Json{{"offer", offer}});
}

Json stateOf(const HeldStorage& storage)
{
    return Json::parse(storage.items.value(OfferStore::kStateKey).toStdString());
}

struct Store : ::testing::Test {
    FakeClock clock;
    std::shared_ptr<HeldStorage> storage = std::make_shared<HeldStorage>();
    QStringList log;
    OfferStore store{storage, [this](const QString& line) { log.append(line); }, clock.wall()};

    QDateTime now() const { return const_cast<FakeClock&>(clock).wall()(); }
};

}  // namespace ui_offer_store_test

// --- Cache and policy ------------------------------------------------------------

TEST_F(Store, CacheAgeFutureAndExpiry)
{
    struct Case {
        const char* name;
        QString body;
        qint64 fetchedAgoS;
        bool used;
    };
    const Case cases[] = {
        {"29 days old", personalBody(), 29 * 86'400, true},
        {"30 days old", personalBody(), 30 * 86'400, false},
        {"a minute in the future", personalBody(), -60, false},
        {"a public body", QString(personalBody()).replace("offerToken", "claimToken"), 60, false},
        {"an offer that has ended", personalBody("2026-01-01T11:00:00Z"), 60, false},
    };
    for (const Case& c : cases) {
        runTask(store.saveCache(c.body, now().addSecs(-c.fetchedAgoS)));
        log.clear();
        const auto cached = runTask(store.loadCache(30 * 24h));
        EXPECT_EQ(cached.has_value(), c.used) << c.name;
        // An unusable entry is dropped for good.
        EXPECT_EQ(storage->items.contains(QStringLiteral("offer")), c.used) << c.name;
        EXPECT_EQ(log, c.used ? QStringList() : QStringList{"offer cache is unusable — dropped"}) << c.name;
    }
    runTask(store.saveCache(QString(), now()));
    EXPECT_FALSE(storage->items.contains(QStringLiteral("offer")));
}

TEST_F(Store, CacheStoresTheBodyAsReceivedAndSkipsAnOverlongOne)
{
    runTask(store.saveCache(personalBody(), now()));
    EXPECT_EQ(storage->items.value(QStringLiteral("offer")), encodeOfferCache(personalBody(), now()));
    const auto cached = runTask(store.loadCache(3600s));
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->offer.campaignId(), "spring-1");

    const QString huge = QString(personalBody()).replace("Весна", QString(33'000, u'x'));
    runTask(store.saveCache(huge, now()));
    EXPECT_EQ(storage->items.value(QStringLiteral("offer")), encodeOfferCache(personalBody(), now()));
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith("offer cache skipped: ")) << log[0].toStdString();
    EXPECT_TRUE(log[0].endsWith(" chars"));
}

TEST_F(Store, PolicyDocument)
{
    OfferPolicy policy;
    policy.screen.mode = OfferScreenMode::once;
    policy.prices.applyToShowcase = true;
    runTask(store.savePolicy(policy));
    EXPECT_EQ(runTask(store.loadPolicy()), policy);

    // A later format gives the default and stays where it is.
    const QString later = R"({"schema":2,"policy":{"screen":{"mode":"once"}}})";
    storage->items[QStringLiteral("offerPolicy")] = later;
    EXPECT_EQ(runTask(store.loadPolicy()), kDefaultOfferPolicy);
    EXPECT_EQ(storage->items.value(QStringLiteral("offerPolicy")), later);

    runTask(store.erasePolicy());
    EXPECT_EQ(runTask(store.loadPolicy()), kDefaultOfferPolicy);
}

TEST_F(Store, StorageFailuresAreLoggedWithTheErrorType)
{
    storage->failWrite = true;
    runTask(store.savePolicy(kDefaultOfferPolicy));
    runTask(store.saveCache(personalBody(), now()));
    storage->failRead = true;
    EXPECT_EQ(runTask(store.loadPolicy()), kDefaultOfferPolicy);
    EXPECT_FALSE(runTask(store.loadCache(3600s)));
    EXPECT_FALSE(runTask(store.loadClaim()));
    EXPECT_FALSE(runTask(store.isPaid("a")));
    EXPECT_EQ(log, (QStringList{"offer policy write failed: KeychainDown", "offer cache write failed: KeychainDown",
                                "offer policy read failed: KeychainDown", "offer cache read failed: KeychainDown",
                                "offer claim read failed: KeychainDown", "offer state read failed: KeychainDown"}));
}

// --- Claim ticket ---------------------------------------------------------------------

TEST_F(Store, ClaimLifetime)
{
    runTask(store.saveClaim("spring-1", "ct-1", now().addSecs(-600)));
    auto ticket = runTask(store.loadClaim());
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->expiresAt, now().addSecs(300));
    EXPECT_EQ(ticket->savedAt, now());
    EXPECT_EQ(ticket->expiresAt.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(ticket->campaignId, "spring-1");
    EXPECT_EQ(ticket->claimToken, "ct-1");
    // Dead five minutes later, and then erased.
    EXPECT_FALSE(runTask(store.loadClaim(std::nullopt, now().addSecs(300))));
    EXPECT_FALSE(storage->items.contains(OfferStore::kClaimKey));
    EXPECT_EQ(log, QStringList{"offer claim is unusable — dropped"});

    log.clear();
    runTask(store.saveClaim("spring-1", "ct-1", now().addSecs(-1200)));
    EXPECT_EQ(log, QStringList{"offer claim skipped: already expired"});
    EXPECT_FALSE(storage->items.contains(OfferStore::kClaimKey));

    // No end date, or one far ahead: thirty days.
    runTask(store.saveClaim("spring-1", "ct-1", std::nullopt));
    EXPECT_EQ(runTask(store.loadClaim())->expiresAt, now().addDays(30));
    runTask(store.saveClaim("spring-1", "ct-1", now().addDays(90)));
    EXPECT_EQ(runTask(store.loadClaim())->expiresAt, now().addDays(30));
    runTask(store.saveClaim("", "ct-1", std::nullopt));
    runTask(store.saveClaim("spring-1", "", std::nullopt));
    EXPECT_EQ(runTask(store.loadClaim())->claimToken, "ct-1");
}

TEST_F(Store, ClaimDenial)
{
    runTask(store.saveClaim("spring-1", "ct-1", std::nullopt));
    runTask(store.markClaimDenied("acct-A"));
    EXPECT_FALSE(runTask(store.loadClaim(QString("acct-A"))));
    EXPECT_TRUE(storage->items.contains(OfferStore::kClaimKey));
    EXPECT_EQ(runTask(store.loadClaim(QString("acct-B")))->deniedAccountId, QString("acct-A"));
    EXPECT_TRUE(runTask(store.loadClaim()));

    // The same token keeps the denial; a new one clears it.
    runTask(store.saveClaim("spring-1", "ct-1", std::nullopt));
    EXPECT_FALSE(runTask(store.loadClaim(QString("acct-A"))));
    runTask(store.saveClaim("spring-1", "ct-2", std::nullopt));
    const auto fresh = runTask(store.loadClaim(QString("acct-A")));
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->deniedAccountId);
}

TEST_F(Store, ClaimSaveAfterAFailedReadKeepsTheStoredTicket)
{
    runTask(store.saveClaim("spring-1", "ct-1", std::nullopt));
    runTask(store.markClaimDenied("acct-A"));
    const QString stored = storage->items.value(OfferStore::kClaimKey);
    storage->failRead = true;
    runTask(store.saveClaim("spring-1", "ct-1", std::nullopt));
    runTask(store.markClaimDenied("acct-B"));
    EXPECT_EQ(storage->items.value(OfferStore::kClaimKey), stored);
}

// --- Per-campaign bookkeeping -----------------------------------------------------------

TEST_F(Store, ShowsAreCountedAndTheOldestCampaignGoes)
{
    for (int i = 1; i <= 17; ++i) {
        runTask(store.markShown(QStringLiteral("c%1").arg(i)));
        clock.advance(1s);
    }
    const Json state = stateOf(*storage);
    EXPECT_EQ(state["shown"].size(), 16u);
    EXPECT_FALSE(state["shown"].contains("c1"));
    EXPECT_FALSE(state["count"].contains("c1"));
    EXPECT_EQ(state["count"].size(), 16u);
    const OfferShowMark mark = runTask(store.showMark("c17"));
    EXPECT_EQ(mark.count, 1);
    EXPECT_EQ(mark.lastShownAt, now().addSecs(-1));
    EXPECT_EQ(runTask(store.showMark("c1")).count, 0);
    EXPECT_FALSE(runTask(store.lastShownAt("c1")));
}

TEST_F(Store, ShowCountStopsAtOneThousand)
{
    storage->items[OfferStore::kStateKey] =
        R"({"schema":1,"shown":{"a":5},"count":{"a":1000,"orphan":3},"toast":{},"paid":[]})";
    EXPECT_EQ(runTask(store.showMark("orphan")).count, 3);   // survives reading
    runTask(store.markShown("a"));
    const Json state = stateOf(*storage);
    EXPECT_EQ(state["count"], Json::parse(R"({"a":1000})"));
}

TEST_F(Store, ToastsKeepSixteenCampaigns)
{
    for (int i = 1; i <= 17; ++i) {
        runTask(store.markToastShown(QStringLiteral("c%1").arg(i)));
        clock.advance(1s);
    }
    EXPECT_FALSE(runTask(store.toastShownAt("c1")));
    EXPECT_EQ(runTask(store.toastShownAt("c17")), now().addSecs(-1));
}

TEST_F(Store, PaidCampaigns)
{
    for (int i = 1; i <= 17; ++i)
        runTask(store.markPaid(QStringLiteral("c%1").arg(i)));
    EXPECT_FALSE(runTask(store.isPaid("c1")));
    EXPECT_TRUE(runTask(store.isPaid("c2")));
    const int writes = storage->writes;
    runTask(store.markPaid("c5"));
    EXPECT_EQ(storage->writes, writes);
}

TEST_F(Store, OverlappingChangesAreBothKept)
{
    storage->holdReads = true;
    auto shown = store.markShown("spring-1");
    auto paid = store.markPaid("spring-1");
    auto toast = store.markToastShown("spring-1");
    storage->holdReads = false;
    emit storage->release.finished();
    runTask(std::move(shown));
    runTask(std::move(paid));
    runTask(std::move(toast));
    EXPECT_TRUE(runTask(store.isPaid("spring-1")));
    EXPECT_EQ(runTask(store.showMark("spring-1")).count, 1);
    EXPECT_TRUE(runTask(store.toastShownAt("spring-1")));
}

TEST_F(Store, AFailedReadLeavesTheStoredStateUntouched)
{
    runTask(store.markPaid("spring-1"));
    const QString stored = storage->items.value(OfferStore::kStateKey);
    storage->failRead = true;
    runTask(store.markShown("autumn"));
    runTask(store.markToastShown("autumn"));
    runTask(store.markPaid("autumn"));
    EXPECT_EQ(storage->items.value(OfferStore::kStateKey), stored);
    EXPECT_EQ(log.size(), 3);
    EXPECT_EQ(log.value(0), "offer state read failed: KeychainDown");
}

// --- Start-up decision ------------------------------------------------------------------

TEST(StartupOffer, RulesInOrder)
{
    const QDateTime now(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    const auto offer = parseOfferBody(personalBody());
    const auto ended = parseOfferBody(personalBody("2026-01-01T11:00:00Z"));
    const auto usedUp = parseOfferBody(QString(personalBody()).replace(R"("title")", R"("usesLeft":0,"title")"));
    ASSERT_TRUE(offer && ended && usedUp);
    OfferPolicy open;
    open.screen = {OfferScreenMode::everyLaunch, 0s, 0, false, false, false};

    struct Inputs {
        bool paid = false;
        std::optional<QDateTime> lastShown;
        const PromoOffer* offer;
        bool plansViewed = true;
        OfferPolicy policy;
        int count = 0;
        bool expired = true;
    };
    struct Case {
        const char* name;
        std::function<void(Inputs&)> change;
        std::optional<int> refusal;
    };
    const Case cases[] = {
        {"every rule passes", [](Inputs&) {}, std::nullopt},
        {"default policy with a running subscription", [](Inputs& in) { in.policy = kDefaultOfferPolicy; in.expired = false; }, 1},
        {"running subscription when required", [](Inputs& in) { in.policy.screen.requireExpiredSubscription = true; in.expired = false; }, 1},
        {"plans never viewed", [](Inputs& in) { in.policy.screen.requirePlansViewed = true; in.plansViewed = false; }, 2},
        {"paid campaign", [](Inputs& in) { in.policy.screen.stopAfterPaid = true; in.paid = true; }, 3},
        {"paid but not stopping after payment", [](Inputs& in) { in.paid = true; }, std::nullopt},
        {"ended offer", [&](Inputs& in) { in.offer = &*ended; }, 4},
        {"no uses left", [&](Inputs& in) { in.offer = &*usedUp; }, 5},
        {"show cap reached", [](Inputs& in) { in.policy.screen.maxShows = 3; in.count = 3; }, 6},
        {"under the show cap", [](Inputs& in) { in.policy.screen.maxShows = 3; in.count = 2; }, std::nullopt},
        {"once, counted without a time", [](Inputs& in) { in.policy.screen.mode = OfferScreenMode::once; in.count = 1; }, 7},
        {"once, never shown", [](Inputs& in) { in.policy.screen.mode = OfferScreenMode::once; }, std::nullopt},
        {"cooldown not passed", [&](Inputs& in) { in.policy.screen.mode = OfferScreenMode::cooldown; in.policy.screen.cooldown = 3600s; in.lastShown = now.addSecs(-3599); }, 8},
        {"cooldown passed", [&](Inputs& in) { in.policy.screen.mode = OfferScreenMode::cooldown; in.policy.screen.cooldown = 3600s; in.lastShown = now.addSecs(-3600); }, std::nullopt},
        {"last show in the future", [&](Inputs& in) { in.policy.screen.mode = OfferScreenMode::cooldown; in.lastShown = now.addSecs(60); }, 8},
        {"zero cooldown", [&](Inputs& in) { in.policy.screen.mode = OfferScreenMode::cooldown; in.lastShown = now; in.count = 9; }, std::nullopt},
        {"every launch ignores the last show", [&](Inputs& in) { in.lastShown = now.addSecs(60); in.count = 40; }, std::nullopt},
    };
    for (const Case& c : cases) {
        Inputs in{false, std::nullopt, &*offer, true, open, 0, true};
        c.change(in);
        EXPECT_EQ(startupOfferRefusal(in.paid, in.lastShown, now, *in.offer, in.plansViewed, in.policy, in.count,
                                      in.expired),
                  c.refusal)
            << c.name;
        EXPECT_EQ(shouldShowStartupOffer(in.paid, in.lastShown, now, *in.offer, in.plansViewed, in.policy, in.count,
                                         in.expired),
                  !c.refusal)
            << c.name;
    }
}
