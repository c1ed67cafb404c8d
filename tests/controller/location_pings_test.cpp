// Location pings: the pacing of rounds, a forced round joining a running
// one, no round while the connection is changing, the tunnel-on round whose
// node in use stays silent, and a result that outlived its connection.
// (Reports and location requests over HTTPS are in tests/tools.)
#include "support/controller_harness.h"
#include "support/test_links.h"

#include "core/one_shot_signal.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

inline namespace controller_location_pings_test {

LocationsCatalog catalogueWithNodes()
{
    ServerLocation de;
    de.code = QStringLiteral("de");
    de.nameRu = QStringLiteral("Германия");
    de.nodes = {LocationNode{QStringLiteral("a.example.com"), 443}};
    ServerLocation fi;
    fi.code = QStringLiteral("fi");
    fi.nameRu = QStringLiteral("Финляндия");
    fi.nodes = {LocationNode{QStringLiteral("f.example.com"), 443}};
    return LocationsCatalog({de, fi}, true);
}

PingRound roundWith(int deMs)
{
    PingRound round;
    round.countries << CountryPing{QStringLiteral("de"), {NodePing{QStringLiteral("a.example.com"), deMs, {}}}}
                    << CountryPing{QStringLiteral("fi"),
                                   {NodePing{QStringLiteral("f.example.com"), std::nullopt, PingError::timeout}}};
    return round;
}

QCoro::Task<std::optional<PingRound>> answered(std::optional<PingRound> round)
{
    co_return round;
}

QCoro::Task<std::optional<PingRound>> heldUntil(std::shared_ptr<OneShotSignal> gate, std::optional<PingRound> round)
{
    co_await gate->wait();
    co_return round;
}

struct Pinged {
    ControllerHarness h;
    explicit Pinged(const LocationsCatalog& catalog = catalogueWithNodes())
    {
        if (!catalog.locations().isEmpty())
            h.restoreLocations(catalog);
        h.pinger = [](QList<ServerLocation>, bool, QString) { return answered(roundWith(40)); };
    }
    void measure(const QString& source, bool force = false) { h.run(h->measureLocationPings(source, force)); }
    int rounds() const { return static_cast<int>(h.pingRounds.size()); }
};

}  // namespace controller_location_pings_test

TEST(LocationPings, ARoundIsShownLoggedAndPacedForTwoMinutesUnlessForced)
{
    Pinged p;
    p.measure(QStringLiteral("окно"));
    ASSERT_EQ(p.rounds(), 1);
    EXPECT_FALSE(p.h.pingRounds[0].vpnOn);
    EXPECT_EQ(p.h.pingRounds[0].locations, 2);
    EXPECT_TRUE(p.h.logged("loc_ping de=40 fi=x vpn=off src=окно")) << p.h.logTexts().join('\n').toStdString();
    EXPECT_EQ(p.h->locationPingMs(QStringLiteral("de")), 40);
    EXPECT_EQ(p.h->locationPingMs(QStringLiteral("fi")), std::nullopt);
    EXPECT_EQ(p.h->locationPingMs(std::nullopt), std::nullopt);
    ASSERT_TRUE(p.h->locationPings());

    p.h.advance(119'999ms);
    p.measure(QStringLiteral("окно"));
    EXPECT_EQ(p.rounds(), 1);
    p.measure(QStringLiteral("сеть"), true);
    EXPECT_EQ(p.rounds(), 2);
    // The forced round started the pacing anew.
    p.h.advance(119'999ms);
    p.measure(QStringLiteral("окно"));
    EXPECT_EQ(p.rounds(), 2);
    p.h.advance(1ms);
    p.measure(QStringLiteral("окно"));
    EXPECT_EQ(p.rounds(), 3);
}

TEST(LocationPings, AForcedRoundWaitsForTheRunningOneAndRepeatsOnlyWhenPingsWentStale)
{
    for (const bool stale : {false, true}) {
        Pinged p;
        auto gate = std::make_shared<OneShotSignal>();
        // The running round measures nothing, so staleness set meanwhile stays.
        p.h.pinger = [gate](QList<ServerLocation>, bool, QString) { return heldUntil(gate, std::nullopt); };
        QCoro::Task<> first = p.h->measureLocationPings(QStringLiteral("окно"));
        QCoro::Task<> forced = p.h->measureLocationPings(QStringLiteral("сеть"), true);
        p.h.drain();
        EXPECT_EQ(p.rounds(), 1) << "stale=" << stale;
        if (stale)
            p.h.network->onChange();
        p.h.pinger = [](QList<ServerLocation>, bool, QString) { return answered(roundWith(25)); };
        gate->fire();
        p.h.run(std::move(first));
        p.h.run(std::move(forced));
        EXPECT_EQ(p.rounds(), stale ? 2 : 1) << "stale=" << stale;
        EXPECT_TRUE(p.h.logged("loc_ping none vpn=off src=окно"));
        EXPECT_EQ(p.h.logged("loc_ping de=25 fi=x vpn=off src=сеть"), stale);
        // The repeated round measured the changed network; without it no round was ever taken.
        EXPECT_EQ(p.h.locations().pingRoundWanted(), !stale);
    }
}

TEST(LocationPings, ANetworkChangeTheMonitorReportsMakesThemStaleAndMeasuresThemOnceTheNetworkSettled)
{
    Pinged p;
    p.measure(QStringLiteral("окно"));
    ASSERT_EQ(p.rounds(), 1);
    ASSERT_FALSE(p.h.locations().pingRoundWanted());
    // The OS port's report reaches the session, whose signal reaches the locations.
    p.h.network->onChange();
    EXPECT_TRUE(p.h.locations().pingRoundWanted());
    p.h.clock.advanceStepwise(4'999ms);
    EXPECT_EQ(p.rounds(), 1);
    p.h.clock.advanceStepwise(1ms);
    p.h.drain();
    EXPECT_EQ(p.rounds(), 2);
    EXPECT_TRUE(p.h.logged("loc_ping de=40 fi=x vpn=off src=сеть")) << p.h.logTexts().join('\n').toStdString();
    EXPECT_FALSE(p.h.locations().pingRoundWanted());
}

TEST(LocationPings, NoRoundStartsWhileConnectingEvenForced)
{
    Pinged p;
    p.h.subscribe({kLinkA});
    // The machine waits for a core clean-up that never ends: it stays connecting.
    auto never = std::make_shared<OneShotSignal>();
    p.h->machine().registerCoreRetirement(
        [](std::shared_ptr<OneShotSignal> g) -> QCoro::Task<> { co_await g->wait(); }(never));
    startDetached(p.h->machine().connect(), {}, QStringLiteral("test connect"));
    p.h.drain();
    ASSERT_EQ(p.h->connectionState(), VpnConnectionState::connecting);
    p.measure(QStringLiteral("окно"));
    p.measure(QStringLiteral("подключение"), true);
    EXPECT_EQ(p.rounds(), 0);
}

TEST(LocationPings, WithTheTunnelOnASilentNodeInUseGivesNoResult)
{
    Pinged p;
    p.h.subscribe({kLinkA});
    p.h.markConnected();
    ASSERT_EQ(p.h->connectionState(), VpnConnectionState::connected);
    p.h.pinger = [](QList<ServerLocation>, bool, QString) { return answered(std::nullopt); };
    p.measure(QStringLiteral("подключение"), true);
    ASSERT_EQ(p.rounds(), 1);
    EXPECT_TRUE(p.h.pingRounds[0].vpnOn);
    EXPECT_EQ(p.h.pingRounds[0].currentHost, "a.example.com");
    EXPECT_TRUE(p.h.logged("loc_ping none vpn=on src=подключение")) << p.h.logTexts().join('\n').toStdString();
    EXPECT_FALSE(p.h->locationPings());
}

TEST(LocationPings, ARoundThatOutlivedItsConnectionIsDroppedAndNotPaced)
{
    Pinged p;
    auto gate = std::make_shared<OneShotSignal>();
    p.h.pinger = [gate](QList<ServerLocation>, bool, QString) { return heldUntil(gate, roundWith(40)); };
    QCoro::Task<> round = p.h->measureLocationPings(QStringLiteral("окно"));
    p.h.drain();
    p.h.setConnectGeneration(p.h.session().connectGeneration() + 1);
    gate->fire();
    p.h.run(std::move(round));
    EXPECT_TRUE(p.h.logged("loc_ping skip: состояние сменилось src=окно"));
    EXPECT_FALSE(p.h->locationPings());
    p.h.pinger = [](QList<ServerLocation>, bool, QString) { return answered(roundWith(40)); };
    p.measure(QStringLiteral("окно"));
    EXPECT_EQ(p.rounds(), 2);
}

TEST(LocationPings, NothingIsMeasuredWithoutALocationThatHasNodes)
{
    Pinged p{LocationsCatalog()};
    p.measure(QStringLiteral("окно"), true);
    EXPECT_EQ(p.rounds(), 0);
}

TEST(LocationPings, AFailedRoundIsLoggedWithItsType)
{
    Pinged p;
    p.h.pinger = [](QList<ServerLocation>, bool, QString) -> QCoro::Task<std::optional<PingRound>> {
        throw StateError(QStringLiteral("no cards"));
    };
    p.measure(QStringLiteral("окно"));
    EXPECT_TRUE(p.h.logged("loc_ping fail StateError src=окно")) << p.h.logTexts().join('\n').toStdString();
}

// A round is told when its figures differ from the last one's, not for every round.
TEST(LocationPings, ARoundIsToldOnlyWhenItsFiguresChanged)
{
    Pinged p;
    int told = 0;
    QObject::connect(&p.h.locations(), &LocationsTopic::pingsChanged, [&told] { ++told; });
    p.h.measurePings(roundWith(40));
    p.h.measurePings(roundWith(40));
    EXPECT_EQ(told, 1);
    p.h.measurePings(roundWith(55));
    EXPECT_EQ(told, 2);
    EXPECT_EQ(p.h->locationPingMs(QStringLiteral("de")), 55);
}
