#include "platform/net_probes_io.h"

#include "core/time_limit.h"

#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QStringList texts(const QList<QUrl>& urls)
{
    QStringList out;
    for (const QUrl& url : urls)
        out.append(url.toString());
    return out;
}

TEST(DirectProbeTargets, MainSiteFirstThenTheBaseHost)
{
    const QString site = "site.example";
    const std::pair<const char*, QStringList> cases[] = {
        {"https://api.example/app/v1",
         {"https://site.example/app/v1/generate_204", "https://api.example/app/v1/generate_204"}},
        {"http://panel.example:8443/sub/xyz?token=1",
         {"https://site.example/app/v1/generate_204", "http://panel.example/app/v1/generate_204"}},
        {"HTTPS://SITE.example:444/other", {"https://site.example/app/v1/generate_204"}},
        {"http://site.example", {"https://site.example/app/v1/generate_204"}},
        {"ftp://files.example/x",
         {"https://site.example/app/v1/generate_204", "https://files.example/app/v1/generate_204"}},
        {"", {"https://site.example/app/v1/generate_204"}},
        {"not a url", {"https://site.example/app/v1/generate_204"}},
        {"https://", {"https://site.example/app/v1/generate_204"}},
    };
    for (const auto& [base, expected] : cases)
        EXPECT_EQ(texts(directProbeTargets(base, site)), expected) << base;
    EXPECT_TRUE(directProbeTargets("", "").isEmpty());
}

ProbeOutcome failed(const char* code, qint64 ms = 5)
{
    return ProbeOutcome::failure(QString(code), ms, ProbeOutcome::FailureDetails{.statusCode = 404});
}

TEST(DirectProbe, CombinesTheOutcomesOfAllTargets)
{
    struct Row {
        QList<ProbeOutcome> outcomes;
        std::optional<QString> code;   // nothing: success
    };
    const Row rows[] = {
        {{failed("no_204"), failed("dns")}, QString("no_204")},
        {{failed("dns"), failed("connect_timeout")}, QString("dns")},
        {{failed("connect_timeout"), failed("refused")}, QString("refused")},
        {{failed("dns"), ProbeOutcome::success(3)}, std::nullopt},
        {{failed("other")}, QString("other")},
        {{}, QString("connect_timeout")},
    };
    for (const Row& row : rows) {
        const ProbeOutcome combined = combineDirectOutcomes(row.outcomes, 777);
        EXPECT_EQ(combined.ok(), !row.code);
        EXPECT_EQ(combined.outcome(), row.code);
        EXPECT_EQ(combined.durationMs(), 777);
        EXPECT_EQ(combined.statusCode(), std::nullopt);
    }
}

QCoro::Task<HttpResult> scriptedAnswer(QHash<QString, HttpResult> answers, QUrl url, QStringList* seen)
{
    seen->append(url.toString());
    co_return answers.value(url.host());
}

TEST(DirectProbe, SendsABareGetToEveryTarget)
{
    QStringList seen;
    const QHash<QString, HttpResult> answers = {{"site.example", {204, "", {}}}, {"api.example", {503, "", {}}}};
    DirectProbeOptions options;
    options.http = [&](QString method, QUrl url, HttpHeaders headers, std::optional<QString> body) {
        EXPECT_EQ(method, "GET");
        EXPECT_TRUE(headers.items().isEmpty());
        EXPECT_FALSE(body);
        return scriptedAnswer(answers, url, &seen);
    };
    const auto outcome = runTask(probeDirectTargets(directProbeTargets("https://api.example", "site.example"), options));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->ok());
    EXPECT_EQ(seen, (QStringList{"https://site.example/app/v1/generate_204", "https://api.example/app/v1/generate_204"}));
    EXPECT_EQ(runTask(probeDirectTargets({}, options)), std::nullopt);
}

TEST(DirectProbe, JudgesEachAnswer)
{
    const std::pair<HttpResult, std::optional<QString>> cases[] = {
        {{204, "", {}}, std::nullopt},
        {{204, "", {{"content-length", "0"}}}, std::nullopt},
        {{204, "x", {}}, QString("no_204")},
        {{204, "", {{"content-length", "9"}}}, QString("no_204")},
        {{200, "", {}}, QString("no_204")},
        {{499, "", {}}, QString("no_204")},
        {{500, "", {}}, QString("http_5xx")},
        {{503, "down", {}}, QString("http_5xx")},
    };
    for (const auto& [answer, code] : cases) {
        QStringList seen;
        DirectProbeOptions options;
        options.http = [&, answer = answer](QString, QUrl url, HttpHeaders, std::optional<QString>) {
            return scriptedAnswer({{url.host(), answer}}, url, &seen);
        };
        const auto outcome = runTask(probeDirectTargets({QUrl("https://api.example/app/v1/generate_204")}, options));
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->outcome(), code) << answer.status;
    }
}

}  // namespace
