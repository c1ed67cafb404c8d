#include "core/bypass_list_api.h"
#include "core/ip_ranges_list.h"

#include <gtest/gtest.h>

namespace {

struct AnswerCase {
    int status;
    std::optional<QString> contentType;
    int bodyChars;
    const char* bypass;   // kind and detail
    const char* ranges;
};

std::string describe(const QString& kind, const QString& detail)
{
    return (kind + (detail.isEmpty() ? QString() : u' ' + detail)).toStdString();
}

TEST(ServerListAnswer, ReadsStatusContentTypeAndSize)
{
    const AnswerCase cases[] = {
        {200, "application/json; charset=utf-8", 10, "BypassFetchKind.ok", "IpRangesFetchKind.ok"},
        {200, "Application/JSON", 10, "BypassFetchKind.ok", "IpRangesFetchKind.ok"},
        {200, "text/html", 10, "BypassFetchKind.failed content-type", "IpRangesFetchKind.failed content-type"},
        {200, std::nullopt, 10, "BypassFetchKind.failed content-type", "IpRangesFetchKind.failed content-type"},
        {200, "application/json", 262'144, "BypassFetchKind.ok", "IpRangesFetchKind.ok"},
        {200, "application/json", 262'145, "BypassFetchKind.failed too big", "IpRangesFetchKind.ok"},
        {200, "application/json", 4'194'305, "BypassFetchKind.failed too big", "IpRangesFetchKind.failed too big"},
        {204, std::nullopt, 0, "BypassFetchKind.failed http 204", "IpRangesFetchKind.noList"},
        {201, "application/json", 10, "BypassFetchKind.failed http 201", "IpRangesFetchKind.failed http 201"},
        {304, std::nullopt, 0, "BypassFetchKind.notModified", "IpRangesFetchKind.notModified"},
        {429, "application/json", 10, "BypassFetchKind.failed rate_limited", "IpRangesFetchKind.failed rate_limited"},
        {500, "application/json", 10, "BypassFetchKind.failed http 500", "IpRangesFetchKind.failed http 500"},
    };
    for (const AnswerCase& c : cases) {
        const QString body(c.bodyChars, u'x');
        const std::optional<qint64> retry = c.status == 429 ? std::optional<qint64>(42) : std::nullopt;
        const BypassFetchResult b = interpretBypassAnswer(c.status, c.contentType, body, QString("e1"), retry);
        const IpRangesFetchResult r = interpretIpRangesAnswer(c.status, c.contentType, body, QString("e1"), retry);
        EXPECT_EQ(describe(toString(b.kind), b.detail), c.bypass) << c.status << " " << c.bodyChars;
        EXPECT_EQ(describe(toString(r.kind), r.detail), c.ranges) << c.status << " " << c.bodyChars;
        EXPECT_EQ(b.retryAfterS, retry);
        if (b.kind == BypassFetchKind::ok) {
            EXPECT_EQ(b.etag, "e1");
            EXPECT_EQ(b.body, body);
        } else {
            EXPECT_FALSE(b.body);
        }
    }
}

}  // namespace
