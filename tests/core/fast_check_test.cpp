// The fast reach check without a network: scripted card lists, resolvers and
// pair probes, every limit on a fake clock.
#include "core/fast_check.h"
#include "core/one_shot_signal.h"

#include "support/fake_clock.h"
#include "support/probe_slots.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;

namespace {

using S = ReachStep;

VlessLink link(const QString& host, int port, const QString& security = QStringLiteral("tls"),
               const QString& uuid = QStringLiteral("id-1"), const QString& sni = QString())
{
    VlessLink l;
    l.protocol = QStringLiteral("vless");
    l.uuid = uuid;
    l.host = host;
    l.port = port;
    l.security = security;
    l.sni = sni;
    return l;
}

NodeReachResult tcpOk(int tcpMs, ReachStep tls = S::ok)
{
    return NodeReachResult(S::ok, 0, S::ok, tcpMs, tls, tls == S::ok ? 30 : 2000);
}

NodeReachResult tcpFailed(ReachStep tcp, int tcpMs = 5)
{
    return NodeReachResult(S::ok, 0, tcp, tcpMs, S::skipped, 0);
}

// One call of the scripted pair probe.
struct PairCall {
    QHostAddress address;
    int port = 0;
    QString sni;
    QHostAddress source;
    std::optional<NodeReachResult> result;
    OneShotSignal answered;
};

// A pair probe whose answers come from a script (at once) or from the test
// (later); it counts how many probes run at once, in all and per address.
class ScriptedPairs {
public:
    using Script = std::function<std::optional<NodeReachResult>(const PairCall&)>;

    ~ScriptedPairs()
    {
        // Nothing stays suspended past the test.
        for (const auto& c : calls)
            if (!c->answered.isDone())
                answer(*c, tcpFailed(S::timeout, 2000));
    }

    FastCheckPairProbe probe()
    {
        return [this](QHostAddress address, int port, QString sni, QHostAddress source) {
            return call(this, std::move(address), port, std::move(sni), std::move(source));
        };
    }

    void answer(PairCall& c, const NodeReachResult& result)
    {
        c.result = result;
        c.answered.fire();
        drainPostedEvents();
    }
    std::shared_ptr<PairCall> firstUnanswered() const
    {
        for (const auto& c : calls)
            if (!c->answered.isDone())
                return c;
        return nullptr;
    }

    Script script;
    std::vector<std::shared_ptr<PairCall>> calls;
    int running = 0;
    int maxRunning = 0;
    QHash<QString, int> perAddress;
    int maxPerAddress = 0;

private:
    static QCoro::Task<NodeReachResult> call(ScriptedPairs* self, QHostAddress address, int port, QString sni,
                                             QHostAddress source)
    {
        auto c = std::make_shared<PairCall>();
        c->address = address;
        c->port = port;
        c->sni = sni;
        c->source = source;
        self->calls.push_back(c);
        const QString key = address.toString();
        self->maxRunning = std::max(self->maxRunning, ++self->running);
        self->maxPerAddress = std::max(self->maxPerAddress, ++self->perAddress[key]);
        if (self->script)
            if (const auto scripted = self->script(*c)) {
                c->result = scripted;
                c->answered.fire();
            }
        co_await c->answered.wait();
        --self->running;
        --self->perAddress[key];
        co_return *c->result;
    }
};

QCoro::Task<QList<QHostAddress>> cardsNow(QList<QHostAddress> cards)
{
    co_return cards;
}

QCoro::Task<std::optional<QString>> addressNow(std::optional<QString> address)
{
    co_return address;
}

QCoro::Task<QList<QHostAddress>> answerNow(QList<QHostAddress> answer)
{
    co_return answer;
}

// An answer that comes only when the gate opens (at the end of the test,
// so nothing stays suspended).
QCoro::Task<QList<QHostAddress>> heldAnswer(std::shared_ptr<OneShotSignal> gate)
{
    co_await gate->wait();
    co_return {};
}

struct Gate {
    ~Gate()
    {
        signal->fire();
        drainPostedEvents();
    }
    std::shared_ptr<OneShotSignal> signal = std::make_shared<OneShotSignal>();
};

// Host name to address; counts the lookups per host.
struct ScriptedResolver {
    QHash<QString, std::optional<QString>> answers;
    QHash<QString, int> calls;

    FastCheckResolver resolver()
    {
        return [this](QString host) {
            ++calls[host];
            return addressNow(answers.value(host));
        };
    }
};

QCoro::Task<std::optional<QString>> failingLookup(QString host, std::shared_ptr<OneShotSignal> gate)
{
    if (host == QLatin1String("throws.example"))
        throw std::runtime_error("resolver broke");
    if (host == QLatin1String("hangs.example"))
        co_await heldAnswer(gate);
    if (host == QLatin1String("junk.example"))
        co_return QStringLiteral("not-an-address");
    co_return std::nullopt;
}

QCoro::Task<QList<QHostAddress>> failingListing()
{
    throw std::runtime_error("no listing");
    co_return {};
}

QStringList reachLines(const QStringList& log)
{
    return log.filter(QRegularExpression(QStringLiteral("^fc_reach ")));
}

class FastCheck : public ::testing::Test {
protected:
    FastCheckRoundTools tools(QList<QHostAddress> cards)
    {
        FastCheckRoundTools t;
        t.readCards = [cards] { return cardsNow(cards); };
        t.walk.probe = pairs.probe();
        t.walk.timers = clock.timerFactory();
        t.uptime = clock.uptime();
        return t;
    }
    std::unique_ptr<FastCheckRound> makeRound(FastCheckResolver resolver, QList<QHostAddress> cards = {kCard1},
                                              int attempt = 1)
    {
        return std::make_unique<FastCheckRound>(std::move(resolver), [this](const QString& l) { log << l; }, attempt,
                                                probeSlots, tools(std::move(cards)));
    }
    void advance(Millis by)
    {
        clock.advance(by);
        drainPostedEvents();
    }
    bool isSettled(FastCheckRound& round, const VlessLink& l)
    {
        const auto done = watchTask(round.settled(l));
        drainPostedEvents();
        return *done;
    }

    static inline const QHostAddress kCard1{QStringLiteral("192.168.1.10")};
    static inline const QHostAddress kCard2{QStringLiteral("10.20.0.7")};

    FakeClock clock;
    Gate gate;
    ScriptedPairs pairs;
    ScriptedResolver dns;
    std::shared_ptr<FastCheckSlots> probeSlots = std::make_shared<FastCheckSlots>();
    QStringList log;
};

// --- Which links are checked ----------------------------------------------------------

TEST_F(FastCheck, OnlyTlsAndRealityLinksOverTcpAreChecked)
{
    VlessLink hy2 = link("hy2.example", 443);
    hy2.protocol = QStringLiteral("hy2");
    VlessLink tuic = link("tuic.example", 443);
    tuic.protocol = QStringLiteral("tuic");
    VlessLink quic = link("quic.example", 443);
    quic.type = QStringLiteral("quic");
    const VlessLink plain = link("plain.example", 443, QStringLiteral("none"));
    const VlessLink reality = link("reality.example", 443, QStringLiteral("reality"));
    const VlessLink tls = link("tls.example", 443);
    for (const VlessLink& l : {hy2, tuic, quic, plain})
        EXPECT_FALSE(fastCheckApplies(l)) << l.host.toStdString();
    EXPECT_TRUE(fastCheckApplies(reality));
    EXPECT_TRUE(fastCheckApplies(tls));

    dns.answers = {{"reality.example", "10.0.0.1"}, {"tls.example", "10.0.0.2"}};
    pairs.script = [](const PairCall&) { return tcpOk(12); };
    auto round = makeRound(dns.resolver());
    round->ensure({hy2, tuic, quic, plain, reality, tls});
    for (const VlessLink& l : {hy2, tuic, quic, plain})
        EXPECT_EQ(round->markOf(l), ReachMark::skip) << l.host.toStdString();
    EXPECT_EQ(round->markOf(reality), ReachMark::ok);
    EXPECT_EQ(round->markOf(tls), ReachMark::ok);
    EXPECT_EQ(dns.calls.keys().size(), 2);
    EXPECT_EQ(round->markOf(link("never-seen.example", 443)), ReachMark::none);
}

// --- DNS checks, pairs and their lines ------------------------------------------------

TEST_F(FastCheck, OneLookupPerHostOnePairPerAddressAndPortOneLinePerHostAndPort)
{
    dns.answers = {{"a.example", "10.0.0.1"}, {"b.example", "10.0.0.2"}};
    pairs.script = [](const PairCall& c) { return c.port == 8443 ? tcpOk(15, S::eof) : tcpOk(12); };
    const VlessLink a443 = link("a.example", 443);
    const VlessLink a8443 = link("a.example", 8443);
    const VlessLink b1 = link("b.example", 443, QStringLiteral("reality"), QStringLiteral("id-1"), QStringLiteral("cdn.example"));
    const VlessLink b2 = link("b.example", 443, QStringLiteral("reality"), QStringLiteral("id-2"), QStringLiteral("cdn.example"));
    auto round = makeRound(dns.resolver());
    round->ensure({a443, a8443, b1, b2});

    EXPECT_EQ(dns.calls, (QHash<QString, int>{{"a.example", 1}, {"b.example", 1}}));
    ASSERT_EQ(pairs.calls.size(), 3u);
    EXPECT_EQ(pairs.calls[0]->sni, QString("a.example"));   // no SNI: the host
    EXPECT_EQ(pairs.calls[2]->sni, QString("cdn.example"));
    EXPECT_EQ(pairs.calls[2]->source, kCard1);
    EXPECT_EQ(reachLines(log),
              QStringList({"fc_reach node=a.example port=443 variant=tcp/tls sni=- dns=ok dns_ms=0 tcp=ok tcp_ms=12 "
                           "tls=ok tls_ms=30 card=1/1 mark=ok",
                           "fc_reach node=a.example port=8443 variant=tcp/tls sni=- dns=ok dns_ms=0 tcp=ok tcp_ms=15 "
                           "tls=eof tls_ms=2000 card=1/1 mark=silent",
                           "fc_reach node=b.example port=443 variant=tcp/reality sni=cdn.example dns=ok dns_ms=0 tcp=ok "
                           "tcp_ms=12 tls=ok tls_ms=30 card=1/1 mark=ok"}));
    EXPECT_EQ(round->markOf(a8443), ReachMark::silent);
    EXPECT_EQ(round->markOf(b2), ReachMark::ok);

    // The same links again start nothing new.
    round->ensure({a443, a8443, b1, b2});
    EXPECT_EQ(pairs.calls.size(), 3u);
    EXPECT_EQ(reachLines(log).size(), 3);
}

TEST_F(FastCheck, AHostThatResolvesOnlyToUnusableAddressesIsAStub)
{
    const QHash<QString, QList<QHostAddress>> answers = {
        {"loop.example", {QHostAddress("127.0.0.1")}},
        {"zero.example", {QHostAddress("0.0.0.0"), QHostAddress("2001:db8::1")}},
    };
    auto round = makeRound(nodeFastCheckResolver([answers](QString host) { return answerNow(answers.value(host)); },
                                                 clock.timerFactory()));
    const VlessLink loop = link("loop.example", 443);
    const VlessLink zero = link("zero.example", 8443);
    round->ensure({loop, zero});

    EXPECT_EQ(round->markOf(loop), ReachMark::dns);
    EXPECT_EQ(round->markOf(zero), ReachMark::dns);
    EXPECT_TRUE(pairs.calls.empty());
    EXPECT_EQ(reachLines(log),
              QStringList({"fc_reach node=loop.example port=443 variant=tcp/tls sni=- dns=stub dns_ms=0 tcp=- tcp_ms=0 "
                           "tls=- tls_ms=0 card=0/1 mark=dns",
                           "fc_reach node=zero.example port=8443 variant=tcp/tls sni=- dns=stub dns_ms=0 tcp=- tcp_ms=0 "
                           "tls=- tls_ms=0 card=0/1 mark=dns"}));
}

TEST_F(FastCheck, LookupFailuresBecomeDnsWords)
{
    auto round = makeRound([gate = gate.signal](QString host) { return failingLookup(host, gate); });
    round->ensure({link("throws.example", 1), link("hangs.example", 2), link("junk.example", 3), link("none.example", 4)});
    advance(2999ms);
    EXPECT_EQ(round->markOf(link("hangs.example", 2)), ReachMark::pend);
    advance(1ms);
    EXPECT_EQ(round->markOf(link("hangs.example", 2)), ReachMark::dns);
    const QStringList lines = reachLines(log);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].contains(" dns=err dns_ms=0 "));
    EXPECT_TRUE(lines[1].contains("node=junk.example port=3 variant=tcp/tls sni=- dns=err "));
    EXPECT_TRUE(lines[2].contains("node=none.example port=4 variant=tcp/tls sni=- dns=err "));
    EXPECT_TRUE(lines[3].contains("node=hangs.example port=2 variant=tcp/tls sni=- dns=timeout dns_ms=3000 "));
}

TEST_F(FastCheck, AFailedLookupIsRedoneForTheNextLinksOfItsHost)
{
    dns.answers = {{"flaky.example", std::nullopt}};
    pairs.script = [](const PairCall&) { return tcpOk(12); };
    auto round = makeRound(dns.resolver());
    const VlessLink first = link("flaky.example", 443);
    const VlessLink second = link("flaky.example", 8443);
    round->ensure({first});
    EXPECT_EQ(round->markOf(first), ReachMark::dns);

    dns.answers[QStringLiteral("flaky.example")] = QStringLiteral("10.0.0.9");
    round->ensure({second});
    EXPECT_EQ(dns.calls.value("flaky.example"), 2);
    // The link that came with the second lookup gets its own pair too.
    EXPECT_EQ(round->markOf(first), ReachMark::ok);
    EXPECT_EQ(round->markOf(second), ReachMark::ok);
    EXPECT_EQ(pairs.calls.size(), 2u);
}

// --- Slots -------------------------------------------------------------------------------

TEST_F(FastCheck, AtMostTwoProbesPerAddressAndEightAcrossRoundsSharingTheSlots)
{
    QList<VlessLink> oneHost;
    for (int port = 1001; port <= 1010; ++port)
        oneHost.append(link("one.example", port));
    QList<VlessLink> manyHosts;
    for (int i = 0; i < 20; ++i) {
        const QString host = QStringLiteral("h%1.example").arg(i);
        manyHosts.append(link(host, 443));
        dns.answers.insert(host, QStringLiteral("10.0.1.%1").arg(i + 1));
    }
    dns.answers.insert(QStringLiteral("one.example"), QStringLiteral("10.0.0.1"));
    auto first = makeRound(dns.resolver());
    auto second = makeRound(dns.resolver(), {kCard1}, 2);

    // The link asked for first is probed first.
    first->ensure(oneHost, oneHost[9]);
    ASSERT_EQ(pairs.calls.size(), 2u);
    EXPECT_EQ(pairs.calls[0]->port, 1010);
    EXPECT_EQ(pairs.calls[1]->port, 1001);
    second->ensure(manyHosts);
    EXPECT_EQ(pairs.running, 8);
    EXPECT_FALSE(probeSlots->tryTake(QStringLiteral("192.0.2.1")));   // all eight slots are held

    while (const auto next = pairs.firstUnanswered())
        pairs.answer(*next, tcpOk(12));
    EXPECT_EQ(pairs.calls.size(), 30u);
    EXPECT_EQ(pairs.maxRunning, 8);
    EXPECT_EQ(pairs.maxPerAddress, 2);
    EXPECT_EQ(freeProbeSlots(*probeSlots), 8);
    EXPECT_EQ(first->countsFor(oneHost).ok, 10);
    EXPECT_EQ(second->countsFor(manyHosts).ok, 20);
}

TEST(FastCheckSlotsTake, WaitsForAFreedSlot)
{
    FastCheckSlots probeSlots;
    EXPECT_TRUE(probeSlots.tryTake("10.0.0.1"));
    EXPECT_TRUE(probeSlots.tryTake("10.0.0.1"));
    EXPECT_FALSE(probeSlots.tryTake("10.0.0.1"));
    for (int i = 2; i <= 7; ++i)
        EXPECT_TRUE(probeSlots.tryTake(QStringLiteral("10.0.0.%1").arg(i)));
    EXPECT_FALSE(probeSlots.tryTake("10.0.0.50"));   // eight in flight
    const auto taken = watchTask(probeSlots.take("10.0.0.1"));
    probeSlots.release("10.0.0.7");
    drainPostedEvents();
    EXPECT_FALSE(*taken);   // a free slot, but not for its address
    probeSlots.release("10.0.0.1");
    drainPostedEvents();
    EXPECT_TRUE(*taken);
    EXPECT_EQ(freeProbeSlots(probeSlots), 1);
    // 10.0.0.1 holds its two again; 10.0.0.7 holds none.
    EXPECT_FALSE(probeSlots.tryTake("10.0.0.1"));
    EXPECT_TRUE(probeSlots.tryTake("10.0.0.7"));
    EXPECT_FALSE(probeSlots.tryTake("10.0.0.7")) << "eight in flight";
    probeSlots.release("10.0.0.7");
    probeSlots.release("10.0.0.1");
    EXPECT_TRUE(probeSlots.tryTake("10.0.0.7"));
    EXPECT_TRUE(probeSlots.tryTake("10.0.0.7"));
}

TEST(FastCheckSlotsTake, SeveralSlotsFreedInOneTurnResumeEachWaiterOnce)
{
    FastCheckSlots probeSlots;
    // Eight in flight, two of them on the waiter's address.
    ASSERT_TRUE(probeSlots.tryTake("10.0.0.1"));
    for (int i = 1; i <= 7; ++i)
        ASSERT_TRUE(probeSlots.tryTake(QStringLiteral("10.0.0.%1").arg(i)));
    const auto waiter = watchTask(probeSlots.take("10.0.0.1"));
    const auto other = watchTask(probeSlots.take("10.0.0.9"));
    probeSlots.release("10.0.0.2");
    probeSlots.release("10.0.0.3");
    probeSlots.release("10.0.0.4");
    drainPostedEvents();
    EXPECT_TRUE(*other);
    EXPECT_FALSE(*waiter);
    probeSlots.release("10.0.0.1");
    drainPostedEvents();
    EXPECT_TRUE(*waiter);
    EXPECT_EQ(freeProbeSlots(probeSlots), 2);
    EXPECT_FALSE(probeSlots.tryTake("10.0.0.1")) << "the waiter took the second slot of its address";
}

TEST_F(FastCheck, CancelReleasesQueuedPairsAndRunningProbesStillReturnTheirSlots)
{
    dns.answers = {{"one.example", "10.0.0.1"}};
    const QList<VlessLink> links = {link("one.example", 1), link("one.example", 2), link("one.example", 3)};
    auto round = makeRound(dns.resolver());
    round->ensure(links);
    ASSERT_EQ(pairs.calls.size(), 2u);
    const auto queuedSettled = watchTask(round->settled(links[2]));
    drainPostedEvents();
    EXPECT_FALSE(*queuedSettled);

    round->cancel();
    drainPostedEvents();
    EXPECT_TRUE(*queuedSettled);
    EXPECT_EQ(round->markOf(links[0]), ReachMark::none);
    EXPECT_FALSE(round->adoptFor(1));
    round.reset();
    const qsizetype linesBefore = log.size();
    while (const auto next = pairs.firstUnanswered())
        pairs.answer(*next, tcpOk(12));
    EXPECT_EQ(pairs.calls.size(), 2u);   // the queued pair was never probed
    EXPECT_EQ(freeProbeSlots(*probeSlots), 8);
    EXPECT_EQ(log.size(), linesBefore);   // a round let go of logs nothing more
}

// --- The card walk ---------------------------------------------------------------------------

struct WalkCase {
    const char* name;
    std::optional<int> preferred;
    std::vector<NodeReachResult> perCard;
    int card;
    ReachMark mark;
    int expectResultOfCard;   // 1-based; 0: nothing tried
    size_t tries;
    std::optional<int> preferredAfter;
};

void PrintTo(const WalkCase& c, std::ostream* os)
{
    *os << c.name;
}

class CardWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(CardWalk, JudgesEachCardInTurn)
{
    const WalkCase& c = GetParam();
    FakeClock clock;
    ScriptedPairs pairs;
    auto paths = std::make_shared<CardPaths>();
    for (size_t i = 0; i < c.perCard.size(); ++i)
        paths->sources.append(QHostAddress(QStringLiteral("192.168.%1.2").arg(i + 1)));
    paths->preferred = c.preferred;
    const QList<QHostAddress> sources = paths->sources;
    const std::vector<NodeReachResult> perCard = c.perCard;
    pairs.script = [sources, perCard](const PairCall& call) {
        return std::optional<NodeReachResult>(perCard.at(static_cast<size_t>(sources.indexOf(call.source))));
    };
    CardWalkTools tools;
    tools.probe = pairs.probe();
    tools.timers = clock.timerFactory();

    const CardWalkResult walk =
        runTask(probeViaCards(QHostAddress("10.0.0.1"), paths, 443, QStringLiteral("node.example"), tools));
    EXPECT_EQ(walk.card, c.card);
    EXPECT_EQ(walk.mark, c.mark);
    EXPECT_EQ(walk.result, c.expectResultOfCard ? c.perCard.at(c.expectResultOfCard - 1)
                                                : NodeReachResult(S::ok, 0, S::skipped, 0, S::skipped, 0));
    EXPECT_EQ(pairs.calls.size(), c.tries);
    EXPECT_EQ(paths->preferred, c.preferredAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CardWalk,
    ::testing::Values(
        WalkCase{"usable on the first card", std::nullopt, {tcpOk(12), tcpOk(12)}, 1, ReachMark::ok, 1, 1, 0},
        WalkCase{"1 ms is not usable, then a time-out", std::nullopt, {tcpOk(1), tcpFailed(S::timeout, 2000)}, 2,
                 ReachMark::closed, 2, 2, std::nullopt},
        WalkCase{"the preferred card times out", 1, {tcpOk(12), tcpFailed(S::timeout, 2000)}, 2, ReachMark::closed, 2, 1,
                 1},
        WalkCase{"refused ends the walk", std::nullopt, {tcpFailed(S::refused), tcpOk(12)}, 1, ReachMark::closed, 1, 1,
                 std::nullopt},
        WalkCase{"reset ends the walk", std::nullopt, {tcpFailed(S::reset), tcpOk(12)}, 1, ReachMark::closed, 1, 1,
                 std::nullopt},
        WalkCase{"unreachable, then usable on card 2", std::nullopt, {tcpFailed(S::unreachable), tcpOk(12)}, 2,
                 ReachMark::ok, 2, 2, 1},
        WalkCase{"TLS alert still answers", std::nullopt, {tcpOk(12, S::alert)}, 1, ReachMark::ok, 1, 1, 0},
        WalkCase{"TLS time-out is silent", std::nullopt, {tcpOk(12, S::timeout)}, 1, ReachMark::silent, 1, 1, 0},
        WalkCase{"TLS eof is silent", std::nullopt, {tcpOk(12, S::eof)}, 1, ReachMark::silent, 1, 1, 0},
        WalkCase{"the first time-out wins over later ones", std::nullopt,
                 {tcpFailed(S::timeout, 2000), tcpFailed(S::unreachable), tcpFailed(S::timeout, 1999)}, 1,
                 ReachMark::closed, 1, 3, std::nullopt},
        WalkCase{"all unreachable: none with the last", std::nullopt,
                 {tcpFailed(S::unreachable), tcpFailed(S::unreachable, 7), tcpFailed(S::unreachable, 9)}, 3,
                 ReachMark::none, 3, 3, std::nullopt},
        WalkCase{"no cards", std::nullopt, {}, 0, ReachMark::none, 0, 0, std::nullopt}),
    [](const ::testing::TestParamInfo<WalkCase>& info) {
        QString name = QString::fromUtf8(info.param.name);
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"));
        return name.toStdString();
    });

TEST(CardWalkLimit, ATryThatHangsCountsAsATcpTimeoutAfterFiveSeconds)
{
    FakeClock clock;
    ScriptedPairs pairs;
    auto paths = std::make_shared<CardPaths>();
    paths->sources = {QHostAddress("192.168.1.2")};
    CardWalkTools tools;
    tools.probe = pairs.probe();
    tools.timers = clock.timerFactory();
    const auto walk = watchTask(probeViaCards(QHostAddress("10.0.0.1"), paths, 443, QString(), tools));
    clock.advance(4999ms);
    drainPostedEvents();
    EXPECT_FALSE(walk->has_value());
    clock.advance(1ms);
    drainPostedEvents();
    ASSERT_TRUE(walk->has_value());
    EXPECT_EQ((*walk)->card, 1);
    EXPECT_EQ((*walk)->mark, ReachMark::closed);
    EXPECT_EQ((*walk)->result, tcpFailed(S::timeout, 2000));
}

// --- Rounds over time ------------------------------------------------------------------------

TEST_F(FastCheck, ARoundIsAdoptedUpToThirtySecondsOld)
{
    auto young = makeRound(dns.resolver(), {kCard1}, 1);
    auto old = makeRound(dns.resolver(), {kCard1}, 1);
    advance(30'000ms);
    EXPECT_TRUE(young->adoptFor(2));
    EXPECT_EQ(young->attempt(), 2);
    EXPECT_TRUE(young->adopted());
    advance(1ms);
    EXPECT_FALSE(old->adoptFor(2));
    EXPECT_TRUE(old->adoptFor(1));   // its own sequence, at any age
    EXPECT_FALSE(old->adopted());
}

TEST_F(FastCheck, AHostsAgeCountsFromItsOwnDnsCheck)
{
    auto round = makeRound(dns.resolver(), {kCard1}, 1);
    EXPECT_EQ(round->hostAge(QStringLiteral("a.example.com")), 0ms);   // no check for it yet
    advance(2'000ms);
    round->ensure({link(QStringLiteral("a.example.com"), 443)});
    advance(700ms);
    // 700 ms, not the round's 2.7 s.
    EXPECT_EQ(round->hostAge(QStringLiteral("a.example.com")), 700ms);
    EXPECT_EQ(round->hostAge(QStringLiteral("other.example.com")), 0ms);
}

TEST_F(FastCheck, WithoutCardsNothingIsProbedAndEveryHostCheckCompletes)
{
    struct ReaderCase {
        const char* name;
        CardSourceReader read;
        Millis wait;
    };
    const ReaderCase readers[] = {
        {"empty", [] { return cardsNow({}); }, 0ms},
        {"failing", failingListing, 0ms},
        {"hanging", [gate = gate.signal] { return heldAnswer(gate); }, 2000ms},
    };
    for (const ReaderCase& r : readers) {
        dns.answers = {{"a.example", "10.0.0.1"}, {"b.example", std::nullopt}};
        FastCheckRoundTools t = tools({});
        t.readCards = r.read;
        FastCheckRound round(dns.resolver(), [this](const QString& l) { log << l; }, 1, probeSlots, t);
        const VlessLink a = link("a.example", 443);
        const VlessLink b = link("b.example", 443);
        round.ensure({a, b});
        EXPECT_EQ(round.markOf(a), r.wait > 0ms ? ReachMark::pend : ReachMark::none) << r.name;
        advance(r.wait);
        EXPECT_EQ(round.hasSources(), std::optional<bool>(false)) << r.name;
        EXPECT_TRUE(isSettled(round, a)) << r.name;
        EXPECT_TRUE(isSettled(round, b)) << r.name;
        EXPECT_EQ(round.markOf(a), ReachMark::none) << r.name;
        EXPECT_EQ(round.markOf(b), ReachMark::none) << r.name;
        round.ensure({link("c.example", 443)});
        EXPECT_TRUE(isSettled(round, link("c.example", 443))) << r.name;
    }
    EXPECT_TRUE(pairs.calls.empty());
    EXPECT_TRUE(reachLines(log).isEmpty());
}

TEST_F(FastCheck, SettledWaitsForTheLinksPair)
{
    dns.answers = {{"a.example", "10.0.0.1"}};
    auto round = makeRound(dns.resolver());
    const VlessLink a = link("a.example", 443);
    round->ensure({a});
    EXPECT_EQ(round->markOf(a), ReachMark::pend);
    EXPECT_FALSE(isSettled(*round, a));
    pairs.answer(*pairs.calls.at(0), tcpFailed(S::refused));
    EXPECT_TRUE(isSettled(*round, a));
    EXPECT_EQ(round->markOf(a), ReachMark::closed);
    EXPECT_TRUE(isSettled(*round, link("plain.example", 443, QStringLiteral("none"))));
}

// --- Views -------------------------------------------------------------------------------------

TEST_F(FastCheck, CountsOnePerProbePairOrUnresolvedHostAndPort)
{
    dns.answers = {{"a.example", "10.0.0.1"}, {"alias.example", "10.0.0.1"}, {"bad.example", std::nullopt}};
    pairs.script = [](const PairCall&) { return tcpOk(12); };
    auto round = makeRound(dns.resolver());
    const QList<VlessLink> links = {
        link("a.example", 443, QStringLiteral("tls"), QStringLiteral("id-1")),
        link("a.example", 443, QStringLiteral("tls"), QStringLiteral("id-2")),
        link("alias.example", 443),   // another name for the same address and port
        link("bad.example", 443, QStringLiteral("tls"), QStringLiteral("id-1")),
        link("bad.example", 443, QStringLiteral("tls"), QStringLiteral("id-2")),
        link("plain.example", 443, QStringLiteral("none")),
    };
    round->ensure(links);
    FastCheckCounts expected;
    expected.n = 3;
    expected.ok = 1;
    expected.dns = 1;
    expected.skip = 1;
    EXPECT_EQ(round->countsFor(links), expected);
    EXPECT_EQ(round->countsFor(links).wire(), "n=3 checked=1 ok=1 silent=0 closed=0 dns=1 pend=0 skip=1 none=0");
    EXPECT_EQ(round->countsFor(links).fc(), "1/1");
    EXPECT_EQ(pairs.calls.size(), 1u);
    // Both names reach the one pair: one line for each of them.
    EXPECT_EQ(reachLines(log).filter(" mark=ok").size(), 2);

    FastCheckCounts unseen;
    unseen.n = 2;
    unseen.none = 2;
    EXPECT_EQ(FastCheckCounts::withoutRound({link(" A.example", 443), link("a.example", 443), link("a.example", 8443)}),
              unseen);
}

TEST_F(FastCheck, AnOkPairIsFreshForThirtySeconds)
{
    dns.answers = {{"a.example", "10.0.0.1"}, {"b.example", "10.0.0.2"}};
    pairs.script = [](const PairCall& c) {
        return c.address == QHostAddress("10.0.0.1") ? tcpOk(12) : tcpOk(12, S::timeout);
    };
    auto round = makeRound(dns.resolver());
    const VlessLink a = link("a.example", 443);
    const VlessLink b = link("b.example", 443);
    round->ensure({a, b});
    advance(30'000ms);
    EXPECT_TRUE(round->okFresh(a));
    EXPECT_FALSE(round->okFresh(b));   // silent is never fresh
    advance(1ms);
    EXPECT_FALSE(round->okFresh(a));
}

// --- Node address lookups -------------------------------------------------------------------------

TEST(NodeAddressLookup, PicksUsableAddressesAndMarksStubAnswers)
{
    FakeClock clock;
    const QHash<QString, QList<QHostAddress>> answers = {
        {"mixed.example", {QHostAddress("127.0.0.1"), QHostAddress("203.0.113.5"), QHostAddress("203.0.113.5"),
                           QHostAddress("198.51.100.7"), QHostAddress("2001:db8::1")}},
        {"v6.example", {QHostAddress("::1"), QHostAddress("2001:db8::2")}},
        {"stub.example", {QHostAddress("0.0.0.0"), QHostAddress("2001:db8::3")}},
        {"empty.example", {}},
    };
    int lookups = 0;
    const HostLookup lookup = [&answers, &lookups](QString host) -> QCoro::Task<QList<QHostAddress>> {
        ++lookups;
        if (host == QLatin1String("fails.example"))
            throw std::runtime_error("lookup failed");
        return answerNow(answers.value(host));
    };
    struct Case {
        const char* host;
        NodeAddressSet set;
        std::optional<QString> one;
    };
    const Case cases[] = {
        {"203.0.113.9", {{"203.0.113.9"}, false}, "203.0.113.9"},
        {"[2001:db8::9]", {{"2001:db8::9"}, false}, "2001:db8::9"},
        {"mixed.example", {{"203.0.113.5", "198.51.100.7"}, false}, "203.0.113.5"},
        {"v6.example", {{"2001:db8::2"}, false}, "2001:db8::2"},
        {"stub.example", NodeAddressStubAnswer, std::nullopt},
        {"empty.example", {}, std::nullopt},
        {"fails.example", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const QString host = QString::fromUtf8(c.host);
        EXPECT_EQ(runTask(resolveNodeAddressSet(host, lookup, clock.timerFactory())), c.set) << c.host;
        EXPECT_EQ(runTask(resolveNodeAddress(host, lookup, clock.timerFactory())), c.one) << c.host;
    }
    EXPECT_EQ(lookups, 10);   // literals are never looked up
    EXPECT_THROW(fastCheckAddressFrom(NodeAddressStubAnswer), FastCheckDnsStub);
    EXPECT_EQ(QString::fromUtf8(FastCheckDnsStub().what()), "FastCheckDnsStub");
}

TEST(NodeAddressLookup, ALookupSlowerThanThreeSecondsGivesNothing)
{
    FakeClock clock;
    Gate gate;
    const auto set = watchTask(resolveNodeAddressSet(
        "slow.example", [gate = gate.signal](QString) { return heldAnswer(gate); }, clock.timerFactory()));
    clock.advance(2999ms);
    drainPostedEvents();
    EXPECT_FALSE(set->has_value());
    clock.advance(1ms);
    drainPostedEvents();
    ASSERT_TRUE(set->has_value());
    EXPECT_EQ(**set, NodeAddressSet{});
}

}  // namespace
