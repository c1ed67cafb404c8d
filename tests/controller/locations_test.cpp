// Server locations: the catalogue fetch with its pacing and ETag, the user's
// choice, what the panel served, the switch and its retries, and the retry
// of a choice the panel replaced.
#include "support/controller_harness.h"
#include "support/locations_body.h"
#include "support/test_links.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

inline namespace controller_locations_test {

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

// Every switch run reads the subscription again (the fixture forgets its own read).
int switches(ControllerHarness& h)
{
    return static_cast<int>(h.panelHeaders.size());
}

struct Located {
    ControllerHarness h;
    Located()
    {
        h.subscribe({kLinkA});
        h.restoreLocations(catalogueOf({"de", "fr"}));
        h.panelHeaders.clear();
    }
};

}  // namespace controller_locations_test

TEST(ServerLocations, TheCatalogueIsFetchedAtMostEveryFiveMinutesWithItsEtag)
{
    // The tag each catalogue read sends.
    QList<std::optional<QString>> tags;
    ControllerHarness::Options options;
    options.apiHttp = [&tags](QString, QUrl url, HttpHeaders headers, std::optional<QString>) {
        if (url.path() != QLatin1String("/app/v1/locations"))
            return answer(HttpResult{503, {}, {}});
        tags << headers.value(QStringLiteral("If-None-Match"));
        return tags.size() == 1 ? answer(HttpResult{200, kCatalogueBody, {{"etag", "\"v1\""}}})
                                : answer(HttpResult{304, {}, {}});
    };
    ControllerHarness h(std::move(options));
    const auto fetches = [&tags] { return tags.size(); };
    h.run(h->refreshLocations(QStringLiteral("старт")));
    EXPECT_EQ(fetches(), 1);
    EXPECT_FALSE(tags.value(0).has_value());
    EXPECT_TRUE(h.logged("locations ok n=2 request=1 src=старт")) << h.logTexts().join('\n').toStdString();
    EXPECT_TRUE(h->locationsVisible());

    h.advance(Millis(299'999));
    h.run(h->refreshLocations(QStringLiteral("подписка")));
    EXPECT_EQ(fetches(), 1);
    h.advance(Millis(1));
    const qsizetype rounds = h.pingRounds.size();
    h.run(h->refreshLocations(QStringLiteral("подписка")));
    h.drain();
    EXPECT_EQ(fetches(), 2);
    EXPECT_EQ(tags.value(1), "\"v1\"");
    // Not modified: the catalogue stays and only the pings run.
    EXPECT_EQ(matching(h, "^locations ok ").size(), 1);
    EXPECT_EQ(h.locations().catalog().locations().size(), 2);
    EXPECT_EQ(h.pingRounds.size(), rounds + 1);

    // The picker forces a fetch after 20 s.
    h.advance(Millis(19'999));
    h.run(h->refreshLocations(QStringLiteral("окно"), true));
    EXPECT_EQ(fetches(), 2);
    h.advance(Millis(1));
    h.run(h->refreshLocations(QStringLiteral("окно"), true));
    EXPECT_EQ(fetches(), 3);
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
    h.restoreLocations(*parseLocationsBody(kCatalogueBody));
    ASSERT_FALSE(h->locationSwitchPending());
    h.run(h->selectServerLocation(std::nullopt));
    h.run(h->selectServerLocation(QStringLiteral("auto")));
    EXPECT_EQ(switches(h), 0);
    h.run(h->selectServerLocation(QStringLiteral("NL")));
    EXPECT_FALSE(h.locations().serverLocation().has_value());
    EXPECT_EQ(switches(h), 0);

    h.run(h->selectServerLocation(QStringLiteral(" DE ")));
    EXPECT_EQ(h.locations().serverLocation(), "de");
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
    EXPECT_FALSE(h.locations().serverLocation().has_value());
    ASSERT_TRUE(h->locationNotice().has_value());
    EXPECT_EQ(h->locationNotice()->code, "de");
    EXPECT_EQ(h->locationNotice()->fallback, LocationFallback::unknown);
    h->dismissLocationFallback();
    EXPECT_FALSE(h->locationNotice().has_value());
}

TEST(ServerLocations, ACatalogueWithoutTheChosenCodeResetsItAndSwitches)
{
    Located l;
    ControllerHarness& h = l.h;
    h.run(h->selectServerLocation(QStringLiteral("fr")));
    const int before = switches(h);
    h.api["/app/v1/locations"] = [] { return answer(HttpResult{200, locationsBodyOf(catalogueOf({"de"})), {}}); };
    h.run(h->refreshLocations(QStringLiteral("старт"), true));
    h.drain();
    EXPECT_FALSE(h.locations().serverLocation().has_value());
    ASSERT_TRUE(h->locationNotice().has_value());
    EXPECT_EQ(h->locationNotice()->code, "fr");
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
    const int before = switches(h);
    h.clock.advanceStepwise(Millis(1'800'000));
    EXPECT_EQ(switches(h), before);
    // The retries start again from the shortest delay.
    h.noteServedLocation(served);
    EXPECT_TRUE(matching(h, "^location de выдан через auto — повтор через ").constLast().endsWith(" 90 с"));
}

TEST(ServerLocations, AttemptEventsNameWhereTheTunnelGoesNotWhatWasAsked)
{
    struct Case {
        const char* name;
        bool nodeInCatalogue;
        std::optional<QString> servedByPanel;
        std::optional<QString> locServed;
        std::optional<QString> locMs;
    };
    const Case cases[] = {
        // The active node lies in "de": that is where the tunnel goes, with its ping.
        {"node's location", true, QStringLiteral("fr"), QStringLiteral("de"), QStringLiteral("42")},
        // A node the catalogue does not know: what the panel said it served.
        {"panel's word", false, QStringLiteral("fr"), QStringLiteral("fr"), std::nullopt},
        {"neither known", false, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        h.subscribe({kLinkA});
        ServerLocation de;
        de.code = QStringLiteral("de");
        de.nameRu = QStringLiteral("de");
        if (c.nodeInCatalogue)
            de.nodes << LocationNode{QStringLiteral("a.example.com"), 443};
        ServerLocation nl;
        nl.code = QStringLiteral("nl");
        nl.nameRu = QStringLiteral("nl");
        h.restoreLocations(LocationsCatalog({de, nl}, false));
        // Asked for "nl" (the last refresh asked for it too).
        h.restoreChosenLocation(QStringLiteral("nl"));
        h.noteServedLocation(ServedLocation{c.servedByPanel, std::nullopt});
        PingRound round;
        round.countries = {CountryPing{QStringLiteral("de"), {NodePing{QStringLiteral("a.example.com"), 42}}},
                           CountryPing{QStringLiteral("nl"), {NodePing{QStringLiteral("b.example.com"), 7}}}};
        h.measurePings(round);

        h.startAttempt(false, QStringLiteral("manual"));
        const QList<TelemetryEvent> attempts = h.events(TelemetryEventType::connectAttempt);
        ASSERT_EQ(attempts.size(), 1);
        const Json data = attempts.first().data.value_or(Json::object());
        EXPECT_EQ(data.value("loc", ""), "nl");
        if (c.locServed)
            EXPECT_EQ(data.value("loc_served", ""), c.locServed->toStdString());
        else
            EXPECT_FALSE(data.contains("loc_served"));
        if (c.locMs)
            EXPECT_EQ(data.value("loc_ms", ""), c.locMs->toStdString());
        else
            EXPECT_FALSE(data.contains("loc_ms"));
    }
}

TEST(ServerLocations, ACoreRestartForASwitchIsByHandOnlyWhenTheUserChose)
{
    const QString linkC = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@c.example.com:443?security=tls#C");
    for (const bool byHand : {true, false}) {
        SCOPED_TRACE(byHand ? "chosen by the user" : "automatic retry");
        Located l;
        ControllerHarness& h = l.h;
        h.markConnected();
        h.restoreChosenLocation(QStringLiteral("de"));
        // The location's links leave out the node in use: the core restarts on another one.
        h.panel = [linkC](const QUrl&) { return FetchResult{linkC, {}}; };
        const qsizetype before = matching(h, "^connect_trace .* event=start source=auto ").size();
        if (byHand)
            h.run(h->selectServerLocation(QStringLiteral("fr")));
        else
            h.run(h.runLocationSwitch(QStringLiteral("повтор")));
        ASSERT_EQ(matching(h, "^connect_trace .* event=start source=auto ").size(), before + 1);
        EXPECT_EQ(h.session().attempt().byHand, byHand);
    }
}

// The catalogue, the choice and the pings are each told once per change: a
// read that brings the same catalogue again, or choosing what is chosen,
// tells nothing.
TEST(ServerLocations, EachFactIsToldOncePerChange)
{
    ControllerHarness h;
    h.subscribe({kLinkA});
    int catalogs = 0;
    QList<std::optional<QString>> choices;
    QObject::connect(&h.locations(), &LocationsTopic::catalogChanged, [&catalogs] { ++catalogs; });
    QObject::connect(&h.locations(), &LocationsTopic::serverLocationChanged,
                     [&choices](const std::optional<QString>& code) { choices << code; });
    h.api["/app/v1/locations"] = [] { return answer(HttpResult{200, kCatalogueBody, {}}); };
    h.run(h->refreshLocations(QStringLiteral("старт")));
    h.advance(Millis(300'000));
    h.run(h->refreshLocations(QStringLiteral("подписка")));
    EXPECT_EQ(matching(h, "^locations ok ").size(), 2);
    EXPECT_EQ(catalogs, 1);

    h.run(h->selectServerLocation(QStringLiteral("de")));
    h.run(h->selectServerLocation(QStringLiteral("de")));
    h.run(h->selectServerLocation(std::nullopt));
    EXPECT_EQ(choices, (QList<std::optional<QString>>{QStringLiteral("de"), std::nullopt}));

    // Dropped from the catalogue: the choice falls back to automatic, told once more.
    h.run(h->selectServerLocation(QStringLiteral("de")));
    h.api["/app/v1/locations"] = [] { return answer(HttpResult{200, locationsBodyOf(catalogueOf({"fr"})), {}}); };
    h.advance(Millis(300'000));
    h.run(h->refreshLocations(QStringLiteral("подписка")));
    EXPECT_EQ(catalogs, 2);
    EXPECT_EQ(choices.size(), 4);
    EXPECT_EQ(choices.last(), std::nullopt);
}
