// The browser proxy-extension check: one check 12 s after the first verified
// connect of a run, one "browser_ext" event per run with the holder and the
// time kept in the settings, a disconnect that cancels the waiting check,
// a known holder kept when a recheck reads nothing, and the switch to the
// extensions page.
#include "support/controller_harness.h"
#include "support/test_links.h"

#include "platform/browser_probe_io.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using S = VpnConnectionState;

inline namespace controller_browser_check_test {

const QString kSessionLine = QStringLiteral(
    "browser_ext holder=unknown ext=none why=no_browsers src=session browsers=0 cand=0 profiles=0 failed=0 ms=0");

// Counts the survey calls and answers what the platform's probe answers.
struct Surveyed {
    std::shared_ptr<int> surveys = std::make_shared<int>(0);
    // The policy reader's answers, in order; none once they are used up.
    std::shared_ptr<QList<std::optional<BrowserPolicyReport>>> policies =
        std::make_shared<QList<std::optional<BrowserPolicyReport>>>();
    std::unique_ptr<ControllerHarness> h;

    explicit Surveyed(ControllerHarness::Options options = {})
    {
        options.ports = [surveys = surveys, policies = policies](AppControllerPorts& p) {
            p.collectBrowserExtensionsPort = [surveys](Millis limit) {
                ++*surveys;
                return collectBrowserExtensions(limit);
            };
            p.readBrowserProxyPoliciesPort = [policies](Millis) {
                return AppControllerPorts::answer(policies->isEmpty() ? std::optional<BrowserPolicyReport>()
                                                                      : policies->takeFirst());
            };
        };
        h = std::make_unique<ControllerHarness>(std::move(options));
        h->ensureSettingsRestored();
        h->subscribe({kLinkA});
    }
    ControllerHarness& operator*() { return *h; }
    // The first verified connect of the run announces itself.
    void connectVerified()
    {
        h->markConnected();
        h->checkBrowserExtensions();
    }
};

}  // namespace controller_browser_check_test

TEST(BrowserCheck, OneCheckTwelveSecondsAfterTheFirstConnectAndOneEventPerRun)
{
    std::optional<QString> stored;
    {
        Surveyed s;
        ControllerHarness& h = *s;
        // The start-up check sends the run's one event.
        h.run(h.runBrowserCheck(BrowserCheckSource::startup));
        ASSERT_EQ(h.events(TelemetryEventType::browserExt).size(), 1);
        EXPECT_TRUE(h.logged(QString(kSessionLine).replace("src=session", "src=startup")));
        s.connectVerified();
        h.advance(11'999ms);
        EXPECT_EQ(*s.surveys, 1);
        h.advance(1ms);
        h.drain();
        EXPECT_EQ(*s.surveys, 2);
        EXPECT_TRUE(h.logged(kSessionLine)) << h.logTexts().join('\n').toStdString();
        EXPECT_EQ(h->browserVerdict().source, BrowserCheckSource::session);
        EXPECT_FALSE(h->browserExtNoticeVisible());

        // A reconnect in the same run checks no more.
        h.onMachineState(S::disconnecting);
        h.onMachineState(S::connected);
        h.checkBrowserExtensions();
        h.advance(60'000ms);
        EXPECT_EQ(*s.surveys, 2);
        EXPECT_EQ(h.events(TelemetryEventType::browserExt).size(), 1);
        h.drain();
        stored = h.storage->items.value("settings");
    }
    ASSERT_TRUE(stored);
    const auto doc = json_read::parse(stored->toUtf8());
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["browserExtHolder"], "unknown");
    EXPECT_TRUE(doc->contains("browserExtAt"));

    // The next run sends its first event again, though nothing changed.
    ControllerHarness::Options options;
    options.settings = stored;
    Surveyed next(options);
    ControllerHarness& h = *next;
    next.connectVerified();
    h.advance(12'000ms);
    h.drain();
    const auto events = h.events(TelemetryEventType::browserExt);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].message, "browser_ext");
    EXPECT_EQ(events[0].data->dump(),
              R"({"holder":"unknown","ext":"none","why":"no_browsers","src":"session","browsers":"0","cand":"0",)"
              R"("profiles":"0","failed":"0","ms":"0"})");
}

TEST(BrowserCheck, ADisconnectWithinTwelveSecondsCancelsTheCheckForTheRun)
{
    Surveyed s;
    ControllerHarness& h = *s;
    s.connectVerified();
    h.advance(11'999ms);
    h.onMachineState(S::disconnecting);
    h.onMachineState(S::disconnected);
    h.advance(60'000ms);
    h.onMachineState(S::connected);
    h.checkBrowserExtensions();
    h.advance(60'000ms);
    EXPECT_EQ(*s.surveys, 0);
    EXPECT_TRUE(h.logTexts().filter("browser_ext holder=").isEmpty());
}

TEST(BrowserCheck, AKnownHolderIsKeptWhenARecheckReadsNothing)
{
    Surveyed s;
    ControllerHarness& h = *s;
    s.policies->append(BrowserPolicyReport{true, false, false});
    s.connectVerified();
    h.advance(12'000ms);
    h.drain();
    ASSERT_EQ(h->browserVerdict().holder, BrowserProxyHolder::policy);
    EXPECT_TRUE(h->browserExtNoticeVisible());
    // The notice rechecks every 15 s; this one reads nothing.
    h.advance(14'999ms);
    EXPECT_EQ(*s.surveys, 1);
    h.advance(1ms);
    h.drain();
    EXPECT_EQ(*s.surveys, 2);
    EXPECT_EQ(h->browserVerdict().holder, BrowserProxyHolder::policy);
    EXPECT_TRUE(h.logged("browser recheck: прочитать не удалось — прежний ответ остаётся (why=nothing_read unread=0)"));
    EXPECT_TRUE(h.logged("browser_ext_recheck src=auto outcome=still ms=0 unread=0 why=nothing_read"))
        << h.logTexts().join('\n').toStdString();
    // Leaving connected stops the rechecks.
    h.onMachineState(S::disconnecting);
    h.advance(60'000ms);
    EXPECT_EQ(*s.surveys, 2);
}

TEST(BrowserCheck, TheSwitchCopiesTheExtensionsPageWhenNoBrowserOpens)
{
    auto started = std::make_shared<QStringList>();
    ControllerHarness::Options options;
    options.ports = [started](AppControllerPorts& p) {
        p.startBrowserPort = [started](QString browser, QString address, QString profile) {
            *started << browser + "|" + address + "|" + profile;
            return AppControllerPorts::answer(false);
        };
    };
    ControllerHarness h(options);
    EXPECT_EQ(h->browserExtLaunchPlan().address, "chrome://extensions");
    EXPECT_FALSE(h->browserExtDirectLaunchAvailable());
    EXPECT_EQ(h.run(h->launchBrowserExtensionSwitch(QStringLiteral("home"))), BrowserExtLaunch::copiedOnly);
    EXPECT_EQ(h.clipboard, QStringList{"chrome://extensions"});
    EXPECT_EQ(*started, QStringList{"||"});
    EXPECT_TRUE(h.logged("browser_ext_copied_only src=home"));
}
