// The browser proxy-extension verdict, its wire texts, when it is reported,
// and the recheck pacing, at their exact boundaries.
#include "core/browser_extensions.h"
#include "core/browser_recheck.h"
#include "platform/browser_probe_io.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
namespace schedule = BrowserRecheckSchedule;

namespace {

const QDateTime kNow(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);

TEST(BrowserVerdict, WithoutBrowsersTheHolderIsUnknownAndTheLineSaysWhy)
{
    const BrowserExtensionReport report = runTask(collectBrowserExtensions());
    EXPECT_EQ(report.notes, QStringList{"не Windows: браузеры не опрашиваются"});
    EXPECT_EQ(report.toString(), "BrowserExtensionReport(findings=0 seen=0 failed=0 browsers=0 ms=0)");
    const auto policy = runTask(readBrowserProxyPolicies());
    EXPECT_FALSE(policy);

    BrowserExtensionVerdict v =
        BrowserExtensionVerdict::from(decideBrowserExtensions(report, policy), BrowserCheckSource::startup);
    v.ms = 12;
    EXPECT_EQ(v.holder, BrowserProxyHolder::unknown);
    EXPECT_FALSE(v.policyRead);
    EXPECT_EQ(wireLine(v),
              "browser_ext holder=unknown ext=none why=no_browsers src=startup browsers=0 cand=0 profiles=0 failed=0 ms=12");
    EXPECT_EQ(wireLineRepeatKey(v),
              "browser_ext holder=unknown ext=none why=no_browsers src=startup browsers=0 cand=0 profiles=0 failed=0");
    const auto data = browserExtEventData(v);
    EXPECT_EQ(data.first(), (std::pair<QString, QString>{"holder", "unknown"}));
    EXPECT_EQ(data.last(), (std::pair<QString, QString>{"ms", "12"}));
    EXPECT_TRUE(browserUnreadLines(v).isEmpty());
}

TEST(BrowserVerdict, ThePolicyWinsAndAMissingReportIsACrash)
{
    BrowserExtensionReport twoBrowsers;
    twoBrowsers.browsers = 2;
    const struct {
        std::optional<BrowserExtensionReport> report;
        std::optional<BrowserPolicyReport> policy;
        BrowserProxyHolder holder;
        const char* why;
    } cases[] = {
        {BrowserExtensionReport{}, BrowserPolicyReport{false, true, false}, BrowserProxyHolder::policy, "ok"},
        {std::nullopt, BrowserPolicyReport{}, BrowserProxyHolder::unknown, "crashed"},
        {twoBrowsers, std::nullopt, BrowserProxyHolder::unknown, "no_profiles"},
    };
    for (const auto& c : cases) {
        const BrowserExtensionVerdict v = decideBrowserExtensions(c.report, c.policy);
        EXPECT_EQ(v.holder, c.holder);
        EXPECT_EQ(wire(v.why), c.why);
        EXPECT_EQ(v.source, BrowserCheckSource::session);
        EXPECT_EQ(v.policyRead, c.policy.has_value());
    }
}

TEST(BrowserVerdict, TheEventIsDueOncePerRunAndDayForTheSameHolder)
{
    const QDateTime last = kNow.addSecs(-3600);
    EXPECT_TRUE(browserExtEventDue("unknown", "unknown", last, kNow, false));   // first of the run
    EXPECT_FALSE(browserExtEventDue("unknown", "unknown", last, kNow));
    EXPECT_TRUE(browserExtEventDue("policy", "unknown", last, kNow));
    EXPECT_TRUE(browserExtEventDue("unknown", std::nullopt, last, kNow));
    EXPECT_FALSE(browserExtEventDue("unknown", "unknown", last, last.addSecs(86'399)));
    EXPECT_TRUE(browserExtEventDue("unknown", "unknown", last, last.addSecs(86'400)));
    EXPECT_TRUE(browserExtEventDue("unknown", "unknown", last, last.addSecs(-1)));   // the clock went back
}

TEST(BrowserRecheck, NextDelayFollowsTheFastWindowAndSlowChecks)
{
    const auto fastUntil = schedule::fastUntilAfterTap(kNow);
    EXPECT_EQ(fastUntil, kNow.addSecs(180));
    const struct {
        std::optional<QDateTime> fastUntil;
        Millis lastCheck;
        Millis delay;
    } cases[] = {
        {fastUntil, 1s, 5s},     {std::nullopt, 1s, 15s},       {fastUntil, 4s, 5s},
        {std::nullopt, 4s, 15s}, {fastUntil, 4500ms, 30s},      {std::nullopt, 4500ms, 30s},
        {kNow, 1s, 15s},   // the window has just ended
    };
    for (const auto& c : cases)
        EXPECT_EQ(schedule::nextDelay(c.fastUntil, c.lastCheck, kNow), c.delay) << c.lastCheck.count();
    EXPECT_EQ(schedule::scheduledTrigger(fastUntil, kNow), BrowserRecheckTrigger::afterOpen);
    EXPECT_EQ(wire(schedule::scheduledTrigger(std::nullopt, kNow)), "auto");
}

TEST(BrowserRecheck, FocusIsDueTwoSecondsAfterTheLastCheck)
{
    const QDateTime end = kNow;
    EXPECT_FALSE(schedule::focusDue(end, end.addMSecs(1900), false, true));
    EXPECT_TRUE(schedule::focusDue(end, end.addMSecs(2000), false, true));
    EXPECT_FALSE(schedule::focusDue(end, end.addSecs(10), true, true));    // a check runs
    EXPECT_FALSE(schedule::focusDue(end, end.addSecs(10), false, false));  // notice hidden
    EXPECT_TRUE(schedule::focusDue(std::nullopt, end, false, true));
    EXPECT_TRUE(schedule::focusDue(end, end.addSecs(-5), false, true));
}

TEST(BrowserRecheck, LinesAndSmallRules)
{
    EXPECT_EQ(schedule::secondsShown(kNow, kNow.addSecs(30)), 0);
    EXPECT_EQ(schedule::secondsShown(kNow, kNow.addSecs(-42)), 42);
    EXPECT_EQ(schedule::secondsShown(kNow, std::nullopt), 0);
    EXPECT_EQ(schedule::clearedLine(-3), "browser_ext_cleared after_s=0");
    EXPECT_EQ(schedule::recheckLine(BrowserRecheckTrigger::focus, BrowserRecheckOutcome::still, 40,
                                    BrowserRecheckHold::nothingRead),
              "browser_ext_recheck src=focus outcome=still ms=40 unread=0 why=nothing_read");
    EXPECT_EQ(schedule::recheckRepeatKey(BrowserRecheckTrigger::automatic, BrowserRecheckOutcome::cleared),
              "browser_ext_recheck src=auto outcome=cleared unread=0");

    const BrowserExtLaunchPlan plan = browserExtLaunchPlanFor(BrowserExtensionVerdict{});
    EXPECT_EQ(plan.address, "chrome://extensions");
    EXPECT_FALSE(plan.opensDirectly);
    EXPECT_TRUE(browserExtensionsPageOpensDirectly("chrome-extension://abc/options.html"));
    EXPECT_EQ(stringsKey(BrowserExtLaunch::copiedOnly), "browser_ext_copied_only");
    EXPECT_EQ(browserDisplayName("operagx"), "Opera GX");
    EXPECT_EQ(browserDisplayName("safari"), "браузере");
    EXPECT_EQ(safeBrowserProfileName("  Profile 1 "), QString("Profile 1"));
    EXPECT_FALSE(safeBrowserProfileName(".."));
    EXPECT_FALSE(safeBrowserProfileName(QString(65, 'a')));
    EXPECT_FALSE(safeBrowserProfileName("a/b"));
}

}  // namespace
