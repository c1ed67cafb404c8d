#include "core/telegram_proxy.h"
#include "platform/telegram_proxy_io.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace {

QString hex(const std::optional<QByteArray>& bytes)
{
    return bytes ? QString::fromLatin1(bytes->toHex()) : QStringLiteral("null");
}

struct AddressCase {
    const char* text;
    const char* bytesHex;   // "null" when the text must not parse
};

class ParseIpAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ParseIpAddress, GivesTheBytesOrNothing)
{
    EXPECT_EQ(hex(parseIpAddress(QString::fromUtf8(GetParam().text))), QString::fromLatin1(GetParam().bytesHex))
        << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseIpAddress,
    ::testing::Values(
        AddressCase{"149.154.167.51", "959aa733"}, AddressCase{"  001.002.003.004 ", "01020304"},
        AddressCase{"1.2.3.256", "null"}, AddressCase{"1.2.3", "null"}, AddressCase{"1.2.a.4", "null"},
        AddressCase{"1.2.3.4.5", "null"}, AddressCase{"1.2.3.1000", "null"}, AddressCase{"", "null"},
        AddressCase{"[2001:b28:f23d::1%en0]", "20010b28f23d00000000000000000001"},
        AddressCase{"::ffff:149.154.167.51", "959aa733"},
        AddressCase{"1:2:3:4:5:6:7::", "00010002000300040005000600070000"},
        AddressCase{"::", "00000000000000000000000000000000"},
        AddressCase{"::1", "00000000000000000000000000000001"},
        AddressCase{"FE80::ABCD", "fe80000000000000000000000000abcd"},
        AddressCase{"64:ff9b::1.2.3.4", "0064ff9b000000000000000001020304"},
        AddressCase{"1::2::3", "null"}, AddressCase{"1:2:3:4:5:6:7:8::", "null"}, AddressCase{"12345::1", "null"},
        AddressCase{":::1", "null"}, AddressCase{"1:2:3:4:5:6:7", "null"}, AddressCase{"1:2:3:4:5:6:7:8", "00010002000300040005000600070008"},
        AddressCase{"+1::", "null"}, AddressCase{"g::1", "null"}, AddressCase{"::1.2.3", "null"},
        AddressCase{"[]", "null"}, AddressCase{"%eth0", "null"},
        AddressCase{"1111111111111111111111111111111111111111111111111111111111111.1.1.1", "null"}));

TEST(IpCidr, ParsesPrefixesAndMatchesUnderTheMask)
{
    EXPECT_FALSE(IpCidr::tryParse("10.0.0.0/33"));
    EXPECT_FALSE(IpCidr::tryParse("10.0.0.0/x"));
    EXPECT_FALSE(IpCidr::tryParse("10.0.0.0/"));
    EXPECT_FALSE(IpCidr::tryParse("::/129"));
    // A bare address is a range of one: the whole address is the prefix.
    const auto single4 = *IpCidr::tryParse("10.0.0.0");
    EXPECT_TRUE(single4.contains(*parseIpAddress("10.0.0.0")));
    EXPECT_FALSE(single4.contains(*parseIpAddress("10.0.0.1")));
    const auto single6 = *IpCidr::tryParse("::1");
    EXPECT_TRUE(single6.contains(*parseIpAddress("::1")));
    EXPECT_FALSE(single6.contains(*parseIpAddress("::")));

    const auto link = *IpCidr::tryParse("fe80::/10");
    EXPECT_TRUE(link.contains(*parseIpAddress("fe80::1")));
    EXPECT_TRUE(link.contains(*parseIpAddress("febf::1")));
    EXPECT_FALSE(link.contains(*parseIpAddress("fec0::1")));
    EXPECT_FALSE(link.contains(*parseIpAddress("10.0.0.1")));   // family differs

    const auto all = *IpCidr::tryParse("0.0.0.0/0");
    EXPECT_TRUE(all.contains(*parseIpAddress("255.1.2.3")));
}

TEST(TelegramRanges, AllBuiltInEntriesParse)
{
    EXPECT_EQ(telegramRanges().size(), 14u);
    EXPECT_EQ(neutralRanges().size(), 18u);
}

struct ClassCase {
    const char* text;
    bool telegram;
    bool neutral;
};

TEST(TelegramRanges, ClassifiesAddresses)
{
    const ClassCase cases[] = {
        {"149.154.167.51", true, false},   {"91.108.56.130", true, false},
        {"91.108.60.1", false, false},      {"[2001:b28:f23d::a%en0]", true, false},
        {"2a0a:f280:1::1", true, false},    {"::ffff:149.154.167.51", true, false},
        {"::", false, true},                {"::ffff:127.0.0.1", false, true},
        {"8.8.8.8", false, true},           {"8.8.8.9", false, false},
        {"172.31.255.255", false, true},    {"172.32.0.1", false, false},
        {"fd00::1", false, true},           {"telegram.org", false, true},
        {"2606:4700:4700::1111", false, true},
    };
    for (const ClassCase& c : cases) {
        EXPECT_EQ(isTelegramAddress(c.text), c.telegram) << c.text;
        EXPECT_EQ(isNeutralAddress(c.text), c.neutral) << c.text;
    }
}

using S = TelegramTcpState;
using V = TelegramProxyVerdict;

struct SummaryCase {
    const char* name;
    QList<TelegramConnection> connections;
    int socksPort;
    TelegramProxySnapshot expected;
};

TEST(TelegramSummary, CountsAndVerdicts)
{
    const SummaryCase cases[] = {
        {"empty", {}, 0, {V::none, 0, 0, 0}},
        {"one telegram among foreign",
         {{"5.6.7.8", 443, S::established}, {"149.154.167.51", 443, S::established}, {"9.9.9.9", 1080, S::synSent}},
         0,
         {V::direct, 2, 1, 1}},
        {"our socks port on 127.0.0.1", {{"127.0.0.1", 21080, S::established}}, 21080, {V::direct, 0, 1, 0}},
        {"our socks port on ::1", {{"::1", 21081, S::established}}, 21081, {V::direct, 0, 1, 0}},
        {"mapped loopback is literal-tested and neutral", {{"::ffff:127.0.0.1", 21080, S::established}}, 21080,
         {V::none, 0, 0, 0}},
        {"socks port while not listening", {{"127.0.0.1", 21080, S::established}}, 0, {V::none, 0, 0, 0}},
        {"socks port not yet established", {{"127.0.0.1", 21080, S::synSent}}, 21080, {V::none, 0, 0, 0}},
        {"established foreign", {{"5.6.7.8", 1080, S::established}}, 0, {V::proxy, 1, 0, 0}},
        {"same endpoint tried twice", {{"5.6.7.8", 1080, S::synSent}, {"5.6.7.8", 1080, S::synSent}}, 0,
         {V::proxy, 2, 0, 2}},
        {"different endpoints tried once", {{"5.6.7.8", 1080, S::synSent}, {"5.6.7.8", 1081, S::synSent}}, 0,
         {V::unknown, 2, 0, 2}},
        {"other state only", {{"5.6.7.8", 1080, S::timeWait}}, 0, {V::unknown, 0, 0, 0}},
        {"host name is neutral", {{"proxy.example", 1080, S::established}}, 0, {V::none, 0, 0, 0}},
    };
    for (const SummaryCase& c : cases) {
        const TelegramProxySnapshot s = summarizeTelegramConnections(c.connections, c.socksPort);
        EXPECT_EQ(s, c.expected) << c.name << ": " << s.toString().toStdString();
    }
}

TEST(TelegramSummary, TextsAndEquality)
{
    const TelegramProxySnapshot empty = summarizeTelegramConnections({}, 0);
    EXPECT_EQ(telegramProxyWireLine(empty), "tg_proxy verdict=none foreign=0 telegram=0 syn=0");
    const TelegramProxySnapshot s{V::proxy, 3, 0, 2};
    EXPECT_EQ(s.toString(), "TelegramProxySnapshot(tg_proxy verdict=proxy foreign=3 telegram=0 syn=2)");
    EXPECT_EQ(telegramProxyEventData(s).dump(), R"({"verdict":"proxy","foreign":"3","telegram":"0","syn":"2"})");
    EXPECT_EQ(qHash(s), qHash(TelegramProxySnapshot{V::proxy, 3, 0, 2}));
    EXPECT_NE(s, (TelegramProxySnapshot{V::proxy, 3, 0, 1}));
}

TEST(TelegramProxyWatch, NeedsTwoProxyVerdictsInARowAndDirectClears)
{
    struct Step {
        V verdict;
        bool changed;
        bool flag;
    };
    const Step steps[] = {
        {V::proxy, false, false}, {V::unknown, false, false}, {V::proxy, false, false},
        {V::proxy, true, true},   {V::proxy, false, true},    {V::none, false, true},
        {V::unknown, false, true}, {V::direct, true, false},  {V::direct, false, false},
    };
    TelegramProxyWatch watch;
    int i = 0;
    for (const Step& step : steps) {
        EXPECT_EQ(watch.observe(step.verdict), step.changed) << "step " << i;
        EXPECT_EQ(watch.usesForeignProxy(), step.flag) << "step " << i;
        ++i;
    }
    watch.observe(V::proxy);
    watch.observe(V::proxy);
    watch.reset();
    EXPECT_FALSE(watch.usesForeignProxy());
    EXPECT_FALSE(watch.observe(V::proxy));
}

TEST(TelegramKnockedPort, FirstLoopbackConnectionInTheSocksRange)
{
    EXPECT_EQ(telegramKnockedSocksPort({}), 0);
    EXPECT_EQ(telegramKnockedSocksPort({{"127.0.0.1", 21079, S::synSent}, {"10.0.0.1", 21082, S::synSent}}), 0);
    EXPECT_EQ(telegramKnockedSocksPort({{"127.0.0.1", 21090, S::synSent},
                                        {"::1", 21085, S::synSent},
                                        {"127.1.2.3", 21081, S::established}}),
              21085);
    EXPECT_EQ(telegramKnockedSocksPort({{"::ffff:127.0.0.1", 21089, S::synSent}}), 21089);
}

TEST(TelegramConnections, ThisPlatformReportsNone)
{
    EXPECT_TRUE(runTask(snapshotTelegramConnections()).isEmpty());
}

}  // namespace
