// Start-up, auto-connect, shutdown, uncaught errors, the autostart default,
// and the followers of what the window and the shell tell the lifecycle.
#include "support/controller_harness.h"
#include "support/subscription_blocks.h"

#include "core/one_shot_signal.h"
#include "platform/uri_commands_io.h"
#include "ui/state/app_controller/navigation_signals.h"
#include "ui/state/value_notifier.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The position of the first log text starting with `prefix`, -1 when none.
qsizetype indexOfPrefix(const QStringList& texts, const QString& prefix)
{
    for (qsizetype i = 0; i < texts.size(); ++i)
        if (texts[i].startsWith(prefix))
            return i;
    return -1;
}

// A log flush that waits until `release` fires.
QCoro::Task<> heldFlush(int* flushes, OneShotSignal* release)
{
    ++*flushes;
    co_await release->wait();
}

// A launch counter that answers `count` once `release` fires.
QCoro::Task<qint64> heldLaunchCount(OneShotSignal* release, qint64 count)
{
    co_await release->wait();
    co_return count;
}

// How often `notifier` was raised from now on.
std::shared_ptr<int> countBumps(ValueNotifier& notifier)
{
    auto bumps = std::make_shared<int>(0);
    QObject::connect(&notifier, &ValueNotifier::changed, [bumps] { ++*bumps; });
    return bumps;
}

}  // namespace

TEST(ControllerInit, LogsItsStepsInOrderAndSendsTheStartEvent)
{
    ControllerHarness h({.launchSource = LaunchSource::windowsLogon, .secondsSinceBoot = 120});
    h.run(h->init());
    const QStringList texts = h.logTexts();
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts[0],
              "app_start Tarnwick 0.1.10 (macos-legacy, arm64 на Debian GNU/Linux 12), запуск: Windows при входе, since_boot_s=120");
    EXPECT_EQ(texts[1], "X-Tw-OS: 14.5");
    const qsizetype autoconnect = texts.indexOf("autoconnect: выключено");
    const qsizetype done = indexOfPrefix(texts, "init done in ");
    ASSERT_GE(autoconnect, 2);
    ASSERT_GT(done, autoconnect);
    EXPECT_TRUE(texts[done].endsWith(", me 0ms, sub 0ms)")) << texts[done].toStdString();
    EXPECT_EQ(indexOfPrefix(texts, "autoconnect: поднимаем"), -1);

    // The stored launch count was bumped once.
    EXPECT_EQ(h.nextLaunchCount, 2);
    EXPECT_EQ(h.resume->starts, 1);
    EXPECT_EQ(h.network->starts, 1);
    EXPECT_TRUE(h.logged("пульс #1: ответ пустой (полей нет)"));   // the pulse started with a beat
    EXPECT_TRUE(h.settingsState().restored());

    const auto starts = h.events(TelemetryEventType::appStart);
    ASSERT_EQ(starts.size(), 1);
    QStringList keys;
    for (const auto& [key, value] : starts[0].data->items())
        keys << QString::fromStdString(key);
    EXPECT_EQ(keys, (QStringList{"version", "os", "hwidCached", "deviceIdMs", "firstEverConnect", "restoreMs",
                                 "subRefreshMs", "totalMs"}));
    EXPECT_EQ(starts[0].data->at("version"), "0.1.10");
    EXPECT_EQ(starts[0].data->at("firstEverConnect"), true);
}

TEST(ControllerInit, AManualStartWithoutAnOsVersionSaysSo)
{
    ControllerHarness h({.osHeader = QString(), .processArch = QString(), .osName = QStringLiteral("Linux")});
    h.run(h->init());
    const QStringList texts = h.logTexts();
    EXPECT_EQ(texts[0], "app_start Tarnwick 0.1.10 (macos-legacy, Linux), запуск: вручную");
    EXPECT_EQ(texts[1], "OS version unknown, X-Tw-OS not sent");
}

TEST(ControllerInit, AutoConnectRunsOnlyWithATarget)
{
    {
        // The session of an earlier run, which the start restores.
        ControllerHarness h({.settings = QStringLiteral(R"({"autoConnect":true})"),
                             .stored = {{QStringLiteral("clientToken"), QStringLiteral("session")}}});
        h.run(h->init());
        EXPECT_TRUE(h.logged("autoconnect: включено"));
        EXPECT_TRUE(h.logged("autoconnect: поднимаем туннель (профилей нет — добираем подписку в connect())"));
        EXPECT_TRUE(h.logged("connect requested (autostart)"));
    }
    {
        ControllerHarness h({.settings = QStringLiteral(R"({"autoConnect":true})")});
        h.run(h->init());
        EXPECT_TRUE(h.logged("autoconnect: подключаться не к чему — сессии нет и профилей нет"));
        EXPECT_EQ(indexOfPrefix(h.logTexts(), "connect requested"), -1);
    }
}

TEST(ControllerInit, AFailingNetworkMonitorIsLoggedAndStartUpGoesOn)
{
    ControllerHarness h;
    h.network->failStart = true;
    h.run(h->init());
    h.drain();
    EXPECT_TRUE(h.logged("network change monitor start failed"));
    EXPECT_NE(indexOfPrefix(h.logTexts(), "init done in "), -1);
}

// The start waits for the launch counter before it checks the clock and
// starts the services, and then runs each of those steps once.
TEST(ControllerInit, TheStepsAfterAnAwaitedOneWaitForIt)
{
    OneShotSignal release;
    int clockReads = 0;
    ControllerHarness h({.ports = [&](AppControllerPorts& ports) {
        ports.bumpLaunchCount = [&release] { return heldLaunchCount(&release, 7); };
        ports.inspectSystemClock = [&clockReads] {
            ++clockReads;
            return AppControllerPorts::answer(ClockCheck{});
        };
    }});
    auto init = startTask(h->init());
    h.drain();
    EXPECT_TRUE(h.settingsState().restored());
    EXPECT_TRUE(h.logged("autoconnect: выключено"));
    EXPECT_EQ(clockReads, 0);
    EXPECT_EQ(h.resume->starts, 0);
    EXPECT_EQ(h.network->starts, 0);
    EXPECT_EQ(h.lifecycle().launchCount(), 0);

    release.fire();
    h.drain();
    ASSERT_TRUE(init->done);
    EXPECT_EQ(h.lifecycle().launchCount(), 7);
    EXPECT_EQ(clockReads, 1);
    EXPECT_EQ(h.resume->starts, 1);
    EXPECT_EQ(h.network->starts, 1);
    EXPECT_EQ(h.logTextsStartingWith("init done in ").size(), 1);
}

TEST(ControllerShutdown, ASecondCallJoinsTheRunningShutdown)
{
    OneShotSignal release;
    int flushes = 0;
    ControllerHarness h({.ports = [&](AppControllerPorts& ports) {
        ports.flushAppLog = [&] { return heldFlush(&flushes, &release); };
    }});
    auto first = h->shutdown();
    auto second = h->shutdown();
    h.drain();
    EXPECT_EQ(flushes, 1);
    // While it runs the app starts no tunnel.
    h.run(h->connect());
    EXPECT_TRUE(h.logged("connect ignored — application is shutting down"));
    release.fire();
    h.run(std::move(first));
    h.run(std::move(second));
    EXPECT_EQ(flushes, 1);

    // A call after it ended runs the steps again.
    h.run(h->shutdown());
    EXPECT_EQ(flushes, 2);
    // Nor once it has ended.
    h.run(h->connect());
    EXPECT_EQ(h.logTexts().count("connect ignored — application is shutting down"), 2);
}

TEST(ControllerErrors, AnUncaughtErrorRepeatedWithin30SecondsIsDropped)
{
    ControllerHarness h;
    const auto reported = [&h] {
        return h.logTexts().count("uncaught exception: boom");
    };
    h->reportUncaughtException(QStringLiteral("boom"), QStringLiteral("at main()"));
    h.advance(29'999ms);
    h->reportUncaughtException(QStringLiteral("boom"));
    EXPECT_EQ(reported(), 1);
    h.advance(1ms);
    h->reportUncaughtException(QStringLiteral("boom"));
    EXPECT_EQ(reported(), 2);
    // Another text is never held back.
    h->reportUncaughtException(QStringLiteral("other"));

    const auto events = h.events(TelemetryEventType::uncaughtException);
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[0].level, TelemetryLevel::error);
    EXPECT_EQ(events[0].message, "boom");
    EXPECT_EQ(events[0].data->dump(), R"j({"stack":"at main()"})j");
    EXPECT_EQ(events[1].data->dump(), "{}");
}

TEST(ControllerErrors, TheStackIsRedactedAndCut)
{
    ControllerHarness h;
    const QString secretLink = QStringLiteral("vless://0f6c1e2a-1111-2222-3333-444455556666@node.example:443");
    h->reportUncaughtException(QStringLiteral("boom"), secretLink + QStringLiteral("\n  at ") + QString(5000, QLatin1Char('x')));
    const auto events = h.events(TelemetryEventType::uncaughtException);
    ASSERT_EQ(events.size(), 1);
    const QString stack = QString::fromStdString(events[0].data->at("stack").get<std::string>());
    EXPECT_EQ(stack.size(), 4000);
    EXPECT_FALSE(stack.contains("0f6c1e2a-1111")) << stack.left(80).toStdString();
}

TEST(ControllerAutostart, TheDefaultTurnsTheLoginItemOnOnceAndNeverClaimsASuccessItDidNotHave)
{
    {
        ControllerHarness h;
        h.autostartSwitchOk = true;
        h.run(h->init());
        h.drain();
        EXPECT_TRUE(h->autostart());
        EXPECT_TRUE(h.logged("autostart default: enabled"));
        EXPECT_EQ(h.autostartMarks, 1);
    }
    {
        ControllerHarness h;   // the port refuses every switch
        h.run(h->init());
        h.drain();
        EXPECT_FALSE(h->autostart());
        EXPECT_TRUE(h.logged("autostart default: failed to enable"));
    }
    {
        ControllerHarness h;
        h.autostartDecided = true;
        h.run(h->init());
        h.drain();
        EXPECT_EQ(h.autostartSwitches, 0);
    }
}

// A switch of the login item is written to the settings document, whatever its outcome.
TEST(ControllerAutostart, ASwitchIsWrittenToTheSettings)
{
    ControllerHarness h;
    h.autostartSwitchOk = true;
    h.run(h->setAutostart(true));
    h.drain();
    EXPECT_TRUE(h.logged("autostart on: ok"));
    ASSERT_TRUE(h.storedSettings().has_value());
    EXPECT_EQ(h.storedSettings()->at("autostart"), true);

    h.autostartSwitchOk = false;
    h.run(h->setAutostart(false));
    h.drain();
    EXPECT_TRUE(h.logged("autostart off: failed"));
    EXPECT_TRUE(h->autostartFailed());
    EXPECT_EQ(h.storedSettings()->at("autostart"), true);
}

// One focus is told once, and its followers act in their order: the shell's
// signal first, the re-read of an outstanding payment last; the re-read is
// spaced 30 s apart.
TEST(LifecycleSignals, AFocusIsToldOnceAndItsFollowersActInOrder)
{
    ControllerHarness h;
    h->markPaymentStarted(AccountSnapshot{}, QStringLiteral("basic_1m"));
    const QString reread = QStringLiteral("window focused with outstanding payment — rereading /me");
    QList<bool> rereadAtShellSignal;
    QObject::connect(&h.signalsState().windowFocusSignal(), &ValueNotifier::changed,
                     [&] { rereadAtShellSignal << h.logged(reread); });
    // Connected after the controller's own followers, so it runs after them.
    QList<bool> rereadAtTheEnd;
    QObject::connect(&h.lifecycle(), &Lifecycle::windowFocused, [&] { rereadAtTheEnd << h.logged(reread); });

    h->onWindowFocused();
    EXPECT_EQ(rereadAtShellSignal, QList<bool>{false});
    EXPECT_EQ(rereadAtTheEnd, QList<bool>{true});
    EXPECT_EQ(h.logTexts().count(reread), 1);

    h.advance(29'999ms);
    h->onWindowFocused();
    EXPECT_EQ(h.logTexts().count(reread), 1);
    h.advance(1ms);
    h->onWindowFocused();
    EXPECT_EQ(h.logTexts().count(reread), 2);
    EXPECT_EQ(rereadAtShellSignal.size(), 3);
}

// A payment sent to its page re-reads the account at the next focus however
// soon after the last re-read; a focus without a new payment keeps the spacing.
TEST(LifecycleSignals, ANewPaymentLiftsTheSpacingOfTheFocusReread)
{
    ControllerHarness h;
    const QString reread = QStringLiteral("window focused with outstanding payment — rereading /me");
    h->markPaymentStarted(AccountSnapshot{}, QStringLiteral("basic_1m"));
    h->onWindowFocused();
    h.advance(10s);
    h->onWindowFocused();
    EXPECT_EQ(h.logTexts().count(reread), 1);

    h->markPaymentStarted(AccountSnapshot{}, QStringLiteral("basic_12m"));
    h->onWindowFocused();
    EXPECT_EQ(h.logTexts().count(reread), 2);
    h->onWindowFocused();
    EXPECT_EQ(h.logTexts().count(reread), 2);
}

// The refresh timers' API-host tick probes the primary host only while the
// host list asks for it: from 1,800 s after a switch away from it.
TEST(LifecycleSignals, TheEndpointTickProbesThePrimaryHostOnlyWhenTheHostListAsks)
{
    ControllerHarness h;
    const QString primary = h.endpoints.activeHost();
    h.endpoints.noteFailure(primary, QStringLiteral("dns"));
    h.advance(1s);
    ASSERT_TRUE(h.endpoints.noteFailure(primary, QStringLiteral("dns")));
    ASSERT_TRUE(h.endpoints.noteSuccess(h.endpoints.activeHost()));
    h.endpoints.resolvePendingSwitch(false);
    ASSERT_NE(h.endpoints.activeHost(), primary);

    h.startRefreshTimer();
    h.advance(1500s);
    h.drain();
    EXPECT_EQ(h.primaryProbes, 0);
    h.advance(300s);
    h.drain();
    EXPECT_EQ(h.primaryProbes, 1);
}

// A return to resumed re-checks a blocked subscription as a focus does, and
// shares its spacing; it raises no focus signal of the shell.
TEST(LifecycleSignals, AResumeRechecksABlockedSubscriptionWithoutAFocus)
{
    ControllerHarness h;
    h.seedSession(QStringLiteral("tok-1"), QStringLiteral("https://panel.test/sub/abc"));
    blockSubscription(h, SubscriptionBlockKind::expired);
    const auto focusBumps = countBumps(h.signalsState().windowFocusSignal());
    const QString recheck = QStringLiteral("окно в фокусе, на руках заглушка (expired) — перечитываю /me");

    h->onAppResumed();
    EXPECT_EQ(h.logTexts().count(recheck), 1);
    EXPECT_EQ(*focusBumps, 0);
    h->onWindowFocused();
    EXPECT_EQ(h.logTexts().count(recheck), 1);
    EXPECT_EQ(*focusBumps, 1);
}

// The "paid" command tells the shell and re-reads the account once; "show" only logs.
TEST(LifecycleSignals, APaymentReturnTellsTheShellAndRereadsTheAccount)
{
    ControllerHarness h;
    h.seedSession(QStringLiteral("tok-1"), QStringLiteral("https://panel.test/sub/abc"));
    const auto returns = countBumps(h.signalsState().paymentReturnSignal());
    h->onUriCommand(UriCommand::show);
    h.drain();
    EXPECT_TRUE(h.logged("uri command: show"));
    EXPECT_EQ(*returns, 0);
    EXPECT_TRUE(h.logTextsStartingWith("payment signal: /me attempt 1").isEmpty());

    h->onUriCommand(UriCommand::paid);
    h.drain();
    EXPECT_TRUE(h.logged("uri command: paid"));
    EXPECT_EQ(*returns, 1);
    EXPECT_EQ(h.logTextsStartingWith("payment signal: /me attempt 1").size(), 1);
}

// Each second launch logs its tray line and offers the tray hint, which is
// shown three times at most and remembered in the settings.
TEST(LifecycleSignals, ASecondLaunchOffersTheTrayHintThreeTimesAtMost)
{
    ControllerHarness h;
    const auto banners = countBumps(h.signalsState().trayHintBannerSignal());
    for (int i = 0; i < 4; ++i) {
        h->onRelaunchActivation();
        h.drain();
        h.advance(61s);
    }
    EXPECT_EQ(h.logTexts().count("window: shown by second launch"), 4);
    EXPECT_EQ(*banners, 3);
    EXPECT_TRUE(h.logged("tray hint: banner shown (3/3)"));
    ASSERT_TRUE(h.storedSettings().has_value());
    EXPECT_EQ(h.storedSettings()->at("trayHint").at("banner"), 3);
}
