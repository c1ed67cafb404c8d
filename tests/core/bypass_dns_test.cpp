#include "core/bypass_dns.h"
#include "core/dns_remote.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QRegularExpression>

using namespace std::chrono_literals;

namespace {

class Gate : public QObject {
    Q_OBJECT
public:
    bool open = false;
    void release()
    {
        open = true;
        emit opened();
    }
signals:
    void opened();
};

struct Script {
    QStringList candidates;
    bool sourceFails = false;
    QHash<QString, bool> answers;       // missing: no answer
    QHash<QString, Gate*> gates;        // probes that wait for the test
    QStringList probed;
};

Script* current = nullptr;

QCoro::Task<QStringList> scriptedSource()
{
    if (current->sourceFails)
        throw std::runtime_error("no list");
    co_return current->candidates;
}

QCoro::Task<bool> scriptedProbe(QString server)
{
    current->probed.append(server);
    if (Gate* gate = current->gates.value(server); gate && !gate->open)
        co_await qCoro(gate, &Gate::opened);
    if (server == "throws")
        throw std::runtime_error("probe broke");
    co_return current->answers.value(server, false);
}

BypassDnsChoice choose(Script& script, UptimeClock uptime = defaultUptimeClock())
{
    current = &script;
    return runTask(chooseBypassDns(&scriptedSource, &scriptedProbe, uptime));
}

TEST(BypassDnsChoice, DecisionRules)
{
    Script fails{.sourceFails = true};
    BypassDnsChoice c = choose(fails);
    EXPECT_EQ(std::make_tuple(c.mode, c.reason, c.cand), std::make_tuple(BypassDnsMode::fallback8888, QString("unavailable"), 0));

    Script empty;
    c = choose(empty);
    EXPECT_EQ(std::make_tuple(c.mode, c.reason, c.cand), std::make_tuple(BypassDnsMode::fallback8888, QString("no_system_dns"), 0));

    Script third{.candidates = {"throws", "9.9.9.9", "1.0.0.1"}, .answers = {{"1.0.0.1", true}}};
    c = choose(third);
    EXPECT_EQ(c.mode, BypassDnsMode::system);
    EXPECT_EQ(c.reason, "ok");
    EXPECT_EQ(c.server, "1.0.0.1");
    EXPECT_EQ(c.cand, 3);
    EXPECT_EQ(third.probed.size(), 3);

    // Answering is not enough: the address must be usable outside the tunnel.
    Script unusable{.candidates = {"127.0.0.53", "172.26.214.1"},
                    .answers = {{"127.0.0.53", true}, {"172.26.214.1", true}}};
    c = choose(unusable);
    EXPECT_EQ(std::make_tuple(c.mode, c.reason, c.cand), std::make_tuple(BypassDnsMode::fallback8888, QString("no_answer"), 2));
}

TEST(BypassDnsChoice, ProbesRunAtOnceButCandidateOrderDecides)
{
    FakeClock clock;
    Gate slow;
    Script script{.candidates = {"10.0.0.53", "9.9.9.9"},
                  .answers = {{"10.0.0.53", true}, {"9.9.9.9", true}},
                  .gates = {{"10.0.0.53", &slow}}};
    current = &script;
    std::optional<BypassDnsChoice> result;
    auto task = [](UptimeClock uptime, std::optional<BypassDnsChoice>* out) -> QCoro::Task<> {
        *out = co_await chooseBypassDns(&scriptedSource, &scriptedProbe, uptime);
    }(clock.uptime(), &result);
    EXPECT_EQ(script.probed, (QStringList{"10.0.0.53", "9.9.9.9"}));   // both started before any answer
    clock.advance(40ms);
    processEventsUntil([] { return false; }, 10ms);
    EXPECT_FALSE(result);
    slow.release();
    ASSERT_TRUE(processEventsUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->server, "10.0.0.53");
    EXPECT_EQ(result->kind(), "lan");
    EXPECT_EQ(result->probeMs, 40);
    const auto fields = result->traceFields();
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[0], (std::pair<QString, QVariant>("bypass_dns", "system")));
    EXPECT_EQ(fields[4].first, "probe_ms");
}

TEST(BypassDnsChoice, KindOfServer)
{
    const auto kind = [](std::optional<QString> s) { return BypassDnsChoice{BypassDnsMode::system, s}.kind(); };
    EXPECT_EQ(kind(std::nullopt), "-");
    EXPECT_EQ(kind("172.20.0.53"), "lan");
    EXPECT_EQ(kind("192.168.0.1"), "lan");
    EXPECT_EQ(kind("172.32.0.1"), "wan");
    EXPECT_EQ(kind("8.8.8.8"), "wan");
    EXPECT_EQ(kind("fe80::1"), "wan");
}

TEST(BypassDnsLiterals, UsableAddresses)
{
    for (const char* bad : {"0.1.2.3", "127.0.0.1", "169.254.169.254", "224.0.0.251", "255.255.255.255",
                            "172.26.214.5", "1.2.3", "01.2.3.4", "1.2.3.256", "1.2.3.4 ", "a.b.c.d", ""})
        EXPECT_FALSE(isUsableBypassDnsLiteral(bad)) << bad;
    for (const char* good : {"169.1.1.1", "172.26.215.1", "8.8.8.8", "192.168.1.1"})
        EXPECT_TRUE(isUsableBypassDnsLiteral(good)) << good;
}

TEST(BypassDnsProbe, QueryBytesAndAnswerCheck)
{
    const QByteArray q = buildDnsProbeQuery(0xBEEF, "abc.example.com");
    const QByteArray expected("\xBE\xEF\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                              "\x03" "abc\x07" "example\x03" "com\x00"
                              "\x00\x01\x00\x01",
                              12 + 17 + 4);
    EXPECT_EQ(q, expected);
    EXPECT_EQ(buildDnsProbeQuery(1, "a..b."), QByteArray("\x00\x01\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                                                          "\x01" "a\x01" "b\x00\x00\x01\x00\x01",
                                                          12 + 5 + 4));

    QByteArray answer = q;
    answer[2] = static_cast<char>(0x81);
    answer[3] = static_cast<char>(0x80);
    EXPECT_TRUE(isDnsProbeAnswer(answer, 0xBEEF));
    answer[3] = static_cast<char>(0x83);
    EXPECT_TRUE(isDnsProbeAnswer(answer, 0xBEEF));    // name does not exist: still an answer
    answer[3] = static_cast<char>(0x82);
    EXPECT_FALSE(isDnsProbeAnswer(answer, 0xBEEF));   // server failure
    answer[3] = static_cast<char>(0x80);
    EXPECT_FALSE(isDnsProbeAnswer(answer, 0xBEEE));
    EXPECT_FALSE(isDnsProbeAnswer(q, 0xBEEF));        // the query itself is no response
    EXPECT_FALSE(isDnsProbeAnswer(answer.left(11), 0xBEEF));

    QRandomGenerator random(42);
    const QString a = freshBypassDnsProbeName(random);
    const QString b = freshBypassDnsProbeName(random);
    EXPECT_NE(a, b);
    EXPECT_TRUE(QRegularExpression("^[a-z][a-z0-9]{15}\\.example\\.com\\z").match(a).hasMatch()) << a.toStdString();
}

TEST(BypassDnsCandidates, UplinksInMetricOrderAtMostThree)
{
    const QList<SystemDnsAdapter> adapters = {
        {"wifi", 50, true, {"192.168.1.1", "8.8.8.8"}},
        {"vpn", 1, false, {"10.8.0.1"}},
        {"eth", 10, true, {"10.0.0.1", "192.168.1.1"}},
        {"usb", 60, true, {"1.1.1.1", "9.9.9.9"}},
        {"lte", 70, true, {"4.4.4.4"}},
    };
    EXPECT_EQ(systemDnsCandidates(adapters), (QStringList{"10.0.0.1", "192.168.1.1", "8.8.8.8"}));
}

TEST(RemoteDnsMode, ParsesExactNames)
{
    EXPECT_EQ(parseRemoteDnsMode(QString("doh")), RemoteDnsMode::doh);
    EXPECT_EQ(parseRemoteDnsMode(Json("tcp")), RemoteDnsMode::tcp);
    EXPECT_EQ(parseRemoteDnsMode(QString("DOH")), std::nullopt);
    EXPECT_EQ(parseRemoteDnsMode(QString("")), std::nullopt);
    EXPECT_EQ(parseRemoteDnsMode(Json(1)), std::nullopt);
}

}  // namespace

#include "bypass_dns_test.moc"
