#include "platform/browser_launch_io.h"
#include "platform/file_save_io.h"
#include "platform/mac/mac_open.h"
#include "platform/url_opener_io.h"
#include "support/fake_process_runner.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

class MacOpenTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeProcessRunner> runner = std::make_shared<FakeProcessRunner>();
    QStringList onlyArgs() const { return runner->runs.size() == 1 ? runner->runs.first().args : QStringList{"<runs>"}; }
};

TEST_F(MacOpenTest, RunsTheOpenToolFromTheRootWithAnEightSecondLimitAndMapsItsOutcome)
{
    struct Case {
        ProcessOutcome outcome;
        MacOpenStatus status;
    };
    const Case cases[] = {
        {FakeProcessRunner::exited(0), MacOpenStatus::opened},
        {FakeProcessRunner::exited(1), MacOpenStatus::failed},
        {FakeProcessRunner::timedOut(), MacOpenStatus::timedOut},
        {FakeProcessRunner::notStarted(), MacOpenStatus::notStarted},
    };
    for (const auto& c : cases) {
        runner->defaultOutcome = c.outcome;
        const MacOpenResult result = runTask(runMacOpen({"-R", "/tmp/x"}, runner));
        EXPECT_EQ(result.status, c.status);
    }
    const RecordedRun& run = runner->runs.first();
    EXPECT_EQ(run.program, "/usr/bin/open");
    EXPECT_EQ(run.args, QStringList({"-R", "/tmp/x"}));
    EXPECT_EQ(run.limit, 8s);
    EXPECT_EQ(run.options.workingDirectory, "/");
    EXPECT_TRUE(run.options.leaveRunningOnTimeout);
}

TEST_F(MacOpenTest, NeverPassesAnOptionLookingLinkOrARelativePath)
{
    EXPECT_EQ(runTask(macOpenLink("-a Calculator", runner)).status, MacOpenStatus::notStarted);
    EXPECT_EQ(runTask(macOpenLink("", runner)).status, MacOpenStatus::notStarted);
    EXPECT_EQ(macPathArguments("logs/app.log"), std::nullopt);
    EXPECT_EQ(macPathArguments("/var/log/x", true), QStringList({"-R", "/var/log/x"}));
    EXPECT_EQ(macPathArguments("/var/log"), QStringList({"/var/log"}));
    EXPECT_FALSE(runTask(revealInFolder("logs/app.log", runner)));
    EXPECT_FALSE(runTask(macOpenFolder("logs", runner)));
    EXPECT_TRUE(runner->runs.isEmpty());
}

TEST_F(MacOpenTest, AHangingToolOpensAFolderButDoesNotRevealAFile)
{
    runner->defaultOutcome = FakeProcessRunner::timedOut();
    EXPECT_TRUE(runTask(macOpenFolder("/Users/u/Library/Logs/Tarnwick", runner)));
    EXPECT_FALSE(runTask(revealInFolder("/Users/u/report.zip", runner)));
    runner->defaultOutcome = FakeProcessRunner::exited(0);
    EXPECT_TRUE(runTask(revealInFolder("/Users/u/report.zip", runner)));
    EXPECT_EQ(runner->runs.last().args, QStringList({"-R", "/Users/u/report.zip"}));
}

TEST_F(MacOpenTest, OpensOnlyWebAndMailLinksWithoutBlanksQuotesOrControls)
{
    struct Case {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        {"https://pay.example.com/p?id=1", true},
        {"HTTPS://EXAMPLE.COM/", true},
        {"http://example.com", true},
        {"mailto:support@example.com", true},
        {"https://пример.рф/путь", true},
        {"ftp://example.com/file", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"example.com", false},
        {"https://example.com/a b", false},
        {"https://example.com/\"x", false},
        {"https://example.com/'x", false},
        {"https://example.com/\nx", false},
        {"https://example.com/\tx", false},
        {"-https://example.com", false},
        {"", false},
    };
    for (const auto& c : cases) {
        runner->runs.clear();
        const QString url = QString::fromUtf8(c.url);
        const UrlOpenResult result = runTask(openUrlDetailed(url, runner));
        EXPECT_EQ(result.outcome == UrlOpenOutcome::rejected, !c.accepted) << c.url;
        if (c.accepted)
            EXPECT_EQ(onlyArgs(), QStringList{url}) << c.url;
        else
            EXPECT_TRUE(runner->runs.isEmpty()) << c.url;
    }
}

TEST_F(MacOpenTest, TranslatesTheToolOutcomeForLinks)
{
    struct Case {
        ProcessOutcome outcome;
        UrlOpenOutcome expected;
        bool openUrlAnswer;
    };
    const Case cases[] = {
        {FakeProcessRunner::exited(0), UrlOpenOutcome::opened, true},
        {FakeProcessRunner::timedOut(), UrlOpenOutcome::shellOnly, true},
        {FakeProcessRunner::exited(2), UrlOpenOutcome::failed, false},
        {FakeProcessRunner::notStarted(), UrlOpenOutcome::failed, false},
    };
    for (const auto& c : cases) {
        runner->defaultOutcome = c.outcome;
        const UrlOpenResult result = runTask(openUrlDetailed("https://example.com", runner));
        EXPECT_EQ(result.outcome, c.expected);
        EXPECT_EQ(runTask(openUrl("https://example.com", runner)), c.openUrlAnswer);
    }
}

TEST_F(MacOpenTest, BuildsBrowserArgumentsPerBrowser)
{
    struct Case {
        const char* browser;
        const char* address;
        const char* profile;
        std::optional<QStringList> args;
    };
    const Case cases[] = {
        {"chrome", "https://a.example/x", "Profile 1",
         QStringList{"-b", "com.google.Chrome", "https://a.example/x", "--args", "--profile-directory=Profile 1"}},
        {"firefox", "", "work", QStringList{"-b", "org.mozilla.firefox", "--args", "-P", "work"}},
        {"safari", "https://a.example", "work", QStringList{"-b", "com.apple.Safari", "https://a.example"}},
        {"brave", "-evil", "", QStringList{"-b", "com.brave.Browser"}},
        {"edge", "https://a.example/a b", " ", QStringList{"-b", "com.microsoft.edgemac"}},
        {"vivaldi", "", "../other", QStringList{"-b", "com.vivaldi.Vivaldi"}},
        {"operagx", "", "  Default  ", QStringList{"-b", "com.operasoftware.OperaGX", "--args",
                                                     "--profile-directory=Default"}},
        {"netscape", "https://a.example", "", std::nullopt},
        {"", "", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(macBrowserOpenArguments(c.browser, c.address, c.profile), c.args) << c.browser;
    EXPECT_EQ(macBrowserBundleId("yandex"), "ru.yandex.desktop.yandex-browser");
    EXPECT_EQ(macBrowserBundleId("opera"), "com.operasoftware.Opera");
    EXPECT_EQ(macBrowserBundleId("Chrome"), std::nullopt);
}

TEST_F(MacOpenTest, StartBrowserStartsNothingForAnUnknownBrowser)
{
    EXPECT_FALSE(runTask(startBrowser("netscape", "https://a.example", {}, runner)));
    EXPECT_TRUE(runner->runs.isEmpty());
    runner->defaultOutcome = FakeProcessRunner::timedOut();
    EXPECT_TRUE(runTask(startBrowser("firefox", "-x", "work", runner)));
    EXPECT_EQ(onlyArgs(), QStringList({"-b", "org.mozilla.firefox", "--args", "-P", "work"}));
    runner->defaultOutcome = FakeProcessRunner::exited(1);
    EXPECT_FALSE(runTask(startBrowser("chrome", {}, {}, runner)));
}
