// Server locations: the catalogue fetch with its pacing and ETag, the user's
// choice, what the panel served, the switch and its retries, and the retry
// of a choice the panel replaced.
#include "support/controller_harness.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

const QString kLinkA = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@a.example.com:443?security=tls#A");
const QString kCatalogueBody = QStringLiteral(
    R"({"locations":[{"code":"de","name":{"ru":"Германия","en":"Germany"},"status":"ok","nodes":[{"host":"a.example.com","port":443}]},)"
    R"({"code":"nl","name":{"ru":"Нидерланды","en":"Netherlands"},"status":"down","nodes":[]}],"request":{"enabled":true}})");

QCoro::Task<HttpResult> answer(HttpResult result)
{
    co_return result;
}

LocationsCatalog catalogueOf(const QStringList& codes)
{
    QList<ServerLocation> locations;
    for (const QString& code : codes) {
        ServerLocation l;
        l.code = code;
        l.nameRu = code;
        locations << l;
    }
    return LocationsCatalog(locations, false);
}

QStringList matching(const ControllerHarness& h, const QString& pattern)
{
    return h.logTexts().filter(QRegularExpression(pattern));
}

// Every switch run takes the next sequence number.
int switches(ControllerHarness& h)
{
    return h.locations().locationSwitchSeq;
}

struct Located {
    ControllerHarness h;
    Located()
    {
        h.subscribe({kLinkA});
        h.locations().locationsCatalog = catalogueOf({"de", "fr"});
    }
};

}  // namespace

TEST(ServerLocations, TheCatalogueIsFetchedAtMostEveryFiveMinutesWithItsEtag)
{
    ControllerHarness h;
    int fetches = 0;
    h.api["/app/v1/locations"] = [&fetches] {
        ++fetches;
        return fetches == 1 ? answer(HttpResult{200, kCatalogueBody, {{"etag", "\"v1\""}}})
                            : answer(HttpResult{304, {}, {}});
    };
    h.run(h->refreshLocations(QStringLiteral("старт")));
    EXPECT_EQ(fetches, 1);
    EXPECT_TRUE(h.logged("locations ok n=2 request=1 src=старт")) << h.logTexts().join('\n').toStdString();
    EXPECT_EQ(h.locations().locationsEtag, "\"v1\"");
    EXPECT_TRUE(h->locationsVisible());

    h.advance(Millis(299'999));
    h.run(h->refreshLocations(QStringLiteral("подписка")));
    EXPECT_EQ(fetches, 1);
    h.advance(Millis(1));
    const qsizetype rounds = h.pingRounds.size();
    h.run(h->refreshLocations(QStringLiteral("подписка")));
    h.drain();
    EXPECT_EQ(fetches, 2);
    // Not modified: the catalogue stays and only the pings run.
    EXPECT_EQ(matching(h, "^locations ok ").size(), 1);
    EXPECT_EQ(h.locations().locationsCatalog.locations().size(), 2);
    EXPECT_EQ(h.pingRounds.size(), rounds + 1);

    // The picker forces a fetch after 20 s.
    h.advance(Millis(19'999));
    h.run(h->refreshLocations(QStringLiteral("окно"), true));
    EXPECT_EQ(fetches, 2);
    h.advance(Millis(1));
    h.run(h->refreshLocations(QStringLiteral("окно"), true));
    EXPECT_EQ(fetches, 3);
}

TEST(ServerLocations, AFailedFetchIsLoggedAndTriedAgainNextTime)
{
    ControllerHarness h;
    h.run(h->refreshLocations(QStringLiteral("старт")));
    EXPECT_EQ(matching(h, "^locations fail .* src=старт$").size(), 1);
    h.run(h->refreshLocations(QStringLiteral("подписка")));
    EXPECT_EQ(matching(h, "^locations fail ").size(), 2);
}

TEST(ServerLocations, ChoosingAutoTwiceOrADownLocationDoesNothing)
{
    Located l;
    ControllerHarness& h = l.h;
    h.locations().locationsCatalog = *parseLocationsBody(kCatalogueBody);
    ASSERT_FALSE(h->locationSwitchPending());
    h.run(h->selectServerLocation(std::nullopt));
    h.run(h->selectServerLocation(QStringLiteral("auto")));
    EXPECT_EQ(switches(h), 0);
    h.run(h->selectServerLocation(QStringLiteral("NL")));
    EXPECT_FALSE(h.locations().serverLocation.has_value());
    EXPECT_EQ(switches(h), 0);

    h.run(h->selectServerLocation(QStringLiteral(" DE ")));
    EXPECT_EQ(h.locations().serverLocation, "de");
    EXPECT_TRUE(h.logged("location select de (было auto) src=picker"));
    EXPECT_EQ(switches(h), 1);
    // The panel served it: choosing it again does nothing.
    EXPECT_FALSE(h->locationSwitchPending());
    h.run(h->selectServerLocation(QStringLiteral("de")));
    EXPECT_EQ(switches(h), 1);
}

TEST(ServerLocations, ReChoosingAfterAPanelFallbackSwitchesAgain)
{
    Located l;
    ControllerHarness& h = l.h;
    h.run(h->selectServerLocation(QStringLiteral("de")));
    ASSERT_EQ(switches(h), 1);
    ServedLocation served;
    served.locServed = QStringLiteral("auto");
    served.fallback = LocationFallback::down;
    h.noteServedLocation(served);
    EXPECT_TRUE(h.logged("location fallback down requested=de served=auto"));
    h.run(h->selectServerLocation(QStringLiteral("de")));
    EXPECT_EQ(switches(h), 2);
}

TEST(ServerLocations, AnUnknownCodeResetsTheChoiceAndShowsTheNoticeUntilDismissed)
{
    Located l;
    ControllerHarness& h = l.h;
    h.run(h->selectServerLocation(QStringLiteral("de")));
    ServedLocation served;
    served.locServed = QStringLiteral("auto");
    served.fallback = LocationFallback::unknown;
    h.noteServedLocation(served);
    EXPECT_FALSE(h.locations().serverLocation.has_value());
    EXPECT_EQ(h.locations().droppedLocation, "de");
    ASSERT_TRUE(h->locationNotice().has_value());
    EXPECT_EQ(h->locationNotice()->code, "de");
    EXPECT_EQ(h->locationNotice()->fallback, LocationFallback::unknown);
    h->dismissLocationFallback();
    EXPECT_FALSE(h->locationNotice().has_value());
    EXPECT_FALSE(h.locations().droppedLocation.has_value());
}

TEST(ServerLocations, ACatalogueWithoutTheChosenCodeResetsItAndSwitches)
{
    Located l;
    ControllerHarness& h = l.h;
    h.run(h->selectServerLocation(QStringLiteral("fr")));
    const int before = switches(h);
    h.applyLocationsCatalog(catalogueOf({"de"}));
    h.drain();
    EXPECT_FALSE(h.locations().serverLocation.has_value());
    EXPECT_EQ(h.locations().droppedLocation, "fr");
    EXPECT_TRUE(h.logged("location fr нет в каталоге — выбор сброшен на auto"));
    EXPECT_EQ(switches(h), before + 1);
}

TEST(ServerLocations, AFailingSwitchRetriesWithGrowingDelays)
{
    struct Case {
        const char* name;
        std::optional<Millis> retryAfter;
        QList<int> delaysS;
    };
    const Case cases[] = {
        {"table", std::nullopt, {5, 10, 20, 40, 90, 180, 180}},
        {"retry-after 1 s", Millis(1'000), {5, 5}},
        {"retry-after 600 s", Millis(600'000), {180, 180}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Located l;
        ControllerHarness& h = l.h;
        const std::optional<Millis> retryAfter = c.retryAfter;
        h.panel = [retryAfter](const QUrl&) -> FetchResult {
            if (retryAfter)
                throw SubscriptionActivating(503, retryAfter);
            throw std::runtime_error("panel down");
        };
        h.run(h->selectServerLocation(QStringLiteral("de")));
        for (int i = 1; i < c.delaysS.size(); ++i)
            h.clock.advanceStepwise(Millis(c.delaysS[i - 1] * 1'000));
        QList<int> delays;
        for (const QString& line : matching(h, "^location switch не доехал \\(de\\) — повтор через ")) {
            const QRegularExpressionMatch m = QRegularExpression(" через (\\d+) с").match(line);
            delays << m.captured(1).toInt();
        }
        EXPECT_EQ(delays.mid(0, c.delaysS.size()), c.delaysS);
    }
}

TEST(ServerLocations, AReplacedChoiceIsAskedForAgainAfterGrowingDelays)
{
    Located l;
    ControllerHarness& h = l.h;
    h.run(h->selectServerLocation(QStringLiteral("de")));
    ServedLocation served;
    served.locServed = QStringLiteral("auto");
    served.fallback = LocationFallback::down;
    for (int i = 0; i < 5; ++i)
        h.noteServedLocation(served);
    EXPECT_EQ(matching(h, "^location de выдан через auto — повтор через ").replaceInStrings(
                  QRegularExpression("^location de выдан через auto — повтор через (\\d+) с$"), "\\1"),
              (QStringList{"90", "180", "600", "1800", "1800"}));
    // A served choice cancels the retry.
    h.noteServedLocation(ServedLocation{QStringLiteral("de"), std::nullopt});
    EXPECT_FALSE(h.locations().locationFallbackRetryTimer);
    EXPECT_EQ(h.locations().locationFallbackRetries, 0);
}
