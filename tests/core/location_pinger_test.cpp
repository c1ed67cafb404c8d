// Location pings with a scripted connect on fake timers: every connect
// takes its scripted time on the fake clock, so the order in which nodes
// finish and the time limits are both real.
#include "core/location_ping.h"
#include "core/node_reach_probe.h"
#include "core/time_limit.h"
#include "core/transport_error.h"

#include "support/fake_clock.h"
#include "support/fake_reach_dialer.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace std::chrono_literals;

namespace {

// "40": answers after 40 ms with 40; "refused", "unreach", "reset",
// "timeout": fails so; "hang": answers only after 10 s.
QCoro::Task<int> play(TimerFactory timers, QString outcome)
{
    if (outcome == QLatin1String("hang")) {
        co_await waitFor(timers, 10s);
        co_return 999;
    }
    bool isNumber = false;
    const int ms = outcome.toInt(&isNumber);
    co_await waitFor(timers, Millis(isNumber ? ms : 5));
    if (isNumber)
        co_return ms;
    if (outcome == QLatin1String("refused"))
        throw TransportError(TransportFailure::connectionRefused, "connect: Connection refused", 111);
    if (outcome == QLatin1String("unreach"))
        throw TransportError(TransportFailure::networkUnreachable, "connect: No route to host", 113);
    if (outcome == QLatin1String("reset"))
        throw TransportError(TransportFailure::connectionReset, "connect: Connection reset by peer", 104);
    throw TimeLimitExceeded(2000ms);
}

// Keeps count of the connects in flight around a scripted one.
QCoro::Task<int> counted(QCoro::Task<int> connect, std::shared_ptr<int> inFlight, std::shared_ptr<int> most)
{
    *most = std::max(*most, ++*inFlight);
    try {
        const int ms = co_await std::move(connect);
        --*inFlight;
        co_return ms;
    } catch (...) {
        --*inFlight;
        throw;
    }
}

QCoro::Task<std::optional<QString>> answer(std::optional<QString> value)
{
    co_return value;
}

QCoro::Task<QList<QHostAddress>> cardsOf(QList<QHostAddress> cards)
{
    co_return cards;
}

ServerLocation location(const QString& code, LocationStatus status, const QStringList& hosts)
{
    ServerLocation l;
    l.code = code;
    l.status = status;
    for (const QString& h : hosts)
        l.nodes.append(LocationNode{h, 443});
    return l;
}

const QHostAddress kCard1("192.0.2.10");
const QHostAddress kCard2("192.0.2.11");
const QHostAddress kCard3("192.0.2.12");

class Pings : public ::testing::Test {
protected:
    // The outcome of a connect to `address` from `source` ("direct" for
    // none); the last listed outcome repeats; unscripted connects answer 40.
    QString outcomeFor(const QString& key)
    {
        const int n = tries[key]++;
        const QStringList list = script.value(key, {QStringLiteral("40")});
        return list.at(std::min<qsizetype>(n, list.size() - 1));
    }

    LocationPinger pinger()
    {
        LocationPingTools tools;
        tools.timers = clock.timerFactory();
        tools.connect = [this](QHostAddress address, int port, std::optional<QHostAddress> source, Millis timeout) {
            EXPECT_EQ(port, 443);
            EXPECT_EQ(timeout, 2000ms);
            const QString key = address.toString() + '@' + (source ? source->toString() : QStringLiteral("direct"));
            calls.append(key);
            return counted(play(clock.timerFactory(), outcomeFor(key)), inFlight, mostInFlight);
        };
        tools.resolve = [this](QString host) {
            return answer(dns.contains(host) ? std::optional<QString>(dns.value(host)) : std::nullopt);
        };
        tools.readCards = [this] { return cardsOf(cards); };
        tools.doh = [this](QString host, QStringList sources) {
            dohSources.append(sources);
            return answer(doh.contains(host) ? std::optional<QString>(doh.value(host)) : std::nullopt);
        };
        return LocationPinger(tools);
    }

    // Runs a round to its end, moving the fake clock timer by timer.
    std::optional<PingRound> measure(const QList<ServerLocation>& locations, bool vpnOn, const QString& current = {})
    {
        LocationPinger p = pinger();
        auto out = startTask(p.measure(locations, vpnOn, current));
        for (int i = 0; i < 1000 && !out->done; ++i) {
            drainPostedEvents();
            if (out->done)
                break;
            const auto due = clock.nextDue();
            if (!due)
                break;
            clock.advanceStepwise(*due);
        }
        EXPECT_TRUE(out->done) << "the round stalled";
        finishedAt = clock.now();
        // Connects abandoned at their time limit still run to their end.
        for (int i = 0; i < 100 && clock.nextDue(); ++i)
            clock.advanceStepwise(*clock.nextDue());
        if (out->error)
            std::rethrow_exception(out->error);
        return out->value.value_or(std::nullopt);
    }

    FakeClock clock;
    Millis finishedAt{0};
    QHash<QString, QStringList> script;
    QHash<QString, int> tries;
    QStringList calls;
    QList<QHostAddress> cards;
    QHash<QString, QString> dns;
    QHash<QString, QString> doh;
    QList<QStringList> dohSources;
    std::shared_ptr<int> inFlight = std::make_shared<int>(0);
    std::shared_ptr<int> mostInFlight = std::make_shared<int>(0);
};

QStringList hostsOf(const CountryPing& country)
{
    QStringList out;
    for (const NodePing& n : country.nodes)
        out.append(n.host);
    return out;
}

TEST_F(Pings, SkipsDownLocationsAndTakesTheFirstThreeNodesInCatalogOrder)
{
    for (int i = 1; i <= 5; ++i)
        dns.insert(QStringLiteral("d%1.example").arg(i), QStringLiteral("10.0.1.%1").arg(i));
    dns.insert("f1.example", "10.0.2.1");
    dns.insert("u1.example", "10.0.3.1");
    // The first node of the first location finishes last.
    script.insert("10.0.1.1@direct", {"90"});
    const auto round = measure({location("de", LocationStatus::ok, {"d1.example", "d2.example", "d3.example", "d4.example", "d5.example"}),
                                location("fi", LocationStatus::down, {"f1.example"}),
                                location("us", LocationStatus::busy, {"u1.example"})},
                               false);
    ASSERT_TRUE(round);
    ASSERT_EQ(round->countries.size(), 2);
    EXPECT_EQ(round->countries[0].code, "de");
    EXPECT_EQ(hostsOf(round->countries[0]), QStringList({"d1.example", "d2.example", "d3.example"}));
    EXPECT_EQ(round->countries[0].nodes[0].ms, 90);
    EXPECT_EQ(round->countries[1].code, "us");
    EXPECT_EQ(round->wire(), "de=40 us=40");
    EXPECT_FALSE(round->vpn);
    EXPECT_EQ(round->pathWire(), "path=card:0,direct:4");
    EXPECT_EQ(round->rednsWire(), std::nullopt);
    // Both tries run when the first answers; nothing goes to a down location or a fourth node.
    EXPECT_EQ(calls.size(), 8);
    EXPECT_FALSE(calls.contains("10.0.2.1@direct"));
    EXPECT_FALSE(calls.contains("10.0.1.4@direct"));
}

TEST_F(Pings, AtMostEightNodesAreMeasuredAtOnce)
{
    QList<ServerLocation> catalog;
    for (int i = 0; i < 4; ++i) {
        QStringList hosts;
        for (int j = 0; j < 3; ++j) {
            const QString host = QStringLiteral("n%1-%2.example").arg(i).arg(j);
            dns.insert(host, QStringLiteral("10.0.%1.%2").arg(i).arg(j + 1));
            hosts.append(host);
        }
        catalog.append(location(QStringLiteral("c%1").arg(i), LocationStatus::ok, hosts));
    }
    const auto round = measure(catalog, false);
    ASSERT_TRUE(round);
    EXPECT_EQ(round->directCount, 12);
    EXPECT_EQ(*mostInFlight, 8);
}

TEST_F(Pings, NothingToMeasureGivesNoRound)
{
    EXPECT_EQ(measure({location("fi", LocationStatus::down, {"f1.example"}), location("se", LocationStatus::ok, {})}, false),
              std::nullopt);
}

TEST_F(Pings, AnInterceptedCardAnswerIsSkippedAndTheWalkGoesOn)
{
    cards = {kCard1, kCard2};
    dns.insert("n1.example", "10.0.0.1");
    script.insert("10.0.0.1@192.0.2.10", {"1"});
    const auto round = measure({location("de", LocationStatus::ok, {"n1.example"})}, false);
    ASSERT_TRUE(round);
    EXPECT_EQ(round->countries[0].nodes[0].ms, 40);
    EXPECT_EQ(calls, QStringList({"10.0.0.1@192.0.2.10", "10.0.0.1@192.0.2.11", "10.0.0.1@192.0.2.11"}));
    EXPECT_EQ(round->pathWire(), "path=card:1,direct:0");
}

TEST_F(Pings, RefusedOnTheFirstCardEndsTheWalkWithoutADirectTry)
{
    cards = {kCard1, kCard2};
    dns.insert("n1.example", "10.0.0.1");
    script.insert("10.0.0.1@192.0.2.10", {"refused"});
    const auto round = measure({location("de", LocationStatus::ok, {"n1.example"})}, false);
    ASSERT_TRUE(round);
    EXPECT_EQ(round->countries[0].nodes[0].error, PingError::refused);
    EXPECT_EQ(calls, QStringList({"10.0.0.1@192.0.2.10", "10.0.0.1@192.0.2.10"}));
    // A refusal is an answer of the node: no second opinion either.
    EXPECT_TRUE(dohSources.isEmpty());
}

TEST_F(Pings, EveryCardUnreachableAsksForTheDirectPathWithTheTunnelOff)
{
    cards = {kCard1, kCard2};
    dns.insert("n1.example", "10.0.0.1");
    script.insert("10.0.0.1@192.0.2.10", {"unreach"});
    script.insert("10.0.0.1@192.0.2.11", {"unreach"});
    script.insert("10.0.0.1@direct", {"55", "45"});
    const auto round = measure({location("de", LocationStatus::ok, {"n1.example"})}, false);
    ASSERT_TRUE(round);
    EXPECT_EQ(round->countries[0].nodes[0].ms, 45);
    // A bound source that cannot reach out gets one try only.
    EXPECT_EQ(calls, QStringList({"10.0.0.1@192.0.2.10", "10.0.0.1@192.0.2.11", "10.0.0.1@direct",
                                  "10.0.0.1@direct"}));
    EXPECT_EQ(round->pathWire(), "path=card:0,direct:1");

    // With the tunnel up there is no direct path, and a round where no node
    // answered says nothing.
    calls.clear();
    tries.clear();
    EXPECT_EQ(measure({location("de", LocationStatus::ok, {"n1.example"})}, true), std::nullopt);
    EXPECT_FALSE(calls.contains("10.0.0.1@direct"));
}

TEST_F(Pings, TunnelUpWithoutACardGivesNoRound)
{
    dns.insert("n1.example", "10.0.0.1");
    EXPECT_EQ(measure({location("de", LocationStatus::ok, {"n1.example"})}, true), std::nullopt);
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(Pings, TunnelUpAndTheCurrentNodeSilentGivesNoRound)
{
    cards = {kCard1};
    dns.insert("n1.example", "10.0.0.1");
    dns.insert("n2.example", "10.0.0.2");
    script.insert("10.0.0.2@192.0.2.10", {"timeout"});
    const QList<ServerLocation> catalog{location("de", LocationStatus::ok, {"n1.example", "n2.example"})};
    EXPECT_EQ(measure(catalog, true, " N2.Example. "), std::nullopt);

    tries.clear();
    const auto round = measure(catalog, true, "n1.example");
    ASSERT_TRUE(round);
    EXPECT_TRUE(round->vpn);
    EXPECT_EQ(round->cardCount, std::nullopt);
    EXPECT_EQ(round->pathWire(), std::nullopt);
    EXPECT_EQ(round->toReportJson()["vpn"], "on");
}

TEST_F(Pings, ASilentNodeIsMeasuredAgainOnAnotherDohAddress)
{
    cards = {kCard1, kCard2, kCard3};
    dns.insert("n1.example", "10.0.0.1");
    dns.insert("n2.example", "10.0.0.2");
    for (const char* card : {"192.0.2.10", "192.0.2.11", "192.0.2.12"}) {
        script.insert(QStringLiteral("10.0.0.1@") + card, {"timeout"});
        script.insert(QStringLiteral("10.0.0.2@") + card, {"timeout"});
    }
    doh.insert("n1.example", "10.0.0.9");
    doh.insert("n2.example", "10.0.0.2");   // the same address: no second measurement
    const auto round = measure({location("de", LocationStatus::ok, {"n1.example"}),
                                location("fi", LocationStatus::ok, {"n2.example", "n3.example"})},
                               false);
    ASSERT_TRUE(round);
    EXPECT_EQ((*round)["de"]->nodes[0].ms, 40);
    EXPECT_TRUE(calls.contains("10.0.0.9@192.0.2.10"));
    EXPECT_EQ((*round)["fi"]->nodes[0].error, PingError::timeout);
    // n3 does not resolve and DoH knows nothing of it either.
    EXPECT_EQ((*round)["fi"]->nodes[1].error, PingError::dns);
    EXPECT_EQ(round->redns, 1);
    EXPECT_EQ(round->rednsWire(), "redns=1");
    EXPECT_EQ(round->wire(), "de=40 fi=x");
    // The lookups leave from at most two cards.
    ASSERT_FALSE(dohSources.isEmpty());
    EXPECT_EQ(dohSources.first(), QStringList({"192.0.2.10", "192.0.2.11"}));
}

TEST_F(Pings, ATryIsBoundedAtTwoAndAHalfSeconds)
{
    dns.insert("n1.example", "10.0.0.1");
    script.insert("10.0.0.1@direct", {"hang"});
    const auto round = measure({location("de", LocationStatus::ok, {"n1.example"})}, false);
    ASSERT_TRUE(round);
    EXPECT_EQ(round->countries[0].nodes[0].error, PingError::timeout);
    EXPECT_EQ(finishedAt, 2500ms);
    EXPECT_EQ(calls.size(), 1);   // a time-out ends the tries
}

TEST(PingRecords, WireReportAndFastest)
{
    const NodePing intercepted{"h", std::nullopt, PingError::intercepted};
    PingRound round;
    round.countries = {CountryPing{"de", {NodePing{"d1", 40, std::nullopt}, intercepted}},
                       CountryPing{"fi", {NodePing{"f1", std::nullopt, PingError::timeout}}},
                       CountryPing{"us", {intercepted}},
                       CountryPing{"nl", {NodePing{"n1", 40, std::nullopt}}}};
    EXPECT_EQ(round.wire(), "de=40 fi=x us=- nl=40");
    EXPECT_TRUE(round.countries[1].unreachable());
    EXPECT_FALSE(round.countries[2].unreachable());

    const Json report = round.toReportJson();
    EXPECT_EQ(report["vpn"], "off");
    ASSERT_EQ(report["results"].size(), 3u);
    EXPECT_EQ(report["results"][0].dump(), R"({"code":"de","ms":40,"nodes":[{"host":"d1","ms":40}]})");
    EXPECT_EQ(report["results"][1]["code"], "fi");
    EXPECT_EQ(report["results"][2]["code"], "nl");

    EXPECT_EQ(round.fastestOf({"nl", "de", "fi"}), "nl");
    EXPECT_EQ(round.fastestOf({"fi", "us", "xx"}), std::nullopt);
}

TEST(PingRecords, ResolverSourcesPutThePreferredCardFirst)
{
    CardPaths paths;
    EXPECT_TRUE(paths.forResolver().isEmpty());
    paths.sources = {kCard1, kCard2, kCard3};
    EXPECT_EQ(paths.forResolver(), QStringList({"192.0.2.10", "192.0.2.11"}));
    paths.preferred = 2;
    EXPECT_EQ(paths.forResolver(), QStringList({"192.0.2.12", "192.0.2.10"}));
    paths.sources = {kCard1};
    paths.preferred = 0;
    EXPECT_EQ(paths.forResolver(), QStringList({"192.0.2.10"}));
}

// --- The connect timer over a dialer without sockets --------------------------------

TEST(TcpConnectMsOverTheDialer, RefusedTimedOutAndAnswered)
{
    FakeClock clock;
    auto dialer = std::make_shared<FakeReachDialer>();
    dialer->plans = {{DialFailure{QStringLiteral("connect"), ECONNREFUSED}, false}, {std::nullopt, true}};

    const std::exception_ptr refused = failureOf(
        tcpConnectMs(QHostAddress("192.0.2.7"), 443, kCard1, 2000ms, dialer, clock.timerFactory()));
    EXPECT_EQ(classifyReachError(refused), ReachStep::refused);
    try {
        std::rethrow_exception(refused);
    } catch (const TransportError& e) {
        EXPECT_EQ(e.osCode(), ECONNREFUSED);
    } catch (...) {
        ADD_FAILURE() << "not a transport error";
    }

    // A connect that never settles is given up at its limit, and closed.
    auto silent = startTask(tcpConnectMs(QHostAddress("192.0.2.7"), 443, std::nullopt, 2000ms, dialer,
                                         clock.timerFactory()));
    clock.advance(1999ms);
    drainPostedEvents();
    EXPECT_FALSE(silent->done);
    EXPECT_EQ(dialer->open, 1);
    clock.advance(1ms);
    drainPostedEvents();
    ASSERT_TRUE(silent->done);
    EXPECT_EQ(classifyReachError(silent->error), ReachStep::timeout);
    EXPECT_EQ(dialer->open, 0);

    // An answer is measured and its connection closed at once.
    const int ms = runTask(tcpConnectMs(QHostAddress("192.0.2.8"), 8443, std::nullopt, 2000ms, dialer,
                                        clock.timerFactory()));
    EXPECT_GE(ms, 0);
    EXPECT_EQ(dialer->open, 0);
    EXPECT_EQ(dialer->dials, QStringList({"192.0.2.7:443 from 192.0.2.10", "192.0.2.7:443 from -",
                                          "192.0.2.8:8443 from -"}));
}

TEST(PingerOverTheDialer, WithoutAConnectOfItsOwnThePingerDialsThroughTheDialer)
{
    FakeClock clock;
    auto dialer = std::make_shared<FakeReachDialer>();
    const FakeReachDialer::Plan refused{DialFailure{QStringLiteral("connect"), ECONNREFUSED}, false};
    dialer->plans = {refused, refused};
    LocationPingTools tools;
    tools.dialer = dialer;
    tools.timers = clock.timerFactory();
    tools.resolve = [](QString) { return answer(QStringLiteral("192.0.2.7")); };
    LocationPinger pinger(tools);
    const std::optional<PingRound> round =
        runTask(pinger.measure({location("de", LocationStatus::ok, {"d1.example"})}, false, QString()));
    ASSERT_TRUE(round);
    EXPECT_EQ(round->wire(), "de=x");
    EXPECT_EQ((*round)["de"]->error(), PingError::refused);
    EXPECT_EQ(dialer->dials, QStringList({"192.0.2.7:443 from -", "192.0.2.7:443 from -"}));
    EXPECT_EQ(dialer->open, 0);
}

}  // namespace
