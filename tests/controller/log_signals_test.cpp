// The app log (ring, stamps, telemetry lever, repeat gates), UI telemetry
// and the navigation signals with their payloads.
#include "support/controller_harness.h"
#include "support/raise_count.h"
#include "support/offer_fixtures.h"

#include "ui/state/app_controller/app_log.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

MicroTime at(int64_t micros)
{
    // 2026-03-01T06:15:02Z plus the microseconds.
    return MicroTime(Micros(1'772'345'702'000'000LL + micros));
}

}  // namespace

TEST(ControllerLog, TheRingKeepsTheNewest2000LinesAndEveryLineReachesTheFile)
{
    ControllerHarness h;
    for (int i = 1; i <= 2001; ++i)
        h.log(QStringLiteral("line %1").arg(i));
    const QStringList texts = h.logTexts();
    ASSERT_EQ(texts.size(), 2000);
    EXPECT_EQ(texts.first(), "line 2");
    EXPECT_EQ(texts.last(), "line 2001");
    EXPECT_EQ(h.fileLines.size(), 2001);
    EXPECT_EQ(h.fileLines.last(), h.logLines().last());
}

TEST(ControllerLog, StampsCarryTheLocalOffsetAndMicrosecondsOnlyWhenThereAreAny)
{
    struct Case {
        int64_t micros;
        std::chrono::seconds offset;
        const char* expected;
    };
    const Case cases[] = {
        {120'417, 3h, "2026-03-01T09:15:02.120417+03:00"},
        {120'000, 5h + 30min, "2026-03-01T11:45:02.120+05:30"},
        {0, -3h, "2026-03-01T03:15:02.000-03:00"},
        {5'000, -(3h + 30min), "2026-03-01T02:45:02.005-03:30"},
        {0, 0s, "2026-03-01T06:15:02.000+00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(logTimestamp(at(c.micros), c.offset), c.expected) << c.expected;
    EXPECT_EQ(logTimestamp(at(1)), "2026-03-01T06:15:02.000001Z");
    EXPECT_EQ(logTimestamp(at(0), QTimeZone(5 * 3600 + 1800)), "2026-03-01T11:45:02.000+05:30");

    // The controller stamps with the local zone it is given.
    ControllerHarness west({.zoneOffset = -3h});
    west.log("x");
    EXPECT_TRUE(west.logLines().last().endsWith("-03:00 x")) << west.logLines().last().toStdString();
}

TEST(ControllerLog, AppLogEventsFollowTheDebugLever)
{
    ControllerHarness h;
    h->logUi("sent", "sent (wire)");
    h.heartbeat().debugLog = false;
    h.log("lever off");
    const auto appLogs = h.events(TelemetryEventType::appLog);
    ASSERT_EQ(appLogs.size(), 1);
    EXPECT_EQ(appLogs[0].message, "sent (wire)");
    EXPECT_EQ(appLogs[0].level, TelemetryLevel::info);
    EXPECT_FALSE(appLogs[0].data.has_value());
    // Every line still reached the ring and the file.
    EXPECT_EQ(h.logTexts().mid(h.logTexts().size() - 2), (QStringList{"sent", "lever off"}));
    EXPECT_EQ(h.fileLines.mid(h.fileLines.size() - 2), h.logLines().mid(h.logLines().size() - 2));
}

// The app log over a host of its own: a hand-driven clock, the lever, and the
// file and queue as lists.
struct LogBench {
    FakeClock clock;
    bool lever = true;
    QStringList file;
    QList<TelemetryEvent> queued;
    AppLog log{AppLogHost{
        .now = [this] { return MicroTime(std::chrono::milliseconds(clock.wall()().toMSecsSinceEpoch())); },
        .nowUtc = [this] { return clock.wall()(); },
        .localZone = [] { return QTimeZone::utc(); },
        .appendAppLog = [this](const QString& line) { file << line; },
        .sendsLines = [this] { return lever; },
        .queueEvent = [this](const TelemetryEvent& event) { queued << event; },
        .changed = [] {},
    }};
};

TEST(ControllerLog, LocalOnlyLinesStayAndACarryListTakesTheEvent)
{
    LogBench b;
    b.log.log("kept here", {.localOnly = true});
    EXPECT_TRUE(b.queued.isEmpty());

    QList<TelemetryEvent> carried;
    b.log.log("carried", {.carry = &carried});
    ASSERT_EQ(carried.size(), 1);
    EXPECT_EQ(carried[0].message, "carried");
    EXPECT_TRUE(b.queued.isEmpty());
    // Both lines still reached the ring and the file.
    EXPECT_EQ(b.file.size(), 2);
    EXPECT_EQ(b.log.lines().size(), 2u);
}

TEST(ControllerLog, RepeatedKeysLeaveTheMachineOncePer900Seconds)
{
    struct Case {
        QStringList keys;
        int sent;
    };
    const Case cases[] = {
        {{"A", "A"}, 1},
        {{"A", "B", "A"}, 3},
    };
    for (const Case& c : cases) {
        LogBench b;
        for (const QString& key : c.keys) {
            b.log.logRepeat(RepeatLogLine::notices, "notices " + key, key);
            b.clock.advance(60s);
        }
        EXPECT_EQ(b.queued.size(), c.sent) << c.keys.join(',').toStdString();
        EXPECT_EQ(b.file.size(), c.keys.size());
    }

    // After 900 s the same key passes again; another line's gate is its own.
    LogBench b;
    b.log.logRepeat(RepeatLogLine::notices, "n", QStringLiteral("A"));
    b.log.logRepeat(RepeatLogLine::bypassDns, "b", QStringLiteral("A"));
    b.clock.advance(899s);
    b.log.logRepeat(RepeatLogLine::notices, "n");   // the text is the key: differs from "A"
    b.log.logRepeat(RepeatLogLine::bypassDns, "b", QStringLiteral("A"));
    b.clock.advance(1s);
    b.log.logRepeat(RepeatLogLine::bypassDns, "b", QStringLiteral("A"));
    EXPECT_EQ(b.queued.size(), 4);
}

TEST(ControllerLog, UiScreensAreSentOnChangeAndClicksAlways)
{
    ControllerHarness h;
    for (const char* screen : {"home", "home", "plans", "home"})
        h->noteUiScreen(screen);
    const auto screens = h.events(TelemetryEventType::uiScreen);
    ASSERT_EQ(screens.size(), 3);
    EXPECT_EQ(screens[1].message, "plans");
    EXPECT_EQ(screens[1].data->dump(), R"({"screen":"plans"})");

    h->noteUiClick("home_dial", QStringLiteral("home"), Json{{"state", "idle"}});
    h->noteUiClick("home_dial");
    const auto clicks = h.events(TelemetryEventType::uiClick);
    ASSERT_EQ(clicks.size(), 2);
    EXPECT_EQ(clicks[0].data->dump(), R"({"button":"home_dial","screen":"home","state":"idle"})");
    EXPECT_EQ(clicks[1].data->dump(), R"({"button":"home_dial"})");
}

TEST(ControllerSignals, CheckoutSheetWithoutAListenerOpensThePlansTab)
{
    ControllerHarness h;
    h->requestPlansTab(QStringLiteral("year"), true, QStringLiteral("home"), true);
    int plansRaised = 0;
    QObject::connect(&h->plansTabSignal(), &ValueNotifier::changed, [&](int) { ++plansRaised; });
    h->requestCheckoutSheet();
    EXPECT_EQ(plansRaised, 1);
    // Nobody heard a sheet: a raise now still finds the count untouched.
    EXPECT_EQ(h->checkoutSheetSignal().bump(), 0);
    // The plans request carries an empty payload.
    EXPECT_EQ(h->plansRequestPlanCode(), std::nullopt);
    EXPECT_EQ(h->plansRequestSource(), std::nullopt);
    EXPECT_FALSE(h->plansRequestRenew());
    EXPECT_FALSE(h->plansRequestTopup());

    int sheets = 0;
    QObject::connect(&h->checkoutSheetSignal(), &ValueNotifier::changed, [&](int) { ++sheets; });
    h->requestCheckoutSheet();
    EXPECT_EQ(sheets, 1);
    EXPECT_EQ(plansRaised, 1);
}

TEST(ControllerSignals, ThePaywallRaiserReadsTheAnswerLeftDuringTheRaise)
{
    ControllerHarness h;
    // Nobody listens: the request is withdrawn and there is no answer.
    EXPECT_EQ(h->raiseTrialPaywall(TrialPaywallRequest{}), std::nullopt);
    EXPECT_EQ(h->takeTrialPaywallRequest(), std::nullopt);

    h->setTrialPaywallOutcome(TrialPaywallOutcome{true, QStringLiteral("old"), {}});
    QObject::connect(&h->trialPaywallSignal(), &ValueNotifier::changed, [&](int) {
        const auto request = h->takeTrialPaywallRequest();
        ASSERT_TRUE(request.has_value());
        ASSERT_TRUE(request->offer.has_value());
        h->setTrialPaywallOutcome(TrialPaywallOutcome{true, QStringLiteral("plans"), QStringLiteral("trial_end")});
    });
    const auto answer = h->raiseTrialPaywall(TrialPaywallRequest{testOffer(QStringLiteral("c1"), QStringLiteral("t"))});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->target, "plans");
    EXPECT_EQ(answer->reason, "trial_end");
    // The answer is read and cleared.
    EXPECT_EQ(h->trialPaywallOutcome(), std::nullopt);
}

TEST(ControllerSignals, PayloadsAreHandedOutOnce)
{
    ControllerHarness h;
    const RaiseCount support(h->supportTabSignal());
    const RaiseCount prompts(h->offerPromptSignal());
    h->requestSupportTab(QStringLiteral("draft text"));
    h->requestSupportTab(QStringLiteral(""));
    h->requestSupportTab();
    EXPECT_EQ(support.count(), 3);
    EXPECT_EQ(h->takeSupportDraft(), "draft text");
    EXPECT_EQ(h->takeSupportDraft(), std::nullopt);

    h->promptOffer(testOffer(QStringLiteral("c1")));
    EXPECT_EQ(prompts.count(), 1);
    EXPECT_TRUE(h->takeStartupOffer().has_value());
    EXPECT_EQ(h->takeStartupOffer(), std::nullopt);

    // The install requests name the part shown; the tab requests answer the value before the raise.
    EXPECT_EQ(h->requestMobileTab(), 0);
    EXPECT_EQ(h->installPart(), InstallPart::phone);
    EXPECT_EQ(h->requestAddDeviceTab(), 1);
    EXPECT_EQ(h->installPart(), InstallPart::choose);
}
