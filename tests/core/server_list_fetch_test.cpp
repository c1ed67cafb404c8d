#include "core/bypass_list_api.h"
#include "core/ip_ranges_list.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace {

struct AnswerCase {
    int status;
    std::optional<QString> contentType;
    int bodyChars;
    const char* bypass;   // kind and detail
    const char* ranges;
};

QCoro::Task<HttpResult> give(HttpResult answer)
{
    co_return answer;
}

// An HTTP function that gives `answer` to every request.
ApiHttpFunction answering(const HttpResult& answer)
{
    return [answer](QString, QUrl, HttpHeaders, std::optional<QString>) { return give(answer); };
}

// The kind's text form, then the detail when there is one.
template <class Result>
std::string describe(const Result& fetch)
{
    return (toString(fetch.kind) + (fetch.detail.isEmpty() ? QString() : u' ' + fetch.detail)).toStdString();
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
    FakeClock clock;
    for (const AnswerCase& c : cases) {
        // A 429 names its delay in the body; every other answer's delay is nothing.
        const QString body = c.status == 429 ? QStringLiteral(R"({"context":{"retry_after_s":42}})")
                                             : QString(c.bodyChars, u'x');
        const std::optional<qint64> retry = c.status == 429 ? std::optional<qint64>(42) : std::nullopt;
        HttpResult answer{c.status, body, {{QStringLiteral("etag"), QStringLiteral("e1")}}};
        if (c.contentType)
            answer.headers.insert(QStringLiteral("content-type"), *c.contentType);
        const BypassListApi bypassApi(answering(answer), "https://api.test", "macos-legacy/0.1.10", clock.timerFactory());
        const IpRangesApi rangesApi(answering(answer), "https://api.test", "macos-legacy/0.1.10", clock.timerFactory());
        const BypassFetchResult b = runTask(bypassApi.fetch(QStringLiteral("e0")));
        const IpRangesFetchResult r = runTask(rangesApi.fetch(QStringLiteral("e0")));
        EXPECT_EQ(describe(b), c.bypass) << c.status << " " << c.bodyChars;
        EXPECT_EQ(describe(r), c.ranges) << c.status << " " << c.bodyChars;
        EXPECT_EQ(b.retryAfterS, retry) << c.status;
        EXPECT_EQ(r.retryAfterS, retry) << c.status;
        if (b.kind == BypassFetchKind::ok) {
            EXPECT_EQ(b.etag, "e1");
            EXPECT_EQ(b.body, body);
        } else {
            EXPECT_FALSE(b.body);
        }
        // The list services get the same fetch in their own terms.
        const ServerListFetch served = runTask(rangesApi.fetcher()(QStringLiteral("e0")));
        EXPECT_EQ(static_cast<int>(served.kind), static_cast<int>(r.kind)) << c.status;
        EXPECT_EQ(served.detail, r.detail);
        EXPECT_EQ(served.body, r.body);
        EXPECT_EQ(runTask(bypassApi.fetcher()(QStringLiteral("e0"))).detail, b.detail);
    }
}

TEST(ServerListAnswer, AnErrorOnTheWayIsAFailedFetchWithItsText)
{
    FakeClock clock;
    const ApiHttpFunction refusing = [](QString, QUrl, HttpHeaders, std::optional<QString>) -> QCoro::Task<HttpResult> {
        throw std::runtime_error("ApiUnreachable: GET /app/v1/bypass: refused");
    };
    const BypassFetchResult b =
        runTask(BypassListApi(refusing, "https://api.test", "macos-legacy/0.1.10", clock.timerFactory()).fetch({}));
    EXPECT_EQ(describe(b), "BypassFetchKind.failed ApiUnreachable: GET /app/v1/bypass: refused");
    const IpRangesFetchResult r =
        runTask(IpRangesApi(refusing, "https://api.test", "macos-legacy/0.1.10", clock.timerFactory()).fetch({}));
    EXPECT_EQ(describe(r), "IpRangesFetchKind.failed ApiUnreachable: GET /app/v1/bypass: refused");
}

}  // namespace
