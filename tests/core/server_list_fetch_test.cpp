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

std::string describe(const ServerListFetch& fetch)
{
    static const char* const words[] = {"ok", "notModified", "noList", "failed"};
    const QString kind = QString::fromLatin1(words[static_cast<int>(fetch.kind)]);
    return (kind + (fetch.detail.isEmpty() ? QString() : u' ' + fetch.detail)).toStdString();
}

TEST(ServerListAnswer, ReadsStatusContentTypeAndSize)
{
    const AnswerCase cases[] = {
        {200, "application/json; charset=utf-8", 10, "ok", "ok"},
        {200, "Application/JSON", 10, "ok", "ok"},
        {200, "text/html", 10, "failed content-type", "failed content-type"},
        {200, std::nullopt, 10, "failed content-type", "failed content-type"},
        {200, "application/json", 262'144, "ok", "ok"},
        {200, "application/json", 262'145, "failed too big", "ok"},
        {200, "application/json", 4'194'305, "failed too big", "failed too big"},
        {204, std::nullopt, 0, "failed http 204", "noList"},
        {201, "application/json", 10, "failed http 201", "failed http 201"},
        {304, std::nullopt, 0, "notModified", "notModified"},
        {429, "application/json", 10, "failed rate_limited", "failed rate_limited"},
        {500, "application/json", 10, "failed http 500", "failed http 500"},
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
        const ServerListFetch b = runTask(bypassApi.fetcher()(QStringLiteral("e0")));
        const ServerListFetch r = runTask(rangesApi.fetcher()(QStringLiteral("e0")));
        EXPECT_EQ(describe(b), c.bypass) << c.status << " " << c.bodyChars;
        EXPECT_EQ(describe(r), c.ranges) << c.status << " " << c.bodyChars;
        EXPECT_EQ(b.retryAfterS, retry) << c.status;
        EXPECT_EQ(r.retryAfterS, retry) << c.status;
        if (b.kind == ServerListFetch::Kind::ok) {
            EXPECT_EQ(b.etag, "e1");
            EXPECT_EQ(b.body, body);
        } else {
            EXPECT_FALSE(b.body);
        }
    }
}

}  // namespace
