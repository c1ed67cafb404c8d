// How the tunnel probes read an answer: the raw head's status and headers,
// the classifiers of both probes, the sanitisers of what gets logged, and
// the pinned probe's share of the budget.
#include "core/connect_verify.h"

#include <gtest/gtest.h>

namespace {

std::string codeOf(const ProbeOutcome& o)
{
    return o.ok() ? "ok" : o.outcome().value_or("?").toStdString();
}

TEST(HttpHeadParse, StatusOfTheFirstLine)
{
    const std::pair<const char*, int> cases[] = {
        {"HTTP/1.1 204 No Content\r\nServer: x", 204},
        {"  HTTP/1.0 502 Bad Gateway\r", 502},
        {"HTTP/1.1 abc OK", 0},
        {"HTTP/1.1", 0},
        {"HTTP/1.1  204 double blank", 0},
        {"ICY 200 OK", 0},
        {"", 0},
    };
    for (const auto& [head, status] : cases) {
        SCOPED_TRACE(head);
        EXPECT_EQ(HttpHead::statusOf(QString::fromLatin1(head)), status);
    }
}

TEST(HttpHeadParse, HeaderByNameFirstMatchWins)
{
    const QString head = QStringLiteral("HTTP/1.1 204 x-via-tunnel: 9\r\n"
                                        ":x-via-tunnel: 7\r\n"
                                        "Content-Length:0\r\n"
                                        "X-Via-Tunnel:  1 \r\n"
                                        "x-via-tunnel: 2\r\n"
                                        "Server: nginx: front");
    EXPECT_EQ(HttpHead::headerOf(head, "x-via-tunnel"), QString("1"));
    EXPECT_EQ(HttpHead::headerOf(head, "CONTENT-LENGTH"), QString("0"));
    EXPECT_EQ(HttpHead::headerOf(head, "server"), QString("nginx: front"));
    EXPECT_EQ(HttpHead::headerOf(head, "location"), std::nullopt);
}

struct PinnedCase {
    const char* what;
    const char* head;
    QByteArray body;
    std::string code;
};

TEST(PinnedHeadClassification, MarkEmptinessAndOrigin)
{
    const PinnedCase cases[] = {
        {"marked empty 204", "HTTP/1.1 204 No Content\r\nx-via-tunnel: 1\r\nContent-Length: 0", {}, "ok"},
        {"mark with blanks", "HTTP/1.1 204 No Content\r\nX-Via-Tunnel:  1 ", {}, "ok"},
        {"length not a number", "HTTP/1.1 204 No Content\r\nx-via-tunnel: 1\r\nContent-Length: many", {}, "ok"},
        {"no mark", "HTTP/1.1 204 No Content\r\nContent-Length: 0", {}, "no_204"},
        {"other mark", "HTTP/1.1 204 No Content\r\nx-via-tunnel: 2", {}, "no_204"},
        {"declared body", "HTTP/1.1 204 No Content\r\nx-via-tunnel: 1\r\nContent-Length: 5", {}, "no_204"},
        {"body seen", "HTTP/1.1 204 No Content\r\nx-via-tunnel: 1", "x", "no_204"},
        {"200", "HTTP/1.1 200 OK\r\nx-via-tunnel: 1", {}, "no_204"},
        {"status not a number", "HTTP/1.1 abc OK\r\nx-via-tunnel: 1", {}, "no_204"},
        {"HTML after a line break", "HTTP/1.1 502 Bad Gateway\r\nServer: nginx/1.25", "\r\n<html><body>502", "http_5xx"},
        {"nginx with HTML", "HTTP/1.1 502 Bad Gateway\r\nServer: nginx/1.25", "  <HTML><body>502", "probe_5xx"},
        {"nginx without body", "HTTP/1.1 503 Unavailable\r\nServer:  Nginx ", {}, "probe_5xx"},
        {"nginx with JSON", "HTTP/1.1 502 Bad Gateway\r\nServer: nginx", "{\"error\":1}", "http_5xx"},
        {"another server", "HTTP/1.1 502 Bad Gateway\r\nServer: cloudflare", "<html>", "http_5xx"},
        {"no server", "HTTP/1.1 500 Internal", "<html>", "http_5xx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(codeOf(classifyPinnedHead(HttpHead{QString::fromLatin1(c.head), c.body}, 40)), c.code);
    }
}

TEST(PinnedHeadClassification, FiveHundredsKeepWhatTheServerSaid)
{
    const ProbeOutcome o = classifyPinnedHead(
        HttpHead{"HTTP/1.1 502 Bad Gateway\r\nServer: nginx", "<html>\r\n<head>"}, 75);
    EXPECT_EQ(codeOf(o), "probe_5xx");
    EXPECT_EQ(o.durationMs(), 75);
    EXPECT_EQ(o.statusCode(), 502);
    EXPECT_EQ(o.respServer(), QString("nginx"));
    EXPECT_EQ(o.respHead(), QString("<html>..<head>"));

    const ProbeOutcome plain = classifyPinnedHead(HttpHead{"HTTP/1.1 204 No Content", {}}, 9);
    EXPECT_EQ(plain.statusCode(), std::nullopt);
    EXPECT_EQ(plain.respServer(), std::nullopt);
}

TEST(CaptiveProbeClassification, EmptyTwoOhFourOnly)
{
    EXPECT_EQ(codeOf(classifyTunnelHttpProbe({}, 5, true, std::nullopt, 204)), "ok");
    EXPECT_EQ(codeOf(classifyTunnelHttpProbe(".", 5, false, std::nullopt, 204)), "no_204");
    EXPECT_EQ(codeOf(classifyTunnelHttpProbe({}, 5, true, std::nullopt, 302)), "no_204");
    // The captive host's own server is never "the probe host's".
    const ProbeOutcome o = classifyTunnelHttpProbe("<html>", 5, false, QString("nginx"), 503);
    EXPECT_EQ(codeOf(o), "http_5xx");
    EXPECT_EQ(o.statusCode(), 503);
    EXPECT_EQ(o.respHead(), QString("<html>"));
    // The primary's rule needs the mark as well.
    EXPECT_EQ(codeOf(classifyPrimaryTunnelHttpProbe({}, 5, true, std::nullopt, 204, std::nullopt)), "no_204");
    EXPECT_EQ(codeOf(classifyPrimaryTunnelHttpProbe({}, 5, true, std::nullopt, 204, QString(" 1"))), "ok");
}

TEST(ProbeSanitizers, PrintableAndCut)
{
    QString server = QStringLiteral("srv\tname\x01") + QString(91, QLatin1Char('a'));
    ASSERT_EQ(server.size(), 100);
    EXPECT_EQ(sanitizeRespServer(server), QString("srv.name.") + QString(55, QLatin1Char('a')));
    EXPECT_EQ(sanitizeRespServer(QStringLiteral("  caf\u00e9  ")), QString("caf."));
    EXPECT_EQ(sanitizeRespServer(QStringLiteral(" \t ")), std::nullopt);
    EXPECT_EQ(sanitizeRespServer(std::nullopt), std::nullopt);

    EXPECT_EQ(sanitizeRespHead({}), std::nullopt);
    EXPECT_EQ(sanitizeRespHead(QByteArray("a\r\nb\xff", 5)), QString("a..b."));
    EXPECT_EQ(sanitizeRespHead(QByteArray(80, 'z'))->size(), 64);
}

TEST(ProbeOrigin, NginxWithEmptyOrHtmlBody)
{
    EXPECT_EQ(classifyHttp5xxOrigin(std::nullopt, QString("nginx")), "probe_5xx");
    EXPECT_EQ(classifyHttp5xxOrigin(QString("  <html>"), QString(" NGINX/1.2 ")), "probe_5xx");
    EXPECT_EQ(classifyHttp5xxOrigin(QString("{}"), QString("nginx")), "http_5xx");
    EXPECT_EQ(classifyHttp5xxOrigin(QString("<html>"), std::nullopt), "http_5xx");
    EXPECT_EQ(classifyHttp5xxOrigin(QString("<html>"), QString("openresty nginx")), "http_5xx");
}

TEST(PinnedConnectBudget, SixtyPercentAtLeastOneAndAHalfSeconds)
{
    const std::pair<qint64, qint64> cases[] = {
        {1'000, 1'000}, {2'000, 1'500}, {10'000, 6'000}, {2'500, 1'500}, {2'501, 1'501}, {1'499, 1'499}, {0, 0},
    };
    for (const auto& [budget, connect] : cases) {
        SCOPED_TRACE(budget);
        EXPECT_EQ(pinnedConnectBudgetMs(budget), connect);
    }
}

}  // namespace
