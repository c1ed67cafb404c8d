#include "core/telegram_socks_proto.h"
#include "platform/telegram_socks_io.h"
#include "socks_bytes.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// What a parser made of a buffer: "more", "error:<message>" or a summary.
template <typename Parse, typename Show>
std::string outcome(Parse parse, const QByteArray& buffer, Show show)
{
    try {
        const auto parsed = parse(buffer);
        return parsed ? show(*parsed) : std::string("more");
    } catch (const SocksAddressTypeUnsupported& e) {
        return "atyp:" + e.message().toStdString();
    } catch (const SocksParseException& e) {
        return "error:" + e.message().toStdString();
    }
}

struct ParseCase {
    QByteArray buffer;
    std::string expected;
};

TEST(SocksProto, Greeting)
{
    const ParseCase cases[] = {
        {{}, "more"},
        {bytes({5}), "more"},
        {bytes({4, 1, 0}), "error:version 4"},
        {bytes({5, 0}), "error:no methods"},
        {bytes({5, 2, 0}), "more"},
        {bytes({5, 2, 1, 2}), "methods=1,2 len=4 noauth=0 userpass=1"},
        {bytes({5, 1, 0, 9, 9}), "methods=0 len=3 noauth=1 userpass=0"},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(outcome(parseSocksGreeting, c.buffer,
                          [](const SocksGreeting& g) {
                              QStringList m;
                              for (quint8 b : g.methods)
                                  m << QString::number(b);
                              return QStringLiteral("methods=%1 len=%2 noauth=%3 userpass=%4")
                                  .arg(m.join(u','))
                                  .arg(g.length)
                                  .arg(int(g.offersNoAuth()))
                                  .arg(int(g.offersUserPass()))
                                  .toStdString();
                          }),
                  c.expected)
            << c.buffer.toHex().toStdString();
    }
}

TEST(SocksProto, UserPass)
{
    const ParseCase cases[] = {
        {{}, "more"},
        {bytes({5, 1, 'u'}), "error:auth version 5"},
        {bytes({1, 0}), "error:empty username"},
        {bytes({1, 2, 'u', 's'}), "more"},
        {bytes({1, 2, 'u', 's', 3, 'p', 'w'}), "more"},
        {bytes({1, 2, 'u', 's', 3, 'p', 'w', 'd', 7}), "us/pwd/8"},
        {bytes({1, 1, 'u', 0}), "u//4"},
    };
    for (const ParseCase& c : cases)
        EXPECT_EQ(outcome(parseSocksUserPass, c.buffer,
                          [](const SocksUserPass& a) {
                              return (a.username + '/' + a.password + '/' + QByteArray::number(a.length)).toStdString();
                          }),
                  c.expected)
            << c.buffer.toHex().toStdString();
}

TEST(SocksProto, Request)
{
    const auto show = [](const SocksRequest& r) {
        return (r.toString() + u' ' + r.host + u':' + QString::number(r.port) + u'/' + QString::number(r.length))
            .toStdString();
    };
    QByteArray longest = bytes({5, 1, 0, 3, 255});
    longest.append(QByteArray(255, 'a'));
    longest.append(bytes({0xff, 0xff}));
    const ParseCase cases[] = {
        {{}, "more"},
        {bytes({4}), "error:version 4"},
        {bytes({5, 1, 0}), "more"},
        {bytes({5, 1, 1, 1}), "error:reserved byte"},
        {bytes({5, 1, 0, 2}), "atyp:address type"},
        {bytes({5, 1, 0, 1, 149, 154, 167, 51, 1}), "more"},
        {bytes({5, 1, 0, 1, 149, 154, 167, 51, 1, 187, 42}), "SocksRequest(cmd=1, atyp=ipv4) 149.154.167.51:443/10"},
        {bytes({5, 2, 0, 4, 0x20, 0x01, 0x0b, 0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, 80}),
         "SocksRequest(cmd=2, atyp=ipv6) 2001:b28:0:0:0:0:0:a:80/22"},
        {bytes({5, 1, 0, 3}), "more"},
        {bytes({5, 1, 0, 3, 0}), "error:empty domain"},
        {bytes({5, 1, 0, 3, 3, 'a', '.', 'b', 0}), "more"},
        {bytes({5, 1, 0, 3, 3, 'a', '.', 'b', 0, 80}), "SocksRequest(cmd=1, atyp=domain) a.b:80/10"},
        {bytes({5, 1, 0, 3, 3, 'a', ' ', 'b', 0, 80}), "error:domain bytes"},
        {bytes({5, 1, 0, 3, 2, 'a', 0x80, 0, 80}), "error:domain bytes"},
        {longest, "SocksRequest(cmd=1, atyp=domain) " + std::string(255, 'a') + ":65535/262"},
    };
    for (const ParseCase& c : cases)
        EXPECT_EQ(outcome(parseSocksRequest, c.buffer, show), c.expected) << c.buffer.toHex().toStdString();
}

TEST(SocksProto, ReplyBytesAndErrorTexts)
{
    EXPECT_EQ(socksMethodReply(255), bytes({5, 255}));
    EXPECT_EQ(socksMethodReply(0x102), bytes({5, 2}));
    EXPECT_EQ(socksUserPassReply(true), bytes({1, 0}));
    EXPECT_EQ(socksUserPassReply(false), bytes({1, 1}));
    EXPECT_EQ(socksReplyBytes(SocksReply::commandNotSupported), bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(SocksParseException("version 4").toString(), "SocksParseException(version 4)");
    EXPECT_STREQ(SocksParseException("x").what(), "SocksParseException(x)");
    EXPECT_STREQ(SocksAddressTypeUnsupported().what(), "SocksAddressTypeUnsupported(address type)");
}

TEST(SocksReplyRule, MapsConnectFailures)
{
    using K = SocksConnectError::Kind;
    struct Case {
        SocksConnectError error;
        SocksReply reply;
    };
    const Case cases[] = {
        {{K::timeout, std::nullopt, "x"}, SocksReply::hostUnreachable},
        {{K::other, 111, "x"}, SocksReply::generalFailure},
        {{K::socket, std::nullopt, "Host Lookup failed"}, SocksReply::hostUnreachable},
        {{K::socket, std::nullopt, "connection attempt gave up after 15000 ms"}, SocksReply::generalFailure},
        {{K::socket, 101, ""}, SocksReply::networkUnreachable},
        {{K::socket, 51, ""}, SocksReply::networkUnreachable},
        {{K::socket, 10061, ""}, SocksReply::connectionRefused},
        {{K::socket, 111, ""}, SocksReply::connectionRefused},
        {{K::socket, 113, ""}, SocksReply::hostUnreachable},
        {{K::socket, 60, ""}, SocksReply::hostUnreachable},
        {{K::socket, -2, ""}, SocksReply::hostUnreachable},
        {{K::socket, 11004, ""}, SocksReply::hostUnreachable},
        {{K::socket, 13, ""}, SocksReply::generalFailure},
    };
    for (const Case& c : cases)
        EXPECT_EQ(socksReplyFor(c.error), c.reply) << c.error.osCode.value_or(0) << " " << c.error.message.toStdString();
}

TEST(SocksOsCode, ReadsQtSocketErrors)
{
    EXPECT_EQ(socketOsErrorCode(QAbstractSocket::ConnectionRefusedError, ""), ECONNREFUSED);
    EXPECT_EQ(socketOsErrorCode(QAbstractSocket::NetworkError, "Network unreachable"), ENETUNREACH);
    EXPECT_EQ(socketOsErrorCode(QAbstractSocket::NetworkError, "Host unreachable"), EHOSTUNREACH);
    EXPECT_EQ(socketOsErrorCode(QAbstractSocket::NetworkError, "Connection timed out"), ETIMEDOUT);
    EXPECT_EQ(socketOsErrorCode(QAbstractSocket::NetworkError, "something"), std::nullopt);
    EXPECT_EQ(socketOsErrorCode(QAbstractSocket::HostNotFoundError, ""), std::nullopt);
}

TEST(SocksFailWindow, LogsOncePerMinuteWithTheCount)
{
    TelegramSocksFailWindow window(QStringLiteral("connect_fail"));
    const QDateTime t0(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    EXPECT_EQ(window.record(5, t0), QString("tg_socks connect_fail rep=5 n=1"));
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(window.record(5, t0.addSecs(10 * i)), std::nullopt);
    EXPECT_EQ(window.record(5, t0.addMSecs(59'999)), std::nullopt);
    EXPECT_EQ(window.record(1, t0.addSecs(60)), QString("tg_socks connect_fail rep=1 n=6"));
    // The clock went back: a new window starts at once.
    EXPECT_EQ(window.record(std::nullopt, t0), QString("tg_socks connect_fail n=1"));

    TelegramSocksFailWindow timeouts(QStringLiteral("handshake_timeout"));
    EXPECT_EQ(timeouts.record(std::nullopt, t0), QString("tg_socks handshake_timeout n=1"));
}

TEST(SocksCredentials, FreshPerRunAndCarriedInTheLink)
{
    const SocksCredentials a = SocksCredentials::generate();
    const SocksCredentials b = SocksCredentials::generate();
    EXPECT_EQ(a.username.size(), 32);
    EXPECT_EQ(a.password.size(), 32);
    EXPECT_NE(a.password, b.password);
    EXPECT_NE(a.username, a.password);
    EXPECT_EQ(telegramSocksLink(21080, {"u1", "p 2"}), "tg://socks?server=127.0.0.1&port=21080&user=u1&pass=p%202");
}

}  // namespace

